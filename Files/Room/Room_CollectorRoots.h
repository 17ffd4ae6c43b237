// What the collector asks of the rooms: the runner-owned instances that stay roots while a room is
// current.
#pragma once

class QxObjectBase;

// While a room is current: stores the layers' shared helper instance, the camera manager's instance
// and the debugger link's instance (null for each that does not exist) and returns true. Without a
// current room: false, nothing stored.
bool Room_GetCollectorRoots(QxObjectBase* instances[3]);
