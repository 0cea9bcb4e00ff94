/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Hardware record of an axis: coil lines, timer and the operations table of
 * the GPIO interface. */
#include "gimbal/core/core_internal.h"

/* Keeps one static hardware record per axis and supplies the operations that tie a motor_dev to
   it. motor_hw_fill() must run first, because motor_hw_init() finds its record by the name stored
   there. The constructor then installs the function pointers and work items, and motor_hw_init()
   links record and configuration in both directions before preparing the lock, ramp and timer.
   Afterwards the coil lines are reached through config->hw, while commands pass to the tick
   through the single slot in motor_dev. */
struct motor_hw g_motor_hw[MOTOR_AXIS_COUNT];

static const char *const motor_axis_hw_names[MOTOR_AXIS_COUNT] = { "x-motor", "y-motor" };
static const char *const motor_line_labels[MOTOR_AXIS_COUNT][MOTOR_LINE_COUNT] = {
	{ "x_A", "x_B", "x_C", "x_D" },
	{ "y_A", "y_B", "y_C", "y_D" },
};

const motor_interface_ctor motor_interfaces[MOTOR_INTERFACE_COUNT] = {
	motor_gpio_interface,
	NULL,
};

void motor_hw_fill(void)
{
	int axis;
	int line;

	gimbal_memzero(g_motor_hw, sizeof(g_motor_hw));
	for (axis = 0; axis < MOTOR_AXIS_COUNT; axis++) {
		const struct motor_params *p = &g_motor_params[axis];
		struct motor_hw *hw = &g_motor_hw[axis];
		int numbers[MOTOR_LINE_COUNT];

		/* A skipped axis keeps its zeroed record, whose empty name matches no configured axis in
		   motor_hw_init(). */
		if (!p->support || p->interface != 0)
			continue;
		numbers[0] = p->gpio_a;
		numbers[1] = p->gpio_b;
		numbers[2] = p->gpio_c;
		numbers[3] = p->gpio_d;
		gimbal_strlcpy(hw->name, motor_axis_hw_names[axis], sizeof(hw->name));
		for (line = 0; line < MOTOR_LINE_COUNT; line++) {
			hw->gpios[line].gpio = (uint32_t)numbers[line];
			hw->gpios[line].flags = 0;
			hw->gpios[line].label = motor_line_labels[axis][line];
		}
		hw->gpio_opp = p->gpio_opp;
	}
}

int motor_gpio_interface(struct motor_dev *dev)
{
	int r;

	dev->hw_init = motor_hw_init;
	dev->hw_deinit = motor_hw_deinit;
	dev->stop = motor_stop;
	dev->idle = motor_idle;
	dev->get_status = motor_get_status;
	dev->set_cmd = motor_set_cmd;

	dev->rotate_work.fn = motor_rotate_work;
	r = gimbal_svc->work_init(&dev->rotate_work);
	if (r < 0)
		return r;
	dev->calibrate_work.fn = motor_calibrate_work;
	r = gimbal_svc->work_init(&dev->calibrate_work);
	if (r < 0) {
		/* Clearing impl matters: motor_dev_release() runs after a failed constructor and would
		   otherwise destroy this work item a second time. */
		gimbal_svc->work_destroy(&dev->rotate_work);
		dev->rotate_work.impl = NULL;
		return r;
	}
	return 0;
}

int motor_hw_init(struct motor_dev *dev)
{
	struct motor_config *config = dev->config;
	struct motor_hw *hw = NULL;
	struct motor_speed_ctrl *sc;
	int id;

	for (id = 0; id < MOTOR_AXIS_COUNT; id++) {
		if (gimbal_streq(g_motor_hw[id].name, config->name)) {
			hw = &g_motor_hw[id];
			break;
		}
	}
	if (!hw)
		return -1;

	config->hw = hw;
	hw->dev = dev;
	sc = &hw->speed_ctrl;
	sc->table = g_speed_table;
	sc->table_size = MOTOR_SPEED_TABLE_SIZE;
	/* Table entries act as percentages of the model's response rate: an entry of 20 with a rate of
	   900 would give 180. */
	sc->min_freq = g_speed_table[0] * config->model->response_freq / 100;
	sc->curr_idx = 0;
	sc->acc_steps = 0;

	/* Without its lock the axis cannot serialise motions: leave it out. */
	if (gimbal_svc->mutex_init(&hw->timer_lock, "&hw->timer_lock") < 0) {
		hw->dev = NULL;
		config->hw = NULL;
		return -1;
	}
	motor_timer_init(&hw->timer, id);
	motor_timer_set_callback(&hw->timer, motor_tick, hw);
	GIMBAL_STORE(hw->running, 0);

	/* The lines are held just long enough to set the idle level; motor_rotate_work() requests them
	   again to drive a motion. */
	motor_request_lines(dev);
	motor_idle(dev);
	motor_release_lines(dev);
	return 0;
}

/* Leaves timer_lock and the links to the record in place, since motor_dev_release() needs them
   afterwards. */
void motor_hw_deinit(struct motor_dev *dev)
{
	struct motor_hw *hw = dev->config->hw;

	if (hw)
		motor_timer_deinit(&hw->timer);
}

int motor_request_lines(struct motor_dev *dev)
{
	struct motor_hw *hw = dev->config->hw;
	int line;
	int r;

	for (line = 0; line < MOTOR_LINE_COUNT; line++) {
		/* The unsigned comparison also rejects negative parameters: -1 is stored as 4294967295,
		   above 511, and the cast logs it as -1 again. */
		if (hw->gpios[line].gpio > MOTOR_MAX_GPIO) {
			gimbal_log(GIMBAL_LOG_ERR, "invalid motor gpio %d\n",
				   (int)hw->gpios[line].gpio);
			return -1;
		}
	}
	r = gimbal_svc->gpio_request_array(hw->gpios, MOTOR_LINE_COUNT);
	if (r < 0) {
		gimbal_log(GIMBAL_LOG_ERR, "%s failed to request motor gpios errno %d\n",
			   dev->config->name, r);
		return -1;
	}
	hw->lines_held = 1;
	return 0;
}

void motor_release_lines(struct motor_dev *dev)
{
	struct motor_hw *hw = dev->config->hw;

	/* Makes the call harmless after a refused request or an earlier release. */
	if (!hw->lines_held)
		return;
	gimbal_svc->gpio_free_array(hw->gpios, MOTOR_LINE_COUNT);
	hw->lines_held = 0;
}

void motor_idle(struct motor_dev *dev)
{
	struct motor_hw *hw = dev->config->hw;
	int level = hw->gpio_opp ? 1 : 0;
	int line;

	for (line = 0; line < MOTOR_LINE_COUNT; line++)
		gimbal_svc->gpio_set_raw_value(hw->gpios[line].gpio, level);
}

void motor_get_status(struct motor_status *status, struct motor_dev *dev)
{
	/* The tick cannot take this sleeping lock, so the fields still need GIMBAL_LOAD and may come
	   from different ticks. */
	gimbal_svc->mutex_lock(&dev->rotate_lock);
	status->steps = GIMBAL_LOAD(dev->steps);
	status->speed = GIMBAL_LOAD(dev->speed);
	status->is_rotating = GIMBAL_LOAD(dev->is_rotating);
	status->is_calibrating = GIMBAL_LOAD(dev->is_calibrating);
	status->direction = GIMBAL_LOAD(dev->direction);
	gimbal_svc->mutex_unlock(&dev->rotate_lock);
}

void motor_set_cmd(struct motor_dev *dev, const struct rotate_cmd *cmd)
{
	unsigned long flags = gimbal_svc->cmd_lock(&dev->cmd_lock);

	/* Under the command lock the tick never sees half a command. */
	dev->cmd = *cmd;
	/* There is one slot, so a command set before the tick takes the previous one replaces it. */
	GIMBAL_STORE(dev->cmd_pending, 1);
	gimbal_svc->cmd_unlock(&dev->cmd_lock, flags);
}
