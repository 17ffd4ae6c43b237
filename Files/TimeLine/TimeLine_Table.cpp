/*
 * Fills, searches and edits the global table of time lines, whose parallel arrays grow through
 * Resize and are torn down by TimeLine_FreeTable. TMLN_Load starts from an empty table, stores
 * each time line in its slot before reading its moments, and empties the table again on failure.
 * Lookups by name go through one AssetNameIndex that reads the live arrays, so code that changes
 * slots or names has to invalidate it. The owned flag beside a name decides whether the name is
 * freed with its slot.
 */
#include "Files/TimeLine/TimeLine_Table.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Runner/GameData.h"
#include "Files/Support/AssetNameIndex.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"

TimeLineTable g_TimeLines = {0, nullptr, nullptr};

namespace {

// Releases the name of slot i when the table made it. A name read from the game data points into the
// image and is never freed.
void ReleaseName(int32_t i) {
    if (g_TimeLines.owned != nullptr && g_TimeLines.owned[i]) QxFree(const_cast<char*>(g_TimeLines.names[i]));
    // Clearing the pointer and the flag after the free means that releasing the same slot again
    // frees nothing.
    g_TimeLines.names[i] = nullptr;
    if (g_TimeLines.owned != nullptr) g_TimeLines.owned[i] = false;
}

// An empty slot counts as nameless even if a name is stored for it. The index is not range-checked
// and must lie below the slot count.
const char* LiveNameAt(int32_t index) {
    if (g_TimeLines.names == nullptr || g_TimeLines.slots[index] == nullptr) return nullptr;
    return g_TimeLines.names[index];
}
// The table is a global that can be swapped in whole (tests do).
uintptr_t TableStamp() {
    // Combines both array addresses, so a swapped-in table normally gives another stamp. Edits in
    // place, such as the shift in TimeLine_Delete, leave the addresses alone and need an explicit
    // Invalidate.
    return reinterpret_cast<uintptr_t>(g_TimeLines.slots) ^ reinterpret_cast<uintptr_t>(g_TimeLines.names);
}
AssetNameIndex& NameIndex() {
    // Created on first use and not deleted at exit, so a lookup made during static destruction
    // still finds it.
    static AssetNameIndex* index =
        new AssetNameIndex(TimeLine_Count, LiveNameAt, AssetNameIndex::kFirstWins, nullptr, TableStamp);
    return *index;
}

// Resizes the three arrays to count entries; new entries are empty.
void Resize(int32_t count) {
    // The callers add a slot or size an empty table. Shrinking a filled one would drop time lines
    // without deleting them.
    const int32_t old = g_TimeLines.count;
    const auto n = uint64_t(count);
    g_TimeLines.slots = static_cast<CTimeLine**>(QX_REALLOC(g_TimeLines.slots, n * sizeof(CTimeLine*)));
    g_TimeLines.names = static_cast<const char**>(QX_REALLOC(g_TimeLines.names, n * sizeof(char*)));
    g_TimeLines.owned = static_cast<bool*>(QX_REALLOC(g_TimeLines.owned, n * sizeof(bool)));
    for (int32_t i = old; i < count; ++i) {
        g_TimeLines.slots[i] = nullptr;
        g_TimeLines.names[i] = nullptr;
        g_TimeLines.owned[i] = false;
    }
    g_TimeLines.count = count;
    NameIndex().Invalidate();
}

} // namespace

int32_t TimeLine_Count() {
    return g_TimeLines.count;
}

bool TimeLine_Exists(int32_t index) {
    return index >= 0 && index < g_TimeLines.count && g_TimeLines.slots[index] != nullptr;
}

int32_t TimeLine_CountLoaded() {
    int32_t loaded = 0;
    for (int32_t i = 0; i < g_TimeLines.count; ++i)
        if (g_TimeLines.slots[i] != nullptr) ++loaded;
    return loaded;
}

const char* TimeLine_GetName(int32_t index) {
    if (!TimeLine_Exists(index)) return "<undefined>";
    const char* name = g_TimeLines.names != nullptr ? g_TimeLines.names[index] : nullptr;
    return name != nullptr ? name : "<undefined>";
}

CTimeLine* TimeLine_Get(int32_t index) {
    return TimeLine_Exists(index) ? g_TimeLines.slots[index] : nullptr;
}

int32_t TimeLine_FindByName(const char* name) {
    return NameIndex().Find(name);
}

int32_t TimeLine_FindByName(const char* name, uint32_t hash) {
    return NameIndex().Find(name, hash);
}

void TimeLine_ForEachName(void (*visit)(void* context, const char* name), void* context) {
    NameIndex().ForEachName(visit, context);
}

void TimeLine_GetIds(std::vector<int32_t>* ids) {
    for (int32_t i = 0; i < g_TimeLines.count; ++i)
        if (g_TimeLines.slots[i] != nullptr) ids->push_back(i);
}

bool TimeLine_PrepareAll() {
    for (int32_t i = 0; i < g_TimeLines.count; ++i) {
        if (g_TimeLines.slots[i] == nullptr) continue;
        if (g_TimeLineCalls.setEventObject != nullptr) g_TimeLineCalls.setEventObject(i);
        if (!g_TimeLines.slots[i]->Prepare()) return false;
    }
    return true;
}

int32_t TimeLine_Add() {
    const int32_t index = g_TimeLines.count;
    // The old count is the new index, so the time line goes to the end even when earlier slots are
    // empty.
    Resize(index + 1);
    char name[64];
    // The prefix has 13 characters and an index at most 10 digits, so with the terminator 24 of
    // the 64 bytes are enough.
    snprintf(name, sizeof name, "__newtimeline%d", index);
    g_TimeLines.slots[index] = new CTimeLine();
    g_TimeLines.names[index] = QxStrDup(name);
    g_TimeLines.owned[index] = true;
    return index;
}

bool TimeLine_Delete(int32_t index) {
    if (!TimeLine_Exists(index)) return false;
    delete g_TimeLines.slots[index];
    // Has to come before the shift, which overwrites this slot's name and owned flag.
    ReleaseName(index);
    const int32_t last = g_TimeLines.count - 1;
    for (int32_t i = index; i < last; ++i) {
        g_TimeLines.slots[i] = g_TimeLines.slots[i + 1];
        g_TimeLines.names[i] = g_TimeLines.names[i + 1];
        if (g_TimeLines.owned != nullptr) g_TimeLines.owned[i] = g_TimeLines.owned[i + 1];
    }
    // With A, B, C and index 1 the shift gives A, C, C. Clearing the last slot leaves A, C and an
    // empty slot, so TimeLine_FreeTable does not delete C twice.
    g_TimeLines.slots[last] = nullptr;
    g_TimeLines.names[last] = nullptr;
    if (g_TimeLines.owned != nullptr) g_TimeLines.owned[last] = false;
    NameIndex().Invalidate();
    return true;
}

void TimeLine_StepHook() {}

void TimeLine_FreeTable() {
    for (int32_t i = 0; i < g_TimeLines.count; ++i) {
        delete g_TimeLines.slots[i];
        ReleaseName(i);
    }
    QX_FREE(g_TimeLines.slots);
    QX_FREE(g_TimeLines.names);
    QX_FREE(g_TimeLines.owned);
    // The owned array becomes null through its default initializer, and the count of 0 makes a
    // second call loop over nothing.
    g_TimeLines = {0, nullptr, nullptr};
    NameIndex().Release();
}

void TimeLine_Shutdown() {
    TimeLine_FreeTable();
}

void TimeLine_InitTable() {
    TimeLine_FreeTable();
}

bool TMLN_Load(uint32_t dataOffset, uint32_t size) {
    TimeLine_InitTable();
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    // Slot indexes are int32_t, so a longer list is refused before its count is cast.
    if (!r.List(dataOffset, size, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nTMLN chunk at %u: its list of time lines lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    Resize(int32_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0, nameOffset = 0;
        // Entry i lies 4 + 4 * i bytes into the chunk: with dataOffset 100, entry 2 is at 112. The
        // sum is made in 64 bits so that it cannot wrap.
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &record);
        if (record == 0) continue;
        const char* name = nullptr;
        if (!r.U32(record, &nameOffset) || (nameOffset != 0 && (name = r.String(nameOffset)) == nullptr)) {
            GameData_SetError(
                "Error on load\nTMLN chunk at %u: the name of time line %u (record at %u) is not a string of "
                "the game data\n",
                dataOffset, i, record);
            TimeLine_InitTable();
            return false;
        }
        auto* timeline = new CTimeLine();
        // Stored before its moments load, so that TimeLine_InitTable deletes it on failure. The
        // owned flag stays false from Resize, because the name points into the game data.
        g_TimeLines.slots[i] = timeline;
        g_TimeLines.names[i] = name;
        if (!timeline->LoadFromChunk(r.base + record)) {
            // Copied first, so that the new message does not depend on the old error text staying
            // in place.
            const std::string cause = GameData_GetError();
            GameData_SetError("Error on load\nTMLN chunk at %u: time line %u: %s\n", dataOffset, i, cause.c_str());
            TimeLine_InitTable();
            return false;
        }
    }
    // Resize invalidated the index while the slots were still empty, so it is done again now that
    // they have names.
    NameIndex().Invalidate();
    return true;
}
