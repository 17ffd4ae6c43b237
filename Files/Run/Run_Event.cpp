/*
 * Runs object events and time-line moments on instances, and turns event numbers into readable
 * descriptions. The instance-level entry points check the target's kind and the room state first,
 * then hand over to the free PerformEvent, which looks up the event, takes a depth level and
 * executes it. While an event or moment runs, CurrentEventScope publishes it in g_EventContext and
 * puts the outer one back afterwards, so events may nest. Both the context and the depth counter
 * are shared by all dispatches. The descriptions are built in static buffers that later calls
 * overwrite.
 */
#include "Files/Run/Run_Event.h"

#include <cstdio>

#include "Files/Code/CCode.h"
#include "Files/Code/Exception.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"

// CurrentEventScope replaces type, subtype and objectIndex only; the other fields are left alone
// by the dispatch here.
EventContext g_EventContext = {0, 0, 0, -1, -1};

namespace {

const char* KeyName(int32_t key) {
    // Shared by the formatted names below, so a returned name lasts only until the next one is
    // formatted.
    static char s_buffer[64];
    switch (key) {
    case 0:
        return "<no key>";
    case 1:
        return "<any key>";
    case 8:
        return "<Backspace>";
    case 9:
        return "<Tab>";
    case 13:
        return "<Enter>";
    case 16:
        return "<Shift>";
    case 17:
        return "<Ctrl>";
    case 18:
        return "<Alt>";
    case 27:
        return "<Escape>";
    case 32:
        return "<Space>";
    case 33:
        return "<Page Up>";
    case 34:
        return "<Page Down>";
    case 35:
        return "<End>";
    case 36:
        return "<Home>";
    case 37:
        return "<Left>";
    case 38:
        return "<Up>";
    case 39:
        return "<Right>";
    case 40:
        return "<Down>";
    case 45:
        return "<Insert>";
    case 46:
        return "<Delete>";
    case 106:
        return "Keypad *";
    case 107:
        return "Keypad +";
    case 109:
        return "Keypad -";
    case 110:
        return "Keypad .";
    case 111:
        return "Keypad /";
    default:
        break;
    }
    // These ranges are the ASCII digits and capital letters, so the code prints as its own
    // character: 65 gives "A-key".
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
        snprintf(s_buffer, sizeof s_buffer, "%c-key", char(key));
        return s_buffer;
    }
    // Keypad digits count from 96, so 101 gives "Keypad-5".
    if (key >= 96 && key <= 105) {
        snprintf(s_buffer, sizeof s_buffer, "Keypad-%d", key - 96);
        return s_buffer;
    }
    // Function keys count from 112: 112 gives "F1" and 123 gives "F12".
    if (key >= 112 && key <= 123) {
        snprintf(s_buffer, sizeof s_buffer, "F%d", key - 111);
        return s_buffer;
    }
    return "<unknown>";
}

const char* MouseEventName(int32_t n) {
    // Indexed directly by the event's subtype, so the null entries must stay to keep later names
    // in place; "Glob Left Button" has to remain at 50.
    static const char* const kNames[62] = {
        "Left Button",
        "Right Button",
        "Middle Button",
        "No Button",
        "Left Pressed",
        "Right Pressed",
        "Middle Pressed",
        "Left Released",
        "Right Released",
        "Middle Released",
        "Mouse Enter",
        "Mouse Leave",
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "Joystick 1 Left",
        "Joystick 1 Right",
        "Joystick 1 Up",
        "Joystick 1 Down",
        nullptr,
        "Joystick 1 Button 1",
        "Joystick 1 Button 2",
        "Joystick 1 Button 3",
        "Joystick 1 Button 4",
        "Joystick 1 Button 5",
        "Joystick 1 Button 6",
        "Joystick 1 Button 7",
        "Joystick 1 Button 8",
        nullptr,
        nullptr,
        "Joystick 2 Left",
        "Joystick 2 Right",
        "Joystick 2 Up",
        "Joystick 2 Down",
        nullptr,
        "Joystick 2 Button 1",
        "Joystick 2 Button 2",
        "Joystick 2 Button 3",
        "Joystick 2 Button 4",
        "Joystick 2 Button 5",
        "Joystick 2 Button 6",
        "Joystick 2 Button 7",
        "Joystick 2 Button 8",
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "Glob Left Button",
        "Glob Right Button",
        "Glob Middle Button",
        "Glob Left Pressed",
        "Glob Right Pressed",
        "Glob Middle Pressed",
        "Glob Left Released",
        "Glob Right Released",
        "Glob Middle Released",
        nullptr,
        "Mouse Wheel Up",
        "Mouse Wheel Down",
    };
    // The range is checked before the table is read. Gaps also give the placeholder, since the
    // caller prints the result with %s and must not get null.
    if (n < 0 || n >= 62 || kNames[n] == nullptr) return "<unknown>";
    return kNames[n];
}

const char* OtherEventName(int32_t n) {
    static char s_buffer[32];
    switch (n) {
    case 0:
        return "Outside Room";
    case 1:
        return "Intersect Boundary";
    case 2:
        return "Game Start";
    case 3:
        return "Game End";
    case 4:
        return "Room Start";
    case 5:
        return "Room End";
    case 6:
        return "No More Lives";
    case 7:
        return "Animation End";
    case 8:
        return "End Of Path";
    case 9:
        return "No More Health";
    case 30:
        return "Close Button";
    case 58:
        return "Animation Update";
    default:
        break;
    }
    // User events are numbered from 0 in the text: subtype 12 gives "User Defined 2".
    if (n >= 10 && n <= 25) {
        snprintf(s_buffer, sizeof s_buffer, "User Defined %d", n - 10);
        return s_buffer;
    }
    if (n >= 40 && n <= 47) {
        snprintf(s_buffer, sizeof s_buffer, "Outside View %d", n - 40);
        return s_buffer;
    }
    // Stops at 57 because 58 has its own name in the switch above.
    if (n >= 50 && n <= 57) {
        snprintf(s_buffer, sizeof s_buffer, "Boundary View %d", n - 50);
        return s_buffer;
    }
    return "<unknown>";
}

// Event_GetDescription comes here only for subtypes above 59. Every name is a literal, so no
// buffer is involved.
const char* AsyncEventName(int32_t n) {
    switch (n) {
    case 60:
        return "Image Loaded";
    case 61:
        return "Sound Loaded";
    case 62:
        return "HTTP";
    case 63:
        return "Dialog";
    case 67:
        return "Cloud";
    case 68:
        return "Networking";
    case 69:
        return "Steam";
    case 70:
        return "Social";
    case 71:
        return "Push";
    case 72:
        return "Save-Load";
    case 73:
        return "Audio Recording";
    case 74:
        return "Audio Playback";
    case 75:
        return "System Event";
    case 80:
        return "Audio Playback Ended";
    default:
        return "<unknown>";
    }
}

} // namespace

// Never returns null. Fixed names are literals, but the others share one static buffer, so a
// caller that keeps a description must copy it before asking for the next.
const char* Event_GetDescription(int32_t type, int32_t subtype) {
    static char s_buffer[512];
    switch (type) {
    case 0:
        return "Create Event";
    case 1:
        return "Destroy Event";
    case 8:
        return "Draw Event";
    case 14:
        return "PreCreate Event";
    case 2:
        snprintf(s_buffer, sizeof s_buffer, "Alarm Event for alarm %d", subtype);
        return s_buffer;
    case 3:
        snprintf(s_buffer, sizeof s_buffer, " Step Event%d", subtype);
        return s_buffer;
    case 4:
        snprintf(s_buffer, sizeof s_buffer, "Collision Event with %s", Object_GetName(subtype));
        return s_buffer;
    case 5:
    case 9:
    case 10: {
        // The three key events differ only in this prefix. Type 9 with key 65 reads "Key Press
        // Event for A-key Key".
        const char* prefix = type == 5   ? "Keyboard Event for "
                             : type == 9 ? "Key Press Event for "
                                         : "Key Release Event for ";
        snprintf(s_buffer, sizeof s_buffer, "%s%s%s", prefix, KeyName(subtype), " Key");
        return s_buffer;
    }
    case 6:
        snprintf(s_buffer, sizeof s_buffer, "%s%s", "Mouse Event for ", MouseEventName(subtype));
        return s_buffer;
    case 7:
        // Type 7 covers two groups of subtypes, split after 59: 58 reads "Other Event: Animation
        // Update", 62 reads "Async Event: HTTP".
        if (subtype <= 59)
            snprintf(s_buffer, sizeof s_buffer, "%s%s", "Other Event: ", OtherEventName(subtype));
        else
            snprintf(s_buffer, sizeof s_buffer, "Async Event: %s", AsyncEventName(subtype));
        return s_buffer;
    default:
        return "<Unknown Event>";
    }
}

// ---------------------------------------------------------------------------------------------
// Current event

CurrentEventScope::CurrentEventScope(int32_t type, int32_t subtype, int32_t objectIndex)
    : m_type(g_EventContext.type), m_subtype(g_EventContext.subtype),
      m_objectIndex(g_EventContext.objectIndex) {
    // The outer event's values were saved in the initialisers, so they can be overwritten now.
    g_EventContext.type = type;
    g_EventContext.subtype = subtype;
    g_EventContext.objectIndex = objectIndex;
}

// Runs on every way out of the dispatch, exceptions included, so the outer event finds its own
// values again after a nested one. Scopes must end in the reverse order of their creation.
CurrentEventScope::~CurrentEventScope() {
    g_EventContext.type = m_type;
    g_EventContext.subtype = m_subtype;
    g_EventContext.objectIndex = m_objectIndex;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

namespace {

// Number of dispatches currently nested in each other, across all instances.
int32_t s_eventDepth = 0;

// Holds one level of the dispatch depth for its lifetime.
class DepthScope {
public:
    // The increment is postfix: the outermost dispatch keeps 0 while the counter goes to 1.
    DepthScope() : m_depth(s_eventDepth++) {}
    ~DepthScope() { --s_eventDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
    // The depth before this level was taken.
    int32_t Outer() const { return m_depth; }

private:
    int32_t m_depth;
};

// The event types that reach persistent instances while a room change is pending.
bool RunsWhileRoomPending(int32_t type) {
    return type == EVENT_TYPE_CREATE || type == EVENT_TYPE_DESTROY || type == EVENT_TYPE_ALARM ||
           type == EVENT_TYPE_OTHER || type == EVENT_TYPE_PRE_CREATE;
}

// The guard shared by every dispatch to one instance, after the instance check.
bool Admits(const CInstance* instance, int32_t type, bool forced) {
    if (CurrentRoom == nullptr) return false;
    // Decided before the pending-room check, so a clean-up event also runs during a room change
    // and ignores the forced flag. It needs an instance that was created, and no raised error.
    if (type == EVENT_TYPE_CLEAN_UP)
        return !g_ErrorRaised && (instance->m_instanceFlags & INSTANCE_FLAG_CREATED) != 0;
    // A forced dispatch gets past a pending room change, but not past the missing room above.
    if (PendingRoom == ROOM_PENDING_NONE || forced) return true;
    // A persistent room makes all its instances count as persistent here.
    const bool persistent =
        (instance->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 || CurrentRoom->m_persistent;
    return persistent && RunsWhileRoomPending(type);
}

// The target as an instance; anything else raises the error and gives null.
CInstance* AsInstance(QxObjectBase* target) {
    // The kind is checked before the cast, which has no check of its own. The target must not be
    // null.
    if (target->m_objectKind == OBJECT_KIND_INSTANCE) return static_cast<CInstance*>(target);
    QxError_NoArgs("Attempt to dispatch event on non-instance object");
    return nullptr;
}

} // namespace

// Gives 0 outside any dispatch and 1 inside an outermost event.
int32_t Event_GetDepth() {
    return s_eventDepth;
}

// The object whose event is run is given apart from self, so an instance can run an event of an
// object other than its own. An unknown object or a missing event does nothing and raises no
// error.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    const CObject* object = Object_Get(objectIndex);
    if (object == nullptr) return;
    CEvent* event = object->FindEvent(type, subtype);
    if (event == nullptr) return;
    DepthScope depth;
    // Outer depths from 0 up to EVENT_MAX_DEPTH - 1 may run. A refused dispatch gives its level
    // back through the destructor of depth.
    if (depth.Outer() >= EVENT_MAX_DEPTH) {
        QxError_NoArgs(
            "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    // The context names the event's owner rather than the objectIndex passed in, which matters
    // when the lookup finds an event owned by another object.
    CurrentEventScope current(type, subtype, event->m_owner);
    event->Execute(self, other);
}

bool CInstance::PerformEvent(QxObjectBase* target, CInstance* other, int32_t objectIndex, int32_t type,
                             int32_t subtype, bool forced) {
    if (target == nullptr) return false;
    CInstance* instance = AsInstance(target);
    // On a wrong kind AsInstance has already raised the error. The call below needs its leading
    // colons, because this member function hides the free one of the same name.
    if (instance == nullptr || !Admits(instance, type, forced)) return false;
    ::PerformEvent(instance, other, objectIndex, type, subtype);
    // True says that the instance was admitted, not that its object had such an event.
    return true;
}

bool PerformEventOnInstance(QxObjectBase* instance, CInstance* other, int32_t type, int32_t subtype) {
    if (instance == nullptr) return false;
    bool dispatched = false;
    // The whole dispatch, including the kind check that may raise an error, runs inside the guard.
    // The result is set only after PerformEvent has returned, so a dispatch that is broken off
    // still reports false.
    VM_TopLevelGuard([&] {
        CInstance* target = AsInstance(instance);
        if (target == nullptr || !Admits(target, type, false)) return;
        PerformEvent(target, other, target->m_objectIndex, type, subtype);
        dispatched = true;
    });
    return dispatched;
}

void PerformEventOnAll(int32_t type, int32_t subtype) {
    // With a room change already pending nothing is sent, not even to persistent instances.
    if (PendingRoom != ROOM_PENDING_NONE || CurrentRoom == nullptr) return;
    for (CInstance *i = CurrentRoom->m_pActiveFirst, *next; i != nullptr; i = next) {
        // Read before the event runs, since the event may take this instance off the list.
        next = i->m_pRoomNext;
        if ((i->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0) continue;
        CInstance* instance = AsInstance(i);
        // Checked again for each instance, because an earlier event in this loop may have asked
        // for a room change; from then on only persistent instances get the types that are still
        // allowed.
        if (instance == nullptr || !Admits(instance, type, false)) continue;
        // Each instance serves as its own other.
        PerformEvent(instance, instance, instance->m_objectIndex, type, subtype);
    }
}

// ---------------------------------------------------------------------------------------------
// Time-line moments

void TimeLine_ExecuteMoment(CInstance* self, CInstance* other, int32_t timelineIndex, int32_t moment) {
    // Moments have no persistent exception: any pending room change holds them back.
    if (PendingRoom != ROOM_PENDING_NONE) return;
    const CTimeLine* timeline = TimeLine_Get(timelineIndex);
    if (timeline == nullptr) return;
    // One word holds either of two things: 0 means no action, an odd value a script number shifted
    // left by one, an even value the address of a CEvent. This relies on such addresses being
    // even.
    const uintptr_t action = timeline->GetMomentEvent(moment);
    if (action == 0) return;
    // For a moment the subtype carries its time and the objectIndex field carries the time line's
    // index.
    CurrentEventScope current(EVENT_TYPE_TIMELINE, timeline->GetMomentTime(moment), timelineIndex);
    if ((action & 1u) != 0) {
        // Dropping the tag bit gives the script number, and numbers below 100000 are raised into
        // the id range: 11 becomes 5 and then 100005, while 200015 becomes 100007 and stays.
        const auto v = int32_t(uint32_t(action >> 1));
        const int32_t id = v >= 100000 ? v : v + 100000;
        RValue result;
        // The result is given a defined value before the guard and the script see it. What the
        // script returns is not used.
        RValue_SetUndefined(&result);
        RValueRelease keep{&result};
        Script_Execute(id, self, other, 0, &result, nullptr);
    } else {
        // The event is executed directly, without the lookup and depth level of PerformEvent, so a
        // moment does not count towards the nesting limit itself.
        reinterpret_cast<CEvent*>(action)->Execute(self, other);
    }
}
