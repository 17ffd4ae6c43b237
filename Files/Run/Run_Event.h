// The event being run, kept for error reports and the event builtin variables, and the texts that
// name an event in error messages.
#pragma once

#include <cstdint>

// Event type of a time line moment and of room creation code in EventContext::type.
constexpr int32_t EVENT_TYPE_TIMELINE = 100000;
constexpr int32_t EVENT_TYPE_ROOM_CREATION = -2;

struct EventContext {
    int32_t type;        // object event type, EVENT_TYPE_TIMELINE or EVENT_TYPE_ROOM_CREATION
    int32_t subtype;     // event subtype; a time line's time step
    int32_t actionIndex; // 0-based action index (stays 0; event_action reads it)
    int32_t objectIndex; // the running event's object; the time line's index while one runs
    int32_t roomIndex;   // the current room
};
// Written by event dispatch, time lines, room start and the room draw passes; read by error reports.
extern EventContext g_EventContext;

// The event's description for error messages ("Create Event", "Alarm Event for alarm 3",
// "Keyboard Event for <Enter> Key", ..., "<Unknown Event>"), in a shared buffer valid until the next
// call.
const char* Event_GetDescription(int32_t type, int32_t subtype);

class CInstance;

// Nested events beyond this depth are refused.
constexpr int32_t EVENT_MAX_DEPTH = 32;
// Event types and the subtypes of the "other" events that game state raises.
constexpr int32_t EVENT_TYPE_OTHER = 7;
constexpr int32_t EVENT_OTHER_NO_MORE_LIVES = 6;
constexpr int32_t EVENT_OTHER_NO_MORE_HEALTH = 9;

// Runs the event of self's object (or its nearest ancestor that has it) with self and other, keeping
// the event context for the event's duration. Beyond EVENT_MAX_DEPTH nested events prints
// "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting" and
// runs nothing. False when nothing ran.
bool PerformEvent(CInstance* self, CInstance* other, int32_t type, int32_t subtype);
// Runs the event on every active instance of the current room, in room order (deleted, deactivated and
// destroyed instances are skipped). Nothing while a room change is pending.
void PerformEventOnAll(int32_t type, int32_t subtype);