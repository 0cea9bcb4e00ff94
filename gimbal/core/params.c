/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* The forty module parameters: storage, defaults and a name/value setter for
 * builds outside the kernel (tests, tools, files of name=value lines). */
#include "gimbal/core/core_internal.h"

/* Defaults as the module declares them; motor_params_reset restores them. */
#define MOTOR_PARAM_DEFAULT(arg, suffix, field, type, def) .field = (MOTOR_PARAM_CTYPE_##type)(def),
/* One initializer serves both the live values and the reset copy, so the two cannot drift apart. */
#define MOTOR_PARAMS_DEFAULTS \
	{ \
		MOTOR_PARAM_LIST(MOTOR_PARAM_DEFAULT, _) \
	}

struct motor_params g_motor_params[MOTOR_AXIS_COUNT] = {
	MOTOR_PARAMS_DEFAULTS,
	MOTOR_PARAMS_DEFAULTS,
};

static const struct motor_params motor_param_defaults = MOTOR_PARAMS_DEFAULTS;

/* charp values set by name are copied here, one buffer per axis. */
#define MOTOR_MODEL_TEXT_LEN 32
/* One buffer per axis is enough only while MODEL is the sole charp in the list; a second one would
   share its text. */
static char motor_model_text[MOTOR_AXIS_COUNT][MOTOR_MODEL_TEXT_LEN];

/* For X and GPIO_A this yields the name "CONFIG_X_MOTOR_GPIO_A", MOTOR_AXIS_X, MOTOR_PARAM_INT,
   "int", 0 and the offset of gpio_a. */
#define MOTOR_PARAM_ROW(axis, suffix, field, type, def) \
	{ "CONFIG_" #axis "_MOTOR_" #suffix, \
	  MOTOR_AXIS_##axis, \
	  MOTOR_PARAM_KIND_##type, \
	  #type, \
	  (int)(def), \
	  offsetof(struct motor_params, field) },

const struct motor_param_desc g_motor_param_table[] = { MOTOR_PARAM_LIST(
	MOTOR_PARAM_ROW, X) MOTOR_PARAM_LIST(MOTOR_PARAM_ROW, Y) };

/* Counted here because the header declares the table without a size, so sizeof works only beside
   the definition. */
const unsigned int g_motor_param_count = GIMBAL_ARRAY_SIZE(g_motor_param_table);

static void *param_field(const struct motor_param_desc *d)
{
	return (char *)&g_motor_params[d->axis] + d->offset;
}

/* Expects a value already checked against the type, so the narrowing casts lose nothing. Charp
   rows fall to the default case and are not stored here. */
static void param_store(const struct motor_param_desc *d, int32_t value)
{
	void *field = param_field(d);

	switch (d->type) {
	case MOTOR_PARAM_INT:
		*(int *)field = value;
		break;
	case MOTOR_PARAM_USHORT:
		*(unsigned short *)field = (unsigned short)value;
		break;
	case MOTOR_PARAM_SHORT:
		*(short *)field = (short)value;
		break;
	default:
		break;
	}
}

/* Copies whole structs, so model becomes NULL again while the text buffers keep their old
   contents. */
void motor_params_reset(void)
{
	int axis;

	for (axis = 0; axis < MOTOR_AXIS_COUNT; axis++)
		g_motor_params[axis] = motor_param_defaults;
}

const struct motor_param_desc *motor_param_find(const char *name)
{
	unsigned int i;

	if (!name)
		return NULL;
	for (i = 0; i < g_motor_param_count; i++) {
		if (gimbal_streq(g_motor_param_table[i].name, name))
			return &g_motor_param_table[i];
	}
	return NULL;
}

int motor_param_set(const char *name, const char *value)
{
	const struct motor_param_desc *d = motor_param_find(name);
	int32_t v = 0;
	int r;

	if (!d) {
		gimbal_log(GIMBAL_LOG_ERR, "unknown motor parameter %s\n",
			   gimbal_str_or_null(name));
		return -GIMBAL_EINVAL;
	}
	if (!value) {
		gimbal_log(GIMBAL_LOG_ERR, "motor parameter %s needs a value\n", d->name);
		return -GIMBAL_EINVAL;
	}
	if (d->type == MOTOR_PARAM_CHARP) {
		char *buf = motor_model_text[d->axis];

		/* The terminating NUL needs a byte, so 31 characters is the longest value accepted. */
		if (gimbal_strlcpy(buf, value, MOTOR_MODEL_TEXT_LEN) >= MOTOR_MODEL_TEXT_LEN) {
			gimbal_log(GIMBAL_LOG_ERR, "motor parameter %s: value too long\n", d->name);
			return -GIMBAL_EINVAL;
		}
		*(char **)param_field(d) = buf;
		return 0;
	}
	/* Parsing comes before storing, so a refused number leaves the parameter as it was. For a
	   ushort, "70000" gives -ERANGE and "-1" gives -EINVAL. */
	r = motor_param_parse_number(value, d->type, &v);
	if (r < 0) {
		gimbal_log(GIMBAL_LOG_ERR, "motor parameter %s: bad %s value \"%s\"\n", d->name,
			   d->type_name, value);
		return r;
	}
	param_store(d, v);
	return 0;
}
