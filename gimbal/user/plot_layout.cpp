// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Ranges, scale steps, calibrations and time windows of a plotted run.
#include "gimbal/user/plot_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace gimbal_plot::layout {
namespace {

// Motions further apart than this get groups of their own.
constexpr double kIdleSplitSeconds = 5;
// Beyond this many groups, segments keeps only the latest.
constexpr size_t kMaxSegments = 20;

} // namespace

double nice_step(double span, int count)
{
    if (span <= 0)
        return 1;
    double raw = span / count;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    // Picks the first round step not below the raw one: span 7 with count 4 gives raw 1.75 and p
    // 1, so the step is 2.
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * p >= raw)
            return m * p;
    }
    return 10 * p;
}

Range padded(double lo, double hi)
{
    // A flat range would have no height, so it is widened by one each way: 5..5 becomes 4..6.
    if (hi <= lo) {
        lo -= 1;
        hi += 1;
    }
    double step = nice_step(hi - lo, 4);
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step};
}

std::vector<double> ticks(double lo, double hi, double step)
{
    std::vector<double> out;
    // Multiplying a whole index avoids the drift of repeated adding. The small tolerances keep a
    // tick that rounding pushes just past either end.
    for (long i = std::lround(std::ceil(lo / step - 1e-9)); static_cast<double>(i) * step <= hi + step / 1000; i++)
        out.push_back(static_cast<double>(i) * step);
    return out;
}

double seconds(uint64_t us)
{
    return static_cast<double>(us) / 1e6;
}

// A calibration begins with its command and ends with the position set at
// the end stop: the largest jump between two rows up to the axis's next
// command (a set is recorded as the next command is handed over).
std::vector<Calibration> calibrations(const Trace &trace)
{
    std::vector<Calibration> out;
    const std::vector<Sample> &s = trace.samples;
    for (size_t e = 0; e < trace.events.size(); e++) {
        if (!trace.events[e].calibration)
            continue;
        uint64_t from = trace.events[e].time_us;
        // The next event of any kind closes the window; after the last event it stays open to the
        // end of the trace.
        uint64_t to = e + 1 < trace.events.size() ? trace.events[e + 1].time_us : UINT64_MAX;
        size_t first = s.size();
        // 0 stands for no set found. It cannot be a real hit because the scan starts at row 1,
        // which also gives each row a predecessor.
        size_t set = 0;
        int largest = 1; // a single step is a tick's, not a set
        for (size_t i = 1; i < s.size(); i++) {
            if (s[i].time_us < from || s[i].time_us > to)
                continue;
            first = std::min(first, i);
            int jump = std::abs(s[i].position - s[i - 1].position);
            if (jump > largest) {
                largest = jump;
                set = i;
            }
        }
        if (set)
            out.push_back({seconds(from), seconds(s[set].time_us), first, set, s[set - 1].position, s[set].position});
    }
    return out;
}

bool inside(const std::vector<Calibration> &cals, size_t row)
{
    for (const Calibration &c : cals) {
        // The set row itself is outside, as its position is already the new one.
        if (row >= c.first && row < c.set)
            return true;
    }
    return false;
}

std::vector<Range> segments(const std::vector<Trace> &traces, double t_end)
{
    std::vector<double> busy;
    for (const Trace &trace : traces) {
        for (const Event &e : trace.events)
            busy.push_back(seconds(e.time_us));
        for (const Sample &s : trace.samples) {
            // Rows with rate 0 do not count as busy, so a resting axis cannot hold a group open.
            if (s.step_rate > 0)
                busy.push_back(seconds(s.time_us));
        }
    }
    // The grouping below compares neighbours, so the times of all axes must first be merged in
    // order.
    std::sort(busy.begin(), busy.end());
    std::vector<Range> out;
    for (double t : busy) {
        // The gap is measured from the group's last busy moment: times 1, 2 and 9 give the groups
        // 1..2 and 9..9.
        if (out.empty() || t - out.back().hi > kIdleSplitSeconds)
            out.push_back({t, t});
        else
            out.back().hi = t;
    }
    // With one group or none, the plot shows the whole run from 0, or one second if the run has no
    // length.
    if (out.size() <= 1)
        return {{0, t_end > 0 ? t_end : 1}};
    if (out.size() > kMaxSegments)
        out.erase(out.begin(), out.end() - kMaxSegments);
    for (Range &r : out) {
        // The margins add up to 0.7 s, well under the idle gap that separates groups, so they
        // cannot make neighbours overlap. 1..2 becomes 0.8..2.5 if the run lasts that long.
        r.lo = std::max(0.0, r.lo - 0.2);
        r.hi = std::min(t_end, r.hi + 0.5);
        if (r.hi <= r.lo)
            r.hi = r.lo + 1;
    }
    return out;
}

std::vector<const Sample *> in_window(const Trace &trace, Range w)
{
    std::vector<const Sample *> out;
    const Sample *before = nullptr;
    for (const Sample &s : trace.samples) {
        double t = seconds(s.time_us);
        if (t < w.lo) {
            before = &s;
            continue;
        }
        // Stopping here relies on the samples being in time order.
        if (t > w.hi)
            break;
        // The last row before the window comes first, so that the position held on entry is known.
        if (before && out.empty())
            out.push_back(before);
        out.push_back(&s);
    }
    // A window without rows of its own still gets the position the axis was resting at.
    if (out.empty() && before)
        out.push_back(before);
    return out;
}

} // namespace gimbal_plot::layout
