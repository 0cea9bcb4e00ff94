// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// gimbal-sim: runs one axis of the motor core in this process, tick by tick
// on a virtual clock, through a list of commands, and writes the motion as
// CSV and as an SVG plot.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gimbal/user/user.h"
#include "sim.h"

namespace {

using gimbal_sim::Command;
using gimbal_sim::Sample;
using gimbal_sim::Trace;

// The axis used unless --bare: 24BYJ48_64 behind 10:60 gears, user range
// 0..340 degrees (0..23210 steps) inside end stops at -5 and 345 degrees.
const char *const kExampleAxis[] = {
    "CONFIG_X_MOTOR_MODEL=24BYJ48_64",
    "CONFIG_X_MOTOR_GPIO_A=10",
    "CONFIG_X_MOTOR_GPIO_B=11",
    "CONFIG_X_MOTOR_GPIO_C=12",
    "CONFIG_X_MOTOR_GPIO_D=13",
    "CONFIG_X_MOTOR_MAX_SPEED=100",
    "CONFIG_X_MOTOR_DIRECTION=1",
    "CONFIG_X_MOTOR_START_ANGLE=0",
    "CONFIG_X_MOTOR_END_ANGLE=340",
    "CONFIG_X_MOTOR_PHY_START_ANGLE=-5",
    "CONFIG_X_MOTOR_PHY_END_ANGLE=345",
    "CONFIG_X_MOTOR_CONSTRUCT_MASTER_TEETH=10",
    "CONFIG_X_MOTOR_CONSTRUCT_SLAVE_TEETH=60",
    "CONFIG_Y_MOTOR_SUPPORT=0",
};

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: gimbal-sim [options] [NAME=VALUE ...] COMMAND ...\n"
                 "       gimbal-sim help [COMMAND] | --help | --version\n"
                 "Runs one axis of the motor driver's logic on a virtual clock and\n"
                 "writes PREFIX.csv (time_us,tick,position,step_rate,coils,rotating)\n"
                 "and PREFIX.svg (position and step rate over time).\n\n"
                 "options:\n"
                 "  --params FILE        NAME=VALUE lines (module parameter names)\n"
                 "  --out PREFIX         output prefix (default gimbal-sim)\n"
                 "  --axis x|y           axis to drive (default x)\n"
                 "  --bare               start from the module defaults instead of\n"
                 "                       the built-in example axis on X\n"
                 "  --expect-position N  exit 1 unless the axis ends at step N\n"
                 "  --quiet              do not echo the driver's log\n"
                 "  -V, --version        print the version and exit\n"
                 "Options may follow the commands; -- ends them.\n\n"
                 "commands:\n%s",
                 gimbal_sim::command_usage().c_str());
}

bool apply_assignment(const std::string &text)
{
    std::string error;
    if (gimbal_user::apply_params_text(text, &error) != 0) {
        std::fprintf(stderr, "gimbal-sim: %s\n", text.c_str());
        return false;
    }
    return true;
}

class Simulation {
public:
    Simulation(motor_dev *dev, int id) : dev_(dev), id_(id) {}

    // Fires the next tick if the timer runs; records it on the virtual clock.
    bool step()
    {
        record_position_set();
        uint64_t starts = gimbal_user::timer_start_count(id_);
        if (starts != starts_seen_) {
            // A (re)start: the first tick comes one period of the start rate later.
            starts_seen_ = starts;
            next_us_ = now_us_ + period_us(gimbal_user::timer_hz(id_));
        }
        if (!gimbal_user::fire_tick(id_))
            return false;
        now_us_ = next_us_;
        bool running = gimbal_user::timer_active(id_);
        int32_t hz = running ? gimbal_user::timer_hz(id_) : 0;
        next_us_ = now_us_ + period_us(hz);
        record(hz);
        return true;
    }

    // Ticks until nothing is queued or running.
    void drain()
    {
        for (;;) {
            if (step())
                continue;
            if (at_rest()) {
                record_position_set();
                return;
            }
            wait_for_work();
        }
    }

    // Ticks up to (not including) tick `at`, or until the axis rests; then
    // lets a motion that has just ended finish its work item, so a command
    // issued here meets either a running timer or an axis at rest.
    void run_to_tick(long at)
    {
        while (static_cast<long>(gimbal_user::timer_ticks(id_)) + 1 < at) {
            if (step())
                continue;
            if (at_rest())
                return;
            wait_for_work();
        }
        settle();
    }

    // Issues a command from another context and fires no tick until the
    // command has been handed over: until it returned, or, for a stop (also
    // the one a calibration begins with), until the stop request is up. A
    // stop then waits for the ramp-down, which needs this context to keep
    // ticking.
    int issue(const Command &cmd)
    {
        trace_.events.push_back({now_us_, cmd.text, cmd.verb.rfind("calibrate", 0) == 0});
        std::atomic<bool> done{false};
        int result = 0;
        std::thread caller([&] {
            result = gimbal_sim::issue_command(dev_, cmd);
            done = true;
        });
        bool stopping = false;
        while (!done) {
            stopping = stopping || GIMBAL_LOAD(dev_->config->hw->stop_request) != 0;
            if (!stopping || !step())
                wait_for_work();
        }
        caller.join();
        settle();
        return result;
    }

    const Trace &trace() const { return trace_; }
    uint64_t now_us() const { return now_us_; }

private:
    static uint64_t period_us(int32_t hz) { return hz > 0 ? 1000000ULL / hz : 0; }

    static void wait_for_work() { std::this_thread::sleep_for(std::chrono::microseconds(20)); }

    bool at_rest() const { return gimbal_user::work_idle() && !gimbal_user::timer_active(id_); }

    // Waits until a work item queued by a command has started the timer or
    // the axis is at rest again, so the next tick fired is the same in every
    // run.
    void settle()
    {
        while (!gimbal_user::timer_active(id_) && !gimbal_user::work_idle())
            wait_for_work();
    }

    void record(int32_t hz)
    {
        const motor_gpio *lines = dev_->config->hw->gpios;
        std::string coils;
        for (int i = 0; i < MOTOR_LINE_COUNT; i++)
            coils += gimbal_user::gpio_level(lines[i].gpio) > 0 ? '1' : '0';
        trace_.samples.push_back({now_us_, gimbal_user::timer_ticks(id_), GIMBAL_LOAD(dev_->steps), hz, coils,
                                  GIMBAL_LOAD(dev_->is_rotating)});
    }

    // A position set outside a tick (the end of a calibration's travel) gets
    // a row of its own at the time of the last tick: a vertical jump.
    void record_position_set()
    {
        if (trace_.samples.empty() || trace_.samples.back().position == GIMBAL_LOAD(dev_->steps))
            return;
        record(trace_.samples.back().step_rate);
    }

    motor_dev *dev_;
    int id_;
    Trace trace_;
    uint64_t now_us_ = 0;
    uint64_t next_us_ = 0;
    uint64_t starts_seen_ = 0;
};

// What the command line asks for.
struct Options {
    std::string out_prefix = "gimbal-sim";
    std::string params_file;
    bool bare = false;
    bool quiet = false;
    std::optional<long> expected_position;
    int axis = MOTOR_AXIS_X;
    std::vector<std::string> assignments;
    std::vector<Command> commands;
};

// Exit statuses: 0 done, 1 a failure or a refused command, 2 a usage error.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The reason and one usage line: the whole help would bury the reason.
int usage_error(const std::string &reason)
{
    std::fprintf(stderr, "gimbal-sim: %s\n", reason.c_str());
    std::fprintf(stderr, "usage: gimbal-sim [options] [NAME=VALUE ...] COMMAND ... (gimbal-sim --help lists them)\n");
    return kUsage;
}

// "help [COMMAND]": the usage of one command or of all.
int print_help(const std::vector<std::string> &topics)
{
    if (topics.empty()) {
        usage(stdout);
        return 0;
    }
    std::string text = gimbal_sim::verb_usage(topics[0]);
    if (topics.size() > 1 || text.empty())
        return usage_error("no such command: " + topics[0]);
    std::fprintf(stdout, "usage: gimbal-sim [options] %s\n", text.c_str());
    return 0;
}

// Fills *o from the command line. Returns -1 to go on, else the exit status.
int parse_arguments(int argc, char **argv, Options *o)
{
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        bool is_option = !options_done && arg.size() > 1 && arg[0] == '-';
        if (is_option && arg == "--") {
            options_done = true;
        } else if (is_option && (arg == "--help" || arg == "-h")) {
            usage(stdout);
            return 0;
        } else if (is_option && (arg == "--version" || arg == "-V")) {
            std::printf("gimbal-sim %s\n", CK_VERSION);
            return 0;
        } else if (is_option &&
                   (arg == "--params" || arg == "--out" || arg == "--axis" || arg == "--expect-position")) {
            if (!value(&v))
                return usage_error(arg + " needs a value");
            if (arg == "--params") {
                o->params_file = v;
            } else if (arg == "--out") {
                o->out_prefix = v;
            } else if (arg == "--axis") {
                if (v != "x" && v != "y")
                    return usage_error("--axis takes x or y");
                o->axis = v == "x" ? MOTOR_AXIS_X : MOTOR_AXIS_Y;
            } else {
                char *end = nullptr;
                long position = std::strtol(v.c_str(), &end, 0);
                if (v.empty() || *end != '\0')
                    return usage_error("bad position " + v);
                o->expected_position = position;
            }
        } else if (is_option && arg == "--bare") {
            o->bare = true;
        } else if (is_option && arg == "--quiet") {
            o->quiet = true;
        } else if (is_option) {
            return usage_error("unknown option " + arg);
        } else if (o->commands.empty() && o->assignments.empty() && arg == "help") {
            return print_help(std::vector<std::string>(argv + i + 1, argv + argc));
        } else if (arg.find('=') != std::string::npos) {
            o->assignments.push_back(arg);
        } else {
            Command cmd;
            std::string error;
            if (!gimbal_sim::parse_command(arg, &cmd, &error))
                return usage_error(error);
            o->commands.push_back(cmd);
        }
    }
    if (o->commands.empty())
        return usage_error("no command given");
    return -1;
}

// Sets the module parameters and brings the axis up. Returns -1 on
// success, else the exit status.
int configure_axis(const Options &o, motor_dev *dev)
{
    gimbal_user::install(gimbal_user::TimerMode::deterministic);
    gimbal_user::log_echo(!o.quiet);
    gimbal_user::gpio_record_writes(false); // the levels are sampled per tick
    motor_params_reset();
    if (!o.bare) {
        for (const char *a : kExampleAxis) {
            if (!apply_assignment(a))
                return kUsage;
        }
    }
    if (!o.params_file.empty()) {
        std::string error;
        if (gimbal_user::apply_params_file(o.params_file, &error) != 0) {
            std::fprintf(stderr, "gimbal-sim: %s: %s\n", o.params_file.c_str(), error.c_str());
            return kUsage;
        }
    }
    for (const std::string &a : o.assignments) {
        if (!apply_assignment(a))
            return kUsage;
    }
    if (gimbal_user::axis_up(o.axis, dev) != 0) {
        std::fprintf(stderr, "gimbal-sim: the axis did not come up with these parameters (see the driver's log)\n");
        return kFailed;
    }
    return -1;
}

// Runs the commands in order; returns how many the driver refused.
int run_commands(Simulation *sim, const std::vector<Command> &commands)
{
    int refused = 0;
    for (const Command &cmd : commands) {
        if (cmd.at_tick >= 0)
            sim->run_to_tick(cmd.at_tick);
        else
            sim->drain();
        int r = sim->issue(cmd);
        if (r != 0) {
            const char *name = motor_error_name(r);
            // NOLINTBEGIN(concurrency-mt-unsafe): the caller's thread alone prints
            if (name)
                std::fprintf(stderr, "gimbal-sim: %s refused: %s (%s, %d)\n", cmd.text.c_str(), std::strerror(-r), name,
                             r);
            else
                std::fprintf(stderr, "gimbal-sim: %s refused: %s (%d)\n", cmd.text.c_str(), std::strerror(-r), r);
            // NOLINTEND(concurrency-mt-unsafe)
            refused++;
        }
    }
    sim->drain();
    return refused;
}

bool write_outputs(const Options &o, const Simulation &sim, const motor_dev &dev)
{
    std::string title = std::string(dev.config->name[0] ? dev.config->name : "axis") + ": ";
    for (const Command &cmd : o.commands)
        title += cmd.text + " ";
    std::string csv = o.out_prefix + ".csv";
    std::string svg = o.out_prefix + ".svg";
    Trace trace = sim.trace();
    gimbal_plot::set_angle_scale(trace, *dev.config);
    if (!gimbal_sim::write_csv(trace, csv) || !gimbal_sim::write_svg(trace, svg, title)) {
        std::fprintf(stderr, "gimbal-sim: cannot write %s or %s: %s\n", csv.c_str(), svg.c_str(),
                     std::strerror(errno)); // NOLINT(concurrency-mt-unsafe): no other thread prints
        return false;
    }
    std::printf("wrote %s and %s\n", csv.c_str(), svg.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    int status = parse_arguments(argc, argv, &o);
    if (status >= 0)
        return status;
    motor_dev dev;
    status = configure_axis(o, &dev);
    if (status >= 0)
        return status;

    Simulation sim(&dev, o.axis);
    int refused = run_commands(&sim, o.commands);
    int position = GIMBAL_LOAD(dev.steps);
    std::printf("position %d after %llu ticks, %.3f s\n", position,
                static_cast<unsigned long long>(gimbal_user::timer_ticks(o.axis)),
                static_cast<double>(sim.now_us()) / 1e6);
    gimbal_user::axis_down(&dev);

    if (!write_outputs(o, sim, dev))
        return kFailed;
    if (o.expected_position && position != *o.expected_position) {
        std::fprintf(stderr, "gimbal-sim: ended at %d, expected %ld\n", position, *o.expected_position);
        return kFailed;
    }
    return refused ? kFailed : 0;
}
