// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// SVG plot of recorded motions. Per axis a position panel (steps on the
// left, the axis's degrees on the right) above a panel of the signed step
// rate (positive toward higher steps), so that no axis hides another. The
// commands are labelled in a strip above the panels, in as many rows as
// they need not to overlap, with a dashed line down to where they were
// issued. The travel of a calibration (from its command to the position set
// at the end stop) is shaded and named; the position scale follows the
// calibrated positions, so a long travel in uncounted steps does not squeeze
// the rest. A long run whose motions are far apart gets one group of panels
// per motion, each with a time axis of its own.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "gimbal/user/plot.h"
#include "gimbal/user/plot_layout.h"

namespace gimbal_plot {
namespace {

using namespace layout;

constexpr double kWidth = 960;
constexpr double kLeft = 80;
constexpr double kRight = 70; // room for the degree scale
constexpr double kTitleHeight = 50;
constexpr double kLabelRow = 15;
constexpr double kTitleRow = 20; // above each panel: what it shows
constexpr double kPositionHeight = 150;
constexpr double kRateHeight = 90;
constexpr double kPanelGap = 40;   // below each panel: its time scale, the next title
constexpr double kSegmentGap = 30; // between the groups of a long run
constexpr double kCharWidth = 6.6; // of the 11 px label font, generously

// One colour per axis, for its position and its rate.
constexpr const char *kColours[] = {"#1f5fbf", "#2e8b57", "#7d3c98"};
constexpr size_t kColourCount = sizeof(kColours) / sizeof(kColours[0]);

std::string escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

std::string num(double v)
{
    char buf[32];
    (void)std::snprintf(buf, sizeof(buf), "%.1f", v); // fits
    return buf;
}

// A value of a scale's tick: no "-0", no trailing ".0".
std::string tick_text(double v)
{
    if (std::fabs(v) < 1e-9)
        v = 0;
    char buf[32];
    (void)std::snprintf(buf, sizeof(buf), "%g", v); // fits
    return buf;
}

struct Panel {
    double top;
    double height;
    Range x;
    Range y;
    double px(double v) const { return kLeft + (v - x.lo) / (x.hi - x.lo) * (kWidth - kLeft - kRight); }
    double py(double v) const { return top + height - (v - y.lo) / (y.hi - y.lo) * height; }
    double bottom() const { return top + height; }
};

void grid_y(std::ostringstream &out, const Panel &p, double step)
{
    for (double v : ticks(p.y.lo, p.y.hi, step)) {
        double y = p.py(v);
        out << "<line x1='" << kLeft << "' y1='" << num(y) << "' x2='" << kWidth - kRight << "' y2='" << num(y)
            << "' stroke='" << (std::fabs(v) < 1e-9 ? "#999" : "#e4e4e4") << "'/>\n";
        out << "<text x='" << kLeft - 6 << "' y='" << num(y + 4) << "' text-anchor='end'>" << tick_text(v)
            << "</text>\n";
    }
}

// The frame, grid and scales of a panel; the time scale ends where the data
// (or the window) ends, with its own last value.
void frame(std::ostringstream &out, const Panel &p, const std::string &label, double y_step)
{
    double right = kWidth - kRight;
    out << "<rect x='" << kLeft << "' y='" << num(p.top) << "' width='" << right - kLeft << "' height='" << p.height
        << "' fill='#fbfbfb' stroke='#444'/>\n";
    grid_y(out, p, y_step);
    double xs = nice_step(p.x.hi - p.x.lo, 8);
    for (double v : ticks(p.x.lo, p.x.hi, xs)) {
        if (p.x.hi - v < xs / 3)
            break; // too close to the end value below
        double x = p.px(v);
        out << "<line x1='" << num(x) << "' y1='" << num(p.top) << "' x2='" << num(x) << "' y2='" << num(p.bottom())
            << "' stroke='#e4e4e4'/>\n";
        out << "<text x='" << num(x) << "' y='" << num(p.bottom() + 14) << "' text-anchor='middle'>" << tick_text(v)
            << "</text>\n";
    }
    out << "<text x='" << num(p.px(p.x.hi)) << "' y='" << num(p.bottom() + 14) << "' text-anchor='middle'>"
        << num(p.x.hi) << " s</text>\n";
    double mid = p.top + p.height / 2;
    out << "<text x='18' y='" << num(mid) << "' text-anchor='middle' transform='rotate(-90 18 " << num(mid) << ")'>"
        << escape(label) << "</text>\n";
}

// The axis's own angle scale beside its steps.
void degree_scale(std::ostringstream &out, const Panel &p, const Trace &trace)
{
    if (trace.degrees_per_step == 0)
        return;
    double a = trace.degrees_at_step0 + p.y.lo * trace.degrees_per_step;
    double b = trace.degrees_at_step0 + p.y.hi * trace.degrees_per_step;
    Range deg{std::min(a, b), std::max(a, b)};
    double step = nice_step(deg.hi - deg.lo, 4);
    double right = kWidth - kRight;
    for (double d : ticks(deg.lo, deg.hi, step)) {
        double y = p.py((d - trace.degrees_at_step0) / trace.degrees_per_step);
        out << "<line x1='" << right << "' y1='" << num(y) << "' x2='" << right + 4 << "' y2='" << num(y)
            << "' stroke='#444'/>\n";
        out << "<text x='" << right + 7 << "' y='" << num(y + 4) << "'>" << tick_text(d) << "°</text>\n";
    }
    double mid = p.top + p.height / 2;
    out << "<text x='" << kWidth - 12 << "' y='" << num(mid) << "' text-anchor='middle' transform='rotate(90 "
        << kWidth - 12 << " " << num(mid) << ")'>degrees</text>\n";
}

// Keeps a point only when it moves the line by a pixel, so long motions stay
// small files without losing the shape.
void polyline(std::ostringstream &out, const std::vector<std::pair<double, double>> &pts, const std::string &colour,
              const std::string &clip)
{
    out << "<polyline fill='none' stroke='" << colour << "' stroke-width='1.5' clip-path='url(#" << clip
        << ")' points='";
    double last_x = -1e9;
    double last_y = -1e9;
    for (size_t i = 0; i < pts.size(); i++) {
        bool edge = i == 0 || i + 1 == pts.size();
        if (!edge && std::fabs(pts[i].first - last_x) < 0.5 && std::fabs(pts[i].second - last_y) < 0.5)
            continue;
        out << num(pts[i].first) << ',' << num(pts[i].second) << ' ';
        last_x = pts[i].first;
        last_y = pts[i].second;
    }
    out << "'/>\n";
}

void clip_rect(std::ostringstream &out, const std::string &id, const Panel &p)
{
    out << "<clipPath id='" << id << "'><rect x='" << kLeft << "' y='" << num(p.top) << "' width='"
        << kWidth - kLeft - kRight << "' height='" << p.height << "'/></clipPath>\n";
}

struct Label {
    double x;
    std::string text;
};

// Rows of labels that never overlap: each goes into the first row where it
// clears the labels already there; one that would cross the right edge is
// drawn to the left of its line.
std::vector<int> label_rows(const std::vector<Label> &labels, int *row_count)
{
    std::vector<double> row_end;
    std::vector<int> rows;
    for (const Label &l : labels) {
        double w = kCharWidth * static_cast<double>(l.text.size()) + 6;
        double lo = l.x + w > kWidth - 4 ? l.x - w : l.x;
        size_t r = 0;
        while (r < row_end.size() && row_end[r] > lo)
            r++;
        if (r == row_end.size())
            row_end.push_back(0);
        row_end[r] = lo + w + 4;
        rows.push_back(static_cast<int>(r));
    }
    *row_count = static_cast<int>(row_end.size());
    return rows;
}

class Plot {
public:
    Plot(const std::vector<Trace> &traces, std::ostringstream &out) : traces_(traces), out_(out) {}

    // Draws one window from `top` on and returns where the next may begin.
    double segment(Range window, double top, size_t index)
    {
        std::vector<Label> labels;
        for (const Trace &trace : traces_) {
            for (const Event &e : trace.events) {
                double t = seconds(e.time_us);
                if (t >= window.lo && t <= window.hi)
                    labels.push_back({Panel{0, 1, window, {0, 1}}.px(t), e.text});
            }
        }
        std::stable_sort(labels.begin(), labels.end(), [](const Label &a, const Label &b) { return a.x < b.x; });
        int rows = 0;
        std::vector<int> row_of = label_rows(labels, &rows);
        double panels_top = top + rows * kLabelRow + kTitleRow;

        double y = panels_top;
        for (size_t i = 0; i < traces_.size(); i++) {
            y = axis_panels(traces_[i], i, window, y, index);
        }
        double panels_bottom = y - kPanelGap + 16;
        for (size_t i = 0; i < labels.size(); i++) {
            const Label &l = labels[i];
            double w = kCharWidth * static_cast<double>(l.text.size()) + 6;
            bool left = l.x + w > kWidth - 4;
            double ty = top + (row_of[i] + 1) * kLabelRow - 3;
            out_ << "<line x1='" << num(l.x) << "' y1='" << num(ty - 10) << "' x2='" << num(l.x) << "' y2='"
                 << num(panels_bottom - 16) << "' stroke='#999' stroke-dasharray='4 3'/>\n";
            out_ << "<text x='" << num(left ? l.x - 3 : l.x + 3) << "' y='" << num(ty) << "' font-size='11'"
                 << (left ? " text-anchor='end'" : "") << " fill='#444'>" << escape(l.text) << "</text>\n";
        }
        return y + kSegmentGap;
    }

private:
    double axis_panels(const Trace &trace, size_t i, Range window, double top, size_t segment)
    {
        const std::string colour = kColours[i % kColourCount];
        std::vector<const Sample *> samples = in_window(trace, window);
        std::vector<Calibration> cals = calibrations(trace);

        // The position scale follows the calibrated positions.
        double lo = 0, hi = 0;
        bool any = false;
        for (const Sample *s : samples) {
            if (inside(cals, static_cast<size_t>(s - trace.samples.data())))
                continue;
            lo = any ? std::min(lo, double(s->position)) : s->position;
            hi = any ? std::max(hi, double(s->position)) : s->position;
            any = true;
        }
        lo = std::min(lo, 0.0);
        Panel pos{top, kPositionHeight, window, padded(lo, hi)};
        Panel rate{top + kPositionHeight + kPanelGap, kRateHeight, window, {0, 0}};
        int rate_hi = 1;
        for (const Sample *s : samples)
            rate_hi = std::max(rate_hi, s->step_rate);
        double r = padded(0, rate_hi).hi;
        rate.y = {-r, r};

        char clip_id[48];
        (void)std::snprintf(clip_id, sizeof(clip_id), "p%zu_%zu", segment, i); // fits
        const std::string id = clip_id;
        clip_rect(out_, id + "pos", pos);
        clip_rect(out_, id + "rate", rate);
        const std::string name = trace.name.empty() ? "axis" : trace.name;
        frame(out_, pos, "position (steps)", nice_step(pos.y.hi - pos.y.lo, 4));
        degree_scale(out_, pos, trace);
        frame(out_, rate, "step rate (steps/s)", r / 2);
        out_ << "<text x='" << kLeft << "' y='" << num(pos.top - 5) << "' fill='" << colour << "' font-weight='bold'>"
             << escape(name) << " position</text>\n";
        out_ << "<text x='" << kLeft << "' y='" << num(rate.top - 5) << "' fill='" << colour << "'>" << escape(name)
             << " rate, + toward higher steps</text>\n";

        for (const Calibration &c : cals)
            calibration(c, pos, rate, window);

        std::vector<std::pair<double, double>> pos_pts, rate_pts;
        double prev_rate_y = rate.py(0);
        int direction = 1;
        const Sample *prev = samples.empty() ? nullptr : samples.front();
        for (const Sample *s : samples) {
            double t = seconds(s->time_us);
            pos_pts.push_back({pos.px(t), pos.py(s->position)});
            // Steps taken by a tick give the direction; a position set
            // outside a tick does not.
            if (s->tick != prev->tick && s->position != prev->position)
                direction = s->position > prev->position ? 1 : -1;
            prev = s;
            // The rate holds from one tick to the next: draw it as steps.
            rate_pts.push_back({rate.px(t), prev_rate_y});
            prev_rate_y = rate.py(direction * s->step_rate);
            rate_pts.push_back({rate.px(t), prev_rate_y});
        }
        // After its last row the axis holds its position to the window's end.
        if (!samples.empty() && pos.px(window.hi) > pos_pts.back().first) {
            pos_pts.push_back({pos.px(window.hi), pos_pts.back().second});
            rate_pts.push_back({rate.px(window.hi), rate_pts.back().second});
        }
        polyline(out_, pos_pts, colour, id + "pos");
        polyline(out_, rate_pts, colour, id + "rate");
        return rate.bottom() + kPanelGap;
    }

    void calibration(const Calibration &c, const Panel &pos, const Panel &rate, Range window)
    {
        if (c.end < window.lo || c.start > window.hi)
            return;
        double x0 = pos.px(std::max(c.start, window.lo));
        double x1 = pos.px(std::min(c.end, window.hi));
        for (const Panel *p : {&pos, &rate}) {
            out_ << "<rect x='" << num(x0) << "' y='" << num(p->top) << "' width='" << num(x1 - x0) << "' height='"
                 << p->height << "' fill='#f5c26b' fill-opacity='0.25'/>\n";
        }
        // Formatted, not concatenated: GCC 12 at -O3 takes `"..." +
        // std::string` temporaries for overlapping copies (-Wrestrict).
        char text[96];
        bool off_scale = c.travelled_to < pos.y.lo || c.travelled_to > pos.y.hi;
        (void)std::snprintf(text, sizeof(text),
                            off_scale ? "calibration: travel to the end stop (to %d, off scale)"
                                      : "calibration: travel to the end stop",
                            c.travelled_to);
        out_ << "<text x='" << num(x0 + 4) << "' y='" << num(pos.bottom() - 6) << "' font-size='11' fill='#8a5a00'>"
             << escape(text) << "</text>\n";
        char set_text[32];
        (void)std::snprintf(set_text, sizeof(set_text), "set to %d", c.set_to); // fits
        const std::string set = set_text;
        bool left = x1 + kCharWidth * static_cast<double>(set.size()) + 6 > kWidth - kRight;
        double y = std::clamp(pos.py(c.set_to) - 5, pos.top + 12, pos.bottom() - 18);
        out_ << "<text x='" << num(left ? x1 - 3 : x1 + 3) << "' y='" << num(y) << "' font-size='11'"
             << (left ? " text-anchor='end'" : "") << " fill='#8a5a00'>" << set << "</text>\n";
    }

    const std::vector<Trace> &traces_;
    std::ostringstream &out_;
};

} // namespace

bool write_svg(const Trace &trace, const std::string &path, const std::string &title)
{
    return write_svg(std::vector<Trace>{trace}, path, title);
}

bool write_svg(const std::vector<Trace> &traces, const std::string &path, const std::string &title)
{
    double t_end = 0;
    for (const Trace &trace : traces) {
        if (!trace.samples.empty())
            t_end = std::max(t_end, seconds(trace.samples.back().time_us));
        for (const Event &e : trace.events)
            t_end = std::max(t_end, seconds(e.time_us));
    }
    std::vector<Range> windows = segments(traces, t_end);

    std::ostringstream body;
    Plot plot(traces, body);
    double y = kTitleHeight;
    for (size_t i = 0; i < windows.size(); i++)
        y = plot.segment(windows[i], y, i);
    double height = y - kSegmentGap + 10;

    std::ostringstream out;
    out << "<?xml version='1.0' encoding='UTF-8'?>\n"
        << "<svg xmlns='http://www.w3.org/2000/svg' width='" << kWidth << "' height='" << num(height)
        << "' viewBox='0 0 " << kWidth << " " << num(height) << "' font-family='sans-serif' font-size='12'>\n"
        << "<rect width='100%' height='100%' fill='white'/>\n"
        << "<text x='" << kWidth / 2 << "' y='24' text-anchor='middle' font-size='16'>" << escape(title) << "</text>\n";
    if (windows.size() > 1)
        out << "<text x='" << kWidth / 2 << "' y='42' text-anchor='middle' fill='#555'>" << windows.size()
            << " motions, each on a time scale of its own (s since start)</text>\n";
    out << body.str() << "</svg>\n";

    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::string text = out.str();
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace gimbal_plot
