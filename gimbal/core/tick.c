/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* The timer callback: at most one half-step per call, along the speed ramp.
 * Runs in the timer's context: no sleep, constant work, and no lock but the
 * command lock, held for each call. */
#include "gimbal/core/core_internal.h"

/* positive_backlash is the slack left before the axis follows a positive turn, and the rest of
   max_backlash is left for a negative one: with a maximum of 10 and 3 positive, turning up takes 3
   steps and down takes 7. */
uint16_t backlash_to_take(const struct motor_dev *dev, int d)
{
	const struct motor_config *config = dev->config;
	uint16_t positive = GIMBAL_LOAD(config->positive_backlash);

	if (config->max_backlash == 0)
		return 0;
	if (d > 0)
		return positive;
	return (uint16_t)(config->max_backlash - positive);
}

static int32_t table_freq(const struct motor_hw *hw, int32_t idx)
{
	/* Multiplying before dividing keeps the percentage from truncating to zero; 10 percent of 500
	   gives 50. */
	return hw->speed_ctrl.table[idx] * hw->dev->config->model->response_freq / 100;
}

static int32_t abs32(int32_t v)
{
	return v < 0 ? -v : v;
}

/* Runs inside the tick and reads dev->cmd without a lock, which relies on motor_start_move writing
   it with interrupts masked. An unknown type leaves the motion state as it was. */
static void take_cmd(struct motor_hw *hw, struct motor_dev *dev)
{
	struct motor_speed_ctrl *sc = &hw->speed_ctrl;
	const struct rotate_cmd *cmd = &dev->cmd;
	int16_t rs;
	int8_t d;

	switch (cmd->type) {
	case ROTATE_TO:
	case ROTATE_BY:
		if (cmd->type == ROTATE_TO)
			rs = (int16_t)(cmd->steps - GIMBAL_LOAD(dev->steps));
		else
			rs = cmd->steps;
		/* A zero distance counts as negative and still takes up slack. */
		d = rs > 0 ? 1 : -1;
		/* From steps 100 to 150 with 3 slack steps, rs is 53; step_once leaves dev->steps alone
		   for those 3, so the move still ends at 150. */
		rs = (int16_t)(rs + d * backlash_to_take(dev, d));
		break;
	case ROTATE_BY_RAW:
		rs = cmd->steps;
		d = rs > 0 ? 1 : -1;
		break;
	default:
		return;
	}

	GIMBAL_STORE(dev->rotate_steps, rs);
	GIMBAL_STORE(dev->direction, d);
	if (rs != 0)
		GIMBAL_STORE(dev->is_rotating, 1);
	GIMBAL_STORE(dev->speed, cmd->speed);
	GIMBAL_STORE(dev->step_freq, cmd->step_freq);

	/* A command replacing a ramping one goes on from the present speed. */
	if (sc->curr_idx != 0)
		gimbal_log(GIMBAL_LOG_ERR, "speed ctrl curr_idx:%d error\n", (int)sc->curr_idx);

	if (dev->config->acc_and_dec_disable || cmd->step_freq <= sc->min_freq) {
		sc->acc_steps = 0;
		sc->state = SPEED_NONE;
		GIMBAL_STORE(dev->curr_freq, (int32_t)cmd->step_freq);
	} else {
		/* Half the distance is kept for slowing down: 40 steps climb 20, while 300 would climb 150
		   and are capped at 93, the last table index. */
		sc->acc_steps = abs32(rs) / 2;
		if (sc->acc_steps > sc->table_size - 1)
			sc->acc_steps = sc->table_size - 1;
		sc->state = SPEED_ACC;
	}
}

static void take_stop_request(struct motor_hw *hw, struct motor_dev *dev)
{
	struct motor_speed_ctrl *sc = &hw->speed_ctrl;

	if (dev->config->acc_and_dec_disable || GIMBAL_LOAD(dev->curr_freq) <= sc->min_freq) {
		GIMBAL_STORE(dev->rotate_steps, 0);
	} else {
		/* Ramp down over as many steps as the ramp has climbed. */
		GIMBAL_STORE(dev->rotate_steps,
			     (int16_t)(dev->direction > 0 ? sc->curr_idx : -sc->curr_idx));
		sc->state = SPEED_DEC;
	}
	/* Cleared so that the next tick does not load the ramp-down distance again. */
	GIMBAL_STORE(hw->stop_request, 0);
}

/* Steps left beyond the climbed count run at constant speed. After 20 of 40 steps, 20 remain and
   slowing starts at once; with 41, one more step comes in between. */
static int32_t end_of_acceleration(const struct motor_speed_ctrl *sc, int16_t rotate_steps)
{
	return abs32(rotate_steps) > sc->acc_steps ? SPEED_UNIFORM : SPEED_DEC;
}

static void ramp(struct motor_hw *hw, struct motor_dev *dev, int16_t rotate_steps)
{
	struct motor_speed_ctrl *sc = &hw->speed_ctrl;
	int32_t step_freq = GIMBAL_LOAD(dev->step_freq);
	int32_t f;

	switch (sc->state) {
	case SPEED_ACC:
		f = table_freq(hw, sc->curr_idx);
		GIMBAL_STORE(dev->curr_freq, f);
		if (f >= step_freq) {
			GIMBAL_STORE(dev->curr_freq, step_freq);
			/* The target rate came before the planned climb was over, so slowing down needs only
			   the steps climbed so far. */
			sc->acc_steps = sc->curr_idx;
			sc->state = end_of_acceleration(sc, rotate_steps);
			break;
		}
		if (sc->curr_idx + 1 < sc->table_size)
			sc->curr_idx++;
		if (sc->curr_idx >= sc->acc_steps)
			sc->state = end_of_acceleration(sc, rotate_steps);
		break;
	case SPEED_UNIFORM:
		if (abs32(rotate_steps) <= sc->acc_steps)
			sc->state = SPEED_DEC;
		break;
	case SPEED_DEC:
		if (sc->curr_idx > 0)
			sc->curr_idx--;
		GIMBAL_STORE(dev->curr_freq, table_freq(hw, sc->curr_idx));
		break;
	default:
		break;
	}
}

static void write_phase(struct motor_hw *hw, int8_t index)
{
	int line;

	for (line = 0; line < MOTOR_LINE_COUNT; line++) {
		int level = g_phase_table[index][line];

		if (hw->gpio_opp)
			level = !level;
		gimbal_svc->gpio_set_raw_value(hw->gpios[line].gpio, level);
	}
}

static void step_once(struct motor_hw *hw, struct motor_dev *dev, int16_t rotate_steps)
{
	struct motor_config *config = dev->config;
	int8_t d = dev->direction;
	int32_t index = (dev->rotate_index + d * config->phase_direction) % MOTOR_PHASE_COUNT;

	/* The remainder can be negative in C: stepping back from 0 gives -1, which wraps to 7. */
	dev->rotate_index = (int8_t)(index < 0 ? index + MOTOR_PHASE_COUNT : index);
	rotate_steps = (int16_t)(rotate_steps - d);
	GIMBAL_STORE(dev->rotate_steps, rotate_steps);
	/* Slack in the gears turns the motor without moving the axis. */
	if (backlash_to_take(dev, d) != 0)
		GIMBAL_STORE(config->positive_backlash,
			     (uint16_t)(GIMBAL_LOAD(config->positive_backlash) - d));
	else
		GIMBAL_STORE(dev->steps, (int16_t)(GIMBAL_LOAD(dev->steps) + d));
	write_phase(hw, dev->rotate_index);
	if (!config->acc_and_dec_disable)
		ramp(hw, dev, rotate_steps);
}

static int32_t tick_locked(struct motor_hw *hw, struct motor_dev *dev)
{
	int16_t rotate_steps;

	if (GIMBAL_LOAD(dev->cmd_pending) == 1) {
		GIMBAL_STORE(dev->cmd_pending, 0);
		take_cmd(hw, dev);
	}
	if (GIMBAL_LOAD(hw->stop_request))
		take_stop_request(hw, dev);

	rotate_steps = GIMBAL_LOAD(dev->rotate_steps);
	if (GIMBAL_LOAD(dev->is_rotating) == 1 && rotate_steps != 0) {
		step_once(hw, dev, rotate_steps);
		motor_timer_set_hz(&hw->timer, GIMBAL_LOAD(dev->curr_freq));
		return 1;
	}

	/* The coils held the last phase for one more period; now switch off. */
	motor_idle(dev);
	GIMBAL_STORE(hw->running, 0);
	GIMBAL_STORE(dev->is_rotating, 0);
	GIMBAL_STORE(dev->rotate_steps, 0);
	return 0;
}

/* The whole tick runs under the command lock, so a command handed over on
 * another CPU lands either before the tick looks for it or after the tick
 * has ended the motion, never between the two. */
int32_t motor_tick(void *arg)
{
	struct motor_hw *hw = (struct motor_hw *)arg;
	struct motor_dev *dev = hw->dev;
	unsigned long flags = gimbal_svc->cmd_lock(&dev->cmd_lock);
	int32_t more = tick_locked(hw, dev);

	gimbal_svc->cmd_unlock(&dev->cmd_lock, flags);
	return more;
}
