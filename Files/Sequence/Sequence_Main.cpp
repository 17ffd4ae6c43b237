#include "Files/Sequence/Sequence_Main.h"

int32_t g_EventDataMap = -1;
