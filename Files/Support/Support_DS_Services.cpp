/*
 * Gives native code access to script maps and lists through plain C values, by two routes. One
 * wraps the arguments as RValues in a ScratchCall and runs a ds builtin found by name; the other
 * resolves the container and calls its own Add or Size. The map services and the builtin calls on
 * an existing structure hold DsMutex from the handle check to the end of the work, so the index
 * still names the structure that was checked. DsMap_Get locks again inside such a section, so the
 * mutex must let its holder re-enter. The list appends take no lock here.
 */
#include "Files/Support/Support_DS_Services.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/Thread.h"

namespace {

// Linear scan with an exact, case-sensitive match; the first entry of that name wins. The result
// points into the table itself, and null becomes the false that Run returns.
const BuiltinFunctionEntry* FindBuiltin(const char* name) {
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        if (std::strcmp(g_BuiltinFunctionTable.m_entries[i].m_name, name) == 0)
            return &g_BuiltinFunctionTable.m_entries[i];
    return nullptr;
}

// Up to four prepared arguments and a scratch result, all released however the call ends.
class ScratchCall {
public:
    // Slots start as undefined because the destructor releases all five, whatever the call filled:
    // ds_map_clear sets one argument and leaves three untouched.
    ScratchCall() {
        RValue_SetUndefined(&result);
        for (RValue& a : args) RValue_SetUndefined(&a);
    }
    ~ScratchCall() {
        RValue_Destroy(&result);
        for (RValue& a : args) RValue_Destroy(&a);
    }
    // A copy would hold the same payloads and release them a second time.
    ScratchCall(const ScratchCall&) = delete;
    ScratchCall& operator=(const ScratchCall&) = delete;

    // The setters do not check i, which must be 0 to 3.
    void Number(int32_t i, double value) { RValue_SetReal(&args[i], value); }
    void Text(int32_t i, const char* text) { QxCreateString(&args[i], text); }
    // Calls the builtin of that name with the first argc arguments; false when it is not registered.
    bool Run(const char* name, int32_t argc) {
        const BuiltinFunctionEntry* entry = FindBuiltin(name);
        if (entry == nullptr) return false;
        if (MainThread_IsCurrent()) {
            // Both branches make the same call. The scope that names the running builtin is opened
            // on the main thread alone, so calls from other threads leave it untouched.
            CurrentBuiltinScope named(entry);
            entry->m_function(result, nullptr, nullptr, argc, args);
        } else {
            entry->m_function(result, nullptr, nullptr, argc, args);
        }
        return true;
    }

    RValue result;
    RValue args[4];
};

// Whether index names a live structure of the type. On the main thread the builtin's own check
// decides (true); elsewhere a bad index is refused here with the accessor's message on the main
// console, because the raise would unwind through a thread scripts do not run on.
bool UsableHere(const char* builtin, int32_t argNumber, int32_t refType, int32_t index) {
    if (MainThread_IsCurrent()) return true;
    int32_t used = 0;
    bool live = false;
    // A type other than the map falls to the list pool, so a new reference type needs its own
    // branch. Callers hold DsMutex while the slot array is read.
    if (refType == REFTYPE_DS_MAP) {
        CDS_Map** slots = DsMap_GetPool(&used);
        // With used at 3, indices 0 to 2 are looked up and then need a filled slot; -1 and 3 are
        // refused before the array is read.
        live = index >= 0 && index < used && slots[index] != nullptr;
    } else {
        CDS_List** slots = DsList_GetPool(&used);
        live = index >= 0 && index < used && slots[index] != nullptr;
    }
    if (!live)
        g_MainConsole->Output("%s argument %d invalid reference to (%s) - requested %d max is %d\n", builtin, argNumber,
                              RefType_GetName(refType), index, used);
    return live;
}

// A script error where it may be raised, a console line elsewhere.
void Refuse(const char* text) {
    if (MainThread_IsCurrent())
        QxError_NoArgs(text);
    else
        g_MainConsole->Output("%s\n", text);
}

// The list in that slot, or null after "Data structure with index does not exist.".
CDS_List* ResolveList(int32_t index) {
    CDS_List* list = DsList_Find(index);
    if (list == nullptr) Refuse("Data structure with index does not exist.");
    return list;
}

// The lock spans lookup and add, so no other holder of it can destroy the map in between. Add
// takes its own references, and the caller still owns key and value.
bool AddKeyed(int32_t map, const RValue* key, const RValue* value) {
    DsMutexLock lock;
    CDS_Map* m = DsMap_Get(map);
    return m != nullptr && m->Add(key, value);
}

bool AddNamed(int32_t map, const char* key, const RValue* value) {
    if (key == nullptr) return false;
    RValue k;
    // Set before the guard exists, so that its release finds a valid value even if the string is
    // not made.
    RValue_SetUndefined(&k);
    RValueRelease release(&k);
    QxCreateString(&k, key);
    return AddKeyed(map, &k, value);
}

// The builtin's answer is dropped, so a caller learns nothing of a key that was already there or
// of an unregistered ds_map_add.
void MapAddThroughBuiltin(int32_t map, const char* key, const RValue* value) {
    DsMutexLock lock;
    if (!UsableHere("ds_map_add", 1, REFTYPE_DS_MAP, map)) return;
    ScratchCall call;
    call.Number(0, map);
    call.Text(1, key);
    // The argument slot gets a reference of its own, which ScratchCall releases; the caller's
    // value stays the caller's to release.
    RValue_Assign(&call.args[2], value);
    call.Run("ds_map_add", 3);
}

void ListAppend(int32_t list, const RValue* value) {
    if (CDS_List* l = ResolveList(list)) l->Add(value);
}

// ds_list_find_value of the position into result; false when the list is refused.
bool FindValue(ScratchCall& call, int32_t list, int32_t position) {
    // The lock ends on return, but the value has by then been placed in the caller's ScratchCall,
    // where it can be read without the lock.
    DsMutexLock lock;
    if (!UsableHere("ds_list_find_value", 1, REFTYPE_DS_LIST, list)) return false;
    call.Number(0, list);
    call.Number(1, position);
    return call.Run("ds_list_find_value", 2);
}

} // namespace

// A real owns no payload, so v needs no release guard, unlike the text variant below.
bool DsMap_AddRealLocked(int32_t map, const char* key, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    return AddNamed(map, key, &v);
}

bool DsMap_AddStringLocked(int32_t map, const char* key, const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValueRelease release(&v);
    QxCreateString(&v, text);
    return AddNamed(map, key, &v);
}

bool DsMap_AddInt64Locked(int32_t map, const char* key, int64_t value) {
    RValue v;
    RValue_SetInt64(&v, value);
    return AddNamed(map, key, &v);
}

bool DsMap_AddValueLocked(int32_t map, const char* key, const RValue* value) {
    return value != nullptr && AddNamed(map, key, value);
}

bool DsMap_AddRealRealLocked(int32_t map, double key, double value) {
    RValue k, v;
    RValue_SetReal(&k, key);
    RValue_SetReal(&v, value);
    return AddKeyed(map, &k, &v);
}

bool DsMap_AddRealStringLocked(int32_t map, double key, const char* text) {
    RValue k, v;
    RValue_SetReal(&k, key);
    RValue_SetUndefined(&v);
    RValueRelease release(&v);
    QxCreateString(&v, text);
    return AddKeyed(map, &k, &v);
}

// The map is checked before key and value, so a missing map is reported even when one of those is
// null. Null arguments on a live map give a silent false.
bool DsMap_AddLocked(int32_t map, const RValue* key, const RValue* value) {
    DsMutexLock lock;
    CDS_Map* m = DsMap_Get(map);
    if (m == nullptr) {
        // Large enough: 42 fixed characters, up to 11 for the number and the terminator make 54.
        char text[96];
        std::snprintf(text, sizeof text, "Data structure with index %d, does not exist", map);
        Refuse(text);
        return false;
    }
    return key != nullptr && value != nullptr && m->Add(key, value);
}

int32_t DsList_CreateIndex() {
    ScratchCall call;
    // The new handle is expected as a reference; a result of another kind is reported as -1, like
    // a builtin that is not registered.
    if (!call.Run("ds_list_create", 0) || RValue_Kind(&call.result) != VALUE_REF) return -1;
    return RValue_RefIndex(&call.result);
}

int32_t DsMap_CreateIndex() {
    ScratchCall call;
    if (!call.Run("ds_map_create", 0) || RValue_Kind(&call.result) != VALUE_REF) return -1;
    return RValue_RefIndex(&call.result);
}

void DsMap_AddListIndex(int32_t map, const char* key, int32_t list) {
    DsMutexLock lock;
    // Both handles are checked before the call is built, so a bad list leaves the map unchanged.
    // The numbers 1 and 3 are the argument positions shown in the message.
    if (!UsableHere("ds_map_add_list", 1, REFTYPE_DS_MAP, map) ||
        !UsableHere("ds_map_add_list", 3, REFTYPE_DS_LIST, list))
        return;
    ScratchCall call;
    call.Number(0, map);
    call.Text(1, key);
    call.Number(2, list);
    call.Run("ds_map_add_list", 3);
}

void DsMap_ClearIndex(int32_t map) {
    DsMutexLock lock;
    if (!UsableHere("ds_map_clear", 1, REFTYPE_DS_MAP, map)) return;
    ScratchCall call;
    call.Number(0, map);
    call.Run("ds_map_clear", 1);
}

void DsList_ClearIndex(int32_t list) {
    DsMutexLock lock;
    if (!UsableHere("ds_list_clear", 1, REFTYPE_DS_LIST, list)) return;
    ScratchCall call;
    call.Number(0, list);
    call.Run("ds_list_clear", 1);
}

void DsList_AddMapIndex(int32_t list, int32_t map) {
    DsMutexLock lock;
    if (!UsableHere("ds_list_add", 1, REFTYPE_DS_LIST, list)) return;
    ScratchCall add;
    add.Number(0, list);
    add.Number(1, map);
    if (!add.Run("ds_list_add", 2)) return;
    CDS_List* l = DsList_Find(list);
    if (l == nullptr) return;
    ScratchCall mark;
    mark.Number(0, list);
    // The element just appended is the last one: with four elements after the append, position 3
    // is marked. Append and mark share one lock, so another holder cannot append in between and
    // shift that position.
    mark.Number(1, l->Size() - 1);
    mark.Run("ds_list_mark_as_map", 2);
}

void DsMap_AddInt(int32_t map, const char* key, int32_t value) {
    RValue v;
    RValue_SetReal(&v, double(value));
    MapAddThroughBuiltin(map, key, &v);
}

void DsMap_AddDouble(int32_t map, const char* key, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    MapAddThroughBuiltin(map, key, &v);
}

// Kept as an int64 because a double holds whole numbers exactly up to 2^53: 9007199254740993 would
// turn into 9007199254740992.
void DsMap_AddInt64(int32_t map, const char* key, int64_t value) {
    RValue v;
    RValue_SetInt64(&v, value);
    MapAddThroughBuiltin(map, key, &v);
}

void DsMap_AddText(int32_t map, const char* key, const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValueRelease release(&v);
    QxCreateString(&v, text);
    MapAddThroughBuiltin(map, key, &v);
}

void DsMap_AddPointer(int32_t map, const char* key, void* pointer) {
    RValue v;
    v.ptr = pointer;
    v.flags = 0;
    v.kind = VALUE_PTR;
    MapAddThroughBuiltin(map, key, &v);
}

void DsMap_AddValueByName(int32_t map, const char* key, const RValue* value) {
    if (value != nullptr) MapAddThroughBuiltin(map, key, value);
}

void DsList_AddInt64(int32_t list, int64_t value) {
    RValue v;
    RValue_SetInt64(&v, value);
    ListAppend(list, &v);
}

void DsList_AddInt(int32_t list, int32_t value) {
    RValue v;
    RValue_SetReal(&v, double(value));
    ListAppend(list, &v);
}

void DsList_AddDouble(int32_t list, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    ListAppend(list, &v);
}

void DsList_AddText(int32_t list, const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValueRelease release(&v);
    QxCreateString(&v, text);
    ListAppend(list, &v);
}

const char* DsList_GetText(int32_t list, int32_t position) {
    ScratchCall call;
    if (!FindValue(call, list, position) || RValue_Kind(&call.result) != VALUE_STRING) return nullptr;
    // The stored element keeps the text alive after the scratch copy goes.
    return RValue_StringText(&call.result);
}

double DsList_GetReal(int32_t list, int32_t position) {
    ScratchCall call;
    // The same 0.0 answers a refused list, an unregistered builtin and a stored zero, so callers
    // that must tell them apart check the list first.
    if (!FindValue(call, list, position)) return 0.0;
    return call.result.val;
}

int32_t DsList_SizeByIndex(int32_t list) {
    DsMutexLock lock;
    CDS_List* l = ResolveList(list);
    return l != nullptr ? l->Size() : 0;
}
