// Environment, the temporary and cache directories, and directory creation and deletion.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/PathList.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Support/Support_Various.h"
#include "Files/Value/Code_String.h"
#include "Linux/PlatformServices_Internal.h"
#include "Platform/PlatformServices.h"

namespace {

// An empty buffer and a false flag mean there is no directory; the getters go by the flag, not the
// text.
char s_tempDirectory[kPlatformPathMax];
bool s_tempCreated = false;
char s_cacheDirectory[kPlatformPathMax];
bool s_cacheCreated = false;

// The path is added to both lists, so files below it can be read as well as written.
void AllowPrefix(const char* path) {
    PathList_Add(&g_ReadablePaths, path, true);
    PathList_Add(&g_WritablePaths, path, true);
}

// Empties the directory open as dirFd (which it takes over). pathLength is the length of the path
// the directory stands for; entries whose path would not fit kPlatformPathMax are left alone.
// Everything is reached relative to directory descriptors and no symbolic link is followed: a link
// is removed as a link. False when anything stays behind.
bool EmptyDirectory(int dirFd, size_t pathLength) {
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        // fdopendir takes the descriptor only when it succeeds; on failure it must be closed here.
        close(dirFd);
        return false;
    }
    bool emptied = true;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // Counts the separator: a path of 6 characters and a name of 3 give 6 + 1 + 3 = 10.
        size_t entryLength = pathLength + 1 + std::strlen(name);
        if (entryLength >= kPlatformPathMax) {
            emptied = false;
            continue;
        }
        int fd = dirfd(dir);
        if (unlinkat(fd, name, 0) == 0) continue;
        // Linux answers EISDIR when unlink meets a directory, so only that error leads to the
        // descent. Any other failure leaves the entry and goes on with its siblings.
        if (errno != EISDIR) {
            emptied = false;
            continue;
        }
        // O_NOFOLLOW makes this fail if the entry has been replaced by a symbolic link since the
        // unlink attempt.
        int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            emptied = false;
            continue;
        }
        if (!EmptyDirectory(sub, entryLength)) emptied = false;
        // Tried even after an incomplete emptying; it then fails because the directory is not
        // empty.
        if (unlinkat(fd, name, AT_REMOVEDIR) != 0) emptied = false;
    }
    closedir(dir);
    return emptied;
}

} // namespace

char* Env_GetVariable(const char* name) {
    if (name == nullptr) return nullptr;
    return QxStrDup(std::getenv(name));
}

void TempDirectory_Create() {
    // A second call keeps the existing directory, while a failed attempt leaves the flag false and
    // can be repeated.
    if (s_tempCreated) return;
    char name[kGameNameComponentMax + 1];
    Path_GameNameComponent(Game_GetProjectName(), name);
    int n = std::snprintf(s_tempDirectory, sizeof s_tempDirectory, "%s/%s.XXXXXX",
                          PlatformServices_Paths().tempRoot, name);
    // One byte is kept for the "/" appended below.
    if (n < 0 || size_t(n) + 2 > sizeof s_tempDirectory) {
        s_tempDirectory[0] = '\0';
        g_MainConsole->Output("Unable to create temporary directory - %s\n", std::strerror(ENAMETOOLONG));
        return;
    }
    // mkdtemp replaces the six X characters in place with a unique suffix and creates the
    // directory for this user only. The buffer must therefore be writable and still end in them,
    // so the "/" is appended afterwards.
    if (mkdtemp(s_tempDirectory) == nullptr) {
        int err = errno;
        s_tempDirectory[0] = '\0';
        g_MainConsole->Output("Unable to create temporary directory - %s\n", std::strerror(err));
        return;
    }
    std::strcat(s_tempDirectory, "/");
    s_tempCreated = true;
    AllowPrefix(s_tempDirectory);
}

const char* TempDirectory_Get() {
    return s_tempCreated ? s_tempDirectory : nullptr;
}

void TempDirectory_Delete() {
    if (!s_tempCreated) return;
    // The state is cleared whatever this returns, so a later TempDirectory_Create makes a new
    // directory.
    Directory_DeleteRecursive(s_tempDirectory);
    s_tempCreated = false;
    s_tempDirectory[0] = '\0';
}

const char* CacheDirectory_Get() {
    if (s_cacheCreated) return s_cacheDirectory;
    const char* project = Game_GetProjectName();
    if (project[0] == '\0') return nullptr;
    char name[kGameNameComponentMax + 1];
    Path_GameNameComponent(project, name);

    // Built in a local buffer, so that a failure leaves the kept path untouched and the next call
    // tries again.
    char path[kPlatformPathMax];
    int n;
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_CACHE_HOME counts as unset. With "/c" and the name "g" the path is "/c/g/";
    // with only HOME "/h" it is "/h/.cache/g/".
    if (cacheHome != nullptr && cacheHome[0] != '\0') {
        n = std::snprintf(path, sizeof path, "%s/%s/", cacheHome, name);
    } else if (home != nullptr && home[0] != '\0') {
        n = std::snprintf(path, sizeof path, "%s/.cache/%s/", home, name);
    } else {
        g_MainConsole->Output(
            "Unable to create cache directory - neither XDG_CACHE_HOME nor HOME found in environment\n");
        return nullptr;
    }
    if (n < 0 || size_t(n) >= sizeof path) {
        g_MainConsole->Output("Unable to create cache directory - %s\n", std::strerror(ENAMETOOLONG));
        return nullptr;
    }
    if (!Directory_Create(path)) {
        g_MainConsole->Output("Unable to create cache directory %s\n", path);
        return nullptr;
    }
    // n excludes the terminator, so one more byte is copied: 6 for "/c/g/".
    std::memcpy(s_cacheDirectory, path, size_t(n) + 1);
    AllowPrefix(s_cacheDirectory);
    s_cacheCreated = true;
    return s_cacheDirectory;
}

// Deletes nothing on disk and leaves the path lists alone; the next CacheDirectory_Get reads the
// environment again.
void CacheDirectory_Forget() {
    s_cacheCreated = false;
    s_cacheDirectory[0] = '\0';
}

bool Directory_Create(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    if (std::strlen(path) >= kPlatformPathMax) {
        g_MainConsole->Output("Error creating directory %s: %s\n", path, std::strerror(ENAMETOOLONG));
        return false;
    }
    // An existing directory is a success and also ends the recursion through the parents.
    if (Path_IsDirectory(path)) return true;

    // Parents are made first, since mkdir creates one level only. An empty parent means there is
    // nothing above to make, and the returned string is freed here.
    char* parent = Path_GetDirectory(path, false);
    bool parentReady = parent[0] == '\0' || Directory_Create(parent);
    QxFree(parent);
    if (!parentReady) return false;

    // The process umask reduces these permissions.
    if (mkdir(path, 0777) == 0) return true;
    // Saved at once, because the stat in Path_IsDirectory may overwrite errno.
    int err = errno;
    // Someone else may have made it meanwhile; a file of that name is still an error.
    if (err == EEXIST && Path_IsDirectory(path)) return true;
    g_MainConsole->Output("Error creating directory %s: %s\n", path, std::strerror(err));
    return false;
}

int Directory_DeleteRecursive(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    size_t length = std::strlen(path);
    if (length >= kPlatformPathMax) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Trailing separators would make the last component resolve through a symbolic link.
    char trimmed[kPlatformPathMax];
    std::memcpy(trimmed, path, length + 1);
    while (length > 1 && trimmed[length - 1] == '/') trimmed[--length] = '\0';

    // A symbolic link or a plain file fails to open here, and rmdir then refuses it as well, so
    // the target of a link is never emptied.
    int fd = open(trimmed, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The result is not needed: if anything stayed behind, rmdir fails and returns -1 with errno
    // set.
    if (fd >= 0) EmptyDirectory(fd, length);
    return rmdir(trimmed);
}

// stat follows symbolic links, so a link to a directory counts as one here, unlike in
// Directory_DeleteRecursive.
bool Path_IsDirectory(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
