// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The simulated motor module through its C interface: loading from a
// parameter file, ioctls on both axes with real-time ticks, the errors of a
// missing axis or record, and the plot of what moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gimbal/uapi/gimbal.h"
#include "gimbal/user/sim_device.h"

namespace {

// Two short axes at the model's top rate: 11.38 steps per degree, user
// ranges 0..113 and 0..227 steps.
const char *const kParams = R"(# both axes
CONFIG_X_MOTOR_MODEL=24BYJ48_64
CONFIG_X_MOTOR_GPIO_A=10
CONFIG_X_MOTOR_GPIO_B=11
CONFIG_X_MOTOR_GPIO_C=12
CONFIG_X_MOTOR_GPIO_D=13
CONFIG_X_MOTOR_DIRECTION=1
CONFIG_X_MOTOR_MAX_SPEED=1000
CONFIG_X_MOTOR_END_ANGLE=10
CONFIG_X_MOTOR_PHY_START_ANGLE=-1
CONFIG_X_MOTOR_PHY_END_ANGLE=11
CONFIG_X_MOTOR_CONSTRUCT_MASTER_TEETH=10
CONFIG_X_MOTOR_CONSTRUCT_SLAVE_TEETH=10
CONFIG_Y_MOTOR_MODEL=24BYJ48_64
CONFIG_Y_MOTOR_GPIO_A=20
CONFIG_Y_MOTOR_GPIO_B=21
CONFIG_Y_MOTOR_GPIO_C=22
CONFIG_Y_MOTOR_GPIO_D=23
CONFIG_Y_MOTOR_DIRECTION=1
CONFIG_Y_MOTOR_MAX_SPEED=1000
CONFIG_Y_MOTOR_END_ANGLE=20
CONFIG_Y_MOTOR_PHY_START_ANGLE=-1
CONFIG_Y_MOTOR_PHY_END_ANGLE=21
CONFIG_Y_MOTOR_CONSTRUCT_MASTER_TEETH=10
CONFIG_Y_MOTOR_CONSTRUCT_SLAVE_TEETH=10
)";

std::string write_file(const std::string &name, const std::string &text)
{
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

long act(int axis, int32_t type, int32_t flags, int16_t value)
{
    motor_action a;
    std::memset(&a, 0, sizeof(a));
    a.type = type;
    a.flags = flags;
    a.value = value;
    return gimbal_sim_ioctl(axis, MOTOR_IOC_ACTION, &a);
}

motor_status status(int axis)
{
    motor_status s;
    std::memset(&s, 0x5a, sizeof(s));
    EXPECT_EQ(gimbal_sim_ioctl(axis, MOTOR_IOC_GET_STATUS, &s), 0);
    return s;
}

bool comes_to_rest(int axis)
{
    for (int i = 0; i < 1000; i++) {
        if (status(axis).is_rotating == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class SimDevice : public ::testing::Test {
protected:
    void TearDown() override { gimbal_sim_unload(); }
};

TEST_F(SimDevice, BothAxesMoveThroughTheirRecords)
{
    ASSERT_EQ(gimbal_sim_load(write_file("sim_both.params", kParams).c_str()), 0);
    ASSERT_TRUE(gimbal_sim_has_axis(0));
    ASSERT_TRUE(gimbal_sim_has_axis(1));

    motor_info info;
    ASSERT_EQ(gimbal_sim_ioctl(1, MOTOR_IOC_GET_INFO, &info), 0);
    EXPECT_EQ(info.angle_range, 20);
    EXPECT_EQ(info.max_steps, 227);
    EXPECT_EQ(info.phy_min_steps, -11);

    // Both at once without waiting: the timers tick by themselves.
    ASSERT_EQ(act(0, MOTOR_ACTION_ABS, 0, 100), 0);
    ASSERT_EQ(act(1, MOTOR_ACTION_REL, 0, 200), 0);
    EXPECT_EQ(status(0).is_rotating, 1);
    ASSERT_TRUE(comes_to_rest(0));
    ASSERT_TRUE(comes_to_rest(1));
    EXPECT_EQ(status(0).steps, 100);
    EXPECT_EQ(status(1).steps, 200);
    EXPECT_EQ(status(1).is_rotating, 0);

    // The module's own checks answer as the device would.
    EXPECT_EQ(act(0, MOTOR_ACTION_ABS, 0, 114), -EINVAL);
    EXPECT_EQ(act(0, 6, 0, 0), -EINVAL);
    EXPECT_EQ(gimbal_sim_ioctl(0, 0x0000DE05u, nullptr), -ENOTTY);

    // A calibration against the lower stop sets the position there.
    ASSERT_EQ(act(0, MOTOR_ACTION_CALIBRATE_STAY, MOTOR_FLAG_WAIT, -1), 0);
    EXPECT_EQ(status(0).steps, -11);
}

TEST_F(SimDevice, MissingAxesAndRecordsAreErrors)
{
    motor_status s;
    EXPECT_EQ(gimbal_sim_ioctl(0, MOTOR_IOC_GET_STATUS, &s), -ENODEV); // not loaded
    ASSERT_EQ(gimbal_sim_load(write_file("sim_x.params", std::string(kParams) + "CONFIG_Y_MOTOR_SUPPORT=0\n").c_str()),
              0);
    EXPECT_TRUE(gimbal_sim_has_axis(0));
    EXPECT_FALSE(gimbal_sim_has_axis(1));
    EXPECT_EQ(gimbal_sim_ioctl(1, MOTOR_IOC_GET_STATUS, &s), -ENODEV);
    EXPECT_EQ(gimbal_sim_ioctl(2, MOTOR_IOC_GET_STATUS, &s), -ENODEV);
    EXPECT_EQ(gimbal_sim_ioctl(-1, MOTOR_IOC_GET_STATUS, &s), -ENODEV);
    EXPECT_EQ(gimbal_sim_ioctl(0, MOTOR_IOC_GET_STATUS, nullptr), -EFAULT);
    EXPECT_EQ(gimbal_sim_ioctl(0, MOTOR_IOC_ACTION, nullptr), -EFAULT);

    EXPECT_EQ(gimbal_sim_load(nullptr), -1); // loaded already
    gimbal_sim_unload();
    EXPECT_EQ(gimbal_sim_ioctl(0, MOTOR_IOC_GET_STATUS, &s), -ENODEV);
}

TEST_F(SimDevice, RefusedLoads)
{
    EXPECT_EQ(gimbal_sim_load((::testing::TempDir() + "no-such.params").c_str()), -1);
    EXPECT_EQ(gimbal_sim_load(write_file("sim_bad.params", "CONFIG_X_MOTOR_MAX_SPEED=70000\n").c_str()), -1);
    EXPECT_EQ(gimbal_sim_load(write_file("sim_nomodel.params", "CONFIG_Y_MOTOR_SUPPORT=0\n").c_str()), -1);
    EXPECT_FALSE(gimbal_sim_has_axis(0));
    // A refused load leaves the way open for a good one.
    ASSERT_EQ(gimbal_sim_load(write_file("sim_again.params", kParams).c_str()), 0);
    EXPECT_TRUE(gimbal_sim_has_axis(1));
}

TEST_F(SimDevice, PlotShowsEveryAxisAndAction)
{
    ASSERT_EQ(gimbal_sim_load(write_file("sim_plot.params", kParams).c_str()), 0);
    ASSERT_EQ(act(0, MOTOR_ACTION_ABS, MOTOR_FLAG_WAIT, 80), 0);
    ASSERT_EQ(act(1, MOTOR_ACTION_CALIBRATE_STAY, MOTOR_FLAG_WAIT, -1), 0);
    EXPECT_EQ(act(1, MOTOR_ACTION_ABS, 0, 1000), -EINVAL);
    gimbal_sim_unload();
    std::string path = ::testing::TempDir() + "sim_plot.svg";
    ASSERT_EQ(gimbal_sim_write_plot(path.c_str(), "two axes"), 0);
    std::string svg = read_file(path);
    EXPECT_NE(svg.find(">two axes</text>"), std::string::npos);
    EXPECT_NE(svg.find(">x-motor position</text>"), std::string::npos);
    EXPECT_NE(svg.find(">y-motor position</text>"), std::string::npos);
    EXPECT_NE(svg.find(">x-motor abs 80</text>"), std::string::npos);
    EXPECT_NE(svg.find(">y-motor stay -1</text>"), std::string::npos);
    EXPECT_NE(svg.find(">y-motor abs 1000 refused</text>"), std::string::npos);
    // Position and rate lines of both axes.
    size_t lines = 0;
    for (size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1))
        lines++;
    EXPECT_EQ(lines, 4u);
    // Traced tick by tick: the ramp of the first move is a curve of many
    // points, not a line between two ioctls.
    size_t first = svg.find("points='");
    ASSERT_NE(first, std::string::npos);
    std::string points = svg.substr(first, svg.find('\'', first + 8) - first);
    EXPECT_GT(std::count(points.begin(), points.end(), ' '), 20) << points;
    EXPECT_EQ(gimbal_sim_write_plot(nullptr, "x"), -1);
    EXPECT_EQ(gimbal_sim_write_plot((::testing::TempDir() + "no/such/dir.svg").c_str(), "x"), -1);
}

} // namespace
