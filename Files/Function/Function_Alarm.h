// The alarm builtins: an instance's alarm counters read and set from scripts.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the alarm builtins in their fixed order (a builtin's index is its place).
void Function_Alarm_Register();

void F_AlarmSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AlarmGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
