// gimbal-sim: drives one axis of the motor core tick by tick and records
// the motion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gimbal/core/motor.h"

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

struct Sample {
    uint64_t time_us;
    uint64_t tick;
    int position;
    int step_rate;     // rate programmed by this tick, 0 once the motion ended
    std::string coils; // levels of A..D
    int rotating;
};

struct Event {
    uint64_t time_us;
    std::string text;
};

struct Trace {
    std::vector<Sample> samples;
    std::vector<Event> events;
};

bool write_csv(const Trace &trace, const std::string &path);
bool write_svg(const Trace &trace, const std::string &path, const std::string &title);

}  // namespace gimbal_sim
