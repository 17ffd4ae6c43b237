// The room table (a slot per room index, empty slots null, with a parallel name array) and the current
// room.
#pragma once

#include <cstdint>

class CRoom;

struct RoomTable {
    int32_t count;      // slots, empty ones included
    CRoom** slots;      // count entries
    const char** names; // count entries, null for no name
};
extern RoomTable g_Rooms;

// The room order: the room indices in the order the game runs them.
struct RoomOrder {
    int32_t count;
    int32_t* indices;
};
extern RoomOrder g_RoomOrder;
// The current room's index; -1 before the first room.
extern int32_t g_CurrentRoomIndex;

bool Room_Exists(int32_t index);
// The number of slots that hold a room.
int32_t Room_CountLoaded();
// The first and the last room of the room order; -1 when the order is empty.
int32_t Room_First();
int32_t Room_Last();
// The room's name, "<undefined>" when the index is out of range or the slot is empty.
const char* Room_GetName(int32_t index);

// The room order of the game data header: count room indices (u32 each, read unaligned). The order
// is copied.
void Room_LoadOrder(const uint8_t* indices, int32_t count);
// Forgets a loaded room order.
void Room_FreeOrder();
// The header's id counters: new instances count up from the last instance id; saved games carry both.
void Room_SetLastInstanceId(int32_t id);
int32_t Room_GetLastInstanceId();
void Room_SetSpareIdCounter(int32_t id);
int32_t Room_GetSpareIdCounter();

// The ROOM chunk (data at dataOffset of the loaded image, dataSize bytes): a list of record offsets,
// each room built from its record (0: an empty slot). False, with a load error naming the room, when
// the list or a record does not lie inside the game data. The table owns what it loads.
bool ROOM_Load(uint32_t dataOffset, uint32_t dataSize);
// Deletes the rooms ROOM_Load made and empties the table (a table set up elsewhere is only forgotten
// when it is the loaded one).
void Room_FreeLoaded();
