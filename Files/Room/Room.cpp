/*
 * Defines the two globals that room and view code share.
 */
#include "Files/Room/Room.h"

CRoom* CurrentRoom = nullptr;
int32_t g_ViewCurrent = 0;
