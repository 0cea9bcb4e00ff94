// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The core with a timer thread ticking at the programmed rate and real work
// queue threads: waits, stops during a ramp and concurrent calibrations.
#include "axis_fixture.h"

#include <atomic>
#include <vector>

#include "tests/fixtures/child_process.h"

namespace {

using gimbal_test::AxisTest;

// A short axis (5.7 steps per degree, 0..20 degrees inside stops at -2
// and 22: positions 0..113, stops at -11 and 125).
class RealtimeTest : public AxisTest {
protected:
    gimbal_user::TimerMode mode() const override { return gimbal_user::TimerMode::realtime; }

    // Without the ramp every step runs at 1000 per second.
    void up_short(bool ramp = true)
    {
        // The model makes 8 * 64 * 8 = 4096 steps per turn, 11.38 per degree, and the 10:5 teeth
        // halve that to 5.69. So 20 degrees give 113 steps, and the stops at -2 and 22 degrees
        // give -11 and 125, with fractions cut off.
        up({{"CONFIG_X_MOTOR_ACC_AND_DEC_DISABLE", ramp ? "0" : "1"},
            {"CONFIG_X_MOTOR_MODEL", "24BYJ48_64"},
            {"CONFIG_X_MOTOR_CONSTRUCT_MASTER_TEETH", "10"},
            {"CONFIG_X_MOTOR_CONSTRUCT_SLAVE_TEETH", "5"},
            {"CONFIG_X_MOTOR_START_ANGLE", "0"},
            {"CONFIG_X_MOTOR_END_ANGLE", "20"},
            {"CONFIG_X_MOTOR_PHY_START_ANGLE", "-2"},
            {"CONFIG_X_MOTOR_PHY_END_ANGLE", "22"},
            {"CONFIG_X_MOTOR_MAX_SPEED", "0"}});
    }
};

TEST_F(RealtimeTest, WaitingMoveReturnsWhenTheMotionEnds)
{
    up_short(false);
    // With MOTOR_FLAG_WAIT the call returns only after the last tick, so the state can be read at
    // once without polling.
    ASSERT_EQ(motor_move_abs(&dev, MOTOR_FLAG_WAIT, 0, 100), 0);
    EXPECT_EQ(GIMBAL_LOAD(dev.is_rotating), 0);
    EXPECT_EQ(GIMBAL_LOAD(dev.steps), 100);
    ASSERT_EQ(motor_move_rel(&dev, MOTOR_FLAG_WAIT, 0, -40), 0);
    EXPECT_EQ(GIMBAL_LOAD(dev.steps), 60);
    motor_status st{};
    motor_get_status(&st, &dev);
    EXPECT_EQ(st.is_rotating, 0);
    // The direction outlives the motion: the axis rests at 60, yet still reports the sense of the
    // -40 move.
    EXPECT_EQ(st.direction, -1);
}

TEST_F(RealtimeTest, StopDuringTheRampWaitsForTheRampDown)
{
    up_short();
    // MOTOR_FLAG_PHY admits the target 125, past the user maximum of 113, which leaves more room
    // to stop in.
    ASSERT_EQ(motor_move_abs(&dev, MOTOR_FLAG_PHY, 0, 125), 0);
    // At 30 steps the ramp has raised the rate, so the stop has something to ramp down from.
    ASSERT_TRUE(testkit::wait_until([this] { return GIMBAL_LOAD(dev.steps) >= 30; }, 5000));
    motor_stop(&dev);
    EXPECT_EQ(GIMBAL_LOAD(dev.is_rotating), 0);
    EXPECT_FALSE(gimbal_user::timer_active(MOTOR_AXIS_X) && GIMBAL_LOAD(hw->running));
    // Kept to compare again once the work queues are idle; a tick arriving after motor_stop
    // returned would change the position.
    int16_t stopped_at = GIMBAL_LOAD(dev.steps);
    EXPECT_GT(stopped_at, 30);
    EXPECT_LT(stopped_at, 125);
    std::vector<int32_t> rates = gimbal_user::timer_set_hz_rates(MOTOR_AXIS_X);
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.back(), 100); // ramped down to the lowest rate
    gimbal_user::work_wait_idle();
    EXPECT_EQ(GIMBAL_LOAD(dev.steps), stopped_at);
}

TEST_F(RealtimeTest, SecondCalibrationIsRefused)
{
    up_short(false);
    // Without MOTOR_FLAG_WAIT this returns while the calibration still runs, so both calls below
    // meet a busy axis. Even the waiting call from the other thread is refused rather than queued.
    ASSERT_EQ(motor_calibrate(&dev, 0, 1, 1), 0);
    EXPECT_EQ(motor_calibrate(&dev, 0, -1, 1), -GIMBAL_EBUSY);
    std::thread other([this] { EXPECT_EQ(motor_calibrate(&dev, MOTOR_FLAG_WAIT, 1, 0), -GIMBAL_EBUSY); });
    other.join();
    motor_wait_calibrating(&dev);
    EXPECT_EQ(GIMBAL_LOAD(dev.is_calibrating), 0);
    EXPECT_EQ(GIMBAL_LOAD(dev.steps), dev.config->phy_min_steps);
    // Once done, a new calibration is accepted and waited for.
    EXPECT_EQ(motor_calibrate(&dev, MOTOR_FLAG_WAIT, -1, 0), 0);
    EXPECT_EQ(GIMBAL_LOAD(dev.is_calibrating), 0);
    EXPECT_EQ(GIMBAL_LOAD(dev.steps), dev.config->phy_min_steps);
}

// What another thread reads while the axis moves from 0 towards 100 and is
// sent to 60 on the way: whole records of a real path, which goes up and
// (if it passed 60) comes back down once, with the motion seen under way.
void expect_statuses_of_one_path(const std::vector<motor_status> &seen)
{
    ASSERT_FALSE(seen.empty());
    size_t rotating = 0;
    bool coming_back = false;
    for (size_t i = 0; i < seen.size(); ++i) {
        const motor_status &st = seen[i];
        EXPECT_GE(st.steps, 0) << i;
        EXPECT_LE(st.steps, 100) << i;
        EXPECT_TRUE(st.is_rotating == 0 || st.is_rotating == 1) << i;
        EXPECT_EQ(st.is_calibrating, 0) << i;
        EXPECT_TRUE(st.direction == 1 || st.direction == -1) << i;
        rotating += st.is_rotating == 1;
        if (i == 0)
            continue;
        if (st.steps < seen[i - 1].steps) {
            coming_back = true;
        } else if (coming_back) {
            EXPECT_EQ(st.steps, seen[i - 1].steps) << "the path turned twice, at " << i;
        }
    }
    EXPECT_GT(rotating, 0u) << "no status showed the axis moving";
    EXPECT_EQ(seen.back().steps, 60);
    EXPECT_EQ(seen.back().is_rotating, 0);
}

TEST_F(RealtimeTest, RetargetWhileMovingAndStatusFromAnotherThread)
{
    up_short();
    std::atomic<bool> done{false};
    std::vector<motor_status> seen;
    std::thread reader([&] {
        while (!done) {
            motor_status st{};
            motor_get_status(&st, &dev);
            seen.push_back(st);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        motor_status last{};
        motor_get_status(&last, &dev);
        seen.push_back(last);
    });
    ASSERT_EQ(motor_move_abs(&dev, 0, 0, 100), 0);
    ASSERT_TRUE(testkit::wait_until([this] { return GIMBAL_LOAD(dev.steps) >= 30; }, 5000));
    ASSERT_EQ(motor_move_abs(&dev, MOTOR_FLAG_WAIT, 0, 60), 0);
    gimbal_user::work_wait_idle();
    done = true;
    reader.join();
    EXPECT_EQ(GIMBAL_LOAD(dev.steps), 60);
    expect_statuses_of_one_path(seen);
}

} // namespace
