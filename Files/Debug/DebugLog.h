// The overlay's log: the text of the main console's output that the log window shows. The console's
// output hook (DebugOverlay_LogHook) may run on any thread, so every access to the text holds the
// recursive mutex "g_ImGuiTextMutex"; the hook touches nothing of ImGui.
//
// The text keeps about the last 10,240 bytes: once it grows past that, whole lines are dropped from
// its start until what remains is shorter. A last line without a line end is never cut, so one long
// unterminated line stays whole until a later line end allows a cut.
#pragma once

#include <cstddef>
#include <string>

struct Mutex;

// The bytes the log keeps before it drops its oldest lines.
constexpr size_t kDebugLogLimit = 10240;

// The lock of the log text; held by the hook, the window's drawing and its buttons.
Mutex* DebugLog_Mutex();
// Appends text (a null text adds nothing) and trims the log as described above.
void DebugOverlay_LogHook(const char* text);
// A copy of the log text, taken under the lock.
std::string DebugLog_Text();
// Empties the log and gives its memory back.
void DebugLog_Clear();
// Calls show with the log text while holding the lock (the window draws it in place, without a copy).
void DebugLog_With(void (*show)(const char* begin, const char* end, void* user), void* user);
