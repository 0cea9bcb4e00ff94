// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The control interface of a loaded module: open and release, the command
// checks, the four records byte for byte, the actions and their refusals.
#include <array>
#include <chrono>
#include <thread>

#include "chardev_fixture.h"
#include "tests/fixtures/child_process.h"

namespace chardev_test {
namespace {

using gimbal_user::TimerMode;

// Drives a loaded module through motor_open, motor_release and motor_ioctl, and checks return
// codes, record bytes, log lines, coil levels and final positions. IoctlTest loads both axes on
// the deterministic timer, where an accepted move stands still until the test fires ticks, so
// states in the middle of a motion can be checked without races. RealtimeTest loads the same axes
// with timers that run on their own, for waiting, stopping and unloading during a motion. Both
// start with an empty log, so exact log comparisons see only what the test caused.
constexpr int NONE = GIMBAL_LOG_NONE;
constexpr int ERR = GIMBAL_LOG_ERR;

using Record = std::array<uint8_t, 16>;

// Fires n ticks of a deterministic timer, waiting for the work item to have
// started it before each.
void fire(int id, int n)
{
    // The move is started by a work item on another thread, so fire_tick can fail at first; each
    // tick is retried for up to 2000 ms. A failed ASSERT leaves only this helper, not the calling
    // test.
    for (int i = 0; i < n; i++)
        ASSERT_TRUE(testkit::wait_until([id] { return gimbal_user::fire_tick(id); }, 2000));
}

void run_to_rest(int id)
{
    // Fires the remaining ticks of the axis until it is at rest; a negative result is reported as
    // a failure.
    ASSERT_GE(gimbal_user::run_until_idle(id), 0);
}

// Reads four consecutive lines starting at first_line: 10 for the pan axis (10 to 13), 20 for the
// tilt axis (20 to 23), as set in the fixture's parameters.
std::array<int, 4> levels(unsigned first_line)
{
    return {gimbal_user::gpio_level(first_line), gimbal_user::gpio_level(first_line + 1),
            gimbal_user::gpio_level(first_line + 2), gimbal_user::gpio_level(first_line + 3)};
}

const std::array<int, 4> idle_levels{0, 0, 0, 0};

class IoctlTest : public ModuleTest {
protected:
    // load_both clears the log after loading, so the registration messages don't show up in the
    // comparisons below.
    void SetUp() override { load_both(); }
};

TEST_F(IoctlTest, OpenIsForReadingOnly)
{
    EXPECT_EQ(motor_open(x(), 0), 0);
    EXPECT_TRUE(log_lines().empty());
    EXPECT_EQ(motor_open(x(), 1), -GIMBAL_EACCES);
    EXPECT_EQ(log_lines(), (std::vector<Line>{{NONE, "You can't open the RO devices RW!\n"}}));
}

TEST_F(IoctlTest, ClosingSwitchesTheCoilsOff)
{
    ASSERT_EQ(action(x(), MOTOR_ACTION_ABS, 0, 0, 50), 0);
    fire(0, 3);
    // Three ticks into the move at least one coil is driven, which gives the check after the
    // release its meaning.
    EXPECT_NE(levels(10), idle_levels);
    EXPECT_EQ(motor_release(x()), 0);
    EXPECT_EQ(levels(10), idle_levels);
    // Closing does not cancel the move: the remaining ticks still bring the axis to 50.
    run_to_rest(0);
    EXPECT_EQ(status(x()).steps, 50);
}

// One malformed command word, with the error and the single log line it must produce.
struct CommandCase {
    const char *name;
    unsigned cmd;
    long result;
    const char *message;
};

// Takes the loaded axes from IoctlTest and the case from the parameter interface.
class CommandCheckTest : public IoctlTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandCheckTest, MalformedCommandIsRefusedWithItsMessage)
{
    Record buf{};
    EXPECT_EQ(ioctl(x(), GetParam().cmd, buf.data()), GetParam().result);
    EXPECT_EQ(log_lines(), (std::vector<Line>{{ERR, GetParam().message}}));
    // The zeroed buffer must come back unchanged, so a refused command writes nothing to the
    // caller.
    EXPECT_EQ(buf, Record{});
    EXPECT_EQ(x()->is_rotating, 0);
}

// The words follow the Linux ioctl layout: direction in the top two bits, then size, type byte and
// number. 0x8008DE00, for instance, is a read of 8 bytes with type 0xDE and number 0, refused
// because the info record has 16 bytes. 0x0000DF09 is wrong in both type and number and must
// report the type, which fixes the order of the two checks.
INSTANTIATE_TEST_SUITE_P(
    Ioctl, CommandCheckTest,
    ::testing::Values(
        CommandCase{"number_above_four", 0x0000DE05u, -GIMBAL_ENOTTY, "gpio motors cmd NR error!\n"},
        CommandCase{"other_type_byte", 0x4010DF03u, -GIMBAL_ENOTTY, "gpio motors cmd type error!\n"},
        CommandCase{"type_checked_before_number", 0x0000DF09u, -GIMBAL_ENOTTY, "gpio motors cmd type error!\n"},
        CommandCase{"action_with_both_directions", 0xC010DE03u, -GIMBAL_ENOIOCTLCMD, "unsupported gpio motors cmd\n"},
        CommandCase{"info_with_wrong_size", 0x8008DE00u, -GIMBAL_ENOIOCTLCMD, "unsupported gpio motors cmd\n"},
        CommandCase{"dump_with_a_direction", 0x8010DE04u, -GIMBAL_ENOIOCTLCMD, "unsupported gpio motors cmd\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(IoctlTest, InfoRecordOfTheExampleAxis)
{
    Record buf;
    // The fill pattern shows that the module writes all 16 bytes: a padding byte it left alone
    // would read 0xa5 instead of 0.
    buf.fill(0xa5);
    ASSERT_EQ(ioctl(x(), MOTOR_IOC_GET_INFO, buf.data()), 0);
    // 340, 100, 23210, -341, 23552, 0, 1 and three zero bytes, little-endian.
    EXPECT_EQ(buf,
              (Record{0x54, 0x01, 0x64, 0x00, 0xaa, 0x5a, 0xab, 0xfe, 0x00, 0x5c, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
}

// The position is 0 without any calibration, and speed already holds the maximum before a first
// move has set it.
TEST_F(IoctlTest, StatusRecordRightAfterLoad)
{
    Record buf;
    buf.fill(0xa5);
    ASSERT_EQ(ioctl(x(), MOTOR_IOC_GET_STATUS, buf.data()), 0);
    // steps 0, speed = max_speed 100, not rotating or calibrating, direction 1.
    EXPECT_EQ(buf, (Record{0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(IoctlTest, RecordsAreReadAtTheirOffsets)
{
    // limit: min at 0, max at 2; the rest ignored.
    Record limit{0x64, 0x00, 0xc8, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // 0x0064 is 100 and 0x00c8 is 200, little-endian. The non-zero bytes behind them would show up
    // if the module read a field at a wrong offset.
    ASSERT_EQ(ioctl(x(), MOTOR_IOC_SET_LIMIT, limit.data()), 0);
    EXPECT_EQ(x()->config->limit_min, 100);
    EXPECT_EQ(x()->config->limit_max, 200);

    // action: type 1 at 0, flags 0 at 4, speed 50 at 8, value 150 at 10.
    Record abs{0x01, 0, 0, 0, 0, 0, 0, 0, 0x32, 0x00, 0x96, 0x00, 0xff, 0xff, 0xff, 0xff};
    // The target 150 lies inside the limits 100 to 200 set just above, so the move is accepted.
    // The record's speed of 50 then replaces the default 100 in the status.
    ASSERT_EQ(ioctl(x(), MOTOR_IOC_ACTION, abs.data()), 0);
    run_to_rest(0);
    motor_status s = status(x());
    EXPECT_EQ(s.steps, 150);
    EXPECT_EQ(s.speed, 50);
}

TEST_F(IoctlTest, UnreadableOrUnwritableMemoryGivesEfault)
{
    // Address 16 lies in the fake's unmapped first page, so copies fail in both directions: the
    // two GET commands on writing, the other two on reading.
    const void *bad = reinterpret_cast<const void *>(chardev_fake::bad_user_address);
    for (unsigned cmd : {MOTOR_IOC_GET_INFO, MOTOR_IOC_GET_STATUS, MOTOR_IOC_SET_LIMIT, MOTOR_IOC_ACTION})
        EXPECT_EQ(ioctl(x(), cmd, bad), -GIMBAL_EFAULT) << std::hex << cmd;
    EXPECT_TRUE(log_lines().empty());
    // A failed copy must not be acted on: the limit keeps its loaded value and no move starts.
    EXPECT_EQ(x()->config->limit_max, 23210);
    EXPECT_EQ(x()->is_rotating, 0);
}

// Types 6 and -1 lie just outside the accepted range on either side; the message prints the type
// as a signed number.
TEST_F(IoctlTest, UnknownActionTypes)
{
    EXPECT_EQ(action(x(), 6, 0, 0, 0), -GIMBAL_EINVAL);
    EXPECT_EQ(action(x(), -1, 0, 0, 0), -GIMBAL_EINVAL);
    EXPECT_EQ(log_lines(),
              (std::vector<Line>{{ERR, "motor_action unknown type:6!\n"}, {ERR, "motor_action unknown type:-1!\n"}}));
}

// Three requests in sequence: 2000 to 1000 is reversed and refused, 100 to 200 is accepted, and
// the equal pair 1000 and 1000 is no one-point range but restores the full user range 0 to 23210.
TEST_F(IoctlTest, LimitsAreCheckedAndClearedByEqualValues)
{
    motor_limit limit{};
    limit.min = 2000;
    limit.max = 1000;
    EXPECT_EQ(ioctl(x(), MOTOR_IOC_SET_LIMIT, &limit), -GIMBAL_EINVAL);
    limit.min = 100;
    limit.max = 200;
    EXPECT_EQ(ioctl(x(), MOTOR_IOC_SET_LIMIT, &limit), 0);
    limit.min = limit.max = 1000;
    EXPECT_EQ(ioctl(x(), MOTOR_IOC_SET_LIMIT, &limit), 0);
    EXPECT_EQ(x()->config->limit_min, 0);
    EXPECT_EQ(x()->config->limit_max, 23210);
}

TEST_F(IoctlTest, MovesReachTheirTargets)
{
    ASSERT_EQ(action(x(), MOTOR_ACTION_ABS, 0, 0, 200), 0);
    run_to_rest(0);
    EXPECT_EQ(status(x()).steps, 200);

    // The distance counts from the position reached before: 200 - 50 = 150.
    ASSERT_EQ(action(x(), MOTOR_ACTION_REL, 0, 0, -50), 0);
    run_to_rest(0);
    EXPECT_EQ(status(x()).steps, 150);

    // Outside the user range: refused, nothing moves.
    EXPECT_EQ(action(x(), MOTOR_ACTION_ABS, 0, 0, 23211), -GIMBAL_EINVAL);
    EXPECT_EQ(log_lines(), (std::vector<Line>{{ERR, "abs mv steps_pos:23211 invalid\n"}}));
    EXPECT_EQ(x()->is_rotating, 0);
}

// Each case first moves to a known position, then asks for a distance that leads out of the user
// range. 20000 + 20000 = 40000 would become -25536 in 16 bits and send the axis to the lower end;
// it must stop at 23210 instead. The tilt cases do the same near its bound of 113, the last one
// starting on the bound itself, where the move has no distance left to cover.
TEST_F(IoctlTest, RelativeMovesNeverWrapOnEitherAxis)
{
    // Sums past 32767 end at the upper bound, not at the other end.
    struct {
        motor_dev *dev;
        int axis;
        int16_t from;
        int16_t distance;
        int16_t end;
    } cases[] = {
        {x(), 0, 20000, 20000, 23210},
        {x(), 0, 100, -32768, 0},
        {y(), 1, 100, 32700, 113},
        {y(), 1, 113, 32767, 113},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(action(c.dev, MOTOR_ACTION_ABS, 0, 0, c.from), 0);
        run_to_rest(c.axis);
        ASSERT_EQ(action(c.dev, MOTOR_ACTION_REL, 0, 0, c.distance), 0);
        run_to_rest(c.axis);
        EXPECT_EQ(status(c.dev).steps, c.end) << "axis " << c.axis << " from " << c.from << " by " << c.distance;
    }
}

// The values 0x0101 and 0x0100 share a non-zero high byte, so a test of the whole 16-bit value
// would send both runs to the upper end.
TEST_F(IoctlTest, RunToAnEndTakesTheSenseFromTheLowByte)
{
    // 0x0101: low byte 1, toward the upper end.
    ASSERT_EQ(action(y(), MOTOR_ACTION_TO_END, 0, 0, 0x0101), 0);
    run_to_rest(1);
    EXPECT_EQ(status(y()).steps, 113);
    // 0x0100: low byte 0, toward the lower end.
    ASSERT_EQ(action(y(), MOTOR_ACTION_TO_END, 0, 0, 0x0100), 0);
    run_to_rest(1);
    EXPECT_EQ(status(y()).steps, 0);
    // With the end stops as bounds.
    ASSERT_EQ(action(y(), MOTOR_ACTION_TO_END, MOTOR_FLAG_PHY, 0, 1), 0);
    run_to_rest(1);
    // MOTOR_FLAG_PHY moves the goal from the user bound 113 to the end stop at 125.
    EXPECT_EQ(status(y()).steps, 125);
}

TEST_F(IoctlTest, EveryActionIsRefusedWhileACalibrationRuns)
{
    // No ticks are fired until run_to_rest below, so the calibration stays in progress during all
    // the refusals.
    ASSERT_EQ(action(y(), MOTOR_ACTION_CALIBRATE_SWEEP, 0, 0, 1), 0);
    EXPECT_EQ(status(y()).is_calibrating, 1);
    // Type 6 is unknown, yet it gives -GIMBAL_EBUSY and no message here: the calibration check
    // comes before the look at the type.
    for (int32_t type : {MOTOR_ACTION_STOP, MOTOR_ACTION_ABS, MOTOR_ACTION_CALIBRATE_STAY, 6})
        EXPECT_EQ(action(y(), type, 0, 0, 1), -GIMBAL_EBUSY) << type;
    // The other axis is not affected.
    EXPECT_EQ(action(x(), MOTOR_ACTION_STOP, 0, 0, 0), 0);

    run_to_rest(1);
    motor_status s = status(y());
    EXPECT_EQ(s.is_calibrating, 0);
    EXPECT_EQ(s.steps, -11); // swept across to the lower end stop
    EXPECT_EQ(action(y(), MOTOR_ACTION_ABS, 0, 0, 10), 0);
    run_to_rest(1);
    EXPECT_EQ(status(y()).steps, 10);
    EXPECT_TRUE(log_lines().empty());
}

// With value 1 this calibration ends at the upper stop, 125, where the sweep above crosses to -11.
// Value 0 is refused for this type.
TEST_F(IoctlTest, CalibrationThatStaysEndsAtTheStop)
{
    ASSERT_EQ(action(y(), MOTOR_ACTION_CALIBRATE_STAY, 0, 0, 1), 0);
    run_to_rest(1);
    EXPECT_EQ(status(y()).steps, 125);
    EXPECT_EQ(action(y(), MOTOR_ACTION_CALIBRATE_STAY, 0, 0, 0), -GIMBAL_EINVAL);
}

TEST_F(IoctlTest, AxisWhoseSupportFlagIsClearedIgnoresEverything)
{
    // Cleared after the load, so the device exists but its commands return 0 without effect. Even
    // the wrong type byte 0xDF, an error on a supported axis, passes without a message.
    g_motor_support[MOTOR_AXIS_Y] = 0;
    Record buf{};
    EXPECT_EQ(ioctl(y(), 0x4010DF03u, buf.data()), 0);
    EXPECT_EQ(ioctl(y(), MOTOR_IOC_GET_INFO, buf.data()), 0);
    EXPECT_EQ(buf, Record{});
    EXPECT_TRUE(log_lines().empty());
    // Restored so that the unload in TearDown finds the flag as the load left it. The checks above
    // are EXPECTs, so a failure does not skip this line.
    g_motor_support[MOTOR_AXIS_Y] = 1;
}

// The lines are compared in full and in order, so a changed field name or spacing fails here. A
// null argument is accepted, as the dump goes to the log.
TEST_F(IoctlTest, DumpWritesFiveLinesWithoutLevel)
{
    EXPECT_EQ(ioctl(x(), MOTOR_IOC_DUMP, nullptr), 0);
    EXPECT_EQ(log_lines(),
              (std::vector<Line>{{NONE, "name:x-motor, steps:0 speed:100 step_freq:0 curr_freq:0 is_rotating:0 "
                                        "is_calibrating:0 rotate_steps:0 rotate_index:0 direction:1 "
                                        "max_backlash:0 positive_backlash:0\n"},
                                 {NONE, "start_angle:0 end_angle:340 max_steps:23210 limit_min:0 "
                                        "limit_max:23210 forward_direction:1 step0_angle:0 max_speed:100\n"},
                                 {NONE, "model: name:24BYJ48_64 phase:4 teeth:8 r_ration:64 r_ration_div:1 "
                                        "beats:8 start_freq:500 response_freq:1000\n"},
                                 {NONE, "construct: phy_min_steps:-341 phy_max_steps:23552 phy_start_angle:-5 "
                                        "phy_end_angle:345 master teeth:10 slave teeth:60\n"},
                                 {NONE, "-------------------------------------------\n"}}));
}

// Built on ModuleTest, not IoctlTest, because the load itself is under test. The appended angles
// come after those in x_params and override them: start 2 against end 0.
TEST_F(ModuleTest, LoadWithStartAboveEndFails)
{
    prepare(std::string(x_params) + "CONFIG_Y_MOTOR_SUPPORT=0\nCONFIG_X_MOTOR_START_ANGLE=2\n"
                                    "CONFIG_X_MOTOR_END_ANGLE=0\n");
    EXPECT_NE(load(), 0);
    EXPECT_TRUE(gimbal_user::log_contains(
        GIMBAL_LOG_ERR, "motor angle error: CONFIG_X_MOTOR_START_ANGLE 2 is above CONFIG_X_MOTOR_END_ANGLE 0\n"));
    EXPECT_EQ(g_motor_devs[MOTOR_AXIS_X], nullptr);
}

// With timers that tick on their own, as in the kernel.
class RealtimeTest : public ModuleTest {
protected:
    void SetUp() override { load_both(TimerMode::realtime); }

    // Polls for up to 5 seconds until a single status record shows the axis both rotating and
    // beyond the given position, so a test can act in the middle of a motion.
    static bool moving(motor_dev *dev, int16_t past)
    {
        return testkit::wait_until(
            [dev, past] {
                motor_status s = status(dev);
                return s.is_rotating && s.steps > past;
            },
            5000);
    }
};

// The test fires no ticks, so the waiting call needs a timer that runs on its own. Position and
// coils are checked straight after the return, with no further wait.
TEST_F(RealtimeTest, WaitingMoveReturnsAtTheTargetWithCoilsOff)
{
    ASSERT_EQ(action(y(), MOTOR_ACTION_ABS, MOTOR_FLAG_WAIT, 0, 60), 0);
    motor_status s = status(y());
    EXPECT_EQ(s.steps, 60);
    EXPECT_EQ(s.is_rotating, 0);
    EXPECT_EQ(levels(20), idle_levels);
}

TEST_F(RealtimeTest, StopEndsALongMoveEarly)
{
    ASSERT_EQ(action(x(), MOTOR_ACTION_ABS, 0, 0, 20000), 0);
    ASSERT_TRUE(moving(x(), 20));
    // The stop has to return with the axis at rest, as the status is read at once. The position
    // must lie between 20 and 20000: the move had begun and was cut short.
    ASSERT_EQ(action(x(), MOTOR_ACTION_STOP, 0, 0, 0), 0);
    motor_status s = status(x());
    EXPECT_EQ(s.is_rotating, 0);
    EXPECT_LT(s.steps, 20000);
    EXPECT_GT(s.steps, 20);
    EXPECT_EQ(levels(10), idle_levels);
}

TEST_F(RealtimeTest, UnloadDuringAMotionStopsItFirst)
{
    ASSERT_EQ(action(x(), MOTOR_ACTION_ABS, 0, 0, 20000), 0);
    ASSERT_TRUE(moving(x(), 10));
    // Unloaded here and not in TearDown, so the checks can see what is left: no timer, no pending
    // work, no device record and no driven coil.
    unload();
    EXPECT_FALSE(gimbal_user::timer_active(0));
    EXPECT_TRUE(gimbal_user::work_idle());
    EXPECT_EQ(chardev_fake::registry().live_records, 0);
    EXPECT_EQ(levels(10), idle_levels);
}

TEST_F(RealtimeTest, UnloadDuringACalibrationLetsItFinish)
{
    ASSERT_EQ(action(y(), MOTOR_ACTION_CALIBRATE_SWEEP, 0, 0, 1), 0);
    // The bound of -1000 lies far below the lower end stop at -11, so the position always passes
    // and this waits just for the rotation to begin.
    ASSERT_TRUE(moving(y(), -1000));
    unload();
    EXPECT_FALSE(gimbal_user::timer_active(1));
    EXPECT_TRUE(gimbal_user::work_idle());
    EXPECT_EQ(chardev_fake::registry().live_records, 0);
    // The unload must not leave a log line that mentions calibrating.
    for (const Line &l : log_lines())
        EXPECT_EQ(l.text.find("calibrating"), std::string::npos) << l.text;
}

} // namespace
} // namespace chardev_test
