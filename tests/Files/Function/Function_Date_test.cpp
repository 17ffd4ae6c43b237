// Calendar dates: making, checking, stepping, taking apart, spans, comparisons, texts and the zone
// setting, in UTC and in a zone with daylight saving.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Date.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// Runs each test in a fixed zone (the process's TZ and the date zone setting are put back afterwards).
class DateTest : public ::testing::Test {
protected:
    // Saves both settings before changing either. With TZ at UTC and local time on, local and UTC
    // readings agree until a test picks another zone.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied into a string, because the pointer from getenv may no longer be valid once setenv
        // changes the variable.
        m_savedTz = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        m_savedLocal = g_DateLocalTime;
        UseZone("UTC");
        g_DateLocalTime = true;
    }
    // Tells an unset TZ from an empty one, since the C library may treat the two differently.
    void TearDown() override {
        if (m_savedTz)
            setenv("TZ", m_savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        // Changing the variable is not enough: the C library's zone data has to be reloaded to
        // match it.
        tzset();
        g_DateLocalTime = m_savedLocal;
    }
    // Calls tzset at once because localtime_r is not required to look at TZ itself. Named zones
    // such as Europe/Berlin come from the system's zone database.
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

    // Turns plain numbers into script values, calls the builtin and reads its result as a number,
    // which keeps the checks below to one line.
    static double R(BuiltinFunction f, std::vector<double> args) {
        std::vector<RValue> values;
        for (double a : args) values.push_back(Real(a));
        return TakeReal(CallBuiltin(f, values));
    }
    static std::string T(BuiltinFunction f, double datetime) { return TakeText(CallBuiltin(f, {Real(datetime)})); }
    // Goes through the builtin under test, so the fields are read in the current zone setting and
    // a date before 1970 raises.
    static double Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return R(F_DateCreateDatetime, {double(y), double(mo), double(d), double(h), double(mi), double(s)});
    }

private:
    // Empty when TZ was not set at all, in which case TearDown removes the variable.
    std::optional<std::string> m_savedTz;
    bool m_savedLocal = true;
};

// A datetime counts days, with 1 January 1970 at 25569. Half a second is added on top: 0.5 / 86400
// is 0.000005787037.
TEST_F(DateTest, AMadeDatetimeCarriesTheHalfSecond) {
    EXPECT_DOUBLE_EQ(Make(1970, 1, 1), 25569.000005787037);
    EXPECT_DOUBLE_EQ(Make(1970, 1, 2, 0, 0, 0) - Make(1970, 1, 1), 1.0);
    // Berlin is an hour ahead of UTC in winter.
    UseZone("Europe/Berlin");
    // One o'clock in Berlin is midnight UTC, so the value equals the first one.
    EXPECT_DOUBLE_EQ(Make(1970, 1, 1, 1, 0, 0), 25569.000005787037);
    // With the setting off, the fields are read as UTC and TZ no longer matters, so midnight
    // itself gives that value.
    g_DateLocalTime = false;
    EXPECT_DOUBLE_EQ(Make(1970, 1, 1, 0, 0, 0), 25569.000005787037);
}

// Covers both ends of each field. 2000 is a leap year as a multiple of 400, while 1900 and 2100
// are not. Hour 24 and second 60 are refused, and 1 January 1970 is the earliest day accepted.
TEST_F(DateTest, ValidDatetimes) {
    const struct {
        int y, mo, d, h, mi, s;
        double expected;
    } cases[] = {
        {2000, 2, 29, 0, 0, 0, 1}, {1900, 2, 29, 0, 0, 0, 0}, {2100, 2, 29, 0, 0, 0, 0},
        {2023, 2, 29, 0, 0, 0, 0}, {2024, 2, 29, 23, 59, 59, 1}, {2023, 1, 1, 24, 0, 0, 0},
        {2023, 1, 1, 0, -1, 0, 0}, {2023, 1, 1, 0, 0, 60, 0},    {2023, 1, 1, -1, 0, 0, 0},
        {1969, 12, 31, 0, 0, 0, 0}, {1970, 1, 1, 0, 0, 0, 1},    {2023, 13, 1, 0, 0, 0, 0},
        {2023, 0, 1, 0, 0, 0, 0},   {2023, 4, 31, 0, 0, 0, 0},   {2023, 4, 0, 0, 0, 0, 0},
        {-5, 1, 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R(F_DateValidDatetime, {double(c.y), double(c.mo), double(c.d), double(c.h), double(c.mi),
                                          double(c.s)}),
                  c.expected)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    }
    EXPECT_TRUE(Date_IsLeapYear(2000));
    EXPECT_FALSE(Date_IsLeapYear(1900));
    EXPECT_TRUE(Date_IsLeapYear(2024));
    EXPECT_FALSE(Date_IsLeapYear(2023));
}

// A step adds to one field and lets the calendar carry the excess. One month after 31 January 2023
// is 31 February, three days past the 28th, so it becomes 3 March; in 2024, with 29 days, it
// becomes 2 March.
TEST_F(DateTest, StepsNormaliseThroughTheCalendar) {
    const double jan31_2023 = Make(2023, 1, 31, 12, 0, 0);
    const double mar = R(F_DateIncMonth, {jan31_2023, 1});
    EXPECT_EQ(R(F_DateGetMonth, {mar}), 3);
    EXPECT_EQ(R(F_DateGetDay, {mar}), 3);
    const double mar2024 = R(F_DateIncMonth, {Make(2024, 1, 31, 12, 0, 0), 1});
    EXPECT_EQ(R(F_DateGetMonth, {mar2024}), 3);
    EXPECT_EQ(R(F_DateGetDay, {mar2024}), 2);
    EXPECT_DOUBLE_EQ(R(F_DateIncWeek, {jan31_2023, 1}) - jan31_2023, 7.0);
    // Equal only because the zone here is UTC, where each day has 86400 seconds.
    EXPECT_DOUBLE_EQ(R(F_DateIncSecond, {jan31_2023, 86400}), R(F_DateIncDay, {jan31_2023, 1}));
    EXPECT_DOUBLE_EQ(R(F_DateIncHour, {jan31_2023, -12}), Make(2023, 1, 31));
    EXPECT_DOUBLE_EQ(R(F_DateIncMinute, {jan31_2023, 90}), Make(2023, 1, 31, 13, 30, 0));
    EXPECT_EQ(R(F_DateGetYear, {R(F_DateIncYear, {jan31_2023, -3})}), 2020);

    // Over a daylight-saving change a day keeps the wall-clock time while 86400 seconds do not.
    UseZone("Europe/Berlin");
    // Noon on the day before Berlin's clocks go forward. The next noon is only 23 hours away, so
    // 24 hours of seconds end at 13:00.
    const double before = Make(2024, 3, 30, 12, 0, 0);
    EXPECT_EQ(R(F_DateGetHour, {R(F_DateIncDay, {before, 1})}), 12);
    EXPECT_EQ(R(F_DateGetHour, {R(F_DateIncSecond, {before, 86400})}), 13);
}

// The count is added to an int field of the broken-down date. When the sum does not fit, the
// result is -1 instead of a wrapped date.
TEST_F(DateTest, StepsThatLeaveTheFieldRangeGiveMinusOne) {
    const double d = Make(2023, 6, 15, 10, 0, 0);
    EXPECT_EQ(R(F_DateIncYear, {d, 2147483647.0}), -1);
    // The second field is 0, so the sum is exactly the smallest int and still fits. The result
    // lies in 1955, so a step may go back past 1970.
    EXPECT_DOUBLE_EQ(R(F_DateIncSecond, {d, -2147483648.0}), d - 2147483648.0 / 86400.0);
    EXPECT_EQ(R(F_DateIncWeek, {d, 2147483647.0}), -1) << "seven times the count leaves int range";
    // Seven times this is -2147483667, and even after adding day 15 it stays four below the
    // smallest int.
    EXPECT_EQ(R(F_DateIncWeek, {d, -306783381.0}), -1);
    // This is -2100000000 days, which fits, so the step succeeds and lands in a negative year.
    EXPECT_EQ(R(F_DateGetYear, {R(F_DateIncWeek, {d, -300000000.0})}), -5747582.0);
    // Far but representable results compose and break down again.
    EXPECT_EQ(R(F_DateGetYear, {R(F_DateIncYear, {d, -2147483648.0})}), 2023.0 - 2147483648.0);
    // January is 0 in the month field, so adding the largest int just fits. 2147483647 months are
    // 178956970 years and 7 months, which ends in August and adds no further year.
    const double january = Make(2023, 1, 15, 10, 0, 0);
    EXPECT_EQ(R(F_DateGetYear, {R(F_DateIncMonth, {january, 2147483647.0})}), 2023.0 + 178956970.0);
    // In June the month field no longer fits an int once the same count is added.
    EXPECT_EQ(R(F_DateIncMonth, {d, 2147483647.0}), -1);
    // The day field is already 15, so adding the largest int overflows.
    EXPECT_EQ(R(F_DateIncDay, {d, 2147483647.0}), -1);
}

TEST_F(DateTest, FieldsAndYearCounts) {
    // Weekdays count from Sunday as 0, and this day was a Thursday.
    EXPECT_EQ(R(F_DateGetWeekday, {Make(1970, 1, 1)}), 4);
    const double d = Make(2021, 7, 14, 17, 45, 30);
    EXPECT_EQ(R(F_DateGetYear, {d}), 2021);
    EXPECT_EQ(R(F_DateGetMonth, {d}), 7);
    EXPECT_EQ(R(F_DateGetDay, {d}), 14);
    EXPECT_EQ(R(F_DateGetHour, {d}), 17);
    EXPECT_EQ(R(F_DateGetMinute, {d}), 45);
    EXPECT_EQ(R(F_DateGetSecond, {d}), 30);
    EXPECT_EQ(R(F_DateGetWeekday, {d}), 3);

    // The week is the day of the year, counted from 1, divided by seven and rounded down: 6 / 7 is
    // 0 and 7 / 7 is 1.
    EXPECT_EQ(R(F_DateGetWeek, {Make(2023, 1, 6)}), 0);
    EXPECT_EQ(R(F_DateGetWeek, {Make(2023, 1, 7)}), 1);
    EXPECT_EQ(R(F_DateGetDayOfYear, {Make(2023, 1, 1)}), 1);
    EXPECT_EQ(R(F_DateGetDayOfYear, {Make(2024, 12, 31)}), 366);
    // Seconds, minutes and hours of the year count from 0, unlike the day of the year, which
    // starts at 1.
    EXPECT_EQ(R(F_DateGetSecondOfYear, {Make(2023, 1, 1, 0, 0, 10)}), 10);
    // One full day is 1440 minutes, plus the one minute past midnight.
    EXPECT_EQ(R(F_DateGetMinuteOfYear, {Make(2023, 1, 2, 0, 1, 0)}), 1441);
    EXPECT_EQ(R(F_DateGetHourOfYear, {Make(2023, 3, 1, 5, 0, 0)}), (31 + 28) * 24 + 5);
    // The helper takes the month counted from 1, so March has January's 31 and a leap February's
    // 29 days behind it.
    EXPECT_EQ(Date_SecondOfYear(2024, 3, 1, 0, 0, 0), (31 + 29) * 86400);

    // These fields follow struct tm: year 101 is 2001 and month 1 is February. The C library's
    // timegm serves as the reference, since it also reads the fields as UTC.
    struct tm t {};
    t.tm_year = 101;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 4;
    EXPECT_EQ(Date_ToUnixSeconds(t), int64_t(timegm(&t)));
}

// A span is the size of the difference in days, scaled to the unit, with the fraction kept and the
// order of the arguments ignored.
TEST_F(DateTest, SpansAreUnroundedAndSymmetric) {
    const double a = Make(2023, 1, 1), b = Make(2024, 1, 1, 6, 0, 0);
    EXPECT_DOUBLE_EQ(R(F_DateDaySpan, {a, b}), R(F_DateDaySpan, {b, a}));
    EXPECT_DOUBLE_EQ(R(F_DateDaySpan, {a, b}), 365.25);
    const double c = Make(2023, 1, 1) + 365;
    // A year counts as 365.25 days, so 365 days are slightly less than one.
    EXPECT_NEAR(R(F_DateYearSpan, {a, c}), 0.99931553730322, 1e-14);
    // A month is a twelfth of that year, 30.4375 days, whatever the calendar month.
    EXPECT_DOUBLE_EQ(R(F_DateMonthSpan, {a, a + 10}), 10 * 12 / 365.25);
    EXPECT_DOUBLE_EQ(R(F_DateWeekSpan, {a, a + 3}), 3.0 / 7.0);
    EXPECT_DOUBLE_EQ(R(F_DateHourSpan, {a, a + 0.5}), 12);
    EXPECT_DOUBLE_EQ(R(F_DateMinuteSpan, {a, a + 0.25}), 360);
    EXPECT_DOUBLE_EQ(R(F_DateSecondSpan, {a, a + 1.5}), 129600);
}

TEST_F(DateTest, Comparisons) {
    const double morning = Make(2023, 5, 5, 8, 0, 0), evening = Make(2023, 5, 5, 20, 0, 0);
    // Only 23 hours after morning and earlier on the clock, yet on the next date. It shows that
    // dates compare by calendar day, and that times ignore the day.
    const double nextMorning = Make(2023, 5, 6, 7, 0, 0);
    EXPECT_EQ(R(F_DateCompareDate, {morning, evening}), 0);
    EXPECT_EQ(R(F_DateCompareDate, {morning, nextMorning}), -1);
    EXPECT_EQ(R(F_DateCompareDatetime, {morning, evening}), -1);
    EXPECT_EQ(R(F_DateCompareDatetime, {evening, morning}), 1);
    EXPECT_EQ(R(F_DateCompareDatetime, {evening, evening}), 0);
    EXPECT_EQ(R(F_DateCompareTime, {nextMorning, evening}), -1) << "only the time of day counts";
    EXPECT_EQ(R(F_DateCompareTime, {evening, nextMorning}), 1);
    // The same clock time in another year compares as equal.
    EXPECT_EQ(R(F_DateCompareTime, {morning, Make(2001, 2, 3, 8, 0, 0)}), 0);
}

// Each row is checked in both orders: swapping the datetimes must flip the sign.
TEST_F(DateTest, ComparisonsOfFarApartDatetimesKeepTheirSign) {
    struct Row {
        const char* name;
        BuiltinFunction f;
        double a, b;
        double expected; // a against b
    };
    // A gap of this size turns into 0 if it is cut to 32 bits, and one past 2^31 can change its
    // sign. The rows use both to show that nothing is narrowed before the sign is taken.
    constexpr double kTwo32 = 4294967296.0;
    // The later date has the earlier clock time, 06:00 against 12:00, so the time row expects 1
    // while the date and datetime rows expect -1.
    const double early = Make(1970, 1, 1, 12, 0, 0), late = Make(2200, 1, 1, 6, 0, 0); // > 2^32 s apart
    // The fraction is the time of day: .25 is 06:00 and .75 is 18:00. Two such values on one day
    // are equal as dates but not as datetimes.
    const Row rows[] = {
        {"date, 230 years apart", F_DateCompareDate, early, late, -1},
        {"datetime, 230 years apart", F_DateCompareDatetime, early, late, -1},
        {"time, 230 years apart", F_DateCompareTime, early, late, 1},
        {"date, 2^32 days apart", F_DateCompareDate, 1.0, kTwo32 + 1.0, -1},
        {"datetime, 2^32 days apart", F_DateCompareDatetime, 1.0, kTwo32 + 1.0, -1},
        {"time, 2^32 days apart", F_DateCompareTime, 1.25, kTwo32 + 1.5, -1},
        {"date, past 2^31 days", F_DateCompareDate, 0.5, 3e9, -1},
        {"date, past 2^31 days both ways", F_DateCompareDate, -3e9, 3e9, -1},
        {"datetime, past 2^31 days both ways", F_DateCompareDatetime, -3e9, 3e9, -1},
        {"date, the same day 2^32 days out", F_DateCompareDate, kTwo32 + 1.25, kTwo32 + 1.75, 0},
        {"datetime, the same day 2^32 days out", F_DateCompareDatetime, kTwo32 + 1.25, kTwo32 + 1.75, -1},
        {"date, equal", F_DateCompareDate, late, late, 0},
        {"datetime, equal", F_DateCompareDatetime, late, late, 0},
        {"time, equal", F_DateCompareTime, late, late, 0},
        {"date, equal 2^32 days out", F_DateCompareDate, kTwo32 + 1.0, kTwo32 + 1.0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(R(row.f, {row.a, row.b}), row.expected) << row.name;
        EXPECT_EQ(R(row.f, {row.b, row.a}), row.expected == 0 ? 0 : -row.expected) << row.name << ", swapped";
    }
}

// The time part is moved onto 1 January 1970, which keeps it from 25569 up to but not including
// 25570. The date part is midnight of the same day, half second included, so it equals a freshly
// made date.
TEST_F(DateTest, DateAndTimeOf) {
    const double d = Make(2022, 9, 3, 15, 20, 5);
    const double time = R(F_DateTimeOf, {d});
    EXPECT_GE(time, 25569.0);
    EXPECT_LT(time, 25570.0);
    EXPECT_EQ(R(F_DateGetHour, {time}), 15);
    EXPECT_EQ(R(F_DateGetSecond, {time}), 5);
    const double date = R(F_DateDateOf, {d});
    EXPECT_DOUBLE_EQ(date, Make(2022, 9, 3));
    EXPECT_EQ(R(F_DateGetHour, {date}), 0);
}

// The expected texts hold in the C locale, which a program has until it calls setlocale.
TEST_F(DateTest, TextsUseTheCLocaleFormats) {
    const double d = Make(2021, 7, 14, 17, 45, 30);
    EXPECT_EQ(T(F_DateDatetimeString, d), "Wed Jul 14 17:45:30 2021");
    EXPECT_EQ(T(F_DateDateString, d), "07/14/21");
    EXPECT_EQ(T(F_DateTimeString, d), "17:45:30");
}

TEST_F(DateTest, CalendarQuestions) {
    EXPECT_EQ(R(F_DateDaysInMonth, {Make(2024, 2, 10)}), 29);
    EXPECT_EQ(R(F_DateDaysInMonth, {Make(2023, 2, 10)}), 28);
    EXPECT_EQ(R(F_DateDaysInMonth, {Make(2023, 4, 10)}), 30);
    EXPECT_EQ(R(F_DateDaysInYear, {Make(2023, 6, 1)}), 365);
    EXPECT_EQ(R(F_DateDaysInYear, {Make(2024, 6, 1)}), 366);
    EXPECT_EQ(R(F_DateLeapYear, {Make(2000, 6, 1)}), 1);
    EXPECT_EQ(R(F_DateLeapYear, {Make(2023, 6, 1)}), 0);
    EXPECT_EQ(R(F_DateIsToday, {R(F_DateCurrentDatetime, {})}), 1);
    // Two days back is another date at whatever hour the test runs.
    EXPECT_EQ(R(F_DateIsToday, {R(F_DateCurrentDatetime, {}) - 2}), 0);
}

// Clock readings on either side bracket the result. The bounds are inclusive because all three may
// fall in the same second, and they add the half second that a datetime carries.
TEST_F(DateTest, NowLiesBetweenTwoClockReadings) {
    const time_t before = time(nullptr);
    const double now = R(F_DateCurrentDatetime, {});
    const time_t after = time(nullptr);
    EXPECT_GE(now, (double(before) + 0.5) / 86400 + 25569);
    EXPECT_LE(now, (double(after) + 0.5) / 86400 + 25569);
}

// Setting 0 means local time and 1 means UTC, the reverse of g_DateLocalTime.
TEST_F(DateTest, TheZoneSettingSwitchesBetweenLocalTimeAndUtc) {
    UseZone("Europe/Berlin");
    EXPECT_EQ(R(F_DateGetTimezone, {}), 0);
    EXPECT_EQ(R(F_DateSetTimezone, {1}), 0);
    EXPECT_EQ(R(F_DateGetTimezone, {}), 1);
    EXPECT_FALSE(g_DateLocalTime);
    // current_hour and the other date variables read Date_GetCurrentTm.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const time_t now = time(nullptr);
        // gmtime_r gives UTC whatever TZ says. Berlin differs from it by whole hours, so the
        // minutes agree in both zones and the hour is what tells them apart.
        struct tm utc {};
        gmtime_r(&now, &utc);
        const struct tm current = Date_GetCurrentTm();
        if (current.tm_min != utc.tm_min) continue; // a minute turned between the readings
        EXPECT_EQ(current.tm_hour, utc.tm_hour);
        break;
    }
    // Made while the setting is UTC. The value stands for a moment, so switching the setting later
    // changes only how it is read.
    const double winter = Make(2023, 1, 10, 12, 0, 0);
    R(F_DateSetTimezone, {0});
    EXPECT_EQ(R(F_DateGetTimezone, {}), 0);
    EXPECT_TRUE(g_DateLocalTime);
    EXPECT_EQ(R(F_DateGetHour, {winter}), 13) << "the same moment read in Berlin";
}

// The fields are one second before 1970 in UTC. The error must be raised, and the result must be
// left alone.
TEST_F(DateTest, ACompositionBeforeTheEpochRaises) {
    EXPECT_EQ(CaptureScriptError([] { Make(1969, 12, 31, 23, 59, 59); }),
              "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    // A marker no date would give here, so any write by the builtin shows.
    RValue result = Real(42);
    {
        // Holds the error back so that the test can go on and look at the result. The builtin is
        // called directly because Make would not expose the untouched value.
        ScopedSuppressErrors suppress;
        RValue args[6] = {Real(1969), Real(12), Real(31), Real(23), Real(59), Real(59)};
        F_DateCreateDatetime(result, nullptr, nullptr, 6, args);
        EXPECT_TRUE(suppress.Raised());
    }
    EXPECT_EQ(result.val, 42) << "no date is written";
}

TEST_F(DateTest, DatetimesWithoutABreakdownGiveTheirFallbacks) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Builtins that answer -1 when the datetime cannot be split into calendar fields; those with
    // other fallbacks are checked one by one below.
    const BuiltinFunction minusOne[] = {F_DateGetYear, F_DateGetMonth, F_DateGetDay, F_DateGetHour,
                                        F_DateGetMinute, F_DateGetSecond, F_DateGetWeekday, F_DateGetWeek,
                                        F_DateGetDayOfYear, F_DateGetHourOfYear, F_DateGetMinuteOfYear,
                                        F_DateGetSecondOfYear, F_DateDateOf, F_DateTimeOf};
    const BuiltinFunction steps[] = {F_DateIncYear, F_DateIncMonth, F_DateIncWeek, F_DateIncDay,
                                     F_DateIncHour, F_DateIncMinute, F_DateIncSecond};
    // Both settings are tried, since local time and UTC are broken down separately.
    for (const int zone : {0, 1}) {
        g_DateLocalTime = zone == 0;
        // 1e300, the infinities and NaN do not fit a 64-bit count of seconds. 1e13 days does, but
        // it lies some 27 billion years away, more than an int year can hold.
        for (const double d : {1e300, -1e300, nan, inf, -inf, 1e13, -1e13}) {
            for (BuiltinFunction f : minusOne) EXPECT_EQ(R(f, {d}), -1) << d;
            for (BuiltinFunction f : steps) EXPECT_EQ(R(f, {d, 1}), -1) << d;
            // Without a month the count is 0, while the year count falls back to 365, that of a
            // common year, matching the leap-year answer of 0.
            EXPECT_EQ(R(F_DateDaysInMonth, {d}), 0) << d;
            EXPECT_EQ(R(F_DateDaysInYear, {d}), 365) << d;
            EXPECT_EQ(R(F_DateLeapYear, {d}), 0) << d;
            EXPECT_EQ(R(F_DateIsToday, {d}), 0) << d;
            // A time of day missing on either side makes the two equal, so both orders are tried.
            EXPECT_EQ(R(F_DateCompareTime, {d, Make(2023, 1, 1, 10, 0, 0)}), 0) << d;
            EXPECT_EQ(R(F_DateCompareTime, {Make(2023, 1, 1, 10, 0, 0), d}), 0) << d;
            EXPECT_EQ(T(F_DateDatetimeString, d), "invalid time");
            EXPECT_EQ(T(F_DateDateString, d), "invalid time");
            EXPECT_EQ(T(F_DateTimeString, d), "invalid time");
            // Spans and comparisons of any reals are defined.
            R(F_DateCompareDate, {d, 0});
            R(F_DateCompareDatetime, {d, 0});
            R(F_DateYearSpan, {d, 0});
        }
    }
}

} // namespace
