// The room table, its names and the room order; the rooms made at run time; loading and freeing.
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Live.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Code/Exception.h"
#include "Files/Code/GameImage.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Support/AssetNameIndex.h"

RoomTable g_Rooms = {0, nullptr, nullptr};
RoomOrder g_RoomOrder = {0, nullptr};
int32_t CurrentRoomIndex = -1;

namespace {
// The table's own storage; g_Rooms points into it while the table is the owned one.
std::vector<CRoom*> s_slots;
std::vector<const char*> s_names;
// What the table frees: every room it made (replaced ones included) and every name it copied.
std::vector<CRoom*> s_ownedRooms;
std::vector<char*> s_ownedNames;
// Running copies of persistent rooms, freed at game end.
std::vector<CRoom*> s_keptRooms;
std::vector<int32_t> s_loadedOrder;
int32_t s_lastInstanceId = 0;
int32_t s_spareIdCounter = 0;

const char* LiveNameAt(int32_t index) {
    return g_Rooms.names != nullptr && g_Rooms.slots[index] != nullptr ? g_Rooms.names[index] : nullptr;
}
// The table is a global that can be swapped in whole (tests do).
uintptr_t TableStamp() {
    return reinterpret_cast<uintptr_t>(g_Rooms.slots) ^ reinterpret_cast<uintptr_t>(g_Rooms.names);
}
AssetNameIndex& NameIndex() {
    static AssetNameIndex* index =
        new AssetNameIndex(Room_Count, LiveNameAt, AssetNameIndex::kFirstWins, nullptr, TableStamp);
    return *index;
}

void Publish() {
    g_Rooms = {int32_t(s_slots.size()), s_slots.data(), s_names.data()};
    NameIndex().Invalidate();
}

// Makes the owned storage hold the table g_Rooms shows, so that it can grow.
void Adopt() {
    if (g_Rooms.slots == s_slots.data() && size_t(g_Rooms.count) == s_slots.size()) return;
    const size_t count = g_Rooms.count > 0 && g_Rooms.slots != nullptr ? size_t(g_Rooms.count) : 0;
    std::vector<CRoom*> slots(g_Rooms.slots, g_Rooms.slots + count);
    std::vector<const char*> names(count, nullptr);
    if (g_Rooms.names != nullptr)
        for (size_t i = 0; i < count; ++i) names[i] = g_Rooms.names[i];
    s_slots.swap(slots);
    s_names.swap(names);
    Publish();
}

char* OwnName(const char* text) {
    char* copy = QxStrDup(text);
    s_ownedNames.push_back(copy);
    return copy;
}

// Appends a fresh room named "__newroom<n>" at the table's end n.
CRoom* Append(int32_t* index) {
    Adopt();
    const int32_t n = int32_t(s_slots.size());
    char name[128];
    snprintf(name, sizeof(name), "__newroom%d", n);
    auto* room = new CRoom();
    s_ownedRooms.push_back(room);
    s_slots.push_back(room);
    s_names.push_back(OwnName(name));
    Publish();
    *index = n;
    return room;
}

void SetViewCamerasRoomLocal(CRoom* room, bool roomLocal) {
    for (const RoomView& view : room->m_views) {
        CCamera* camera = g_CameraManager.GetCamera(view.cameraId);
        if (camera != nullptr) camera->m_roomLocal = roomLocal;
    }
}
} // namespace

// ---- Queries ----

int32_t Room_Count() {
    return g_Rooms.count;
}

bool Room_Exists(int32_t index) {
    return index >= 0 && index < g_Rooms.count && g_Rooms.slots[index] != nullptr;
}

CRoom* Room_Get(int32_t index) {
    return Room_Exists(index) ? g_Rooms.slots[index] : nullptr;
}

const char* Room_GetName(int32_t index) {
    if (!Room_Exists(index)) return "<undefined>";
    const char* name = g_Rooms.names != nullptr ? g_Rooms.names[index] : nullptr;
    return name != nullptr ? name : "<undefined>";
}

int32_t Room_FindByName(const char* name) {
    return NameIndex().Find(name);
}

int32_t Room_FindByName(const char* name, uint32_t hash) {
    return NameIndex().Find(name, hash);
}

void Room_ForEachName(void (*visit)(void* context, const char* name), void* context) {
    NameIndex().ForEachName(visit, context);
}

int32_t Room_IndexOf(const CRoom* room) {
    if (room == nullptr) return -1;
    for (int32_t i = 0; i < g_Rooms.count; ++i)
        if (g_Rooms.slots[i] == room) return i;
    return -1;
}

void Room_GetIds(std::vector<int32_t>* ids) {
    if (ids == nullptr) return;
    for (int32_t i = 0; i < g_Rooms.count; ++i)
        if (g_Rooms.slots[i] != nullptr) ids->push_back(i);
}

int32_t Room_CountLoaded() {
    int32_t loaded = 0;
    for (int32_t i = 0; i < g_Rooms.count; ++i)
        if (g_Rooms.slots[i] != nullptr) ++loaded;
    return loaded;
}

// ---- The room order ----

int32_t Room_First() {
    return g_RoomOrder.count > 0 ? g_RoomOrder.indices[0] : -1;
}

int32_t Room_Last() {
    return g_RoomOrder.count > 0 ? g_RoomOrder.indices[g_RoomOrder.count - 1] : -1;
}

int32_t Room_Next(int32_t index) {
    const int32_t count = g_RoomOrder.count;
    if (count < 2) return -1;
    for (int32_t p = count - 2; p >= 0; --p)
        if (g_RoomOrder.indices[p] == index) return g_RoomOrder.indices[p + 1];
    return g_RoomOrder.indices[1];
}

int32_t Room_Previous(int32_t index) {
    const int32_t count = g_RoomOrder.count;
    if (count < 2) return -1;
    for (int32_t p = 1; p < count; ++p)
        if (g_RoomOrder.indices[p] == index) return g_RoomOrder.indices[p - 1];
    return g_RoomOrder.indices[count - 2];
}

bool Room_IsFirstInOrder(const CRoom* room) {
    return room != nullptr && Room_Get(Room_First()) == room;
}

void Room_LoadOrder(const uint8_t* indices, int32_t count) {
    s_loadedOrder.assign(size_t(count > 0 && indices != nullptr ? count : 0), 0);
    if (!s_loadedOrder.empty()) memcpy(s_loadedOrder.data(), indices, s_loadedOrder.size() * 4);
    g_RoomOrder.count = int32_t(s_loadedOrder.size());
    g_RoomOrder.indices = s_loadedOrder.empty() ? nullptr : s_loadedOrder.data();
}

void Room_FreeOrder() {
    if (g_RoomOrder.indices == s_loadedOrder.data() || g_RoomOrder.count == 0) g_RoomOrder = {0, nullptr};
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

// ---- Rooms made at run time ----

int32_t Room_Add() {
    int32_t index = -1;
    CRoom* room = Append(&index);
    room->CreateRecord();
    return index;
}

int32_t Room_Duplicate(int32_t source) {
    if (!Room_Exists(source)) return -1;
    CRoom* from = g_Rooms.slots[source];
    int32_t index = -1;
    CRoom* room = Append(&index);
    room->m_ownsRecord = true;
    room->CopyFrom(from, false, false);
    SetViewCamerasRoomLocal(room, true);
    return index;
}

bool Room_Assign(int32_t destination, int32_t source) {
    if (!Room_Exists(destination) || !Room_Exists(source)) return false;
    CRoom* from = g_Rooms.slots[source];
    Adopt();
    auto* room = new CRoom();
    s_ownedRooms.push_back(room);
    room->m_ownsRecord = true;
    // Instances are not created: a table room is an asset, and the next visit makes them from the
    // copied records.
    room->CopyFrom(from, false, false);
    // An assigned room keeps its view cameras across room ends, as a duplicated one does once the
    // builtin has taken it.
    SetViewCamerasRoomLocal(room, false);
    s_slots[size_t(destination)] = room;
    NameIndex().Invalidate();
    return true;
}

// ---- Loading and freeing ----

void Room_FreeLoaded() {
    if (g_Rooms.slots == s_slots.data()) g_Rooms = {0, nullptr, nullptr};
    g_RoomFirstCopied = false; // the next game's first room starts afresh
    for (CRoom* room : s_ownedRooms) delete room;
    for (char* name : s_ownedNames) QxFree(name);
    std::vector<CRoom*>().swap(s_ownedRooms);
    std::vector<char*>().swap(s_ownedNames);
    std::vector<CRoom*>().swap(s_slots);
    std::vector<const char*>().swap(s_names);
    NameIndex().Release();
}

void Room_FreeAll() {
    Room_FreeLoaded();
    g_Rooms = {0, nullptr, nullptr};
    Room_FreeOrder();
    g_RoomOrder = {0, nullptr};
    Display_ResetScaling();
}

void Room_KeepCopy(CRoom* room) {
    if (room != nullptr) s_keptRooms.push_back(room);
}

void Room_Shutdown() {
    CurrentRoomIndex = -1;
    for (CRoom* room : s_keptRooms) delete room;
    std::vector<CRoom*>().swap(s_keptRooms);
    for (CRoom* room : LiveRoomTable)
        if (room != nullptr && room == CurrentRoom) CurrentRoom = nullptr;
    LiveRoomTable_Free();
    Room_FreeLoaded();
    Room_FreeOrder();
    Layer_FreeQueuedLayers();
    Layer_EndScriptInstance();
    if (g_RoomCalls.resetDrawnFrames != nullptr) g_RoomCalls.resetDrawnFrames();
}

bool Room_Prepare() {
    return true;
}

bool ROOM_Load(uint32_t dataOffset, uint32_t dataSize) {
    Room_FreeLoaded();
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (!r.List(dataOffset, dataSize, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nROOM chunk at %u: its list of records lies outside the chunk\n", dataOffset);
        return false;
    }
    s_slots.assign(count, nullptr);
    s_names.assign(count, nullptr);
    Publish();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &offset);
        if (offset == 0) continue;
        auto* room = new CRoom();
        s_ownedRooms.push_back(room);
        s_slots[i] = room;
        bool loaded = false;
        try {
            loaded = room->LoadFromRecord(offset, nullptr);
        } catch (const QxMVLException&) {
            // A legacy list raised and the error was not ignored: the game cannot be loaded.
            GameData_SetError("Error on load\nROOM chunk at %u: room %u (%s) holds legacy backgrounds or tiles\n",
                              dataOffset, i, room->m_pName != nullptr ? room->m_pName : "unnamed");
        }
        if (!loaded) {
            // The record's own message names the record; the index tells which room of the list it is.
            const std::string why = GameData_GetError();
            GameData_SetError("%sROOM chunk at %u: room %u could not be loaded\n", why.c_str(), dataOffset, i);
            Room_FreeLoaded();
            return false;
        }
        if (room->m_pName != nullptr) s_names[i] = OwnName(room->m_pName);
    }
    // The loaded rooms' cameras keep their slots for good: new cameras are placed after them.
    if (g_CameraManager.m_lastHit >= 0) g_CameraManager.m_searchStart = g_CameraManager.m_lastHit;
    NameIndex().Invalidate();
    return true;
}
