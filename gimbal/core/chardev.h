/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The driver's face to the kernel and to user space: module load and unload,
 * one character device per axis, and the ioctl dispatcher with its 16-byte
 * records. Plain C like the rest of the core; the kernel objects it needs
 * (device numbers, cdev, class, device, user memory) come through a services
 * table of their own that the kernel binding or a test fills.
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

/*
 * Kernel objects of one axis. The create calls store what they made in the
 * device record (cdev, dev_class, device) and return 0 or a negative error
 * number; the copy calls return the number of bytes not copied, like the
 * kernel's. `user` addresses are the raw ioctl argument.
 */
struct gimbal_chardev_services {
	int (*register_region)(uint32_t devt, unsigned int count, const char *name);
	int (*alloc_region)(uint32_t *devt, unsigned int baseminor, unsigned int count,
			    const char *name);
	void (*unregister_region)(uint32_t devt, unsigned int count);
	int (*cdev_add)(struct motor_dev *dev);
	void (*cdev_del)(struct motor_dev *dev);
	int (*class_create)(struct motor_dev *dev, const char *name);
	void (*class_destroy)(struct motor_dev *dev);
	int (*device_create)(struct motor_dev *dev, const char *name);
	void (*device_destroy)(struct motor_dev *dev);
	unsigned long (*copy_to_user)(unsigned long user, const void *from, unsigned long n);
	unsigned long (*copy_from_user)(void *to, unsigned long user, unsigned long n);
	void *(*zalloc)(size_t size);
	void (*free)(void *p);
};

extern const struct gimbal_chardev_services *gimbal_chardev_svc;
void gimbal_chardev_services_install(const struct gimbal_chardev_services *services);

/* Module state: support flags and device slots, X first; the major in use. */
extern int32_t g_motor_support[MOTOR_AXIS_COUNT];
extern struct motor_dev *g_motor_devs[MOTOR_AXIS_COUNT];
extern int g_motor_major;

/* Load: 0, or -1 after undoing everything registered. */
int motor_init(void);
/* Unload: waits for any motion or calibration of an axis to end first. */
void motor_exit(void);

/* write_access: the file was opened for writing. 0 or -EACCES. */
int motor_open(struct motor_dev *dev, int write_access);
int motor_release(struct motor_dev *dev);
long motor_ioctl(struct motor_dev *dev, unsigned int cmd, unsigned long arg);
int motor_dump(struct motor_dev *dev);

#ifdef __cplusplus
}
#endif

#endif
