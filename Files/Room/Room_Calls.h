// What the rooms call in the runtime above them: events on instances and the rollback session's frame
// numbers. Installed by Run_InstallHooks; a null entry means that part is not installed, and the room
// goes on without it (no event runs, frame 0).
#pragma once

#include <cstdint>

class CInstance;

struct RoomCalls {
    // The event (type, subtype) of the instance's own object on the instance.
    void (*performEvent)(CInstance* instance, int32_t type, int32_t subtype);
    int64_t (*syncedFrame)();   // the rollback session's last synced frame
    int64_t (*rollbackFrame)(); // the frame the rollback session is running
};
extern RoomCalls g_RoomCalls;
