// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Creating and tearing down an endpoint.
#include <stdlib.h>

#include "busline/endpoint/endpoint_internal.h"

// Creation steps live in a helper but speak as dms_create_handler.
#define CREATE_PRINT(text) DMS_PRINT_AS("dms_create_handler", "%s", text)
#define CREATE_PRINT_NAMED(fmt, name) DMS_PRINT_AS("dms_create_handler", fmt, name)

namespace {

constexpr int kMainRcvbuf = 0x20000;
constexpr uint32_t kSendTimeoutMs = 10;

// The endpoint's three sockets, in the order they are made and set up: the
// main one (receives, and sends to other endpoints), the one for copies to
// the endpoint itself, and the one log records leave through.
struct EndpointSocket {
    int dms_handler::*fd;
    const char *name;
    const char *create_failure;
};
constexpr EndpointSocket kSockets[] = {
    {&dms_handler::fd, "fd", "sock_create_netlink fail.\n"},
    {&dms_handler::ls_fd, "ls_fd", "create local send sock fail.\n"},
    {&dms_handler::log_fd, "log_fd", "create log send sock fail.\n"},
};

// Steps after the allocation; false means the caller tears down.
bool build_endpoint(dms_handler *handler, uint32_t id)
{
    network_module &net = g_network_module;

    handler->hash = hash_create();
    if (!handler->hash) {
        CREATE_PRINT("busline hash create failed.\n");
        return false;
    }
    INIT_LIST_HEAD(&handler->neighbors);
    handler->neighbor_num = 0;
    if (net.mutex_init(&handler->mutex) != 0) {
        CREATE_PRINT("dms init mutex fail.\n");
        return false;
    }
    if (net.mutex_init(&handler->log_mutex) != 0) {
        CREATE_PRINT("dms init log_mutex fail.\n");
        return false;
    }

    // No main socket yet, so the reserved mids are accepted and nothing is
    // advertised; groups becomes 0x7.
    dms_attach_event(handler, DMS_MID_PROBE, dms_probe_cb);
    dms_attach_event(handler, DMS_MID_ADVERTISE, dms_advertise_cb);
    dms_attach_event(handler, DMS_MID_DELETE, dms_delete_neighbor);

    for (const EndpointSocket &socket : kSockets) {
        handler->*socket.fd = net.init();
        if (handler->*socket.fd < 0) {
            CREATE_PRINT(socket.create_failure);
            return false;
        }
    }
    handler->id = id;

    if (net.set_rcvbuf(handler->fd, kMainRcvbuf) != 0) {
        CREATE_PRINT("fd sock_set_rcvbuf fail.\n");
        return false;
    }
    for (const EndpointSocket &socket : kSockets) {
        if (net.set_nonblocking(handler->*socket.fd) != 0) {
            CREATE_PRINT_NAMED("%s sock set_non_blocking fail.\n", socket.name);
            return false;
        }
        if (net.set_sndtimeo(handler->*socket.fd, kSendTimeoutMs) != 0) {
            CREATE_PRINT_NAMED("%s sock_set_sndtimeo fail.\n", socket.name);
            return false;
        }
    }
    // The transport reports a bind failure itself.
    return net.bind(handler->fd, id, handler->groups) == 0;
}

void close_socket(int *fd)
{
    if (*fd < 0)
        return;
    g_network_module.release(*fd);
    *fd = -1;
}

} // namespace

extern "C" dms_handler *dms_create_handler(uint32_t id)
{
    dms_handler *handler = static_cast<dms_handler *>(calloc(1, sizeof *handler));
    if (!handler) {
        DMS_PRINT("dms_handler malloc fail.\n");
        return nullptr;
    }
    handler->fd = -1;
    handler->ls_fd = -1;
    handler->log_fd = -1;
    if (!build_endpoint(handler, id)) {
        dms_destroy_handler(handler);
        return nullptr;
    }

    dms_advertise(handler);
    dms_send_reserved(handler, DMS_MID_PROBE, nullptr, 0);
    busline::registry_add(handler);
    return handler;
}

extern "C" void dms_destroy_handler(dms_handler *handler)
{
    if (!handler)
        return;
    busline::registry_remove(handler);

    if (handler->fd >= 0) {
        // Neighbors drop us before the port goes away.
        dms_send_reserved(handler, DMS_MID_DELETE, nullptr, 0);
        close_socket(&handler->fd);
    }
    if (handler->mutex)
        g_network_module.mutex_destroy(&handler->mutex);
    close_socket(&handler->ls_fd);
    close_socket(&handler->log_fd);

    busline::hash_destroy(handler->hash);
    handler->hash = nullptr;
    if (handler->neighbor_num != 0)
        busline::neighbors_clear(handler);
    if (handler->log_mutex)
        g_network_module.mutex_destroy(&handler->log_mutex);
    free(handler);
}
