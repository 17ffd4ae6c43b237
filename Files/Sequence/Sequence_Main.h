// Sequences: the event-data map that sequence and sprite-message events expose.
#pragma once

#include <cstdint>

// The event-data map of the sequence or sprite-message event being run; -1 when none. Main thread only.
extern int32_t g_EventDataMap;
