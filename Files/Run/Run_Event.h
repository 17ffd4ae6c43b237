// Event dispatch: the current-event state that error reports and the event builtin variables read,
// the one dispatcher every event runs through with its guards and nesting limit, the running of
// time-line moments, and the texts that name an event in error messages. The event record CEvent and
// the numbering of event types come with it (Files/Object/CEvent.h). Main thread only.
#pragma once

#include <cstdint>

#include "Files/Object/CEvent.h"

class CInstance;
class QxObjectBase;

// The event being run, kept for error reports and the event builtin variables.
struct EventContext {
    int32_t type;        // object event type, EVENT_TYPE_TIMELINE or EVENT_TYPE_ROOM_CREATION
    int32_t subtype;     // event subtype (event_number); a time line's step number
    int32_t actionIndex; // 0-based action index (stays 0: every event has one action; event_action)
    int32_t objectIndex; // event_object: the object that defined the running code; a time line's index
    int32_t roomIndex;   // the room whose creation code runs
};
// Written by event dispatch, time lines, room start and the room draw passes; read by error reports.
// Outside any event it keeps the values of the last restore.
extern EventContext g_EventContext;

// Sets the current event's type, subtype and object for its lifetime and puts the previous three
// back however the scope ends.
class CurrentEventScope {
public:
    CurrentEventScope(int32_t type, int32_t subtype, int32_t objectIndex);
    ~CurrentEventScope();
    CurrentEventScope(const CurrentEventScope&) = delete;
    CurrentEventScope& operator=(const CurrentEventScope&) = delete;

private:
    int32_t m_type, m_subtype, m_objectIndex;
};

// Nested dispatches beyond this depth are refused.
constexpr int32_t EVENT_MAX_DEPTH = 32;
// The number of PerformEvent calls running now.
int32_t Event_GetDepth();

// Runs the event (type, subtype) of the object with that index, its own or inherited, on self with
// other; nothing when there is no such object or event. The current event becomes the event's owner,
// type and subtype while it runs. The 33rd nested dispatch raises "PerformEvent recursion depth failure
// - check for infinite loops, check objects for parenting" and runs nothing. The depth and the current
// event are restored however the event ends.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);

// The guarded dispatch to one instance with an explicit object is CInstance::PerformEvent
// (Files/Instance/Instance.h).
// The same unforced, with the instance's own object; false for null. A script exception that escapes
// the event is reported by VM_UnhandledException, which ends the process.
bool PerformEventOnInstance(QxObjectBase* instance, CInstance* other, int32_t type, int32_t subtype);
// The event on every instance of the current room's active list, in room order, self and other both
// the instance. Instances flagged deleted, deactivated or waiting to be destroyed are passed over;
// each successor is read before the event runs, so the event may destroy or move its instance.
// Nothing while a room change is pending; one requested during the walk leaves the rest of it to
// persistent instances (or a persistent room) and the types the pending guard admits. A script
// exception travels on to the caller.
void PerformEventOnAll(int32_t type, int32_t subtype);

// Runs moment `moment` of the time line: a script reference calls the script, an event runs with
// the current event set to (EVENT_TYPE_TIMELINE, the moment's step number, the time line's index).
// Nothing while a room change is pending, for a missing time line or an empty action.
void TimeLine_ExecuteMoment(CInstance* self, CInstance* other, int32_t timelineIndex, int32_t moment);

// The event's description for error messages ("Create Event", "Alarm Event for alarm 3",
// "Collision Event with obj_wall", "Keyboard Event for <Enter> Key", ..., "<Unknown Event>"), in a
// shared buffer valid until the next call.
const char* Event_GetDescription(int32_t type, int32_t subtype);
