// The two switches that send every script call to its full road: the profiler's marks and the
// script trace. They lie side by side in one word, so that the call in place tests both with one
// load; each keeps its own name (g_ProfilerEnabled, g_bScriptTrace) for everything else.
#pragma once

#include <cstdint>
#include <cstring>

struct ScriptWatchSwitches {
    bool profiler;    // the profiler records (Files/Code/ProfilerMarks.h)
    bool scriptTrace; // -trace: every script call prints its script's name (CommandLineOptions.h)
};
static_assert(sizeof(ScriptWatchSwitches) == sizeof(uint16_t));
extern ScriptWatchSwitches g_ScriptWatch;

// Whether either switch is on.
inline bool ScriptWatchAny() {
    uint16_t both;
    memcpy(&both, &g_ScriptWatch, sizeof both);
    return both != 0;
}
