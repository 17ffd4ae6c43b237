// Test entry point: sends the platform layer's messages and errors to the consoles and the error
// raiser, starts the memory manager, marks the main thread and installs the runtime's hook tables the
// way the runner does before anything else runs, and makes the variable tables, so that tests run as
// after the game data is loaded: raised script errors unwind as QxMVLException.
#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Run/Run_Hooks.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

int main(int argc, char** argv) {
    Console_InstallPlatformOutput();
    Error_InstallPlatformOutput();
    MemoryManager_Start();
    MainThread_SetMarker();
    Run_InstallHooks();
    Code_Variable_Init(0, 0, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
