/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * Motion commands: runs to an end, absolute and relative moves, calibration
 * against an end stop, limits, and the waits behind MOTOR_FLAG_WAIT. Each
 * bounds its request by the axis's range and hands a command to the tick.
 */
#ifndef GIMBAL_CORE_COMMANDS_H
#define GIMBAL_CORE_COMMANDS_H

#include "gimbal/core/engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * motor_start_move() - hand a move to a position to the axis
 * @dev: the axis
 * @flags: MOTOR_FLAG_WAIT to return only when the motion has ended
 * @speed: tenths of a degree per second, at most the axis's max_speed
 * @target: the step position, already bounded by the caller
 *
 * Return: 0.
 */
int motor_start_move(struct motor_dev *dev, uint32_t flags, uint16_t speed, int16_t target);

/**
 * motor_rotate_to_end() - run to one end of the range
 * @dev: the axis
 * @flags: MOTOR_FLAG_WAIT; MOTOR_FLAG_PHY for the end stops instead of the
 *         user range
 * @speed: tenths of a degree per second
 * @sense: positive for the upper end, zero or negative for the lower
 *
 * Return: 0.
 */
int motor_rotate_to_end(struct motor_dev *dev, uint32_t flags, uint16_t speed, int8_t sense);

/**
 * motor_move_abs() - move to a position
 * @dev: the axis
 * @flags: MOTOR_FLAG_WAIT, MOTOR_FLAG_PHY
 * @speed: tenths of a degree per second
 * @position: the step position
 *
 * Return: 0, or -EINVAL after logging a position outside the range.
 */
int motor_move_abs(struct motor_dev *dev, uint32_t flags, uint16_t speed, int16_t position);

/**
 * motor_move_rel() - move by a distance
 * @dev: the axis
 * @flags: MOTOR_FLAG_WAIT, MOTOR_FLAG_PHY, MOTOR_FLAG_NO_CLAMP
 * @speed: tenths of a degree per second
 * @distance: steps, negative backwards
 *
 * The target is summed wide and clamped to the range, or with
 * MOTOR_FLAG_NO_CLAMP only to what a step position holds.
 *
 * Return: 0.
 */
int motor_move_rel(struct motor_dev *dev, uint32_t flags, uint16_t speed, int16_t distance);

/**
 * motor_calibrate() - find the position against an end stop
 * @dev: the axis
 * @flags: MOTOR_FLAG_WAIT to return when the calibration has ended
 * @sense: the direction to calibrate in; 0 is refused
 * @sweep: nonzero to cross to the opposite stop position afterwards
 *
 * Stops a motion first.
 *
 * Return: 0, -EINVAL for a sense of 0, or -EBUSY while a calibration runs.
 */
int motor_calibrate(struct motor_dev *dev, uint32_t flags, int8_t sense, int sweep);

/**
 * motor_start_calibration() - queue a calibration
 * @dev: the axis
 * @sense: the direction
 * @target: where the axis goes once its position is known
 *
 * Return: 0, or -EBUSY while a calibration runs.
 */
int motor_start_calibration(struct motor_dev *dev, int8_t sense, int16_t target);

/**
 * motor_calibrate_work() - the calibration work item
 * @work: the axis's calibrate_work
 *
 * Drives the axis against the stop, sets its position, then moves to the
 * target, waiting for each motion.
 */
void motor_calibrate_work(struct gimbal_work *work);

/**
 * motor_set_limit() - narrow the user range
 * @dev: the axis
 * @min: the lower limit in steps
 * @max: the upper limit; equal to @min clears the limits
 *
 * Return: 0, or -EINVAL when @min is above @max.
 */
int motor_set_limit(struct motor_dev *dev, int16_t min, int16_t max);

/**
 * motor_wait_rotating() - sleep until the motion has ended
 * @dev: the axis
 */
void motor_wait_rotating(struct motor_dev *dev);

/**
 * motor_wait_calibrating() - sleep until the calibration has ended
 * @dev: the axis
 */
void motor_wait_calibrating(struct motor_dev *dev);

#ifdef __cplusplus
}
#endif

#endif
