// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Motion commands on the example axis: bounds, clamping, limits, speeds,
// waits and both calibration variants.
#include "axis_fixture.h"

#include <atomic>
#include <vector>

#include "tests/fixtures/child_process.h"

namespace {

using gimbal_test::AxisTest;

// Checks the motion commands in two stages: what a call leaves in dev for the engine, and where
// the axis ends up once ticks are fired. Tests of targets and speeds read the waiting command
// through pending() and fire no tick in between, so the next call simply overwrites it. Tests that
// need a real position go through move_to(), which drains the motion to its end. The calibration
// tests compare the step counts that runs() rebuilds from the timer record, while the wait tests
// set the dev fields by hand and let a second thread sleep on them.
class CommandsTest : public AxisTest {
protected:
    // The command handed over last (the tick has not run yet).
    rotate_cmd pending()
    {
        // A tick that takes the command clears this flag, so call pending() before fire() or
        // drain(). EXPECT rather than ASSERT, because ASSERT returns without a value and this
        // function returns the command.
        EXPECT_EQ(GIMBAL_LOAD(dev.cmd_pending), 1);
        return dev.cmd;
    }

    void move_to(int16_t position)
    {
        // The physical range lets tests start at the stops themselves, -341 and 23552, which lie
        // outside the default 0..23210. A failed ASSERT leaves this helper only; the calling test
        // carries on.
        ASSERT_EQ(motor_move_abs(&dev, MOTOR_FLAG_PHY, 0, position), 0);
        drain();
        ASSERT_EQ(dev.steps, position);
    }

    // Motions made since install: the steps of each run of the timer.
    std::vector<int> runs()
    {
        std::vector<int> out;
        // A start record opens a new count, and each later rate record is one step of that run.
        // The tick that ends a motion sets no rate, so two 3-step motions give {3, 3}. Steps spent
        // on backlash are counted too. The first record has to be a start, since back() on an
        // empty vector is undefined.
        for (const gimbal_user::TimerRate &r : gimbal_user::timer_rates(MOTOR_AXIS_X)) {
            if (r.start)
                out.push_back(0);
            else
                out.back()++;
        }
        return out;
    }
};

// A sense above 0 picks the upper end; 0 and negative values pick the lower one, whatever their
// size. The flag swaps the usable range 0..23210 for the stops at -341..23552.
TEST_F(CommandsTest, RunToAnEnd)
{
    up();
    struct {
        uint32_t flags;
        int8_t sense;
        int16_t target;
    } cases[] = {
        {0, 1, 23210},   {MOTOR_FLAG_PHY, 1, 23552}, {0, 0, 0},
        {0, -1, 0},      {MOTOR_FLAG_PHY, 0, -341},  {MOTOR_FLAG_PHY, -5, -341},
        {0, 127, 23210},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(motor_rotate_to_end(&dev, c.flags, 50, c.sense), 0);
        rotate_cmd cmd = pending();
        EXPECT_EQ(cmd.type, ROTATE_TO);
        EXPECT_EQ(cmd.steps, c.target) << int(c.sense) << " flags " << c.flags;
        EXPECT_EQ(cmd.speed, 50);
        // One unit of speed is about 6.827 steps/s here: 50 x 6.827 = 341.3, cut to 341.
        EXPECT_EQ(cmd.step_freq, 341);
        // Set when the command is accepted, before any tick has run, so a wait that follows at
        // once has a motion to wait for.
        EXPECT_EQ(dev.is_rotating, 1);
    }
    // Limits replace the ends of the range, so the same calls now stop at 2000 and 100.
    ASSERT_EQ(motor_set_limit(&dev, 100, 2000), 0);
    motor_rotate_to_end(&dev, 0, 0, 1);
    EXPECT_EQ(pending().steps, 2000);
    motor_rotate_to_end(&dev, 0, 0, -1);
    EXPECT_EQ(pending().steps, 100);
}

TEST_F(CommandsTest, AbsoluteMoveBounds)
{
    up();
    EXPECT_EQ(motor_move_abs(&dev, 0, 0, 23211), -GIMBAL_EINVAL);
    EXPECT_TRUE(gimbal_user::log_contains(GIMBAL_LOG_ERR, "abs mv steps_pos:23211 invalid\n"));
    EXPECT_EQ(motor_move_abs(&dev, 0, 0, -1), -GIMBAL_EINVAL);
    EXPECT_TRUE(gimbal_user::log_contains(GIMBAL_LOG_ERR, "abs mv steps_pos:-1 invalid\n"));
    // A refused move must leave neither a command nor the rotating flag, or a waiter would wait
    // for a motion that never comes. Checked before the first accepted move, which sets both.
    EXPECT_EQ(dev.cmd_pending, 0);
    EXPECT_EQ(dev.is_rotating, 0);
    // One step beyond each stop: the flag widens the range but does not remove it.
    EXPECT_EQ(motor_move_abs(&dev, MOTOR_FLAG_PHY, 0, -342), -GIMBAL_EINVAL);
    EXPECT_EQ(motor_move_abs(&dev, MOTOR_FLAG_PHY, 0, 23553), -GIMBAL_EINVAL);

    EXPECT_EQ(motor_move_abs(&dev, MOTOR_FLAG_PHY, 0, 23211), 0);
    EXPECT_EQ(pending().steps, 23211);
    EXPECT_EQ(motor_move_abs(&dev, 0, 0, 23210), 0);
    EXPECT_EQ(pending().steps, 23210);
    // Overwrites the two accepted commands above, which no tick has taken, so the drain runs to 30
    // and not to 23210.
    EXPECT_EQ(motor_move_abs(&dev, 0, 0, 30), 0);
    drain();
    EXPECT_EQ(dev.steps, 30);
}

TEST_F(CommandsTest, RelativeMoveClamping)
{
    up();
    move_to(100);
    struct {
        uint32_t flags;
        int16_t distance;
        int16_t target;
    } cases[] = {
        {0, -500, 0},
        {MOTOR_FLAG_PHY, -500, -341},
        {MOTOR_FLAG_NO_CLAMP, -500, -400},
        {MOTOR_FLAG_NO_CLAMP | MOTOR_FLAG_PHY, -500, -400},
        {0, 30000, 23210},
        {MOTOR_FLAG_PHY, 30000, 23552},
        {MOTOR_FLAG_NO_CLAMP, 32700, 32767}, // the last position a command holds
        {0, 50, 150},
        {0, -100, 0},
    };
    // With no tick between the cases dev.steps stays at 100, and every sum starts there: 100 - 500
    // = -400, which becomes 0, -341 or stays -400 depending on the flags.
    for (const auto &c : cases) {
        EXPECT_EQ(motor_move_rel(&dev, c.flags, 0, c.distance), 0);
        EXPECT_EQ(pending().steps, c.target) << c.distance << " flags " << c.flags;
    }
}

// The sum has to be clamped before it is cut to 16 bits. Even without the range clamp it is held
// to what a command can store: -341 - 32768 = -33109 becomes -32768.
TEST_F(CommandsTest, RelativeMoveSumsWideAtTheSixteenBitEdges)
{
    up();
    struct {
        int16_t from;
        uint32_t flags;
        int16_t distance;
        int16_t target;
    } cases[] = {
        {20000, 0, 20000, 23210}, // 16 bits: -25536, the far end the other way
        {20000, MOTOR_FLAG_PHY, 20000, 23552},
        {20000, MOTOR_FLAG_NO_CLAMP, 20000, 32767},
        {23552, 0, 32767, 23210},
        {100, 0, -32768, 0},
        {-341, MOTOR_FLAG_PHY, -32768, -341},
        {-341, MOTOR_FLAG_NO_CLAMP | MOTOR_FLAG_PHY, -32768, -32768},
        {23210, 0, -32768, 0},
    };
    for (const auto &c : cases) {
        // Really drives the axis, so dev.steps is the start of the sum; its command also replaces
        // the one the previous case left waiting.
        move_to(c.from);
        EXPECT_EQ(motor_move_rel(&dev, c.flags, 0, c.distance), 0);
        EXPECT_EQ(pending().steps, c.target) << c.from << " + " << c.distance << " flags " << c.flags;
    }
}

TEST_F(CommandsTest, Limits)
{
    up();
    // A minimum above the maximum is refused, and the limits in force stay as they were.
    EXPECT_EQ(motor_set_limit(&dev, 2000, 1000), -GIMBAL_EINVAL);
    EXPECT_EQ(dev.config->limit_min, 0);
    EXPECT_EQ(dev.config->limit_max, 23210);

    EXPECT_EQ(motor_set_limit(&dev, 500, 1000), 0);
    EXPECT_EQ(motor_move_abs(&dev, 0, 0, 1001), -GIMBAL_EINVAL);
    EXPECT_EQ(motor_move_abs(&dev, 0, 0, 499), -GIMBAL_EINVAL);
    EXPECT_EQ(motor_move_abs(&dev, MOTOR_FLAG_PHY, 0, 1001), 0); // the stops still apply, not limits

    EXPECT_EQ(motor_set_limit(&dev, 1000, 1000), 0); // equal: cleared
    EXPECT_EQ(dev.config->limit_min, 0);
    EXPECT_EQ(dev.config->limit_max, 23210);

    EXPECT_EQ(motor_set_limit(&dev, -50, 30000), 0); // accepted as given...
    EXPECT_EQ(dev.config->limit_min, -50);
    EXPECT_EQ(dev.config->limit_max, 30000);
    EXPECT_EQ(motor_move_abs(&dev, 0, 0, -1), -GIMBAL_EINVAL); // ...yet bounded by 0..max_steps
    EXPECT_EQ(motor_move_abs(&dev, 0, 0, 23211), -GIMBAL_EINVAL);
    // The end of travel is the narrower of limit and range: min(30000, 23210) upwards and max(-50,
    // 0) downwards.
    motor_rotate_to_end(&dev, 0, 0, 1);
    EXPECT_EQ(pending().steps, 23210);
    motor_rotate_to_end(&dev, 0, 0, -1);
    EXPECT_EQ(pending().steps, 0);
}

// Requests are capped at max_speed, 100, which gives 682 steps/s. Speed 0 skips that cap and takes
// the model's top of 1000, so it is faster than any speed that can be asked for by number.
TEST_F(CommandsTest, RequestedSpeed)
{
    up();
    struct {
        uint16_t speed;
        int16_t cmd_speed;
        int16_t freq;
    } cases[] = {
        {0, 0, 1000},                                         // 0: full speed
        {10, 10, 68},       {100, 100, 682}, {101, 100, 682}, // above max_speed
        {0xFFFF, 100, 682},                                   // a negative request counts as very large
    };
    for (const auto &c : cases) {
        motor_move_abs(&dev, 0, c.speed, 10);
        rotate_cmd cmd = pending();
        EXPECT_EQ(cmd.speed, c.cmd_speed) << c.speed;
        EXPECT_EQ(cmd.step_freq, c.freq) << c.speed;
    }
}

// The sleep is |steps| x 1000 / frequency in ms, kept within 1..500; a frequency of 0 counts as
// 1000. So 600 steps at 10000 give 60, 900 at 0 give 500 instead of 900, and no steps left still
// give 1.
TEST_F(CommandsTest, WaitSleepsForTheRemainingSteps)
{
    up();
    struct {
        int16_t rotate_steps;
        int16_t step_freq;
        unsigned first_sleep;
    } cases[] = {
        {30, 0, 30},    {-30, 0, 30},     {0, 0, 1},    {900, 0, 500},
        {60, 1000, 60}, {600, 10000, 60}, {5, 1000, 5}, {0, 1000, 1},
    };
    for (const auto &c : cases) {
        // No motion runs here: the fields are set by hand, so the remaining steps stay constant
        // and each sleep of a case has the same length.
        GIMBAL_STORE(dev.rotate_steps, c.rotate_steps);
        GIMBAL_STORE(dev.step_freq, c.step_freq);
        GIMBAL_STORE(dev.is_rotating, 1);
        std::atomic<bool> started{false};
        std::vector<unsigned> sleeps;
        std::thread waiter([&] {
            started = true;
            motor_wait_rotating(&dev);
            sleeps = gimbal_user::thread_sleeps();
        });
        while (!started)
            std::this_thread::yield();
        // Nothing else clears the flag; without this store the waiter would loop on and join()
        // would never return.
        GIMBAL_STORE(dev.is_rotating, 0);
        // The waiter fills the plain vector, so it may be read only after the join.
        waiter.join();
        // The flag may drop before the first sleep or, on a slow machine,
        // after several: every sleep is the time the remaining steps take.
        for (unsigned slept : sleeps)
            EXPECT_EQ(slept, c.first_sleep) << c.rotate_steps << "@" << c.step_freq;
    }
    GIMBAL_STORE(dev.rotate_steps, 0);
}

TEST_F(CommandsTest, WaitingFlagHeldUntilTheWaiterSleptOnce)
{
    up();
    // With no step frequency set, 40 steps make a 40 ms sleep; the calibration wait derives its
    // sleep from the same field as the rotation wait.
    GIMBAL_STORE(dev.rotate_steps, 40);
    GIMBAL_STORE(dev.is_calibrating, 1);
    std::vector<unsigned> sleeps;
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        started = true;
        motor_wait_calibrating(&dev);
        sleeps = gimbal_user::thread_sleeps();
    });
    // Dropped while the waiter is in its 40 ms sleep, however late it started.
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    GIMBAL_STORE(dev.is_calibrating, 0);
    waiter.join();
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0], 40u);
    GIMBAL_STORE(dev.rotate_steps, 0);
}

// One variant with its expected state at two moments: at the stop, before any second motion has
// stepped, and after everything has run. Where the axis stays at the stop, both pairs are equal
// and runs has a single entry.
struct CalibrationCase {
    const char *name;
    int8_t sense;
    int sweep;
    std::vector<int> runs; // steps of each motion
    int16_t stop_position; // position set at the stop
    // Slack a positive move would have to take up first: 0 after arriving in the positive
    // direction, all 5 steps after arriving in the negative one.
    uint16_t backlash_at_stop;
    int16_t final_position;
    uint16_t final_backlash;
};

class CalibrationTest : public CommandsTest, public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(CalibrationTest, AgainstTheEndStop)
{
    const CalibrationCase &c = GetParam();
    up({{"CONFIG_X_MOTOR_BACKLASH_STEPS", "5"}});
    // Each step writes four coil lines, so a sweep of 24575 + 23898 steps would record about
    // 194,000 writes that this test never reads.
    gimbal_user::gpio_record_writes(false);
    // The travel is longer than the whole range, so it reaches the stop from any start. Counting
    // on from 1000 would give 25575; the expected 23552 shows that the position is set at the
    // stop, not counted.
    move_to(1000);
    size_t before = runs().size();

    ASSERT_EQ(motor_calibrate(&dev, 0, c.sense, c.sweep), 0);
    EXPECT_EQ(dev.is_calibrating, 1);
    EXPECT_EQ(dev.is_rotating, 1);
    // Only the sign is kept, so sense 2 is stored as 1.
    EXPECT_EQ(dev.calib_direction, c.sense > 0 ? 1 : -1);

    // Run the travel to the stop and look at the state before the second motion.
    wait_timer_started();
    long travel_ticks = 0;
    while (gimbal_user::fire_tick(MOTOR_AXIS_X))
        travel_ticks++;
    // One more than the steps, because the tick that ends the motion is fired but makes no step.
    EXPECT_EQ(travel_ticks, c.runs[0] + 1);
    // What follows the travel is not done by the ticks fired here, so wait for either outcome: the
    // timer started for the second motion, or the calibration finished.
    ASSERT_TRUE(testkit::wait_until(
        [this] { return gimbal_user::timer_active(MOTOR_AXIS_X) || GIMBAL_LOAD(dev.is_calibrating) == 0; }, 5000));
    EXPECT_EQ(GIMBAL_LOAD(dev.steps), c.stop_position);
    EXPECT_EQ(GIMBAL_LOAD(dev.config->positive_backlash), c.backlash_at_stop);
    drain();
    EXPECT_EQ(dev.is_calibrating, 0);
    EXPECT_EQ(dev.is_rotating, 0);

    // Kept in a variable because runs() returns a new vector each time, and both iterators below
    // must come from the same one. The first entries belong to move_to().
    std::vector<int> all = runs();
    std::vector<int> made(all.begin() + before, all.end());
    EXPECT_EQ(made, c.runs);
    EXPECT_EQ(dev.steps, c.final_position);
    EXPECT_EQ(dev.config->positive_backlash, c.final_backlash);
    EXPECT_FALSE(gimbal_user::log_contains(GIMBAL_LOG_NONE, "x-motor is not in calibrating!\n"));
}

// Travel: 682 (10 degrees) + 23552 + 341 = 24575 steps; the second motion of
// a sweep crosses 23893 steps plus the 5 steps of slack.
INSTANTIATE_TEST_SUITE_P(
    Variants, CalibrationTest,
    ::testing::Values(CalibrationCase{"SweepPositive", 1, 1, {24575, 23898}, 23552, 0, -341, 5},
                      CalibrationCase{"SweepNegative", -1, 1, {24575, 23898}, -341, 5, 23552, 0},
                      CalibrationCase{"StayPositive", 1, 0, {24575}, 23552, 0, 23552, 0},
                      CalibrationCase{"StayNegative", -1, 0, {24575}, -341, 5, -341, 5},
                      // sense 2: travel by its sign, target chosen by 2 != forward_direction
                      CalibrationCase{"SenseTwoSweepStays", 2, 1, {24575}, 23552, 0, 23552, 0},
                      CalibrationCase{"SenseTwoStaySweeps", 2, 0, {24575, 23898}, 23552, 0, -341, 5}),
    [](const ::testing::TestParamInfo<CalibrationCase> &info) { return std::string(info.param.name); });

// Zero names no stop to travel to, so it is refused here, although motor_rotate_to_end takes it as
// the lower end.
TEST_F(CommandsTest, CalibrationSenseZeroRefused)
{
    up();
    EXPECT_EQ(motor_calibrate(&dev, 0, 0, 1), -GIMBAL_EINVAL);
    EXPECT_EQ(dev.is_calibrating, 0);
}

TEST_F(CommandsTest, SecondCalibrationIsBusyAndStopDoesNothing)
{
    up();
    ASSERT_EQ(motor_calibrate(&dev, 0, 1, 0), 0);
    EXPECT_EQ(motor_start_calibration(&dev, 1, 0), -GIMBAL_EBUSY);
    fire(10);
    // A stop that waited for the motion to end would hang the test, since the ticks are fired by
    // this same thread, further down.
    motor_stop(&dev); // returns at once: a calibration runs to its end
    EXPECT_EQ(hw->stop_request, 0);
    drain();
    EXPECT_EQ(dev.steps, 23552);
}

TEST_F(CommandsTest, CalibrationWorkWithoutRequestStillRuns)
{
    up();
    // Stands in for motor_calibrate, which would also set is_calibrating. The work logs the
    // missing flag but still travels; as the target equals the positive stop, no second motion
    // follows.
    dev.calib_direction = 1;
    dev.calib_target = 23552;
    gimbal_svc->work_queue(&dev.calibrate_work);
    drain();
    EXPECT_TRUE(gimbal_user::log_contains(GIMBAL_LOG_NONE, "x-motor is not in calibrating!\n"));
    EXPECT_EQ(dev.steps, 23552);
}

} // namespace
