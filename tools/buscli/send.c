/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* send MID DATA and sendto ID MID DATA. */
#include <stdlib.h>

#include "buscli.h"

/* How many neighbors listen to mid. */
static unsigned listeners_of(uint32_t mid)
{
    bus_peer *peers;
    size_t count;
    unsigned n = 0;
    size_t i;
    uint32_t m;

    /* A failed lookup counts as no listeners, which the caller reports as a message that reached
       nobody. */
    if (bus_peers(&peers, &count) != 0)
        return 0;
    for (i = 0; i < count; i++) {
        /* The loop stops at the first match, so m below mid_num means found, and a peer that lists
           the mid twice still counts once. */
        for (m = 0; m < peers[i].mid_num && peers[i].mids[m] != mid; m++)
            ;
        n += m < peers[i].mid_num;
    }
    bus_peers_free(peers, count);
    return n;
}

/* The code's name in dms_status, for the line that reports a failed send. */
static const char *status_name(int rc)
{
    const char *name = dms_status_name(rc);
    return name != NULL ? name : "not a dms_status";
}

/* to == NULL: a routed send to every listener. */
static int send_message(const buscli_options *opt, const char *to_arg, const char *mid_arg, const char *data_arg)
{
    uint32_t to = 0;
    uint32_t mid;
    uint8_t *data;
    uint32_t len;
    int rc;

    if ((to_arg != NULL && parse_nonzero(to_arg, "ID", &to) != 0) || parse_mid(mid_arg, &mid) != 0)
        return BUSCLI_USAGE;
    /* Checked before the data is parsed and the bus opened, so this return has nothing to release. */
    if (mid > DMS_MID_ROUTED_MAX) {
        fprintf(stderr, "buscli: mid %u stays within a process: no other endpoint gets it\n", mid);
        return BUSCLI_USAGE;
    }
    /* After this succeeds the payload belongs to this function, and each later way out frees it. */
    rc = parse_data(data_arg, &data, &len);
    if (rc != 0)
        return rc;
    if (bus_open(opt->id) != 0) {
        free(data);
        return BUSCLI_FAILED;
    }
    if (to_arg != NULL) {
        /* A directed send names its endpoint, so it goes out without the wait for probe answers. */
        rc = msg_sendto(mid, data, len, to);
    } else {
        /* Listeners answer the endpoint's probe; a send before their
         * answers arrive would reach nobody. */
        bus_pump_for(opt->wait_ms);
        rc = msg_send(mid, data, len);
    }
    if (rc != 0 && to_arg != NULL) {
        fprintf(stderr, "buscli: endpoint %u did not take the message (is it on the bus, and reading?)\n", to);
    } else if (rc != 0) {
        fprintf(stderr, "buscli: sending mid %u failed: %s (%d)\n", mid, status_name(rc), rc);
    } else if (to_arg != NULL) {
        fprintf(buscli_data, "sent %u bytes on mid %u to %u\n", len, mid, to);
    } else {
        /* Asked after the send, so the number tells who listens at that moment and is no count of
           deliveries. */
        const unsigned n = listeners_of(mid);
        fprintf(buscli_data, "sent %u bytes on mid %u to %u listener%s\n", len, mid, n, n == 1 ? "" : "s");
        if (n == 0) {
            fprintf(stderr, "buscli: no endpoint listens to mid %u: the message reached nobody\n", mid);
            /* Reaching nobody is still a success unless strict is set; the -1 then becomes
               BUSCLI_FAILED below. */
            rc = opt->strict ? -1 : 0;
        }
    }
    free(data);
    bus_close();
    return rc == 0 ? BUSCLI_OK : BUSCLI_FAILED;
}

int buscli_send(const buscli_options *opt, int argc, char **argv)
{
    /* argc counts only the words after the command, so argv[0] is already the MID. */
    if (argc != 2) {
        fprintf(stderr, "buscli: send needs MID DATA\n");
        return BUSCLI_USAGE;
    }
    return send_message(opt, NULL, argv[0], argv[1]);
}

/* The ID comes first here, which moves MID and DATA one place along compared with buscli_send. */
int buscli_sendto(const buscli_options *opt, int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "buscli: sendto needs ID MID DATA\n");
        return BUSCLI_USAGE;
    }
    return send_message(opt, argv[0], argv[1], argv[2]);
}
