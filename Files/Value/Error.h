// The error raiser: every script error of the runtime goes through QxError (the virtual machine's
// handlers through VM_Error), which builds a report naming the event, object and source position.
// Once the game's variable chunk is loaded the report unwinds as a QxMVLException to the innermost
// script try or a top-level guard; before that it is shown and the game ends (pending room -400).
// The report reads the running code, so the machine builds it (Files/Code/VM_ErrorReport.h), reached
// through g_ValueCalls; without the machine a raised error is shown, never thrown.
//
// Main thread only.
#pragma once

#include <cstdint>

struct RefString;

// While set, QxError only sets g_ErrorRaised and returns, VM_Error stops the current execution
// silently and nothing is printed. Callers save and restore it.
extern bool g_ErrorsSuppressed;
// Set by every error raised while suppressed and by every VM_Error; cleared when a code body starts.
extern bool g_ErrorRaised;
// Set by the first fatal error: later errors are not shown until the game restarts.
extern bool g_ErrorAborting;
// The text of the latest shown error (error_last), null before the first.
extern RefString* g_ErrorLast;
// Set by every shown error (error_occurred).
extern bool g_ErrorOccurred;

// Suppresses errors for its lifetime and puts the previous setting back however the scope ends.
class ErrorsSuppressedScope {
public:
    ErrorsSuppressedScope() : m_saved(g_ErrorsSuppressed) { g_ErrorsSuppressed = true; }
    ~ErrorsSuppressedScope() { g_ErrorsSuppressed = m_saved; }
    ErrorsSuppressedScope(const ErrorsSuppressedScope&) = delete;
    ErrorsSuppressedScope& operator=(const ErrorsSuppressedScope&) = delete;

private:
    bool m_saved;
};

// Where the running code is, as an error report names it. The defaults are what a report says before
// any event has run (the runner's event context starts as the Create event of no object).
enum ErrorEventKind : int32_t {
    ERROR_EVENT_OBJECT = 0,        // an object's event: "of <description> for object <name>"
    ERROR_EVENT_TIMELINE = 1,      // a time-line moment: "at time step<step> of time line <name>"
    ERROR_EVENT_ROOM_CREATION = 2, // a room's creation code: "in Room Creation Code for room <name>"
};
struct ErrorEventPlace {
    int32_t kind = ERROR_EVENT_OBJECT;
    int32_t actionIndex = 0;                // 0-based action of the running event
    int32_t step = 0;                       // a time-line moment's step
    char description[512] = "Create Event"; // an object event's description, NUL-terminated
    const char* name = "<undefined>";       // the object, time line or room (not owned)
};

// What the error reporter needs of the layers above it: the running event, the steps around a modal
// dialog, the input to forget once an error was shown, the error dialog and the audio to shut down
// when a fatal error ends the game. The runner installs its routines at start-up
// (ErrorCalls_InstallRuntime, Files/Run/Run_Hooks.h); a null entry does what a runner without that
// part does, as noted. Main thread only.
struct ErrorCalls {
    // Fills in where the running code is; null leaves the defaults.
    void (*describeEvent)(ErrorEventPlace* place);
    // Before a modal dialog is shown; null: nothing.
    void (*beforeModalDialog)();
    // Forgets the input gathered so far; null: nothing.
    void (*clearInput)();
    // Shows the composed report in the error dialog (Abort, and Ignore when allowed); true when the
    // game is to stop. Null: no dialog, so false (a non-fatal error stays non-fatal).
    bool (*showDialog)(const char* text, bool ignoreAllowed);
    // Shuts the audio down; null: nothing (no audio is running).
    void (*quitAudio)();
};
extern ErrorCalls g_ErrorCalls;

// Raised messages are formatted into this many bytes (terminator included); longer ones are cut.
constexpr int32_t kErrorMessageSize = 1024;

// Formats the message and reports it. Returns only while errors are suppressed or when the error was
// shown instead of thrown.
void QxError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Raises a ready-made text. The text is taken literally: a '%' in it is printed, never read as a
// format.
void QxError_NoArgs(const char* text);
// Raises a text built elsewhere as the whole message (never read as a format): the object runtime's
// and the virtual machine's messages that embed script names.
void Error_RaiseText(const char* text);
// Makes the platform layer's script-visible errors (Platform_RaiseError, the job manager's token
// errors) go through QxError. Start-up calls it; so does the tests' main.
void Error_InstallPlatformOutput();
// Shows a report to the user (the error dialog unless headless or dialogs are off) and on the main
// console ("ERROR!!! :: %s\n"), forgets the gathered input, records it as the last error and, when
// fatal, ends the game (pending room -400, audio shut down). Does nothing while a fatal error is
// already aborting the game.
void Error_ShowAndMaybeAbort(const char* text, bool fatal);
// Composes the dialog text (carriage-return line breaks, no tabs, under a rule) and runs the modal
// error dialog; returns true when the game is to stop.
bool Error_ShowDialog(const char* text, bool ignoreAllowed);

// printf-like output to the main console for native extensions: formats at most 1,024 bytes and
// writes the result as it is.
void Runner_ConsoleOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
