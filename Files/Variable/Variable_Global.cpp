#include "Files/Variable/Variable_Global.h"

#include <cstdlib>
#include <cstring>

#include "Files/Value/Array.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_MachineCalls.h"
#include "Platform/MemoryManager.h"

int32_t g_GlobalVariableCount = 0;
uint8_t* g_GlobalMarks = nullptr;
int32_t g_GlobalMarksSize = 0;
GlobalSlotTable g_GlobalSlots = {nullptr, nullptr, 0};

namespace {

constexpr int32_t kInitialMarks = 10000;
constexpr int32_t kMarksGrowth = 1000;
constexpr int32_t kNewGlobalFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

void RegisterExitRelease() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(Variable_Global_FreeMarks);
    }
}

// Resizes the area to `size` bytes; bytes beyond the old size are zeroed.
void ResizeMarks(int32_t size) {
    if (size <= 0) {
        Variable_Global_FreeMarks();
        return;
    }
    RegisterExitRelease();
    g_GlobalMarks = static_cast<uint8_t*>(QX_REALLOC(g_GlobalMarks, uint64_t(size)));
    if (size > g_GlobalMarksSize)
        memset(g_GlobalMarks + g_GlobalMarksSize, 0, size_t(size - g_GlobalMarksSize));
    g_GlobalMarksSize = size;
}

// The objects of the global scope chain. Objects carry no scope link of their own yet, so the chain is
// the global object alone, as the loader leaves it.
template <class F> bool ForEachScope(F&& f) {
    for (QxObjectBase* scope = g_GlobalObject; scope != nullptr; scope = nullptr)
        if (f(scope)) return true;
    return false;
}

// Stores into a slot of the global object the way every global store does: a slot that was unset
// takes the flags of a new member, a set one keeps its flags.
void StoreIntoSlot(QxObjectBase* owner, RValue* slot, int32_t arrayIndex, const RValue* value) {
    GCWriteContextScope context(owner);
    bool wasUnset = slot->kind == VALUE_UNSET;
    int32_t flags = slot->flags;
    RValue_SetIndexed(slot, value, owner, arrayIndex);
    slot->flags = wasUnset ? kNewGlobalFlags : flags;
}

// The places of the global slot table by variable id. Never emptied: prepared code keeps the
// places it was given.
IdHashMap<int32_t>* s_globalSlotPlaces = nullptr;

void FreeGlobalSlotTable() {
    delete s_globalSlotPlaces;
    s_globalSlotPlaces = nullptr;
    QX_FREE(g_GlobalSlots.slots);
    g_GlobalSlots = {nullptr, nullptr, 0};
}

} // namespace

void Variable_Global_Init() {
    Variable_Global_FreeMarks();
    ResizeMarks(kInitialMarks);
}

void Variable_Global_Mark(int32_t id) {
    if (id < VARIABLE_ID_BASE) return;
    int64_t k = int64_t(id) - VARIABLE_ID_BASE;
    int64_t size = g_GlobalMarksSize;
    while (k >= size) size += kMarksGrowth;
    if (size != g_GlobalMarksSize) ResizeMarks(int32_t(size));
    g_GlobalMarks[k] = 1;
}

bool Variable_Global_IsMarked(int32_t id) {
    if (id < VARIABLE_ID_BASE) return false;
    int32_t k = id - VARIABLE_ID_BASE;
    return k < g_GlobalMarksSize && g_GlobalMarks[k] != 0;
}

void Variable_Global_FreeMarks() {
    QX_FREE(g_GlobalMarks);
    g_GlobalMarks = nullptr;
    g_GlobalMarksSize = 0;
}

void Variable_Global_SetMarks(const uint8_t* marks, int32_t count) {
    Variable_Global_FreeMarks();
    ResizeMarks(count);
    if (count > 0) memcpy(g_GlobalMarks, marks, size_t(count));
}

int32_t Variable_GlobalSlotIndex(int32_t id) {
    if (s_globalSlotPlaces == nullptr) {
        s_globalSlotPlaces = new IdHashMap<int32_t>();
        std::atexit(FreeGlobalSlotTable);
    }
    bool added = false;
    int32_t* place = s_globalSlotPlaces->FindOrAdd(id, s_globalSlotPlaces->Count(), &added);
    const int32_t index = *place;
    if (index >= g_GlobalSlots.count) {
        const int32_t count = g_GlobalSlots.count < 64 ? 64 : g_GlobalSlots.count * 2;
        g_GlobalSlots.slots =
            static_cast<RValue**>(QX_REALLOC(g_GlobalSlots.slots, uint64_t(count) * sizeof(RValue*)));
        memset(g_GlobalSlots.slots + g_GlobalSlots.count, 0,
               size_t(count - g_GlobalSlots.count) * sizeof(RValue*));
        g_GlobalSlots.count = count;
    }
    return index;
}

RValue* Variable_GlobalSlotFind(int32_t index, int32_t id) {
    QxObjectBase* global = g_GlobalObject;
    if (global == nullptr || index < 0 || index >= g_GlobalSlots.count) return nullptr;
    if (__atomic_load_n(&g_GlobalSlots.owner, __ATOMIC_RELAXED) != global) {
        // Slots of another object (or of none) are not this one's: the table starts afresh.
        memset(g_GlobalSlots.slots, 0, size_t(g_GlobalSlots.count) * sizeof(RValue*));
        __atomic_store_n(&g_GlobalSlots.owner, global, __ATOMIC_RELAXED);
    }
    // A slot-array entry is the global's too, but the array is not the map: it is not remembered.
    if (global->m_pSlots != nullptr && id >= 0 && uint32_t(id) < global->m_numSlots)
        return &global->m_pSlots[id];
    if (global->m_pVariables == nullptr) return nullptr;
    RValue** found = global->m_pVariables->Find(id);
    if (found == nullptr) return nullptr;
    g_GlobalSlots.slots[index] = *found;
    return *found;
}

void Variable_GlobalSlotsReleased(const QxObjectBase* object) {
    // Only the owner's slots are dropped; the collector's thread frees other objects alone, so a
    // compare-and-clear leaves a table it does not own as it was.
    QxObjectBase* expected = const_cast<QxObjectBase*>(object);
    if (object != nullptr)
        __atomic_compare_exchange_n(&g_GlobalSlots.owner, &expected, nullptr, false, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED);
}

void Variable_Global_Set(int32_t id, int32_t arrayIndex, const RValue* value) {
    if (g_GlobalObject == nullptr) return;
    StoreIntoSlot(g_GlobalObject, g_GlobalObject->GetOrCreateSlot(id), arrayIndex, value);
}

bool Variable_GlobalGetOrCreate(int32_t id, int32_t arrayIndex, RValue* out, bool makeArray, bool flag) {
    if (g_GlobalObject == nullptr) return false;
    RValue* slot = g_GlobalObject->GetOrCreateSlot(id);
    if (makeArray && RValue_Kind(slot) != VALUE_ARRAY) {
        RValue_Free(slot);
        RValueArray* array = Array_Create();
        slot->pArray = array;
        slot->flags = 0;
        slot->kind = VALUE_ARRAY;
        GC_WriteBarrier(g_GlobalObject, array->m_pOwner);
    }
    bool result;
    {
        ArrayAccessObjectScope access(g_GlobalObject);
        result = RValue_GetIndexed(out, slot, g_GlobalObject, arrayIndex, makeArray, flag);
    }
    if (out->kind == VALUE_UNSET) {
        // An unassigned global named like a builtin function reads as that function.
        if (g_VariableMachineCalls.builtinAsFunction != nullptr &&
            g_VariableMachineCalls.builtinAsFunction(Code_Variable_GetName(id), out))
            return true;
    }
    return result;
}

bool Variable_Global_Unset(int32_t id, int32_t arrayIndex) {
    bool result = true;
    ForEachScope([&](QxObjectBase* scope) {
        RValue* slot = scope->GetOrCreateSlot(id);
        RValue element;
        RValue_SetUndefined(&element);
        RValue_GetIndexed(&element, slot, scope, arrayIndex, false, false);
        bool set = element.kind != VALUE_UNSET;
        int32_t flags = element.flags;
        RValue_Free(&element);
        if (!set) return false;
        result = (flags & RVALUE_FLAG_CONFIGURABLE) != 0;
        if (result) {
            RValue unset;
            unset.v64 = 0;
            unset.flags = 0;
            unset.kind = VALUE_UNSET;
            GCWriteContextScope context(scope);
            RValue_SetIndexed(slot, &unset, scope, arrayIndex);
        }
        return true;
    });
    return result;
}

void Variable_Global_Assign(int32_t id, int32_t arrayIndex, const RValue* value) {
    QxObjectBase* owner = nullptr;
    RValue* slot = nullptr;
    ForEachScope([&](QxObjectBase* scope) {
        RValue* candidate = scope->GetOrCreateSlot(id);
        if (candidate->kind == VALUE_UNSET) return false;
        owner = scope;
        slot = candidate;
        return true;
    });
    if (slot == nullptr) {
        if (g_GlobalObject == nullptr) return;
        owner = g_GlobalObject;
        slot = g_GlobalObject->GetOrCreateSlot(id);
    }
    StoreIntoSlot(owner, slot, arrayIndex, value);
}
