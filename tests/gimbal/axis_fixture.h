/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// One X axis brought up in user space over the substitute services, with
// the example geometry: model 24BYJ48_64, gears 10:60, user range 0..340
// degrees inside the end stops at -5 and 345 degrees (68.27 steps/degree).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "gimbal/core/motor.h"
#include "gimbal/user/user.h"

namespace gimbal_test {

using Params = std::map<std::string, std::string>;

inline Params example_params()
{
    return {
        {"CONFIG_X_MOTOR_MODEL", "24BYJ48_64"},
        {"CONFIG_X_MOTOR_GPIO_A", "10"},
        {"CONFIG_X_MOTOR_GPIO_B", "11"},
        {"CONFIG_X_MOTOR_GPIO_C", "12"},
        {"CONFIG_X_MOTOR_GPIO_D", "13"},
        {"CONFIG_X_MOTOR_MAX_SPEED", "100"},
        {"CONFIG_X_MOTOR_DIRECTION", "1"},
        {"CONFIG_X_MOTOR_FORWARD_DIRECTION", "1"},
        {"CONFIG_X_MOTOR_START_ANGLE", "0"},
        {"CONFIG_X_MOTOR_END_ANGLE", "340"},
        {"CONFIG_X_MOTOR_PHY_START_ANGLE", "-5"},
        {"CONFIG_X_MOTOR_PHY_END_ANGLE", "345"},
        {"CONFIG_X_MOTOR_CONSTRUCT_MASTER_TEETH", "10"},
        {"CONFIG_X_MOTOR_CONSTRUCT_SLAVE_TEETH", "60"},
        {"CONFIG_Y_MOTOR_SUPPORT", "0"},
    };
}

inline void apply(const Params &params)
{
    for (const auto &p : params)
        ASSERT_EQ(motor_param_set(p.first.c_str(), p.second.c_str()), 0) << p.first;
}

class AxisTest : public ::testing::Test {
protected:
    virtual gimbal_user::TimerMode mode() const { return gimbal_user::TimerMode::deterministic; }

    // Brings the axis up with the example parameters plus overrides.
    void up(const Params &overrides = {})
    {
        gimbal_user::install(mode());
        motor_params_reset();
        Params params = example_params();
        for (const auto &o : overrides)
            params[o.first] = o.second;
        apply(params);
        ASSERT_EQ(gimbal_user::axis_up(MOTOR_AXIS_X, &dev), 0);
        hw = dev.config->hw;
        is_up = true;
    }

    void TearDown() override
    {
        if (!is_up)
            return;
        if (mode() == gimbal_user::TimerMode::deterministic)
            stop_and_drain();
        gimbal_user::axis_down(&dev);
    }

    // Hands a command to the tick and queues the rotate work, as a move does.
    void hand_over(int32_t type, int16_t steps, int16_t step_freq, int16_t speed = 0)
    {
        rotate_cmd cmd{};
        cmd.type = type;
        cmd.steps = steps;
        cmd.step_freq = step_freq;
        cmd.speed = speed;
        GIMBAL_STORE(dev.is_rotating, 1);
        motor_set_cmd(&dev, &cmd);
        gimbal_svc->work_queue(&dev.rotate_work);
    }

    // Fires ticks until the axis is at rest; returns the ticks fired.
    long drain() { return gimbal_user::run_until_idle(MOTOR_AXIS_X); }

    // Waits until the rotate work has started the timer.
    void wait_timer_started()
    {
        while (!gimbal_user::timer_active(MOTOR_AXIS_X))
            std::this_thread::yield();
    }

    void fire(int n)
    {
        wait_timer_started();
        for (int i = 0; i < n; i++)
            ASSERT_TRUE(gimbal_user::fire_tick(MOTOR_AXIS_X)) << "tick " << i;
    }

    // motor_stop from another context while this one keeps the ticks going.
    void stop_and_drain()
    {
        std::thread stopper([this] { motor_stop(&dev); });
        while (GIMBAL_LOAD(hw->stop_request) == 0 && GIMBAL_LOAD(dev.is_rotating) == 1 &&
               GIMBAL_LOAD(dev.is_calibrating) == 0)
            std::this_thread::yield();
        drain();
        stopper.join();
        drain();
    }

    motor_dev dev{};
    motor_hw *hw = nullptr;
    bool is_up = false;
};

} // namespace gimbal_test
