// The operations table through which the endpoint reaches sockets and locks.

#include "busline/transport/transport_internal.h"

extern "C" {

network_module g_network_module = {
    network_init,
    network_set_nonblocking,
    network_set_rcvbuf,
    network_set_sndtimeo,
    network_bind,
    network_send,
    network_receive,
    network_release,
    init_mutex,
    destroy_mutex,
    send_mutex_lock,
    send_mutex_unlock,
};

}
