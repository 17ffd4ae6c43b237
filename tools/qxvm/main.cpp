// qxvm [--list] game.unx: loads a test game headless and runs it; see qxvm/QxVm.h.
#include "Files/Option/CommandLineOptions.h"
#include "Files/Runner/Runner.h"
#include "Linux/MainThread.h"
#include "Platform/MemoryManager.h"
#include "qxvm/QxVm.h"

int main(int argc, char** argv) {
    MemoryManager_Start();
    MainThread_SetMarker();
    // Errors are reported on the console, never in a dialog.
    g_bHeadless = true;
    // Function references bind to the builtins by name; the game calls them.
    InitMVLFunctions();
    return qxvm::Main(argc, argv);
}
