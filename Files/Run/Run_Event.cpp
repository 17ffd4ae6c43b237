#include "Files/Run/Run_Event.h"

#include <cstdio>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_State.h"

EventContext g_EventContext = {0, 0, 0, -1, -1};

namespace {

const char* KeyName(int32_t key) {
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
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
        snprintf(s_buffer, sizeof s_buffer, "%c-key", char(key));
        return s_buffer;
    }
    if (key >= 96 && key <= 105) {
        snprintf(s_buffer, sizeof s_buffer, "Keypad-%d", key - 96);
        return s_buffer;
    }
    if (key >= 112 && key <= 123) {
        snprintf(s_buffer, sizeof s_buffer, "F%d", key - 111);
        return s_buffer;
    }
    return "<unknown>";
}

const char* MouseEventName(int32_t n) {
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
    if (n >= 10 && n <= 25) {
        snprintf(s_buffer, sizeof s_buffer, "User Defined %d", n - 10);
        return s_buffer;
    }
    if (n >= 40 && n <= 47) {
        snprintf(s_buffer, sizeof s_buffer, "Outside View %d", n - 40);
        return s_buffer;
    }
    if (n >= 50 && n <= 57) {
        snprintf(s_buffer, sizeof s_buffer, "Boundary View %d", n - 50);
        return s_buffer;
    }
    return "<unknown>";
}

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
        snprintf(s_buffer, sizeof s_buffer, " Step Event%s", Object_GetName(subtype));
        return s_buffer;
    case 5:
    case 9:
    case 10: {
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
        if (subtype <= 59)
            snprintf(s_buffer, sizeof s_buffer, "%s%s", "Other Event: ", OtherEventName(subtype));
        else
            snprintf(s_buffer, sizeof s_buffer, "Async Event: %s", AsyncEventName(subtype));
        return s_buffer;
    default:
        return "<Unknown Event>";
    }
}

namespace {
int32_t s_eventDepth = 0;
} // namespace

bool PerformEvent(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    if (self == nullptr || self->m_pObject == nullptr) return false;
    CCode* code = self->m_pObject->FindEventCode(type, subtype);
    if (code == nullptr) return false;
    if (s_eventDepth >= EVENT_MAX_DEPTH) {
        g_MainConsole->Output(
            "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting\n");
        return false;
    }
    // The context and depth come back however the event ends, a script error unwinding included.
    struct Restore {
        EventContext saved;
        ~Restore() {
            g_EventContext = saved;
            --s_eventDepth;
        }
    } restore{g_EventContext};
    ++s_eventDepth;
    g_EventContext.type = type;
    g_EventContext.subtype = subtype;
    g_EventContext.objectIndex = self->m_pObject->m_index;
    RValue result;
    RValue_SetUndefined(&result);
    Code_Execute(self, other, code, &result, 1);
    RValue_Destroy(&result);
    return true;
}

void PerformEventOnAll(int32_t type, int32_t subtype) {
    if (PendingRoom != ROOM_PENDING_NONE || g_CurrentRoom == nullptr) return;
    for (CInstance *i = g_CurrentRoom->m_pActiveFirst, *next; i != nullptr; i = next) {
        next = i->m_pRoomNext;
        if (!i->IsActive()) continue;
        PerformEvent(i, i, type, subtype);
    }
}
