// Reading and writing a native struct's properties the way a script's member access does: through
// the property object that the struct's class prototype holds under the name.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

// The property slot of the name: the object's own accessor member, else the prototype's (a test
// failure, and null, when there is none).
inline RValue* StructProperty(QxObjectBase* object, const char* name) {
    RValue* slot = object->FindVariable(name);
    if (slot == nullptr && object->m_pPrototype != nullptr) slot = object->m_pPrototype->FindVariable(name);
    EXPECT_NE(slot, nullptr) << name;
    return slot;
}

// The value read (the caller releases it with RValue_Destroy when it holds a string or array).
inline RValue StructRead(QxObjectBase* object, const char* name, int32_t index = ARRAY_INDEX_NONE) {
    RValue out;
    RValue_SetUndefined(&out);
    RValue_GetThroughProperty(&out, StructProperty(object, name), object, index);
    return out;
}

inline void StructWrite(QxObjectBase* object, const char* name, const RValue& value,
                        int32_t index = ARRAY_INDEX_NONE) {
    RValue_AssignThroughProperty(StructProperty(object, name), &value, object, index);
}

// Writes a member from a value that holds a record (a string or an array), released afterwards.
inline void StructWriteOwned(QxObjectBase* object, const char* name, RValue value) {
    StructWrite(object, name, value);
    RValue_Destroy(&value);
}

// A new array value of the elements, in order (the caller releases it with RValue_Destroy). The
// elements are taken: each is released once the array holds its copy.
inline RValue ArrayOfValues(std::vector<RValue> items) {
    RValue v;
    RValue_SetUndefined(&v);
    for (size_t i = items.size(); i-- > 0;) {
        RValue_SetIndexed(&v, &items[i], nullptr, int32_t(i));
        RValue_Destroy(&items[i]);
    }
    return v;
}
