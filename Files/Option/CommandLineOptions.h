// The runner's command-line option state: what Runner_ParseCommandLine sets at the start of every
// pass of the restart loop, for the modules that act on it to read.
//
// The parse runs on the main thread before any other thread starts; afterwards the values are only
// read (the error-dialog flag and the code-execution switch are also switched by the debugger link
// and the game options, on the main thread). The two log-file options live in OutputOptions.h.
#pragma once

#include <cstdint>

// -debug and -audiodebug write the debug overlay's window and collapsed masks.
#include "Files/Option/DebugOverlayOptions.h"
// (-trace lives beside the profiler switch.)
#include "Files/Option/ScriptWatch.h"

// Reset at the start of every parse (so a relaunch falls back to these defaults).
extern bool g_bDebugMode;                    // -debug (only before any -game on the line)
extern bool g_bExtensionCallsOff;            // -ext: native extension calls return without calling
extern bool g_bInputRecord;                  // -record
extern bool g_bInputPlayback;                // -playback
extern bool g_bCodeExecution;                // cleared by -oldexec: event and script bodies do not run
extern bool g_bAudioDisabled;                // -noaudio
extern bool g_bInAWindow;                    // -inawindow: never start full screen

// Kept from pass to pass unless the new line sets them again.
inline constexpr bool& g_bScriptTrace = g_ScriptWatch.scriptTrace; // -trace
extern bool g_bAllowErrorDialog; // cleared by -noerrors; the game options set it again
extern bool g_bSteam;            // -steam: no external_define/external_call/external_free
extern bool g_bIntelClear;       // -intel: clear by drawing a quad instead of glClear
extern bool g_bNetworkDebug;     // -networkdebug
extern bool g_bHeadless;         // -headless
extern bool g_bWallpaper;        // -wallpaper
extern int32_t g_SleepMargin;    // -sleepmargin (atoi), 10 until set

// Owned memory-manager copies, null until given; a later value replaces (and frees) an earlier one.
extern char* g_pGameFileName;        // -game; main replaces it by its resolved absolute form
extern char* g_pExitGameFileName;    // -exit: the game to run when this one ends
extern char* g_pInputFileName;       // -record / -playback (one slot for both)
extern char* g_pProfileDumpFileName; // -profiledump <file> <seconds between reports>
extern int32_t g_ProfileDumpInterval;

// Puts every reset-at-parse option back to its default (step one of every parse).
void Options_ResetPerPass();
// Replaces the owned string in *slot by a copy of value (null value: "" is kept).
void Options_SetPath(char** slot, const char* value);
// Frees every owned option string (process end).
void Options_FreePaths();
