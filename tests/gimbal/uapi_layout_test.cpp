// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The ioctl records, field by field: 16 little-endian bytes each, the same
// for the module, the motor core and every caller on any ABI.
#include "gimbal/uapi/gimbal.h"

#include "tests/fixtures/layout_table.h"

namespace {

// clang-format off
TEST(GimbalUapiLayout, Info)
{
    // Six two-byte fields fill bytes 0 to 11 and the direction byte sits at 12, so reserved takes
    // 13 to 15 and the rows add up to 16 with no hidden padding.
    testkit::expect_layout(CK_LAYOUT_RECORD(motor_info, 16, 2), {
        CK_LAYOUT_FIELD(motor_info, angle_range, 0, 2),
        CK_LAYOUT_FIELD(motor_info, max_speed, 2, 2),
        CK_LAYOUT_FIELD(motor_info, max_steps, 4, 2),
        CK_LAYOUT_FIELD(motor_info, phy_min_steps, 6, 2),
        CK_LAYOUT_FIELD(motor_info, phy_max_steps, 8, 2),
        CK_LAYOUT_FIELD(motor_info, step0_angle, 10, 2),
        CK_LAYOUT_FIELD(motor_info, forward_direction, 12, 1),
        CK_LAYOUT_FIELD(motor_info, reserved, 13, 3),
    });
}

TEST(GimbalUapiLayout, Status)
{
    // Reserved starts at the odd offset 7, which works only while its elements are single bytes: a
    // two-byte element would be aligned up to 8 and leave a gap.
    testkit::expect_layout(CK_LAYOUT_RECORD(motor_status, 16, 2), {
        CK_LAYOUT_FIELD(motor_status, steps, 0, 2),
        CK_LAYOUT_FIELD(motor_status, speed, 2, 2),
        CK_LAYOUT_FIELD(motor_status, is_rotating, 4, 1),
        CK_LAYOUT_FIELD(motor_status, is_calibrating, 5, 1),
        CK_LAYOUT_FIELD(motor_status, direction, 6, 1),
        CK_LAYOUT_FIELD(motor_status, reserved, 7, 9),
    });
}

TEST(GimbalUapiLayout, Limit)
{
    // The size is also encoded in the ioctl number by _IOW, so growing the record instead of using
    // up reserved bytes would change the command value too.
    testkit::expect_layout(CK_LAYOUT_RECORD(motor_limit, 16, 2), {
        CK_LAYOUT_FIELD(motor_limit, min, 0, 2),
        CK_LAYOUT_FIELD(motor_limit, max, 2, 2),
        CK_LAYOUT_FIELD(motor_limit, reserved, 4, 12),
    });
}

TEST(GimbalUapiLayout, Action)
{
    // Alignment is 4 here, not 2, because type and flags are four bytes wide.
    testkit::expect_layout(CK_LAYOUT_RECORD(motor_action, 16, 4), {
        CK_LAYOUT_FIELD(motor_action, type, 0, 4),
        CK_LAYOUT_FIELD(motor_action, flags, 4, 4),
        CK_LAYOUT_FIELD(motor_action, speed, 8, 2),
        CK_LAYOUT_FIELD(motor_action, value, 10, 2),
        CK_LAYOUT_FIELD(motor_action, reserved, 12, 4),
    });
}
// clang-format on

} // namespace
