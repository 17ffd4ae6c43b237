// The small services of the platform builtin family: opening URLs and saved files, Base64 and
// digests, cloud saves and virtual keys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "Files/Base/Base64.h"
#include "Files/Base/Console.h"
#include "Files/Base/MD5.h"
#include "Files/Base/SHA1.h"
#include "Files/Base/UTF8.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Quon_Functions.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/PathList.h"
#include "Files/IO/VirtualKey.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PlatformServices.h"

namespace {

constexpr int32_t kAsyncEventCloud = 67;
// Save-area files are digested in reads of at most this many bytes.
constexpr size_t kDigestChunk = 2048;
// The longest text a string holds (its length is an int32 and a terminator follows).
constexpr int64_t kStringMax = INT32_MAX - 1;

const char kIllegalCount[] = "Illegal argument count";
const char kIllegalType[] = "Illegal argument type";
const char kProtocolMissing[] =
    "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.";
const char kProtocolUnsupported[] = "Requested URI protocol is not supported.";
const char kIllegalHandle[] = "Illegal virtual key handle";

bool IsBelow(const char* path, const char* root) {
    char real[PATH_MAX];
    if (root == nullptr || root[0] == '\0' || realpath(root, real) == nullptr) return false;
    const size_t n = std::strlen(real);
    if (n == 1) return true; // the root folder holds everything
    return std::strncmp(path, real, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

// Where a name's file is, as a real path.
enum class AreaFile { Missing, Refused, Found };

// Finds name in the save area, else in the bundle, and puts its real path into out (PATH_MAX bytes).
// The name mappings let "../" and absolute names leave both areas; a file found outside the save
// area, the bundle and the allowed-path lists is refused with a console line naming the builtin.
AreaFile ResolveAreaFile(const char* builtin, const char* name, char* out) {
    char mapped[kLoadSavePathMax];
    if (LoadSave_SaveFileExists(name)) {
        if (LoadSave_SavePath(mapped, sizeof mapped, name) != 0) return AreaFile::Missing;
    } else if (LoadSave_BundleFileExists(name)) {
        if (LoadSave_BundlePath(mapped, sizeof mapped, name) != 0) return AreaFile::Missing;
    } else {
        return AreaFile::Missing;
    }
    if (realpath(mapped, out) == nullptr) return AreaFile::Missing;
    // A game that turned its own sandbox off reaches every path by design.
    if (g_SandboxDisabled || IsBelow(out, Platform_GetSaveDirectory()) || IsBelow(out, Platform_GetGameDirectory()) ||
        PathList_Match(g_ReadablePaths, out) || PathList_Match(g_WritablePaths, out)) {
        return AreaFile::Found;
    }
    g_MainConsole->Output("%s: refusing \"%s\", which lies outside the save area and the game's files\n", builtin,
                          name);
    return AreaFile::Refused;
}

void UrlOpen(RValue& result, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    if (argc != 1) {
        QxError_NoArgs(kIllegalCount);
        return;
    }
    if (RValue_Kind(&args[0]) != VALUE_STRING) {
        QxError_NoArgs(kIllegalType);
        return;
    }
    const char* text = QxGetString(args, 0);
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon - text == 1) {
        char path[PATH_MAX];
        switch (ResolveAreaFile("url_open", text, path)) {
        case AreaFile::Missing:
            QxError_NoArgs(kProtocolMissing);
            return;
        case AreaFile::Refused:
            QxError_NoArgs(kProtocolUnsupported);
            return;
        case AreaFile::Found:
            Platform_OpenLocalFile(path);
            return;
        }
    }
    if (strncasecmp(text, "file:/", 6) == 0 || strncasecmp(text, "javascript:", 11) == 0) {
        QxError_NoArgs(kProtocolUnsupported);
        return;
    }
    Platform_OpenURL(text);
}

// The string result of a digest or encoding; a result too long for a string raises an error.
bool FitsString(const char* builtin, int64_t length) {
    if (length <= kStringMax) return true;
    QxError("%s: the result would be too large for a string", builtin);
    return false;
}

// The UTF-16 form of a text: a code point up to 0xFFFF is one unit, a larger one its low 16 bits and
// then its high 16 bits; units little-endian, no terminator.
std::string Utf16Form(const char* text) {
    std::string bytes;
    const char* p = text;
    for (uint32_t c = Utf8_DecodeChar(&p); c != 0; c = Utf8_DecodeChar(&p)) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char((c >> 8) & 0xFF));
        if (c > 0xFFFF) {
            bytes.push_back(char((c >> 16) & 0xFF));
            bytes.push_back(char((c >> 24) & 0xFF));
        }
    }
    return bytes;
}

// Digest state for either algorithm.
struct Digest {
    bool sha1;
    MD5Context md5;
    SHA1Context sha;

    explicit Digest(bool useSha1) : sha1(useSha1) {
        if (sha1) {
            SHA1_Reset(&sha);
        } else {
            MD5_Init(&md5);
        }
    }
    void Add(const void* bytes, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        // The digests count their input in 32-bit pieces.
        while (n > 0) {
            const uint32_t piece = n > 0x40000000u ? 0x40000000u : uint32_t(n);
            if (sha1) {
                SHA1_Input(&sha, p, piece);
            } else {
                MD5_Update(&md5, p, piece);
            }
            p += piece;
            n -= piece;
        }
    }
    // 32 (MD5) or 40 (SHA-1) lower-case hexadecimal digits; "" when the digest failed.
    std::string Hex() {
        char text[41] = "";
        if (sha1) {
            if (!SHA1_Result(&sha)) return std::string();
            for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", unsigned(sha.hash[i]));
        } else {
            MD5_Final(&md5);
            for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", unsigned(md5.digest[i]));
        }
        return text;
    }
};

void StringDigest(RValue& result, RValue* args, bool sha1, bool unicode) {
    const char* text = QxGetString(args, 0);
    Digest digest(sha1);
    if (unicode) {
        const std::string form = Utf16Form(text);
        digest.Add(form.data(), form.size());
    } else {
        digest.Add(text, std::strlen(text));
    }
    QxSetString(&result, digest.Hex().c_str());
}

// Reads the file at a resolved path in pieces until its size (taken at the start) is consumed or a
// read gives nothing. False when it cannot be opened or read.
bool DigestFile(const char* path, Digest* digest) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    uint8_t chunk[kDigestChunk];
    off_t left = st.st_size;
    bool ok = true;
    while (left > 0) {
        const size_t want = left < off_t(sizeof chunk) ? size_t(left) : sizeof chunk;
        const ssize_t n = read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        digest->Add(chunk, size_t(n));
        left -= n;
    }
    close(fd);
    return ok;
}

void FileDigest(RValue& result, RValue* args, bool sha1) {
    const char* name = QxGetString(args, 0);
    char path[PATH_MAX];
    Digest digest(sha1);
    if (ResolveAreaFile(sha1 ? "sha1_file" : "md5_file", name, path) != AreaFile::Found ||
        !DigestFile(path, &digest)) {
        QxSetString(&result, "");
        return;
    }
    QxSetString(&result, digest.Hex().c_str());
}

// Cloud builtins take two arguments, at least one of them a string.
bool CloudArgumentsOk(int32_t argc, RValue* args) {
    if (argc != 2) {
        QxError_NoArgs(kIllegalCount);
        return false;
    }
    if (RValue_Kind(&args[0]) != VALUE_STRING && RValue_Kind(&args[1]) != VALUE_STRING) {
        QxError_NoArgs(kIllegalType);
        return false;
    }
    return true;
}

// The key of a script handle, or null (raised) for a handle outside 1 to the key count.
VirtualKey* KeyOfHandle(RValue* args) {
    const int32_t handle = QxGetInt32(args, 0);
    VirtualKey* table = VirtualKey_GetTable();
    if (handle < 1 || handle > VirtualKey_GetCount() || table == nullptr) {
        QxError_NoArgs(kIllegalHandle);
        return nullptr;
    }
    return &table[handle - 1];
}

} // namespace

void F_UrlOpen(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    UrlOpen(result, argc, args);
}

void F_UrlOpenExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    UrlOpen(result, argc >= 2 ? 1 : argc, args);
}

void F_UrlOpenFull(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    UrlOpen(result, argc >= 2 ? 1 : argc, args);
}

void F_UrlGetDomain(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    QxSetString(&result, "localhost");
}

void F_Base64Encode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* text = QxGetString(args, 0);
    const int64_t length = int64_t(std::strlen(text));
    const int64_t size = length * 4 / 3 + 4;
    if (!FitsString("base64_encode", size)) return;
    char* out = static_cast<char*>(QxAlloc(uint64_t(size)));
    std::memset(out, 0, size_t(size));
    if (!Base64_Encode(text, int32_t(length), out, int32_t(size))) out[0] = '\0';
    QxSetStringOwned(&result, out, int32_t(std::strlen(out)));
}

void F_Base64Decode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* text = QxGetString(args, 0);
    const int64_t length = int64_t(std::strlen(text));
    const int64_t size = length * 3 / 4 + 4;
    if (!FitsString("base64_decode", size)) return;
    char* out = static_cast<char*>(QxAlloc(uint64_t(size)));
    std::memset(out, 0, size_t(size));
    Base64_Decode(text, int32_t(size - 1), out, false);
    // The decoded bytes read as text end at the first zero byte.
    QxSetStringOwned(&result, out, int32_t(std::strlen(out)));
}

void F_Md5StringUtf8(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    StringDigest(result, args, false, false);
}

void F_Md5StringUnicode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    StringDigest(result, args, false, true);
}

void F_Sha1StringUtf8(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    StringDigest(result, args, true, false);
}

void F_Sha1StringUnicode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    StringDigest(result, args, true, true);
}

void F_Md5File(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FileDigest(result, args, false);
}

void F_Sha1File(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FileDigest(result, args, true);
}

void F_CloudFileSave(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    if (!CloudArgumentsOk(argc, args)) return;
    const char* name = QxGetString(args, 0);
    char path[PATH_MAX];
    if (ResolveAreaFile("cloud_file_save", name, path) != AreaFile::Found) {
        g_MainConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    uint8_t* data = LoadSave_ReadFile(path, nullptr);
    if (data == nullptr) {
        g_MainConsole->Output("ERROR!!! :: Failed to open file: %s\n", path);
        return;
    }
    RValue_SetReal(&result, double(g_AsyncRequestId));
    Cloud_Save(reinterpret_cast<const char*>(data), QxGetString(args, 1), Cloud_Completion);
    QxFree(data);
}

void F_CloudStringSave(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    if (!CloudArgumentsOk(argc, args)) return;
    RValue_SetReal(&result, double(g_AsyncRequestId));
    Cloud_Save(QxGetString(args, 0), QxGetString(args, 1), Cloud_Completion);
}

void F_CloudSynchronise(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, double(g_AsyncRequestId));
    Platform_CloudSynchronise(Cloud_Completion);
}

void Cloud_Completion(const char* buffer, int32_t size, int32_t offset, int32_t requestId, int32_t status) {
    g_MainConsole->Output("CloudFuncAsync. nDownloadBufferSize: %d. nDownloadOffset: %d. Buffer: %s.\n", size,
                          offset, buffer != nullptr ? buffer : "");
    if (size < 0) size = 0;
    if (offset < 0 || offset > size) offset = size;
    const std::string all = buffer != nullptr ? std::string(buffer, size_t(size)) : std::string();
    const std::string description = all.substr(0, size_t(offset));
    const std::string rest = all.substr(size_t(offset));
    int32_t map;
    {
        DsMutexLock lock;
        map = DsMap_CreateFromPairs(0);
        DsMap_AddReal(map, "id", double(requestId));
        DsMap_AddReal(map, "status", double(status));
        if (status >= 0) DsMap_AddString(map, "description", description.c_str());
        if (status == 0) DsMap_AddString(map, "resultString", rest.c_str());
        if (status < 0) DsMap_AddString(map, "errorString", rest.c_str());
    }
    CreateAsyncEventWithDSMap(map, kAsyncEventCloud);
}

void F_VirtualKeyAdd(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    VirtualKey* key = VirtualKey_FindFree();
    if (key == nullptr) return;
    const int32_t x = QxGetInt32(args, 0);
    const int32_t y = QxGetInt32(args, 1);
    const int32_t w = QxGetInt32(args, 2);
    const int32_t h = QxGetInt32(args, 3);
    key->x = x;
    key->y = y;
    key->width = w;
    key->height = h;
    key->right = int32_t(int64_t(x) + w);
    key->bottom = int32_t(int64_t(y) + h);
    key->keyCode = QxGetInt32(args, 4);
    key->mouseButton = 0;
    key->reserved[0] = key->reserved[1] = 0;
    key->flags = VIRTUAL_KEY_IN_USE;
    RValue_SetReal(&result, double(key->slot) + 1.0);
}

void F_VirtualKeyDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (VirtualKey* key = KeyOfHandle(args)) VirtualKey_Delete(int32_t(key - VirtualKey_GetTable()));
}

void F_VirtualKeyShow(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (VirtualKey* key = KeyOfHandle(args)) key->flags = int16_t(key->flags | VIRTUAL_KEY_VISIBLE);
}

void F_VirtualKeyHide(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (VirtualKey* key = KeyOfHandle(args)) key->flags = int16_t(key->flags & ~VIRTUAL_KEY_VISIBLE);
}
