/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Open, release, the ioctl dispatcher and the debug dump of an axis device. */
#include "gimbal/core/chardev.h"
#include "gimbal/core/core_internal.h"

/* Serves user requests on one axis: motor_ioctl screens the request number and passes it to a
   handler that copies a fixed record in or out and calls the motion code. Actions take a further
   step through motor_action_ioctl, which turns them away during a calibration, and
   motor_do_action, which picks the operation. Opening admits readers only, release idles the
   coils, and motor_dump logs the axis state. */
#define MOTOR_IOC_TYPE_OF(cmd) (((cmd) >> 8) & 0xffu)
/* The two macros split the low 16 bits of a request: one ending in 0x4d03 has type 0x4d and number
   3. */
#define MOTOR_IOC_NR_OF(cmd) ((cmd)&0xffu)

int motor_open(struct motor_dev *dev, int write_access)
{
	(void)dev;
	/* A read-only descriptor is enough for every request, motion included, since motor_ioctl does
	   not look at the access mode. */
	if (write_access) {
		gimbal_log(GIMBAL_LOG_NONE, "You can't open the RO devices RW!\n");
		return -GIMBAL_EACCES;
	}
	return 0;
}

int motor_release(struct motor_dev *dev)
{
	/* Closing any descriptor switches the coils off; a motion still running
	 * writes its pattern again on its next tick. */
	if (dev && dev->idle)
		dev->idle(dev);
	return 0;
}

static long motor_get_info(struct motor_dev *dev, unsigned long arg)
{
	const struct motor_config *c = dev->config;
	struct motor_info info;

	/* Cleared first so that padding or a field left unset cannot carry old stack bytes to user
	   space. */
	gimbal_memzero(&info, sizeof(info));
	/* A start of -175 and an end of 175 give a range of 350. */
	info.angle_range = (uint16_t)(c->end_angle - c->start_angle);
	info.max_speed = c->max_speed;
	info.max_steps = c->max_steps;
	info.phy_min_steps = c->phy_min_steps;
	info.phy_max_steps = c->phy_max_steps;
	info.step0_angle = c->step0_angle;
	info.forward_direction = c->forward_direction;
	if (gimbal_chardev_svc->copy_to_user(arg, &info, sizeof(info)))
		return -GIMBAL_EFAULT;
	return 0;
}

static long motor_get_status_ioctl(struct motor_dev *dev, unsigned long arg)
{
	struct motor_status status;

	/* Without the hook the call still succeeds, but the user's record is left untouched. */
	if (!dev->get_status)
		return 0;
	gimbal_memzero(&status, sizeof(status));
	dev->get_status(&status, dev);
	if (gimbal_chardev_svc->copy_to_user(arg, &status, sizeof(status)))
		return -GIMBAL_EFAULT;
	return 0;
}

static long motor_set_limit_ioctl(struct motor_dev *dev, unsigned long arg)
{
	struct motor_limit limit;

	if (gimbal_chardev_svc->copy_from_user(&limit, arg, sizeof(limit)))
		return -GIMBAL_EFAULT;
	return motor_set_limit(dev, limit.min, limit.max);
}

static long motor_do_action(struct motor_dev *dev, const struct motor_action *a)
{
	uint32_t flags = (uint32_t)a->flags;
	uint16_t speed = (uint16_t)a->speed;
	/* The meaning of value depends on the type: a direction for the run to an end and for
	   calibrations, where 0 is refused, but a step argument passed on whole for absolute and
	   relative moves. */
	int8_t sense = (int8_t)a->value;

	switch ((uint32_t)a->type) {
	case MOTOR_ACTION_TO_END:
		return motor_rotate_to_end(dev, flags, speed, sense);
	case MOTOR_ACTION_ABS:
		return motor_move_abs(dev, flags, speed, a->value);
	case MOTOR_ACTION_REL:
		return motor_move_rel(dev, flags, speed, a->value);
	case MOTOR_ACTION_STOP:
		if (dev->stop)
			dev->stop(dev);
		return 0;
	case MOTOR_ACTION_CALIBRATE_SWEEP:
		return motor_calibrate(dev, flags, sense, 1);
	case MOTOR_ACTION_CALIBRATE_STAY:
		return motor_calibrate(dev, flags, sense, 0);
	default:
		gimbal_log(GIMBAL_LOG_ERR, "motor_action unknown type:%d!\n", (int)a->type);
		return -GIMBAL_EINVAL;
	}
}

/* The record is copied before the busy test, so a bad address gives -EFAULT even during a
   calibration. */
static long motor_action_ioctl(struct motor_dev *dev, unsigned long arg)
{
	struct motor_action action;

	if (gimbal_chardev_svc->copy_from_user(&action, arg, sizeof(action)))
		return -GIMBAL_EFAULT;
	/* Checked again under rotate_lock when a calibration starts; here it
	 * refuses every action, a stop included, while one runs. */
	if (GIMBAL_LOAD(dev->is_calibrating))
		return -GIMBAL_EBUSY;
	return motor_do_action(dev, &action);
}

long motor_ioctl(struct motor_dev *dev, unsigned int cmd, unsigned long arg)
{
	int32_t id = dev->config->id;

	/* This comes before any check of the request, so an axis without support answers 0 even to an
	   unknown number, and no record is filled in. */
	if ((id == MOTOR_AXIS_X && !g_motor_support[MOTOR_AXIS_X]) ||
	    (id == MOTOR_AXIS_Y && !g_motor_support[MOTOR_AXIS_Y]))
		return 0;
	if (MOTOR_IOC_TYPE_OF(cmd) != MOTOR_IOC_TYPE) {
		gimbal_log(GIMBAL_LOG_ERR, "gpio motors cmd type error!\n");
		return -GIMBAL_ENOTTY;
	}
	if (MOTOR_IOC_NR_OF(cmd) > MOTOR_IOC_MAXNR) {
		gimbal_log(GIMBAL_LOG_ERR, "gpio motors cmd NR error!\n");
		return -GIMBAL_ENOTTY;
	}
	/* The whole request is compared here, not just its type and number, so a known number whose
	   upper bits differ passes both checks above and still ends in the default case. */
	switch (cmd) {
	case MOTOR_IOC_GET_INFO:
		return motor_get_info(dev, arg);
	case MOTOR_IOC_GET_STATUS:
		return motor_get_status_ioctl(dev, arg);
	case MOTOR_IOC_SET_LIMIT:
		return motor_set_limit_ioctl(dev, arg);
	/* Only actions are held off by a calibration; information, status, limits and the dump have no
	   such test here. */
	case MOTOR_IOC_ACTION:
		return motor_action_ioctl(dev, arg);
	case MOTOR_IOC_DUMP:
		motor_dump(dev);
		return 0;
	default:
		gimbal_log(GIMBAL_LOG_ERR, "unsupported gpio motors cmd\n");
		return -GIMBAL_ENOIOCTLCMD;
	}
}

int motor_dump(struct motor_dev *dev)
{
	const struct motor_config *c = dev->config;
	const struct motor_model *m = c->model;

	/* This sleeps, so the dump must be called where sleeping is allowed. */
	gimbal_svc->msleep(1);
	/* Each field is loaded separately and no lock is taken here, so a dump during a motion can mix
	   values from different moments. */
	gimbal_log(GIMBAL_LOG_NONE,
		   "name:%s, steps:%d speed:%d step_freq:%d curr_freq:%d is_rotating:%d "
		   "is_calibrating:%d rotate_steps:%d rotate_index:%d direction:%d "
		   "max_backlash:%d positive_backlash:%d\n",
		   c->name, GIMBAL_LOAD(dev->steps), GIMBAL_LOAD(dev->speed),
		   GIMBAL_LOAD(dev->step_freq), (int)GIMBAL_LOAD(dev->curr_freq),
		   GIMBAL_LOAD(dev->is_rotating), GIMBAL_LOAD(dev->is_calibrating),
		   GIMBAL_LOAD(dev->rotate_steps), GIMBAL_LOAD(dev->rotate_index),
		   GIMBAL_LOAD(dev->direction), c->max_backlash, GIMBAL_LOAD(c->positive_backlash));
	gimbal_log(GIMBAL_LOG_NONE,
		   "start_angle:%d end_angle:%d max_steps:%d limit_min:%d limit_max:%d "
		   "forward_direction:%d step0_angle:%d max_speed:%d\n",
		   c->start_angle, c->end_angle, (int16_t)c->max_steps, c->limit_min, c->limit_max,
		   c->forward_direction, c->step0_angle, c->max_speed);
	/* The model is optional; an axis without one logs four lines instead of five. */
	if (m)
		gimbal_log(GIMBAL_LOG_NONE,
			   "model: name:%s phase:%d teeth:%u r_ration:%d r_ration_div:%d "
			   "beats:%d start_freq:%u response_freq:%u\n",
			   m->name, m->phase, m->teeth, m->r_ration, m->r_ration_div, m->beats,
			   m->start_freq, m->response_freq);
	gimbal_log(GIMBAL_LOG_NONE,
		   "construct: phy_min_steps:%d phy_max_steps:%d phy_start_angle:%d "
		   "phy_end_angle:%d master teeth:%d slave teeth:%d\n",
		   c->phy_min_steps, c->phy_max_steps, c->phy_start_angle, c->phy_end_angle,
		   c->master_teeth, c->slave_teeth);
	gimbal_log(GIMBAL_LOG_NONE, "-------------------------------------------\n");
	return 0;
}
