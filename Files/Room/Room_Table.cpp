#include "Files/Room/Room_Table.h"

RoomTable g_Rooms = {0, nullptr, nullptr};
CRoom* Run_Room = nullptr;
RoomOrder g_RoomOrder = {0, nullptr};
int32_t g_CurrentRoomIndex = -1;

int32_t Room_First() {
    return g_RoomOrder.count > 0 ? g_RoomOrder.indices[0] : -1;
}

int32_t Room_Last() {
    return g_RoomOrder.count > 0 ? g_RoomOrder.indices[g_RoomOrder.count - 1] : -1;
}

bool Room_Exists(int32_t index) {
    return index >= 0 && index < g_Rooms.count && g_Rooms.slots[index] != nullptr;
}

const char* Room_GetName(int32_t index) {
    if (!Room_Exists(index)) return "<undefined>";
    const char* name = g_Rooms.names != nullptr ? g_Rooms.names[index] : nullptr;
    return name != nullptr ? name : "<undefined>";
}
