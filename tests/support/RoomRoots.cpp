#include "support/RoomRoots.h"

#include "Files/Room/Room.h"
#include "Files/Room/Room_CollectorRoots.h"

namespace {
CRoom* s_room = nullptr;         // the helper's room, made on first use and kept for the process
CRoom* s_previousRoom = nullptr; // the current room before the helper's was made current
} // namespace

void TestRoom_SetCollectorRoots(bool current, QxObjectBase* layerHelper, QxObjectBase* cameraManager,
                                QxObjectBase* debuggerLink) {
    if (s_room == nullptr) s_room = new CRoom();
    if (current && CurrentRoom != s_room) {
        s_previousRoom = CurrentRoom;
        CurrentRoom = s_room;
    } else if (!current && CurrentRoom == s_room) {
        CurrentRoom = s_previousRoom;
        s_previousRoom = nullptr;
    }
    Room_SetRunnerInstance(ROOM_RUNNER_LAYER_HELPER, current ? layerHelper : nullptr);
    Room_SetRunnerInstance(ROOM_RUNNER_CAMERA_MANAGER, current ? cameraManager : nullptr);
    Room_SetRunnerInstance(ROOM_RUNNER_DEBUGGER_LINK, current ? debuggerLink : nullptr);
}
