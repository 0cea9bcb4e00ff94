/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The module's forty parameters, twenty per axis, as the kernel binding
 * declares them and as tests and tools set them from text.
 */
#ifndef GIMBAL_CORE_PARAMS_H
#define GIMBAL_CORE_PARAMS_H

#include "gimbal/core/param_list.h"
#include "gimbal/core/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOTOR_AXIS_COUNT 2
#define MOTOR_AXIS_X 0
#define MOTOR_AXIS_Y 1

/* The parameters with the C types of their kernel parameter types, so the
 * kernel binding can declare module_param_named() straight over
 * g_motor_params[]. */
#define MOTOR_PARAM_FIELD(arg, suffix, field, type, def) MOTOR_PARAM_CTYPE_##type field;
struct motor_params {
	MOTOR_PARAM_LIST(MOTOR_PARAM_FIELD, _)
};
#undef MOTOR_PARAM_FIELD

enum motor_param_type {
	MOTOR_PARAM_INT,
	MOTOR_PARAM_CHARP,
	MOTOR_PARAM_USHORT,
	MOTOR_PARAM_SHORT
};

/* One row per parameter: full name, axis, kernel type (kind and name),
 * default (numbers; charp defaults to none) and where it lives in struct
 * motor_params. */
struct motor_param_desc {
	const char *name;
	int axis;
	int type;
	const char *type_name;
	int default_value;
	size_t offset;
};

/* The values in force, X first; the module's parameters point here. */
extern struct motor_params g_motor_params[MOTOR_AXIS_COUNT];
extern const struct motor_param_desc g_motor_param_table[];
extern const unsigned int g_motor_param_count; /* 40 */

/**
 * motor_params_reset() - put every parameter back to its default
 *
 * Charp values go back to none.
 */
void motor_params_reset(void);

/**
 * motor_param_set() - set one parameter from text
 * @name: the full parameter name, e.g. "CONFIG_X_MOTOR_MODEL"
 * @value: the text, read as the kernel reads a parameter of that type
 *
 * Numbers are read as motor_param_parse_number() reads them; charp values
 * are copied.
 *
 * Return: 0; or, after logging, -EINVAL for an unknown name or a bad value
 * and -ERANGE for a number outside the type.
 */
int motor_param_set(const char *name, const char *value);

/**
 * motor_param_parse_number() - read a number of a parameter type
 * @text: the text: base from the prefix (0x hex, 0 octal, else decimal), an
 *        optional sign ("-" only for signed types), one trailing newline
 * @type: an enum motor_param_type other than MOTOR_PARAM_CHARP
 * @value: where the number goes
 *
 * Return: 0 with *@value set; -EINVAL for text that is no such number,
 * -ERANGE for a number outside the type.
 */
int motor_param_parse_number(const char *text, int type, int32_t *value);

/**
 * motor_param_find() - the row of a parameter
 * @name: the exact full name
 *
 * Return: the row, or NULL when no parameter has that name.
 */
const struct motor_param_desc *motor_param_find(const char *name);

#ifdef __cplusplus
}
#endif

#endif
