/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Calibration against a mechanical end stop: a raw travel longer than the
 * whole range pins the axis on the stop, which fixes its position and
 * backlash; the sweep variant then crosses to the opposite stop position. */
#include "gimbal/core/core_internal.h"

/* Calibrates an axis by running it against an end stop and, for a sweep, then driving it to the
   opposite end. motor_calibrate stops the current motion and picks the final position;
   motor_start_calibration claims the axis under rotate_lock and queues motor_calibrate_work, which
   moves the axis through calibration_motion and clears is_calibrating last. */
int motor_calibrate(struct motor_dev *dev, uint32_t flags, int8_t sense, int sweep)
{
	const struct motor_config *c = dev->config;
	int16_t target;
	int r;

	if (sense == 0)
		return -GIMBAL_EINVAL;
	motor_stop(dev);
	if (sweep)
		target = (int16_t)(sense == c->forward_direction ? c->phy_min_steps
								 : c->phy_max_steps);
	else
		target = (int16_t)(sense == c->forward_direction ? c->phy_max_steps
								 : c->phy_min_steps);
	r = motor_start_calibration(dev, sense, target);
	/* A start refused as busy returns at once, even with the wait flag. */
	if (r == 0 && (flags & MOTOR_FLAG_WAIT))
		motor_wait_calibrating(dev);
	return r;
}

int motor_start_calibration(struct motor_dev *dev, int8_t sense, int16_t target)
{
	int8_t d = sense > 0 ? 1 : -1;
	int r = 0;

	gimbal_svc->mutex_lock(&dev->rotate_lock);
	/* Test and set share one lock hold, so of two concurrent callers one gets -EBUSY and cannot
	   overwrite the direction and target that the queued work reads. */
	if (GIMBAL_LOAD(dev->is_calibrating)) {
		r = -GIMBAL_EBUSY;
	} else {
		dev->calib_direction = d;
		dev->calib_target = target;
		GIMBAL_STORE(dev->is_rotating, 1);
		GIMBAL_STORE(dev->is_calibrating, 1);
		gimbal_svc->work_queue(&dev->calibrate_work);
	}
	gimbal_svc->mutex_unlock(&dev->rotate_lock);
	return r;
}

static void calibration_motion(struct motor_dev *dev, int32_t type, int16_t steps)
{
	const struct motor_config *c = dev->config;
	struct rotate_cmd cmd;

	gimbal_memzero(&cmd, sizeof(cmd));
	cmd.type = type;
	cmd.speed = (int16_t)c->max_speed;
	cmd.step_freq = speed_to_step_freq(c, (int16_t)c->max_speed);
	cmd.steps = steps;
	motor_set_cmd(dev, &cmd);
	gimbal_svc->work_queue(&dev->rotate_work);
	/* The flush waits for the queued work, so the caller writes the position only after it. */
	gimbal_svc->work_flush(&dev->rotate_work);
}

void motor_calibrate_work(struct gimbal_work *work)
{
	struct motor_dev *dev = gimbal_container_of(work, struct motor_dev, calibrate_work);
	struct motor_config *c = dev->config;
	int32_t margin = angle_to_steps(c, 10);
	int16_t travel;
	int16_t distance;

	if (!GIMBAL_LOAD(dev->is_calibrating))
		gimbal_log(GIMBAL_LOG_NONE, "%s is not in calibrating!\n", c->name);

	/* The margin makes the travel exceed the range, so the stop is reached from any start: limits
	   0 and 2000 with a margin of 100 give 2100 raw steps. */
	travel = (int16_t)(margin + c->phy_max_steps - c->phy_min_steps);
	if (dev->calib_direction != c->forward_direction)
		travel = (int16_t)-travel;
	calibration_motion(dev, ROTATE_BY_RAW, travel);

	/* Pressed against the stop: the position is now known. */
	if (dev->calib_direction == c->forward_direction) {
		GIMBAL_STORE(dev->steps, c->phy_max_steps);
		GIMBAL_STORE(c->positive_backlash, 0);
	} else {
		GIMBAL_STORE(dev->steps, c->phy_min_steps);
		GIMBAL_STORE(c->positive_backlash, c->max_backlash);
	}

	/* Zero when the target is the stop just reached; a sweep from 2000 to 0 gives -2000. */
	distance = (int16_t)(dev->calib_target - GIMBAL_LOAD(dev->steps));
	if (distance != 0)
		calibration_motion(dev, ROTATE_BY, distance);

	gimbal_svc->mutex_lock(&dev->rotate_lock);
	GIMBAL_STORE(dev->is_calibrating, 0);
	gimbal_svc->mutex_unlock(&dev->rotate_lock);
}
