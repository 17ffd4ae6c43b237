// Rooms: the room being run (the room class is Room_Class.h, its layers Room_Layers.h and
// Room_LayerOps.h) and the view being drawn. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"

class CInstance;

// The room being run; null before the first room.
extern CRoom* CurrentRoom;
// The number of the view being drawn (set by the view update and the room draw).
extern int32_t g_ViewCurrent;
