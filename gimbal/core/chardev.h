/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The driver's face to the kernel and to user space: module load and unload,
 * one character device per axis, and the ioctl dispatcher with its 16-byte
 * records. Plain C like the rest of the core; the kernel objects it needs
 * (device numbers, cdev, class, device, user memory) come through the
 * registration half of the services (gimbal/core/services.h).
 */
#ifndef GIMBAL_CORE_CHARDEV_H
#define GIMBAL_CORE_CHARDEV_H

#include "gimbal/core/motor.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOTOR_REGION_NAME "motor"

/* The kernel's internal device number layout: 12 bits major, 20 bits minor. */
#define GIMBAL_MINORBITS 20
#define GIMBAL_MKDEV(ma, mi) (((uint32_t)(ma) << GIMBAL_MINORBITS) | (uint32_t)(mi))
#define GIMBAL_MAJOR(devt) ((uint32_t)(devt) >> GIMBAL_MINORBITS)
#define GIMBAL_MINOR(devt) ((uint32_t)(devt) & ((1u << GIMBAL_MINORBITS) - 1))

/* Module state: support flags and device slots, X first; the major in use. */
extern int32_t g_motor_support[MOTOR_AXIS_COUNT];
extern struct motor_dev *g_motor_devs[MOTOR_AXIS_COUNT];
extern int g_motor_major;

/**
 * motor_init() - load the module: register every supported axis
 *
 * Loads the configuration from the parameters, derives it, and registers
 * the device region, character device, class and device of each axis, X
 * first.
 *
 * Return: 0, or -1 after undoing everything registered.
 */
int motor_init(void);

/**
 * motor_exit() - unload the module
 *
 * Waits for a calibration of an axis to end and stops a motion, then
 * removes what motor_init() registered, in reverse.
 */
void motor_exit(void);

/**
 * motor_open() - open an axis's device
 * @dev: the axis
 * @write_access: nonzero when the file was opened for writing
 *
 * Return: 0, or -EACCES for a file opened for writing.
 */
int motor_open(struct motor_dev *dev, int write_access);

/**
 * motor_release() - close an axis's device: the coils go to their idle level
 * @dev: the axis
 *
 * Return: 0.
 */
int motor_release(struct motor_dev *dev);

/**
 * motor_ioctl() - decode and run one ioctl on an axis
 * @dev: the axis
 * @cmd: the request number
 * @arg: the raw argument: the user address of the 16-byte record
 *
 * Return: 0 or what the operation returned; 0 for an axis whose support
 * flag is clear; -EFAULT when the record cannot be copied, -ENOTTY for a
 * request of another type or a number past the last, -ENOIOCTLCMD for an
 * unknown request of this type.
 */
long motor_ioctl(struct motor_dev *dev, unsigned int cmd, unsigned long arg);

/**
 * motor_dump() - write the axis's state to the kernel log
 * @dev: the axis
 *
 * It writes five lines without a level (the motion state, the
 * configuration, the model, the construction and a rule).
 *
 * Return: 0.
 */
int motor_dump(struct motor_dev *dev);

#ifdef __cplusplus
}
#endif

#endif
