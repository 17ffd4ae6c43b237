#include "Files/Room/Room_CollectorRoots.h"

#include "Files/Room/Room.h"

bool Room_GetCollectorRoots(QxObjectBase* instances[3]) {
    if (g_CurrentRoom == nullptr) return false;
    // Rooms have no layer helper, camera manager or debugger link instances yet.
    for (int i = 0; i < 3; ++i) instances[i] = nullptr;
    return true;
}
