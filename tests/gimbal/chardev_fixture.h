/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Loads the motor module in user space: parameters, the core's substitute
// services and the character device fake, then motor_init().
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chardev_fake.h"
#include "gimbal/user/user.h"

namespace chardev_test {

// The pan axis of the worked example: 68.27 steps per degree, user range
// 0..23210, end stops at -341 and 23552.
inline const char *const x_params = R"(
CONFIG_X_MOTOR_MODEL=24BYJ48_64
CONFIG_X_MOTOR_GPIO_A=10
CONFIG_X_MOTOR_GPIO_B=11
CONFIG_X_MOTOR_GPIO_C=12
CONFIG_X_MOTOR_GPIO_D=13
CONFIG_X_MOTOR_DIRECTION=1
CONFIG_X_MOTOR_MAX_SPEED=100
CONFIG_X_MOTOR_START_ANGLE=0
CONFIG_X_MOTOR_END_ANGLE=340
CONFIG_X_MOTOR_PHY_START_ANGLE=-5
CONFIG_X_MOTOR_PHY_END_ANGLE=345
CONFIG_X_MOTOR_CONSTRUCT_MASTER_TEETH=10
CONFIG_X_MOTOR_CONSTRUCT_SLAVE_TEETH=60
)";

// A short tilt axis so whole calibrations take a few hundred steps:
// 11.38 steps per degree, user range 0..113, end stops at -11 and 125;
// its top speed is the model's highest step rate.
inline const char *const y_params = R"(
CONFIG_Y_MOTOR_GPIO_A=20
CONFIG_Y_MOTOR_GPIO_B=21
CONFIG_Y_MOTOR_GPIO_C=22
CONFIG_Y_MOTOR_GPIO_D=23
CONFIG_Y_MOTOR_DIRECTION=1
CONFIG_Y_MOTOR_MAX_SPEED=1000
CONFIG_Y_MOTOR_START_ANGLE=0
CONFIG_Y_MOTOR_END_ANGLE=10
CONFIG_Y_MOTOR_PHY_START_ANGLE=-1
CONFIG_Y_MOTOR_PHY_END_ANGLE=11
CONFIG_Y_MOTOR_CONSTRUCT_MASTER_TEETH=10
CONFIG_Y_MOTOR_CONSTRUCT_SLAVE_TEETH=10
)";

inline const char *const y_model = "CONFIG_Y_MOTOR_MODEL=24BYJ48_64\n";

struct Line {
    int level;
    std::string text;
    bool operator==(const Line &o) const { return level == o.level && text == o.text; }
};

inline std::vector<Line> log_lines()
{
    std::vector<Line> out;
    for (const auto &l : gimbal_user::log_lines())
        out.push_back({l.level, l.text});
    return out;
}

inline void PrintTo(const Line &l, std::ostream *os)
{
    *os << "{" << l.level << ", \"" << l.text << "\"}";
}

class ModuleTest : public ::testing::Test {
protected:
    // Sets the parameters (defaults first) and prepares the services; the
    // load itself is left to the test.
    void prepare(const std::string &params, gimbal_user::TimerMode mode = gimbal_user::TimerMode::deterministic)
    {
        if (loaded_)
            unload();
        gimbal_user::install(mode);
        chardev_fake::install();
        motor_params_reset();
        g_motor_major = MOTOR_MAJOR;
        std::string error;
        ASSERT_EQ(gimbal_user::apply_params_text(params, &error), 0) << error;
        gimbal_user::log_clear();
    }

    int load()
    {
        int r = motor_init();
        loaded_ = r == 0;
        return r;
    }

    // Both axes of the example, registered.
    void load_both(gimbal_user::TimerMode mode = gimbal_user::TimerMode::deterministic)
    {
        prepare(std::string(x_params) + y_params + y_model, mode);
        ASSERT_EQ(load(), 0);
        ASSERT_NE(g_motor_devs[MOTOR_AXIS_X], nullptr);
        ASSERT_NE(g_motor_devs[MOTOR_AXIS_Y], nullptr);
        gimbal_user::log_clear();
    }

    void unload()
    {
        motor_exit();
        loaded_ = false;
    }

    void TearDown() override
    {
        if (loaded_)
            unload();
        gimbal_user::work_wait_idle();
    }

    static motor_dev *x() { return g_motor_devs[MOTOR_AXIS_X]; }
    static motor_dev *y() { return g_motor_devs[MOTOR_AXIS_Y]; }

    static long ioctl(motor_dev *dev, unsigned cmd, const void *arg)
    {
        return motor_ioctl(dev, cmd, reinterpret_cast<unsigned long>(arg));
    }

    static long action(motor_dev *dev, int32_t type, int32_t flags, int16_t speed, int16_t value)
    {
        motor_action a;
        std::memset(&a, 0, sizeof(a));
        a.type = type;
        a.flags = flags;
        a.speed = speed;
        a.value = value;
        return ioctl(dev, MOTOR_IOC_ACTION, &a);
    }

    static motor_status status(motor_dev *dev)
    {
        motor_status s;
        std::memset(&s, 0x5a, sizeof(s));
        EXPECT_EQ(ioctl(dev, MOTOR_IOC_GET_STATUS, &s), 0);
        return s;
    }

private:
    bool loaded_ = false;
};

} // namespace chardev_test
