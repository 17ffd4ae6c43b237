// The event record CEvent, one per event body of an object or a time-line moment, and the numbering
// of event types. Objects and time lines make and own the records when they load; the dispatch that
// runs them (PerformEvent and the passes) belongs to the runtime above. Main thread only.
#pragma once

#include <cstdint>

class CCode;
class CInstance;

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
// The Broadcast Message event: a sequence's or a sprite's message, its map in event_data.
constexpr int32_t EVENT_OTHER_BROADCAST_MESSAGE = 76;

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
