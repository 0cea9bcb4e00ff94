/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only */
/* The board's periodic timer service, as its clients call it. */
#ifndef QS_HRTIMER_H
#define QS_HRTIMER_H

/* Prepares timer `id`; writes its handle into the first word of `record`. */
int qs_hrtimer_init(void *record, int id);
/* Calls callback(arg) hz times per second until it returns 0. */
int qs_hrtimer_start(unsigned long handle, int (*callback)(void *arg), void *arg, int hz);
/* New rate from the next period on. */
int qs_hrtimer_set_hz(unsigned long handle, int hz);
int qs_hrtimer_deinit(unsigned long handle);

#endif
