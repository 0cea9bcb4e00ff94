/* The forty module parameters: storage, defaults and a name/value setter for
 * builds outside the kernel (tests, tools, files of name=value lines). */
#include "gimbal/core/core_internal.h"

/* Defaults as the module declares them; motor_params_reset restores them. */
struct motor_params g_motor_params[MOTOR_AXIS_COUNT] = {
	{ .support = 1, .forward_direction = 1 },
	{ .support = 1, .forward_direction = 1 },
};

/* charp values set by name are copied here, one buffer per axis. */
#define MOTOR_MODEL_TEXT_LEN 32
static char motor_model_text[MOTOR_AXIS_COUNT][MOTOR_MODEL_TEXT_LEN];

#define P(prefix, axis, suffix, type, def, field) \
	{ prefix #suffix, axis, MOTOR_PARAM_##type, def, offsetof(struct motor_params, field) }
#define AXIS_PARAMS(prefix, axis) \
	P(prefix, axis, SUPPORT, INT, 1, support), \
	P(prefix, axis, INTERFACE, INT, 0, interface), \
	P(prefix, axis, MODEL, CHARP, 0, model), \
	P(prefix, axis, GPIO_A, INT, 0, gpio_a), \
	P(prefix, axis, GPIO_B, INT, 0, gpio_b), \
	P(prefix, axis, GPIO_C, INT, 0, gpio_c), \
	P(prefix, axis, GPIO_D, INT, 0, gpio_d), \
	P(prefix, axis, GPIO_OPP, INT, 0, gpio_opp), \
	P(prefix, axis, MAX_SPEED, USHORT, 0, max_speed), \
	P(prefix, axis, DIRECTION, INT, 0, direction), \
	P(prefix, axis, FORWARD_DIRECTION, INT, 1, forward_direction), \
	P(prefix, axis, START_ANGLE, SHORT, 0, start_angle), \
	P(prefix, axis, END_ANGLE, SHORT, 0, end_angle), \
	P(prefix, axis, PHY_START_ANGLE, SHORT, 0, phy_start_angle), \
	P(prefix, axis, PHY_END_ANGLE, SHORT, 0, phy_end_angle), \
	P(prefix, axis, CONSTRUCT_MASTER_TEETH, USHORT, 0, construct_master_teeth), \
	P(prefix, axis, CONSTRUCT_SLAVE_TEETH, USHORT, 0, construct_slave_teeth), \
	P(prefix, axis, ACC_AND_DEC_DISABLE, INT, 0, acc_and_dec_disable), \
	P(prefix, axis, BACKLASH_STEPS, USHORT, 0, backlash_steps), \
	P(prefix, axis, PWM_SET, INT, 0, pwm_set)

const struct motor_param_desc g_motor_param_table[] = {
	AXIS_PARAMS("CONFIG_X_MOTOR_", MOTOR_AXIS_X),
	AXIS_PARAMS("CONFIG_Y_MOTOR_", MOTOR_AXIS_Y),
};

const unsigned int g_motor_param_count = GIMBAL_ARRAY_SIZE(g_motor_param_table);

static const char *const motor_param_type_names[] = { "int", "charp", "ushort", "short" };

static void *param_field(const struct motor_param_desc *d)
{
	return (char *)&g_motor_params[d->axis] + d->offset;
}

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

void motor_params_reset(void)
{
	unsigned int i;

	gimbal_memzero(g_motor_params, sizeof(g_motor_params));
	for (i = 0; i < g_motor_param_count; i++) {
		if (g_motor_param_table[i].type != MOTOR_PARAM_CHARP)
			param_store(&g_motor_param_table[i], g_motor_param_table[i].default_value);
	}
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

static int digit_value(char c, int base)
{
	int v;

	if (c >= '0' && c <= '9')
		v = c - '0';
	else if (c >= 'a' && c <= 'f')
		v = c - 'a' + 10;
	else if (c >= 'A' && c <= 'F')
		v = c - 'A' + 10;
	else
		return -1;
	return v < base ? v : -1;
}

/* Whole-string integer: optional sign, decimal or 0x hex, within lo..hi. */
static int parse_integer(const char *text, int32_t lo, int32_t hi, int32_t *out)
{
	const char *s = text;
	int negative = 0;
	int base = 10;
	uint32_t magnitude = 0;
	uint32_t limit;

	if (*s == '-' || *s == '+')
		negative = *s++ == '-';
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		s += 2;
	}
	if (*s == '\0')
		return -1;
	limit = negative ? 0u - (uint32_t)lo : (uint32_t)hi;
	if (negative && lo >= 0)
		limit = 0;
	for (; *s; s++) {
		int d = digit_value(*s, base);

		if (d < 0 || (uint32_t)d > limit)
			return -1;
		if (magnitude > (limit - (uint32_t)d) / (uint32_t)base)
			return -1;
		magnitude = magnitude * (uint32_t)base + (uint32_t)d;
	}
	*out = negative ? (int32_t)(0u - magnitude) : (int32_t)magnitude;
	return 0;
}

static int param_range(int type, int32_t *lo, int32_t *hi)
{
	switch (type) {
	case MOTOR_PARAM_INT:
		*lo = -2147483647 - 1;
		*hi = 2147483647;
		return 0;
	case MOTOR_PARAM_USHORT:
		*lo = 0;
		*hi = 65535;
		return 0;
	case MOTOR_PARAM_SHORT:
		*lo = -32768;
		*hi = 32767;
		return 0;
	default:
		return -1;
	}
}

int motor_param_set(const char *name, const char *value)
{
	const struct motor_param_desc *d = motor_param_find(name);
	int32_t lo = 0;
	int32_t hi = 0;
	int32_t v = 0;

	if (!d) {
		gimbal_log(GIMBAL_LOG_ERR, "unknown motor parameter %s\n", gimbal_str_or_null(name));
		return -GIMBAL_EINVAL;
	}
	if (!value) {
		gimbal_log(GIMBAL_LOG_ERR, "motor parameter %s needs a value\n", d->name);
		return -GIMBAL_EINVAL;
	}
	if (d->type == MOTOR_PARAM_CHARP) {
		char *buf = motor_model_text[d->axis];

		if (gimbal_strlcpy(buf, value, MOTOR_MODEL_TEXT_LEN) >= MOTOR_MODEL_TEXT_LEN) {
			gimbal_log(GIMBAL_LOG_ERR, "motor parameter %s: value too long\n", d->name);
			return -GIMBAL_EINVAL;
		}
		*(char **)param_field(d) = buf;
		return 0;
	}
	if (param_range(d->type, &lo, &hi) != 0 || parse_integer(value, lo, hi, &v) != 0) {
		gimbal_log(GIMBAL_LOG_ERR, "motor parameter %s: bad %s value \"%s\"\n", d->name,
			   motor_param_type_names[d->type], value);
		return -GIMBAL_EINVAL;
	}
	param_store(d, v);
	return 0;
}
