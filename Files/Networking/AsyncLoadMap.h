// The asynchronous event being run: the id of the ds_map that scripts see as async_load.
#pragma once

#include <cstdint>

// The map of the asynchronous event being run; -1 outside one. Main thread only.
extern int32_t g_AsyncLoadMap;
