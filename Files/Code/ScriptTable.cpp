// The script table, its name copies and its lookups with their caches.
#include "Files/Code/ScriptTable.h"

#include <cstring>

#include "Files/Code/CCode.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Support/AssetNameIndex.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

// Script_Get bounds its index by g_ScriptCount, not by the allocated capacity, so slots past the
// count may exist but hold null.
CScript** g_ppScripts = nullptr;
int32_t g_ScriptCount = 0;

namespace {

char** g_names = nullptr; // owned name copies, parallel to g_ppScripts
int32_t g_capacity = 0;

// Lookup caches, misses included (a null script). Emptied whenever the table changes.
IdHashMap<CScript*>* g_byCodeIndex = nullptr;
PtrHashMap<void, CScript*>* g_byFunction = nullptr;

int32_t ScriptCount() {
    return g_ScriptCount;
}
// An empty entry has no name here, so a name lookup can't land on a null script.
const char* LiveNameAt(int32_t index) {
    return g_ppScripts[index] != nullptr ? g_names[index] : nullptr;
}
// A script named with the prefix answers to its name without it as well.
const char* UnprefixedNameAt(int32_t index) {
    const char* name = LiveNameAt(index);
    return name != nullptr && strncmp(name, kScriptNamePrefix, kScriptNamePrefixLength) == 0
               ? name + kScriptNamePrefixLength
               : nullptr;
}
// Later scripts shadow earlier ones of the same name.
AssetNameIndex& NameIndex() {
    // Made on first use. It is given functions rather than the arrays, so it needs no array
    // address that Reserve could move.
    static AssetNameIndex* index =
        new AssetNameIndex(ScriptCount, LiveNameAt, AssetNameIndex::kLastWins, UnprefixedNameAt);
    return *index;
}

// Grows both arrays to hold count entries; new entries are null.
void Reserve(int32_t count) {
    // Only ever grows: a smaller count keeps the arrays, and g_ScriptCount is the caller's to set.
    if (count <= g_capacity) return;
    g_ppScripts = static_cast<CScript**>(QX_REALLOC(g_ppScripts, uint64_t(count) * sizeof(CScript*)));
    g_names = static_cast<char**>(QX_REALLOC(g_names, uint64_t(count) * sizeof(char*)));
    // The reallocation leaves the added slots unset, and Script_ReplaceAll deletes whatever a slot
    // holds before filling it, so they must be null first.
    for (int32_t i = g_capacity; i < count; ++i) {
        g_ppScripts[i] = nullptr;
        g_names[i] = nullptr;
    }
    g_capacity = count;
}

int32_t IndexOf(int32_t indexOrId) {
    // 100007 and 7 both give 7. A negative value passes through unchanged and Script_Get's
    // unsigned comparison then rejects it.
    return indexOrId >= SCRIPT_ID_BASE ? indexOrId - SCRIPT_ID_BASE : indexOrId;
}

} // namespace

CScript::~CScript() {
    // The name, the compiled function record and the static struct are left alone; just the code
    // and the text copy go with the script.
    delete m_pCode;
    QxFree(m_pText);
}

// ---------------------------------------------------------------------------------------------
// The table

void Script_ForgetLookups() {
    // The calls' sites resolved script ids through the table as it was.
    VM_ForgetCallSites();
    NameIndex().Invalidate();
    // The maps are made again by the next lookup. Since they hold misses too, keeping them would
    // go on hiding a script added later.
    delete g_byCodeIndex;
    g_byCodeIndex = nullptr;
    delete g_byFunction;
    g_byFunction = nullptr;
}

void Script_DeleteAll() {
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        delete g_ppScripts[i];
        QxFree(g_names[i]);
    }
    QX_FREE(g_ppScripts);
    QX_FREE(g_names);
    g_ppScripts = nullptr;
    g_names = nullptr;
    // Zeroed with the pointers: Script_Get then answers null without touching the freed array, and
    // a zero capacity makes the next Reserve allocate anew.
    g_ScriptCount = 0;
    g_capacity = 0;
    Script_ForgetLookups();
    NameIndex().Release();
}

void Script_ReplaceAll(CScript* const* scripts, int32_t count) {
    if (count < 0) count = 0;
    Reserve(count);
    // Covers the longer of the two tables. Going from 5 entries to 3, the loop runs to 5, so slots
    // 3 and 4 are deleted and left null before the count drops.
    const int32_t end = count > g_ScriptCount ? count : g_ScriptCount;
    for (int32_t i = 0; i < end; ++i) {
        CScript* script = i < count ? scripts[i] : nullptr;
        // The old entry goes before the new one is stored, so the scripts handed in must not be
        // ones the table already owns.
        delete g_ppScripts[i];
        QxFree(g_names[i]);
        g_ppScripts[i] = script;
        g_names[i] = script != nullptr ? QxStrDup(script->m_pName) : nullptr;
    }
    g_ScriptCount = count;
    Script_ForgetLookups();
}

int32_t Script_Add(CScript* script) {
    // Doubling keeps repeated adds cheap: the capacity goes 0, 8, 16, 32.
    if (g_ScriptCount >= g_capacity) Reserve(g_capacity < 8 ? 8 : g_capacity * 2);
    g_ppScripts[g_ScriptCount] = script;
    g_names[g_ScriptCount] = script != nullptr ? QxStrDup(script->m_pName) : nullptr;
    Script_ForgetLookups();
    // The count before the increment is the new entry's index: the fourth script gets 3, so its id
    // is 100003.
    return g_ScriptCount++;
}

// ---------------------------------------------------------------------------------------------
// Lookups

int32_t Script_Count() {
    return g_ScriptCount;
}

bool Script_Exists(int32_t indexOrId) {
    return Script_Get(IndexOf(indexOrId)) != nullptr;
}

// The result points into the table's own copy, so it is valid only until that entry is replaced or
// deleted.
const char* Script_GetName(int32_t indexOrId) {
    const int32_t index = IndexOf(indexOrId);
    if (Script_Get(index) == nullptr || g_names[index] == nullptr) return "<undefined>";
    const char* name = g_names[index];
    return strncmp(name, kScriptNamePrefix, kScriptNamePrefixLength) == 0 ? name + kScriptNamePrefixLength
                                                                          : name;
}

const char* Script_GetStoredName(int32_t indexOrId) {
    const int32_t index = IndexOf(indexOrId);
    return Script_Get(index) != nullptr ? g_names[index] : nullptr;
}

int32_t Script_FindIndex(const char* name) {
    if (name == nullptr) return -1;
    // Scans from the end so that a later script shadows an earlier one. The whole stored name must
    // match, prefix included.
    for (int32_t i = g_ScriptCount - 1; i >= 0; --i)
        if (g_ppScripts[i] != nullptr && g_names[i] != nullptr && strcmp(g_names[i], name) == 0) return i;
    return -1;
}

int32_t Script_Find(const char* name) {
    return name != nullptr ? Script_Find(name, HashCString(name)) : -1;
}

int32_t Script_Find(const char* name, uint32_t hash) {
    const int32_t index = NameIndex().Find(name, hash);
    return index >= 0 ? SCRIPT_ID_BASE + index : -1;
}

void Script_ForEachName(void (*visit)(void* context, const char* name), void* context) {
    NameIndex().ForEachName(visit, context);
}

void Script_ListIds(std::vector<int32_t>* ids) {
    // Empty entries get an id as well, so a caller has to check each one with Script_Exists.
    for (int32_t i = 0; i < g_ScriptCount; ++i) ids->push_back(SCRIPT_ID_BASE + i);
}

// Scans the table once per code index and remembers the answer, so code that changes a script's
// m_pCode must call Script_ForgetLookups afterwards.
CScript* Script_FindByCodeIndex(int32_t codeIndex) {
    if (g_byCodeIndex == nullptr) g_byCodeIndex = new IdHashMap<CScript*>(8);
    if (CScript** cached = g_byCodeIndex->Find(codeIndex)) return *cached;
    CScript* found = nullptr;
    for (int32_t i = 0; i < g_ScriptCount && found == nullptr; ++i) {
        CScript* s = g_ppScripts[i];
        if (s != nullptr && s->m_pCode != nullptr && s->m_pCode->m_index == codeIndex) found = s;
    }
    g_byCodeIndex->Insert(codeIndex, found);
    return found;
}

CScript* Script_FindByFunction(ScriptFunction function) {
    // The map is keyed by data pointers, so the function's address is cast to one.
    void* key = reinterpret_cast<void*>(function);
    if (g_byFunction == nullptr) g_byFunction = new PtrHashMap<void, CScript*>(8);
    if (CScript** cached = PtrHashMap_Find(g_byFunction, key)) return *cached;
    CScript* found = nullptr;
    for (int32_t i = 0; i < g_ScriptCount && found == nullptr; ++i) {
        CScript* s = g_ppScripts[i];
        if (s != nullptr && s->m_pCompiledFunction != nullptr &&
            s->m_pCompiledFunction->m_pFunction == function)
            found = s;
    }
    PtrHashMap_Insert(g_byFunction, key, found);
    return found;
}
