/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * Numbers of module parameters read from text the way the kernel reads them
 * at load (kstrtoint, kstrtou16, kstrtos16 with base 0), so the simulator and
 * the tests run the configuration the loaded module would: "010" is 8,
 * "0x10" is 16, one trailing newline is allowed, "-" only for signed types,
 * "+" for all, and a value outside the type is a range error.
 */
#include "gimbal/core/core_internal.h"

static int digit_of(char c, unsigned int base)
{
	unsigned int lc = (unsigned char)c | 0x20;
	unsigned int v;

	if (c >= '0' && c <= '9')
		v = (unsigned int)(c - '0');
	else if (lc >= 'a' && lc <= 'f')
		v = lc - 'a' + 10;
	else
		return -1;
	return v < base ? (int)v : -1;
}

/* Like _parse_integer_fixup_radix: "0x" followed by a hex digit is hex,
 * any other leading 0 octal, everything else decimal. */
static const char *number_base(const char *s, unsigned int *base)
{
	if (s[0] != '0') {
		*base = 10;
		return s;
	}
	if ((s[1] | 0x20) == 'x' && digit_of(s[2], 16) >= 0) {
		*base = 16;
		return s + 2;
	}
	*base = 8;
	return s;
}

/* value * base + d in 64 bits, without a 64-bit division (none on 32-bit
 * kernels); 1 when it does not fit. */
static int mul_add_overflows(uint64_t *value, unsigned int base, unsigned int d)
{
	uint64_t high = (*value >> 32) * base;
	uint64_t low = (*value & 0xffffffffu) * base + d;

	*value = (high << 32) + low;
	return (high + (low >> 32)) >> 32 != 0;
}

/* Like _kstrtoull: digits, an optional newline, nothing else. A magnitude
 * past 64 bits is a range error whatever follows it. */
static int parse_magnitude(const char *s, uint64_t *out)
{
	unsigned int base;
	uint64_t value = 0;
	int digits = 0;
	int overflow = 0;
	int d;

	s = number_base(s, &base);
	for (; (d = digit_of(*s, base)) >= 0; s++, digits++)
		overflow |= mul_add_overflows(&value, base, (unsigned int)d);
	if (overflow)
		return -GIMBAL_ERANGE;
	if (digits == 0)
		return -GIMBAL_EINVAL;
	if (*s == '\n')
		s++;
	if (*s)
		return -GIMBAL_EINVAL;
	*out = value;
	return 0;
}

static void type_range(int type, int32_t *lo, int32_t *hi)
{
	switch (type) {
	case MOTOR_PARAM_USHORT:
		*lo = 0;
		*hi = 65535;
		break;
	case MOTOR_PARAM_SHORT:
		*lo = -32768;
		*hi = 32767;
		break;
	default:
		*lo = -2147483647 - 1;
		*hi = 2147483647;
		break;
	}
}

int motor_param_parse_number(const char *text, int type, int32_t *value)
{
	int negative = 0;
	uint64_t magnitude = 0;
	int32_t lo;
	int32_t hi;
	int r;

	if (type == MOTOR_PARAM_CHARP)
		return -GIMBAL_EINVAL;
	type_range(type, &lo, &hi);
	/* kstrtoll takes "-", kstrtoull takes "+"; never both. */
	if (text[0] == '-' && lo < 0) {
		negative = 1;
		text++;
	} else if (text[0] == '+') {
		text++;
	}
	r = parse_magnitude(text, &magnitude);
	if (r < 0)
		return r;
	if (negative) {
		if (magnitude > (uint64_t)(0u - (uint32_t)lo))
			return -GIMBAL_ERANGE;
		*value = (int32_t)(0u - (uint32_t)magnitude);
		return 0;
	}
	if (magnitude > (uint64_t)hi)
		return -GIMBAL_ERANGE;
	*value = (int32_t)magnitude;
	return 0;
}
