#include "Files/Variable/Variable_Global.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Main_Serialise.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_MachineCalls.h"
#include "Platform/MemoryManager.h"

QxObjectBase* g_GlobalObject = nullptr;
QxObjectBase* g_GlobalScopeObject = nullptr;
int32_t g_GlobalVariableCount = 0;
uint8_t* g_GlobalMarks = nullptr;
int32_t g_GlobalMarksSize = 0;
GlobalSlotTable g_GlobalSlots = {nullptr, nullptr, 0};

namespace {

constexpr int32_t kInitialMarks = 10000;
constexpr int32_t kMarksGrowth = 1000;
constexpr int32_t kNewGlobalFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
const char* const kFormatChanged = "Save game format has changed";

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

// A value taken out of the save buffer, released unless it is handed on.
struct OwnedValue {
    RValue value;
    OwnedValue() { RValue_SetUndefined(&value); }
    ~OwnedValue() { RValue_Free(&value); }
    OwnedValue(OwnedValue&& other) noexcept : value(other.value) { RValue_SetUndefined(&other.value); }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
    OwnedValue& operator=(OwnedValue&&) = delete;
};

// Reads one signed 32-bit field; false when the buffer has none.
bool ReadInt(IBuffer* buffer, int32_t* out) {
    bool ok = buffer->Read(BUFFER_S32, &buffer->m_scratch) == BUFFER_OK;
    *out = ok ? QxGetInt32(&buffer->m_scratch, 0) : 0;
    RValue_Free(&buffer->m_scratch);
    RValue_SetUndefined(&buffer->m_scratch);
    return ok;
}

void WriteInt(IBuffer* buffer, int32_t value) {
    RValue_SetReal(&buffer->m_scratch, value);
    buffer->Write(BUFFER_S32, &buffer->m_scratch);
}

int64_t BytesLeft(const IBuffer* buffer) {
    int64_t left = int64_t(buffer->Size()) - buffer->Position();
    return left > 0 ? left : 0;
}

// Ids a save may carry in its variable map: a builtin-named global below the script range, or a
// script variable that has a name.
bool IsKnownId(int32_t id) {
    if (id >= 0 && id < g_BuiltinVariableCount) return true;
    return id >= VARIABLE_ID_BASE && Code_Variable_HasName(id);
}

// The whole section, read and checked before anything is applied.
struct GlobalSection {
    std::vector<OwnedValue> slots; // ids 0 .. N - 1
    std::vector<uint8_t> marks;
    std::vector<int32_t> ids; // the variable map's entries
    std::vector<OwnedValue> values;
};

bool Damaged() {
    QxError("Save game data is damaged");
    return false;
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

void GlobalVars_Save(IBuffer* buffer) {
    int32_t count = g_GlobalVariableCount > 0 ? g_GlobalVariableCount : 0;
    WriteInt(buffer, count);
    // Slots are read, not created: a slot nobody made reads as unset, as a fresh one would.
    RValue unset;
    unset.v64 = 0;
    unset.flags = 0;
    unset.kind = VALUE_UNSET;
    for (int32_t id = 0; id < count; ++id) {
        RValue* slot = g_GlobalObject != nullptr ? g_GlobalObject->FindSlot(id) : nullptr;
        RValue_WriteToBuffer(slot != nullptr ? slot : &unset, buffer);
    }
    WriteInt(buffer, g_GlobalMarksSize);
    for (int32_t k = 0; k < g_GlobalMarksSize; ++k) WriteInt(buffer, g_GlobalMarks[k] != 0 ? 1 : 0);

    VariableMap* map = g_GlobalObject != nullptr ? g_GlobalObject->m_pVariables : nullptr;
    std::vector<int32_t> ids;
    if (map != nullptr) map->ForEach([&](VariableMap::Entry& e) { ids.push_back(e.key); });
    WriteInt(buffer, int32_t(ids.size()));
    for (int32_t id : ids) {
        // Read as a script would, so that an unset global named like a builtin is saved as that function.
        RValue value;
        RValue_SetUndefined(&value);
        Variable_GlobalGetOrCreate(id, ARRAY_INDEX_NONE, &value, false, false);
        WriteInt(buffer, id);
        RValue_WriteToBuffer(&value, buffer);
        RValue_Free(&value);
    }
}

namespace {

enum class SectionRead { Ok, FormatChanged, Damaged };

// Reads the whole section into `section` without changing any global.
SectionRead ReadSection(IBuffer* buffer, GlobalSection* section) {
    int32_t count;
    // A save cut before its count reads what any failed buffer read yields, which no game's count is.
    if (!ReadInt(buffer, &count)) count = int32_t(BUFFER_READ_FAILED);
    if (count != g_GlobalVariableCount) return SectionRead::FormatChanged;
    // Every serialised value takes at least its 4-byte kind word.
    if (int64_t(count) * 4 > BytesLeft(buffer)) return SectionRead::Damaged;
    section->slots.reserve(size_t(count));
    for (int32_t id = 0; id < count; ++id) {
        section->slots.emplace_back();
        if (!RValue_ReadFromBuffer(&section->slots.back().value, buffer)) return SectionRead::Damaged;
    }
    int32_t markCount;
    if (!ReadInt(buffer, &markCount) || markCount < 0 || int64_t(markCount) * 4 > BytesLeft(buffer))
        return SectionRead::Damaged;
    section->marks.resize(size_t(markCount));
    for (int32_t k = 0; k < markCount; ++k) {
        int32_t mark;
        if (!ReadInt(buffer, &mark)) return SectionRead::Damaged;
        section->marks[size_t(k)] = mark != 0 ? 1 : 0;
    }
    int32_t entryCount;
    if (!ReadInt(buffer, &entryCount) || entryCount < 0 || int64_t(entryCount) * 8 > BytesLeft(buffer))
        return SectionRead::Damaged;
    section->ids.reserve(size_t(entryCount));
    section->values.reserve(size_t(entryCount));
    for (int32_t e = 0; e < entryCount; ++e) {
        int32_t id;
        if (!ReadInt(buffer, &id) || !IsKnownId(id)) return SectionRead::Damaged;
        section->ids.push_back(id);
        section->values.emplace_back();
        RValue_SetReal(&section->values.back().value, 0.0);
        if (!RValue_ReadFromBuffer(&section->values.back().value, buffer)) return SectionRead::Damaged;
    }
    return SectionRead::Ok;
}

} // namespace

bool GlobalVars_Check(IBuffer* buffer, bool* formatChanged) {
    GlobalSection section;
    const SectionRead read = ReadSection(buffer, &section);
    if (formatChanged != nullptr) *formatChanged = read == SectionRead::FormatChanged;
    return read == SectionRead::Ok;
}

bool GlobalVars_Load(IBuffer* buffer) {
    GlobalSection section;
    switch (ReadSection(buffer, &section)) {
    case SectionRead::Ok:
        break;
    case SectionRead::FormatChanged:
        QxError("%s", kFormatChanged);
        return false;
    case SectionRead::Damaged:
        return Damaged();
    }
    const int32_t count = int32_t(section.slots.size());
    const int32_t markCount = int32_t(section.marks.size());
    const int32_t entryCount = int32_t(section.ids.size());

    // The section is whole: apply it.
    if (g_GlobalObject != nullptr) {
        GCWriteContextScope context(g_GlobalObject);
        for (int32_t id = 0; id < count; ++id) {
            const RValue* value = &section.slots[size_t(id)].value;
            RValue* slot = g_GlobalObject->FindSlot(id);
            if (slot == nullptr && value->kind == VALUE_UNSET) continue; // absent and unset are one
            if (slot == nullptr) slot = g_GlobalObject->GetOrCreateSlot(id);
            int32_t flags = slot->flags;
            RValue_SetIndexed(slot, value, g_GlobalObject, ARRAY_INDEX_NONE);
            slot->flags = flags;
        }
    }
    int32_t currentEntries = g_GlobalObject != nullptr && g_GlobalObject->m_pVariables != nullptr
                                 ? g_GlobalObject->m_pVariables->Count()
                                 : 0;
    // Reported, not refused: the entries that exist are restored.
    if (entryCount != currentEntries) g_MainConsole->Output("%s\n", kFormatChanged);
    Variable_Global_FreeMarks();
    ResizeMarks(markCount);
    if (markCount > 0) memcpy(g_GlobalMarks, section.marks.data(), size_t(markCount));
    if (g_GlobalObject != nullptr) {
        for (size_t e = 0; e < section.ids.size(); ++e) {
            RValue* slot = g_GlobalObject->GetOrCreateSlot(section.ids[e]);
            StoreIntoSlot(g_GlobalObject, slot, ARRAY_INDEX_NONE, &section.values[e].value);
        }
    }
    return true;
}
