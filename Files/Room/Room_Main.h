// The room table (a slot per room index, empty slots null, with a parallel name array), the room order
// and the current room's index. The table owns the rooms it loads or makes and their names; a table
// installed from elsewhere (g_Rooms set directly) is read as it is, and only copied into owned storage
// when a room is added to it. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CRoom;

struct RoomTable {
    int32_t count;      // slots, empty ones included
    CRoom** slots;      // count entries
    const char** names; // count entries (or null), null for no name
};
extern RoomTable g_Rooms;

// The room order: the room indices in the order the game runs them. Entries are kept as the header
// stores them, even when they name no room.
struct RoomOrder {
    int32_t count;
    int32_t* indices;
};
extern RoomOrder g_RoomOrder;
// The current room's index; -1 before the first room.
extern int32_t CurrentRoomIndex;

// ---- Queries: -1, null, false or "<undefined>" for an index outside the table or an empty slot ----

int32_t Room_Count();
bool Room_Exists(int32_t index);
CRoom* Room_Get(int32_t index);
// The room's name, "<undefined>" when the index is out of range or the slot is empty.
const char* Room_GetName(int32_t index);
// The lowest index of a room whose name equals name byte for byte; -1 when none.
int32_t Room_FindByName(const char* name);
// The same, for a caller that already holds the name's `HashCString`.
int32_t Room_FindByName(const char* name, uint32_t hash);
// Hands visit(context, name) every name the lookup above can answer to (for the asset search's
// directory of every table's names).
void Room_ForEachName(void (*visit)(void* context, const char* name), void* context);
// The index of the room in the table, -1 when it is not there.
int32_t Room_IndexOf(const CRoom* room);
// Appends, in ascending order, the index of every slot that holds a room.
void Room_GetIds(std::vector<int32_t>* ids);
// The number of slots that hold a room.
int32_t Room_CountLoaded();

// ---- The room order ----

// The first and the last entry; -1 when the order is empty.
int32_t Room_First();
int32_t Room_Last();
// The entry after (before) the room's last (first) place in the order. A room the order does not
// hold (or holds only at the end, respectively the start) gives the second (the second-to-last)
// entry; -1 with fewer than two entries.
int32_t Room_Next(int32_t index);
int32_t Room_Previous(int32_t index);
// True when the room is the table room of the order's first entry.
bool Room_IsFirstInOrder(const CRoom* room);
// The room order of the game data header: count room indices (u32 each, read unaligned), copied; the
// caller has checked that they lie inside the header.
void Room_LoadOrder(const uint8_t* indices, int32_t count);
// Forgets a loaded room order.
void Room_FreeOrder();

// The header's id counters: new instances count up from the last instance id; saved games carry both.
void Room_SetLastInstanceId(int32_t id);
int32_t Room_GetLastInstanceId();
void Room_SetSpareIdCounter(int32_t id);
int32_t Room_GetSpareIdCounter();

// ---- Rooms made at run time ----

// A new room named "__newroom<n>" with a blank record of its own at the table's end n; returns n.
int32_t Room_Add();
// A copy of the room (its own record, instance records and view cameras, which end with the room they
// run in) under "__newroom<n>" at the table's end n; -1 when the room does not exist.
int32_t Room_Duplicate(int32_t source);
// Replaces the room in slot destination by a copy of source; the destination's name and index stay
// and its view cameras outlive room ends. The replaced room stays alive until Room_Shutdown, since
// references to it may still be held. False, nothing changed, unless both rooms exist.
bool Room_Assign(int32_t destination, int32_t source);

// ---- Loading and freeing ----

// The ROOM chunk (data at dataOffset of the loaded image, dataSize bytes): a list of record offsets,
// each room built from its record (0: an empty slot that still counts). False, with a load error
// naming the room, when the list or a record does not lie inside the game data; the table is then
// empty. Any table loaded before is freed first.
bool ROOM_Load(uint32_t dataOffset, uint32_t dataSize);
// The room step of game preparation: nothing to do.
bool Room_Prepare();
// Start of the chunk pass: the table, its names and the room order emptied, the display's scaling
// back to its start values.
void Room_FreeAll();
// Deletes the rooms and names the table owns and empties the table (a table set up elsewhere is only
// forgotten when it is the owned one).
void Room_FreeLoaded();
// Game end: no current room; the kept copies of persistent rooms, every room and name the table owns
// and the order freed, the UI layers waiting for a next room and the layer scripts' instance ended;
// the drawn-frame counter back to 0.
void Room_Shutdown();
// Hands a running copy of a persistent room to the table, which frees it at game end.
void Room_KeepCopy(CRoom* room);
