/*
 * Frees whole graphs of linked values in three passes over one list. The first pass walks from the
 * kept roots and lists each object once, the second clears the references the listed objects hold,
 * and the third gives them to the pool. The walk keeps its own stack instead of recursing, so a
 * long chain cannot exhaust the call stack.
 */
#include "support/ValueGraph.h"

#include <unordered_set>

#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"

namespace {

// Arrays are missing here because the walk recognises them by their value kind. An object of
// another kind is neither freed nor entered.
bool Freeable(const QxObjectBase* object) {
    return object->m_objectKind == OBJECT_KIND_PLAIN || object->m_objectKind == OBJECT_KIND_METHOD ||
           object->m_objectKind == OBJECT_KIND_PROTOTYPE;
}

// A reference the freeing must not follow again: strings are released, everything else forgotten.
void Forget(RValue* v) {
    if (RValue_Kind(v) == VALUE_STRING) RValue_Destroy(v);
    RValue_SetUndefined(v);
}

} // namespace

void ValueGraphs::KeepObject(QxObjectBase* object) {
    RValue v;
    v.pObj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    m_roots.push_back(v);
}

void ValueGraphs::FreeAll() {
    std::unordered_set<QxObjectBase*> seen;
    std::vector<QxObjectBase*> order;
    // These pointers lead into m_roots, array items and variable slots, so nothing may be changed
    // or freed until the walk is over.
    std::vector<const RValue*> pending;
    for (const RValue& root : m_roots) pending.push_back(&root);
    auto reach = [&](const RValue* v) { pending.push_back(v); };
    while (!pending.empty()) {
        const RValue* v = pending.back();
        pending.pop_back();
        QxObjectBase* object = nullptr;
        if (RValue_Kind(v) == VALUE_ARRAY && v->pArray != nullptr) {
            object = v->pArray->m_pOwner;
        } else if (RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr && Freeable(v->pObj)) {
            object = v->pObj;
        }
        // A second arrival at an object is dropped here, which ends cycles: with a and b holding
        // each other, a is listed, then b, and the return to a stops.
        if (object == nullptr || !seen.insert(object).second) continue;
        order.push_back(object);
        if (object->m_objectKind == OBJECT_KIND_ARRAY) {
            RValueArray* array = static_cast<GCArrayThing*>(object)->m_pArray;
            for (int32_t i = 0; i < array->m_length; ++i) reach(&array->m_pItems[i]);
        }
        // Only the bound self is followed. The captured scope is cleared in the next pass without
        // being walked, so what it alone leads to is not freed.
        if (object->m_objectKind == OBJECT_KIND_METHOD) reach(&static_cast<CScriptRef*>(object)->m_boundSelf);
        if (object->m_pVariables != nullptr) {
            object->m_pVariables->ForEach([&](VariableMap::Entry& e) { reach(e.value); });
        }
    }
    // Links between the doomed are cut first, so no free reads another's freed record.
    for (QxObjectBase* object : order) {
        if (object->m_objectKind == OBJECT_KIND_ARRAY) {
            RValueArray* array = static_cast<GCArrayThing*>(object)->m_pArray;
            for (int32_t i = 0; i < array->m_length; ++i) Forget(&array->m_pItems[i]);
        }
        if (object->m_objectKind == OBJECT_KIND_METHOD) {
            Forget(&static_cast<CScriptRef*>(object)->m_boundSelf);
            Forget(&static_cast<CScriptRef*>(object)->m_capturedScope);
        }
        if (object->m_pVariables != nullptr) object->m_pVariables->ForEach([](VariableMap::Entry& e) { Forget(e.value); });
    }
    for (QxObjectBase* object : order) QxObjectBase::FreeToPool(object, false);
    // With the roots gone, a later call, such as the destructor's after an explicit FreeAll, finds
    // nothing to free twice.
    m_roots.clear();
}
