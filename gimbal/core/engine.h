/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The stepping engine: an axis's records, bringing it up and down, the coil
 * lines, the periodic timer and the tick that makes one half-step a call
 * along the speed ramp.
 */
#ifndef GIMBAL_CORE_ENGINE_H
#define GIMBAL_CORE_ENGINE_H

#include "gimbal/core/config.h"
#include "gimbal/core/services.h"
#include "gimbal/uapi/gimbal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOTOR_LINE_COUNT 4
#define MOTOR_PHASE_COUNT 8
#define MOTOR_SPEED_TABLE_SIZE 94
#define MOTOR_MAX_GPIO 511
#define MOTOR_INTERFACE_COUNT 2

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

/**
 * motor_hw_fill() - prepare the hardware records from the parameters
 *
 * Clears g_motor_hw[] and gives each supported axis on the GPIO interface
 * its name and its four coil lines.
 */
void motor_hw_fill(void);

/**
 * motor_gpio_interface() - the constructor of interface slot 0 (GPIO lines)
 * @dev: the axis
 *
 * Stores the hardware operations and prepares both work items.
 *
 * Return: 0, or a negative error number when a work item cannot be created.
 */
int motor_gpio_interface(struct motor_dev *dev);

/**
 * motor_dev_bring_up() - the hardware half of registering an axis
 * @dev: an axis whose configuration has been derived
 *
 * In the module's order: interface constructor, hardware init, initial
 * motion state (steps 0, speed = max_speed, direction 1, the locks created).
 *
 * Return: 0, or a negative number after undoing what it did.
 */
int motor_dev_bring_up(struct motor_dev *dev);

/**
 * motor_dev_tear_down() - the reverse of motor_dev_bring_up()
 * @dev: an axis that came up
 *
 * Lets a calibration finish, stops a motion and waits for both work items,
 * then releases the timer and the binding objects.
 */
void motor_dev_tear_down(struct motor_dev *dev);

/**
 * motor_dev_release() - the last step of tearing an axis down
 * @dev: the axis; any part of it may never have been made
 *
 * Releases the binding objects (locks, work items) and the hardware
 * record's hold on the axis.
 */
void motor_dev_release(struct motor_dev *dev);

/**
 * motor_hw_init() - bind an axis to its hardware record and timer
 * @dev: the axis, its configuration derived
 *
 * Creates timer_lock and the timer, and puts the coils at their idle level.
 *
 * Return: 0, or -1 when no hardware record has the axis's name or the lock
 * cannot be created.
 */
int motor_hw_init(struct motor_dev *dev);

/**
 * motor_hw_deinit() - release the axis's timer
 * @dev: the axis
 */
void motor_hw_deinit(struct motor_dev *dev);

/**
 * motor_stop() - stop a motion and wait until it has ended
 * @dev: the axis
 *
 * A running motion ramps down on the tick; one not yet started is dropped.
 * Does nothing while a calibration runs or nothing moves. May sleep.
 */
void motor_stop(struct motor_dev *dev);

/**
 * motor_idle() - put the four coil lines at their idle level
 * @dev: the axis
 *
 * It never sleeps, as the tick calls it at the end of a motion.
 */
void motor_idle(struct motor_dev *dev);

/**
 * motor_get_status() - the axis's position, speed and flags
 * @status: filled (steps, speed, is_rotating, is_calibrating, direction)
 * @dev: the axis
 *
 * It takes rotate_lock, so it may sleep.
 */
void motor_get_status(struct motor_status *status, struct motor_dev *dev);

/**
 * motor_set_cmd() - hand a command to the tick
 * @dev: the axis
 * @cmd: the command, copied under the command lock
 *
 * The tick takes it on its next call; the caller queues the rotate work.
 */
void motor_set_cmd(struct motor_dev *dev, const struct rotate_cmd *cmd);

/**
 * motor_request_lines() - request the axis's four coil lines
 * @dev: the axis
 *
 * Return: 0, or -1 after logging a line number past the GPIO space or a
 * refused request.
 */
int motor_request_lines(struct motor_dev *dev);

/**
 * motor_release_lines() - free the coil lines if this driver holds them
 * @dev: the axis
 */
void motor_release_lines(struct motor_dev *dev);

/**
 * motor_rotate_work() - the rotate work item: drive pending commands
 * @work: the axis's rotate_work
 *
 * Requests the lines, runs motor_run() and releases the lines again.
 */
void motor_rotate_work(struct gimbal_work *work);

/**
 * motor_run() - start the timer and wait until the tick ends the motion
 * @dev: the axis
 *
 * Holds timer_lock meanwhile, and goes on while commands keep coming.
 */
void motor_run(struct motor_dev *dev);

/**
 * motor_tick() - the timer callback: at most one half-step
 * @hw: the axis's struct motor_hw
 *
 * Takes a pending command or stop request, steps once along the ramp, and
 * switches the coils off one period after the last step. Never sleeps;
 * holds the command lock for the whole call.
 *
 * Return: 1 to keep the timer running, 0 to stop it.
 */
int32_t motor_tick(void *hw);

/**
 * backlash_to_take() - the slack a step in a direction must take up first
 * @dev: the axis
 * @d: the direction, 1 or -1
 *
 * Return: the steps of gear backlash still to take up in that direction.
 */
uint16_t backlash_to_take(const struct motor_dev *dev, int d);

/**
 * motor_timer_init() - create the periodic timer of an axis
 * @timer: the record; its first word receives the service's handle
 * @id: the axis number
 *
 * Return: 0, or -1 when the timer service refuses.
 */
int motor_timer_init(struct motor_timer *timer, int id);

/**
 * motor_timer_set_callback() - what the timer calls
 * @timer: the timer
 * @fn: the callback
 * @arg: its argument
 *
 * Return: 0, or -1 without a timer.
 */
int motor_timer_set_callback(struct motor_timer *timer, gimbal_timer_fn fn, void *arg);

/**
 * motor_timer_start() - start calling the callback periodically
 * @timer: the timer
 * @hz: the rate
 *
 * Return: 0, or -1 without a timer.
 */
int motor_timer_start(struct motor_timer *timer, int32_t hz);

/**
 * motor_timer_set_hz() - change the rate from the next period on
 * @timer: the timer
 * @hz: the new rate
 *
 * Return: 0, or -1 without a timer.
 */
int motor_timer_set_hz(struct motor_timer *timer, int32_t hz);

/**
 * motor_timer_deinit() - release the timer
 * @timer: the timer
 *
 * Return: 0, or -1 without a timer.
 */
int motor_timer_deinit(struct motor_timer *timer);

#ifdef __cplusplus
}
#endif

#endif
