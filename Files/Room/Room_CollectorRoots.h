// What the collector asks of the rooms: the runner-owned instances that stay roots while a room is
// current.
#pragma once

#include <cstdint>

class QxObjectBase;

// The runner-owned instances: the layers' shared helper instance, the camera manager's instance and
// the debugger link's instance. Each owner sets its instance when it makes it and null when it frees
// it (none is set before its owner exists). Main thread only.
enum RoomRunnerInstance : int32_t {
    ROOM_RUNNER_LAYER_HELPER,
    ROOM_RUNNER_CAMERA_MANAGER,
    ROOM_RUNNER_DEBUGGER_LINK,
    ROOM_RUNNER_INSTANCE_COUNT
};
// A kind outside the list is ignored.
void Room_SetRunnerInstance(int32_t kind, QxObjectBase* instance);

// While a room is current: stores the layers' shared helper instance (the layer scripts' instance,
// g_LayerScriptInstance, while it exists; else the one set for that slot), the camera manager's instance
// and the debugger link's instance (null for each that does not exist) and returns true. Without a
// current room: false, nothing stored.
bool Room_GetCollectorRoots(QxObjectBase* instances[3]);
