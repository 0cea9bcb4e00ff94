// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Adding and deleting watched descriptors.
#include "corekit/inet/inet_internal.h"

#include <stdio.h>

using namespace corekit::inet_detail;

extern "C" int inet_add_socket_core(inet_handler *handler, int fd, inet_socket_cb callback,
                                    inet_pre_select_cb pre_select, inet_post_select_cb post_select)
{
    // The loop watches descriptors with select: one past the set cannot be.
    if (!handler || !callback || fd < 0 || fd >= FD_SETSIZE)
        return -1;

    MutexLock lock(&handler->mutex);
    const auto has_fd = [fd](const inet_socket &sock) { return sock.fd == fd; };
    if (find_record<inet_socket>(&handler->sockets, has_fd)) {
        printf("inet_add_socket_core():sock %d add failed, duplicate.\n", fd);
        return -1;
    }
    auto *sock = static_cast<inet_socket *>(calloc(1, sizeof(inet_socket)));
    if (!sock)
        return -1;
    sock->id = draw_id(sock, &handler->sockets);
    sock->fd = fd;
    sock->callback = callback;
    sock->pre_select = pre_select;
    sock->post_select = post_select;
    // No wake-up: the descriptor joins the sets at the loop's next pass.
    list_add(&sock->node, &handler->sockets);
    return sock->id;
}

extern "C" int inet_del_socket_core(inet_handler *handler, int socket_id)
{
    if (!handler)
        return -1;
    MutexLock lock(&handler->mutex);
    inet_socket *sock = find_by_id<inet_socket>(&handler->sockets, socket_id);
    if (!sock)
        return -1;
    // fd -1 frees the descriptor for a new record at once; the loop thread
    // unlinks and frees this one on its next walk.
    sock->fd = -1;
    sock->callback = nullptr;
    return 0;
}
