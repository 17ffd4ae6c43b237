#include "Files/Value/Code_Variable.h"

#include <cstdlib>
#include <cstring>

#include "Files/Value/Code_String.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/ValueCalls.h"
#include "Platform/MemoryManager.h"

VariableNameTable g_LinkGlobalNames = {nullptr, 0, 0};
VariableNameTable g_VariableNames = {nullptr, 0, 0};
VariableNameTable g_OldVariableNames = {nullptr, 0, 0};
StrIntHashMap* g_VariableNameMap = nullptr;
bool g_VariableNamesNewFormat = true;
uint32_t g_VariableNamesSerial = 0;

namespace {

constexpr int32_t kInitialTableCapacity = 8;
const char* const kUnknownVariable = "<unknown variable>";

void ReleaseTablesAtExit() {
    VariableNameTable_Release(&g_LinkGlobalNames);
    VariableNameTable_Release(&g_VariableNames);
    VariableNameTable_Release(&g_OldVariableNames);
}

void RegisterExitRelease() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(ReleaseTablesAtExit);
    }
}

void Reserve(VariableNameTable* table, int64_t capacity) {
    if (capacity <= table->m_capacity) return;
    RegisterExitRelease();
    table->m_items = static_cast<char**>(QX_REALLOC(table->m_items, uint64_t(capacity) * sizeof(char*)));
    memset(table->m_items + table->m_capacity, 0, size_t(capacity - table->m_capacity) * sizeof(char*));
    table->m_capacity = int32_t(capacity);
}

// Makes room for position `position`, growing the capacity by half (at least 8) each time.
void EnsurePosition(VariableNameTable* table, int32_t position) {
    int64_t capacity = table->m_capacity > 0 ? table->m_capacity : kInitialTableCapacity;
    while (capacity <= position) capacity = (capacity * 3 + 2) / 2;
    Reserve(table, capacity);
}

// Map keys are owned copies: free the old key when an insert replaces an entry.
void FreeReplacedKey(const char** key, int32_t*) {
    QxFree(const_cast<char*>(*key));
}

void DestroyNameMap() {
    if (g_VariableNameMap == nullptr) return;
    g_VariableNameMap->ForEach([](StrIntHashMap::Entry& e) { QxFree(const_cast<char*>(e.key)); });
    delete g_VariableNameMap;
    g_VariableNameMap = nullptr;
}

} // namespace

void VariableNames_Changed() {
    ++g_VariableNamesSerial;
    ObjectMembers_Moved();
}

namespace {

StrIntHashMap* NameMap() {
    if (g_VariableNameMap == nullptr) {
        // (A new map is a new name table: whoever keeps what a name found checks the serial alone.)
        VariableNames_Changed();
        g_VariableNameMap = new StrIntHashMap(8);
        g_VariableNameMap->SetEntryCallback(&FreeReplacedKey);
    }
    return g_VariableNameMap;
}

void MapInsert(const char* name, int32_t id) {
    NameMap()->Insert(QxStrDup(name), id);
}

// The stored id for the name, or -1 when it is absent (or stored negative).
int32_t MapLookup(const char* name) {
    if (g_VariableNameMap == nullptr) return -1;
    const int32_t* id = g_VariableNameMap->Find(name);
    return id != nullptr ? *id : -1;
}

// First position of an equal, non-null entry, else -1.
int32_t Search(const VariableNameTable* table, const char* name) {
    for (int32_t i = 0; i < table->m_count; ++i) {
        const char* entry = table->m_items[i];
        if (entry != nullptr && strcmp(entry, name) == 0) return i;
    }
    return -1;
}

// Ids that Code_Variable_FindOrAdd gave lately, by the address of the text that named them: member
// reads and writes name the same few members over and over with the same texts (the code's
// constants), and a hit saves hashing the text. An entry keeps a copy of its text and answers only
// while the text at the address is still that one (a freed text's address may come to hold another
// name) and only under the name tables it was found in (their serial and map). Short names only.
constexpr int32_t kRecentNameBits = 6;
constexpr size_t kRecentNameText = 24;
struct RecentName {
    const char* address = nullptr;
    const StrIntHashMap* map = nullptr;
    uint32_t serial = 0;
    int32_t id = -1;
    char text[kRecentNameText] = {};
};
RecentName s_recentNames[1 << kRecentNameBits];

RecentName& RecentNameOf(const char* name) {
    const uint64_t bits = uint64_t(reinterpret_cast<uintptr_t>(name)) >> 3;
    return s_recentNames[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kRecentNameBits)];
}

// Whether name holds exactly the text (read only as far as they agree).
bool SameRecentText(const char* name, const char* text) {
    for (size_t k = 0;; ++k) {
        if (name[k] != text[k]) return false;
        if (text[k] == '\0') return true;
    }
}

void RememberName(RecentName& entry, const char* name, int32_t id) {
    const size_t length = strlen(name);
    if (length >= kRecentNameText) return;
    memcpy(entry.text, name, length + 1);
    entry.address = name;
    entry.map = g_VariableNameMap;
    entry.serial = g_VariableNamesSerial;
    entry.id = id;
}

int32_t AddScriptVariable(const char* name) {
    int32_t position = VariableNameTable_Append(&g_VariableNames, name);
    int32_t id = VARIABLE_ID_BASE + position;
    MapInsert(name, id);
    return id;
}

} // namespace

int32_t VariableNameTable_Append(VariableNameTable* table, const char* name) {
    int32_t position = table->m_count;
    VariableNameTable_StoreAt(table, position, name);
    return position;
}

void VariableNameTable_StoreAt(VariableNameTable* table, int32_t position, const char* name) {
    if (position < 0) return;
    EnsurePosition(table, position);
    QxFree(table->m_items[position]);
    table->m_items[position] = QxStrDup(name);
    if (table->m_count <= position) table->m_count = position + 1;
}

void VariableNameTable_Resize(VariableNameTable* table, int32_t count) {
    if (count < 0) count = 0;
    for (int32_t i = count; i < table->m_count; ++i) {
        QxFree(table->m_items[i]);
        table->m_items[i] = nullptr;
    }
    Reserve(table, count);
    table->m_count = count;
}

void VariableNameTable_Release(VariableNameTable* table) {
    for (int32_t i = 0; i < table->m_count; ++i) QxFree(table->m_items[i]);
    QX_FREE(table->m_items);
    table->m_items = nullptr;
    table->m_capacity = 0;
    table->m_count = 0;
}

void Code_Variable_Init(int32_t globalCount, int32_t instanceCount, int32_t) {
    VariableNames_Changed();
    VariableNameTable_Release(&g_LinkGlobalNames);
    VariableNameTable_Release(&g_VariableNames);
    if (globalCount > 0) Reserve(&g_LinkGlobalNames, globalCount);
    if (instanceCount > 0) Reserve(&g_VariableNames, instanceCount);
    DestroyNameMap();
    NameMap();
}

int32_t Code_Variable_FindForLink(const char* name) {
    int32_t position = Search(&g_LinkGlobalNames, name);
    if (position >= 0) return position;
    int32_t id = MapLookup(name);
    if (id >= 0) return id;
    int32_t builtin = Value_BuiltinVariableFind(name);
    if (builtin >= 0) return builtin;
    return AddScriptVariable(name);
}

int32_t Code_Variable_FindForLink(const char* name, int32_t kind) {
    if (kind == -6) {
        const int32_t builtin = Value_BuiltinVariableFind(name);
        if (builtin >= 0) return builtin;
    }
    return Code_Variable_FindForLink(name);
}

int32_t Code_Variable_Find(const char* name) {
    int32_t id = MapLookup(name);
    if (id >= 0) return id;
    return Value_BuiltinVariableFind(name);
}

namespace {

// Code_Variable_FindOrAdd past its recent names (out of line, so that a hit saves no registers).
[[gnu::noinline]] int32_t FindOrAddAndRemember(const char* name, RecentName& recent) {
    const int32_t* stored = g_VariableNameMap != nullptr ? g_VariableNameMap->Find(name) : nullptr;
    int32_t id;
    if (stored != nullptr) {
        id = *stored;
    } else {
        id = Value_BuiltinVariableFind(name);
        if (id < 0) id = AddScriptVariable(name);
    }
    RememberName(recent, name, id);
    return id;
}

} // namespace

int32_t Code_Variable_FindOrAdd(const char* name) {
    RecentName& recent = RecentNameOf(name);
    if (recent.address == name && recent.serial == g_VariableNamesSerial && recent.map == g_VariableNameMap &&
        SameRecentText(name, recent.text))
        return recent.id;
    return FindOrAddAndRemember(name, recent);
}

int32_t Code_Variable_Lookup(const char* name) {
    return MapLookup(name);
}

int32_t Code_Variable_FindByKind(const char* name, int32_t kind) {
    int32_t builtin = Value_BuiltinVariableFind(name);
    if (builtin >= 0) return builtin;
    switch (kind) {
    case 0:
    case 1:
    case 2:
    case 4:
        return MapLookup(name);
    default:
        return -1;
    }
}

int32_t Code_Variable_OldFindOrAdd(const char* name) {
    int32_t position = Search(&g_OldVariableNames, name);
    if (position < 0) position = VariableNameTable_Append(&g_OldVariableNames, name);
    return VARIABLE_ID_BASE + position;
}

int32_t Code_Variable_FindOrAddGlobal(const char* name) {
    int32_t builtin = Value_BuiltinVariableFind(name);
    if (builtin >= 0) return builtin;
    return Code_Variable_OldFindOrAdd(name);
}

int32_t Code_Variable_OldFind(const char* name) {
    int32_t position = Search(&g_OldVariableNames, name);
    return position >= 0 ? VARIABLE_ID_BASE + position : -1;
}

const char* Code_Variable_OldGetName(int32_t id) {
    if (id < VARIABLE_ID_BASE) return kUnknownVariable;
    int32_t k = id - VARIABLE_ID_BASE;
    if (k >= g_OldVariableNames.m_count) return kUnknownVariable;
    const char* name = g_OldVariableNames.m_items[k];
    return name != nullptr ? name : kUnknownVariable;
}

int32_t Code_Variable_FindGlobalName(const char* name) {
    return Search(&g_LinkGlobalNames, name);
}

void VariableNames_AddGlobal(const char* name, int32_t id) {
    VariableNames_Changed();
    MapInsert(name, id);
}

const char* Code_Variable_GetName(int32_t id) {
    if (id < VARIABLE_ID_BASE) return Value_BuiltinVariableName(id);
    if (!g_VariableNamesNewFormat) return Code_Variable_OldGetName(id);
    int32_t k = id - VARIABLE_ID_BASE;
    // A gap inside the table (left by the compiled-game link) falls through to the map scan.
    if (k < g_VariableNames.m_count && g_VariableNames.m_items[k] != nullptr)
        return g_VariableNames.m_items[k];
    if (g_VariableNameMap != nullptr) {
        const StrIntHashMap::Entry* entries = g_VariableNameMap->Entries();
        for (int32_t i = g_VariableNameMap->Capacity() - 1; i >= 0; --i) {
            if (entries[i].hash != 0 && entries[i].value == id) return entries[i].key;
        }
    }
    return kUnknownVariable;
}

bool Code_Variable_HasName(int32_t id) {
    if (id < VARIABLE_ID_BASE) return id >= 0 && id < Value_BuiltinVariableCount();
    return Code_Variable_GetName(id) != kUnknownVariable;
}

void Code_Variable_ShutdownHook() {}
