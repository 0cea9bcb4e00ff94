// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The abstract Unix socket names of this network namespace with the user
// of each, from the kernel's socket diagnostics (NETLINK_SOCK_DIAG), for
// the host router's multicasts: /proc/net/unix names the sockets but not
// their users, and a multicast goes to the bus's owner only. Also the names
// /proc/net/unix lists, for kernels whose diagnostics do not tell users and
// for the tap's look for monitors.
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "busline/transport/transport_internal.h"

namespace busline {

namespace {

struct DiagRequest {
    struct nlmsghdr nlh;
    struct unix_diag_req req;
};

// One socket of the dump: its abstract name (without the leading NUL) and
// its user. False when it has a name but the kernel did not tell its user
// (before Linux 5.3).
bool visit_socket(const struct unix_diag_msg *msg, size_t len, const abstract_socket_visit_fn visit, void *ctx)
{
    const char *name = nullptr;
    size_t name_len = 0;
    bool has_uid = false;
    uint32_t uid = 0;
    size_t left = len;
    for (const struct rtattr *a = reinterpret_cast<const struct rtattr *>(msg + 1); RTA_OK(a, left);
         a = RTA_NEXT(a, left)) {
        const size_t payload = RTA_PAYLOAD(a);
        const char *data = static_cast<const char *>(RTA_DATA(a));
        if (a->rta_type == UNIX_DIAG_NAME && payload > 1 && data[0] == '\0') {
            name = data + 1;
            name_len = payload - 1;
        } else if (a->rta_type == UNIX_DIAG_UID && payload == sizeof uid) {
            memcpy(&uid, data, sizeof uid);
            has_uid = true;
        }
    }
    if (name == nullptr)
        return true;
    if (!has_uid)
        return false;
    visit(ctx, name, name_len, uid);
    return true;
}

// Reads the replies to the dump until its end. False on any failure.
bool read_dump(int fd, const abstract_socket_visit_fn visit, void *ctx)
{
    alignas(struct nlmsghdr) char buf[32768];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        size_t left = static_cast<size_t>(n);
        for (const struct nlmsghdr *h = reinterpret_cast<const struct nlmsghdr *>(buf); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(struct unix_diag_msg)))
                return false;
            const auto *msg = static_cast<const struct unix_diag_msg *>(NLMSG_DATA(h));
            if (!visit_socket(msg, h->nlmsg_len - NLMSG_LENGTH(sizeof *msg), visit, ctx))
                return false;
        }
    }
}

} // namespace

bool for_each_abstract_socket(abstract_socket_visit_fn visit, void *ctx)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    DiagRequest request = {};
    request.nlh.nlmsg_len = sizeof request;
    request.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.req.sdiag_family = AF_UNIX;
    request.req.udiag_states = ~0u;
    request.req.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    const bool ok = send(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request) &&
                    read_dump(fd, visit, ctx);
    close(fd);
    return ok;
}

bool for_each_listed_abstract_name(listed_name_visit_fn visit, void *ctx)
{
    const int table = open("/proc/net/unix", O_RDONLY | O_CLOEXEC);
    if (table < 0)
        return false;
    bool going = true;
    char chunk[8192];
    size_t kept = 0;
    while (going) {
        const ssize_t n = read(table, chunk + kept, sizeof chunk - 1 - kept);
        if (n <= 0)
            break;
        kept += static_cast<size_t>(n);
        chunk[kept] = '\0';
        char *line = chunk;
        for (char *end; going && (end = strchr(line, '\n')) != nullptr; line = end + 1) {
            *end = '\0';
            // The path is the last field; an abstract one starts with '@'.
            const char *field = strrchr(line, ' ');
            if (field != nullptr && field[1] == '@')
                going = visit(ctx, field + 2);
        }
        kept = static_cast<size_t>(chunk + kept - line);
        memmove(chunk, line, kept);
        if (kept == sizeof chunk - 1)
            kept = 0; // a line this long is no socket of ours
    }
    close(table);
    return going;
}

} // namespace busline
