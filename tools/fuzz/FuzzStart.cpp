/*
 * Runs the start-up installers in a fixed order, then points both consoles at one silent object.
 */
#include "fuzz/FuzzStart.h"

#include "Files/Base/Console.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Variable/Variable_BuiltIn_Rows.h"
#include "Platform/MemoryManager.h"

namespace {
// Both global consoles are handed this object's address, so it has static lifetime.
DummyConsole s_silent;
}

void Fuzz_StartSilent() {
    Console_InstallPlatformOutput();
    MemoryManager_Start();
    Run_InstallHooks();
    Builtins_InstallRuntime();
    VariableCalls_InstallRuntime();
    g_MainConsole.Set(&s_silent);
    g_DebugConsole.Set(&s_silent);
}
