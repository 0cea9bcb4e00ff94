// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Configuration from parameters: model lookup, derived step positions and
// the speed to step frequency conversion.
#include "axis_fixture.h"

namespace {

using gimbal_test::Params;

// Checks how text parameters become the motor_config record of the X axis, and how speeds are
// turned into step frequencies from it. Each test lays its overrides over the example parameters
// with derive(), then reads the shared record through x() and, for refused settings, the error
// log. Parameters must be applied before the load and loaded before the derivation, since each
// stage works on the result of the one before. No motion is started.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gimbal_user::install(gimbal_user::TimerMode::deterministic);
        // MissingModelFailsTheSameWay depends on this: a model name left from an earlier test
        // would let its derivation succeed.
        motor_params_reset();
    }

    // Loads and derives X from the example parameters plus overrides.
    int derive(const Params &overrides = {})
    {
        Params params = gimbal_test::example_params();
        // An override replaces the example value of the same name or adds a new one; the rest of
        // the example stays in force.
        for (const auto &o : overrides)
            params[o.first] = o.second;
        gimbal_test::apply(params);
        motor_config_load();
        return motor_config_derive(&x());
    }

    // A reference to the global record, not a copy: after another derive() it shows the new
    // values.
    motor_config &x() { return g_motor_configs[MOTOR_AXIS_X]; }
};

// The example gears give about 68.27 steps per degree. Results are cut towards zero: 345 degrees
// are 23552 steps, 340 are 23210.67 and give 23210, and -5 are -341.33 and give -341, not -342.
TEST_F(ConfigTest, WorkedExampleForwardOne)
{
    ASSERT_EQ(derive(), 0);
    EXPECT_STREQ(x().name, "x-motor");
    EXPECT_EQ(x().id, 0);
    EXPECT_EQ(x().drive_beats, 8);
    EXPECT_EQ(x().phy_min_steps, -341);
    EXPECT_EQ(x().phy_max_steps, 23552);
    EXPECT_EQ(x().max_steps, 23210);
    EXPECT_EQ(x().limit_max, 23210);
    EXPECT_EQ(x().limit_min, 0);
    EXPECT_EQ(x().step0_angle, 0);
    EXPECT_EQ(x().positive_backlash, 0);
    EXPECT_EQ(angle_to_steps(&x(), 10), 682);
}

// The direction decides only which user angle step 0 stands for: the start angle, 0, for exactly
// 1, and the end angle, 340, otherwise. The step range itself stays the same.
TEST_F(ConfigTest, StepZeroAtEndAngleUnlessForwardIsExactlyOne)
{
    for (const char *forward : {"-1", "0", "2"}) {
        ASSERT_EQ(derive({{"CONFIG_X_MOTOR_FORWARD_DIRECTION", forward}}), 0) << forward;
        EXPECT_EQ(x().phy_min_steps, -341) << forward;
        EXPECT_EQ(x().phy_max_steps, 23552) << forward;
        EXPECT_EQ(x().max_steps, 23210) << forward;
        EXPECT_EQ(x().step0_angle, 340) << forward;
    }
}

// User angles may lie exactly on the stops; only angles beyond them are refused.
TEST_F(ConfigTest, RangeEqualToEndStops)
{
    ASSERT_EQ(derive({{"CONFIG_X_MOTOR_PHY_START_ANGLE", "0"}, {"CONFIG_X_MOTOR_PHY_END_ANGLE", "340"}}), 0);
    EXPECT_EQ(x().phy_min_steps, 0);
    EXPECT_EQ(x().phy_max_steps, x().max_steps);
}

TEST_F(ConfigTest, ModelLookupIsExactAndCaseSensitive)
{
    // Compares addresses: the lookup returns the table entry itself.
    EXPECT_EQ(motor_model_find("35BYJ46_22P3"), &g_motor_models[4]);
    EXPECT_EQ(motor_model_find("24byj48_64"), nullptr);
    // A name that is only the beginning of a table entry must not match.
    EXPECT_EQ(motor_model_find("24BYJ48_6"), nullptr);
    EXPECT_EQ(motor_model_find(nullptr), nullptr);

    EXPECT_EQ(derive({{"CONFIG_X_MOTOR_MODEL", "24byj48_64"}}), -1);
    auto lines = gimbal_user::log_lines();
    // ASSERT, because the lines are indexed below. A failure logs its cause first and then the
    // axis that was given up.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, GIMBAL_LOG_ERR);
    EXPECT_EQ(lines[0].text, "motor model 24byj48_64 match failed\n");
    EXPECT_EQ(lines[1].level, GIMBAL_LOG_ERR);
    EXPECT_EQ(lines[1].text, "motor 0 init failed\n");
}

TEST_F(ConfigTest, MissingModelFailsTheSameWay)
{
    // Goes around derive(), whose example parameters would supply a model name.
    gimbal_test::apply({{"CONFIG_X_MOTOR_START_ANGLE", "0"}});
    motor_config_load();
    EXPECT_EQ(motor_config_derive(&x()), -1);
    EXPECT_TRUE(gimbal_user::log_contains(GIMBAL_LOG_ERR, "motor model (null) match failed\n"));
    EXPECT_TRUE(gimbal_user::log_contains(GIMBAL_LOG_ERR, "motor 0 init failed\n"));
}

// One degree beyond each stop is enough: 346 against 345, then -6 against -5. The check is made on
// the angles, before rounding to steps could hide a difference.
TEST_F(ConfigTest, AnglesOutsideEndStopsAreRefused)
{
    EXPECT_EQ(derive({{"CONFIG_X_MOTOR_END_ANGLE", "346"}}), -1);
    auto lines = gimbal_user::log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "motor angle error: phy start:-5 phy end:345 usr start:0 usr end:346\n");
    EXPECT_EQ(lines[0].level, GIMBAL_LOG_ERR);
    EXPECT_EQ(lines[1].text, "motor 0 init failed\n");

    gimbal_user::log_clear();
    EXPECT_EQ(derive({{"CONFIG_X_MOTOR_END_ANGLE", "340"}, {"CONFIG_X_MOTOR_START_ANGLE", "-6"}}), -1);
    EXPECT_TRUE(gimbal_user::log_contains(GIMBAL_LOG_ERR,
                                          "motor angle error: phy start:-5 phy end:345 usr start:-6 usr end:340\n"));
}

// Both angles lie between the stops at -5 and 345, so the end stop check lets them pass, and the
// order of the two needs a check of its own.
TEST_F(ConfigTest, StartAboveEndIsRefusedNamingBothParameters)
{
    // Gears 512:45 make one step per degree; 100 -> 0 degrees would be -100
    // steps, which an unsigned max_steps holds as 65436.
    EXPECT_EQ(derive({{"CONFIG_X_MOTOR_CONSTRUCT_MASTER_TEETH", "512"},
                      {"CONFIG_X_MOTOR_CONSTRUCT_SLAVE_TEETH", "45"},
                      {"CONFIG_X_MOTOR_START_ANGLE", "100"},
                      {"CONFIG_X_MOTOR_END_ANGLE", "0"}}),
              -1);
    auto lines = gimbal_user::log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "motor angle error: CONFIG_X_MOTOR_START_ANGLE 100 is above CONFIG_X_MOTOR_END_ANGLE 0\n");
    EXPECT_EQ(lines[0].level, GIMBAL_LOG_ERR);
    EXPECT_EQ(lines[1].text, "motor 0 init failed\n");

    // An empty range is a range.
    gimbal_user::log_clear();
    EXPECT_EQ(derive({{"CONFIG_X_MOTOR_START_ANGLE", "10"}, {"CONFIG_X_MOTOR_END_ANGLE", "10"}}), 0);
    EXPECT_EQ(x().max_steps, 0);
}

// The master teeth divide the gear ratio. With 0 the conversion gives 0 steps instead of dividing,
// and the derivation still succeeds.
TEST_F(ConfigTest, ZeroMasterTeethGivesZeroSteps)
{
    ASSERT_EQ(derive({{"CONFIG_X_MOTOR_CONSTRUCT_MASTER_TEETH", "0"}}), 0);
    EXPECT_EQ(x().phy_min_steps, 0);
    EXPECT_EQ(x().phy_max_steps, 0);
    EXPECT_EQ(x().max_steps, 0);
    // The computed frequency is 0 here, and 0 is replaced by the model's top; with the example
    // gears speed 100 gives 682.
    EXPECT_EQ(speed_to_step_freq(&x(), 100), 1000);
}

// About 6.827 steps/s per unit, cut to a whole number and capped at the top: 146 gives 996.7, so
// 996, while 147 gives 1003.5, so 1000. Speed 0 asks for the top directly.
TEST_F(ConfigTest, SpeedToStepFrequency)
{
    ASSERT_EQ(derive(), 0);
    struct {
        int16_t speed;
        int16_t freq;
    } cases[] = {
        {10, 68},     {100, 682}, {146, 996},  {147, 1000},
        {1000, 1000}, {0, 1000},  {-100, 682}, // the sense does not matter
        {1, 6},
    };
    for (const auto &c : cases)
        EXPECT_EQ(speed_to_step_freq(&x(), c.speed), c.freq) << c.speed;
}

TEST_F(ConfigTest, QuotientAboveInt16GivesMaxFrequency)
{
    ASSERT_EQ(derive(), 0);
    // q = 10254 x 68.27 = 700020 > 32767: still maxf
    EXPECT_EQ(speed_to_step_freq(&x(), 10254), 1000);
    // the fifth model: maxf = 1200
    ASSERT_EQ(derive({{"CONFIG_X_MOTOR_MODEL", "35BYJ46_22P3"}}), 0);
    EXPECT_EQ(speed_to_step_freq(&x(), 0), 1200);
    EXPECT_EQ(speed_to_step_freq(&x(), 32767), 1200);
}

// Loading the configuration and deriving X must leave the Y record untouched: empty name, no
// beats, no model.
TEST_F(ConfigTest, UnsupportedAxisKeepsAZeroRecord)
{
    ASSERT_EQ(derive(), 0);
    const motor_config &y = g_motor_configs[MOTOR_AXIS_Y];
    EXPECT_EQ(y.name[0], '\0');
    EXPECT_EQ(y.drive_beats, 0);
    EXPECT_EQ(y.model_name, nullptr);
}

// Values are stored without a range check, cut only by the width of their field: 255 in a signed
// 8-bit field reads back as -1, and the disable switch keeps its 3 instead of becoming 1.
TEST_F(ConfigTest, ParametersCopiedWithTheirWidths)
{
    ASSERT_EQ(derive({{"CONFIG_X_MOTOR_DIRECTION", "255"},
                      {"CONFIG_X_MOTOR_ACC_AND_DEC_DISABLE", "3"},
                      {"CONFIG_X_MOTOR_BACKLASH_STEPS", "7"},
                      {"CONFIG_X_MOTOR_INTERFACE", "0"},
                      {"CONFIG_X_MOTOR_PWM_SET", "99"}}),
              0);
    EXPECT_EQ(x().phase_direction, -1); // cut to 8 bits
    EXPECT_EQ(x().acc_and_dec_disable, 3);
    EXPECT_EQ(x().max_backlash, 7);
    EXPECT_EQ(x().max_speed, 100);
    EXPECT_STREQ(x().model_name, "24BYJ48_64");
}

} // namespace
