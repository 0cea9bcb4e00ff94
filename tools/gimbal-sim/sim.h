/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// gimbal-sim: drives one axis of the motor core tick by tick and records
// the motion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gimbal/core/motor.h"
#include "gimbal/user/plot.h"

namespace gimbal_sim {

// One command of the list. Without `at_tick` it is issued once the axis is at
// rest; with it, just before that tick (counted from the start).
struct Command {
    std::string text;
    std::string verb;
    std::vector<long> args;
    std::string flag_letters;
    long at_tick = -1;
};

// Parses "verb:arg:arg...[@tick]"; false with a message in *error.
bool parse_command(const std::string &text, Command *out, std::string *error);
// Issues one command on the axis; returns the operation's result.
int issue_command(motor_dev *dev, const Command &cmd);
std::string command_usage();
// The usage line of one verb ("abs", "limit", ...); empty if there is none.
std::string verb_usage(const std::string &verb);

// The motion is recorded in the plot library's records.
using gimbal_plot::Event;
using gimbal_plot::Sample;
using gimbal_plot::Trace;
using gimbal_plot::write_csv;
using gimbal_plot::write_svg;

} // namespace gimbal_sim
