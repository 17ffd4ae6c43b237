// Output of the platform layer: the memory manager, the thread layer and the job manager print
// through here, and the job manager raises its script-visible errors through here. What happens to
// the text is up to the layers above, which install the calls at start-up: the consoles take the
// messages (Console_InstallPlatformOutput) and the error raiser the errors
// (Error_InstallPlatformOutput).
#pragma once

#if defined(__GNUC__)
#define QX_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define QX_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

struct PlatformOutputCalls {
    // Prints a finished message; called from any thread, while the memory manager reports a failure
    // too, so it must not allocate. Null: the message goes to standard error, so that nothing printed
    // before start-up installs the consoles is lost.
    void (*print)(const char* text);
    // Raises text as a script error; may unwind. Main thread only. Null: the text is printed.
    void (*raiseError)(const char* text);
};
extern PlatformOutputCalls g_PlatformOutputCalls;
// Puts every entry back to null.
void PlatformOutput_ResetCalls();

// Formats the message (at most 4,095 bytes are kept) and prints it through the installed call.
void Platform_Print(const char* fmt, ...) QX_PRINTF_FORMAT(1, 2);
// Raises text through the installed error call, else prints it. Main thread only.
void Platform_RaiseError(const char* text);
