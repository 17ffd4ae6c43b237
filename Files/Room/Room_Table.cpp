/*
 * Owns the loaded rooms, their names and the room order in file-local vectors, and publishes them
 * through g_Rooms and g_RoomOrder, whose pointers alias the vectors' storage. The lookups read
 * those globals, so they also serve a table set up elsewhere. The vectors must therefore keep
 * their size while published, and freeing resets a global if it still points at this storage.
 */
#include "Files/Room/Room_Table.h"

#include <cstring>
#include <vector>

#include "Files/Code/Exception.h"
#include "Files/Code/GameImage.h"
#include "Files/Room/Room_Class.h"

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
    // A byte copy, since the source need not be aligned for int32_t; skipped for an empty order,
    // where the pointers may be null.
    if (!s_loadedOrder.empty()) memcpy(s_loadedOrder.data(), indices, s_loadedOrder.size() * 4);
    g_RoomOrder.count = int32_t(s_loadedOrder.size());
    g_RoomOrder.indices = s_loadedOrder.data();
}

void Room_FreeOrder() {
    // Compared before the vector gives up its storage, since afterwards data() no longer returns
    // the published address.
    if (g_RoomOrder.indices == s_loadedOrder.data()) g_RoomOrder = {0, nullptr};
    // Swapping with an empty temporary releases the capacity, which clear() would keep.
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

namespace {
std::vector<CRoom*> s_loadedRooms;
std::vector<const char*> s_loadedNames;
} // namespace

void Room_FreeLoaded() {
    if (g_Rooms.slots == s_loadedRooms.data()) g_Rooms = {0, nullptr, nullptr};
    g_RoomFirstCopied = false; // the next game's first room starts afresh
    // Empty slots are null, and deleting null does nothing.
    for (CRoom* room : s_loadedRooms) delete room;
    std::vector<CRoom*>().swap(s_loadedRooms);
    std::vector<const char*>().swap(s_loadedNames);
}

bool ROOM_Load(uint32_t dataOffset, uint32_t dataSize) {
    Room_FreeLoaded();
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    // RoomTable counts in int32_t, so a larger count could not be published.
    if (!r.List(dataOffset, dataSize, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nROOM chunk at %u: its list of records lies outside the chunk\n", dataOffset);
        return false;
    }
    s_loadedRooms.assign(count, nullptr);
    s_loadedNames.assign(count, nullptr);
    g_Rooms = {int32_t(count), s_loadedRooms.data(), s_loadedNames.data()};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        // The offsets follow the 4-byte count, so entry 2 lies at dataOffset + 12; the sum is
        // 64-bit and cannot wrap.
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &offset);
        if (offset == 0) continue;
        auto* room = new CRoom();
        // Stored before loading, so that Room_FreeLoaded also deletes a room whose record fails.
        s_loadedRooms[i] = room;
        bool loaded = false;
        try {
            loaded = room->LoadFromRecord(offset, nullptr);
        } catch (const QxMVLException&) {
            // A legacy list raised and the error was not ignored: the game cannot be loaded.
            GameData_SetError("Error on load\nROOM chunk at %u: room %u (%s) holds legacy backgrounds or tiles\n",
                              dataOffset, i, room->m_pName != nullptr ? room->m_pName : "unnamed");
        }
        // A false return and a caught exception both end here, and the rooms already loaded go
        // too.
        if (!loaded) {
            Room_FreeLoaded();
            return false;
        }
        // The name is the room's own pointer, not a copy, so it must not outlive the room.
        s_loadedNames[i] = room->m_pName;
    }
    return true;
}
