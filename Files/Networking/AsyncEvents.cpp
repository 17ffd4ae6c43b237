/*
 * Defines g_AsyncLoadMap with -1 as its starting value.
 */
#include "Files/Networking/AsyncEvents.h"

int32_t g_AsyncLoadMap = -1;
