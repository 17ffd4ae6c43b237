// The time-source builtins: scripts' timers in seconds or frames, the call-later shorthand and the
// tempo conversions. The builtins read and check their arguments, call the time-source workers and
// shape the answer into a script value; a worker's -1 answer is undefined to scripts.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the 21 time builtins in their fixed order (a builtin's index is its place).
void Function_Time_Register();

#define QX_TIME_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
QX_TIME_BUILTIN(F_TimeSourceCreate);
QX_TIME_BUILTIN(F_TimeSourceDestroy);
QX_TIME_BUILTIN(F_TimeSourceStart);
QX_TIME_BUILTIN(F_TimeSourceStop);
QX_TIME_BUILTIN(F_TimeSourcePause);
QX_TIME_BUILTIN(F_TimeSourceResume);
QX_TIME_BUILTIN(F_TimeSourceReset);
QX_TIME_BUILTIN(F_TimeSourceReconfigure);
QX_TIME_BUILTIN(F_TimeSourceGetPeriod);
QX_TIME_BUILTIN(F_TimeSourceGetRepsCompleted);
QX_TIME_BUILTIN(F_TimeSourceGetRepsRemaining);
QX_TIME_BUILTIN(F_TimeSourceGetUnits);
QX_TIME_BUILTIN(F_TimeSourceGetTimeRemaining);
QX_TIME_BUILTIN(F_TimeSourceGetState);
QX_TIME_BUILTIN(F_TimeSourceGetParent);
QX_TIME_BUILTIN(F_TimeSourceGetChildren);
QX_TIME_BUILTIN(F_TimeSourceExists);
QX_TIME_BUILTIN(F_TimeSecondsToBPM);
QX_TIME_BUILTIN(F_TimeBPMToSeconds);
QX_TIME_BUILTIN(F_CallLater);
QX_TIME_BUILTIN(F_CallCancel);
#undef QX_TIME_BUILTIN
