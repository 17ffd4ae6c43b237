#include "compiled_game/LauncherInstall.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Base/Base64.h"
#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Unzip.h"
#include "Files/Support/IniFile.h"
#include "compiled_game/LauncherShared.h"

// The build setting (CMakeLists.txt checks it: 32 bytes in base64).
#ifndef QX_LAUNCHER_PUBLIC_KEY_B64
#error "QX_LAUNCHER_PUBLIC_KEY_B64 must be defined by the build"
#endif

namespace {

constexpr int32_t kInstallKeyBytes = 32;
constexpr int32_t kInstallDigestBytes = 32;
constexpr int32_t kInstallSignatureBytes = 64;

const char* s_testKey = nullptr;
void (*s_checkedHook)(const char* archivePath) = nullptr;

struct InstallPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct InstallMdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool Install_Refuse(const char* why) {
    g_MainConsole->Output("Launcher: update refused: %s\n", why);
    return false;
}

// Exactly n bytes of base64 text (padding included, nothing after it) into out.
bool Install_DecodeExact(const char* text, unsigned char* out, int32_t n) {
    if (text == nullptr) return false;
    const size_t length = std::strlen(text);
    if (length != size_t((n + 2) / 3 * 4)) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool padding = c == '=' && i + 2 >= length;
        if (!std::isalnum(c) && c != '+' && c != '/' && !padding) return false;
    }
    if (base64_decoded_length(text) != n) return false;
    unsigned char buffer[kInstallSignatureBytes + 4];
    if (n > kInstallSignatureBytes) return false;
    if (Base64_Decode(text, int32_t(sizeof buffer), buffer, false) != n) return false;
    std::memcpy(out, buffer, size_t(n));
    return true;
}

bool Install_DecodeHex(const char* text, unsigned char* out, int32_t n) {
    if (text == nullptr || std::strlen(text) != size_t(n) * 2) return false;
    for (int32_t i = 0; i < n; ++i) {
        unsigned value = 0;
        for (int32_t j = 0; j < 2; ++j) {
            const char c = char(std::tolower(static_cast<unsigned char>(text[i * 2 + j])));
            if (c >= '0' && c <= '9')
                value = value * 16 + unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                value = value * 16 + unsigned(c - 'a' + 10);
            else
                return false;
        }
        out[i] = static_cast<unsigned char>(value);
    }
    return true;
}

// The whole regular file at path, read once through one descriptor: what is checked is then what is
// unpacked, whatever happens to the file afterwards. False when it cannot be read or does not fit a
// buffer.
bool Install_ReadArchive(const char* path, std::vector<uint8_t>* bytes) {
    const LauncherFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) return false;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > kBufferMaxSize)
        return false;
    bytes->clear();
    bytes->reserve(size_t(st.st_size));
    unsigned char piece[65536];
    for (;;) {
        const ssize_t n = read(fd.Get(), piece, sizeof piece);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A file that grows while it is read is no archive that was downloaded whole.
        if (bytes->size() + size_t(n) > size_t(kBufferMaxSize)) return false;
        bytes->insert(bytes->end(), piece, piece + n);
    }
    return true;
}

// The SHA-256 digest of the bytes.
bool Install_Digest(const std::vector<uint8_t>& bytes, unsigned char* digest) {
    const std::unique_ptr<EVP_MD_CTX, InstallMdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return false;
    unsigned int length = 0;
    return EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1 && length == unsigned(kInstallDigestBytes);
}

bool Install_Verify(const unsigned char* digest, const unsigned char* signature) {
    unsigned char raw[kInstallKeyBytes];
    if (!Install_DecodeExact(Launcher_PublicKey(), raw, kInstallKeyBytes)) return false;
    const std::unique_ptr<EVP_PKEY, InstallPkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, sizeof raw));
    const std::unique_ptr<EVP_MD_CTX, InstallMdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature, kInstallSignatureBytes, digest, kInstallDigestBytes) == 1;
}

std::string Install_SavePath(const char* name) {
    char path[kLoadSavePathMax];
    return LoadSave_SavePath(path, sizeof path, name) == 0 ? std::string(path) : std::string();
}

// The unpack folder without trailing separators. The rest stays as the save-area mapping wrote it:
// each entry's path is mapped again when it is written, and only a path that still begins with the
// save prefix (separators and all) keeps its place.
std::string Install_Folder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

const char* Launcher_PublicKey() {
    return s_testKey != nullptr ? s_testKey : QX_LAUNCHER_PUBLIC_KEY_B64;
}

bool Launcher_UseTestPublicKey(const char* base64) {
    if (base64 == nullptr) {
        s_testKey = nullptr;
        return true;
    }
    unsigned char raw[kInstallKeyBytes];
    if (!Install_DecodeExact(base64, raw, kInstallKeyBytes)) return false;
    s_testKey = base64;
    return true;
}

bool Launcher_InstallArchive(const char* archive, const char* versionFile, const char* target) {
    if (archive == nullptr || versionFile == nullptr || target == nullptr)
        return Install_Refuse("no file named");
    if (!LoadSave_SaveFileExists(versionFile)) return Install_Refuse("the version file is missing");
    const IniFile version(versionFile, true, false);
    unsigned char expected[kInstallDigestBytes];
    if (!Install_DecodeHex(version.GetString("Version", "sha256", ""), expected, kInstallDigestBytes))
        return Install_Refuse("the version file holds no SHA-256 digest");
    unsigned char signature[kInstallSignatureBytes];
    if (!Install_DecodeExact(version.GetString("Version", "signature", ""), signature,
                             kInstallSignatureBytes))
        return Install_Refuse("the version file holds no signature");

    const std::string archivePath = Install_SavePath(archive);
    std::vector<uint8_t> bytes;
    unsigned char digest[kInstallDigestBytes];
    if (archivePath.empty() || !Install_ReadArchive(archivePath.c_str(), &bytes) ||
        !Install_Digest(bytes, digest))
        return Install_Refuse("the archive cannot be read");
    if (std::memcmp(digest, expected, sizeof digest) != 0)
        return Install_Refuse("the archive does not match its digest");
    if (!Install_Verify(digest, signature)) return Install_Refuse("the signature does not verify");

    const std::string folder = Install_Folder(Install_SavePath(target));
    if (folder.empty()) return Install_Refuse("the target folder cannot be named");
    if (s_checkedHook != nullptr) s_checkedHook(archivePath.c_str());
    // The checked bytes are unpacked; the file is not opened again.
    static uint8_t s_empty = 0;
    const int32_t index = Buffer_CreateFromMemory(bytes.empty() ? &s_empty : bytes.data(),
                                                  int32_t(bytes.size()), false, BUFFER_FIXED, 1);
    if (index < 0) return Install_Refuse("the archive cannot be opened");
    UnzipReport report;
    const int32_t entries =
        Command_UnzipBuffer(Buffer_Get(index), archivePath.c_str(), folder.c_str(), &report);
    Buffer_Free(index);
    if (!report.opened) return Install_Refuse("the archive cannot be opened");
    // An empty file opens as an archive without entries: that installs nothing and is no update.
    if (entries <= 0) return Install_Refuse("the archive holds no files");
    if (report.failed > 0) return Install_Refuse("some files could not be written");
    return true;
}

void Launcher_SetInstallCheckedHook(void (*hook)(const char* archivePath)) {
    s_checkedHook = hook;
}

bool Launcher_ReplaceRecord(const char* latest, const char* record) {
    const std::string from = Install_SavePath(latest);
    const std::string to = Install_SavePath(record);
    if (from.empty() || to.empty() || std::rename(from.c_str(), to.c_str()) != 0) {
        g_MainConsole->Output("Launcher: cannot record the installed version: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}
