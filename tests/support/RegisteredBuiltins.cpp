/*
 * Finds builtins by a linear search of the global function table and calls them through the entry
 * found, running the family's registration first when its probe name is absent. The map readers
 * look a key up and return marker text or NaN for absent data, leaving the test to judge it.
 */
#include "support/RegisteredBuiltins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Files/Support/Support_Data_Structures.h"
#include "support/BuiltinCall.h"
#include "support/ValueMakers.h"

const BuiltinFunctionEntry* RegisteredBuiltin(const char* name) {
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        if (std::strcmp(g_BuiltinFunctionTable.m_entries[i].m_name, name) == 0)
            return &g_BuiltinFunctionTable.m_entries[i];
    return nullptr;
}

RValue CallRegistered(void (*registration)(), const char* probe, const char* name, std::vector<RValue> args) {
    if (RegisteredBuiltin(probe) == nullptr) registration();
    const BuiltinFunctionEntry* entry = RegisteredBuiltin(name);
    EXPECT_NE(entry, nullptr) << name << " is not registered";
    if (entry == nullptr) {
        // CallBuiltin is not reached on this path, so the arguments are released here.
        for (RValue& a : args) RValue_Destroy(&a);
        return Undefined();
    }
    CurrentBuiltinScope named(entry);
    return CallBuiltin(entry->m_function, std::move(args));
}

namespace {

DsMapElement* Element(int32_t map, const char* key) {
    CDS_Map* m = DsMap_Get(map);
    if (m == nullptr) return nullptr;
    // The key is a temporary value released after the search; the element returned still belongs
    // to the map and must not be freed by the caller.
    RValue k = Str(key);
    DsMapElement* e = m->Find(&k);
    RValue_Destroy(&k);
    return e;
}

} // namespace

std::string DsMapText(int32_t map, const char* key) {
    if (DsMap_Get(map) == nullptr) return "<no map>";
    const DsMapElement* e = Element(map, key);
    if (e == nullptr) return "<missing>";
    if (RValue_Kind(&e->value) != VALUE_STRING) return "<kind " + std::to_string(RValue_Kind(&e->value)) + ">";
    const char* text = RValue_StringText(&e->value);
    return text != nullptr ? text : "";
}

double DsMapReal(int32_t map, const char* key) {
    const DsMapElement* e = Element(map, key);
    // NaN equals nothing, itself included, so a test for a missing value needs std::isnan.
    return e != nullptr && RValue_Kind(&e->value) == VALUE_REAL ? e->value.val : NAN;
}
