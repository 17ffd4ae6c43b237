// qxvm [--list] game.unx: loads a test game headless; see qxvm/QxVm.h.
#include "Files/Runner/Runner.h"
#include "Platform/MemoryManager.h"
#include "qxvm/QxVm.h"

int main(int argc, char** argv) {
    MemoryManager_Start();
    // Function references bind to the builtins by name.
    InitMVLFunctions();
    return qxvm::Main(argc, argv);
}
