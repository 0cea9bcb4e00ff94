/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Recorded motions of the motor core and their plots: CSV rows and an SVG of
// position (steps and degrees) and signed step rate over time, per axis,
// with the commands marked where they were issued and calibrations shaded. Written by gimbal-sim and by the simulated motor module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct motor_config;

namespace gimbal_plot {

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
    bool calibration = false; // a calibration begins: travel to an end stop
};

// The motion of one axis.
struct Trace {
    std::vector<Sample> samples;
    std::vector<Event> events;
    std::string name; // the axis, for the legend of a plot of several
    // The axis's angle at a position: degrees_at_step0 + position *
    // degrees_per_step; 0 degrees per step when the scale is not known.
    double degrees_per_step = 0;
    double degrees_at_step0 = 0;
};

// Takes the angle scale of the axis `config` describes.
void set_angle_scale(Trace &trace, const motor_config &config);

bool write_csv(const Trace &trace, const std::string &path);
bool write_svg(const Trace &trace, const std::string &path, const std::string &title);
// Several axes on one time scale, each in a colour of its own.
bool write_svg(const std::vector<Trace> &traces, const std::string &path, const std::string &title);

} // namespace gimbal_plot
