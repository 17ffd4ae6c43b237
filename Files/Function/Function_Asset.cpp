#include "Files/Function/Function_Asset.h"

#include <cstring>

#include "Files/Code/Code_Function.h"

// The builtin function table is the one asset table the runtime has so far; the resource tables
// (objects, sprites, sounds, rooms, ...) join the search as their owners load them.
int32_t Asset_FindByName(const char* name, int32_t* kind) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i) {
        const char* builtin = g_BuiltinFunctionTable.m_entries[i].m_name;
        if (builtin != nullptr && strcmp(builtin, name) == 0) {
            *kind = ASSET_SCRIPT;
            return i;
        }
    }
    return -1;
}

const char* Asset_GetName(int32_t index, int32_t kind) {
    if (kind == ASSET_SCRIPT && index >= 0 && index < 100000 && index < g_BuiltinFunctionTable.m_count)
        return g_BuiltinFunctionTable.m_entries[index].m_name;
    return nullptr;
}
