/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Process-context side of a motion: the rotate work item, the run loop that
 * holds timer_lock while the tick drives the axis, and stopping. */
#include "gimbal/core/core_internal.h"

void motor_run(struct motor_dev *dev)
{
	struct motor_hw *hw = dev->config->hw;

	if (GIMBAL_LOAD(dev->cmd_pending) == 0)
		return;
	do {
		gimbal_svc->mutex_lock(&hw->timer_lock);
		GIMBAL_STORE(hw->running, 1);
		/* The tick adopts the new command's rate on its first call. */
		motor_timer_start(&hw->timer, GIMBAL_LOAD(dev->step_freq));
		while (GIMBAL_LOAD(hw->running))
			gimbal_svc->msleep(1);
		gimbal_svc->mutex_unlock(&hw->timer_lock);
		/* A command that came after the tick ended the motion. */
	} while (GIMBAL_LOAD(dev->cmd_pending) == 1);
}

void motor_rotate_work(struct gimbal_work *work)
{
	struct motor_dev *dev = gimbal_container_of(work, struct motor_dev, rotate_work);

	/* A refused request is logged; the motion is driven anyway. */
	motor_request_lines(dev);
	motor_run(dev);
	motor_release_lines(dev);
}

void motor_stop(struct motor_dev *dev)
{
	struct motor_hw *hw = dev->config->hw;

	gimbal_svc->mutex_lock(&dev->rotate_lock);
	if (GIMBAL_LOAD(dev->is_calibrating) || !GIMBAL_LOAD(dev->is_rotating)) {
		gimbal_svc->mutex_unlock(&dev->rotate_lock);
		return;
	}
	GIMBAL_STORE(hw->stop_request, 1);
	/* A running motion holds timer_lock until the tick has ramped down. */
	gimbal_svc->mutex_lock(&hw->timer_lock);
	if (GIMBAL_LOAD(hw->running) == 1) {
		while (GIMBAL_LOAD(dev->is_rotating) == 1)
			gimbal_svc->msleep(1);
	} else {
		unsigned long flags = gimbal_svc->cmd_lock(&dev->cmd_lock);

		/* The motion has not started yet: a command still waiting for
		 * the tick would otherwise run after this stop has returned. */
		GIMBAL_STORE(dev->cmd_pending, 0);
		GIMBAL_STORE(dev->is_rotating, 0);
		gimbal_svc->cmd_unlock(&dev->cmd_lock, flags);
	}
	gimbal_svc->mutex_unlock(&hw->timer_lock);
	GIMBAL_STORE(hw->stop_request, 0);
	gimbal_svc->mutex_unlock(&dev->rotate_lock);
}
