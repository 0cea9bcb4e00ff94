// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Module parameters set by name: the forty names, types, defaults and the
// refusal of unknown names and bad values.
#include "axis_fixture.h"

#include <set>

namespace {

// The parameter values live in globals that outlast a single test, so whatever one test sets would
// still be there for the next. SetUp therefore puts them back to their defaults before each test
// body runs, and tests may compare against defaults without setting them first.
class ParamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gimbal_user::install(gimbal_user::TimerMode::deterministic);
        motor_params_reset();
    }
};

// The count and the names together pin the table exactly. With 40 entries and all 2 x 20 distinct
// names found among them, there is no room for an extra or a duplicate entry. Adding a parameter
// means changing both the suffix list and the count.
TEST_F(ParamsTest, FortyNamesTwentyPerAxis)
{
    static const char *const suffixes[] = {
        "SUPPORT",
        "INTERFACE",
        "MODEL",
        "GPIO_A",
        "GPIO_B",
        "GPIO_C",
        "GPIO_D",
        "GPIO_OPP",
        "MAX_SPEED",
        "DIRECTION",
        "FORWARD_DIRECTION",
        "START_ANGLE",
        "END_ANGLE",
        "PHY_START_ANGLE",
        "PHY_END_ANGLE",
        "CONSTRUCT_MASTER_TEETH",
        "CONSTRUCT_SLAVE_TEETH",
        "ACC_AND_DEC_DISABLE",
        "BACKLASH_STEPS",
        "PWM_SET",
    };
    ASSERT_EQ(g_motor_param_count, 40u);
    // Names are collected straight from the table, so the check does not depend on
    // motor_param_find, which is tested separately below.
    std::set<std::string> names;
    for (unsigned i = 0; i < g_motor_param_count; i++)
        names.insert(g_motor_param_table[i].name);
    for (const char *prefix : {"CONFIG_X_MOTOR_", "CONFIG_Y_MOTOR_"}) {
        for (const char *suffix : suffixes) {
            std::string name = std::string(prefix) + suffix;
            EXPECT_TRUE(names.count(name)) << name;
            const motor_param_desc *d = motor_param_find(name.c_str());
            // This has to be an ASSERT, because the next line dereferences d.
            ASSERT_NE(d, nullptr) << name;
            // Index 7 is the letter just after "CONFIG_", so 'X' expects axis 0 and 'Y' expects
            // axis 1.
            EXPECT_EQ(d->axis, prefix[7] == 'X' ? 0 : 1);
        }
    }
}

TEST_F(ParamsTest, TypesAndDefaults)
{
    // Ten of the twenty suffixes, covering all four types. Only SUPPORT and FORWARD_DIRECTION
    // default to 1 here; the 0 for MODEL, a string, stands for a null pointer.
    struct {
        const char *suffix;
        int type;
        int def;
    } rows[] = {
        {"SUPPORT", MOTOR_PARAM_INT, 1},
        {"MODEL", MOTOR_PARAM_CHARP, 0},
        {"MAX_SPEED", MOTOR_PARAM_USHORT, 0},
        {"FORWARD_DIRECTION", MOTOR_PARAM_INT, 1},
        {"START_ANGLE", MOTOR_PARAM_SHORT, 0},
        {"PHY_END_ANGLE", MOTOR_PARAM_SHORT, 0},
        {"CONSTRUCT_SLAVE_TEETH", MOTOR_PARAM_USHORT, 0},
        {"BACKLASH_STEPS", MOTOR_PARAM_USHORT, 0},
        {"PWM_SET", MOTOR_PARAM_INT, 0},
        {"DIRECTION", MOTOR_PARAM_INT, 0},
    };
    for (const auto &r : rows) {
        std::string name = std::string("CONFIG_Y_MOTOR_") + r.suffix;
        const motor_param_desc *d = motor_param_find(name.c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->type, r.type) << name;
        EXPECT_EQ(d->default_value, r.def) << name;
    }
    // The table's declared defaults must also be what the reset stored in the live values, on both
    // axes. An unset model is null, not an empty string, so code reading it has to check first.
    EXPECT_EQ(g_motor_params[0].support, 1);
    EXPECT_EQ(g_motor_params[1].forward_direction, 1);
    EXPECT_EQ(g_motor_params[1].model, nullptr);
}

TEST_F(ParamsTest, ValuesLandInTheirAxis)
{
    EXPECT_EQ(motor_param_set("CONFIG_Y_MOTOR_START_ANGLE", "-90"), 0);
    // Base 0 lets the prefix choose the base: 0x64 is 6 * 16 + 4 = 100.
    EXPECT_EQ(motor_param_set("CONFIG_Y_MOTOR_MAX_SPEED", "0x64"), 0);
    EXPECT_EQ(motor_param_set("CONFIG_Y_MOTOR_MODEL", "35BYJ46_30"), 0);
    EXPECT_EQ(g_motor_params[1].start_angle, -90);
    EXPECT_EQ(g_motor_params[1].max_speed, 100);
    EXPECT_STREQ(g_motor_params[1].model, "35BYJ46_30");
    // The X axis must still hold its defaults, which catches a Y name resolved to the wrong axis.
    EXPECT_EQ(g_motor_params[0].start_angle, 0);
    EXPECT_EQ(g_motor_params[0].model, nullptr);
}

// Values set on either axis, numbers and charp alike, go back to the
// defaults the module declares.
TEST_F(ParamsTest, ResetPutsBothAxesBack)
{
    // Each value set here differs from its default (0 against 1, -1 against 1, -90 against 0, a
    // string against null), so a field the reset missed would show.
    EXPECT_EQ(motor_param_set("CONFIG_X_MOTOR_SUPPORT", "0"), 0);
    EXPECT_EQ(motor_param_set("CONFIG_Y_MOTOR_FORWARD_DIRECTION", "-1"), 0);
    EXPECT_EQ(motor_param_set("CONFIG_Y_MOTOR_START_ANGLE", "-90"), 0);
    EXPECT_EQ(motor_param_set("CONFIG_Y_MOTOR_MODEL", "35BYJ46_30"), 0);
    motor_params_reset();
    EXPECT_EQ(g_motor_params[0].support, 1);
    EXPECT_EQ(g_motor_params[1].forward_direction, 1);
    EXPECT_EQ(g_motor_params[1].start_angle, 0);
    EXPECT_EQ(g_motor_params[1].model, nullptr);
}

TEST_F(ParamsTest, RefusesUnknownNamesAndBadValues)
{
    // Each row pins the error code and the exact log line. Names are case-sensitive. A number that
    // is well formed but too large for its type, such as 65536 for a ushort, is a range error,
    // while a minus sign on a ushort or trailing letters make it invalid. The 33-character model
    // name is refused, not cut short.
    struct {
        const char *name;
        const char *value;
        int result;
        const char *message;
    } cases[] = {
        {"CONFIG_Z_MOTOR_SUPPORT", "1", -GIMBAL_EINVAL, "unknown motor parameter CONFIG_Z_MOTOR_SUPPORT\n"},
        {"config_x_motor_support", "1", -GIMBAL_EINVAL, "unknown motor parameter config_x_motor_support\n"},
        {"CONFIG_X_MOTOR_MAX_SPEED", "65536", -GIMBAL_ERANGE,
         "motor parameter CONFIG_X_MOTOR_MAX_SPEED: bad ushort value \"65536\"\n"},
        {"CONFIG_X_MOTOR_MAX_SPEED", "-1", -GIMBAL_EINVAL,
         "motor parameter CONFIG_X_MOTOR_MAX_SPEED: bad ushort value \"-1\"\n"},
        {"CONFIG_X_MOTOR_START_ANGLE", "32768", -GIMBAL_ERANGE,
         "motor parameter CONFIG_X_MOTOR_START_ANGLE: bad short value \"32768\"\n"},
        {"CONFIG_X_MOTOR_GPIO_A", "12a", -GIMBAL_EINVAL,
         "motor parameter CONFIG_X_MOTOR_GPIO_A: bad int value \"12a\"\n"},
        {"CONFIG_X_MOTOR_MODEL", "A_MODEL_NAME_FAR_TOO_LONG_TO_KEEP", -GIMBAL_EINVAL,
         "motor parameter CONFIG_X_MOTOR_MODEL: value too long\n"},
    };
    for (const auto &c : cases) {
        // Clearing first ensures the message found was logged by this case and not by an earlier
        // one.
        gimbal_user::log_clear();
        EXPECT_EQ(motor_param_set(c.name, c.value), c.result) << c.name << "=" << c.value;
        EXPECT_TRUE(gimbal_user::log_contains(GIMBAL_LOG_ERR, c.message)) << c.message;
    }
    // A refused value must leave the field alone. A wrapped 32768 would show up as -32768 in
    // start_angle, and a half-read "12a" as 12 in gpio_a.
    EXPECT_EQ(g_motor_params[0].max_speed, 0);
    EXPECT_EQ(g_motor_params[0].start_angle, 0);
    EXPECT_EQ(g_motor_params[0].gpio_a, 0);
    // A refusal does not block a later good value. The single trailing newline is dropped and the
    // leading 0 means octal, so "010" gives 8.
    EXPECT_EQ(motor_param_set("CONFIG_X_MOTOR_GPIO_A", "010\n"), 0);
    EXPECT_EQ(g_motor_params[0].gpio_a, 8);
}

// The same text must give the simulator the configuration the loaded module
// gets: kstrtoint, kstrtou16 and kstrtos16 with base 0.
TEST_F(ParamsTest, NumbersReadAsTheKernelReadsThem)
{
    constexpr int ok = 0;
    constexpr int inval = -GIMBAL_EINVAL;
    constexpr int range = -GIMBAL_ERANGE;
    // A leading 0 selects octal, which makes "08" invalid, and "0x" needs at least one hex digit.
    // One sign and one final newline are accepted, spaces are not. 0xffffffff is 4294967295 and so
    // out of range for an int; it does not wrap to -1.
    struct {
        int type;
        const char *text;
        int result;
        int32_t value;
    } cases[] = {
        {MOTOR_PARAM_INT, "10", ok, 10},
        {MOTOR_PARAM_INT, "010", ok, 8},
        {MOTOR_PARAM_INT, "0x10", ok, 16},
        {MOTOR_PARAM_INT, "0X1f", ok, 31},
        {MOTOR_PARAM_INT, "0", ok, 0},
        {MOTOR_PARAM_INT, "00", ok, 0},
        {MOTOR_PARAM_INT, "-0", ok, 0},
        {MOTOR_PARAM_INT, "08", inval, 0},
        {MOTOR_PARAM_INT, "0x", inval, 0},
        {MOTOR_PARAM_INT, "0xg", inval, 0},
        {MOTOR_PARAM_INT, "+7", ok, 7},
        {MOTOR_PARAM_INT, "-7", ok, -7},
        {MOTOR_PARAM_INT, "-0x10", ok, -16},
        {MOTOR_PARAM_INT, "-010", ok, -8},
        {MOTOR_PARAM_INT, "+-7", inval, 0},
        {MOTOR_PARAM_INT, "-+7", inval, 0},
        {MOTOR_PARAM_INT, "--7", inval, 0},
        {MOTOR_PARAM_INT, "-", inval, 0},
        {MOTOR_PARAM_INT, "12\n", ok, 12},
        {MOTOR_PARAM_INT, "12\n\n", inval, 0},
        {MOTOR_PARAM_INT, "\n", inval, 0},
        {MOTOR_PARAM_INT, "", inval, 0},
        {MOTOR_PARAM_INT, " 12", inval, 0},
        {MOTOR_PARAM_INT, "12 ", inval, 0},
        {MOTOR_PARAM_INT, "12a", inval, 0},
        {MOTOR_PARAM_INT, "2147483647", ok, 2147483647},
        {MOTOR_PARAM_INT, "2147483648", range, 0},
        {MOTOR_PARAM_INT, "-2147483648", ok, -2147483647 - 1},
        {MOTOR_PARAM_INT, "-2147483649", range, 0},
        {MOTOR_PARAM_INT, "0xffffffff", range, 0},
        {MOTOR_PARAM_INT, "4294967296", range, 0},
        // Past 64 bits the range error comes first; within them, garbage does.
        {MOTOR_PARAM_INT, "99999999999999999999", range, 0},
        {MOTOR_PARAM_INT, "99999999999999999999x", range, 0},
        {MOTOR_PARAM_INT, "4294967296x", inval, 0},
        {MOTOR_PARAM_INT, "18446744073709551615", range, 0},
        {MOTOR_PARAM_USHORT, "65535", ok, 65535},
        {MOTOR_PARAM_USHORT, "0177777", ok, 65535},
        {MOTOR_PARAM_USHORT, "65536", range, 0},
        {MOTOR_PARAM_USHORT, "0x10000", range, 0},
        {MOTOR_PARAM_USHORT, "+1", ok, 1},
        {MOTOR_PARAM_USHORT, "-1", inval, 0},
        {MOTOR_PARAM_USHORT, "-0", inval, 0},
        {MOTOR_PARAM_SHORT, "-32768", ok, -32768},
        {MOTOR_PARAM_SHORT, "-0x8000", ok, -32768},
        {MOTOR_PARAM_SHORT, "0x7fff", ok, 32767},
        {MOTOR_PARAM_SHORT, "32768", range, 0},
        {MOTOR_PARAM_SHORT, "-32769", range, 0},
        {MOTOR_PARAM_CHARP, "1", inval, 0},
    };
    for (const auto &c : cases) {
        int32_t value = 0;
        EXPECT_EQ(motor_param_parse_number(c.text, c.type, &value), c.result)
            << "type " << c.type << " \"" << c.text << "\"";
        // The value column means something only for accepted text; the 0 in refused rows is a
        // filler and is not compared.
        if (c.result == ok) {
            EXPECT_EQ(value, c.value) << "\"" << c.text << "\"";
        }
    }
}

TEST_F(ParamsTest, TextOfNameValueLines)
{
    std::string error;
    // One text covers a comment line, a blank line, and spaces before the name and around the
    // equals sign.
    EXPECT_EQ(gimbal_user::apply_params_text("# axis X\n CONFIG_X_MOTOR_END_ANGLE = 340\n\n"
                                             "CONFIG_X_MOTOR_MODEL=24BYJ48_64\n",
                                             &error),
              0)
        << error;
    EXPECT_EQ(g_motor_params[0].end_angle, 340);
    EXPECT_EQ(gimbal_user::apply_params_text("CONFIG_X_MOTOR_END_ANGLE\n", &error), -1);
    EXPECT_EQ(error, "line 1: expected NAME=VALUE: CONFIG_X_MOTOR_END_ANGLE");
    EXPECT_EQ(gimbal_user::apply_params_text("\nCONFIG_X_MOTOR_END=1\n", &error), -1);
    EXPECT_EQ(error, "line 2: parameter refused: CONFIG_X_MOTOR_END=1");
}

} // namespace
