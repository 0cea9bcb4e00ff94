/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The motor core's services on the real kernel: GPIO lines by number, kernel
 * mutexes, msleep, the system work queue, a spinlock taken with interrupts
 * masked for the command hand-off, printk and the board's timer service from
 * its own module.
 */
#include <linux/delay.h>
#include <linux/gpio.h>
#include <linux/gpio/consumer.h>
#include <linux/kernel.h>
#include <linux/lockdep.h>
#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/workqueue.h>

#include "gimbal/core/motor.h"
#include "kmod.h"

/* The board's timer service, resolved when the module is inserted. */
extern int qs_hrtimer_init(void *record, int id);
extern int qs_hrtimer_start(unsigned long handle, int (*callback)(void *), void *arg, int hz);
extern int qs_hrtimer_set_hz(unsigned long handle, int hz);
extern int qs_hrtimer_deinit(unsigned long handle);

/* ---------------------------------------------------------------- GPIO */

static void gimbal_to_kernel_gpios(struct gpio *out, const struct motor_gpio *gpios,
				   unsigned int count)
{
	unsigned int i;

	for (i = 0; i < count; i++) {
		out[i].gpio = gpios[i].gpio;
		out[i].flags = gpios[i].flags;
		out[i].label = gpios[i].label;
	}
}

static int gimbal_gpio_request_array(const struct motor_gpio *gpios, unsigned int count)
{
	struct gpio lines[MOTOR_LINE_COUNT];

	if (count > MOTOR_LINE_COUNT)
		return -EINVAL;
	gimbal_to_kernel_gpios(lines, gpios, count);
	return gpio_request_array(lines, count);
}

static void gimbal_gpio_free_array(const struct motor_gpio *gpios, unsigned int count)
{
	struct gpio lines[MOTOR_LINE_COUNT];

	if (count > MOTOR_LINE_COUNT)
		return;
	gimbal_to_kernel_gpios(lines, gpios, count);
	gpio_free_array(lines, count);
}

/*
 * Called from the timer callback, so it must not sleep. The motion is driven
 * even on lines the request refused. A number past the GPIO space, or one no
 * chip serves, has no descriptor: there is nothing to drive, and asking
 * gpio_to_desc from the tick would warn on every step.
 */
static void gimbal_gpio_set_raw_value(unsigned int gpio, int value)
{
	struct gpio_desc *desc;

	if (!gpio_is_valid((int)gpio))
		return;
	desc = gpio_to_desc(gpio);
	if (desc)
		gpiod_set_raw_value(desc, value);
}

/* --------------------------------------------------------------- mutexes */

/*
 * One lock class per lock name, as mutex_init() gives one per call site, so
 * a lock checker tells rotate_lock from timer_lock and checks their order.
 */
#define GIMBAL_LOCK_CLASSES 4

struct gimbal_lock_class {
	const char *name;
	struct lock_class_key key;
};

static struct gimbal_lock_class gimbal_lock_classes[GIMBAL_LOCK_CLASSES];

static struct lock_class_key *gimbal_lock_key(const char *name)
{
	int i;

	for (i = 0; i < GIMBAL_LOCK_CLASSES; i++) {
		struct gimbal_lock_class *c = &gimbal_lock_classes[i];

		if (!c->name)
			c->name = name;
		if (strcmp(c->name, name) == 0)
			return &c->key;
	}
	return &gimbal_lock_classes[GIMBAL_LOCK_CLASSES - 1].key;
}

static int gimbal_mutex_init(struct gimbal_mutex *lock, const char *lock_name)
{
	struct mutex *m = kmalloc(sizeof(*m), GFP_KERNEL);

	if (!m)
		return -ENOMEM;
	__mutex_init(m, lock_name, gimbal_lock_key(lock_name));
	lock->impl = m;
	return 0;
}

static void gimbal_mutex_destroy(struct gimbal_mutex *lock)
{
	struct mutex *m = lock->impl;

	if (!m)
		return;
	mutex_destroy(m);
	kfree(m);
	lock->impl = NULL;
}

static void gimbal_mutex_lock(struct gimbal_mutex *lock)
{
	mutex_lock((struct mutex *)lock->impl);
}

static void gimbal_mutex_unlock(struct gimbal_mutex *lock)
{
	mutex_unlock((struct mutex *)lock->impl);
}

static void gimbal_msleep(unsigned int ms)
{
	msleep(ms);
}

/* ------------------------------------------------------------ work items */

struct gimbal_kwork {
	struct work_struct work;
	struct gimbal_work *owner;
};

static void gimbal_kwork_run(struct work_struct *work)
{
	struct gimbal_kwork *k = container_of(work, struct gimbal_kwork, work);

	k->owner->fn(k->owner);
}

/*
 * One lock class per work function, as INIT_WORK() gives one per call site:
 * all items are initialised here, so without this the calibration work
 * flushing the rotation work looks to lockdep like a work flushing itself.
 */
#ifdef CONFIG_LOCKDEP
#define GIMBAL_WORK_CLASSES 4

struct gimbal_work_class {
	gimbal_work_fn fn;
	char name[48];
	struct lock_class_key key;
};

static struct gimbal_work_class gimbal_work_classes[GIMBAL_WORK_CLASSES];

static struct gimbal_work_class *gimbal_work_class(gimbal_work_fn fn)
{
	int i;

	for (i = 0; i < GIMBAL_WORK_CLASSES; i++) {
		struct gimbal_work_class *c = &gimbal_work_classes[i];

		if (!c->fn) {
			c->fn = fn;
			snprintf(c->name, sizeof(c->name), "%ps", fn);
		}
		if (c->fn == fn)
			return c;
	}
	return &gimbal_work_classes[GIMBAL_WORK_CLASSES - 1];
}

static void gimbal_work_set_class(struct work_struct *ws, gimbal_work_fn fn)
{
	struct gimbal_work_class *c = gimbal_work_class(fn);

	lockdep_init_map(&ws->lockdep_map, c->name, &c->key, 0);
}
#else
static inline void gimbal_work_set_class(struct work_struct *ws, gimbal_work_fn fn)
{
}
#endif

static int gimbal_work_init(struct gimbal_work *work)
{
	struct gimbal_kwork *k = kzalloc(sizeof(*k), GFP_KERNEL);

	if (!k)
		return -ENOMEM;
	INIT_WORK(&k->work, gimbal_kwork_run);
	gimbal_work_set_class(&k->work, work->fn);
	k->owner = work;
	work->impl = k;
	return 0;
}

static void gimbal_work_destroy(struct gimbal_work *work)
{
	struct gimbal_kwork *k = work->impl;

	if (!k)
		return;
	cancel_work_sync(&k->work);
	kfree(k);
	work->impl = NULL;
}

static int gimbal_work_queue(struct gimbal_work *work)
{
	struct gimbal_kwork *k = work->impl;

	return schedule_work(&k->work) ? 1 : 0;
}

static void gimbal_work_flush(struct gimbal_work *work)
{
	struct gimbal_kwork *k = work->impl;

	flush_work(&k->work);
}

/* ---------------------------------------------------- command lock, log */

/*
 * The tick runs in the timer's interrupt, on whichever CPU the timer fires:
 * masking interrupts on this CPU alone would not keep it out. One class for
 * every axis's lock: no code path holds two of them.
 */
static int gimbal_cmd_lock_init(struct gimbal_cmd_lock *lock)
{
	spinlock_t *s = kmalloc(sizeof(*s), GFP_KERNEL);

	if (!s)
		return -ENOMEM;
	spin_lock_init(s);
	lock->impl = s;
	return 0;
}

static void gimbal_cmd_lock_destroy(struct gimbal_cmd_lock *lock)
{
	kfree(lock->impl);
	lock->impl = NULL;
}

static unsigned long gimbal_cmd_lock(struct gimbal_cmd_lock *lock) __acquires(lock)
{
	unsigned long flags;

	spin_lock_irqsave((spinlock_t *)lock->impl, flags);
	return flags;
}

static void gimbal_cmd_unlock(struct gimbal_cmd_lock *lock, unsigned long flags) __releases(lock)
{
	spin_unlock_irqrestore((spinlock_t *)lock->impl, flags);
}

static __printf(2, 3) void gimbal_log_printk(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	switch (level) {
	case GIMBAL_LOG_ERR:
		printk(KERN_ERR "%pV", &vaf);
		break;
	case GIMBAL_LOG_INFO:
		printk(KERN_INFO "%pV", &vaf);
		break;
	default:
		printk("%pV", &vaf);
		break;
	}
	va_end(args);
}

static const struct gimbal_services gimbal_kernel_services = {
	.gpio_request_array = gimbal_gpio_request_array,
	.gpio_set_raw_value = gimbal_gpio_set_raw_value,
	.gpio_free_array = gimbal_gpio_free_array,
	.mutex_init = gimbal_mutex_init,
	.mutex_destroy = gimbal_mutex_destroy,
	.mutex_lock = gimbal_mutex_lock,
	.mutex_unlock = gimbal_mutex_unlock,
	.msleep = gimbal_msleep,
	.work_init = gimbal_work_init,
	.work_destroy = gimbal_work_destroy,
	.work_queue = gimbal_work_queue,
	.work_flush = gimbal_work_flush,
	.cmd_lock_init = gimbal_cmd_lock_init,
	.cmd_lock_destroy = gimbal_cmd_lock_destroy,
	.cmd_lock = gimbal_cmd_lock,
	.cmd_unlock = gimbal_cmd_unlock,
	.log = gimbal_log_printk,
	.hrtimer_init = qs_hrtimer_init,
	.hrtimer_start = qs_hrtimer_start,
	.hrtimer_set_hz = qs_hrtimer_set_hz,
	.hrtimer_deinit = qs_hrtimer_deinit,
};

void gimbal_kmod_install_services(void)
{
	gimbal_services_install(&gimbal_kernel_services);
}
