// The object table: the game's objects by object index, the internal object the runner adds after
// them, and the flags that loading the objects raises. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Object/Object.h"
#include "Platform/Hash.h"

// Object index -> object, 512 buckets (bucket = index & 511; a walk is in index order for up to 512
// objects); null while the table does not exist (before the objects are loaded and after shutdown).
extern CObjectMap<CObject*>* g_ObjectMap;
// The number of object slots: the OBJT count plus one for the internal object.
extern int32_t g_ObjectCount;
// The internal object's index.
extern int32_t g_InternalObjectIndex;
// The marker bits taken off sprite-index words (the debug banner shows an asterisk while not 0).
extern uint32_t g_SpriteIndexMarker;
// Set when some object is managed.
extern bool g_AnyObjectManaged;

// The internal object's name: this prefix followed by its index.
constexpr const char* OBJECT_INTERNAL_PREFIX = "__QxInternalObject__";

// The object under the index, null when the table does not exist or holds none.
CObject* Object_Get(int32_t index);
bool Object_Exists(int32_t index);
// The object's name; "<undefined>" when there is no such object or it has no name.
const char* Object_GetName(int32_t index);
// The index of the lowest-numbered object with exactly this name; -1 when none.
int32_t Object_FindByName(const char* name);
// The same, for a caller that already holds the name's `HashCString`.
int32_t Object_FindByName(const char* name, uint32_t hash);
// Hands visit(context, name) every name the lookup above can answer to (for the asset search's
// directory of every table's names).
void Object_ForEachName(void (*visit)(void* context, const char* name), void* context);
// Appends, in table order, the index of every object with a name that does not begin with the
// internal object's prefix.
void Object_GetIds(std::vector<int32_t>* out);

// Enters the object under its index (replacing any other, which is not deleted), making the table
// when there is none.
void Object_Add(CObject* object);
// Object_Add, the table owning the object from then on (Object_Delete and Object_Shutdown delete it).
void Object_AddOwned(CObject* object);
// Takes the object out of the table without deleting it.
void Object_Remove(int32_t index);
// Takes the object out of the table, deleting it when the table owns it.
void Object_Delete(int32_t index);
// Empties the table without deleting the objects (for callers that own them).
void Object_Clear();
// The number of objects in the table.
int32_t Object_Count();
// Calls f(CObject*) for every object in the table, in table order; f must not add or remove.
template <class F> void Object_ForEach(F&& f) {
    if (g_ObjectMap == nullptr) return;
    g_ObjectMap->ForEach([&](CObjectMap<CObject*>::Node& n) { f(n.value); });
}

// Makes the table (any earlier one is shut down first, so only objects others entered remain);
// g_ObjectCount 0. The chunk pass runs it before it reads any chunk.
void Object_InitTable();
// Frees the per-event object lists, then takes out and deletes the internal object and every other
// object the table owns; objects others entered keep their entries. The table is released (absent) once no entry is left.
void Object_Shutdown();
// Empties both instance lists of every object (the instances are untouched).
void Object_ResetAllAfterLoad();
// "Preparing N objects:" on the debug console.
void Object_LogPrepare();
// Adds the internal object under g_ObjectCount and counts it.
void Object_AddInternal();

// The OBJT chunk: u32 count, then one record offset per object index (0: no object). A record gives
// the object's name (+0, 0: none), sprite, visible, managed, solid, depth, persistent, parent (+28)
// and mask, then physics fields whose length follows the header version (none below 6; vertices at
// +72 up to 8, friction, awake and kinematic at +72 and vertices at +84 from 9), then its event
// table: u32 T, then per event type an offset of {u32 m, m offsets of event records}; an event record
// is {i32 subtype, then the part CEvent::LoadFromChunk reads}. Parents are linked once every object is
// in, and the internal object is added. False, with a load error naming the chunk, for anything
// outside the image, a name offset without a string or a parent chain that loops; the table is then
// empty.
bool OBJT_Load(uint32_t dataOffset, uint32_t size);
