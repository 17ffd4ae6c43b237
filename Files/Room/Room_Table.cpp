#include "Files/Room/Room_Table.h"

RoomTable g_Rooms = {0, nullptr, nullptr};
CRoom* Run_Room = nullptr;

bool Room_Exists(int32_t index) {
    return index >= 0 && index < g_Rooms.count && g_Rooms.slots[index] != nullptr;
}

const char* Room_GetName(int32_t index) {
    if (!Room_Exists(index)) return "<undefined>";
    const char* name = g_Rooms.names != nullptr ? g_Rooms.names[index] : nullptr;
    return name != nullptr ? name : "<undefined>";
}
