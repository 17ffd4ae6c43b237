// Calendar dates for scripts, and the calendar time that the date builtins and variables read.
//
// A datetime is a real number of days since 30 December 1899, 00:00 (1 January 1970 is 25569); its
// fraction is the time of day. Datetimes are broken down and composed in local time or UTC by the
// zone setting. A datetime outside what time_t and the platform's breakdown can hold (huge, NaN,
// infinite) has no breakdown: the builtins then give their "no breakdown" answers.
#pragma once

#include <cstdint>
#include <ctime>

class CInstance;
struct RValue;

// The date time-zone setting: true while dates are local time, false for UTC. Main thread only.
extern bool g_DateLocalTime;
// The current calendar time, local or UTC by the setting.
struct tm Date_GetCurrentTm();

// A year divisible by 4 and either divisible by 400 or not by 100.
bool Date_IsLeapYear(int32_t year);
// Day above 0, month 1..12, day within the month's length, year 1970 or later.
bool Date_IsValid(int32_t day, int32_t month, int32_t year);
// Seconds since 1970 in UTC of a broken-down time, by counting days (no zone applied).
int64_t Date_ToUnixSeconds(const struct tm& time);
// Seconds since the start of the year (month 1..12), by counting days.
int32_t Date_SecondOfYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second);

// Registers the 43 date builtins in their fixed order (a builtin's index is its place).
void Function_Date_Register();

#define QX_DATE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
QX_DATE_BUILTIN(F_DateCurrentDatetime);
QX_DATE_BUILTIN(F_DateCreateDatetime);
QX_DATE_BUILTIN(F_DateValidDatetime);
QX_DATE_BUILTIN(F_DateIncYear);
QX_DATE_BUILTIN(F_DateIncMonth);
QX_DATE_BUILTIN(F_DateIncWeek);
QX_DATE_BUILTIN(F_DateIncDay);
QX_DATE_BUILTIN(F_DateIncHour);
QX_DATE_BUILTIN(F_DateIncMinute);
QX_DATE_BUILTIN(F_DateIncSecond);
QX_DATE_BUILTIN(F_DateGetYear);
QX_DATE_BUILTIN(F_DateGetMonth);
QX_DATE_BUILTIN(F_DateGetWeek);
QX_DATE_BUILTIN(F_DateGetDay);
QX_DATE_BUILTIN(F_DateGetHour);
QX_DATE_BUILTIN(F_DateGetMinute);
QX_DATE_BUILTIN(F_DateGetSecond);
QX_DATE_BUILTIN(F_DateGetWeekday);
QX_DATE_BUILTIN(F_DateGetDayOfYear);
QX_DATE_BUILTIN(F_DateGetHourOfYear);
QX_DATE_BUILTIN(F_DateGetMinuteOfYear);
QX_DATE_BUILTIN(F_DateGetSecondOfYear);
QX_DATE_BUILTIN(F_DateYearSpan);
QX_DATE_BUILTIN(F_DateMonthSpan);
QX_DATE_BUILTIN(F_DateWeekSpan);
QX_DATE_BUILTIN(F_DateDaySpan);
QX_DATE_BUILTIN(F_DateHourSpan);
QX_DATE_BUILTIN(F_DateMinuteSpan);
QX_DATE_BUILTIN(F_DateSecondSpan);
QX_DATE_BUILTIN(F_DateCompareDatetime);
QX_DATE_BUILTIN(F_DateCompareDate);
QX_DATE_BUILTIN(F_DateCompareTime);
QX_DATE_BUILTIN(F_DateDateOf);
QX_DATE_BUILTIN(F_DateTimeOf);
QX_DATE_BUILTIN(F_DateDatetimeString);
QX_DATE_BUILTIN(F_DateDateString);
QX_DATE_BUILTIN(F_DateTimeString);
QX_DATE_BUILTIN(F_DateDaysInMonth);
QX_DATE_BUILTIN(F_DateDaysInYear);
QX_DATE_BUILTIN(F_DateLeapYear);
QX_DATE_BUILTIN(F_DateIsToday);
QX_DATE_BUILTIN(F_DateSetTimezone);
QX_DATE_BUILTIN(F_DateGetTimezone);
#undef QX_DATE_BUILTIN
