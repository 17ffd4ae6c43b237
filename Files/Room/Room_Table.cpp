#include "Files/Room/Room_Table.h"

#include <cstring>
#include <vector>

RoomTable g_Rooms = {0, nullptr, nullptr};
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

int32_t Room_CountLoaded() {
    int32_t loaded = 0;
    for (int32_t i = 0; i < g_Rooms.count; ++i)
        if (g_Rooms.slots[i] != nullptr) ++loaded;
    return loaded;
}

const char* Room_GetName(int32_t index) {
    if (!Room_Exists(index)) return "<undefined>";
    const char* name = g_Rooms.names != nullptr ? g_Rooms.names[index] : nullptr;
    return name != nullptr ? name : "<undefined>";
}

namespace {
std::vector<int32_t> s_loadedOrder;
int32_t s_lastInstanceId = 0;
int32_t s_spareIdCounter = 0;
} // namespace

void Room_LoadOrder(const uint8_t* indices, int32_t count) {
    s_loadedOrder.assign(size_t(count > 0 ? count : 0), 0);
    if (!s_loadedOrder.empty()) memcpy(s_loadedOrder.data(), indices, s_loadedOrder.size() * 4);
    g_RoomOrder.count = int32_t(s_loadedOrder.size());
    g_RoomOrder.indices = s_loadedOrder.data();
}

void Room_FreeOrder() {
    if (g_RoomOrder.indices == s_loadedOrder.data()) g_RoomOrder = {0, nullptr};
    std::vector<int32_t>().swap(s_loadedOrder);
}

void Room_SetLastInstanceId(int32_t id) {
    s_lastInstanceId = id;
}

int32_t Room_GetLastInstanceId() {
    return s_lastInstanceId;
}

void Room_SetSpareIdCounter(int32_t id) {
    s_spareIdCounter = id;
}

int32_t Room_GetSpareIdCounter() {
    return s_spareIdCounter;
}
