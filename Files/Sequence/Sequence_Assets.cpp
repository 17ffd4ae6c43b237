/*
 * Answers name, index and listing queries straight from the global sequence and curve tables,
 * keeping no state of its own. Builtin arguments of differing kinds are reduced to one sequence
 * pointer, mostly by finding an index first and then fetching its slot.
 */
#include "Files/Sequence/Sequence_Assets.h"

#include "Files/Code/Code_Main.h"
#include "Files/Value/RValue.h"

#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Manager.h"

int32_t Sequence_FindByName(const char* name) {
    return Sequence_FindIndex(name);
}
int32_t AnimCurve_FindByName(const char* name) {
    return AnimCurve_FindIndex(name);
}
// Hands out the asset's own m_pName, not a copy, so the text is good only while the asset keeps
// it.
const char* Sequence_GetName(int32_t index) {
    const CSequence* sequence = Sequence_Get(index);
    return sequence != nullptr ? sequence->m_pName : nullptr;
}
const char* AnimCurve_GetName(int32_t index) {
    const CAnimCurve* curve = AnimCurve_Get(index);
    return curve != nullptr ? curve->m_pName : nullptr;
}
// With capacity 3 and slot 1 empty, 0 and 2 are appended; entries already in the vector stay.
void Sequence_ListIds(std::vector<int32_t>* ids) {
    for (int32_t i = 0; i < g_SequenceManager.m_sequenceCapacity; ++i)
        if (g_SequenceManager.m_pSequences[i] != nullptr) ids->push_back(i);
}
void AnimCurve_ListIds(std::vector<int32_t>* ids) {
    for (int32_t i = 0; i < g_AnimCurveTable.m_capacity; ++i)
        if (g_AnimCurveTable.m_pCurves[i] != nullptr) ids->push_back(i);
}

CSequence* Sequence_FromArgument(const RValue* args, int32_t i) {
    const RValue& value = args[i];
    switch (RValue_Kind(&value)) {
    case VALUE_STRING:
        return Sequence_Get(Sequence_FindByName(RValue_StringText(&value)));
    case VALUE_OBJECT: {
        QxObjectBase* object = value.pObj;
        // The static_cast checks nothing at run time, so the kind must be tested first.
        return object != nullptr && object->m_objectKind == OBJECT_KIND_SEQUENCE
                   ? static_cast<CSequence*>(object)
                   : nullptr;
    }
    default:
        return Sequence_Get(QxGetRefBounded(args, i, REFTYPE_SEQUENCE, g_SequenceManager.m_sequenceCapacity,
                                            nullptr, false, false));
    }
}
