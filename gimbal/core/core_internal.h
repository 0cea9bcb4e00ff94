/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Helpers private to the motor core: logging through the services table and
 * the few string and memory routines it needs without a C library. */
#ifndef GIMBAL_CORE_INTERNAL_H
#define GIMBAL_CORE_INTERNAL_H

#include "gimbal/core/motor.h"

#define gimbal_log(level, ...) gimbal_svc->log((level), __VA_ARGS__)

static inline void gimbal_memzero(void *p, size_t n)
{
	unsigned char *b = (unsigned char *)p;

	while (n--)
		*b++ = 0;
}

static inline int gimbal_streq(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

/* Copies at most size - 1 characters and always terminates; returns the
 * length of src so callers can tell a cut. */
static inline size_t gimbal_strlcpy(char *dst, const char *src, size_t size)
{
	size_t i = 0;
	size_t len = 0;

	while (src[len])
		len++;
	if (size == 0)
		return len;
	for (i = 0; i + 1 < size && src[i]; i++)
		dst[i] = src[i];
	dst[i] = '\0';
	return len;
}

static inline const char *gimbal_str_or_null(const char *s)
{
	return s ? s : "(null)";
}

#endif
