// Global variables: the variables of the global object, keyed by variable id, and the global mark
// area that sends instance-scope accesses of a marked id to the global object. The save game writes
// and reads them (Files/Run/Run_SaveGlobals.h). Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/GC.h"

class QxObjectBase;
struct RValue;

// The global object (g_GlobalObject) and the head of the global scope chain (g_GlobalScopeObject) are
// the collector's roots, declared with it (Files/Value/GC.h).

// The number of global variables the game data announces; a save section covers ids 0 to it - 1.
extern int32_t g_GlobalVariableCount;

// The global mark area: byte k marks variable id 100000 + k.
extern uint8_t* g_GlobalMarks;
extern int32_t g_GlobalMarksSize;

// At start-up: the mark area becomes 10,000 zeroed bytes.
void Variable_Global_Init();
// Ids below 100000 are ignored; the area grows by 1,000 zeroed bytes until it covers the id.
void Variable_Global_Mark(int32_t id);
// True when the id is 100000 or more and its mark byte is set.
bool Variable_Global_IsMarked(int32_t id);
// Frees the mark area; its size becomes 0.
void Variable_Global_FreeMarks();
// The mark area becomes a copy of count bytes (none: freed), as a loaded save sets it.
void Variable_Global_SetMarks(const uint8_t* marks, int32_t count);

// Stores element arrayIndex (ARRAY_INDEX_NONE: the whole value) of global id. A slot that was unset
// gets the flags 7 (enumerable, configurable, writable); a set slot keeps its flags.
void Variable_Global_Set(int32_t id, int32_t arrayIndex, const RValue* value);
// Reads element arrayIndex of global id into out (which must hold a valid value), creating the slot
// (and, with makeArray, making it an array). An unset global named like a builtin function reads as a
// function object calling that builtin. False only without a global object.
bool Variable_GlobalGetOrCreate(int32_t id, int32_t arrayIndex, RValue* out, bool makeArray, bool flag);
// Unsets element arrayIndex of the first object of the global scope chain that holds the variable,
// when its flags allow it (configurable, 0x2): true then, false when they do not. True when no object
// holds it.
bool Variable_Global_Unset(int32_t id, int32_t arrayIndex);
// Stores into the first object of the global scope chain whose slot for the id is set, else into the
// global object; an accessor there takes the value through its setter.
void Variable_Global_Assign(int32_t id, int32_t arrayIndex, const RValue* value);

// Globals by slot. Code that names a global by id is given, when its tables are prepared, the
// number of the id's place in the global slot table (Variable_GlobalSlotIndex; the same id always
// gets the same place, for the process's life). The table remembers the global object's own map
// slot for the id once a lookup has found it, so that a later read or write of the global is one
// indexed load with no map search. A map keeps a variable's slot in place for as long as it holds
// the id (growth moves only the map's entries, which point at the slots), so a remembered slot stays
// the global's until a slot leaves the owner's map: every road that takes slots out of an object's
// map (a removed member, freed or replaced variables, the object's end) calls
// Variable_GlobalSlotsReleased first, which drops the whole table. The table serves only the object
// it was filled from, so a different global object (a new game, a test's own) starts it afresh.
// Main thread only, but for Variable_GlobalSlotsReleased, which the collector's thread may call.
struct GlobalSlotTable {
    QxObjectBase* owner; // the global object the remembered slots are of; null when none are valid
    RValue** slots;      // one per place; null: not found yet
    int32_t count;       // places the table has room for
};
extern GlobalSlotTable g_GlobalSlots;

// The place of global id in the slot table, made (with room in the table) on its first request.
int32_t Variable_GlobalSlotIndex(int32_t id);
// The global object's own slot for id (place index, from Variable_GlobalSlotIndex(id)), found by the
// map's lookup and remembered in the table; null (nothing remembered) without a global object, when
// its map has no slot for the id, or for an id its slot array covers.
RValue* Variable_GlobalSlotFind(int32_t index, int32_t id);
// The remembered slot of global id at place index, else Variable_GlobalSlotFind's: the slot a lookup
// of the id in the global object's map finds, or null.
[[gnu::always_inline]] inline RValue* Variable_GlobalSlotAt(int32_t index, int32_t id) {
    RValue* slot = g_GlobalSlots.slots[index];
    if (__builtin_expect(slot != nullptr &&
                             __atomic_load_n(&g_GlobalSlots.owner, __ATOMIC_RELAXED) == g_GlobalObject,
                         true))
        return slot;
    return Variable_GlobalSlotFind(index, id);
}
// Called before slots leave object's variable map: when the table's slots are object's, none is
// served again (the next lookup starts the table afresh).
void Variable_GlobalSlotsReleased(const QxObjectBase* object);
