/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Thin wrappers over the board's periodic timer service. */
#include "gimbal/core/core_internal.h"

/* Clears the callback, argument and rate only once the service has accepted the record, so a
   callback has to be set after this call and before motor_timer_start. */
int motor_timer_init(struct motor_timer *timer, int id)
{
	if (!timer)
		return -1;
	if (gimbal_svc->hrtimer_init(timer, id) != 0)
		return -1;
	timer->callback = NULL;
	timer->arg = NULL;
	timer->hz = 0;
	return 0;
}

/* Only stores the pair. motor_timer_start passes it to the service, so a callback set on a started
   timer is not handed over by this call. */
int motor_timer_set_callback(struct motor_timer *timer, gimbal_timer_fn fn, void *arg)
{
	if (!timer)
		return -1;
	timer->callback = fn;
	timer->arg = arg;
	return 0;
}

int motor_timer_start(struct motor_timer *timer, int32_t hz)
{
	if (!timer)
		return -1;
	timer->hz = hz;
	gimbal_svc->hrtimer_start(timer->handle, timer->callback, timer->arg, hz);
	return 0;
}

int motor_timer_set_hz(struct motor_timer *timer, int32_t hz)
{
	if (!timer)
		return -1;
	timer->hz = hz;
	gimbal_svc->hrtimer_set_hz(timer->handle, hz);
	return 0;
}

int motor_timer_deinit(struct motor_timer *timer)
{
	if (!timer)
		return -1;
	gimbal_svc->hrtimer_deinit(timer->handle);
	return 0;
}
