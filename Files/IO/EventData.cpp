#include "Files/IO/EventData.h"

int32_t g_EventDataMap = -1;
