// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The small exported records of the list, audio, clock and schedule
// helpers, field by field, on the ABI being built.
#include "corekit/audio/audio.h"
#include "corekit/clock/clock.h"
#include "corekit/list/list.h"
#include "corekit/schedule/schedule.h"

#include "tests/fixtures/layout_table.h"

namespace {

#ifndef CK_NO_EXPECTED_LAYOUT
// clang-format off
TEST(HelpersLayout, ListLinks)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(list_head, CK_ABI(8, 16), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(list_head, next, 0, CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(list_head, prev, CK_ABI(4, 8), CK_ABI(4, 8)),
    });
    testkit::expect_layout(CK_LAYOUT_RECORD(hlist_node, CK_ABI(8, 16), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(hlist_node, next, 0, CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(hlist_node, pprev, CK_ABI(4, 8), CK_ABI(4, 8)),
    });
    testkit::expect_layout(CK_LAYOUT_RECORD(hlist_head, CK_ABI(4, 8), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(hlist_head, first, 0, CK_ABI(4, 8)),
    });
}

TEST(HelpersLayout, UpsampleState)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(upsample_state, 32, 4), {
        CK_LAYOUT_FIELD(upsample_state, values, 0, 32),
    });
}

TEST(HelpersLayout, RtcCallbacks)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(rtc_time_callbacks, CK_ABI(8, 16), CK_ABI(4, 8)), {
        CK_LAYOUT_FIELD(rtc_time_callbacks, set_time, 0, CK_ABI(4, 8)),
        CK_LAYOUT_FIELD(rtc_time_callbacks, get_time, CK_ABI(4, 8), CK_ABI(4, 8)),
    });
}

// Seven days of six ranges of two 32-bit bounds after the prefix.
TEST(HelpersLayout, ArmingSchedule)
{
    testkit::expect_layout(CK_LAYOUT_RECORD(arming_range_t, 8, 4), {
        CK_LAYOUT_FIELD(arming_range_t, start, 0, 4),
        CK_LAYOUT_FIELD(arming_range_t, end, 4, 4),
    });
    testkit::expect_layout(CK_LAYOUT_RECORD(arming_schedule_t, 340, 4), {
        CK_LAYOUT_FIELD(arming_schedule_t, prefix, 0, 4),
        CK_LAYOUT_FIELD(arming_schedule_t, days, 4, 336),
    });
}
// clang-format on
#endif

} // namespace
