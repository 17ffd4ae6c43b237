// Test control of the rooms' collector roots: makes a room current (a room of the helper's own, the
// previous current room put back when switched off) and sets the runner-owned instances through the
// rooms' own setter.
#pragma once

class QxObjectBase;

// current false: no room of the helper's is current and the three instances are cleared.
void TestRoom_SetCollectorRoots(bool current, QxObjectBase* layerHelper, QxObjectBase* cameraManager,
                                QxObjectBase* debuggerLink);
