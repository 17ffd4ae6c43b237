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

bool Room_Exists(int32_t index);
// The room's name, "<undefined>" when the index is out of range or the slot is empty.
const char* Room_GetName(int32_t index);
