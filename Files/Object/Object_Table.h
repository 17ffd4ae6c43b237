// The object table: the game's objects by object index.
#pragma once

#include <cstdint>

#include "Platform/Hash.h"

class CObject {
public:
    char* m_pName = nullptr; // owned; null when the record names none
};

// Object index -> object; null while the table does not exist (before the objects are loaded and
// after they are freed).
extern IdHashMap<CObject*>* g_ObjectHash;

// The object under the index, null when the table does not exist or holds none.
CObject* Object_Get(int32_t index);
bool Object_Exists(int32_t index);
// The object's name; "<undefined>" when there is no such object or it has no name.
const char* Object_GetName(int32_t index);
