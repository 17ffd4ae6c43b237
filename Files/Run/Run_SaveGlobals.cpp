#include "Files/Run/Run_SaveGlobals.h"

#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Value/Array.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Main_Serialise.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"
#include "Files/Value/GC.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"

namespace {

const char* const kSectionFormatChanged = "Save game format has changed";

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

} // namespace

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
        QxError("%s", kSectionFormatChanged);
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
    if (entryCount != currentEntries) g_MainConsole->Output("%s\n", kSectionFormatChanged);
    Variable_Global_SetMarks(section.marks.data(), markCount);
    if (g_GlobalObject != nullptr) {
        for (size_t e = 0; e < section.ids.size(); ++e) {
            Variable_Global_Set(section.ids[e], ARRAY_INDEX_NONE, &section.values[e].value);
        }
    }
    return true;
}
