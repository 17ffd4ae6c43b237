// What the launcher's Step, Async HTTP and Async dialog events share: reading async_load, matching a
// result's id against a stored handle, printing, asking a question, the value order of version
// numbers, and the save-area file tests. Main thread only; each helper owns its temporaries, so a
// script error raised by a builtin unwinds through them.
#pragma once

#include <unistd.h>

#include <cstdint>

#include "compiled_game/LinkTables.h"

class CInstance;
struct RValue;

// async_load's value under key into out (undefined when the map lacks it).
void Launcher_AsyncFind(CInstance* self, CInstance* other, const char* key, RValue* out);
// Whether id names the request or question whose handle is stored in handle. -1 there means none is
// pending, so nothing matches it; ids are numbers, and an id of another kind (undefined, a text that
// reads as the number) matches nothing.
bool Launcher_HandleMatches(const RValue* id, const RValue* handle);
// Whether value is a number (real, int32 or int64).
bool Launcher_IsNumeric(const RValue* value);
// Whether value is a number equal to n within the math epsilon.
bool Launcher_IsNumber(const RValue* value, double n);
// Whether value is an HTTP status of success (a number from 200 to 299).
bool Launcher_IsHttpSuccess(const RValue* value);
// The order of two numbers under the math epsilon: -1 less, 0 equal, 1 greater; 2 when either is not
// a number (neither greater nor less).
int32_t Launcher_Order(const RValue* left, const RValue* right);

// show_debug_message of the text.
void Launcher_Print(CInstance* self, CInstance* other, const RValue* text);
void Launcher_PrintText(CInstance* self, CInstance* other, const char* text);
// show_question_async of the text; its id is stored in self's variable var.
void Launcher_Ask(CInstance* self, CInstance* other, const RValue* text, LauncherVar var);
// file_exists / file_delete of the name.
bool Launcher_FileExists(CInstance* self, CInstance* other, const RValue* name);
void Launcher_FileDelete(CInstance* self, CInstance* other, const RValue* name);

// Self's variable var := a number, or a copy of value.
void Launcher_SetSelfReal(CInstance* self, LauncherVar var, double number);
void Launcher_SetSelf(CInstance* self, LauncherVar var, const RValue* value);
// The global online := yes.
void Launcher_SetOnline(bool yes);
// out := the builtin variable (working_directory, game_save_id, ...) followed by text.
void Launcher_BuiltinJoin(CInstance* self, LauncherVar builtin, const char* text, RValue* out);

// A descriptor closed however its scope ends (-1: none).
class LauncherFd {
public:
    explicit LauncherFd(int fd) : m_fd(fd) {}
    ~LauncherFd() {
        if (m_fd >= 0) close(m_fd);
    }
    LauncherFd(const LauncherFd&) = delete;
    LauncherFd& operator=(const LauncherFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};
