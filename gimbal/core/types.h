/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Fixed-width types and the few compiler helpers the motor core needs, from
 * the kernel's headers when built as kernel C, from the compiler's own
 * freestanding headers otherwise. */
#ifndef GIMBAL_CORE_TYPES_H
#define GIMBAL_CORE_TYPES_H

#ifdef __KERNEL__
#include <asm/barrier.h>
#include <linux/compiler.h>
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

/* The range of a step position (int16_t), spelled the same in both builds. */
#define GIMBAL_INT16_MIN (-32767 - 1)
#define GIMBAL_INT16_MAX 32767

#define GIMBAL_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#define gimbal_container_of(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))

/*
 * Fields the tick shares with process context without a lock (flags, step
 * counters, rates). Loads acquire and stores release, so whoever sees a flag
 * drop also sees what the tick wrote before dropping it.
 */
#ifdef __KERNEL__
#define GIMBAL_LOAD(x) smp_load_acquire(&(x))
#define GIMBAL_STORE(x, v) smp_store_release(&(x), (v))
#else
#define GIMBAL_LOAD(x) __atomic_load_n(&(x), __ATOMIC_ACQUIRE)
#define GIMBAL_STORE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELEASE)
#endif

#endif
