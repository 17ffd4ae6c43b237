#include "support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "Files/Function/Function_Builtins.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Variable/Variable_BuiltIn_Rows.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

constexpr int kMaxSetUps = 8;
// Filled during static initialisation; plain zero-initialised data, so ready before any declaration.
void (*g_setUps[kMaxSetUps])() = {};
int g_setUpCount = 0;

} // namespace

BenchSetUp::BenchSetUp(void (*run)()) {
    if (g_setUpCount == kMaxSetUps) {
        // Before main: no console exists yet, and the memory manager has not started.
        fputs("BenchSetUp: more than eight set-ups declared\n", stderr);
        std::abort();
    }
    g_setUps[g_setUpCount++] = run;
}

int main(int argc, char** argv) {
    MemoryManager_Start();
    MainThread_SetMarker();
    Run_InstallHooks();
    Builtins_InstallRuntime();
    VariableCalls_InstallRuntime();
    for (int i = 0; i < g_setUpCount; ++i) g_setUps[i]();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
