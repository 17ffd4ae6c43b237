/*
 * Makes the game path absolute and points the platform's game directory at the folder that holds
 * it. The change of working directory has to come before the path is resolved, because the
 * relative default is looked up from there.
 */
#include "Files/Runner/GamePath.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Support/Support_Various.h"
#include "Files/Value/Code_String.h"
#include "Platform/PlatformPaths.h"

namespace {

constexpr char kDefaultGamePath[] = "assets/game.unx";
constexpr char kFallbackGameDirectory[] = "assets/";

} // namespace

void Runner_SettleGamePath(bool firstPass) {
    Runner_SettleGamePathFrom(firstPass, nullptr);
}

void Runner_SettleGamePathFrom(bool firstPass, const char* exePath) {
    if (firstPass && g_pGameFileName == nullptr) {
        g_MainConsole->Output("-game not provided, defaulting to game.unx\n");
        Options_SetPath(&g_pGameFileName, kDefaultGamePath);
        char* directory = Path_GetDirectory(exePath != nullptr ? exePath : Platform_GetExePath(), true);
        // An empty directory skips chdir, which would only fail on an empty string.
        if (directory[0] != '\0' && chdir(directory) != 0) {
            g_MainConsole->Output("Error changing directory to %s: %s\n", directory, std::strerror(errno));
        }
        QxFree(directory);
    }

    // With a null second argument realpath allocates the result itself, so that block goes back
    // through free and not QxFree.
    char* resolved = g_pGameFileName != nullptr ? realpath(g_pGameFileName, nullptr) : nullptr;
    if (resolved == nullptr) {
        // Without a path realpath never ran and errno means nothing, so ENOENT stands in.
        int err = g_pGameFileName != nullptr ? errno : ENOENT;
        g_MainConsole->Output("Error resolving game path: %s\n", std::strerror(err));
        Platform_SetGameDirectory(kFallbackGameDirectory);
        return;
    }
    g_MainConsole->Output("Game path: %s\n", resolved);
    Options_SetPath(&g_pGameFileName, resolved);
    std::free(resolved); // realpath's own block
    // resolved is already freed, so the directory is taken from the stored path.
    char* directory = Path_GetDirectory(g_pGameFileName, true);
    // A file in the root directory has no part before its separator.
    Platform_SetGameDirectory(directory[0] != '\0' ? directory : "/");
    QxFree(directory);
}
