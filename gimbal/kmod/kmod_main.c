/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only */
/* Entry points of the stepper motor module. */
#include <linux/init.h>
#include <linux/module.h>

#include "gimbal/core/chardev.h"
#include "kmod.h"

// Installs both service tables before motor_init, because the core reaches the kernel through
// them; the result of motor_init decides whether the module loads.
static int __init gimbal_module_init(void)
{
	gimbal_kmod_install_services();
	gimbal_kmod_install_chardev_services();
	return motor_init();
}

static void __exit gimbal_module_exit(void)
{
	motor_exit();
}

module_init(gimbal_module_init);
module_exit(gimbal_module_exit);

MODULE_DESCRIPTION("STEPMOTOR driver");
MODULE_LICENSE("GPL v2");
