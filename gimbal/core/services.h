/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The motor core's only door to the platform, in two tables: the services
 * a motion needs, and the registration half below that loading, unloading
 * and the ioctl records need. The kernel binding fills the first with thin
 * wrappers over GPIO, mutexes, msleep, the system work queue, a spinning
 * lock for the command hand-off, printk and the board's hrtimer service;
 * the user-space binding fills it with substitutes for tests and tools.
 *
 * Locks and work items are binding-owned objects: the core's records hold
 * a `struct gimbal_mutex` / `struct gimbal_work` whose `impl` the binding's
 * init service points at its own allocation and its destroy service frees.
 * In the kernel that is a kmalloc'ed struct mutex, and for a work item a
 * struct { struct work_struct ws; struct gimbal_work *owner; } whose
 * handler calls owner->fn(owner); queue and flush map to schedule_work and
 * flush_work. The timer services take the handle the init call wrote into
 * the first word of struct motor_timer.
 */
#ifndef GIMBAL_CORE_SERVICES_H
#define GIMBAL_CORE_SERVICES_H

#include "gimbal/core/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct motor_gpio;

struct gimbal_mutex {
	void *impl; /* binding-owned lock, set by mutex_init */
};

/* The lock between process context and the tick for a command hand-off. */
struct gimbal_cmd_lock {
	void *impl; /* binding-owned lock, set by cmd_lock_init */
};

struct gimbal_work;
typedef void (*gimbal_work_fn)(struct gimbal_work *work);

struct gimbal_work {
	void *impl;	   /* binding-owned work item, set by work_init */
	gimbal_work_fn fn; /* set by the core before work_init; the binding calls fn(work) */
};

/* Timer callback: 1 keeps the timer running, 0 stops it. */
typedef int32_t (*gimbal_timer_fn)(void *arg);

enum gimbal_log_level {
	GIMBAL_LOG_NONE = 0, /* printk without a level */
	GIMBAL_LOG_ERR = 1,
	GIMBAL_LOG_INFO = 2
};

struct gimbal_services {
	/* Coil lines, numbered as in the GPIO parameters. */
	int (*gpio_request_array)(const struct motor_gpio *gpios, unsigned int count);
	void (*gpio_set_raw_value)(unsigned int gpio, int value);
	void (*gpio_free_array)(const struct motor_gpio *gpios, unsigned int count);

	/* Sleeping mutexes; lock_name is the lock class name for lock checkers.
	 * init returns 0 or a negative error number. */
	int (*mutex_init)(struct gimbal_mutex *lock, const char *lock_name);
	void (*mutex_destroy)(struct gimbal_mutex *lock);
	void (*mutex_lock)(struct gimbal_mutex *lock);
	void (*mutex_unlock)(struct gimbal_mutex *lock);

	void (*msleep)(unsigned int ms);

	/* The system work queue. init returns 0 or a negative error number;
	 * queue returns 1 when queued, 0 when the item was already pending;
	 * flush waits until the item's last queued run has finished. */
	int (*work_init)(struct gimbal_work *work);
	void (*work_destroy)(struct gimbal_work *work);
	int (*work_queue)(struct gimbal_work *work);
	void (*work_flush)(struct gimbal_work *work);

	/* The command hand-off: while process context holds the lock the
	 * axis's timer callback does not run, on any CPU; the tick holds it
	 * for the whole of each call. In the kernel a spinlock taken with
	 * interrupts masked (spin_lock_irqsave), which on one CPU costs what
	 * masking alone does. init returns 0 or a negative error number;
	 * lock returns what unlock takes back. */
	int (*cmd_lock_init)(struct gimbal_cmd_lock *lock);
	void (*cmd_lock_destroy)(struct gimbal_cmd_lock *lock);
	unsigned long (*cmd_lock)(struct gimbal_cmd_lock *lock);
	void (*cmd_unlock)(struct gimbal_cmd_lock *lock, unsigned long flags);

	/* Kernel log, printf-style. */
	void (*log)(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

	/* The board's periodic timer service. init writes a handle into the
	 * first word of record and returns 0 on success; start calls
	 * callback(arg) hz times per second until it returns 0; set_hz changes
	 * the rate from the next period on; deinit releases the timer. */
	int (*hrtimer_init)(void *record, int id);
	int (*hrtimer_start)(unsigned long handle, gimbal_timer_fn callback, void *arg, int32_t hz);
	int (*hrtimer_set_hz)(unsigned long handle, int32_t hz);
	int (*hrtimer_deinit)(unsigned long handle);
};

/* The table in use. */
extern const struct gimbal_services *gimbal_svc;

/**
 * gimbal_services_install() - install the platform services
 * @services: the binding's table, which must outlive the core's use of it
 *
 * The binding calls it before anything else of the core runs.
 */
void gimbal_services_install(const struct gimbal_services *services);

/*
 * The registration half of the door, used only by loading and unloading
 * and by the ioctl records' copies: the kernel objects of one axis. The
 * create calls store what they made in the device record (cdev, dev_class,
 * device) and return 0 or a negative error number; the copy calls return
 * the number of bytes not copied, like the kernel's. `user` addresses are
 * the raw ioctl argument. A user-space binding that loads no module (the
 * motion tests) installs none.
 */
struct motor_dev;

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

/**
 * gimbal_chardev_services_install() - install the registration services
 * @services: the binding's table, which must outlive the core's use of it
 *
 * The binding calls it before motor_init().
 */
void gimbal_chardev_services_install(const struct gimbal_chardev_services *services);

#ifdef __cplusplus
}
#endif

#endif
