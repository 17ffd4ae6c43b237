#include "Files/IO/LoadSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/PathList.h"
#include "Files/Option/GameOptions.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PlatformServices.h"

// The options chunk's flag is the one switch; this name only makes the file code read plainly.
bool& g_SandboxDisabled = g_GameOptions.fileNamesAsGiven;

namespace {

// Bytes of each read of a whole file; the stream is buffered this much.
constexpr size_t kReadBufferSize = 32768;

// Builds a path bit by bit in a bounded buffer; once anything does not fit it stays failed.
class PathWriter {
public:
    PathWriter(char* out, size_t size) : m_out(out), m_size(size) {}
    void Append(const char* text, bool lowerCase) {
        for (; *text != '\0'; ++text) Put(lowerCase ? LowerAscii(*text) : *text);
    }
    size_t Length() const { return m_length; }
    char* Text() { return m_out; }
    // Terminates; false (with an empty output) when anything did not fit.
    bool Finish() {
        if (m_failed || m_size == 0) {
            if (m_size > 0) m_out[0] = '\0';
            return false;
        }
        m_out[m_length] = '\0';
        return true;
    }

private:
    // Only ASCII letters change: every other byte of UTF-8 text, lead or continuation, is kept.
    static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
    void Put(char c) {
        if (m_length + 1 >= m_size) {
            m_failed = true;
            return;
        }
        m_out[m_length++] = c;
    }

    char* m_out;
    size_t m_size;
    size_t m_length = 0;
    bool m_failed = false;
};

// The rest of name after prefix when name begins with a non-empty prefix, else null.
const char* AfterPrefix(const char* name, const char* prefix) {
    size_t n = std::strlen(prefix);
    return n > 0 && std::strncmp(name, prefix, n) == 0 ? name + n : nullptr;
}

int32_t Refuse(char* out, size_t size) {
    if (size > 0) out[0] = '\0';
    return -1;
}

// The rest of name after the longest of the roots a script may join a file name to: the bundle
// prefix (the working directory), the program directory and the save prefix all denote the save
// area, so the launcher's downloads and unpacks meet in one folder. Null when none begins name.
const char* AfterLongestRoot(const char* name) {
    const char* roots[] = {Platform_GetGameDirectory(), Platform_GetProgramDirectory(),
                           Platform_GetSaveDirectory()};
    const char* best = nullptr;
    for (const char* root : roots) {
        const char* rest = AfterPrefix(name, root);
        if (rest != nullptr && (best == nullptr || rest > best)) best = rest;
    }
    return best;
}

bool IsComponent(const char* start, size_t length, const char* dots) {
    return length == std::strlen(dots) && std::strncmp(start, dots, length) == 0;
}

// Resolves "." and ".." components of path after the first `from` bytes, in place. False when a
// ".." would climb above that point. Paths without dot components are left byte for byte.
bool ResolveDots(char* path, size_t from) {
    char* base = path + from;
    bool hasDots = false;
    for (const char* p = base; *p != '\0';) {
        const char* end = std::strchr(p, '/');
        size_t length = end != nullptr ? size_t(end - p) : std::strlen(p);
        if (IsComponent(p, length, ".") || IsComponent(p, length, "..")) hasDots = true;
        if (end == nullptr) break;
        p = end + 1;
    }
    if (!hasDots) return true;
    // Components are copied down over themselves; `write` never passes `read`.
    char* write = base;
    const char* read = base;
    bool trailingSlash = false;
    while (*read != '\0') {
        const char* end = std::strchr(read, '/');
        size_t length = end != nullptr ? size_t(end - read) : std::strlen(read);
        trailingSlash = end != nullptr;
        if (IsComponent(read, length, "..")) {
            if (write == base) return false;
            // Drop the last kept component and its separator.
            char* back = write - 1; // the '/' after it
            while (back > base && back[-1] != '/') --back;
            write = back;
        } else if (length > 0 && !IsComponent(read, length, ".")) {
            std::memmove(write, read, length);
            write += length;
            *write++ = '/';
        }
        read = end != nullptr ? end + 1 : read + length;
    }
    // Every kept component was followed by '/'; keep that only where the name had one.
    if (write > base && !trailingSlash) --write;
    *write = '\0';
    return true;
}

} // namespace

int32_t LoadSave_SavePath(char* out, size_t size, const char* name) {
    if (name == nullptr) return Refuse(out, size);
    PathWriter path(out, size);
    const char* savePrefix = Platform_GetSaveDirectory();
    const char* rest = nullptr;
    size_t restStart = 0;
    bool allowed = false;
    if (g_SandboxDisabled) {
        path.Append(name, false);
    } else if ((rest = AfterLongestRoot(name)) != nullptr) {
        path.Append(savePrefix, false);
        restStart = path.Length();
        path.Append(rest, true);
    } else if (PathList_Match(g_ReadablePaths, name)) {
        allowed = true;
        path.Append(name, false);
    } else {
        path.Append(savePrefix, false);
        restStart = path.Length();
        path.Append(name, true);
    }
    if (!path.Finish()) return -1;
    for (char* p = out; *p != '\0'; ++p)
        if (*p == '\\') *p = '/';
    if (g_SandboxDisabled) return 0;
    // The sandbox confines the game to the save area and the allowed paths: dot components are
    // resolved here, and a result that climbs out is refused rather than handed to the file system.
    if (allowed) {
        if (!ResolveDots(out, out[0] == '/' ? 1 : 0) || !PathList_Match(g_ReadablePaths, out)) return Refuse(out, size);
    } else if (!ResolveDots(out, restStart)) {
        return Refuse(out, size);
    }
    return 0;
}

int32_t LoadSave_BundlePath(char* out, size_t size, const char* name) {
    if (name == nullptr) return Refuse(out, size);
    PathWriter path(out, size);
    const char* prefix = Platform_GetGameDirectory();
    const char* rest = AfterPrefix(name, prefix);
    path.Append(prefix, false);
    size_t restStart = path.Length();
    path.Append(rest != nullptr ? rest : name, true);
    if (!path.Finish()) return -1;
    for (char* p = out + restStart; *p != '\0'; ++p) {
        if (*p == ' ') {
            *p = '_';
        } else if (*p == '\\') {
            *p = '/';
        }
    }
    if (!g_SandboxDisabled && !ResolveDots(out, restStart)) return Refuse(out, size);
    return 0;
}

uint8_t* LoadSave_ReadFile(const char* path, int32_t* size) {
    if (path == nullptr) return nullptr;
    FILE* f = std::fopen(path, "rbe");
    if (f == nullptr) return nullptr;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX - 1) {
        std::fclose(f);
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IOFBF, kReadBufferSize);
    int32_t length = int32_t(st.st_size);
    uint8_t* data = static_cast<uint8_t*>(QX_MALLOC(uint64_t(length) + 1));
    size_t done = 0;
    while (done < size_t(length)) {
        size_t n = std::fread(data + done, 1, size_t(length) - done, f);
        if (n == 0) break;
        done += n;
        if (done < size_t(length)) g_MainConsole->Output("read underflow detected");
    }
    std::fclose(f);
    // A file that shrank while it was read ends where the reading ended.
    std::memset(data + done, 0, size_t(length) - done + 1);
    if (size != nullptr) *size = int32_t(done);
    return data;
}

uint8_t* LoadSave_ReadSaveFile(const char* name, int32_t* size) {
    char path[kLoadSavePathMax];
    if (LoadSave_SavePath(path, sizeof path, name) != 0) return nullptr;
    return LoadSave_ReadFile(path, size);
}

uint8_t* LoadSave_ReadBundleFile(const char* name, int32_t* size) {
    char path[kLoadSavePathMax];
    if (LoadSave_BundlePath(path, sizeof path, name) != 0) return nullptr;
    return LoadSave_ReadFile(path, size);
}

namespace {
bool IsRegularFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

bool LoadSave_SaveFileExists(const char* name) {
    char path[kLoadSavePathMax];
    return LoadSave_SavePath(path, sizeof path, name) == 0 && IsRegularFile(path);
}

bool LoadSave_BundleFileExists(const char* name) {
    char path[kLoadSavePathMax];
    return LoadSave_BundlePath(path, sizeof path, name) == 0 && IsRegularFile(path);
}

namespace {

// A temporary file beside the target, removed unless it was renamed over the target.
class TempFileBeside {
public:
    explicit TempFileBeside(const char* target) {
        int n = std::snprintf(m_path, sizeof m_path, "%s.XXXXXX", target);
        if (n < 0 || size_t(n) >= sizeof m_path) return;
        m_fd = mkostemp(m_path, O_CLOEXEC);
    }
    ~TempFileBeside() {
        if (m_fd >= 0) close(m_fd);
        if (m_created) unlink(m_path);
    }
    TempFileBeside(const TempFileBeside&) = delete;
    TempFileBeside& operator=(const TempFileBeside&) = delete;

    bool Opened() {
        m_created = m_fd >= 0;
        return m_created;
    }
    // Writes every byte, then closes; false on a short write or a failed close.
    bool WriteAllAndClose(const uint8_t* data, size_t size) {
        // Files are made as an ordinary create would make them, not with the private mode of mkstemp.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(m_fd, 0666 & ~mask);
        size_t done = 0;
        while (done < size) {
            ssize_t n = write(m_fd, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        int fd = m_fd;
        m_fd = -1;
        return close(fd) == 0;
    }
    bool RenameOver(const char* target) {
        if (rename(m_path, target) != 0) return false;
        m_created = false;
        return true;
    }

private:
    char m_path[kLoadSavePathMax + 8] = "";
    int m_fd = -1;
    bool m_created = false;
};

} // namespace

bool LoadSave_WriteSaveFile(const char* name, const void* data, int32_t size) {
    if (size < 0 || (size > 0 && data == nullptr)) return false;
    char path[kLoadSavePathMax];
    if (LoadSave_SavePath(path, sizeof path, name) != 0) return false;
    File_CreateParentDirectory(path);
    // The old file stays whole until the new one is complete on disk: a full disk or a failed close
    // loses nothing.
    TempFileBeside temp(path);
    if (!temp.Opened()) return false;
    if (!temp.WriteAllAndClose(static_cast<const uint8_t*>(data), size_t(size))) return false;
    return temp.RenameOver(path);
}

void File_CreateParentDirectory(const char* path) {
    if (path == nullptr) return;
    char folder[kLoadSavePathMax];
    int n = std::snprintf(folder, sizeof folder, "%s", path);
    if (n < 0 || size_t(n) >= sizeof folder) return;
    char* cut = std::strrchr(folder, '\\');
    if (cut == nullptr) cut = std::strrchr(folder, '/');
    if (cut == nullptr || cut == folder) return;
    *cut = '\0';
    Directory_Create(folder);
}

bool File_DeleteFromSave(const char* name) {
    char path[kLoadSavePathMax];
    return LoadSave_SavePath(path, sizeof path, name) == 0 && std::remove(path) == 0;
}

bool LoadSave_ReadBundleFileCallback(const char* name, LoadSaveFileCallback callback, void* userData) {
    if (name == nullptr || callback == nullptr) return false;
    int32_t size = 0;
    uint8_t* data = LoadSave_ReadBundleFile(name, &size);
    // The block is released however the callback leaves, an error unwinding through it included.
    struct Release {
        uint8_t* block;
        ~Release() {
            if (block != nullptr) MemoryManager::Free(block);
        }
    } release{data};
    callback(data, data != nullptr ? size : 0, userData);
    return true;
}

namespace {

int32_t FileKind(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return int32_t(st.st_mode & S_IFMT) | 1;
}

// Writes prefix + rest into out (bounded), backslashes becoming '/'; the offset of rest, or -1 when
// the path does not fit.
int32_t BuildFound(char* out, size_t size, const char* prefix, const char* rest) {
    PathWriter path(out, size);
    path.Append(prefix, false);
    size_t restStart = path.Length();
    path.Append(rest, false);
    if (!path.Finish()) return -1;
    for (char* p = out; *p != '\0'; ++p)
        if (*p == '\\') *p = '/';
    if (!g_SandboxDisabled && !ResolveDots(out, restStart)) return Refuse(out, size);
    return int32_t(restStart);
}

// Tries the path as built, then with the part after restStart in the bundle's spelling.
int32_t FindEitherSpelling(char* out, int32_t restStart) {
    if (restStart < 0) return 0;
    int32_t kind = FileKind(out);
    if (kind != 0) return kind;
    for (char* p = out + restStart; *p != '\0'; ++p) {
        if (*p == ' ') {
            *p = '_';
        } else if (*p >= 'A' && *p <= 'Z') {
            *p = char(*p - 'A' + 'a');
        }
    }
    return FileKind(out);
}

} // namespace

int32_t Path_FindInSaveDir(const char* name, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    if (name == nullptr) return Refuse(out, size) + 1;
    if (g_SandboxDisabled || PathList_Match(g_ReadablePaths, name)) {
        int32_t start = BuildFound(out, size, "", name);
        if (start < 0) return 0;
        if (!g_SandboxDisabled && !PathList_Match(g_ReadablePaths, out)) return Refuse(out, size) + 1;
        return FileKind(out);
    }
    const char* rest = AfterLongestRoot(name);
    return FindEitherSpelling(out, BuildFound(out, size, Platform_GetSaveDirectory(), rest != nullptr ? rest : name));
}

int32_t Path_FindInGameDir(const char* name, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    if (name == nullptr) return Refuse(out, size) + 1;
    const char* bundle = Platform_GetGameDirectory();
    const char* afterBundle = AfterPrefix(name, bundle);
    const char* afterProgram = AfterPrefix(name, Platform_GetProgramDirectory());
    const char* rest = name;
    if (afterBundle != nullptr && (afterProgram == nullptr || afterBundle > afterProgram)) {
        rest = afterBundle;
    } else if (afterProgram != nullptr) {
        rest = afterProgram;
    }
    return FindEitherSpelling(out, BuildFound(out, size, bundle, rest));
}
