/*
 * Holds the option values that other modules read, and manages the path strings among them.
 * Options_ResetPerPass restores the first group of flags and clears the overlay masks, while the
 * second group and the paths keep their values.
 */
#include "Files/Option/CommandLineOptions.h"

#include <initializer_list>

#include "Files/Value/Code_String.h"

bool g_bDebugMode = false;
bool g_bExtensionCallsOff = false;
bool g_bInputRecord = false;
bool g_bInputPlayback = false;
bool g_bCodeExecution = true;
bool g_bAudioDisabled = false;
bool g_bInAWindow = false;

bool g_bAllowErrorDialog = true;
bool g_bSteam = false;
bool g_bIntelClear = false;
bool g_bNetworkDebug = false;
bool g_bHeadless = false;
bool g_bWallpaper = false;
int32_t g_SleepMargin = 10;

char* g_pGameFileName = nullptr;
char* g_pExitGameFileName = nullptr;
char* g_pInputFileName = nullptr;
char* g_pProfileDumpFileName = nullptr;
int32_t g_ProfileDumpInterval = 0;

// -trace and the profiler's switch, which the virtual machine reads on every script call.
ScriptWatchSwitches g_ScriptWatch = {false, false};

void Options_ResetPerPass() {
    g_bDebugMode = false;
    g_bExtensionCallsOff = false;
    g_bInputRecord = false;
    g_bInputPlayback = false;
    g_bCodeExecution = true;
    g_bAudioDisabled = false;
    g_bInAWindow = false;
    DebugOverlay_WindowMask = 0;
    DebugOverlay_CollapsedMask = 0;
}

void Options_SetPath(char** slot, const char* value) {
    // The copy is made before the old string is freed, so value may point into the string being
    // replaced.
    char* copy = QxStrDup(value != nullptr ? value : "");
    QxFree(*slot);
    *slot = copy;
}

// Each slot returns to null, so a later Options_SetPath does not free the old string again.
void Options_FreePaths() {
    for (char** slot : {&g_pGameFileName, &g_pExitGameFileName, &g_pInputFileName, &g_pProfileDumpFileName}) {
        QxFree(*slot);
        *slot = nullptr;
    }
}
