// The debug builtins: debug output and the debugger queue, the debug overlay switches, debug_event
// and window_post_message.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the debug builtins in their fixed order (a builtin's index is its place).
void Function_Debug_Register();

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
