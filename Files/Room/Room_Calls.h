// What the rooms and the instances' life cycle call in the runtime above them: events on instances,
// the rollback session's state and frame numbers, and the frame counter game end resets; and what the
// instances' life cycle, which the rooms call, reads of the rooms: the current room and the unlinking
// of an instance from its lists. Installed by Run_InstallHooks; a null entry means that part is not
// installed, and the caller goes on without it (no event runs, no session, frame 0, no current room).
// The table is defined with the instances' life cycle (Instance_Lifecycle.cpp).
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

struct RoomCalls {
    // The event (type, subtype) of the instance's own object on the instance.
    void (*performEvent)(CInstance* instance, int32_t type, int32_t subtype);
    int64_t (*syncedFrame)();   // the rollback session's last synced frame
    int64_t (*rollbackFrame)(); // the frame the rollback session is running
    bool (*rollbackActive)();   // whether a rollback session runs
    void (*resetDrawnFrames)(); // the drawn-frame counter back to 0 (game end)
    CRoom* (*currentRoom)();    // the room that runs, null before the first
    // Takes the instance off the current room's lists if it is on one (CRoom::UnlinkInactiveInstance).
    void (*unlinkInstance)(CInstance* instance);
};
extern RoomCalls g_RoomCalls;
