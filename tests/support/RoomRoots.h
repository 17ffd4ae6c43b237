// Test control of the rooms' collector roots (support/doubles/RoomRootsDouble.cpp stands in for the
// rooms subsystem): whether a room is current and its three runner-owned instances.
#pragma once

class QxObjectBase;

// current false: no room (the instances are forgotten).
void TestRoom_SetCollectorRoots(bool current, QxObjectBase* layerHelper, QxObjectBase* cameraManager,
                                QxObjectBase* debuggerLink);
