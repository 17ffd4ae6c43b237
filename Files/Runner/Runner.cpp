/*
 * Holds the process-wide runner state and the steps that change it between passes.
 */
#include "Files/Runner/Runner.h"

#include <clocale>

#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Platform/PlatformPaths.h"

bool g_bReleaseMode = false;
JobManager* g_pJobManager = nullptr;
time_t g_GameStartTime = 0;

namespace {
ReleaseModeHook s_releaseModeHook = nullptr;
} // namespace

RunnerPasses& Runner_Passes() {
    // Never deleted, so the record stays usable while static destructors run at exit.
    static RunnerPasses* passes = new RunnerPasses();
    return *passes;
}

void Runner_SetLocale() {
    // Some systems know the short name; glibc needs the full one.
    if (std::setlocale(LC_CTYPE, ".UTF8") == nullptr) std::setlocale(LC_CTYPE, "C.UTF-8");
    // Keeps the decimal separator a point whatever the environment's locale says.
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "");
}

void Runner_PrepareRelaunch() {
    RunnerPasses& passes = Runner_Passes();
    if (passes.nextGamePath == nullptr) return;
    // The vector's strings copy the path before it is freed below, and the cleared pointer makes a
    // second call do nothing.
    passes.arguments = {"-game", passes.nextGamePath};
    passes.restart = true;
    QxFree(passes.nextGamePath);
    passes.nextGamePath = nullptr;
    Platform_ForgetSaveDirectory();
}

void Runner_SetReleaseModeHook(ReleaseModeHook hook) {
    s_releaseModeHook = hook;
}

void SetReleaseMode(bool release) {
    g_bReleaseMode = release;
    DsGrid_ChecksOn = release ? 0 : 1;
    // The hook takes the opposite sense: release true calls it with false.
    if (s_releaseModeHook != nullptr) s_releaseModeHook(!release);
}
