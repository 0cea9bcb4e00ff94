/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * Module load and unload: each supported axis is registered fully (device
 * number, hardware, cdev, class, device) or not at all, and torn down in the
 * reverse order.
 */
#include "gimbal/core/chardev.h"
#include "gimbal/core/core_internal.h"

/* Creates the axis devices at load and removes them at unload. motor_init fills the configuration
   and hardware records, then derives and registers one axis after another. motor_register_axis
   passes the last stage it completed to motor_unregister, which undoes that stage and those before
   it. g_motor_devs holds fully registered axes, and motor_exit works from it. The services table
   must be installed first, since registration calls through it. */
const struct gimbal_chardev_services *gimbal_chardev_svc;

int32_t g_motor_support[MOTOR_AXIS_COUNT];
struct motor_dev *g_motor_devs[MOTOR_AXIS_COUNT];
int g_motor_major = MOTOR_MAJOR;

void gimbal_chardev_services_install(const struct gimbal_chardev_services *services)
{
	gimbal_chardev_svc = services;
}

/* How far registration of an axis got; undo walks back from there. */
enum motor_reg_stage {
	/* The order matters: motor_unregister compares with >=, so a new stage belongs where its step
	   happens. */
	MOTOR_REG_RECORD,
	MOTOR_REG_REGION,
	MOTOR_REG_HW,
	MOTOR_REG_CDEV,
	MOTOR_REG_CLASS,
	MOTOR_REG_DEVICE
};

static void motor_unregister(struct motor_dev *dev, enum motor_reg_stage reached)
{
	const struct gimbal_chardev_services *cs = gimbal_chardev_svc;

	if (reached >= MOTOR_REG_DEVICE)
		cs->device_destroy(dev);
	if (reached >= MOTOR_REG_CLASS)
		cs->class_destroy(dev);
	if (reached >= MOTOR_REG_CDEV)
		cs->cdev_del(dev);
	if (reached >= MOTOR_REG_HW)
		motor_dev_tear_down(dev);
	if (reached >= MOTOR_REG_REGION)
		cs->unregister_region(dev->devt, 1);
	/* The record goes last because the steps above still read it, devt included. */
	cs->free(dev);
}

static int motor_get_region(struct motor_dev *dev)
{
	const struct gimbal_chardev_services *cs = gimbal_chardev_svc;
	uint32_t devt = 0;
	int r;

	/* A major of 0 asks for a free one, which is then kept so that the next axis shares it. Major
	   10 and axis 1 make 10 << 20 | 1 = 10485761. */
	if (g_motor_major) {
		devt = GIMBAL_MKDEV(g_motor_major, dev->config->id);
		r = cs->register_region(devt, 1, MOTOR_REGION_NAME);
	} else {
		r = cs->alloc_region(&devt, (unsigned int)dev->config->id, 1, MOTOR_REGION_NAME);
		if (r >= 0)
			g_motor_major = (int)GIMBAL_MAJOR(devt);
	}
	if (r < 0) {
		gimbal_log(GIMBAL_LOG_ERR, "can't get major %d for gpio motor\n", g_motor_major);
		return r;
	}
	dev->devt = devt;
	return 0;
}

/* Registers one axis whose configuration has been derived. An axis that
 * cannot be registered is left out and its slot stays empty. */
static void motor_register_axis(int axis)
{
	const struct gimbal_chardev_services *cs = gimbal_chardev_svc;
	struct motor_config *config = &g_motor_configs[axis];
	struct motor_dev *dev;
	int r;

	dev = (struct motor_dev *)cs->zalloc(sizeof(*dev));
	if (!dev)
		return;
	dev->config = config;

	if (motor_get_region(dev) < 0) {
		motor_unregister(dev, MOTOR_REG_RECORD);
		return;
	}
	if (motor_dev_bring_up(dev) < 0) {
		motor_unregister(dev, MOTOR_REG_REGION);
		return;
	}
	r = cs->cdev_add(dev);
	if (r < 0) {
		gimbal_log(GIMBAL_LOG_ERR, "Error %d adding %s dev\n", r, config->name);
		motor_unregister(dev, MOTOR_REG_HW);
		return;
	}
	if (cs->class_create(dev, config->name) < 0) {
		gimbal_log(GIMBAL_LOG_ERR, "failed in creating class.\n");
		motor_unregister(dev, MOTOR_REG_CDEV);
		return;
	}
	if (cs->device_create(dev, config->name) < 0) {
		gimbal_log(GIMBAL_LOG_ERR, "failed in creating device.\n");
		motor_unregister(dev, MOTOR_REG_CLASS);
		return;
	}
	/* Filled only after the last stage, which lets motor_exit undo from MOTOR_REG_DEVICE. */
	g_motor_devs[axis] = dev;
	gimbal_log(GIMBAL_LOG_INFO, "Registered character driver %s\n", config->name);
}

int motor_init(void)
{
	int axis;

	g_motor_support[MOTOR_AXIS_X] = g_motor_params[MOTOR_AXIS_X].support;
	g_motor_support[MOTOR_AXIS_Y] = g_motor_params[MOTOR_AXIS_Y].support;
	motor_config_load();
	motor_hw_fill();

	for (axis = 0; axis < MOTOR_AXIS_COUNT; axis++) {
		if (!g_motor_support[axis])
			continue;
		/* A bad configuration fails the whole load: if Y fails here, motor_exit removes an X
		   already registered. A failed registration merely leaves that axis out. */
		if (motor_config_derive(&g_motor_configs[axis]) != 0) {
			motor_exit();
			return -1;
		}
		motor_register_axis(axis);
	}
	return 0;
}

void motor_exit(void)
{
	int axis;

	for (axis = 0; axis < MOTOR_AXIS_COUNT; axis++) {
		struct motor_dev *dev = g_motor_devs[axis];

		if (!g_motor_support[axis] || !dev)
			continue;
		/* Emptying the slot first means a second motor_exit finds nothing to free. */
		g_motor_devs[axis] = NULL;
		motor_unregister(dev, MOTOR_REG_DEVICE);
	}
}
