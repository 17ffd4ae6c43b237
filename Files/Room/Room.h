// Rooms: the room being run holds its active instances in one list, in room order.
//
// Only that list is here so far; layers, views and drawing come with the rooms themselves.
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;

class CRoom {
public:
    // Appends the instance to the active list (room order).
    void AddActiveInstance(CInstance* instance);
    // Takes the instance off the active list; nothing when it is not on it.
    void RemoveActiveInstance(CInstance* instance);

    int32_t m_instanceCount = 0; // instances on the active list
    CInstance* m_pActiveFirst = nullptr;
    CInstance* m_pActiveLast = nullptr;
};

// The room being run; null before the first room.
extern CRoom* g_CurrentRoom;
