// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Module load and unload: what is registered per axis, the messages, and
// that every failure leaves nothing of the failed axis behind.
#include "chardev_fixture.h"

namespace chardev_test {
namespace {

using chardev_fake::devt;
using chardev_fake::registry;
using chardev_fake::Step;

// Loads the module under different parameters and injected failures, then compares the fake's
// registry and the log with what each case should leave. Two outcomes are kept apart: a bad model
// or angle fails motor_init and removes an axis already registered, while a failed registration
// step drops just that axis and the load still returns 0. Tests call prepare() first, since it
// resets the fake, the major number and the log, and make their own changes before load().
constexpr int ERR = GIMBAL_LOG_ERR;
constexpr int INFO = GIMBAL_LOG_INFO;

const Line registered_x{INFO, "Registered character driver x-motor\n"};
const Line registered_y{INFO, "Registered character driver y-motor\n"};

// Holds the two end states shared by the tests: the tilt axis alone, and nothing at all.
class LoadTest : public ModuleTest {
protected:
    void expect_only_y_registered()
    {
        // The tilt axis keeps minor 1 even when it is the only one, so minors belong to axes and
        // are not handed out in order of success.
        const auto &r = registry();
        EXPECT_EQ(r.regions, (std::map<uint32_t, std::string>{{devt(151, 1), "motor"}}));
        EXPECT_EQ(r.cdevs, (std::set<uint32_t>{devt(151, 1)}));
        EXPECT_EQ(r.classes, (std::set<std::string>{"y-motor"}));
        EXPECT_EQ(r.devices, (std::map<std::string, uint32_t>{{"y-motor", devt(151, 1)}}));
        // A single live record shows that the record of the failed pan axis was freed, or never
        // allocated.
        EXPECT_EQ(r.live_records, 1);
        EXPECT_EQ(x(), nullptr);
        ASSERT_NE(y(), nullptr);
        EXPECT_FALSE(gimbal_user::timer_active(0));
    }

    static void expect_nothing_registered()
    {
        const auto &r = registry();
        EXPECT_TRUE(r.regions.empty());
        EXPECT_TRUE(r.cdevs.empty());
        EXPECT_TRUE(r.classes.empty());
        EXPECT_TRUE(r.devices.empty());
        // Checks the allocation count besides the four registries, because a leaked device record
        // would not show in any of them.
        EXPECT_EQ(r.live_records, 0);
        EXPECT_EQ(x(), nullptr);
        EXPECT_EQ(y(), nullptr);
    }
};

TEST_F(LoadTest, RegistersBothAxesAndUnloadRemovesEverything)
{
    prepare(std::string(x_params) + y_params + y_model);
    ASSERT_EQ(load(), 0);

    EXPECT_EQ(log_lines(), (std::vector<Line>{registered_x, registered_y}));
    const auto &r = registry();
    // Both axes share major 151 and the region name \"motor\"; the minor is the axis index.
    EXPECT_EQ(r.regions, (std::map<uint32_t, std::string>{{devt(151, 0), "motor"}, {devt(151, 1), "motor"}}));
    EXPECT_EQ(r.cdevs, (std::set<uint32_t>{devt(151, 0), devt(151, 1)}));
    EXPECT_EQ(r.classes, (std::set<std::string>{"x-motor", "y-motor"}));
    EXPECT_EQ(r.devices, (std::map<std::string, uint32_t>{{"x-motor", devt(151, 0)}, {"y-motor", devt(151, 1)}}));
    EXPECT_EQ(x()->devt, devt(151, 0));
    EXPECT_EQ(x()->steps, 0);
    EXPECT_EQ(x()->speed, 100);
    EXPECT_EQ(x()->direction, 1);

    unload();
    expect_nothing_registered();
    // Still the two lines from the load: unloading adds no message.
    EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(LoadTest, UnsupportedTiltAxisLeavesOnlyThePanDevice)
{
    // The tilt model is not given either, yet the load succeeds: an axis switched off is not
    // checked for its configuration.
    prepare(std::string(x_params) + "CONFIG_Y_MOTOR_SUPPORT=0\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(log_lines(), (std::vector<Line>{registered_x}));
    EXPECT_EQ(registry().regions, (std::map<uint32_t, std::string>{{devt(151, 0), "motor"}}));
    EXPECT_EQ(registry().devices, (std::map<std::string, uint32_t>{{"x-motor", devt(151, 0)}}));
    EXPECT_EQ(y(), nullptr);
}

// A parameter text that must fail the load, with the complete log expected from it.
struct ConfigFailure {
    const char *name;
    std::string params;
    std::vector<Line> log;
};

class ConfigFailureTest : public LoadTest, public ::testing::WithParamInterface<ConfigFailure> {};

// A wrong model or angle fails the whole load, after undoing an axis that
// was already registered.
TEST_P(ConfigFailureTest, FailsTheLoadAndLeavesNothingRegistered)
{
    prepare(GetParam().params);
    EXPECT_EQ(load(), -1);
    EXPECT_EQ(log_lines(), GetParam().log);
    // Also covers the cases where the pan axis had logged its registration before the tilt axis
    // failed.
    expect_nothing_registered();
}

// The first and third cases fail on axis 1, so registered_x comes first in the log and the pan
// axis has to be undone. The second fails on axis 0 before anything is registered, and shows that
// model names are matched by case. In the third, the end stop at 1 degree lies above the user
// start at 0, so the user range is not inside the stops.
INSTANTIATE_TEST_SUITE_P(
    Load, ConfigFailureTest,
    ::testing::Values(
        ConfigFailure{"missing_tilt_model_undoes_pan",
                      std::string(x_params) + y_params,
                      {registered_x, {ERR, "motor model (null) match failed\n"}, {ERR, "motor 1 init failed\n"}}},
        ConfigFailure{"model_name_in_lower_case",
                      std::string(x_params) + y_params + "CONFIG_X_MOTOR_MODEL=24byj48_64\n" + y_model,
                      {{ERR, "motor model 24byj48_64 match failed\n"}, {ERR, "motor 0 init failed\n"}}},
        ConfigFailure{"tilt_angles_outside_end_stops",
                      std::string(x_params) + y_params + y_model + "CONFIG_Y_MOTOR_PHY_START_ANGLE=1\n",
                      {registered_x,
                       {ERR, "motor angle error: phy start:1 phy end:11 usr start:0 usr end:10\n"},
                       {ERR, "motor 1 init failed\n"}}}),
    [](const auto &info) { return std::string(info.param.name); });

// One failing step: inject arms it in the fake, and log holds the lines the pan axis leaves.
struct StepFailure {
    const char *name;
    void (*inject)();
    std::vector<Line> log; // before y's registration message
};

// Makes the pan axis's hardware record unusable once its configuration is
// known, as a board without that interface would.
void break_pan_hardware_record()
{
    // Runs inside the first record allocation, which is the pan axis's, so the name was intact
    // while the configuration was checked and is empty when the hardware init comes.
    g_motor_hw[MOTOR_AXIS_X].name[0] = '\0';
}

class StepFailureTest : public LoadTest, public ::testing::WithParamInterface<StepFailure> {};

// A registration step that fails leaves the axis out, undoes what it had
// got so far, and the load goes on with the other axis.
TEST_P(StepFailureTest, LeavesThePanAxisOutAndRegistersTheTiltAxis)
{
    prepare(std::string(x_params) + y_params + y_model);
    // Must follow prepare(), whose install() would clear the injected failure.
    GetParam().inject();
    // The failure is used up by the pan axis, which loads first, so the tilt axis passes the same
    // step.
    ASSERT_EQ(load(), 0);

    std::vector<Line> expected = GetParam().log;
    expected.push_back(registered_y);
    EXPECT_EQ(log_lines(), expected);
    expect_only_y_registered();

    // Unloading must also cope with the pan slot being null.
    unload();
    expect_nothing_registered();
}

// Ordered by how far the pan axis gets, so each case has more to undo than the one before. A
// failed allocation leaves no message at all, and only the cdev message carries the error code.
INSTANTIATE_TEST_SUITE_P(
    Load, StepFailureTest,
    ::testing::Values(StepFailure{"no_memory_for_the_record", [] { chardev_fake::fail_next_alloc(); }, {}},
                      StepFailure{"device_number_refused",
                                  [] { chardev_fake::fail_next(Step::register_region, -16); },
                                  {{ERR, "can't get major 151 for gpio motor\n"}}},
                      StepFailure{"hardware_init_refused",
                                  [] { chardev_fake::on_next_alloc(break_pan_hardware_record); },
                                  {{ERR, "failed to init motor hw\n"}}},
                      StepFailure{"cdev_not_added",
                                  [] { chardev_fake::fail_next(Step::cdev_add, -12); },
                                  {{ERR, "Error -12 adding x-motor dev\n"}}},
                      StepFailure{"class_not_created",
                                  [] { chardev_fake::fail_next(Step::class_create, -12); },
                                  {{ERR, "failed in creating class.\n"}}},
                      StepFailure{"device_not_created",
                                  [] { chardev_fake::fail_next(Step::device_create, -12); },
                                  {{ERR, "failed in creating device.\n"}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoadTest, InterfaceWithoutConstructorLeavesTheAxisOut)
{
    // Interface 1 is reported and skips the pan axis, without failing the load as a wrong model
    // does.
    prepare(std::string(x_params) + y_params + y_model + "CONFIG_X_MOTOR_INTERFACE=1\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(log_lines(), (std::vector<Line>{{ERR, "x-motor: motor interface 1 not supported\n"}, registered_y}));
    expect_only_y_registered();
}

TEST_F(LoadTest, WithoutFixedMajorTheFirstAllocatedOneIsUsedForBoth)
{
    prepare(std::string(x_params) + y_params + y_model);
    // Set after prepare(), which puts the fixed major back. With 0 the module asks for an
    // allocated number and stores the result, 250, in g_motor_major.
    g_motor_major = 0;
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(g_motor_major, static_cast<int>(chardev_fake::allocated_major));
    EXPECT_EQ(registry().regions, (std::map<uint32_t, std::string>{{devt(chardev_fake::allocated_major, 0), "motor"},
                                                                   {devt(chardev_fake::allocated_major, 1), "motor"}}));
}

TEST_F(LoadTest, RefusedAllocationReportsMajorZero)
{
    prepare(std::string(x_params) + y_params + y_model);
    g_motor_major = 0;
    chardev_fake::fail_next(Step::alloc_region, -16);
    ASSERT_EQ(load(), 0);
    // The message prints the major still held, 0, as the refused call supplied none.
    EXPECT_EQ(log_lines(), (std::vector<Line>{{ERR, "can't get major 0 for gpio motor\n"}, registered_y}));
    // The tilt axis still asks for a number of its own.
    EXPECT_EQ(y()->devt, devt(chardev_fake::allocated_major, 1));
}

} // namespace
} // namespace chardev_test
