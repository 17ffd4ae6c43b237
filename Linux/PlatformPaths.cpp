#include "Linux/PlatformPaths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Code_String.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Support/Support_Various.h"
#include "Linux/PlatformServices.h"

namespace {

char* s_exePath = nullptr;
char* s_programDirectory = nullptr;
char* s_gameDirectory = nullptr;
char* s_saveDirectory = nullptr;

} // namespace

const char* Platform_GetExePath() {
    if (s_exePath != nullptr) return s_exePath;
    char buffer[kPlatformPathMax];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 0 || size_t(n) >= sizeof buffer) {
        g_MainConsole->Output("/proc/self/exe: %s\n", std::strerror(n < 0 ? errno : ENAMETOOLONG));
        s_exePath = QxStrDup("");
        return s_exePath;
    }
    buffer[n] = '\0';
    s_exePath = QxStrDup(buffer);
    g_MainConsole->Output("ExeName= %s\n", s_exePath);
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

void Platform_ForgetPaths() {
    QxFree(s_exePath);
    QxFree(s_programDirectory);
    QxFree(s_saveDirectory);
    s_exePath = nullptr;
    s_programDirectory = nullptr;
    s_saveDirectory = nullptr;
}
