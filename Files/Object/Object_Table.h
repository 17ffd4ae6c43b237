// The object table: the game's objects by object index.
#pragma once

#include <cstdint>

#include "Files/Object/Object.h"
#include "Platform/Hash.h"

// Object index -> object; null while the table does not exist (before the objects are loaded and
// after they are freed).
extern IdHashMap<CObject*>* g_ObjectHash;

// The object under the index, null when the table does not exist or holds none.
CObject* Object_Get(int32_t index);
bool Object_Exists(int32_t index);
// The object's name; "<undefined>" when there is no such object or it has no name.
const char* Object_GetName(int32_t index);

// Enters the object under its index (replacing any other), making the table when there is none.
// The caller keeps ownership.
void Object_Add(CObject* object);
void Object_Remove(int32_t index);
// Empties the table (the objects are not deleted).
void Object_Clear();
// The number of objects in the table.
int32_t Object_Count();
// Calls f(CObject*) for every object in the table, in table order.
template <class F> void Object_ForEach(F&& f) {
    if (g_ObjectHash == nullptr) return;
    g_ObjectHash->ForEach([&](IdHashMap<CObject*>::Entry& e) { f(e.value); });
}
