#include "Files/Object/Object_Table.h"

IdHashMap<CObject*>* g_ObjectHash = nullptr;

CObject* Object_Get(int32_t index) {
    if (g_ObjectHash == nullptr) return nullptr;
    CObject** found = g_ObjectHash->Find(index);
    return found != nullptr ? *found : nullptr;
}

bool Object_Exists(int32_t index) {
    return Object_Get(index) != nullptr;
}

const char* Object_GetName(int32_t index) {
    CObject* object = Object_Get(index);
    return object != nullptr && object->m_pName != nullptr ? object->m_pName : "<undefined>";
}
