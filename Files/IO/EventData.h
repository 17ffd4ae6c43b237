// event_data: the ds_map of the event being run when that event carries one (a gesture, a sequence or
// sprite message), else -1. Whoever raises such an event sets it around the event and puts -1 back.
// Main thread only.
#pragma once

#include <cstdint>

extern int32_t g_EventDataMap;
