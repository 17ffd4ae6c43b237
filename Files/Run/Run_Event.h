// Events: the event record CEvent, the numbering of event types, the current-event state that error
// reports and the event builtin variables read, the one dispatcher every event runs through with its
// guards and nesting limit, the running of time-line moments, and the texts that name an event in
// error messages. Main thread only.
#pragma once

#include <cstdint>

class CCode;
class CInstance;
class QxObjectBase;

// Event types.
constexpr int32_t EVENT_TYPE_CREATE = 0;
constexpr int32_t EVENT_TYPE_DESTROY = 1;
constexpr int32_t EVENT_TYPE_ALARM = 2;
constexpr int32_t EVENT_TYPE_STEP = 3;
constexpr int32_t EVENT_TYPE_COLLISION = 4;
constexpr int32_t EVENT_TYPE_KEYBOARD = 5;
constexpr int32_t EVENT_TYPE_MOUSE = 6;
constexpr int32_t EVENT_TYPE_OTHER = 7;
constexpr int32_t EVENT_TYPE_DRAW = 8;
constexpr int32_t EVENT_TYPE_KEY_PRESS = 9;
constexpr int32_t EVENT_TYPE_KEY_RELEASE = 10;
constexpr int32_t EVENT_TYPE_CLEAN_UP = 12;
constexpr int32_t EVENT_TYPE_GESTURE = 13;
constexpr int32_t EVENT_TYPE_PRE_CREATE = 14;
// The current event type while a time-line moment runs (the subtype is the moment's step number) and
// while room creation code runs.
constexpr int32_t EVENT_TYPE_TIMELINE = 100000;
constexpr int32_t EVENT_TYPE_ROOM_CREATION = -2;

// Subtypes of the "other" events that game state raises.
constexpr int32_t EVENT_OTHER_NO_MORE_LIVES = 6;
constexpr int32_t EVENT_OTHER_ANIMATION_END = 7;
constexpr int32_t EVENT_OTHER_END_OF_PATH = 8;
constexpr int32_t EVENT_OTHER_NO_MORE_HEALTH = 9;
constexpr int32_t EVENT_OTHER_USER0 = 10;

// An event body of an object or a time-line moment.
class CEvent {
public:
    CEvent() = default;
    // Deletes the code the event made when it was loaded (code handed to it is not its own).
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    bool IsValid() const { return true; }
    // Reads the event record at p inside the loaded game data image: its second word is the image
    // offset of the action record (0: none), whose int32 at +32 is a code index (-1: none). When the
    // game has code the event gets a new code entry of that index. False, with the load error set
    // (GameData_SetError), when the record or the action record lies outside the image or the index
    // names no code; the event then stays without code.
    bool LoadFromChunk(const uint8_t* p);
    // Runs the code, if any, with argument_relative cleared for its duration. A script error unwinds
    // through it with the flag restored.
    void Execute(CInstance* self, CInstance* other);
    // Gives the event code it does not own (null: none).
    void SetCode(CCode* code);

    CCode* m_pCode = nullptr;
    int32_t m_owner = -1; // the object whose record defined the event
private:
    bool m_ownsCode = false;
};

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
