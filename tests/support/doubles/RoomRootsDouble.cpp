// Stand-in for the rooms' collector roots until rooms are part of the runtime: no room is current
// unless a test says otherwise (support/RoomRoots.h).
#include "Files/Room/Room_CollectorRoots.h"
#include "support/RoomRoots.h"

namespace {
bool s_current = false;
QxObjectBase* s_roots[3] = {nullptr, nullptr, nullptr};
} // namespace

void TestRoom_SetCollectorRoots(bool current, QxObjectBase* layerHelper, QxObjectBase* cameraManager,
                                QxObjectBase* debuggerLink) {
    s_current = current;
    s_roots[0] = current ? layerHelper : nullptr;
    s_roots[1] = current ? cameraManager : nullptr;
    s_roots[2] = current ? debuggerLink : nullptr;
}

bool Room_GetCollectorRoots(QxObjectBase* instances[3]) {
    if (!s_current) return false;
    for (int i = 0; i < 3; ++i) instances[i] = s_roots[i];
    return true;
}
