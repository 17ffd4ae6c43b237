/*
 * Cuts paths at their last separator or dot and turns a game's name into a single directory name.
 * The path functions return fresh memory-manager copies and leave their input alone, while the
 * name function writes into the caller's array.
 */
#include "Files/Support/Support_Various.h"

#include <cstring>

#include "Files/Base/UTF8.h"
#include "Platform/MemoryManager.h"

namespace {

// The last "/" or "\\" of path, or null.
const char* LastSeparator(const char* path) {
    return Utf8_FindLastOf(path, '/', '\\');
}

char* CopyRange(const char* begin, size_t len) {
    char* out = static_cast<char*>(QX_MALLOC(len + 1));
    std::memcpy(out, begin, len);
    out[len] = '\0';
    return out;
}

// A memory-manager copy of text (free with QxFree, which releases memory-manager blocks); null for null.
char* CopyText(const char* text) {
    return text != nullptr ? CopyRange(text, std::strlen(text)) : nullptr;
}

} // namespace

char* Path_GetDrive(const char* path) {
    return CopyText(path);
}

char* Path_GetFileName(const char* path) {
    if (path == nullptr) return nullptr;
    const char* sep = LastSeparator(path);
    return CopyText(sep != nullptr ? sep + 1 : path);
}

char* Path_GetExtension(const char* path) {
    if (path == nullptr) return nullptr;
    const char* dot = std::strrchr(path, '.');
    return CopyText(dot != nullptr ? dot : "");
}

char* Path_GetDirectory(const char* path, bool withSeparator) {
    const char* sep = path != nullptr ? LastSeparator(path) : nullptr;
    if (sep == nullptr) return CopyRange("", 0);
    size_t len = size_t(sep - path) + (withSeparator ? 1 : 0);
    return CopyRange(path, len);
}

void Path_GameNameComponent(const char* name, char* out) {
    if (name == nullptr || name[0] == '\0') {
        std::memcpy(out, kDefaultGameName, sizeof kDefaultGameName);
        return;
    }
    size_t len = std::strlen(name);
    if (len > kGameNameComponentMax) {
        // With a three-byte character at bytes 199 to 201, name[200] is a continuation byte, so
        // len drops to 199 and the whole character goes.
        len = kGameNameComponentMax;
        // Back off to the start of a UTF-8 sequence so that no character is split.
        while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
    }
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // The dot test looks at the output, not the input: "a..." becomes "a._.", because the dot
        // after a replaced one follows "_".
        bool bad =
            c < 0x20 || c == 0x7F || c == '/' || c == '\\' || (c == '.' && (i == 0 || out[i - 1] == '.'));
        out[i] = bad ? '_' : char(c);
    }
    out[len] = '\0';
    // Reached with len 0 when backing off passed only continuation bytes.
    if (len == 0) std::memcpy(out, kDefaultGameName, sizeof kDefaultGameName);
}
