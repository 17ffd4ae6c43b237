// qxvm [--list] game.unx: loads a test game headless and runs it; see qxvm/QxVm.h.
#include "Files/Base/Console.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Runner/Runner.h"
#include "Files/Value/Error.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Rows.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "qxvm/QxVm.h"

int main(int argc, char** argv) {
    Console_InstallPlatformOutput();
    Error_InstallPlatformOutput();
    MemoryManager_Start();
    MainThread_SetMarker();
    Run_InstallHooks();
    Builtins_InstallRuntime();
    VariableCalls_InstallRuntime();
    // Errors are reported on the console, never in a dialog.
    g_bHeadless = true;
    // Function and variable references bind to the builtins by name; the game calls and reads them.
    InitMVLFunctions();
    Variable_BuiltIn_Init();
    Variable_Global_Init();
    return qxvm::Main(argc, argv);
}
