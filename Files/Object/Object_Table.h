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

// Loading. The objects of the OBJT chunk belong to the loader: Object_InitTable (run by the chunk
// pass before any chunk is read) and Object_FreeLoaded take them out of the table and delete them;
// objects entered by other callers stay theirs.
void Object_InitTable();
void Object_FreeLoaded();
// The OBJT chunk: u32 count, then one record offset per object index (0: no object). A record gives
// the object's name (+0, 0: none), its solid, visible, persistent and managed flags, its parent index
// (+28) and, after its physics fields (whose length follows the header version), its event table:
// u32 T, then per event type an offset of {u32 m, m offsets of event records}; an event record is
// {i32 subtype, then the part CEvent::LoadFromChunk reads}. Parents are linked once every object is
// in. False, with a load error naming the chunk, for anything outside the image or a name offset
// without a string; the loaded objects are then gone.
bool OBJT_Load(uint32_t dataOffset, uint32_t size);
