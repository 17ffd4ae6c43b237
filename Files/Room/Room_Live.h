// The rooms a game has entered: the live copies by room index, and the instances carried from the
// room that ends into the room that starts next. Room start and end (Files/Run/Run_Room.h) fill and
// empty them; a saved game replaces them. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CRoom;

// The live copy of each room index: made from the room asset when the room is first entered, kept
// after the room ends only when the room is persistent. Empty entries are null. The table owns its
// copies.
extern std::vector<CRoom*> LiveRoomTable;

// The live copy of the room index; null for an empty entry or an index outside the table.
CRoom* LiveRoomTable_Get(int32_t index);
// Deletes every copy with the instances it still holds, and empties the table.
void LiveRoomTable_Free();

// The instances carried from one room into the next, each with a copy of the name of the layer it was
// on (null when it had no layer or its layer was made by the system). Entries that a game start
// releases become null and are passed over. The list owns the names, not the instances.
struct CarriedInstanceList {
    CInstance** m_pItems;
    char** m_pLayerNames;
    int32_t m_count;
    int32_t m_capacity;
};
extern CarriedInstanceList CarriedInstances;

// Frees the names and empties the list; both arrays get room for `capacity` entries.
void CarriedInstances_Reset(int32_t capacity);
// Appends the instance with a copy of the layer name (null: none); a full list grows both arrays to the
// new count + 5 entries.
void CarriedInstances_Append(CInstance* instance, const char* layerName);
// Frees the names and both arrays; the count becomes 0. The instances are not touched.
void CarriedInstances_Free();
// True when a non-null entry holds an instance with that id.
bool CarriedInstances_HoldsId(int32_t id);
