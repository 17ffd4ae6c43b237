/*
 * Defines the current event's map id, initially -1 for none.
 */
#include "Files/Networking/AsyncLoadMap.h"

int32_t g_AsyncLoadMap = -1;
