/*
 * Keeps the table of builtin functions and turns names into function identifiers. Registration
 * appends to one growing array and invalidates a name index laid over it, which the lookups by
 * name then use. Code_Function_Find adds the script and extension tables to that lookup and shifts
 * their indices into separate number ranges, which Function_GetArgCount tells apart again.
 * BuiltinArgs stands apart from the table: it lends a short call a padded argument block and gives
 * the values back afterwards.
 */
#include "Files/Code/Code_Function.h"

#include <cstring>

#include "Files/Code/ScriptMethod.h"
#include "Files/Code/ScriptTable.h"
#include "Files/Support/AssetNameIndex.h"
#include "Platform/MemoryManager.h"

BuiltinFunctionTable g_BuiltinFunctionTable = {nullptr, 0, 0};
const BuiltinFunctionEntry* g_CurrentBuiltin = nullptr;
ExtensionFunctionCalls g_ExtensionFunctionCalls = {};

namespace {
constexpr int32_t kGrowth = 500;

int32_t BuiltinCount() {
    return g_BuiltinFunctionTable.m_count;
}
const char* BuiltinNameAt(int32_t index) {
    return g_BuiltinFunctionTable.m_entries[index].m_name;
}
// The same name registered twice answers with its first entry, as the table order decides.
AssetNameIndex& BuiltinNames() {
    // The index reads names through the two callbacks rather than holding the array, so it still
    // works after the array has moved. It is created on first use and never deleted, so it remains
    // usable while other statics are being destroyed.
    static AssetNameIndex* index = new AssetNameIndex(BuiltinCount, BuiltinNameAt);
    return *index;
}
} // namespace

void Function_Add(const char* name, BuiltinFunction function, int32_t argCount, bool /*flag*/) {
    BuiltinFunctionTable& t = g_BuiltinFunctionTable;
    if (t.m_count >= t.m_capacity) {
        // Grows in fixed steps of 500 entries, starting from the null array of an empty table.
        int32_t capacity = t.m_capacity + kGrowth;
        t.m_entries = static_cast<BuiltinFunctionEntry*>(MemoryManager::Realloc(
            t.m_entries, uint64_t(capacity) * sizeof(BuiltinFunctionEntry), "Files/Code/Code_Function", 58));
        t.m_capacity = capacity;
    }
    t.m_entries[t.m_count++] = {name, function, argCount};
    // The index was made for the names present before this entry, so it has to be marked stale
    // whenever one is added.
    BuiltinNames().Invalidate();
}

int32_t Function_FindBuiltin(const char* name) {
    return BuiltinNames().Find(name);
}

int32_t Function_FindBuiltin(const char* name, uint32_t hash) {
    return BuiltinNames().Find(name, hash);
}

void Function_ForEachName(void (*visit)(void* context, const char* name), void* context) {
    BuiltinNames().ForEachName(visit, context);
}

void Function_Replace(const char* name, BuiltinFunction function) {
    if (name == nullptr) return;
    BuiltinFunctionTable& t = g_BuiltinFunctionTable;
    for (int32_t i = 0; i < t.m_count; ++i) {
        if (strcmp(t.m_entries[i].m_name, name) == 0) {
            // Only the function changes. Index, name and argument count stay, so calls by index
            // reach the new routine and the name index needs no invalidation.
            t.m_entries[i].m_function = function;
            return;
        }
    }
}

// With a count of 3 and one passed value, slot 0 gets the caller's value and slots 1 and 2 become
// undefined. A negative argc is raised to 0 first, as it serves as both a copy size and a loop
// start.
void BuiltinArgs::Pad() {
    if (m_argc < 0) m_argc = 0;
    m_values =
        m_count <= kLocal ? m_local : static_cast<RValue*>(QX_MALLOC(uint64_t(m_count) * sizeof(RValue)));
    // The raw copy takes no share in what the values refer to, so for the length of the call the
    // block stands in for the caller's values.
    if (m_argc > 0) memcpy(static_cast<void*>(m_values), m_caller, size_t(m_argc) * sizeof(RValue));
    for (int32_t i = m_argc; i < m_count; ++i) RValue_SetUndefined(&m_values[i]);
}

// Lent values are copied back and not destroyed, since the caller owns them; destroying them here
// would release them twice. Only the padding is released, then the block itself if it came from
// the heap.
void BuiltinArgs::Restore() {
    if (m_argc > 0) memcpy(static_cast<void*>(m_caller), m_values, size_t(m_argc) * sizeof(RValue));
    for (int32_t i = m_argc; i < m_count; ++i) RValue_Destroy(&m_values[i]);
    if (m_values != m_local) QX_FREE(m_values);
}

bool Function_Get(int32_t index, const char** name, BuiltinFunction* function, int32_t* argCount) {
    const BuiltinFunctionTable& t = g_BuiltinFunctionTable;
    if (index < 0 || index >= t.m_count) return false;
    *name = t.m_entries[index].m_name;
    *function = t.m_entries[index].m_function;
    *argCount = t.m_entries[index].m_argCount;
    return true;
}

int32_t Function_GetArgCount(int32_t id) {
    // Ranges are tested from the highest base down, since an extension id would also pass the
    // script test. So 500003 asks for extension function 3, 100007 gives -1, and 42 reads builtin
    // 42.
    if (id >= FUNCTION_ID_EXTENSION_BASE)
        return g_ExtensionFunctionCalls.argCount != nullptr
                   ? g_ExtensionFunctionCalls.argCount(id - FUNCTION_ID_EXTENSION_BASE)
                   : -100;
    if (id >= FUNCTION_ID_SCRIPT_BASE) return -1;
    if (id >= 0 && id < g_BuiltinFunctionTable.m_count)
        return g_BuiltinFunctionTable.m_entries[id].m_argCount;
    return -100;
}

bool Code_Function_Find(const char* name, int32_t* id) {
    *id = -1;
    if (name == nullptr || name[0] == '\0') return false;
    // A script hides an extension function or builtin of the same name. Script index 12 yields
    // identifier 100012.
    int32_t script = Script_FindIndex(name);
    if (script >= 0) {
        *id = FUNCTION_ID_SCRIPT_BASE + script;
        return true;
    }
    const int32_t extension = g_ExtensionFunctionCalls.findFunctionId != nullptr
                                  ? g_ExtensionFunctionCalls.findFunctionId(name)
                                  : -1;
    if (extension >= 0) {
        *id = FUNCTION_ID_EXTENSION_BASE + extension;
        return true;
    }
    const int32_t builtin = Function_FindBuiltin(name);
    if (builtin < 0) return false;
    *id = builtin;
    return true;
}

const char* Function_GetName(const BuiltinFunctionEntry* entry) {
    return entry != nullptr ? entry->m_name : "Unknown Function";
}

bool g_BuiltinFamiliesRegistered = false;

void Function_FreeAll() {
    BuiltinFunctionTable& t = g_BuiltinFunctionTable;
    if (t.m_entries != nullptr) MemoryManager::Free(t.m_entries);
    // Back to an empty table, so later lookups by index fail their range check and the next
    // Function_Add allocates afresh.
    t = {nullptr, 0, 0};
    BuiltinNames().Release();
    g_BuiltinFamiliesRegistered = false;
    // Cached methods of the old table's builtins must not answer for the next table's indices.
    ScriptMethod_ReleaseCache();
}
