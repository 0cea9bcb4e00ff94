// Adding and deleting watched descriptors.
#include "corekit/inet/inet_internal.h"

#include <stdio.h>

using namespace corekit::inet_detail;

namespace {

inet_socket *find_socket(inet_handler *handler, bool (*matches)(const inet_socket *, int), int key)
{
    for (list_head *pos = handler->sockets.next; pos != &handler->sockets; pos = pos->next) {
        inet_socket *sock = socket_of(pos);
        if (matches(sock, key))
            return sock;
    }
    return nullptr;
}

bool has_fd(const inet_socket *sock, int fd) { return sock->fd == fd; }
bool has_id(const inet_socket *sock, int id) { return sock->id == id; }

} // namespace

extern "C" int inet_add_socket_core(inet_handler *handler, int fd, inet_socket_cb callback,
                                    inet_pre_select_cb pre_select, inet_post_select_cb post_select)
{
    // The loop watches descriptors with select: one past the set cannot be.
    if (!handler || !callback || fd < 0 || fd >= FD_SETSIZE)
        return -1;

    MutexLock lock(&handler->mutex);
    if (find_socket(handler, has_fd, fd)) {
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
    inet_socket *sock = find_socket(handler, has_id, socket_id);
    if (!sock)
        return -1;
    // fd -1 frees the descriptor for a new record at once; the loop thread
    // unlinks and frees this one on its next walk.
    sock->fd = -1;
    sock->callback = nullptr;
    return 0;
}
