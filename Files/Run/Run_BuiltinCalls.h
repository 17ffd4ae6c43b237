// What the runner's start-up, frame and shutdown reach in the builtin library above them: the ini
// file a game left open, the library's shutdown step and the operating system's pause event. The
// library installs them (Builtins_InstallRuntime, Files/Function/Function_Builtins.h) right after
// Run_InstallHooks; a null entry is a step with nothing to do, as for a runner without builtins.
#pragma once

struct RunBuiltinCalls {
    void (*flushIni)();         // the open ini's changes reach its file; it stays open
    void (*closeIni)();         // the open ini is written back (when changed) and closed
    void (*shutdownBuiltins)(); // the library's step of the shutdown
    void (*updatePauseEvent)(); // the frame's pause event of the operating system
};
extern RunBuiltinCalls g_RunBuiltinCalls;

// Each entry called when installed.
void Run_FlushIni();
void Run_CloseIni();
void Run_ShutdownBuiltins();
void Run_UpdatePauseEvent();
