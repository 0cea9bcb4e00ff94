// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The command language of gimbal-sim.
#include <cstdlib>
#include <sstream>

#include "sim.h"

namespace gimbal_sim {
namespace {

// Turns one command-line word such as "rel:200:0:n@150" into a Command and later carries that
// Command out as a call on the motor device. One table of verbs drives name lookup, argument
// counts and help text. Parsing checks syntax and number ranges without needing a device, so a bad
// word is refused before any motion starts. Issuing relies on those checks and selects the motor
// call by the verb's name.
struct Verb {
    const char *name;
    int min_args;
    int max_args;
    const char *help;
};

// The maximum of 3 includes the flags field, which parse_command removes before it counts. A new
// row also needs a branch in issue_command, and Simulation::issue marks calibrations by the name
// prefix "calibrate".
const Verb kVerbs[] = {
    {"abs", 1, 3, "abs:POS[:SPEED[:FLAGS]]    absolute move to step POS"},
    {"rel", 1, 3, "rel:DIST[:SPEED[:FLAGS]]   relative move by DIST steps"},
    {"end", 1, 3, "end:SENSE[:SPEED[:FLAGS]]  run to the upper (SENSE > 0) or lower end"},
    {"stop", 0, 0, "stop                       stop with a ramp-down"},
    {"calibrate-sweep", 1, 1, "calibrate-sweep:SENSE      calibrate, then cross to the other stop"},
    {"calibrate-stay", 1, 1, "calibrate-stay:SENSE       calibrate and stay at the stop"},
    {"limit", 2, 2, "limit:MIN:MAX              user limits (equal values clear them)"},
};

const Verb *find_verb(const std::string &name)
{
    for (const Verb &v : kVerbs) {
        if (name == v.name)
            return &v;
    }
    return nullptr;
}

// Base 0 lets strtol take 0x10 as 16 and 010 as 8. The empty string is refused first because
// strtol would otherwise yield 0 with nothing left over.
bool parse_long(const std::string &s, long *out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 0);
    if (*end != '\0')
        return false;
    *out = v;
    return true;
}

bool takes_flags(const std::string &verb)
{
    return verb == "abs" || verb == "rel" || verb == "end";
}

uint32_t flags_of(const std::string &letters)
{
    uint32_t flags = 0;
    for (char c : letters) {
        if (c == 'p')
            flags |= MOTOR_FLAG_PHY;
        if (c == 'n')
            flags |= MOTOR_FLAG_NO_CLAMP;
    }
    return flags;
}

} // namespace

std::string command_usage()
{
    std::ostringstream out;
    for (const Verb &v : kVerbs)
        out << "  " << v.help << "\n";
    out << "  FLAGS: letters p (mechanical range) and n (relative move: no clamping)\n"
           "  SPEED: tenths of a degree per second, 0 = full speed (default)\n"
           "  Append @TICK to issue a command just before that tick instead of\n"
           "  when the axis is at rest, e.g. stop@150.\n";
    return out.str();
}

// An unknown verb gives an empty string, which print_help reports as an error.
std::string verb_usage(const std::string &verb)
{
    const Verb *v = find_verb(verb);
    return v ? v->help : "";
}

bool parse_command(const std::string &text, Command *out, std::string *error)
{
    // Filled locally and copied out at the end, so a failed parse leaves *out untouched.
    Command cmd;
    cmd.text = text;
    std::string body = text;
    size_t at = body.find('@');
    if (at != std::string::npos) {
        // Negative ticks are refused because run_commands reads at_tick >= 0 as a scheduled
        // command.
        if (!parse_long(body.substr(at + 1), &cmd.at_tick) || cmd.at_tick < 0) {
            *error = "bad tick in \"" + text + "\"";
            return false;
        }
        body = body.substr(0, at);
    }
    std::vector<std::string> parts;
    std::stringstream in(body);
    std::string part;
    while (std::getline(in, part, ':'))
        parts.push_back(part);
    if (parts.empty()) {
        *error = "empty command";
        return false;
    }
    cmd.verb = parts[0];
    const Verb *verb = find_verb(cmd.verb);
    if (!verb) {
        *error = "unknown command \"" + text + "\"";
        return false;
    }
    int nargs = static_cast<int>(parts.size()) - 1;
    // Flags are letters, so they must leave parts before the numeric loop: "rel:200:0:n" keeps n
    // as flag_letters and passes on 200 and 0.
    if (takes_flags(cmd.verb) && nargs == 3) {
        cmd.flag_letters = parts[3];
        if (cmd.flag_letters.find_first_not_of("pn") != std::string::npos) {
            *error = "bad flags in \"" + text + "\" (letters p and n)";
            return false;
        }
        parts.pop_back();
        nargs--;
    }
    if (nargs < verb->min_args || nargs > verb->max_args) {
        *error = "wrong number of arguments in \"" + text + "\"";
        return false;
    }
    for (int i = 1; i <= nargs; i++) {
        long v = 0;
        // A number too long for strtol is clamped to the limits of long and so fails this range
        // check too.
        if (!parse_long(parts[i], &v) || v < -32768 || v > 65535) {
            *error = "bad number \"" + parts[i] + "\" in \"" + text + "\"";
            return false;
        }
        cmd.args.push_back(v);
    }
    *out = cmd;
    return true;
}

int issue_command(motor_dev *dev, const Command &cmd)
{
    uint32_t flags = flags_of(cmd.flag_letters);
    uint16_t speed = cmd.args.size() > 1 ? static_cast<uint16_t>(cmd.args[1]) : 0;
    int16_t value = static_cast<int16_t>(cmd.args.empty() ? 0 : cmd.args[0]);

    if (cmd.verb == "abs")
        return motor_move_abs(dev, flags, speed, value);
    if (cmd.verb == "rel")
        return motor_move_rel(dev, flags, speed, value);
    if (cmd.verb == "end")
        return motor_rotate_to_end(dev, flags, speed, static_cast<int8_t>(value));
    if (cmd.verb == "stop") {
        motor_stop(dev);
        // A stop reports success here, so run_commands does not count it as refused.
        return 0;
    }
    if (cmd.verb == "calibrate-sweep")
        return motor_calibrate(dev, 0, static_cast<int8_t>(value), 1);
    if (cmd.verb == "calibrate-stay")
        return motor_calibrate(dev, 0, static_cast<int8_t>(value), 0);
    // Reading args[1] relies on the table's minimum of two arguments for limit.
    if (cmd.verb == "limit")
        return motor_set_limit(dev, value, static_cast<int16_t>(cmd.args[1]));
    return -GIMBAL_EINVAL;
}

} // namespace gimbal_sim
