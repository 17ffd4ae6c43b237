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

void Object_Add(CObject* object) {
    if (g_ObjectHash == nullptr) g_ObjectHash = new IdHashMap<CObject*>();
    g_ObjectHash->Insert(object->m_index, object);
}

void Object_Remove(int32_t index) {
    if (g_ObjectHash != nullptr) g_ObjectHash->Remove(index);
}

void Object_Clear() {
    if (g_ObjectHash != nullptr) g_ObjectHash->Clear();
}

int32_t Object_Count() {
    return g_ObjectHash != nullptr ? g_ObjectHash->Count() : 0;
}
