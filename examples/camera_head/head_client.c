/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
#include "head_client.h"

#include <string.h>

#include <busline/busline.h>

head_reply g_reply;
head_status g_answer;

static head_published_cb g_published_cb;

static int on_reply(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    (void)h;
    /* The exact size match keeps the copy within both the message and g_reply. */
    if (len == sizeof g_reply && from == CAMERA_HEAD_ID)
        memcpy(&g_reply, data, sizeof g_reply);
    return 0;
}

static int on_status(dms_handler *h, void *data, uint32_t len, uint32_t from)
{
    head_status status;
    (void)h;
    if (len != sizeof status || from != CAMERA_HEAD_ID)
        return 0;
    /* Copied to a local first, because seq decides whether g_answer may change; a published status
       leaves the last answer intact for a client polling its seq. */
    memcpy(&status, data, sizeof status);
    if (status.seq != 0)
        g_answer = status;
    else
        g_published_cb(&status);
    return 0;
}

int head_client_open(uint32_t id, head_published_cb published)
{
    /* Stored before the handlers are attached, since on_status calls it unchecked; published must
       not be NULL. */
    g_published_cb = published;
    if (msg_box_init(id) != 0 || msg_attach_handler(HEAD_MID_REPLY, on_reply) != 0 ||
        msg_attach_handler(HEAD_MID_STATUS, on_status) != 0)
        return -1;
    return 0;
}
