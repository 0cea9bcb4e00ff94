// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Who may speak on this process's bus: the credentials the kernel attaches
// to every datagram of a socket with SO_PASSCRED (netlink and Unix alike),
// held against the bus's owner.
#include <stdlib.h>
#include <unistd.h>

#include "busline/transport/transport_internal.h"

namespace busline {

namespace {

// The group that shares the bus with its owner, when BUSLINE_GROUP names one.
bool g_group_set = false;
gid_t g_group = 0;

BUSLINE_THREAD_LOCAL dms_sender t_last_sender = {};

__attribute__((constructor)) void read_group_from_environment()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once while the library loads
    const char *text = getenv("BUSLINE_GROUP");
    if (text == nullptr || *text == '\0')
        return;
    char *end = nullptr;
    const unsigned long gid = strtoul(text, &end, 10);
    if (*end != '\0' || text[0] < '0' || text[0] > '9' || gid > UINT32_MAX - 1u)
        return; // not a group number: no group shares the bus
    g_group = static_cast<gid_t>(gid);
    g_group_set = true;
}

} // namespace

bool sender_owns_bus(const dms_sender &sender)
{
    if (sender.uid == 0 || sender.uid == getuid() || sender.uid == geteuid())
        return true;
    return g_group_set && sender.gid == g_group;
}

bool user_may_hear_bus(uint32_t uid)
{
    return uid == 0 || uid == getuid() || uid == geteuid() || g_group_set;
}

int ask_for_credentials(int fd)
{
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
}

namespace {

// Room for the credentials in a receive's control data.
union CredentialsControl {
    struct cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(struct ucred))];
};

void read_credentials(const struct msghdr *msg, dms_sender *sender)
{
    *sender = {};
    for (const struct cmsghdr *c = CMSG_FIRSTHDR(msg); c != nullptr;
         c = CMSG_NXTHDR(const_cast<struct msghdr *>(msg), const_cast<struct cmsghdr *>(c))) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS ||
            c->cmsg_len < CMSG_LEN(sizeof(struct ucred)))
            continue;
        struct ucred cred;
        memcpy(&cred, CMSG_DATA(c), sizeof cred);
        sender->known = 1;
        sender->pid = static_cast<int32_t>(cred.pid);
        sender->uid = static_cast<uint32_t>(cred.uid);
        sender->gid = static_cast<uint32_t>(cred.gid);
        return;
    }
}

} // namespace

ssize_t receive_with_credentials(int fd, void *dgram, size_t cap, void *addr, socklen_t *addr_len, dms_sender *sender)
{
    struct iovec iov = {dgram, cap};
    CredentialsControl control;
    struct msghdr msg = {};
    msg.msg_name = addr;
    msg.msg_namelen = *addr_len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof control.bytes;
    const ssize_t n = recvmsg(fd, &msg, MSG_TRUNC);
    *addr_len = msg.msg_namelen;
    *sender = {};
    if (n >= 0)
        read_credentials(&msg, sender);
    return n;
}

dms_sender last_received_sender()
{
    return t_last_sender;
}

void forget_received_sender()
{
    t_last_sender = {};
}

void remember_received_sender(const dms_sender &sender)
{
    t_last_sender = sender;
}

} // namespace busline
