/*
 * Turns event records of the game data into runnable events and runs them. Loading goes from the
 * event record to its action record to a code index, checking each offset before reading through
 * it, and then makes a code entry the event owns. One ownership flag, shared by loading, SetCode
 * and the destructor, decides whether replaced code is deleted.
 */
#include "Files/Object/CEvent.h"

#include "Files/Code/CCode.h"
#include "Files/Code/GameImage.h"
#include "Files/Value/RValue.h"

namespace {
// An action record: the code index sits at +32 of its 36 bytes.
constexpr uint64_t kActionRecordSize = 36;
constexpr uint64_t kActionCodeIndex = 32;
} // namespace

CEvent::~CEvent() {
    if (m_ownsCode) delete m_pCode;
}

void CEvent::SetCode(CCode* code) {
    if (m_ownsCode) delete m_pCode;
    m_pCode = code;
    m_ownsCode = false;
}

bool CEvent::LoadFromChunk(const uint8_t* p) {
    const GameDataReader reader = GameData_Reader();
    uint32_t actionOffset = 0;
    // The range test on p comes before the subtraction, so the offset is taken only for a pointer
    // inside the image.
    if (reader.base == nullptr || !GameData_Contains(p) ||
        !reader.U32(uint64_t(p - reader.base) + 4, &actionOffset)) {
        GameData_SetError("Event record outside the game data");
        return false;
    }
    if (actionOffset == 0) return true;
    int32_t codeIndex = -1;
    if (!reader.Contains(actionOffset, kActionRecordSize) ||
        !reader.I32(uint64_t(actionOffset) + kActionCodeIndex, &codeIndex)) {
        GameData_SetError("Action record at %u lies outside the game data", actionOffset);
        return false;
    }
    if (codeIndex == -1) return true;
    const bool compiled = Code_HasCompiledFunctions();
    // With no code in the game the index is not checked and the event loads empty.
    if (!compiled && !GameData_HasCode()) return true;
    const int32_t codeCount = compiled ? Code_CompiledFunctionCount() : GameData_CodeCount();
    if (codeIndex < 0 || codeIndex >= codeCount) {
        GameData_SetError("Action record at %u names code %d of %d", actionOffset, codeIndex, codeCount);
        return false;
    }
    // Drops code left by an earlier load. Ownership is set afterwards, because SetCode clears it.
    SetCode(nullptr);
    m_pCode = new CCode(codeIndex, 0);
    m_ownsCode = true;
    return true;
}

void CEvent::Execute(CInstance* self, CInstance* other) {
    struct RelativeScope {
        bool saved = Code_GetArgumentRelative();
        ~RelativeScope() { Code_SetArgumentRelative(saved ? 1 : 0); }
    } relative;
    Code_SetArgumentRelative(0);
    if (m_pCode == nullptr) return;
    RValue result;
    RValue_SetUndefined(&result);
    RValueRelease keep{&result};
    Code_Execute(self, other, m_pCode, &result, 1);
}
