// An effect object's parameters: the variables of its implementation named after the definition's
// parameters, written from raw definition or room data and read and written by scripts.
#include <cstring>

#include "Files/Code/Code_Runtime.h"
#include "Files/Shader/EffectDefinition.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/RValue.h"

namespace {

constexpr int32_t kMemberFlags = 7; // enumerable, configurable, writable

// Linear, case-sensitive search; with a duplicate name the first entry wins, and entries without a
// name are passed over. GetParameter and SetParameter use it only to test that a name is allowed.
const EffectParameterDef* FindParameter(const EffectDefinition* definition, const char* name) {
    if (definition == nullptr || name == nullptr) return nullptr;
    for (int32_t k = 0; k < definition->paramCount; ++k) {
        const char* paramName = definition->params[k].name;
        if (paramName != nullptr && std::strcmp(paramName, name) == 0) return &definition->params[k];
    }
    return nullptr;
}

// Element k of raw data as a script value; false for a type that has no value.
bool Element(int32_t type, const void* data, int32_t k, RValue* out) {
    // No bounds are checked: the caller vouches that data holds more than k elements of this type.
    // When the type is not recognised, out is left untouched, so the caller has to set it before
    // or after.
    switch (type) {
    case EffectParam_Float:
        RValue_SetReal(out, double(static_cast<const float*>(data)[k]));
        return true;
    case EffectParam_Int:
        RValue_SetInt32(out, static_cast<const int32_t*>(data)[k]);
        return true;
    case EffectParam_Bool:
        RValue_SetInt32(out, static_cast<const uint8_t*>(data)[k] != 0 ? 1 : 0);
        return true;
    case EffectParam_Sampler: {
        const char* sprite = static_cast<const char* const*>(data)[k];
        // The name is resolved when the data is written, so the variable holds an index from then
        // on, not the name.
        RValue_SetInt32(out, sprite != nullptr ? Sprite_Find(sprite) : -1);
        return true;
    }
    default:
        return false;
    }
}

// value (released first) becomes a new empty array owned by the current scope.
void NewArray(RValue* value) {
    RValue_Destroy(value);
    RValueArray* array = Array_Create();
    if (ArrayCopyOnWrite) array->m_copyOwner = CurrentArrayOwner;
    value->pArray = array;
    value->flags = 0;
    value->kind = VALUE_ARRAY;
}

// The own member's slot when it holds a set value, else null.
RValue* SetMember(QxObjectBase* object, const char* name) {
    if (object == nullptr) return nullptr;
    RValue* slot = object->FindVariable(name);
    return slot != nullptr && RValue_Kind(slot) != VALUE_UNSET ? slot : nullptr;
}

} // namespace

RValue* EffectInstance::GetParameter(const char* name) {
    // The name test keeps this from making variables the definition does not list. The slot
    // returned is the implementation's own, so writing through it changes the effect directly.
    if (m_pImpl == nullptr || FindParameter(m_pDefinition, name) == nullptr) return nullptr;
    return m_pImpl->GetOrCreateSlotByName(name);
}

QxObjectBase* EffectInstance::GetParameters() {
    if (m_pImpl == nullptr || m_pDefinition == nullptr || m_pDefinition->paramCount == 0) return nullptr;
    // Both objects belong to the collector from here on; the values only carry them out.
    RValue made, prototype;
    RValue_SetUndefined(&made);
    RValue_SetUndefined(&prototype);
    RValue_NewObject(&prototype);
    QxObjectBase* proto = prototype.pObj;
    proto->m_objectKind = OBJECT_KIND_PROTOTYPE;
    proto->m_pClassName = "[[EffectParameterObject]]";
    proto->m_flags |= OBJECT_FLAG_STRUCT;
    proto->AddObject("toString", JS_NewNativeFunction(JS_StructToString, 0, false), 6);

    RValue_NewObject(&made);
    QxObjectBase* values = made.pObj;
    values->m_pClassName = "EffectParameterObject";
    values->m_flags |= OBJECT_FLAG_STRUCT;
    values->m_pPrototype = proto;
    // The prototype is stored as a bare pointer, so the collector has to be told of the new
    // reference by hand.
    GC_WriteBarrier(values, proto);
    for (int32_t k = 0; k < m_pDefinition->paramCount; ++k) {
        const char* name = m_pDefinition->params[k].name;
        if (name == nullptr) continue;
        RValue* slot = m_pImpl->FindVariable(name);
        if (slot != nullptr && RValue_Kind(slot) != VALUE_UNSET) {
            values->AddRValue(name, slot, kMemberFlags);
        } else {
            // An unset parameter still gets a member, so the struct has one for every named
            // parameter. Given back to SetParameters, undefined counts as a set value and is
            // written.
            RValue undefined;
            RValue_SetUndefined(&undefined);
            values->AddRValue(name, &undefined, kMemberFlags);
        }
    }
    return values;
}

void EffectInstance::GetParameterNames(RValue* result) {
    if (m_pImpl == nullptr || m_pDefinition == nullptr || m_pDefinition->paramCount == 0) return;
    NewArray(result);
    for (int32_t k = 0; k < m_pDefinition->paramCount; ++k) {
        RValue name;
        RValue_SetUndefined(&name);
        // A nameless parameter keeps its place as an empty text instead of being skipped, so index
        // k here is index k in the definition.
        QxCreateString(&name, m_pDefinition->params[k].name != nullptr ? m_pDefinition->params[k].name : "");
        Array_SetElement(result, &name, nullptr, k);
        RValue_Destroy(&name);
    }
}

bool EffectInstance::SetParameter(const char* name, const RValue* value) {
    if (m_pImpl == nullptr || FindParameter(m_pDefinition, name) == nullptr) return false;
    m_pImpl->AddRValue(name, value, kMemberFlags);
    return true;
}

bool EffectInstance::SetParameters(QxObjectBase* values) {
    if (m_pImpl == nullptr || m_pDefinition == nullptr || values == nullptr || m_pDefinition->paramCount == 0)
        return false;
    // The loop follows the definition, so extra members of the struct are ignored; the result is
    // true even when no member matched.
    for (int32_t k = 0; k < m_pDefinition->paramCount; ++k) {
        const char* name = m_pDefinition->params[k].name;
        if (name == nullptr) continue;
        if (const RValue* value = SetMember(values, name)) m_pImpl->AddRValue(name, value, kMemberFlags);
    }
    return true;
}

void EffectInstance::SetParameterData(const char* name, int32_t type, int32_t count, const void* data) {
    // The name is not checked against the definition, unlike in SetParameter, so room data can
    // write any variable.
    if (name == nullptr || data == nullptr || m_pImpl == nullptr) return;
    RValue value;
    RValue_SetUndefined(&value);
    RValueRelease release(&value);
    // A count of 0 or less still reads element 0, so data must hold at least one. A float
    // parameter with 4 elements and no array size has count 4 and becomes an array of 4 reals.
    if (count < 2) {
        Element(type, data, 0, &value);
    } else {
        NewArray(&value);
        for (int32_t k = 0; k < count; ++k) {
            RValue element;
            if (!Element(type, data, k, &element)) RValue_SetReal(&element, 0.0);
            Array_SetElement(&value, &element, nullptr, k);
        }
    }
    m_pImpl->AddRValue(name, &value, kMemberFlags);
}

RValue* EffectInstance::GetSingleLayer(const char* variableName) {
    // Any variable of the implementation can be asked for, whether or not the definition lists it.
    return SetMember(m_pImpl, variableName);
}
