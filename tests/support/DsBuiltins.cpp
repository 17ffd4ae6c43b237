/*
 * Finds data-structure builtins in the global table by name and runs them under a
 * CurrentBuiltinScope for the entry. The lookup registers the family on demand, and both call
 * helpers go through it. The fixture clears the data structures around each test and puts the
 * shared precision and release-mode state back.
 */
#include "support/DsBuiltins.h"

#include <cstring>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/Runner/Runner.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/BuiltinCall.h"

namespace {

const BuiltinFunctionEntry* Find(const char* name) {
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        if (std::strcmp(g_BuiltinFunctionTable.m_entries[i].m_name, name) == 0) return &g_BuiltinFunctionTable.m_entries[i];
    return nullptr;
}

} // namespace

const BuiltinFunctionEntry* DsEntry(const char* name) {
    // One name stands for the whole family: while it is absent nothing is registered, and once it
    // is present registration is not repeated.
    if (Find("ds_set_precision") == nullptr) Function_Data_Structures_Register();
    return Find(name);
}

RValue CallDs(const char* name, std::vector<RValue> args) {
    const BuiltinFunctionEntry* entry = DsEntry(name);
    if (entry == nullptr) {
        ADD_FAILURE() << "no builtin " << name;
        // The arguments belong to this call, so they are released on this path too, and the caller
        // gets undefined.
        for (RValue& a : args) RValue_Destroy(&a);
        RValue none;
        RValue_SetUndefined(&none);
        return none;
    }
    CurrentBuiltinScope named(entry);
    return CallBuiltin(entry->m_function, std::move(args));
}

void CallDsInto(RValue* result, const char* name, std::vector<RValue> args) {
    const BuiltinFunctionEntry* entry = DsEntry(name);
    ASSERT_NE(entry, nullptr) << name;
    // A destructor does the release, so string arguments go even when the builtin raises and
    // unwinds. Arguments of other kinds are left alone.
    struct Release {
        std::vector<RValue>& args;
        ~Release() {
            for (RValue& a : args)
                if (RValue_Kind(&a) == VALUE_STRING) RValue_Destroy(&a);
        }
    } release{args};
    CurrentBuiltinScope named(entry);
    entry->m_function(*result, nullptr, nullptr, int32_t(args.size()), args.data());
}

int32_t TakeHandle(RValue result, int32_t refType) {
    // The index is read before the result is destroyed, and -1000 marks a wrong kind or reference
    // type.
    const bool ok = RValue_Kind(&result) == VALUE_REF && RValue_RefType(&result) == refType;
    const int32_t index = ok ? RValue_RefIndex(&result) : -1000;
    RValue_Destroy(&result);
    return index;
}

void DsBuiltinsTest::SetUp() {
    m_precision = DS_GetPrecision();
    m_releaseMode = g_bReleaseMode;
    Ds_DestroyAll();
    DsEntry("ds_set_precision");
}

void DsBuiltinsTest::TearDown() {
    Ds_DestroyAll();
    DS_SetPrecision(m_precision);
    // Order matters: this call puts the checked grid accessors back, then the plain assignment
    // restores the saved flag without rebinding them.
    SetReleaseMode(false);
    g_bReleaseMode = m_releaseMode;
}
