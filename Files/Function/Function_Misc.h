// The Misc builtin family: debug output and the debugger queue, the debug overlay switches,
// debug_event, the collector controls, extension queries, alarms and the game speed.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the family's builtins in their fixed order (a builtin's index is its place).
void Function_Misc_Register();

// Prints a value as a debug message: one line on the main console (long texts written in pieces of
// 1,023 bytes), queued for the debugger link while the header's debug byte is 0.
void Debug_PrintValue(const RValue* value);

void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ShowDebugMessageExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ShowDebugOverlay(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_IsDebugOverlayOpen(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ShowDebugLog(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DebugEvent(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_WindowPostMessage(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

void F_GcCollect(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcEnable(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcIsEnabled(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcGetStats(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcGetTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

void F_ExtensionExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ExtensionGetVersion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ExtensionGetOptions(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ExtensionGetOptionCount(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ExtensionGetOptionNames(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ExtensionGetOptionValue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

void F_AlarmSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AlarmGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameSetSpeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameGetSpeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
