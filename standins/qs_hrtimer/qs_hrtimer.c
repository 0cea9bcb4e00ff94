/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Periodic timer service of the camera board, rebuilt on the kernel's
 * high-resolution timers so the motor driver can run on a stock kernel.
 *
 * A client prepares timer `id` with qs_hrtimer_init(record, id), which writes
 * a handle into the first word of its record, then starts it with a callback
 * and a rate. The callback runs in hard interrupt context, once per period,
 * until it returns 0; a rate change made inside the callback applies to the
 * period that follows. A rate of 0 or less (a client that has not picked a
 * rate yet) runs at QS_HRTIMER_IDLE_HZ so the first call still happens.
 */
#include <linux/hrtimer.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/spinlock.h>

#include "qs_hrtimer.h"

#define QS_HRTIMER_COUNT 4
#define QS_HRTIMER_IDLE_HZ 1000
#define QS_HRTIMER_MAX_HZ 100000

typedef int (*qs_hrtimer_fn)(void *arg);

struct qs_hrtimer {
	struct hrtimer timer;
	spinlock_t lock; /* callback, arg and period against a concurrent start */
	qs_hrtimer_fn callback;
	void *arg;
	u64 period_ns;
	bool prepared;
};

static struct qs_hrtimer qs_timers[QS_HRTIMER_COUNT];

static u64 qs_period_ns(int hz)
{
	if (hz <= 0)
		hz = QS_HRTIMER_IDLE_HZ;
	if (hz > QS_HRTIMER_MAX_HZ)
		hz = QS_HRTIMER_MAX_HZ;
	return div_u64(NSEC_PER_SEC, hz);
}

static struct qs_hrtimer *qs_from_handle(unsigned long handle)
{
	struct qs_hrtimer *t = (struct qs_hrtimer *)handle;

	if (t < &qs_timers[0] || t >= &qs_timers[QS_HRTIMER_COUNT] || !t->prepared)
		return NULL;
	return t;
}

static enum hrtimer_restart qs_hrtimer_expired(struct hrtimer *timer)
{
	struct qs_hrtimer *t = container_of(timer, struct qs_hrtimer, timer);
	qs_hrtimer_fn callback;
	void *arg;
	unsigned long flags;

	spin_lock_irqsave(&t->lock, flags);
	callback = t->callback;
	arg = t->arg;
	spin_unlock_irqrestore(&t->lock, flags);

	if (!callback || callback(arg) == 0)
		return HRTIMER_NORESTART;
	hrtimer_forward_now(timer, ns_to_ktime(READ_ONCE(t->period_ns)));
	return HRTIMER_RESTART;
}

int qs_hrtimer_init(void *record, int id)
{
	struct qs_hrtimer *t;

	if (!record || id < 0 || id >= QS_HRTIMER_COUNT)
		return -EINVAL;
	t = &qs_timers[id];
	if (t->prepared)
		hrtimer_cancel(&t->timer);
	hrtimer_init(&t->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	t->timer.function = qs_hrtimer_expired;
	t->callback = NULL;
	t->arg = NULL;
	t->period_ns = qs_period_ns(0);
	t->prepared = true;
	*(unsigned long *)record = (unsigned long)t;
	return 0;
}
EXPORT_SYMBOL(qs_hrtimer_init);

int qs_hrtimer_start(unsigned long handle, qs_hrtimer_fn callback, void *arg, int hz)
{
	struct qs_hrtimer *t = qs_from_handle(handle);
	unsigned long flags;
	u64 period;

	if (!t || !callback)
		return -EINVAL;
	period = qs_period_ns(hz);
	spin_lock_irqsave(&t->lock, flags);
	t->callback = callback;
	t->arg = arg;
	WRITE_ONCE(t->period_ns, period);
	spin_unlock_irqrestore(&t->lock, flags);
	hrtimer_start(&t->timer, ns_to_ktime(period), HRTIMER_MODE_REL);
	return 0;
}
EXPORT_SYMBOL(qs_hrtimer_start);

int qs_hrtimer_set_hz(unsigned long handle, int hz)
{
	struct qs_hrtimer *t = qs_from_handle(handle);

	if (!t)
		return -EINVAL;
	WRITE_ONCE(t->period_ns, qs_period_ns(hz));
	return 0;
}
EXPORT_SYMBOL(qs_hrtimer_set_hz);

int qs_hrtimer_deinit(unsigned long handle)
{
	struct qs_hrtimer *t = qs_from_handle(handle);

	if (!t)
		return -EINVAL;
	hrtimer_cancel(&t->timer);
	t->prepared = false;
	return 0;
}
EXPORT_SYMBOL(qs_hrtimer_deinit);

static int __init qs_hrtimer_module_init(void)
{
	int i;

	for (i = 0; i < QS_HRTIMER_COUNT; i++)
		spin_lock_init(&qs_timers[i].lock);
	return 0;
}

static void __exit qs_hrtimer_module_exit(void)
{
	int i;

	for (i = 0; i < QS_HRTIMER_COUNT; i++)
		if (qs_timers[i].prepared)
			hrtimer_cancel(&qs_timers[i].timer);
}

module_init(qs_hrtimer_module_init);
module_exit(qs_hrtimer_module_exit);
MODULE_DESCRIPTION("periodic timer service on high-resolution timers");
MODULE_LICENSE("GPL v2");
