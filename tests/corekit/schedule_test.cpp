// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Arming schedules: the text form, the check against a chosen "now" in a
// chosen zone, and the range checks.
#include "corekit/schedule/schedule.h"
#include "corekit/schedule/schedule_internal.h"
#include "tests/fixtures/capture_stdout.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

using testkit::StdoutCapture;

// Text positions, Monday first, and the weekday number each fills.
constexpr int monday = 0, tuesday = 1, sunday = 6;
// Weekday numbers follow tm_wday, where Sunday is 0, and index the days of the schedule. The last
// text field therefore fills the first day.
constexpr int weekday_of_field[] = {1, 2, 3, 4, 5, 6, 0};

// A schedule text of exactly ARMING_SCHEDULE_TEXT_SIZE heap bytes, so any
// read past it is caught under AddressSanitizer.
class ScheduleText {
public:
    // Zero-filled, so a field that a test never sets is empty text, which parses without error to
    // no ranges.
    ScheduleText() : bytes_(static_cast<char *>(calloc(ARMING_SCHEDULE_TEXT_SIZE, 1))) {}
    ~ScheduleText() { free(bytes_); }
    // The object owns its block and frees it; a copy would free the same block a second time.
    ScheduleText(const ScheduleText &) = delete;
    ScheduleText &operator=(const ScheduleText &) = delete;

    // Writes one day's text into its fixed-size place. The field is cleared first so that a
    // shorter text leaves nothing of a longer one behind, and anything beyond the field size is
    // cut off.
    ScheduleText &field(int index, const std::string &contents)
    {
        char *start = bytes_ + index * ARMING_DAY_FIELD_SIZE;
        memset(start, 0, ARMING_DAY_FIELD_SIZE);
        // copy adds no terminating zero, so text that fills the field runs straight into the next
        // day, or ends with the block for Sunday.
        contents.copy(start, std::min<size_t>(contents.size(), ARMING_DAY_FIELD_SIZE));
        return *this;
    }
    const char *text() const { return bytes_; }

private:
    char *bytes_;
};

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

// The filled ranges of one weekday.
Ranges ranges_of(const arming_schedule_t &sched, int weekday)
{
    Ranges out;
    for (const arming_range_t &r : sched.days[weekday]) {
        // A slot of 0 and 0 counts as unused. A range that merely starts at midnight, such as 0 to
        // 480, is kept because its end is not 0.
        if (r.start != 0 || r.end != 0)
            out.emplace_back(r.start, r.end);
    }
    return out;
}

TEST(TransformArmingSchedule, MondayFieldCases)
{
    // Times become minutes of the day, hours * 60 + minutes: "2000-2400" gives 1200 and 1440. The
    // sum is taken without limits, so "2399" gives 1479. output is the exact text printed, which
    // is empty on success.
    const struct {
        const char *name;
        std::string field;
        int result;
        Ranges monday_ranges;
        std::string output;
    } cases[] = {
        {"two ranges", R"({"0000-0800","2000-2400"})", 0, {{0, 480}, {1200, 1440}}, ""},
        {"seven ranges: the first six are kept",
         R"("0100-0200""0300-0400""0500-0600""0700-0800""0900-1000""1100-1200""1300-1400")",
         0,
         {{60, 120}, {180, 240}, {300, 360}, {420, 480}, {540, 600}, {660, 720}},
         ""},
        {"no quotes", "0000-0800 2000-2400", 0, {}, ""},
        {"quoted text not starting with a digit", R"("name":"x0800-0900", "-0100-0200")", 0, {}, ""},
        {"names and separators around a range", R"({"rec":["0830-1745"],"x":1})", 0, {{510, 1065}}, ""},
        {"hours and minutes are not limited", R"("2399-9999")", 0, {{23 * 60 + 99, 99 * 60 + 99}}, ""},
        {"colon form reads two numbers",
         R"("08:00-09:00")",
         -1,
         {},
         "arming_schedule parse error\nparse_rec_plan_section day monday failed\n"},
        {"a bad range after a good one keeps the good one",
         R"("0100-0200","0300")",
         -1,
         {{60, 120}},
         "arming_schedule parse error\nparse_rec_plan_section day monday failed\n"},
        {"a quote at the very end of the field", std::string(337, ' ') + "\"", 0, {}, ""},
    };
    for (const auto &c : cases) {
        ScheduleText text;
        text.field(monday, c.field);
        arming_schedule_t sched;
        // Filled with a nonzero pattern, so a slot that the function fails to clear shows up as a
        // range that nobody asked for.
        memset(&sched, 0x5a, sizeof sched);
        StdoutCapture out;
        EXPECT_EQ(transform_arming_schedule(text.text(), &sched), c.result) << c.name;
        EXPECT_EQ(out.stop(), c.output) << c.name;
        EXPECT_EQ(ranges_of(sched, 1), c.monday_ranges) << c.name;
        // After a failure only Monday is compared here; the test of failing days looks at the
        // whole week.
        if (c.result == 0) {
            EXPECT_EQ(sched.prefix, 0) << c.name;
            for (int weekday : {0, 2, 3, 4, 5, 6})
                EXPECT_TRUE(ranges_of(sched, weekday).empty()) << c.name << " weekday " << weekday;
        }
    }
}

TEST(TransformArmingSchedule, EachFieldFillsItsWeekday)
{
    ScheduleText text;
    for (int i = 0; i < ARMING_DAYS_PER_WEEK; ++i) {
        // Each field gets its own hour, so a swapped day is noticed: field 0 is "1000-1030",
        // minutes 600 to 630, and field 6 is "1600-1630", which must land on day 0.
        const std::string start = std::to_string(10 + i);
        text.field(i, "\"" + start + "00-" + start + "30\"");
    }
    arming_schedule_t sched;
    ASSERT_EQ(transform_arming_schedule(text.text(), &sched), 0);
    for (int i = 0; i < ARMING_DAYS_PER_WEEK; ++i) {
        const int32_t start = (10 + i) * 60;
        EXPECT_EQ(ranges_of(sched, weekday_of_field[i]), (Ranges{{start, start + 30}})) << "field " << i;
    }
}

TEST(TransformArmingSchedule, FailingDayPrintsItsLineAndEarlierDaysStayFilled)
{
    const char *names[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    for (int failing = 0; failing < ARMING_DAYS_PER_WEEK; ++failing) {
        ScheduleText text;
        // The fields behind the failing one hold good ranges too, so their staying empty shows
        // that parsing stops at the first error.
        for (int i = 0; i < ARMING_DAYS_PER_WEEK; ++i)
            text.field(i, i == failing ? R"("12:00-13:00")" : R"("0100-0200")");
        // Left uninitialized, so the empty days expected after the failing one depend on the
        // function clearing the schedule before it parses.
        arming_schedule_t sched;
        StdoutCapture out;
        EXPECT_EQ(transform_arming_schedule(text.text(), &sched), -1);
        EXPECT_EQ(out.stop(), std::string("arming_schedule parse error\nparse_rec_plan_section day ") + names[failing] +
                                  " failed\n");
        for (int i = 0; i < ARMING_DAYS_PER_WEEK; ++i) {
            const Ranges expected = i < failing ? Ranges{{60, 120}} : Ranges{};
            EXPECT_EQ(ranges_of(sched, weekday_of_field[i]), expected) << names[failing] << " failed, field " << i;
        }
    }
}

TEST(TransformArmingSchedule, UnterminatedFieldEndsAtItsLastByte)
{
    // The Monday field's last bytes start a range that the Tuesday field
    // would complete; the Sunday field runs to the end of the text.
    ScheduleText text;
    // The three characters at the end fill the field exactly, with no zero behind them. Reading on
    // into Tuesday would give "0830-0900", a good range; stopping at the field's end leaves half a
    // range, which is an error.
    text.field(monday, std::string(ARMING_DAY_FIELD_SIZE - 3, 'x') + "\"08");
    text.field(tuesday, "30-0900\"");
    StdoutCapture out;
    arming_schedule_t sched;
    EXPECT_EQ(transform_arming_schedule(text.text(), &sched), -1);
    EXPECT_EQ(out.stop(), "arming_schedule parse error\nparse_rec_plan_section day monday failed\n");

    ScheduleText last;
    // The quote and the nine characters of the range take the last ten bytes of the block. The
    // range counts although no closing quote follows.
    last.field(sunday, std::string(ARMING_DAY_FIELD_SIZE - 10, 'x') + "\"0100-0200");
    EXPECT_EQ(transform_arming_schedule(last.text(), &sched), 0);
    EXPECT_EQ(ranges_of(sched, 0), (Ranges{{60, 120}}));
    // Here the block ends right after the start time, where the parser still needs the dash and
    // the end time.
    last.field(sunday, std::string(ARMING_DAY_FIELD_SIZE - 5, 'x') + "\"0100");
    EXPECT_EQ(transform_arming_schedule(last.text(), &sched), -1);
}

TEST(TransformArmingSchedule, NullTextIsRefused)
{
    StdoutCapture out;
    arming_schedule_t sched;
    EXPECT_EQ(transform_arming_schedule(nullptr, &sched), -1);
    EXPECT_EQ(out.stop(), "Parameter p_ppd_arming_schedule should not be NULL.\n");
}

// The check with "now" and TZ chosen by the test.
class CheckArmingSchedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        // A copy, because at changes TZ later and the string from getenv may not survive that.
        saved_tz_ = tz ? tz : "";
        // The check reads the clock through this pointer, so the test can choose the moment
        // without touching the system time.
        corekit::schedule_detail::schedule_now = fixed_now;
    }
    void TearDown() override
    {
        corekit::schedule_detail::schedule_now = time;
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        // Brings the C library's zone data back in line with the restored TZ, for tests that run
        // later in the same process.
        tzset();
    }
    // Keeps the contract of time: the value is returned and, if the pointer is not null, stored
    // there as well.
    static time_t fixed_now(time_t *out)
    {
        if (out)
            *out = now_;
        return now_;
    }
    // Only TZ is set: the function itself must notice the change.
    static void at(const char *tz, time_t now)
    {
        setenv("TZ", tz, 1);
        now_ = now;
    }

    // Static because fixed_now is installed as a plain function pointer and has no object to read
    // from.
    static inline time_t now_ = 0;
    bool had_tz_ = false;
    std::string saved_tz_;
};

// 2024-01-01 was a Monday.
constexpr time_t monday_0800_utc = 1704096000;
constexpr time_t monday_0000_utc = monday_0800_utc - 8 * 3600;
// 20:00 on Monday in UTC, which is already 04:00 on Tuesday in a zone 8 hours east.
constexpr time_t monday_2000_utc = monday_0800_utc + 12 * 3600;
constexpr time_t sunday_0800_utc = monday_0800_utc - 86400;

// The other slots stay 0 to 0. Such a range contains no minute, so the given one alone decides the
// answer.
arming_schedule_t schedule_with(int weekday, int32_t start, int32_t end)
{
    arming_schedule_t sched = {};
    sched.days[weekday][5] = {start, end}; // the last slot counts too
    return sched;
}

TEST_F(CheckArmingSchedule, RangesAgainstLocalTime)
{
    // start and end are local minutes of the day, the end excluded. For "EST5", 08:00 UTC is 03:00
    // local, minute 180, so 180 to 181 is the narrowest range that matches. For 20:00 UTC in
    // "CST-8", the local minute is 240 on day 2.
    const struct {
        const char *name;
        const char *tz;
        time_t now;
        int weekday;
        int32_t start, end;
        int armed;
    } cases[] = {
        {"start is inclusive", "UTC0", monday_0800_utc, 1, 480, 600, 1},
        {"end is exclusive", "UTC0", monday_0800_utc, 1, 420, 480, 0},
        {"another day's range", "UTC0", monday_0800_utc, 2, 480, 600, 0},
        {"Sunday is day 0", "UTC0", sunday_0800_utc, 0, 480, 481, 1},
        {"zone east: 00:00 UTC is 08:00 local", "CST-8", monday_0000_utc, 1, 480, 600, 1},
        {"zone east: the UTC minute does not count", "CST-8", monday_0000_utc, 1, 0, 60, 0},
        {"zone east: 20:00 UTC Monday is Tuesday local", "CST-8", monday_2000_utc, 2, 240, 300, 1},
        {"zone east: not Monday any more", "CST-8", monday_2000_utc, 1, 1200, 1260, 0},
        {"zone west", "EST5", monday_0800_utc, 1, 180, 181, 1},
        {"a range crossing midnight never matches", "UTC0", monday_0800_utc, 1, 1380, 60, 0},
        {"an empty range never matches", "UTC0", monday_0000_utc, 1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // The zone changes between cases, so a check that kept the previous zone's data would give
        // wrong answers further down the table.
        at(c.tz, c.now);
        const arming_schedule_t sched = schedule_with(c.weekday, c.start, c.end);
        EXPECT_EQ(check_arming_schedule(&sched), c.armed) << c.name;
    }
}

TEST_F(CheckArmingSchedule, ParsedScheduleAtTheEightOClockBoundary)
{
    ScheduleText text;
    // The ranges touch at minute 480. The first excludes it and the second includes it, so there
    // is no gap at 08:00.
    text.field(monday, R"("0700-0800","0800-1000")");
    arming_schedule_t sched;
    ASSERT_EQ(transform_arming_schedule(text.text(), &sched), 0);
    at("UTC0", monday_0800_utc - 60);
    EXPECT_EQ(check_arming_schedule(&sched), 1) << "07:59";
    // Seconds are dropped: 08:00:59 is still minute 480.
    at("UTC0", monday_0800_utc + 59);
    EXPECT_EQ(check_arming_schedule(&sched), 1) << "08:00:59";
    // Minute 600 is the excluded end of the second range.
    at("UTC0", monday_0800_utc + 2 * 3600);
    EXPECT_EQ(check_arming_schedule(&sched), 0) << "10:00";
}

TEST_F(CheckArmingSchedule, NullScheduleIsNotArmed)
{
    StdoutCapture out;
    EXPECT_EQ(check_arming_schedule(nullptr), 0);
    // No newline at the end here, unlike the message for a null text in the transform.
    EXPECT_EQ(out.stop(), "Parameter p_ppd_arming_schedule should not be NULL.");
}

TEST(RangeChecks, IntegerInRange)
{
    // Both limits belong to the range, and a low above the high contains nothing, as in 5 with 6
    // and 4. The case with the full 32-bit range would overflow in a check that subtracts the
    // limits.
    const struct {
        int32_t value, low, high;
        int result;
    } cases[] = {
        {5, 5, 5, 1},   {5, 6, 4, 0}, {4, 5, 6, 0}, {7, 5, 6, 0}, {6, 5, 6, 1}, {INT32_MIN, INT32_MIN, INT32_MAX, 1},
        {-1, 0, 10, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(integer_in_range(c.value, c.low, c.high), c.result) << c.value << " in " << c.low << ".." << c.high;
}

TEST(RangeChecks, QuadrangleCornersOnTheScale)
{
    // Both ends of the scale, 0 and 10000, are allowed. Eight equal values pass as well, so the
    // corners need not span an area.
    EXPECT_EQ(is_valid_quadrangle(10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000), 1);
    EXPECT_EQ(is_valid_quadrangle(0, 0, 0, 0, 0, 0, 0, 0), 1);
    for (int bad_position = 0; bad_position < 8; ++bad_position) {
        for (int32_t bad : {10001, -1}) {
            // All eight values are in range and include both limits, so the single one replaced
            // below is the sole cause of the refusal. Each position is tried with a value just
            // above and just below the scale.
            int32_t v[8] = {0, 10000, 5000, 1, 9999, 2, 3, 4};
            v[bad_position] = bad;
            EXPECT_EQ(is_valid_quadrangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]), 0)
                << bad << " at " << bad_position;
        }
    }
}

} // namespace
