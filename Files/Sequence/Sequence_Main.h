// Sequences: the event-data map that sequence and sprite-message events expose.
#pragma once

#include <cstdint>

// The event-data map of the sequence or sprite-message event being run; -1 when none. Main thread only.
extern int32_t g_EventDataMap;

class CRoom;

// Runs one event (type, subtype) on the playing sequence instances of a room: the step events and,
// for the Other group, the system async event and broadcast messages. Sequences have no event
// functions bound yet, so nothing runs.
void Sequence_RunRoomEvent(CRoom* room, int32_t type, int32_t subtype);
