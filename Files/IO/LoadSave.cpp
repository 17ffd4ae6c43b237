#include "Files/IO/LoadSave.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/PathList.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"

bool g_SandboxDisabled = false;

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

} // namespace

int32_t LoadSave_SavePath(char* out, size_t size, const char* name) {
    if (name == nullptr) return Refuse(out, size);
    PathWriter path(out, size);
    const char* savePrefix = Platform_GetSaveDirectory();
    const char* rest;
    if (g_SandboxDisabled) {
        path.Append(name, false);
    } else if ((rest = AfterPrefix(name, Platform_GetProgramDirectory())) != nullptr ||
               (rest = AfterPrefix(name, savePrefix)) != nullptr) {
        path.Append(savePrefix, false);
        path.Append(rest, true);
    } else if (PathList_Match(g_ReadablePaths, name)) {
        path.Append(name, false);
    } else {
        path.Append(savePrefix, false);
        path.Append(name, true);
    }
    if (!path.Finish()) return -1;
    for (char* p = out; *p != '\0'; ++p)
        if (*p == '\\') *p = '/';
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
