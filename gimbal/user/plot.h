// Recorded motions of the motor core and their plots: CSV rows and an SVG of
// position and step rate over time, with the commands marked where they were
// issued. Written by gimbal-sim and by the simulated motor module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
};

// The motion of one axis.
struct Trace {
    std::vector<Sample> samples;
    std::vector<Event> events;
    std::string name;  // the axis, for the legend of a plot of several
};

bool write_csv(const Trace &trace, const std::string &path);
bool write_svg(const Trace &trace, const std::string &path, const std::string &title);
// Several axes on one time scale, each in a colour of its own.
bool write_svg(const std::vector<Trace> &traces, const std::string &path, const std::string &title);

}  // namespace gimbal_plot
