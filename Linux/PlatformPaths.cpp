/*
 * Finds the directories of the executable, the game and its saves, and keeps them in four static
 * strings that this code owns. The program directory is derived from the executable path, and both
 * are computed on first request. The game directory is set from outside, while the save directory
 * is built from HOME and the project name.
 */
#include "Platform/PlatformPaths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Support/Support_Various.h"
#include "Files/Value/Code_String.h"
#include "Platform/PlatformServices.h"

namespace {

constexpr char kExeLink[] = "/proc/self/exe";

char* s_exePath = nullptr;
char* s_programDirectory = nullptr;
char* s_gameDirectory = nullptr;
char* s_saveDirectory = nullptr;

} // namespace

char* Platform_ReadExeLink(const char* linkPath, size_t bufferSize) {
    std::vector<char> buffer(bufferSize > 0 ? bufferSize : 1);
    // readlink adds no terminator and cuts silently, so a completely filled buffer counts as too
    // long. With bufferSize 8, a target of 7 characters passes and one of 8 is refused.
    ssize_t n = readlink(linkPath, buffer.data(), buffer.size());
    if (n >= 0 && size_t(n) >= buffer.size()) errno = ENAMETOOLONG;
    if (n < 0 || size_t(n) >= buffer.size()) {
        std::perror(linkPath);
        return QxStrDup("");
    }
    std::string target(buffer.data(), size_t(n));
    g_MainConsole->Output("ExeName= %s\n", target.c_str());
    return QxStrDup(target.c_str());
}

const char* Platform_GetExePath() {
    // A failed read is kept too, as "", so the link is not tried again until Platform_ForgetPaths.
    if (s_exePath == nullptr) s_exePath = Platform_ReadExeLink(kExeLink, kPlatformPathMax);
    return s_exePath;
}

const char* Platform_GetProgramDirectory() {
    if (s_programDirectory == nullptr) s_programDirectory = Path_GetDirectory(Platform_GetExePath(), true);
    return s_programDirectory;
}

const char* Platform_GetGameDirectory() {
    return s_gameDirectory != nullptr ? s_gameDirectory : "";
}

void Platform_SetGameDirectory(const char* directory) {
    // Copied before the old string is freed, so the argument may be the pointer
    // Platform_GetGameDirectory returned.
    char* copy = QxStrDup(directory);
    QxFree(s_gameDirectory);
    s_gameDirectory = copy;
}

const char* Platform_GetSaveDirectory() {
    if (s_saveDirectory != nullptr) return s_saveDirectory;
    const char* home = std::getenv("HOME");
    const char* project = Game_GetProjectName();
    if (home == nullptr || home[0] == '\0' || project[0] == '\0') return "";
    char name[kGameNameComponentMax + 1];
    Path_GameNameComponent(project, name);
    char path[kPlatformPathMax];
    int n = std::snprintf(path, sizeof path, "%s/.config/%s//", home, name);
    if (n < 0 || size_t(n) >= sizeof path) return "";
    Directory_Create(path);
    g_MainConsole->Output("SavePrePend %s \n", path);
    s_saveDirectory = QxStrDup(path);
    return s_saveDirectory;
}

void Platform_ForgetSaveDirectory() {
    QxFree(s_saveDirectory);
    s_saveDirectory = nullptr;
}

// The program directory must go along with the executable path it came from. The game directory
// stays, since nothing here could compute it again.
void Platform_ForgetPaths() {
    QxFree(s_exePath);
    QxFree(s_programDirectory);
    s_exePath = nullptr;
    s_programDirectory = nullptr;
    Platform_ForgetSaveDirectory();
}
