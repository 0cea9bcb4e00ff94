/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// What the plot of a recording shows, apart from how it is drawn: value
// ranges and their scale steps, the calibrations in a trace, and the time
// windows of a run (one per burst of motion when the run is long).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gimbal/user/plot.h"

namespace gimbal_plot::layout {

struct Range {
    double lo;
    double hi;
};

// A step of 1, 2 or 5 times a power of ten giving about `count` intervals.
double nice_step(double span, int count);
// lo..hi widened to whole steps of about four intervals.
Range padded(double lo, double hi);
// The multiples of `step` from lo to hi.
std::vector<double> ticks(double lo, double hi, double step);

double seconds(uint64_t us);

// The travel of one calibration: from its command to the position set at
// the end stop.
struct Calibration {
    double start;
    double end;
    size_t first; // the rows of the travel: first up to (not including) set
    size_t set;
    int travelled_to; // the last position counted before the set
    int set_to;
};

std::vector<Calibration> calibrations(const Trace &trace);
// Whether sample `row` is part of a calibration's travel.
bool inside(const std::vector<Calibration> &cals, size_t row);

// Time windows of the plot: the whole run, or one per burst of motion when
// the run has long idle stretches.
std::vector<Range> segments(const std::vector<Trace> &traces, double t_end);
// The samples of a window, with the one before it so a line enters from
// the left edge.
std::vector<const Sample *> in_window(const Trace &trace, Range w);

} // namespace gimbal_plot::layout
