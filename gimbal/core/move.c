/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Motion commands: run to an end, absolute and relative moves, limits and
 * the waits behind MOTOR_FLAG_WAIT. */
#include "gimbal/core/core_internal.h"

struct motor_bounds {
	int16_t lower;
	int16_t upper;
};

/* User limits can only narrow 0 .. max_steps; the mechanical range is
 * between the end stops. */
static struct motor_bounds motor_bounds_for(const struct motor_dev *dev, uint32_t flags)
{
	const struct motor_config *c = dev->config;
	struct motor_bounds b;
	int16_t limit_min = GIMBAL_LOAD(c->limit_min);
	int16_t limit_max = GIMBAL_LOAD(c->limit_max);
	int16_t max_steps = (int16_t)c->max_steps;

	if (flags & MOTOR_FLAG_PHY) {
		b.lower = c->phy_min_steps;
		b.upper = c->phy_max_steps;
		return b;
	}
	b.lower = (int16_t)(limit_min > 0 ? limit_min : 0);
	b.upper = (int16_t)(limit_max < max_steps ? limit_max : max_steps);
	return b;
}

int motor_start_move(struct motor_dev *dev, uint32_t flags, uint16_t speed, int16_t target)
{
	const struct motor_config *c = dev->config;
	struct rotate_cmd cmd;
	unsigned long held;

	if (speed > c->max_speed)
		speed = c->max_speed;
	gimbal_memzero(&cmd, sizeof(cmd));
	cmd.type = ROTATE_TO;
	cmd.speed = (int16_t)speed;
	cmd.step_freq = speed_to_step_freq(c, (int16_t)speed);
	cmd.steps = target;

	/* Flag and command go together under the command lock: a tick ending
	 * the previous motion in between would drop the flag again and let a
	 * waiting caller return before this motion has run. */
	held = gimbal_svc->cmd_lock(&dev->cmd_lock);
	GIMBAL_STORE(dev->is_rotating, 1);
	dev->cmd = cmd;
	GIMBAL_STORE(dev->cmd_pending, 1);
	gimbal_svc->cmd_unlock(&dev->cmd_lock, held);
	gimbal_svc->work_queue(&dev->rotate_work);
	if (flags & MOTOR_FLAG_WAIT)
		motor_wait_rotating(dev);
	return 0;
}

int motor_rotate_to_end(struct motor_dev *dev, uint32_t flags, uint16_t speed, int8_t sense)
{
	struct motor_bounds b = motor_bounds_for(dev, flags);

	return motor_start_move(dev, flags, speed, (int16_t)(sense > 0 ? b.upper : b.lower));
}

int motor_move_abs(struct motor_dev *dev, uint32_t flags, uint16_t speed, int16_t position)
{
	struct motor_bounds b = motor_bounds_for(dev, flags);

	if (position > b.upper || position < b.lower) {
		gimbal_log(GIMBAL_LOG_ERR, "abs mv steps_pos:%d invalid\n", position);
		return -GIMBAL_EINVAL;
	}
	return motor_start_move(dev, flags, speed, position);
}

/* The target is summed wide: 20000 + 20000 in 16 bits is -25536, which
 * would drive the head the other way to its far end stop. Clamped, it ends
 * at the bound; unclamped, at the last position a command can hold. */
int motor_move_rel(struct motor_dev *dev, uint32_t flags, uint16_t speed, int16_t distance)
{
	struct motor_bounds b = motor_bounds_for(dev, flags);
	int32_t target = (int32_t)GIMBAL_LOAD(dev->steps) + distance;
	int32_t lower = GIMBAL_INT16_MIN;
	int32_t upper = GIMBAL_INT16_MAX;

	if (!(flags & MOTOR_FLAG_NO_CLAMP)) {
		lower = b.lower;
		upper = b.upper;
	}
	if (target > upper)
		target = upper;
	else if (target <= lower)
		target = lower;
	return motor_start_move(dev, flags, speed, (int16_t)target);
}

int motor_set_limit(struct motor_dev *dev, int16_t min, int16_t max)
{
	struct motor_config *c = dev->config;

	if (min > max)
		return -GIMBAL_EINVAL;
	gimbal_svc->mutex_lock(&dev->rotate_lock);
	if (min == max) {
		GIMBAL_STORE(c->limit_min, 0);
		GIMBAL_STORE(c->limit_max, (int16_t)c->max_steps);
	} else {
		GIMBAL_STORE(c->limit_min, min);
		GIMBAL_STORE(c->limit_max, max);
	}
	gimbal_svc->mutex_unlock(&dev->rotate_lock);
	return 0;
}

/* Sleeps about as long as the remaining steps take at the target rate,
 * between 1 and 500 ms, then looks again. */
static void motor_wait_flag(struct motor_dev *dev, const int8_t *flag)
{
	while (GIMBAL_LOAD(*flag) == 1) {
		int32_t t = GIMBAL_LOAD(dev->rotate_steps);
		int32_t freq = GIMBAL_LOAD(dev->step_freq);

		if (t < 0)
			t = -t;
		if (freq != 0)
			t = t * 1000 / freq;
		if (t < 1)
			t = 1;
		if (t > 500)
			t = 500;
		gimbal_svc->msleep((unsigned int)t);
	}
}

void motor_wait_rotating(struct motor_dev *dev)
{
	motor_wait_flag(dev, &dev->is_rotating);
}

void motor_wait_calibrating(struct motor_dev *dev)
{
	motor_wait_flag(dev, &dev->is_calibrating);
}
