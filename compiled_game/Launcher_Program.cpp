#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Files/Base/Console.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LauncherShared.h"

namespace {

bool Program_Refuse(const char* path, const char* why) {
    g_MainConsole->Output("Launcher: not starting %s: %s\n", path, why);
    return false;
}

// A regular file owned by this user.
const char* Program_Unfit(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    if (info.st_uid != geteuid()) return "it belongs to another user";
    return nullptr;
}

} // namespace

bool Launcher_PrepareProgram(const char* path) {
    if (path == nullptr || *path == '\0') return Program_Refuse("(no path)", "no program was named");
    struct stat named;
    if (lstat(path, &named) != 0) return Program_Refuse(path, strerror(errno));
    if (S_ISLNK(named.st_mode)) return Program_Refuse(path, "it is a symbolic link");
    if (const char* why = Program_Unfit(named)) return Program_Refuse(path, why);
    // Opened without following a link and without blocking on a FIFO put there meanwhile; the file
    // opened must be the one examined, so a swap between the two steps changes nothing.
    const LauncherFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) return Program_Refuse(path, strerror(errno));
    struct stat opened;
    if (fstat(fd.Get(), &opened) != 0) return Program_Refuse(path, strerror(errno));
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return Program_Refuse(path, "it changed while it was examined");
    if (const char* why = Program_Unfit(opened)) return Program_Refuse(path, why);
    if (fchmod(fd.Get(), 0700) != 0) return Program_Refuse(path, strerror(errno));
    return true;
}
