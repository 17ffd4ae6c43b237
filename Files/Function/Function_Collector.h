// The collector builtins: collection requests, switching the collector on and off, its statistics
// and its per-frame time budget.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the collector builtins in their fixed order (a builtin's index is its place).
void Function_Collector_Register();

void F_GcCollect(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcEnable(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcIsEnabled(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcGetStats(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcGetTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
