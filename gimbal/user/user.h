/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// User-space substitutes for the services the motor core needs from the
// kernel: recording GPIO lines, a timer service driven by hand or by a
// thread, a work queue, mutexes, sleeps and a readable log. Used by tests
// and tools to run the core in an ordinary process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gimbal/core/motor.h"

namespace gimbal_user {

enum class TimerMode {
    deterministic, // nothing ticks until fire_tick() is called
    realtime,      // a thread per timer calls the tick at the programmed rate
};

// Installs the services table and clears every recorder. Call once per test
// before touching the core; the mode applies to timers initialised later.
void install(TimerMode mode);
TimerMode timer_mode();

// ------------------------------------------------------------------ GPIO
struct GpioWrite {
    uint64_t tick; // ticks fired (all timers) when the level was written
    unsigned gpio;
    int level;
};
std::vector<GpioWrite> gpio_writes();
void gpio_clear_writes();
// Keeping every write costs time on long motions; levels are kept anyway.
void gpio_record_writes(bool on);
int gpio_level(unsigned gpio); // -1 if never written
bool gpio_held(unsigned gpio);
unsigned gpio_request_count();
// The next array request fails with this (negative) result.
void gpio_fail_next_request(int result);

// ----------------------------------------------------------------- timer
// Every rate handed to the timer of this id, start and set_hz alike, in order.
struct TimerRate {
    bool start; // true: qs_hrtimer_start, false: qs_hrtimer_set_hz
    int32_t hz;
};
std::vector<TimerRate> timer_rates(int id);
std::vector<int32_t> timer_set_hz_rates(int id); // set_hz only
bool timer_active(int id);
int32_t timer_hz(int id);           // the rate in force now
uint64_t timer_start_count(int id); // starts so far
uint64_t timer_ticks(int id);
uint64_t total_ticks();
// Deterministic mode: calls the callback once if the timer runs. Returns
// false when the timer is not running.
bool fire_tick(int id);
// Deterministic mode: fires ticks whenever the timer runs until no work
// item is queued or running and the timer is stopped. Returns ticks fired,
// or -1 when max_ticks is reached first.
long run_until_idle(int id, long max_ticks = 1000000);

// ----------------------------------------------------------------- sleep
// Durations of the millisecond sleeps made by the calling thread.
std::vector<unsigned> thread_sleeps();

// ------------------------------------------------------------------ work
bool work_idle(); // no work item queued or running
void work_wait_idle();

// ------------------------------------------------------------------- log
struct LogLine {
    int level; // enum gimbal_log_level
    std::string text;
};
std::vector<LogLine> log_lines();
void log_clear();
bool log_contains(int level, const std::string &text);
int log_count(const std::string &text);
// Also print each line (with its level) on standard error.
void log_echo(bool on);

// ------------------------------------------------------------ parameters
// Applies "NAME=VALUE" lines (blank lines and '#' comments skipped).
// Returns 0, or -1 with a description in *error.
int apply_params_text(const std::string &text, std::string *error);
int apply_params_file(const std::string &path, std::string *error);

// ------------------------------------------------------------------ axis
// Brings one axis up the way the module's load does: configuration from
// the parameters, hardware record, interface, hardware init and initial
// state. Loads the configuration of both axes (call after setting
// parameters). 0, or -1 (messages in the log).
int axis_up(int id, motor_dev *dev);
// Lets the axis come to rest, releases the timer and the binding objects.
void axis_down(motor_dev *dev);

} // namespace gimbal_user
