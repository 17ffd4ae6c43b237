/*
 * Implements the script's date builtins over a datetime that is one real number: days, with
 * 25569.0 at the Unix epoch and the time of day in the fraction. Readers turn it into calendar
 * fields through Breakdown; builtins that shift or build a datetime edit such fields, pass them to
 * Compose and convert the seconds back with DatetimeOfSeconds. Both directions share
 * g_DateLocalTime, which picks local time or UTC. A datetime carries no zone, so changing the flag
 * alters how a number reads, not the number. Spans and the datetime and date comparisons use the
 * raw numbers and ignore the flag.
 */
#include "Files/Function/Function_Date.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

// True reads and composes calendar fields in local time, false in UTC. Date_GetCurrentTm,
// Breakdown and Compose must all follow it, or a datetime taken apart and put together again would
// shift by the zone offset.
bool g_DateLocalTime = true;

// Uses the same zone flag as Breakdown, so its fields can be compared directly with those of a
// broken-down datetime, as F_DateIsToday does. The struct starts zeroed, and the _r calls fill the
// caller's own storage rather than the library's shared buffer.
struct tm Date_GetCurrentTm() {
    time_t now = time(nullptr);
    struct tm out {};
    if (g_DateLocalTime)
        localtime_r(&now, &out);
    else
        gmtime_r(&now, &out);
    return out;
}

namespace {

constexpr double kUnixEpochDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Seconds beyond this are far past any year the breakdown can hold (2^31 years is about 6.8e16 s),
// and well inside time_t, so the conversion below is always defined.
constexpr double kMaxBreakdownSeconds = 1e17;

// month0 counts from 0 and must lie in 0..11, since it indexes the table unchecked; callers bound
// it first. February is index 1, so MonthLength(1, 2024) gives 29 and MonthLength(1, 2023) gives
// 28.
int32_t MonthLength(int32_t month0, int32_t year) {
    if (month0 == 1 && Date_IsLeapYear(year)) return 29;
    return kMonthDays[month0];
}

// The added half second absorbs rounding in the division, so that Breakdown's truncation finds the
// same second again. For 86400 the result is 86400.5 / 86400 + 25569, a little over 25570;
// Breakdown turns that back into about 86400.5 and truncates to 86400.
double DatetimeOfSeconds(time_t seconds) {
    return (double(seconds) + 0.5) / kSecondsPerDay + kUnixEpochDays;
}

// The breakdown of a datetime by the zone setting; false when it has none (not finite, or outside
// what time_t and the breakdown hold).
bool Breakdown(double datetime, struct tm* out) {
    const double seconds = (datetime - kUnixEpochDays) * kSecondsPerDay;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused along with the infinities before the cast to time_t.
    if (!(seconds > -kMaxBreakdownSeconds && seconds < kMaxBreakdownSeconds)) return false;
    const time_t t = time_t(std::trunc(seconds));
    *out = {};
    // The library call returns null when the year does not fit tm_year, so a number inside the
    // range above can still have no breakdown.
    return (g_DateLocalTime ? localtime_r(&t, out) : gmtime_r(&t, out)) != nullptr;
}

// Composes by the zone setting, letting the library decide daylight saving; -1 when it fails.
time_t Compose(struct tm* time) {
    // A negative tm_isdst makes mktime work out daylight saving for the new date. Keeping the
    // value from Breakdown would move the result by an hour when an edit crosses a clock change.
    time->tm_isdst = -1;
    return g_DateLocalTime ? mktime(time) : timegm(time);
}

double ReadDatetime(RValue* args, int32_t i) {
    return QxGetReal(args, i);
}

// The date_inc_ builtins: the amount is added in 64 bits; a field leaving int range, a datetime
// without a breakdown or a failed composition gives -1.
void IncField(RValue& result, RValue* args, int (tm::*field), int64_t scale) {
    // The failure value goes in first, so each early return below leaves -1 in result.
    RValue_SetReal(&result, -1.0);
    struct tm time;
    if (!Breakdown(ReadDatetime(args, 0), &time)) return;
    // The field may leave its calendar range, because Compose normalises it. Two weeks on from the
    // 25th gives tm_mday 25 + 2 * 7 = 39, which rolls into the next month; one month on from 31
    // January asks for 31 February, which becomes 3 March, or 2 March in a leap year.
    const int64_t value = int64_t(time.*field) + int64_t(QxGetInt32(args, 1)) * scale;
    if (value < INT_MIN || value > INT_MAX) return;
    time.*field = int32_t(value);
    const time_t composed = Compose(&time);
    if (composed == time_t(-1)) return;
    RValue_SetReal(&result, DatetimeOfSeconds(composed));
}

// A field of the breakdown, -1 when none.
void GetField(RValue& result, RValue* args, int (tm::*field), int32_t offset) {
    RValue_SetReal(&result, -1.0);
    struct tm time;
    if (!Breakdown(ReadDatetime(args, 0), &time)) return;
    RValue_SetReal(&result, double(int64_t(time.*field) + offset));
}

// The seconds into the breakdown's year; false when there is no breakdown. A year
// below 0 counts as 0 seconds.
bool SecondsIntoYear(RValue* args, int32_t* seconds) {
    struct tm time;
    if (!Breakdown(ReadDatetime(args, 0), &time)) return false;
    const int64_t year = int64_t(time.tm_year) + 1900;
    if (year < 0) {
        *seconds = 0;
        return true;
    }
    *seconds = Date_SecondOfYear(int32_t(year), time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min,
                                 time.tm_sec);
    return true;
}

// Whole units elapsed since the start of the year, by integer division; add is 1 for the day
// number, which counts from 1. Midnight on 1 February is 31 * 86400 = 2678400 seconds, giving day
// 31 + 1 = 32 and hour 744.
void YearCount(RValue& result, RValue* args, int32_t divisor, int32_t add) {
    RValue_SetReal(&result, -1.0);
    int32_t seconds = 0;
    if (!SecondsIntoYear(args, &seconds)) return;
    RValue_SetReal(&result, double(seconds / divisor + add));
}

// factor is the number of units in a day. The absolute difference makes the argument order
// irrelevant, and the fraction is kept: datetimes 1.5 days apart give 36 with the hour factor 24.
void Span(RValue& result, RValue* args, double factor) {
    RValue_SetReal(&result, std::fabs(ReadDatetime(args, 0) - ReadDatetime(args, 1)) * factor);
}

// Gives -1, 0 or 1 for less, equal or greater. A NaN on either side fails both tests and gives 1.
template <typename T>
double Compare(T a, T b) {
    if (a == b) return 0.0;
    return a < b ? -1.0 : 1.0;
}

void FormatString(RValue& result, RValue* args, const char* format) {
    struct tm time;
    char text[1024];
    // The order matters: strftime must not run on a struct that Breakdown did not fill. When
    // strftime returns 0 the buffer's contents are unspecified, so the fallback text replaces
    // them.
    if (!Breakdown(ReadDatetime(args, 0), &time) || strftime(text, sizeof text, format, &time) == 0)
        std::strcpy(text, "invalid time");
    QxCreateString(&result, text);
}

} // namespace

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not, because a century year must also
// divide by 400.
bool Date_IsLeapYear(int32_t year) {
    return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0);
}

// Month and day count from 1. The month range is checked before MonthLength is called, which keeps
// its table index in bounds. Years before 1970 are refused.
bool Date_IsValid(int32_t day, int32_t month, int32_t year) {
    if (year < 1970 || month < 1 || month > 12 || day <= 0) return false;
    return day <= MonthLength(month - 1, year);
}

// Pure calendar arithmetic that reads the fields as UTC and ignores g_DateLocalTime and tm_isdst.
// Nothing is normalised: years before 1970 add no days, and months past December stop at the full
// year. Midnight on 1 January 1971 gives 365 days, or 31536000 seconds.
int64_t Date_ToUnixSeconds(const struct tm& time) {
    const int64_t year = int64_t(time.tm_year) + 1900;
    int64_t days = 0;
    for (int64_t y = 1970; y < year; ++y) days += Date_IsLeapYear(int32_t(y)) ? 366 : 365;
    for (int32_t m = 0; m < time.tm_mon && m < 12; ++m) days += MonthLength(m, int32_t(year));
    days += time.tm_mday - 1;
    return days * 86400 + int64_t(time.tm_hour) * 3600 + int64_t(time.tm_min) * 60 + time.tm_sec;
}

// month and day count from 1. Each day is taken as 86400 seconds, so clock changes earlier in the
// year do not affect the count. For 1 March 2024 at 00:00:01 the full months give 31 + 29 = 60
// days, hence 5184001.
int32_t Date_SecondOfYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second) {
    int64_t days = 0;
    for (int32_t m = 0; m < month - 1 && m < 12; ++m) days += MonthLength(m, year);
    days += int64_t(day) - 1;
    return int32_t(days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second);
}

// The clock's seconds are converted without consulting the zone flag, which takes effect when the
// number is later read as fields.
void F_DateCurrentDatetime(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, DatetimeOfSeconds(time(nullptr)));
}

void F_DateCreateDatetime(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t year = QxGetInt32(args, 0);
    struct tm time {};
    // tm_year counts from 1900, and any earlier year is clamped to 1900. The remaining fields are
    // not range-checked; Compose carries excess over, so month 13 becomes January of the next
    // year.
    time.tm_year = year < 1900 ? 0 : year - 1900;
    time.tm_mon = QxGetInt32(args, 1) - 1;
    time.tm_mday = QxGetInt32(args, 2);
    time.tm_hour = QxGetInt32(args, 3);
    time.tm_min = QxGetInt32(args, 4);
    time.tm_sec = QxGetInt32(args, 5);
    const time_t composed = Compose(&time);
    // On failure the error is raised and result is not written here.
    if (composed == time_t(-1)) {
        QxError_NoArgs("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    RValue_SetReal(&result, DatetimeOfSeconds(composed));
}

void F_DateValidDatetime(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t year = QxGetInt32(args, 0);
    const int32_t month = QxGetInt32(args, 1);
    const int32_t day = QxGetInt32(args, 2);
    // Casting to unsigned lets one comparison reject both ends: -1 becomes 4294967295, which fails
    // the test against 24 or 60.
    const uint32_t hour = uint32_t(QxGetInt32(args, 3));
    const uint32_t minute = uint32_t(QxGetInt32(args, 4));
    const uint32_t second = uint32_t(QxGetInt32(args, 5));
    const bool valid = year >= 0 && Date_IsValid(day, month, year) && hour < 24 && minute < 60 && second < 60;
    RValue_SetReal(&result, valid ? 1.0 : 0.0);
}

// Keeps month and day where the target year has them; 29 February 2024 plus one year normalises to
// 1 March 2025.
void F_DateIncYear(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    IncField(result, args, &tm::tm_year, 1);
}
void F_DateIncMonth(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    IncField(result, args, &tm::tm_mon, 1);
}
void F_DateIncWeek(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    IncField(result, args, &tm::tm_mday, 7);
}
// Steps the calendar day rather than adding 86400 seconds, so in local time the clock time is kept
// across a daylight saving change.
void F_DateIncDay(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    IncField(result, args, &tm::tm_mday, 1);
}
void F_DateIncHour(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    IncField(result, args, &tm::tm_hour, 1);
}
void F_DateIncMinute(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    IncField(result, args, &tm::tm_min, 1);
}
void F_DateIncSecond(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    IncField(result, args, &tm::tm_sec, 1);
}

void F_DateGetYear(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    GetField(result, args, &tm::tm_year, 1900);
}
void F_DateGetMonth(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    GetField(result, args, &tm::tm_mon, 1);
}
void F_DateGetDay(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    GetField(result, args, &tm::tm_mday, 0);
}
void F_DateGetHour(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    GetField(result, args, &tm::tm_hour, 0);
}
void F_DateGetMinute(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    GetField(result, args, &tm::tm_min, 0);
}
void F_DateGetSecond(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    GetField(result, args, &tm::tm_sec, 0);
}
// Counts from 0 for Sunday to 6 for Saturday, as tm_wday does.
void F_DateGetWeekday(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    GetField(result, args, &tm::tm_wday, 0);
}

void F_DateGetWeek(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    int32_t seconds = 0;
    if (!SecondsIntoYear(args, &seconds)) return;
    // Divides the day number, counted from 1, by 7, so weeks run from 1 January whatever its
    // weekday. Days 1 to 6 give 0, day 7 gives 1 and day 365 gives 52.
    RValue_SetReal(&result, double((seconds / 86400 + 1) / 7));
}
void F_DateGetDayOfYear(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YearCount(result, args, 86400, 1);
}
void F_DateGetHourOfYear(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YearCount(result, args, 3600, 0);
}
void F_DateGetMinuteOfYear(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YearCount(result, args, 60, 0);
}
void F_DateGetSecondOfYear(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YearCount(result, args, 1, 0);
}

void F_DateYearSpan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Span(result, args, 1.0 / 365.25);
}
// Uses an average month of 365.25 / 12 = 30.4375 days, not calendar months, so 28 days from 1
// February to 1 March count as about 0.92.
void F_DateMonthSpan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Span(result, args, 12.0 / 365.25);
}
void F_DateWeekSpan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Span(result, args, 1.0 / 7.0);
}
void F_DateDaySpan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Span(result, args, 1.0);
}
void F_DateHourSpan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Span(result, args, 24.0);
}
void F_DateMinuteSpan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Span(result, args, 1440.0);
}
void F_DateSecondSpan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Span(result, args, 86400.0);
}

// Compares the raw numbers without rounding, so a difference of a fraction of a second counts.
void F_DateCompareDatetime(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, Compare(ReadDatetime(args, 0), ReadDatetime(args, 1)));
}
// Whole days truncated as reals: read through 32 bits, days 2^32 apart compared equal and days past
// 2^31 took the other sign.
void F_DateCompareDate(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The whole part of a datetime changes at midnight UTC, so two moments on the same local day
    // can compare as different dates.
    RValue_SetReal(&result, Compare(std::trunc(ReadDatetime(args, 0)), std::trunc(ReadDatetime(args, 1))));
}
// Either datetime without a breakdown compares equal.
void F_DateCompareTime(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    struct tm a, b;
    if (!Breakdown(ReadDatetime(args, 0), &a) || !Breakdown(ReadDatetime(args, 1), &b)) return;
    // Seconds since midnight in the current zone, with the date left out; the fraction of a second
    // is already gone after Breakdown.
    const int32_t secondsA = a.tm_sec + a.tm_min * 60 + a.tm_hour * 3600;
    const int32_t secondsB = b.tm_sec + b.tm_min * 60 + b.tm_hour * 3600;
    RValue_SetReal(&result, Compare(secondsA, secondsB));
}

void F_DateDateOf(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    struct tm time;
    if (!Breakdown(ReadDatetime(args, 0), &time)) return;
    // Midnight is that of the current zone, so in local time the result need not be near a whole
    // number. Compose decides daylight saving afresh, as midnight may lie on the other side of a
    // clock change from the given time.
    time.tm_hour = time.tm_min = time.tm_sec = 0;
    const time_t composed = Compose(&time);
    if (composed == time_t(-1)) return;
    RValue_SetReal(&result, DatetimeOfSeconds(composed));
}
void F_DateTimeOf(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    struct tm time;
    if (!Breakdown(ReadDatetime(args, 0), &time)) return;
    // Moves the time of day to 1 January 1970 in the current zone. In UTC, 06:00 becomes 21600
    // seconds, so about 25569.25.
    time.tm_mday = 1;
    time.tm_mon = 0;
    time.tm_year = 70;
    const time_t composed = Compose(&time);
    if (composed == time_t(-1)) return;
    RValue_SetReal(&result, DatetimeOfSeconds(composed));
}

// The three string builtins use strftime's %c, %x and %X, so their layout follows the C library's
// current locale.
void F_DateDatetimeString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FormatString(result, args, "%c");
}
void F_DateDateString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FormatString(result, args, "%x");
}
void F_DateTimeString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FormatString(result, args, "%X");
}

void F_DateDaysInMonth(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // 0 is the answer for a datetime without a breakdown, a length no real month has.
    RValue_SetReal(&result, 0.0);
    struct tm time;
    if (!Breakdown(ReadDatetime(args, 0), &time)) return;
    RValue_SetReal(&result, double(MonthLength(time.tm_mon, int32_t(time.tm_year + 1900LL))));
}
void F_DateDaysInYear(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    struct tm time;
    // The short circuit keeps the year from being read when Breakdown fails; such a datetime
    // counts as a common year, giving 365 here and 0 in F_DateLeapYear.
    const bool leap = Breakdown(ReadDatetime(args, 0), &time) && Date_IsLeapYear(int32_t(time.tm_year + 1900LL));
    RValue_SetReal(&result, leap ? 366.0 : 365.0);
}
void F_DateLeapYear(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    struct tm time;
    const bool leap = Breakdown(ReadDatetime(args, 0), &time) && Date_IsLeapYear(int32_t(time.tm_year + 1900LL));
    RValue_SetReal(&result, leap ? 1.0 : 0.0);
}
void F_DateIsToday(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    struct tm time;
    if (!Breakdown(ReadDatetime(args, 0), &time)) return;
    const struct tm now = Date_GetCurrentTm();
    // Both sides were broken down with the same zone flag, so today means today in that zone. The
    // year must match too, since tm_yday repeats each year.
    const bool today = time.tm_year == now.tm_year && time.tm_mon == now.tm_mon && time.tm_yday == now.tm_yday;
    RValue_SetReal(&result, today ? 1.0 : 0.0);
}

void F_DateSetTimezone(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // 0 selects local time and any other number UTC; F_DateGetTimezone reports these as 0 and 1.
    g_DateLocalTime = QxGetInt32(args, 0) == 0;
    RValue_SetReal(&result, 0.0);
}
void F_DateGetTimezone(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, g_DateLocalTime ? 0.0 : 1.0);
}

// The number after each function matches how many entries of args that function reads. The
// builtins index args without looking at the count, so a change to one's arguments must be made
// here as well.
void Function_Date_Register() {
    Function_Add("date_current_datetime", F_DateCurrentDatetime, 0, true);
    Function_Add("date_create_datetime", F_DateCreateDatetime, 6, true);
    Function_Add("date_valid_datetime", F_DateValidDatetime, 6, true);
    Function_Add("date_inc_year", F_DateIncYear, 2, true);
    Function_Add("date_inc_month", F_DateIncMonth, 2, true);
    Function_Add("date_inc_week", F_DateIncWeek, 2, true);
    Function_Add("date_inc_day", F_DateIncDay, 2, true);
    Function_Add("date_inc_hour", F_DateIncHour, 2, true);
    Function_Add("date_inc_minute", F_DateIncMinute, 2, true);
    Function_Add("date_inc_second", F_DateIncSecond, 2, true);
    Function_Add("date_get_year", F_DateGetYear, 1, true);
    Function_Add("date_get_month", F_DateGetMonth, 1, true);
    Function_Add("date_get_week", F_DateGetWeek, 1, true);
    Function_Add("date_get_day", F_DateGetDay, 1, true);
    Function_Add("date_get_hour", F_DateGetHour, 1, true);
    Function_Add("date_get_minute", F_DateGetMinute, 1, true);
    Function_Add("date_get_second", F_DateGetSecond, 1, true);
    Function_Add("date_get_weekday", F_DateGetWeekday, 1, true);
    Function_Add("date_get_day_of_year", F_DateGetDayOfYear, 1, true);
    Function_Add("date_get_hour_of_year", F_DateGetHourOfYear, 1, true);
    Function_Add("date_get_minute_of_year", F_DateGetMinuteOfYear, 1, true);
    Function_Add("date_get_second_of_year", F_DateGetSecondOfYear, 1, true);
    Function_Add("date_year_span", F_DateYearSpan, 2, true);
    Function_Add("date_month_span", F_DateMonthSpan, 2, true);
    Function_Add("date_week_span", F_DateWeekSpan, 2, true);
    Function_Add("date_day_span", F_DateDaySpan, 2, true);
    Function_Add("date_hour_span", F_DateHourSpan, 2, true);
    Function_Add("date_minute_span", F_DateMinuteSpan, 2, true);
    Function_Add("date_second_span", F_DateSecondSpan, 2, true);
    Function_Add("date_compare_datetime", F_DateCompareDatetime, 2, true);
    Function_Add("date_compare_date", F_DateCompareDate, 2, true);
    Function_Add("date_compare_time", F_DateCompareTime, 2, true);
    Function_Add("date_date_of", F_DateDateOf, 1, true);
    Function_Add("date_time_of", F_DateTimeOf, 1, true);
    Function_Add("date_datetime_string", F_DateDatetimeString, 1, true);
    Function_Add("date_date_string", F_DateDateString, 1, true);
    Function_Add("date_time_string", F_DateTimeString, 1, true);
    Function_Add("date_days_in_month", F_DateDaysInMonth, 1, true);
    Function_Add("date_days_in_year", F_DateDaysInYear, 1, true);
    Function_Add("date_leap_year", F_DateLeapYear, 1, true);
    Function_Add("date_is_today", F_DateIsToday, 1, true);
    Function_Add("date_set_timezone", F_DateSetTimezone, 1, true);
    Function_Add("date_get_timezone", F_DateGetTimezone, 0, true);
}
