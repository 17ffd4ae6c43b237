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

// The current room; null before the first room.
extern CRoom* Run_Room;

// The room order: the room indices in the order the game runs them.
struct RoomOrder {
    int32_t count;
    int32_t* indices;
};
extern RoomOrder g_RoomOrder;
// The current room's index; -1 before the first room.
extern int32_t g_CurrentRoomIndex;

bool Room_Exists(int32_t index);
// The first and the last room of the room order; -1 when the order is empty.
int32_t Room_First();
int32_t Room_Last();
// The room's name, "<undefined>" when the index is out of range or the slot is empty.
const char* Room_GetName(int32_t index);
