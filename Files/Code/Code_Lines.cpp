// Source lines of bytecode positions: line-table lookup, line numbers by code point and line texts.
#include <cstdlib>
#include <cstring>

#include "Files/Base/UTF8.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Value/Code_String.h"
#include "Platform/Hash.h"

namespace {

struct SourceLineEntry {
    int32_t start; // code point where the line begins
    int32_t line;
    char* fileName; // from a "#line" directive; shared by the entries up to the next one
};

// One code text split into lines: an entry for the start of the text, one per line feed, and a
// sentinel {total code points, last line number, none}.
struct SourceLines {
    int32_t lineCount;
    int32_t byteLength;
    int32_t entryCount; // entries before the sentinel
    SourceLineEntry* entries;
};

// Texts are at least 256 bytes apart in practice; the hash is (p >> 8) + 1.
struct TextKeyOps {
    static uint32_t Hash(const char* p) { return uint32_t(reinterpret_cast<uintptr_t>(p) >> 8) + 1u; }
    static bool Equal(const char* a, const char* b) { return a == b; }
};
typedef RobinHoodMap<const char*, SourceLines*, TextKeyOps> SourceLineCache;

SourceLineCache* g_sourceLineCache = nullptr;

SourceLines* SourceLines_Build(const char* text) {
    int32_t feeds = 0;
    for (const char* p = text; *p != '\0'; ++p) feeds += *p == '\n';
    auto* lines = new SourceLines{feeds + 1, int32_t(strlen(text)), 1, nullptr};
    lines->entries = static_cast<SourceLineEntry*>(QxAlloc(uint64_t(feeds + 2) * sizeof(SourceLineEntry)));
    lines->entries[0] = {0, 1, nullptr};

    int32_t codePoints = 0;
    int32_t line = 1;
    char* fileName = nullptr;
    const char* p = text;
    while (*p != '\0') {
        const uint32_t c = Utf8_DecodeChar(&p);
        ++codePoints;
        if (c != '\n') continue;
        ++line;
        // A directive "#line NAME NUMBER" is recognised from the second byte of the next line.
        if (p[0] != '\0' && strncmp(p + 1, "#line ", 6) == 0) {
            const char* name = p + 7;
            while (*name == ' ' || *name == '\t') ++name;
            const char* end = name;
            while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') ++end;
            fileName = static_cast<char*>(QxAlloc(uint64_t(end - name) + 1));
            memcpy(fileName, name, size_t(end - name));
            fileName[end - name] = '\0';
            line = int32_t(strtol(end, nullptr, 10));
        }
        lines->entries[lines->entryCount++] = {codePoints, line, fileName};
    }
    lines->entries[lines->entryCount] = {codePoints, line, nullptr};
    return lines;
}

void SourceLines_Destroy(SourceLines* lines) {
    for (int32_t i = 1; i < lines->entryCount; ++i)
        if (lines->entries[i].fileName != lines->entries[i - 1].fileName) QxFree(lines->entries[i].fileName);
    QxFree(lines->entries);
    delete lines;
}

SourceLines* LinesOf(const char* text) {
    if (g_sourceLineCache == nullptr) g_sourceLineCache = new SourceLineCache(8);
    if (SourceLines** found = g_sourceLineCache->Find(text)) return *found;
    SourceLines* lines = SourceLines_Build(text);
    g_sourceLineCache->Insert(text, lines);
    return lines;
}

} // namespace

const LineTableEntry* Code_FindLineEntry(const VMBuffer* lineTable, int32_t offset) {
    if (lineTable == nullptr || lineTable->m_pCode == nullptr) return nullptr;
    const int32_t count = lineTable->m_size / int32_t(sizeof(LineTableEntry));
    const auto* entries = reinterpret_cast<const LineTableEntry*>(lineTable->m_pCode);
    if (count < 1 || entries[0].offset > offset) return nullptr;
    int32_t found = 0;
    for (int32_t i = 1; i < count && entries[i].offset <= offset; ++i) found = i;
    return &entries[found];
}

int32_t Code_GetSourceLine(const LineTableEntry* entry, const char* text, char** fileName) {
    if (entry == nullptr || text == nullptr) return -1;
    const SourceLines* lines = LinesOf(text);
    const int32_t position = entry->position;
    const SourceLineEntry* e = lines->entries;
    if (position < 0 || position >= e[lines->entryCount].start) return -1;
    int32_t lo = 0, hi = lines->entryCount - 1;
    while (lo < hi) {
        const int32_t mid = (lo + hi + 1) / 2;
        if (e[mid].start <= position)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (fileName != nullptr && e[lo].fileName != nullptr) *fileName = QxStrDup(e[lo].fileName);
    return e[lo].line;
}

const char* Code_GetLineText(const LineTableEntry* entry, const char* text) {
    static char buffer[256];
    if (entry == nullptr || text == nullptr) return "<unknown source line>";
    int64_t steps = Utf8_Length(text) - 1;
    if (entry->position < steps) steps = entry->position;
    const char* p = text;
    const char* lineStart = text;
    for (int64_t i = 0; i < steps && *p != '\0'; ++i) {
        if (Utf8_DecodeChar(&p) == '\n') lineStart = p;
    }
    // The position may stand on the line feed that ends its line: the line is still the one before.
    p = lineStart;
    size_t used = 0;
    while (*p != '\0') {
        const uint32_t c = Utf8_DecodeChar(&p);
        if (c == '\n') break;
        char encoded[4];
        const int n = Utf8_EncodeCharToBuffer(encoded, c);
        if (used + size_t(n) > sizeof buffer - 1) break;
        memcpy(buffer + used, encoded, size_t(n));
        used += size_t(n);
    }
    buffer[used] = '\0';
    return buffer;
}

void SourceLines_Free() {
    if (g_sourceLineCache == nullptr) return;
    g_sourceLineCache->ForEach([](SourceLineCache::Entry& e) { SourceLines_Destroy(e.value); });
    delete g_sourceLineCache;
    g_sourceLineCache = nullptr;
}
