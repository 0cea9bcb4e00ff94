/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * Records and operations of the motor core: models and axis configuration,
 * the stepping engine with its ramp, motion commands and calibration.
 * Plain C shared by the kernel module and user-space tests and tools.
 */
#ifndef GIMBAL_CORE_MOTOR_H
#define GIMBAL_CORE_MOTOR_H

#include "gimbal/core/gimbal_errno.h"
#include "gimbal/core/param_list.h"
#include "gimbal/core/services.h"
#include "gimbal/core/types.h"
#include "gimbal/uapi/gimbal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOTOR_AXIS_COUNT 2
#define MOTOR_AXIS_X 0
#define MOTOR_AXIS_Y 1
#define MOTOR_NAME_LEN 16
#define MOTOR_LINE_COUNT 4
#define MOTOR_DRIVE_BEATS 8
#define MOTOR_PHASE_COUNT 8
#define MOTOR_SPEED_TABLE_SIZE 94
#define MOTOR_MAX_GPIO 511
#define MOTOR_INTERFACE_COUNT 2

/* ---------------------------------------------------------------- params */

/* The forty module parameters, twenty per axis, with the C types of their
 * kernel parameter types so the kernel binding can declare
 * module_param_named() straight over g_motor_params[]. */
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

extern struct motor_params g_motor_params[MOTOR_AXIS_COUNT];
extern const struct motor_param_desc g_motor_param_table[];
extern const unsigned int g_motor_param_count; /* 40 */

/* Puts every parameter back to its default. */
void motor_params_reset(void);
/* Sets one parameter from text: numbers as the kernel reads them (see
 * motor_param_parse_number); charp values are copied. 0, or after logging
 * -EINVAL for an unknown name or a bad value, -ERANGE for a number outside
 * the type. */
int motor_param_set(const char *name, const char *value);
/* A number of a parameter type as the kernel's parameter parser reads it:
 * base from the prefix (0x hex, 0 octal, else decimal), an optional sign
 * ("-" only for signed types), one trailing newline. 0 with *value set,
 * -EINVAL for text that is no such number, -ERANGE outside the type. */
int motor_param_parse_number(const char *text, int type, int32_t *value);
/* Row of a parameter by exact name, or none. */
const struct motor_param_desc *motor_param_find(const char *name);

/* ---------------------------------------------------------------- models */

struct motor_model {
	char name[16];
	uint8_t phase;
	uint8_t beats;
	uint16_t teeth;
	uint16_t r_ration;
	uint16_t r_ration_div;
	uint16_t start_freq;
	uint16_t response_freq;
};

extern const struct motor_model g_motor_models[];
extern const unsigned int g_motor_model_count; /* 5 */

struct motor_hw;
struct motor_dev;

struct motor_config {
	char name[MOTOR_NAME_LEN];
	int32_t id;
	const char *model_name;
	const struct motor_model *model;
	int16_t phy_start_angle;
	int16_t phy_end_angle;
	int16_t phy_min_steps;
	int16_t phy_max_steps;
	uint16_t master_teeth;
	uint16_t slave_teeth;
	uint16_t max_backlash;
	uint16_t positive_backlash; /* shared with the tick: GIMBAL_LOAD/STORE */
	int32_t acc_and_dec_disable;
	int32_t interface;
	struct motor_hw *hw;
	uint16_t drive_beats;
	uint16_t max_steps;
	uint16_t max_speed;
	int16_t start_angle;
	int16_t end_angle;
	int16_t step0_angle;
	int16_t limit_min;
	int16_t limit_max;
	int8_t phase_direction;
	int8_t forward_direction;
};

extern struct motor_config g_motor_configs[MOTOR_AXIS_COUNT];

void motor_config_load(void);
const struct motor_model *motor_model_find(const char *name);
int motor_config_derive(struct motor_config *config);
int32_t angle_to_steps(const struct motor_config *config, int32_t angle);
int16_t speed_to_step_freq(const struct motor_config *config, int16_t speed);

/* ---------------------------------------------------------------- engine */

extern const uint8_t g_phase_table[MOTOR_PHASE_COUNT][MOTOR_LINE_COUNT];
extern const int32_t g_speed_table[MOTOR_SPEED_TABLE_SIZE];

/* A coil line as handed to the GPIO array request (flags 0: output, low). */
struct motor_gpio {
	uint32_t gpio;
	uint32_t flags;
	const char *label;
};

struct motor_timer {
	unsigned long handle; /* first word: written by hrtimer_init */
	gimbal_timer_fn callback;
	void *arg;
	int32_t hz;
};

enum motor_speed_state {
	SPEED_NONE = 0,
	SPEED_ACC = 1,
	SPEED_UNIFORM = 2,
	SPEED_DEC = 3
};

struct motor_speed_ctrl {
	const int32_t *table;
	int32_t table_size;
	int32_t curr_idx;
	int32_t acc_steps;
	int32_t min_freq;
	int32_t state;
};

struct motor_hw {
	char name[MOTOR_NAME_LEN];
	struct motor_gpio gpios[MOTOR_LINE_COUNT];
	struct motor_dev *dev;
	int32_t stop_request; /* shared: GIMBAL_LOAD/STORE */
	int32_t gpio_opp;
	struct gimbal_mutex timer_lock;
	int32_t running; /* shared: GIMBAL_LOAD/STORE */
	struct motor_timer timer;
	struct motor_speed_ctrl speed_ctrl;
	int32_t lines_held; /* 1 while this driver holds the four lines */
};

extern struct motor_hw g_motor_hw[MOTOR_AXIS_COUNT];

enum rotate_cmd_type {
	ROTATE_TO = 0,
	ROTATE_BY = 1,
	ROTATE_BY_RAW = 2
};

struct rotate_cmd {
	int32_t type;
	int16_t speed;
	int16_t step_freq;
	int16_t steps;
};

/*
 * One registered axis. Fields marked shared are read or written by the tick
 * and by process context without a lock: touch them with GIMBAL_LOAD/STORE.
 */
struct motor_dev {
	struct motor_config *config;
	/* registration objects, owned by the kernel binding */
	void *cdev;
	void *dev_class;
	void *device;
	uint32_t devt;

	struct rotate_cmd cmd; /* written under cmd_lock */
	int8_t cmd_pending;    /* shared */
	int16_t steps;	       /* shared */
	int16_t rotate_steps;  /* shared */
	int16_t speed;	       /* shared */
	int8_t is_rotating;    /* shared */
	int8_t is_calibrating; /* shared */
	int8_t rotate_index;
	int8_t direction; /* shared */
	int8_t calib_direction;
	int16_t step_freq; /* shared */
	int32_t curr_freq; /* shared */
	int16_t calib_target;
	struct gimbal_mutex rotate_lock;
	struct gimbal_cmd_lock cmd_lock; /* the hand-off to the tick */

	/* hardware operations, filled by the interface constructor */
	int (*hw_init)(struct motor_dev *dev);
	void (*hw_deinit)(struct motor_dev *dev);
	void (*stop)(struct motor_dev *dev);
	void (*idle)(struct motor_dev *dev);
	void (*get_status)(struct motor_status *status, struct motor_dev *dev);
	void (*set_cmd)(struct motor_dev *dev, const struct rotate_cmd *cmd);

	struct gimbal_work rotate_work;
	struct gimbal_work calibrate_work;
};

typedef int (*motor_interface_ctor)(struct motor_dev *dev);
extern const motor_interface_ctor motor_interfaces[MOTOR_INTERFACE_COUNT];

void motor_hw_fill(void);
/* Slot 0 constructor: stores the operations and prepares both work items.
 * 0, or a negative error number when a work item cannot be created. */
int motor_gpio_interface(struct motor_dev *dev);

/* The hardware half of registering an axis whose configuration has been
 * derived, in the module's order: interface constructor, hardware init,
 * initial motion state (steps 0, speed = max_speed, direction 1, rotate_lock
 * created). 0, or a negative number after undoing what it did. */
int motor_dev_bring_up(struct motor_dev *dev);
/* The reverse, for an axis that came up: lets a calibration finish, stops
 * a motion and waits for both work items, then releases the timer and the
 * binding objects (locks, work items). */
void motor_dev_tear_down(struct motor_dev *dev);

/* Their last step: releases the binding objects (locks, work items) and the
 * hardware record's hold on the axis. */
void motor_dev_release(struct motor_dev *dev);

int motor_hw_init(struct motor_dev *dev);
void motor_hw_deinit(struct motor_dev *dev);
void motor_stop(struct motor_dev *dev);
void motor_idle(struct motor_dev *dev);
void motor_get_status(struct motor_status *status, struct motor_dev *dev);
void motor_set_cmd(struct motor_dev *dev, const struct rotate_cmd *cmd);

int motor_request_lines(struct motor_dev *dev);
void motor_release_lines(struct motor_dev *dev);
void motor_rotate_work(struct gimbal_work *work);
void motor_run(struct motor_dev *dev);
int32_t motor_tick(void *hw);
uint16_t backlash_to_take(const struct motor_dev *dev, int d);

int motor_timer_init(struct motor_timer *timer, int id);
int motor_timer_set_callback(struct motor_timer *timer, gimbal_timer_fn fn, void *arg);
int motor_timer_start(struct motor_timer *timer, int32_t hz);
int motor_timer_set_hz(struct motor_timer *timer, int32_t hz);
int motor_timer_deinit(struct motor_timer *timer);

/* -------------------------------------------------------------- commands */

int motor_start_move(struct motor_dev *dev, uint32_t flags, uint16_t speed, int16_t target);
int motor_rotate_to_end(struct motor_dev *dev, uint32_t flags, uint16_t speed, int8_t sense);
int motor_move_abs(struct motor_dev *dev, uint32_t flags, uint16_t speed, int16_t position);
int motor_move_rel(struct motor_dev *dev, uint32_t flags, uint16_t speed, int16_t distance);
int motor_calibrate(struct motor_dev *dev, uint32_t flags, int8_t sense, int sweep);
int motor_start_calibration(struct motor_dev *dev, int8_t sense, int16_t target);
void motor_calibrate_work(struct gimbal_work *work);
int motor_set_limit(struct motor_dev *dev, int16_t min, int16_t max);
void motor_wait_rotating(struct motor_dev *dev);
void motor_wait_calibrating(struct motor_dev *dev);

#ifdef __cplusplus
}
#endif

#endif
