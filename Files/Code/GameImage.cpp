/*
 * Keeps the address ranges of the game data image and the debug image, together with tables that
 * point straight into them. Loaders check a chunk's bounds, alignment and entries through a
 * bounds-checked reader and publish a table only once it has passed, so lookups mostly need just
 * an index test. Everything is shared file-level state: the image must be set before its chunks
 * are loaded, the code layout before the code chunk, and the code records before the
 * global-initialisation list unless compiled functions supply the count. The images are not owned,
 * so the tables must be forgotten when an image goes away. A scoped override can replace the
 * string table for a while.
 */
#include "Files/Code/GameImage.h"

#include <cstdarg>
#include <cstdio>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/VM_Verify.h"

namespace {

// An address range in memory; a null base stands for no image.
struct ImageRange {
    uint8_t* base = nullptr;
    uint32_t size = 0;

    bool Contains(const void* p) const {
        if (base == nullptr) return false;
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        const uintptr_t b = reinterpret_cast<uintptr_t>(base);
        // Subtracting first avoids forming base + size, which could wrap. For base 1000 and size
        // 16, address 1016 still counts as inside and 1017 does not.
        return a >= b && a - b <= size;
    }
    GameDataReader Reader() const { return GameDataReader{base, size}; }
};

ImageRange g_image;
ImageRange g_debugImage;
// Holds the last fault only. A later successful load does not clear it; forgetting the image does.
char g_error[1024] = "";

// Tables into the game data image.
const uint32_t* g_stringOffsets = nullptr;
int32_t g_stringCount = 0;
const uint32_t* g_codeOffsets = nullptr;
int32_t g_codeCount = 0;
bool g_hasCode = false;
// Decides how code records are read, both when they are checked and when bytecode is looked up, so
// it must not change between the two.
bool g_currentCodeLayout = true;
const uint32_t* g_globalScripts = nullptr;
int32_t g_globalScriptCount = 0;

// Tables into the debug image.
const int32_t* g_debugRecordNumbers = nullptr;
int32_t g_debugRecordNumberCount = 0;
const uint32_t* g_debugRecordOffsets = nullptr;
int32_t g_debugRecordCount = 0;
const uint32_t* g_codeTextOffsets = nullptr;
int32_t g_codeTextCount = 0;
const uint32_t* g_debugInstances = nullptr;
int32_t g_debugInstanceCount = 0;

// The string table a debugger's code block brings while it runs (GameDataStringsScope).
const char* const* g_overrideStrings = nullptr;
int32_t g_overrideStringCount = 0;
// A flag separate from the pointer, so that an override with a null or empty table still hides the
// game's strings.
bool g_stringsOverridden = false;

// Each pointer is cleared along with its count, because lookups test the count and then index
// without testing the pointer.
void ForgetDebugTables() {
    g_debugRecordNumbers = nullptr;
    g_debugRecordNumberCount = 0;
    g_debugRecordOffsets = nullptr;
    g_debugRecordCount = 0;
    g_codeTextOffsets = nullptr;
    g_codeTextCount = 0;
    g_debugInstances = nullptr;
    g_debugInstanceCount = 0;
}

// Checks only the chunk's extent within the image; the list inside it is for the loader to check.
bool CheckChunk(const GameDataReader& r, uint32_t dataOffset, uint32_t dataSize, const char* tag) {
    if (!r.Contains(dataOffset, dataSize)) {
        GameData_SetError("Error on load\n%s chunk of %u bytes at %u lies outside the image of %u bytes\n",
                          tag, dataSize, dataOffset, r.size);
        return false;
    }
    return true;
}

// A line table: a word count W (even) and W words, all inside the debug image.
bool CheckLineTable(const GameDataReader& r, uint32_t offset, int32_t record) {
    uint32_t words;
    // The count word is tested for alignment and bounds before it is read. It must be even because
    // the words form pairs: W = 6 means three pairs in the 24 bytes after the count.
    if (r.Words(offset, 1) == nullptr || !r.U32(offset, &words) || (words & 1) != 0 ||
        r.Words(uint64_t(offset) + 4, words) == nullptr) {
        GameData_SetError("Error on load\nline table %d at %u lies outside the debug file or is malformed\n",
                          record, offset);
        return false;
    }
    return true;
}

bool LoadDebugInfo(const GameDataReader& r, uint32_t data, uint32_t size) {
    uint32_t n;
    // The chunk's start must be word-aligned. Both lists follow at multiples of four from it, so
    // the later Words calls are aligned too.
    if (r.Words(data, 1) == nullptr || !r.List(data, size, &n)) {
        GameData_SetError("Error on load\nDBGI record list lies outside its chunk\n");
        return false;
    }
    // The second list starts right after the first. With data at 100 and n = 3, the entries fill
    // 104 to 115 and the second count is at 116, leaving size - 16 bytes for that list. The first
    // List check guarantees that this subtraction cannot go below zero.
    const uint64_t second = uint64_t(data) + 4 + uint64_t(n) * 4;
    uint32_t m;
    if (!r.List(second, size - (second - data), &m)) {
        GameData_SetError("Error on load\nDBGI offset list lies outside its chunk\n");
        return false;
    }
    const uint32_t* offsets = r.Words(second + 4, m);
    // An offset of 0 means the record has no line table and is passed over.
    for (uint32_t i = 0; i < m; ++i)
        if (offsets[i] != 0 && !CheckLineTable(r, offsets[i], int32_t(i))) return false;
    // Published only after both lists have passed. The record numbers themselves are not
    // range-checked here; GameData_GetCodeRecord does that at each lookup.
    g_debugRecordNumbers = reinterpret_cast<const int32_t*>(r.Words(uint64_t(data) + 4, n));
    g_debugRecordNumberCount = int32_t(n);
    g_debugRecordOffsets = offsets;
    g_debugRecordCount = int32_t(m);
    return true;
}

bool LoadCodeTexts(const GameDataReader& r, uint32_t data, uint32_t size) {
    uint32_t n;
    if (r.Words(data, 1) == nullptr || !r.List(data, size, &n)) {
        GameData_SetError("Error on load\ncode text list lies outside its chunk\n");
        return false;
    }
    const uint32_t* offsets = r.Words(uint64_t(data) + 4, n);
    // Proves that each text starts inside the image and ends with a zero byte there, which lets
    // GameData_GetCodeText return a pointer with no further test.
    for (uint32_t i = 0; i < n; ++i) {
        if (offsets[i] != 0 && r.String(offsets[i]) == nullptr) {
            GameData_SetError("Error on load\ncode text %u at %u lies outside the debug file\n", i,
                              offsets[i]);
            return false;
        }
    }
    g_codeTextOffsets = offsets;
    g_codeTextCount = int32_t(n);
    return true;
}

bool LoadDebugInstances(const GameDataReader& r, uint32_t data, uint32_t size) {
    uint32_t n;
    // Only the list's extent is checked. The name offsets are left unchecked, so they must be read
    // through the reader, as GameData_DebugInstanceName does.
    if (r.Words(data, 1) == nullptr || !r.List(data, size, &n) || n > INT32_MAX) {
        GameData_SetError("Error on load\nINST chunk at %u: its list lies outside the chunk\n", data);
        return false;
    }
    g_debugInstances = r.Words(uint64_t(data) + 4, n);
    g_debugInstanceCount = int32_t(n);
    return true;
}

} // namespace

int32_t GameData_DebugInstanceCount() {
    return g_debugInstanceCount;
}

const uint32_t* GameData_DebugInstances() {
    return g_debugInstances;
}

const char* GameData_DebugInstanceName(int32_t index) {
    if (index < 0 || index >= g_debugInstanceCount) return nullptr;
    // Goes through the reader because loading did not validate this offset; a bad one gives null.
    return g_debugImage.Reader().String(g_debugInstances[index]);
}

const uint8_t* GameData_DebugImage(uint32_t* size) {
    *size = g_debugImage.size;
    return g_debugImage.base;
}

// Saves all three override variables before replacing them, so that nested scopes unwind to the
// enclosing table or, at the outermost, to the game's own.
GameDataStringsScope::GameDataStringsScope(const char* const* strings, int32_t count)
    : m_savedStrings(g_overrideStrings), m_savedCount(g_overrideStringCount), m_savedOn(g_stringsOverridden) {
    g_overrideStrings = strings;
    // A null table or a count of zero or less becomes 0, so every lookup gives null instead of
    // reaching the game's table.
    g_overrideStringCount = strings != nullptr && count > 0 ? count : 0;
    g_stringsOverridden = true;
}

// Restores the saved state as it was, which requires scopes to end in the reverse order of their
// creation. Automatic objects do this by themselves.
GameDataStringsScope::~GameDataStringsScope() {
    g_overrideStrings = m_savedStrings;
    g_overrideStringCount = m_savedCount;
    g_stringsOverridden = m_savedOn;
}

// Changes the range only. Tables loaded from an earlier image keep pointing into it until they are
// reloaded or forgotten.
void GameData_SetImage(uint8_t* base, uint32_t size) {
    g_image.base = base;
    g_image.size = base != nullptr ? size : 0;
}

uint8_t* GameData_ImageBase() {
    return g_image.base;
}

uint32_t GameData_ImageSize() {
    return g_image.size;
}

GameDataReader GameData_Reader() {
    return g_image.Reader();
}

bool GameData_Contains(const void* p) {
    return g_image.Contains(p);
}

const char* GameData_GetError() {
    return g_error;
}

void GameData_SetError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer message at 1,023 characters and still terminates it.
    vsnprintf(g_error, sizeof g_error, format, args);
    va_end(args);
}

bool GameData_LoadStrings(uint32_t dataOffset, uint32_t dataSize) {
    const GameDataReader r = g_image.Reader();
    if (!CheckChunk(r, dataOffset, dataSize, "STRG")) return false;
    uint32_t count;
    // The count must also fit an int32, the type in which it is stored and compared with indices.
    if (r.Words(dataOffset, 1) == nullptr || !r.List(dataOffset, dataSize, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nstring list lies outside its chunk\n");
        return false;
    }
    const uint32_t* offsets = r.Words(uint64_t(dataOffset) + 4, count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length;
        // The extra byte is the terminator. For a record at 200 with length 5, the length word is
        // at 200, the text at 204 to 208 and the zero at 209. The sums are made in 64 bits so that
        // a huge offset or length cannot wrap back into the image.
        if (!r.U32(offsets[i], &length) || !r.Contains(uint64_t(offsets[i]) + 4, uint64_t(length) + 1) ||
            r.base[uint64_t(offsets[i]) + 4 + length] != 0) {
            GameData_SetError(
                "Error on load\nstring %u at %u lies outside the game data or is not terminated\n", i,
                offsets[i]);
            return false;
        }
    }
    // Reached only when every string passed; a failed load leaves the previous table in place.
    g_stringOffsets = offsets;
    g_stringCount = int32_t(count);
    return true;
}

int32_t GameData_StringCount() {
    return g_stringsOverridden ? g_overrideStringCount : g_stringCount;
}

const char* GameData_GetString(int32_t index) {
    // The override takes precedence over the game's table and has its own bounds, so an index past
    // its end does not fall back to the game's strings.
    if (g_stringsOverridden)
        return index >= 0 && index < g_overrideStringCount ? g_overrideStrings[index] : nullptr;
    if (index < 0 || index >= g_stringCount) return nullptr;
    // Skips the length word to reach the text. No bounds test is needed because loading checked
    // the whole record.
    return reinterpret_cast<const char*>(g_image.base + g_stringOffsets[index] + 4);
}

void GameData_SetHasCode(bool hasCode) {
    g_hasCode = hasCode;
}

bool GameData_HasCode() {
    return g_hasCode;
}

void GameData_SetCurrentCodeLayout(bool current) {
    g_currentCodeLayout = current;
}

bool GameData_CurrentCodeLayout() {
    return g_currentCodeLayout;
}

bool GameData_LoadCode(uint32_t dataOffset, uint32_t dataSize) {
    // Set before any check, so the flag stays on even when the chunk turns out to be faulty.
    g_hasCode = true;
    // Depths proven for an earlier game's code do not carry over.
    GameData_ForgetCodeStackDepths();
    const GameDataReader r = g_image.Reader();
    if (!CheckChunk(r, dataOffset, dataSize, "CODE")) return false;
    uint32_t count;
    if (r.Words(dataOffset, 1) == nullptr || !r.List(dataOffset, dataSize, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\ncode record list lies outside its chunk\n");
        return false;
    }
    const uint32_t* offsets = r.Words(uint64_t(dataOffset) + 4, count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = offsets[i];
        // The current layout has five words and the older one a header of two, so the layout must
        // be set before this runs. Words also rejects a record that is not word-aligned.
        const uint32_t* record = r.Words(at, g_currentCodeLayout ? 5 : 2);
        if (record == nullptr) {
            GameData_SetError(
                "Error on load\ncode record %u at %u lies outside the game data or is not word-aligned\n", i,
                at);
            return false;
        }
        if (r.String(record[0]) == nullptr) {
            GameData_SetError("Error on load\ncode record %u: its name at %u lies outside the game data\n", i,
                              record[0]);
            return false;
        }
        // Read as signed, so a length of 2^31 or more shows up as negative and is refused.
        const int32_t length = int32_t(record[1]);
        if (length < 0 || (length & 3) != 0) {
            GameData_SetError(
                "Error on load\ncode record %u: bytecode length %d is not a whole number of words\n", i,
                length);
            return false;
        }
        // Word 3 lies 12 bytes into the record and its value is a signed distance from there, so
        // bytecode may come before its record: a record at 1000 holding -512 gives 1000 + 12 - 512
        // = 500. In the older layout the bytecode follows the two header words. The arithmetic is
        // signed and 64-bit so that a negative result can be seen.
        const int64_t position =
            g_currentCodeLayout ? int64_t(at) + 12 + int32_t(record[3]) : int64_t(at) + 8;
        if (position < 0 || r.Words(uint64_t(position), uint64_t(length) / 4) == nullptr) {
            GameData_SetError("Error on load\ncode record %u: %d bytes of bytecode at %lld lie outside the "
                              "game data or are not "
                              "word-aligned\n",
                              i, length, static_cast<long long>(position));
            return false;
        }
        // Only the current layout has a start offset. One equal to the length passes, so an empty
        // record with start 0 is accepted.
        if (g_currentCodeLayout && (record[4] > uint32_t(length) || (record[4] & 3) != 0)) {
            GameData_SetError(
                "Error on load\ncode record %u: start offset %u lies outside its %d bytes of bytecode\n", i,
                record[4], length);
            return false;
        }
    }
    g_codeOffsets = offsets;
    g_codeCount = int32_t(count);
    return true;
}

int32_t GameData_CodeCount() {
    return g_codeCount;
}

const uint32_t* GameData_GetCodeEntry(int32_t index) {
    if (index < 0 || index >= g_codeCount) return nullptr;
    return reinterpret_cast<const uint32_t*>(g_image.base + g_codeOffsets[index]);
}

// Repeats the position arithmetic that GameData_LoadCode checked; the two must stay in step. When
// the index is out of range, length is left unwritten, so test the returned pointer first.
uint32_t* GameData_GetCodeBytecode(int32_t index, int32_t* length) {
    const uint32_t* record = GameData_GetCodeEntry(index);
    if (record == nullptr) return nullptr;
    *length = int32_t(record[1]);
    const int64_t position = g_currentCodeLayout ? int64_t(g_codeOffsets[index]) + 12 + int32_t(record[3])
                                                 : int64_t(g_codeOffsets[index]) + 8;
    return reinterpret_cast<uint32_t*>(g_image.base + position);
}

bool GameData_LoadDebug(uint8_t* base, uint32_t size) {
    // Tables of an earlier debug image go first, so none outlives a call that returns early.
    ForgetDebugTables();
    g_debugImage.base = base;
    g_debugImage.size = base != nullptr ? size : 0;
    // Having no debug image is not an error.
    if (base == nullptr) return true;
    const GameDataReader r = g_debugImage.Reader();
    uint32_t formSize;
    // The size word at offset 4 excludes the first 8 bytes: a file of 1,000 bytes must say 992.
    // Reading it proves the size is at least 8, so the subtraction cannot wrap. A mismatch leaves
    // the image set but without tables, and counts as success.
    if (!r.U32(4, &formSize) || formSize != size - 8) return true;
    for (uint64_t at = 8; at < size;) {
        uint32_t chunkSize;
        // Needs the whole 8-byte chunk header and then its data inside the image, so a few stray
        // bytes after the last chunk are a fault. It also makes the tag compares below stay in
        // bounds.
        if (!r.U32(at + 4, &chunkSize) || !r.Contains(at + 8, chunkSize)) {
            GameData_SetError("Error on load\ndebug chunk at %llu runs past the end of the debug file\n",
                              static_cast<unsigned long long>(at));
            ForgetDebugTables();
            return false;
        }
        const uint32_t data = uint32_t(at + 8);
        g_DebugConsole->Output("Process Chunk: %.4s   %d\n", reinterpret_cast<const char*>(base + at),
                               int32_t(chunkSize));
        bool ok = true;
        // An empty chunk or one with another tag is skipped without error.
        if (chunkSize != 0 && memcmp(base + at, "DBGI", 4) == 0)
            ok = LoadDebugInfo(r, data, chunkSize);
        else if (chunkSize != 0 && memcmp(base + at, "SCPT", 4) == 0)
            ok = LoadCodeTexts(r, data, chunkSize);
        else if (chunkSize != 0 && memcmp(base + at, "INST", 4) == 0)
            ok = LoadDebugInstances(r, data, chunkSize);
        // A fault in one chunk also drops the tables that earlier chunks loaded, so no partial set
        // remains.
        if (!ok) {
            ForgetDebugTables();
            return false;
        }
        // Advances by at least 8 each time, so the loop ends even on empty chunks. A chunk at 8
        // with 24 bytes of data puts the next at 40; no padding is expected between them. The
        // 64-bit position cannot wrap.
        at += 8 + uint64_t(chunkSize);
    }
    return true;
}

bool GameData_DebugContains(const void* p) {
    return g_debugImage.Contains(p);
}

// Two steps of lookup: the code index gives a record number, which gives an offset. If entry 7
// holds 2 and offset 2 holds 640, the table is at base + 640. A record number of -1 fails the
// range test and gives null.
const uint32_t* GameData_GetCodeRecord(int32_t index) {
    if (index < 0 || index >= g_debugRecordNumberCount) return nullptr;
    const int32_t record = g_debugRecordNumbers[index];
    if (record < 0 || record >= g_debugRecordCount) return nullptr;
    const uint32_t offset = g_debugRecordOffsets[record];
    if (offset == 0) return nullptr;
    return reinterpret_cast<const uint32_t*>(g_debugImage.base + offset);
}

const char* GameData_GetCodeText(int32_t index) {
    if (index < 0 || index >= g_codeTextCount || g_codeTextOffsets[index] == 0) return nullptr;
    return reinterpret_cast<const char*>(g_debugImage.base + g_codeTextOffsets[index]);
}

bool GameData_HasCodeTexts() {
    // Tests the pointer and not the count, so a table that is present but has no entries still
    // counts.
    return g_codeTextOffsets != nullptr;
}

// Also puts the layout back to current, so a loader must set the layout after calling this and
// before GameData_LoadCode.
void GameData_ForgetCode() {
    g_codeOffsets = nullptr;
    g_codeCount = 0;
    GameData_ForgetCodeStackDepths();
    g_hasCode = false;
    g_currentCodeLayout = true;
}

// Leaves a string override alone, since the scope that installed it will restore what it saved.
// The image memory itself is not freed here.
void GameData_ForgetImage() {
    g_image = ImageRange{};
    g_debugImage = ImageRange{};
    ForgetDebugTables();
    g_stringOffsets = nullptr;
    g_stringCount = 0;
    GameData_ForgetCode();
    g_globalScripts = nullptr;
    g_globalScriptCount = 0;
    g_error[0] = '\0';
}

bool GameData_LoadGlobalScripts(uint32_t dataOffset, uint32_t dataSize) {
    const GameDataReader r = g_image.Reader();
    // Cleared before any check, so each failure path leaves an empty list and not the previous
    // game's.
    g_globalScripts = nullptr;
    g_globalScriptCount = 0;
    if (!CheckChunk(r, dataOffset, dataSize, "GLOB")) return false;
    uint32_t count = 0;
    const uint32_t* list = r.Words(dataOffset, 1);
    if (list == nullptr || !r.List(dataOffset, dataSize, &count)) {
        GameData_SetError("Error on load\nglobal-initialisation list lies outside its chunk\n");
        return false;
    }
    // Ids are checked against whichever set of code the game runs, so that set must be known by
    // now.
    const int32_t codes = Code_HasCompiledFunctions() ? Code_CompiledFunctionCount() : g_codeCount;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t id = int32_t(list[1 + i]);
        if (id < 0 || id >= codes) {
            GameData_SetError(
                "Error on load\nglobal-initialisation entry %u names code %d, which does not exist\n", i, id);
            return false;
        }
    }
    // Steps past the count word, so entry 0 is the first id.
    g_globalScripts = list + 1;
    g_globalScriptCount = int32_t(count);
    return true;
}

int32_t GameData_GlobalScriptCount() {
    return g_globalScriptCount;
}

int32_t GameData_GetGlobalScript(int32_t index) {
    // As unsigned, a negative index becomes very large (-1 is 4,294,967,295), so a single compare
    // rejects both ends.
    return uint32_t(index) < uint32_t(g_globalScriptCount) ? int32_t(g_globalScripts[index]) : -1;
}
