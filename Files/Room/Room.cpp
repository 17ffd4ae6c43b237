#include "Files/Room/Room.h"

CRoom* g_CurrentRoom = nullptr;
int32_t g_ViewCurrent = 0;
