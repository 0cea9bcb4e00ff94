// SVG plot of recorded motions: position over time above, step rate over
// time below, with the commands marked where they were issued.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "gimbal/user/plot.h"

namespace gimbal_plot {
namespace {

constexpr double kWidth = 960;
constexpr double kHeight = 640;
constexpr double kLeft = 80;
constexpr double kRight = 30;
constexpr double kTop = 50;
constexpr double kGap = 60;
constexpr double kBottom = 50;
constexpr double kPanelHeight = (kHeight - kTop - kGap - kBottom) / 2;

struct Range {
    double lo;
    double hi;
};

// A step of 1, 2 or 5 times a power of ten giving about `count` intervals.
double nice_step(double span, int count)
{
    if (span <= 0)
        return 1;
    double raw = span / count;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * p >= raw)
            return m * p;
    }
    return 10 * p;
}

Range padded(double lo, double hi)
{
    if (hi <= lo) {
        lo -= 1;
        hi += 1;
    }
    double step = nice_step(hi - lo, 5);
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step};
}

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

struct Panel {
    double top;
    Range x;
    Range y;
    double px(double v) const { return kLeft + (v - x.lo) / (x.hi - x.lo) * (kWidth - kLeft - kRight); }
    double py(double v) const { return top + kPanelHeight - (v - y.lo) / (y.hi - y.lo) * kPanelHeight; }
};

void axes(std::ostringstream &out, const Panel &p, const std::string &label, const std::string &x_label)
{
    double right = kWidth - kRight;
    double bottom = p.top + kPanelHeight;
    out << "<rect x='" << kLeft << "' y='" << p.top << "' width='" << right - kLeft << "' height='"
        << kPanelHeight << "' fill='#fbfbfb' stroke='#444'/>\n";
    double ys = nice_step(p.y.hi - p.y.lo, 5);
    for (int i = 0; p.y.lo + i * ys <= p.y.hi + ys / 2; i++) {
        double v = p.y.lo + i * ys;
        double y = p.py(v);
        out << "<line x1='" << kLeft << "' y1='" << y << "' x2='" << right << "' y2='" << y
            << "' stroke='#ddd'/>\n";
        out << "<text x='" << kLeft - 6 << "' y='" << y + 4 << "' text-anchor='end'>" << v
            << "</text>\n";
    }
    double xs = nice_step(p.x.hi - p.x.lo, 8);
    for (int i = 0; p.x.lo + i * xs <= p.x.hi + xs / 2; i++) {
        double v = p.x.lo + i * xs;
        double x = p.px(v);
        out << "<line x1='" << x << "' y1='" << p.top << "' x2='" << x << "' y2='" << bottom
            << "' stroke='#ddd'/>\n";
        out << "<text x='" << x << "' y='" << bottom + 16 << "' text-anchor='middle'>" << v
            << "</text>\n";
    }
    out << "<text x='20' y='" << p.top + kPanelHeight / 2 << "' text-anchor='middle' transform='rotate(-90 20 "
        << p.top + kPanelHeight / 2 << ")'>" << escape(label) << "</text>\n";
    out << "<text x='" << (kLeft + right) / 2 << "' y='" << bottom + 34 << "' text-anchor='middle'>"
        << escape(x_label) << "</text>\n";
}

// Keeps a point only when it moves the line by a pixel, so long motions stay
// small files without losing the shape.
void polyline(std::ostringstream &out, const std::vector<std::pair<double, double>> &pts,
              const std::string &colour)
{
    out << "<polyline fill='none' stroke='" << colour << "' stroke-width='1.5' points='";
    double last_x = -1e9;
    double last_y = -1e9;
    for (size_t i = 0; i < pts.size(); i++) {
        bool edge = i == 0 || i + 1 == pts.size();
        if (!edge && std::fabs(pts[i].first - last_x) < 0.5 && std::fabs(pts[i].second - last_y) < 0.5)
            continue;
        char buf[64];
        (void)std::snprintf(buf, sizeof(buf), "%.1f,%.1f ", pts[i].first, pts[i].second);  // fits
        out << buf;
        last_x = pts[i].first;
        last_y = pts[i].second;
    }
    out << "'/>\n";
}

double seconds(uint64_t us)
{
    return static_cast<double>(us) / 1e6;
}

// Position and rate colours of the first, second, ... axis.
constexpr const char *kPositionColours[] = {"#1f5fbf", "#2e8b57", "#7d3c98"};
constexpr const char *kRateColours[] = {"#c0392b", "#d68910", "#a04000"};
constexpr size_t kColourCount = sizeof(kPositionColours) / sizeof(kPositionColours[0]);

void plot_trace(std::ostringstream &out, const Panel &position, const Panel &rate, const Trace &trace,
                size_t index)
{
    std::vector<std::pair<double, double>> pos_pts, rate_pts;
    double prev_rate_y = rate.py(0);
    for (const Sample &s : trace.samples) {
        double t = seconds(s.time_us);
        pos_pts.push_back({position.px(t), position.py(s.position)});
        // The rate holds from one tick to the next: draw it as steps.
        rate_pts.push_back({rate.px(t), prev_rate_y});
        prev_rate_y = rate.py(s.step_rate);
        rate_pts.push_back({rate.px(t), prev_rate_y});
    }
    polyline(out, pos_pts, kPositionColours[index % kColourCount]);
    polyline(out, rate_pts, kRateColours[index % kColourCount]);
}

void legend(std::ostringstream &out, const std::vector<Trace> &traces)
{
    double x = kLeft;
    for (size_t i = 0; i < traces.size(); i++) {
        if (traces[i].name.empty())
            continue;
        out << "<text x='" << x << "' y='44' fill='" << kPositionColours[i % kColourCount] << "'>"
            << escape(traces[i].name) << " position</text>\n";
        out << "<text x='" << x + 130 << "' y='44' fill='" << kRateColours[i % kColourCount] << "'>"
            << escape(traces[i].name) << " rate</text>\n";
        x += 280;
    }
}

}  // namespace

bool write_svg(const Trace &trace, const std::string &path, const std::string &title)
{
    return write_svg(std::vector<Trace>{trace}, path, title);
}

bool write_svg(const std::vector<Trace> &traces, const std::string &path, const std::string &title)
{
    double t_end = 0;
    int pos_lo = 0, pos_hi = 0, rate_hi = 0;
    for (const Trace &trace : traces) {
        if (!trace.samples.empty())
            t_end = std::max(t_end, seconds(trace.samples.back().time_us));
        for (const Sample &s : trace.samples) {
            pos_lo = std::min(pos_lo, s.position);
            pos_hi = std::max(pos_hi, s.position);
            rate_hi = std::max(rate_hi, s.step_rate);
        }
    }
    Range time = {0, t_end > 0 ? t_end : 1};
    time.hi = padded(0, time.hi).hi;
    Panel position{kTop, time, padded(pos_lo, pos_hi)};
    Panel rate{kTop + kPanelHeight + kGap, time, padded(0, rate_hi)};

    std::ostringstream out;
    out << "<?xml version='1.0' encoding='UTF-8'?>\n"
        << "<svg xmlns='http://www.w3.org/2000/svg' width='" << kWidth << "' height='" << kHeight
        << "' viewBox='0 0 " << kWidth << " " << kHeight
        << "' font-family='sans-serif' font-size='12'>\n"
        << "<rect width='100%' height='100%' fill='white'/>\n"
        << "<text x='" << kWidth / 2 << "' y='26' text-anchor='middle' font-size='16'>" << escape(title)
        << "</text>\n";
    legend(out, traces);
    axes(out, position, "position (steps)", "time (s)");
    axes(out, rate, "step rate (steps/s)", "time (s)");
    for (size_t i = 0; i < traces.size(); i++)
        plot_trace(out, position, rate, traces[i], i);

    int row = 0;
    for (const Trace &trace : traces) {
        for (const Event &e : trace.events) {
            double x = position.px(seconds(e.time_us));
            out << "<line x1='" << x << "' y1='" << kTop << "' x2='" << x << "' y2='"
                << rate.top + kPanelHeight << "' stroke='#888' stroke-dasharray='4 3'/>\n";
            out << "<text x='" << x + 3 << "' y='" << kTop + 14 + 14 * (row++ % 4) << "' fill='#555'>"
                << escape(e.text) << "</text>\n";
        }
    }
    out << "</svg>\n";

    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::string text = out.str();
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace gimbal_plot
