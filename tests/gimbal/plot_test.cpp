// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The motion plot explains itself: degrees beside steps, direction in the
// sign of the rate, calibrations named, labels apart, the time scale ending
// with the data, and long runs split per motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gimbal/core/motor.h"
#include "gimbal/user/plot.h"

namespace {

using gimbal_plot::Event;
using gimbal_plot::Sample;
using gimbal_plot::Trace;

// A move from `from` to `to` at one step per tick of `tick_us`, starting at
// `start_us` with the command `text`.
void add_move(Trace &t, uint64_t start_us, int from, int to, uint64_t tick_us, const std::string &text)
{
    t.events.push_back({start_us, text});
    uint64_t tick = t.samples.empty() ? 0 : t.samples.back().tick;
    int sense = to > from ? 1 : -1;
    for (int p = from; p != to + sense; p += sense) {
        uint64_t time = start_us + static_cast<uint64_t>(std::abs(p - from)) * tick_us;
        t.samples.push_back({time, ++tick, p, p == to ? 0 : static_cast<int>(1000000 / tick_us), "", p != to});
    }
}

std::string plot(const std::vector<Trace> &traces)
{
    std::string path = ::testing::TempDir() + "plot_test.svg";
    EXPECT_TRUE(gimbal_plot::write_svg(traces, path, "test"));
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// One <text> element: its attributes and its content.
struct TextItem {
    std::string attributes;
    std::string text;
    std::string attribute(const std::string &name) const
    {
        size_t at = attributes.find(" " + name + "='");
        if (at == std::string::npos)
            return "";
        at += name.size() + 3;
        return attributes.substr(at, attributes.find('\'', at) - at);
    }
    double number(const std::string &name) const { return std::stod(attribute(name)); }
};

std::vector<TextItem> texts(const std::string &svg)
{
    std::vector<TextItem> out;
    for (size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
        size_t open_end = svg.find('>', at);
        size_t close = svg.find("</text>", open_end);
        out.push_back({svg.substr(at + 5, open_end - at - 5), svg.substr(open_end + 1, close - open_end - 1)});
    }
    return out;
}

// The command labels: 11 px grey texts in the strip above the panels.
std::vector<TextItem> labels(const std::string &svg)
{
    std::vector<TextItem> out;
    for (const TextItem &t : texts(svg)) {
        if (t.attribute("font-size") == "11" && t.attribute("fill") == "#444")
            out.push_back(t);
    }
    return out;
}

// The height of the scale value `text`: a tick of steps (left of the
// panel, drawn to the left of its place) or of degrees (right of it).
double tick_y(const std::string &svg, const std::string &text)
{
    bool degrees = text.find("°") != std::string::npos;
    for (const TextItem &t : texts(svg)) {
        if (t.text == text && t.attribute("font-size").empty() && t.attribute("text-anchor") == (degrees ? "" : "end"))
            return t.number("y");
    }
    return -1;
}

TEST(Plot, PositionCarriesTheAxisOwnDegreesBesideItsSteps)
{
    Trace t;
    t.name = "x-motor";
    t.degrees_per_step = -0.25; // positions grow toward lower angles
    t.degrees_at_step0 = 100;
    add_move(t, 0, 0, 400, 1000, "x-motor abs 400");
    std::string svg = plot({t});
    // Steps 0..400 are 100..0 degrees, on the same heights.
    ASSERT_GT(tick_y(svg, "0"), 0);
    EXPECT_EQ(tick_y(svg, "100°"), tick_y(svg, "0"));
    EXPECT_EQ(tick_y(svg, "0°"), tick_y(svg, "400"));
    EXPECT_NE(svg.find(">degrees</text>"), std::string::npos);
    Trace unscaled = t;
    unscaled.degrees_per_step = 0;
    EXPECT_EQ(plot({unscaled}).find("°</text>"), std::string::npos);
}

// The scale a caller of the driver computes: an axis whose positions grow
// from its end angle toward its start angle.
TEST(Plot, AngleScaleIsTheOneTheDriverReports)
{
    motor_config config{};
    config.start_angle = 10;
    config.end_angle = 100;
    config.max_steps = 400;
    config.forward_direction = -1;
    config.step0_angle = 100;
    Trace t;
    gimbal_plot::set_angle_scale(t, config);
    EXPECT_DOUBLE_EQ(t.degrees_per_step, -90.0 / 400);
    EXPECT_DOUBLE_EQ(t.degrees_at_step0, 100);
    Trace unknown;
    config.max_steps = 0;
    gimbal_plot::set_angle_scale(unknown, config);
    EXPECT_EQ(unknown.degrees_per_step, 0);
}

TEST(Plot, RateIsNegativeTowardLowerSteps)
{
    Trace t;
    t.name = "x-motor";
    add_move(t, 0, 0, 200, 1000, "x-motor abs 200");
    add_move(t, 500000, 200, 0, 1000, "x-motor abs 0");
    std::string svg = plot({t});
    EXPECT_NE(svg.find("rate, + toward higher steps"), std::string::npos);
    // The rate line (the second) starts at rate 0 and goes above it for the
    // move up and as far below it for the move down.
    size_t rate = svg.find("points='", svg.find("points='") + 1);
    ASSERT_NE(rate, std::string::npos);
    std::istringstream points(svg.substr(rate + 8, svg.find('\'', rate + 8) - rate - 8));
    std::vector<double> ys;
    double x, y;
    char comma;
    while (points >> x >> comma >> y)
        ys.push_back(y);
    ASSERT_GT(ys.size(), 4u);
    double zero = ys.front();
    double up = zero - *std::min_element(ys.begin(), ys.end());
    double down = *std::max_element(ys.begin(), ys.end()) - zero;
    EXPECT_GT(up, 10);
    EXPECT_NEAR(down, up, 1);
}

TEST(Plot, CalibrationTravelIsShadedNamedAndKeptOffTheScale)
{
    Trace t;
    t.name = "x-motor";
    add_move(t, 0, 0, -1600, 1000, "x-motor stay -1");
    t.events.back().calibration = true;
    // The end stop found: the position is set outside a tick.
    Sample set = t.samples.back();
    set.time_us += 1000;
    set.position = 0;
    t.samples.push_back(set);
    add_move(t, 2000000, 0, 300, 1000, "x-motor abs 300");
    std::string svg = plot({t});
    EXPECT_NE(svg.find("calibration: travel to the end stop (to -1600, off scale)"), std::string::npos);
    EXPECT_NE(svg.find(">set to 0</text>"), std::string::npos);
    // The position scale is that of the calibrated motion, 0..300.
    EXPECT_EQ(svg.find(">-1600</text>"), std::string::npos);
    EXPECT_NE(svg.find(">300</text>"), std::string::npos);
}

TEST(Plot, LabelsNeverOverlap)
{
    Trace t;
    t.name = "x-motor";
    // Ten commands within a few pixels of each other, some at the right edge.
    for (int i = 0; i < 10; i++)
        t.events.push_back(
            {static_cast<uint64_t>(i) * 1000, std::string("x-motor rel ").append(std::to_string(i * 111))});
    add_move(t, 10000, 0, 100, 1000, "x-motor abs 100");
    for (int i = 0; i < 4; i++)
        t.events.push_back({110000 - static_cast<uint64_t>(i) * 500,
                            std::string("x-motor stop at the end ").append(std::to_string(i))});
    std::vector<TextItem> items = labels(plot({t}));
    ASSERT_EQ(items.size(), 15u);
    // Extents with the writer's width per character, which is generous for
    // an 11 px sans-serif font.
    auto extent = [](const TextItem &l) {
        double w = 6.6 * static_cast<double>(l.text.size());
        double x = l.number("x");
        return l.attribute("text-anchor") == "end" ? std::make_pair(x - w, x) : std::make_pair(x, x + w);
    };
    for (size_t i = 0; i < items.size(); i++) {
        EXPECT_LE(extent(items[i]).second, 960) << items[i].text;
        for (size_t j = i + 1; j < items.size(); j++) {
            if (items[i].number("y") != items[j].number("y"))
                continue;
            auto a = extent(items[i]);
            auto b = extent(items[j]);
            EXPECT_TRUE(a.second <= b.first || b.second <= a.first) << items[i].text << " / " << items[j].text;
        }
    }
}

TEST(Plot, TimeScaleEndsWithTheData)
{
    Trace t;
    t.name = "x-motor";
    add_move(t, 0, 0, 1234, 1000, "x-motor abs 1234");
    std::string svg = plot({t});
    EXPECT_NE(svg.find(">1.2 s</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">2</text>"), std::string::npos);
}

TEST(Plot, LongRunGetsOneGroupOfPanelsPerMotion)
{
    Trace t;
    t.name = "x-motor";
    add_move(t, 0, 0, 100, 1000, "x-motor abs 100");
    add_move(t, 600000000, 100, 0, 1000, "x-motor abs 0");
    add_move(t, 1200000000, 0, 100, 1000, "x-motor abs 100");
    std::string svg = plot({t});
    EXPECT_NE(svg.find(">3 motions, each on a time scale of its own"), std::string::npos);
    EXPECT_EQ(count(svg, "<polyline"), 6u); // position and rate, per motion
    EXPECT_NE(svg.find(">1200.1 s</text>"), std::string::npos);
    // A short run stays one group.
    Trace short_run;
    add_move(short_run, 0, 0, 100, 1000, "x-motor abs 100");
    add_move(short_run, 2000000, 100, 0, 1000, "x-motor abs 0");
    EXPECT_EQ(count(plot({short_run}), "<polyline"), 2u);
}

} // namespace
