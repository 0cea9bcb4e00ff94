/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* head_client: what the camera head's clients share: the message box opened
 * with the callbacks that keep the head's latest answers. Answers from any
 * other sender, or of another size, are ignored. */
#ifndef HEAD_CLIENT_H
#define HEAD_CLIENT_H

#include <stdint.h>

#include "camera_head.h"

/* The latest answer to a command. */
extern head_reply g_reply;
/* The latest answer to a status request. */
extern head_status g_answer;

/* Called with each status the head publishes after a motion (seq 0), on the
 * thread that dispatches the box. */
typedef void (*head_published_cb)(const head_status *status);

/* Opens the message box on port id and attaches the reply and status
 * callbacks. 0, or -1 when the box could not be opened or attached. */
int head_client_open(uint32_t id, head_published_cb published);

#endif
