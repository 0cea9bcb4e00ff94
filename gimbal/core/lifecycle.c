/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * Life cycle of an axis device record: the hardware half of registering an
 * axis and of removing it. The module's load and unload and the user-space
 * bring-up run this same sequence; the kernel objects around it (device
 * number, cdev, class, device) are the module's own.
 */
#include "gimbal/core/core_internal.h"

/* Calls the constructor of config->interface; -1 after logging for an
 * interface without one. */
static int motor_interface_construct(struct motor_dev *dev)
{
	int32_t interface = dev->config->interface;

	/* Only slot 0 has a constructor; anything else leaves the axis out. */
	if (interface < 0 || interface >= MOTOR_INTERFACE_COUNT || !motor_interfaces[interface]) {
		gimbal_log(GIMBAL_LOG_ERR, "%s: motor interface %d not supported\n",
			   dev->config->name, (int)interface);
		return -1;
	}
	return motor_interfaces[interface](dev);
}

static int motor_dev_init_state(struct motor_dev *dev)
{
	int r = gimbal_svc->mutex_init(&dev->rotate_lock, "&cur_motor_dev->rotate_lock");

	if (r < 0)
		return r;
	r = gimbal_svc->cmd_lock_init(&dev->cmd_lock);
	if (r < 0)
		return r;
	GIMBAL_STORE(dev->steps, 0);
	GIMBAL_STORE(dev->speed, (int16_t)dev->config->max_speed);
	GIMBAL_STORE(dev->is_rotating, 0);
	GIMBAL_STORE(dev->is_calibrating, 0);
	GIMBAL_STORE(dev->rotate_steps, 0);
	dev->rotate_index = 0;
	GIMBAL_STORE(dev->direction, 1);
	return 0;
}

static void motor_dev_shutdown(struct motor_dev *dev)
{
	if (dev->rotate_lock.impl) {
		motor_wait_calibrating(dev);
		motor_stop(dev);
	}
	if (dev->calibrate_work.impl)
		gimbal_svc->work_flush(&dev->calibrate_work);
	if (dev->rotate_work.impl)
		gimbal_svc->work_flush(&dev->rotate_work);
}

void motor_dev_release(struct motor_dev *dev)
{
	struct motor_hw *hw = dev->config ? dev->config->hw : NULL;

	if (dev->rotate_work.impl)
		gimbal_svc->work_destroy(&dev->rotate_work);
	if (dev->calibrate_work.impl)
		gimbal_svc->work_destroy(&dev->calibrate_work);
	if (dev->rotate_lock.impl)
		gimbal_svc->mutex_destroy(&dev->rotate_lock);
	if (dev->cmd_lock.impl)
		gimbal_svc->cmd_lock_destroy(&dev->cmd_lock);
	dev->cmd_lock.impl = NULL;
	dev->rotate_work.impl = NULL;
	dev->calibrate_work.impl = NULL;
	dev->rotate_lock.impl = NULL;
	if (hw && hw->dev == dev) {
		if (hw->timer_lock.impl)
			gimbal_svc->mutex_destroy(&hw->timer_lock);
		hw->timer_lock.impl = NULL;
		hw->dev = NULL;
		dev->config->hw = NULL;
	}
}

int motor_dev_bring_up(struct motor_dev *dev)
{
	int r = motor_interface_construct(dev);

	if (r < 0) {
		motor_dev_release(dev);
		return r;
	}
	r = dev->hw_init(dev);
	if (r < 0) {
		gimbal_log(GIMBAL_LOG_ERR, "failed to init motor hw\n");
		motor_dev_release(dev);
		return r;
	}
	/* The motion state and its lock exist before the device goes live:
	 * an ioctl may arrive as soon as the cdev is added. */
	r = motor_dev_init_state(dev);
	if (r < 0) {
		dev->hw_deinit(dev);
		motor_dev_release(dev);
		return r;
	}
	return 0;
}

void motor_dev_tear_down(struct motor_dev *dev)
{
	/* Nothing of the axis may run once its record is gone. */
	motor_dev_shutdown(dev);
	if (dev->hw_deinit)
		dev->hw_deinit(dev);
	motor_dev_release(dev);
}
