// Rooms: the room being run (the room class is Room_Class.h, its layers Room_Layers.h and
// Room_LayerOps.h), the view being drawn and the instances waiting for a depth change. Main thread
// only.
#pragma once

#include <cstdint>

#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"

class CInstance;

// The room being run; null before the first room.
extern CRoom* g_CurrentRoom;
// The number of the view being drawn (set by the view update and the room draw).
extern int32_t g_ViewCurrent;

// Instances whose depth changed since the layers were last sorted.
struct DepthChangeList {
    CInstance** m_pItems;
    int32_t m_count;
    int32_t m_capacity;
};
extern DepthChangeList g_DepthChangeList;
// Appends the instance unless it is already on the list (the storage starts at 32 entries and
// doubles).
void DepthChangeList_Add(CInstance* instance);
bool DepthChangeList_Contains(const CInstance* instance);
// Takes the instance off the list (the list closes up); nothing when it is not on it.
void DepthChangeList_Remove(const CInstance* instance);
// Empties the list and frees its storage.
void DepthChangeList_Free();
