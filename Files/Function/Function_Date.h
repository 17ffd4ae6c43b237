// The calendar time that the date builtins and variables read.
#pragma once

#include <ctime>

// The date time-zone setting: true while dates are local time, false for UTC. Main thread only.
extern bool g_DateLocalTime;
// The current calendar time, local or UTC by the setting.
struct tm Date_GetCurrentTm();
