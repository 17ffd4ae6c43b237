// Time lines: a list of moments, each a step number and one action to run when an instance's
// time-line position passes that step. An action word is a CEvent the time line owns (low bit 0), a
// script reference (script value x 2 + 1), or 0 for an empty action. Step numbers are ascending.
//
// The time line owns the CEvent actions and deletes them when a moment goes; it never deletes a
// script reference. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CEvent;

class CTimeLine {
public:
    CTimeLine() = default;
    // Deletes the events of the moments.
    ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // Deletes every event action (script references are only forgotten) and forgets every moment.
    void Clear();
    // Reads a time-line record inside the loaded game data image: +4 the moment count M, then M pairs
    // {i32 step number, u32 image offset of the moment's event record (0: an event without code)}.
    // False, with the load error set, when the count is negative, the moments or an event record lie
    // outside the image; the time line is then empty.
    bool LoadFromChunk(const uint8_t* record);
    // Checks every moment's action in order, with the current event type set to the time-line type
    // and the subtype to each moment's step number (through g_TimeLineCalls). False at the first
    // action that fails its check.
    bool Prepare();
    // Adds a moment at step t running the script reference, after every moment with a smaller step;
    // a moment at t already there is left as it is. Returns the moment's index.
    int32_t AddMoment(int32_t t, int32_t script);
    // The moment at step t runs the script reference from now on: the action it had is deleted when it
    // is an event. Without a moment at t it is added as AddMoment does. Returns the moment's index.
    int32_t InsertMomentIndex(int32_t t, int32_t script);
    // Takes the action of the moment at step t away: the actions of the later moments move down one
    // place and the last moment keeps its step with an empty action, so the moment count stays. Nothing
    // when no moment has step t.
    void ClearMoment(int32_t t);

    int32_t GetMomentCount() const { return int32_t(m_actions.size()); }
    // The step number of moment i, 0 outside the moments.
    int32_t GetMomentTime(int32_t i) const;
    // The action word of moment i, 0 outside the moments.
    uintptr_t GetMomentEvent(int32_t i) const;
    // The first moment at step t, -1 when none.
    int32_t FindMoment(int32_t t) const;
    // The first moment whose step is at or after x (the moment count past the last step, 0 when
    // there are no moments); the last moment whose step is at or before x (-1 when none).
    int32_t FindFirstMomentAtOrAfter(double x) const;
    int32_t FindLastMomentAtOrBefore(double x) const;

private:
    std::vector<uintptr_t> m_actions;
    std::vector<int32_t> m_times;
};

// The action word of a script reference.
constexpr uintptr_t TimeLine_ScriptAction(int32_t script) {
    return (uintptr_t(uint32_t(script)) << 1) | 1u;
}

// What a time line's preparation sets of the current event, which lives with event dispatch above
// the time lines. Event dispatch installs it at start-up (Files/Run/Run_Hooks.cpp); a null entry sets
// nothing.
struct TimeLineCalls {
    void (*setEventType)(int32_t type);
    void (*setEventSubtype)(int32_t subtype);
    void (*setEventObject)(int32_t objectIndex);
};
extern TimeLineCalls g_TimeLineCalls;
