// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The tick: half-steps on the coil lines, the speed ramp, backlash, stops
// and retargeting, driven one tick at a time.
#include "axis_fixture.h"

#include <vector>

namespace {

using gimbal_test::AxisTest;
using gimbal_user::fire_tick;
using gimbal_user::timer_rates;
using gimbal_user::timer_set_hz_rates;

// Rates of the published speed ramp of a model whose top is 1000 steps/s,
// at a few of its indices (the table's percent times 10).
constexpr struct {
    int index;
    int32_t hz;
} kRampAnchors[] = {{0, 100}, {7, 110}, {12, 120}, {30, 210}, {47, 480}, {64, 860}, {92, 990}};

// The climb of a full ramp, checked for its shape rather than against the
// code's own table: whole percent of the top, never falling, a slow start,
// its steepest rise in the middle (3 % a step at most), a flat approach to
// 99 %, and the published rates where the ramp names them.
void expect_ramp_shape(const std::vector<int32_t> &climb)
{
    ASSERT_EQ(climb.size(), 93u);
    size_t steepest = 1;
    for (size_t i = 0; i < climb.size(); ++i) {
        EXPECT_EQ(climb[i] % 10, 0) << i;
        if (i == 0)
            continue;
        const int32_t rise = climb[i] - climb[i - 1];
        EXPECT_GE(rise, 0) << i;
        EXPECT_LE(rise, 30) << i;
        if (rise > climb[steepest] - climb[steepest - 1])
            steepest = i;
    }
    EXPECT_LE(climb[10] - climb[0], 10) << "slow start";
    EXPECT_GE(steepest, 30u) << "steepest rise in the middle";
    EXPECT_LE(steepest, 60u) << "steepest rise in the middle";
    EXPECT_LE(climb[92] - climb[80], 30) << "flat approach";
    for (const auto &a : kRampAnchors)
        EXPECT_EQ(climb[static_cast<size_t>(a.index)], a.hz) << a.index;
}

class EngineTest : public AxisTest {};

// A move too short for the full ramp climbs for half its steps and descends the same entries in
// reverse. Table indices 0 to 9 and then 9 to 0 give seven steps at 100 Hz, three at 110, three
// more at 110 and seven at 100.
TEST_F(EngineTest, TwentyStepsRampUpAndDown)
{
    up();
    hand_over(ROTATE_TO, 20, 1000);
    EXPECT_EQ(drain(), 21); // the 21st tick ends the motion
    std::vector<int32_t> expected = {100, 100, 100, 100, 100, 100, 100, 110, 110, 110,
                                     110, 110, 110, 100, 100, 100, 100, 100, 100, 100};
    EXPECT_EQ(timer_set_hz_rates(MOTOR_AXIS_X), expected);
    EXPECT_EQ(dev.steps, 20);
    EXPECT_EQ(hw->speed_ctrl.curr_idx, 0);
    EXPECT_EQ(dev.is_rotating, 0);
    EXPECT_EQ(dev.rotate_steps, 0);
    EXPECT_EQ(hw->running, 0);
}

TEST_F(EngineTest, FourHundredStepsReachTheTopOfTheTable)
{
    up();
    hand_over(ROTATE_TO, 400, 1000);
    wait_timer_started();
    for (int i = 0; i < 93; i++)
        ASSERT_TRUE(fire_tick(MOTOR_AXIS_X));
    EXPECT_EQ(hw->speed_ctrl.acc_steps, 93);
    EXPECT_EQ(hw->speed_ctrl.curr_idx, 93);
    EXPECT_EQ(hw->speed_ctrl.state, SPEED_UNIFORM);
    EXPECT_EQ(dev.rotate_steps, 307);
    EXPECT_EQ(dev.curr_freq, 990);
    EXPECT_EQ(drain(), 400 - 93 + 1);

    std::vector<int32_t> rates = timer_set_hz_rates(MOTOR_AXIS_X);
    ASSERT_EQ(rates.size(), 400u);
    const std::vector<int32_t> climb(rates.begin(), rates.begin() + 93);
    expect_ramp_shape(climb);
    for (int i = 93; i < 307; i++)
        EXPECT_EQ(rates[i], 990) << i;
    // Down the way it went up.
    for (int j = 0; j < 93; j++)
        EXPECT_EQ(rates[307 + j], climb[92 - j]) << j;
    EXPECT_EQ(rates.back(), 100);
    EXPECT_EQ(dev.steps, 400);
}

// At 500 Hz the climb ends at index 48, so a stop needs 48 more steps to come down: 60 steps
// before the request plus 48 after it make 108.
TEST_F(EngineTest, StopRampsDownOverTheClimbedSteps)
{
    up();
    hand_over(ROTATE_TO, 1000, 500);
    fire(60);
    EXPECT_EQ(hw->speed_ctrl.curr_idx, 48);
    EXPECT_EQ(dev.curr_freq, 500);
    // motor_stop waits for the motion to end, and the motion advances only when this thread fires
    // ticks, so the stop has to run on a thread of its own.
    std::thread stopper([this] { motor_stop(&dev); });
    // The request must be visible before the next tick is fired. Without this wait, drain could
    // run further steps at full speed and the total would no longer be 108.
    while (GIMBAL_LOAD(hw->stop_request) == 0)
        std::this_thread::yield();
    EXPECT_EQ(drain(), 48 + 1);
    // Joining first means the state below is read after motor_stop has returned.
    stopper.join();
    EXPECT_EQ(dev.steps, 108);
    EXPECT_EQ(dev.is_rotating, 0);
    EXPECT_EQ(hw->stop_request, 0);
    std::vector<int32_t> rates = timer_set_hz_rates(MOTOR_AXIS_X);
    ASSERT_EQ(rates.size(), 108u);
    EXPECT_EQ(rates[60], 480);
    EXPECT_EQ(rates.back(), 100);
}

// The ramp table starts at 100 Hz, so a target of 100 or less has nothing to climb. With the ramp
// disabled, even 1000 Hz is used from the first step, and a stop has no descent to wait for.
TEST_F(EngineTest, NoRampAtLowFrequencyOrWhenDisabled)
{
    struct {
        const char *disable;
        int16_t freq;
    } cases[] = {{"0", 100}, {"0", 60}, {"1", 1000}};
    for (const auto &c : cases) {
        up({{"CONFIG_X_MOTOR_ACC_AND_DEC_DISABLE", c.disable}});
        hand_over(ROTATE_BY, 50, c.freq);
        fire(10);
        std::thread stopper([this] { motor_stop(&dev); });
        while (GIMBAL_LOAD(hw->stop_request) == 0)
            std::this_thread::yield();
        EXPECT_EQ(drain(), 1) << "a stop ends the motion on the next tick";
        stopper.join();
        EXPECT_EQ(dev.steps, 10);
        std::vector<int32_t> rates = timer_set_hz_rates(MOTOR_AXIS_X);
        EXPECT_EQ(rates, std::vector<int32_t>(10, c.freq)) << c.freq;
        // The axis is taken down by hand so that the next case can bring it up with other
        // parameters.
        TearDown();
    }
    // gtest calls TearDown once more after the body; clearing is_up tells the fixture that the
    // axis is already down.
    is_up = false;
}

// A new command replaces the rest of the running one but leaves the ramp index where it was. A
// command too slow for the ramp never brings the index down, so the following fast command begins
// its ramp in the middle of the table.
TEST_F(EngineTest, RetargetKeepsTheRampIndex)
{
    up();
    hand_over(ROTATE_BY, 1000, 1000);
    fire(30);
    ASSERT_EQ(hw->speed_ctrl.curr_idx, 30);
    // The step count is taken from the current position: 30 steps done plus 10 makes 40, and the
    // 970 steps left of the first command are dropped.
    hand_over(ROTATE_BY, 10, 50);
    EXPECT_EQ(drain(), 11);
    EXPECT_EQ(gimbal_user::log_count("speed ctrl curr_idx:30 error\n"), 1);
    EXPECT_TRUE(gimbal_user::log_contains(GIMBAL_LOG_ERR, "speed ctrl curr_idx:30 error\n"));
    EXPECT_EQ(hw->speed_ctrl.curr_idx, 30);
    std::vector<int32_t> rates = timer_set_hz_rates(MOTOR_AXIS_X);
    ASSERT_EQ(rates.size(), 40u);
    EXPECT_EQ(std::vector<int32_t>(rates.begin() + 30, rates.end()), std::vector<int32_t>(10, 50));
    EXPECT_EQ(dev.steps, 40);

    hand_over(ROTATE_BY, 200, 1000);
    drain();
    // Both later commands found the index at 30 when they took over, and each logged it once.
    EXPECT_EQ(gimbal_user::log_count("speed ctrl curr_idx:30 error\n"), 2);
    rates = timer_set_hz_rates(MOTOR_AXIS_X);
    // 30 steps of the first command, 10 of the second and 200 of the third, so rates[40] is the
    // third command's first step.
    ASSERT_EQ(rates.size(), 240u);
    EXPECT_EQ(rates[40], 210); // speed_table[30], not 100
    EXPECT_EQ(rates.back(), 100);
    EXPECT_EQ(hw->speed_ctrl.curr_idx, 0);
    EXPECT_EQ(dev.steps, 240);
}

// positive_backlash holds the slack that a positive move would have to take up, from 0 to
// max_backlash. A negative move has the remainder to take: after a positive move the value is 0,
// so turning back costs 5 - 0 = 5 steps.
TEST_F(EngineTest, BacklashTakenWhenTurningBack)
{
    up({{"CONFIG_X_MOTOR_BACKLASH_STEPS", "5"}});
    hand_over(ROTATE_TO, 50, 1000);
    drain();
    EXPECT_EQ(dev.steps, 50);
    EXPECT_EQ(dev.config->positive_backlash, 0);
    EXPECT_EQ(backlash_to_take(&dev, 1), 0);
    EXPECT_EQ(backlash_to_take(&dev, -1), 5);

    // The same position again counts as negative: 5 steps of slack.
    size_t before = timer_set_hz_rates(MOTOR_AXIS_X).size();
    hand_over(ROTATE_TO, 50, 1000);
    // Five slack steps and the ending tick. Slack steps turn the motor but are not counted in
    // dev.steps, which stays at 50.
    EXPECT_EQ(drain(), 6);
    EXPECT_EQ(timer_set_hz_rates(MOTOR_AXIS_X).size() - before, 5u);
    EXPECT_EQ(dev.steps, 50);
    EXPECT_EQ(dev.direction, -1);
    EXPECT_EQ(dev.config->positive_backlash, 5);

    // Going further negative takes no slack; going positive takes all 5.
    hand_over(ROTATE_TO, 40, 1000);
    // Ten counted steps and the ending tick, since the slack was already taken on this side.
    EXPECT_EQ(drain(), 11);
    EXPECT_EQ(dev.steps, 40);
    hand_over(ROTATE_TO, 45, 1000);
    // Five slack steps, five counted steps and the ending tick.
    EXPECT_EQ(drain(), 11);
    EXPECT_EQ(dev.steps, 45);
    EXPECT_EQ(dev.config->positive_backlash, 0);
}

// A raw move does not add the slack to its length, so the slack comes out of the requested steps:
// of 20 steps, 5 take it up and 15 change the position.
TEST_F(EngineTest, RawTravelHasNoBacklashCompensation)
{
    up({{"CONFIG_X_MOTOR_BACKLASH_STEPS", "5"}});
    hand_over(ROTATE_BY_RAW, -20, 1000);
    EXPECT_EQ(drain(), 21);
    EXPECT_EQ(dev.steps, -15); // the first 5 steps took up the slack
    EXPECT_EQ(dev.config->positive_backlash, 5);
}

// The type is one the engine does not know, so the first tick finds no steps to make, drops the
// command and ends the motion.
TEST_F(EngineTest, UnknownCommandTypeOnlyClearsPending)
{
    up();
    hand_over(7, 20, 1000);
    EXPECT_EQ(drain(), 1);
    EXPECT_EQ(dev.cmd_pending, 0);
    EXPECT_EQ(dev.steps, 0);
}

// Groups the recorded writes per tick: the four levels A..D of each step.
std::vector<std::vector<int>> patterns_per_tick(unsigned first_gpio)
{
    std::vector<std::vector<int>> out;
    for (const gimbal_user::GpioWrite &w : gimbal_user::gpio_writes()) {
        if (w.tick == 0)
            continue; // writes outside a tick (init, idle)
        // Ticks are numbered from 1 and tick n goes to row n - 1. Growing the vector on demand
        // leaves an empty row for a tick that wrote nothing.
        if (out.size() < w.tick)
            out.resize(w.tick);
        // Each write adds a pair, the line relative to first_gpio and its level: with first_gpio
        // 10, a high level on gpio 11 adds 1, 1.
        out[w.tick - 1].push_back(w.gpio - first_gpio);
        out[w.tick - 1].push_back(w.level);
    }
    return out;
}

// Replays the motion independently of the engine and compares it tick by tick, line order
// included. It needs the recording of a single motion that began at phase index 0.
void expect_phase_sequence(int phase_direction, int move, int opp)
{
    std::vector<std::vector<int>> ticks = patterns_per_tick(10);
    // One row per step and one for the ending tick. A failed ASSERT leaves this helper alone, and
    // the calling test goes on.
    ASSERT_EQ(ticks.size(), static_cast<size_t>(std::abs(move) + 1));
    int index = 0;
    int d = move > 0 ? 1 : -1;
    for (int t = 0; t < std::abs(move); t++) {
        // The index moves before the pattern is written, so the first step forward shows entry 1,
        // not 0. The remainder of a negative number is negative in C++, hence the added 8: from 0
        // one step back gives -1 and then 7. A phase direction of 0 keeps the index at 0.
        index = ((index + d * phase_direction) % 8 + 8) % 8;
        std::vector<int> expected;
        for (int line = 0; line < 4; line++) {
            expected.push_back(line);
            expected.push_back(opp ? !g_phase_table[index][line] : g_phase_table[index][line]);
        }
        EXPECT_EQ(ticks[t], expected) << "step " << t;
    }
    // The ending tick switches the coils off.
    std::vector<int> idle;
    for (int line = 0; line < 4; line++) {
        idle.push_back(line);
        // With inverted outputs a coil is off when its line is high.
        idle.push_back(opp ? 1 : 0);
    }
    EXPECT_EQ(ticks.back(), idle);
}

TEST_F(EngineTest, CoilPatternFollowsThePhaseTable)
{
    struct {
        const char *direction;
        int phase_direction;
        int move;
        const char *opp;
    } cases[] = {
        {"1", 1, 20, "0"}, {"1", 1, -20, "0"}, {"-1", -1, 20, "0"}, {"0", 0, 12, "0"}, {"1", 1, 9, "1"},
    };
    for (const auto &c : cases) {
        up({{"CONFIG_X_MOTOR_DIRECTION", c.direction}, {"CONFIG_X_MOTOR_GPIO_OPP", c.opp}});
        // Drops the writes made while the axis came up, so the recording holds this motion alone.
        gimbal_user::gpio_clear_writes();
        hand_over(ROTATE_BY, static_cast<int16_t>(c.move), 1000);
        drain();
        SCOPED_TRACE(std::string("direction ") + c.direction + " opp " + c.opp);
        expect_phase_sequence(c.phase_direction, c.move, c.opp[0] == '1');
        EXPECT_EQ(dev.steps, c.move); // counted whatever the coils do
        for (unsigned g = 10; g < 14; g++) {
            EXPECT_EQ(gimbal_user::gpio_level(g), c.opp[0] == '1' ? 1 : 0);
            EXPECT_FALSE(gimbal_user::gpio_held(g));
        }
        TearDown();
    }
    is_up = false;
}

TEST_F(EngineTest, LinesHeldOnlyDuringAMotion)
{
    up();
    EXPECT_EQ(gimbal_user::gpio_request_count(), 1u); // init: request, idle, release
    EXPECT_FALSE(gimbal_user::gpio_held(10));
    hand_over(ROTATE_BY, 5, 1000);
    fire(2);
    // Two of the five steps are done, so the motion is still running and must be holding the first
    // and the last line.
    EXPECT_TRUE(gimbal_user::gpio_held(10));
    EXPECT_TRUE(gimbal_user::gpio_held(13));
    drain();
    EXPECT_FALSE(gimbal_user::gpio_held(10));
    EXPECT_EQ(gimbal_user::gpio_request_count(), 2u);
}

// One bad line number keeps the whole group of four from being requested, but it does not stop the
// axis from coming up or the motion from being counted.
TEST_F(EngineTest, InvalidLineNumbersAreNotRequested)
{
    for (const char *bad : {"512", "-1"}) {
        up({{"CONFIG_X_MOTOR_GPIO_C", bad}});
        std::string message = std::string("invalid motor gpio ") + bad + "\n";
        EXPECT_TRUE(gimbal_user::log_contains(GIMBAL_LOG_ERR, message));
        hand_over(ROTATE_BY, 8, 1000);
        EXPECT_EQ(drain(), 9); // still driven
        EXPECT_EQ(dev.steps, 8);
        EXPECT_EQ(gimbal_user::gpio_request_count(), 0u);
        // The message appears once while the axis comes up and once when the motion starts.
        EXPECT_EQ(gimbal_user::log_count(message), 2);
        TearDown();
    }
    is_up = false;
}

TEST_F(EngineTest, RefusedRequestIsLoggedAndTheMotionDriven)
{
    up();
    // Set after up(), so the failure hits the motion's request and not the one made during init.
    gimbal_user::gpio_fail_next_request(-16);
    hand_over(ROTATE_BY, 8, 1000);
    EXPECT_EQ(drain(), 9);
    EXPECT_TRUE(gimbal_user::log_contains(GIMBAL_LOG_ERR, "x-motor failed to request motor gpios errno -16\n"));
    EXPECT_EQ(dev.steps, 8);
}

TEST_F(EngineTest, FirstMotionStartsTheTimerAtRateZero)
{
    up();
    hand_over(ROTATE_BY, 3, 700);
    drain();
    hand_over(ROTATE_BY, 3, 300);
    drain();
    std::vector<gimbal_user::TimerRate> rates = timer_rates(MOTOR_AXIS_X);
    // Each motion records one timer start and one rate for each of its three steps; the ending
    // tick sets no rate. Index 4 is therefore the second start.
    ASSERT_EQ(rates.size(), 8u);
    EXPECT_TRUE(rates[0].start);
    EXPECT_EQ(rates[0].hz, 0);
    EXPECT_FALSE(rates[1].start);
    EXPECT_EQ(rates[1].hz, 100); // the first tick sets the command's ramp rate
    EXPECT_TRUE(rates[4].start);
    EXPECT_EQ(rates[4].hz, 700); // the last command's target frequency
}

TEST_F(EngineTest, StatusTellsPositionSpeedAndDirectionAndIdleReleasesTheCoils)
{
    up();
    motor_status st{};
    motor_get_status(&st, &dev);
    EXPECT_EQ(st.steps, 0);
    EXPECT_EQ(st.speed, 100);
    EXPECT_EQ(st.is_rotating, 0);
    EXPECT_EQ(st.direction, 1);
    static_assert(sizeof(motor_status) == 16, "16-byte status record");

    hand_over(ROTATE_BY, -7, 1000, 42);
    drain();
    motor_get_status(&st, &dev);
    EXPECT_EQ(st.steps, -7);
    EXPECT_EQ(st.speed, 42);
    EXPECT_EQ(st.direction, -1);

    gimbal_svc->gpio_set_raw_value(11, 1);
    motor_idle(&dev);
    EXPECT_EQ(gimbal_user::gpio_level(11), 0);
}

} // namespace

namespace {

// A stop that comes before the rotate work has started the motion cancels
// the command: nothing moves after motor_stop has returned.
TEST_F(EngineTest, StopBeforeTheMotionStartsCancelsIt)
{
    up();
    rotate_cmd cmd{};
    cmd.type = ROTATE_TO;
    cmd.steps = 50;
    cmd.step_freq = 1000;
    // The command is set up by hand instead of through hand_over, so that the stop can fall
    // between storing the command and queueing the work.
    GIMBAL_STORE(dev.is_rotating, 1);
    motor_set_cmd(&dev, &cmd);
    motor_stop(&dev); // the work is not queued yet: no motion runs
    EXPECT_EQ(dev.is_rotating, 0);
    EXPECT_EQ(dev.cmd_pending, 0);
    EXPECT_EQ(hw->stop_request, 0);
    gimbal_svc->work_queue(&dev.rotate_work);
    // The work runs but finds no pending command, so it starts no timer and there is no tick to
    // drain.
    EXPECT_EQ(drain(), 0);
    EXPECT_EQ(dev.steps, 0);
}

} // namespace

namespace {

// Only interface 0 has a constructor; any other leaves the axis out instead
// of calling an empty slot, and its hardware record stays unnamed.
TEST(InterfaceTest, OnlyTheGpioInterfaceConstructs)
{
    for (const char *interface : {"1", "2", "-1"}) {
        // This is a plain TEST without a fixture, and each interface value needs its own fresh
        // state, so install and reset are repeated in the loop.
        gimbal_user::install(gimbal_user::TimerMode::deterministic);
        motor_params_reset();
        gimbal_test::Params params = gimbal_test::example_params();
        params["CONFIG_X_MOTOR_INTERFACE"] = interface;
        gimbal_test::apply(params);
        motor_dev dev{};
        EXPECT_EQ(gimbal_user::axis_up(MOTOR_AXIS_X, &dev), -1) << interface;
        EXPECT_TRUE(gimbal_user::log_contains(GIMBAL_LOG_ERR, std::string("x-motor: motor interface ") + interface +
                                                                  " not supported\n"));
        EXPECT_EQ(g_motor_hw[MOTOR_AXIS_X].name[0], '\0');

        // Even with the operations filled in, the hardware init finds no record.
        ASSERT_EQ(motor_gpio_interface(&dev), 0);
        EXPECT_EQ(dev.hw_init(&dev), -1);
        EXPECT_EQ(dev.config->hw, nullptr);
        motor_dev_release(&dev);
    }
}

} // namespace
