// The launcher executables' entry point: the runner with the launcher's compiled code linked in. Its
// game data is assets/game.unx beside the executable, and its process extension libxprocess.so.
//
// The test build (QX_LAUNCHER_TEST, the launcher_test executable only) takes its update address from
// QX_LAUNCHER_SOURCE, a loopback http:// address of a test's server, and checks updates with the test
// key pair's public half (QX_LAUNCHER_TEST_PUBLIC_KEY, fixed when it is built); the shipped launcher
// has no such code and always uses the address and key it was built with.
#include "Linux/RunnerLoop.h"
#include "compiled_game/LinkTables.h"

#ifdef QX_LAUNCHER_TEST
#include <cstdlib>

#include "Files/Base/Console.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LauncherInstall.h"
#endif

int main(int argc, char** argv) {
#ifdef QX_LAUNCHER_TEST
    if (!Launcher_UseTestPublicKey(QX_LAUNCHER_TEST_PUBLIC_KEY)) {
        g_MainConsole->Output("The test update key is not a 32-byte key in base64\n");
        return 2;
    }
    if (const char* source = std::getenv("QX_LAUNCHER_SOURCE")) {
        if (!Launcher_UseTestSource(source)) {
            g_MainConsole->Output("QX_LAUNCHER_SOURCE must be http://127.0.0.1:<port>/...: %s\n", source);
            return 2;
        }
    }
#endif
    return Runner_MainCompiled(argc, argv, &CompiledGame_InstallLinkTables);
}
