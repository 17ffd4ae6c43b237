// Time lines: a list of moments, each a step number and one action to run when an instance's
// time-line position passes that step. An action word is a CEvent the time line owns (low bit 0), a
// script reference (script value x 2 + 1), or 0 for an empty action. Step numbers are ascending.
//
// Only the moments and what event dispatch and the loader read of them are here so far; the table
// operations of the time-line builtins come with the time lines themselves. Main thread only.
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

    // Deletes every event action and forgets every moment.
    void Clear();
    // Reads a time-line record inside the loaded game data image: +4 the moment count M, then M pairs
    // {i32 step number, u32 image offset of the moment's event record (0: an event without code)}.
    // False, with the load error set, when the moments or an event record lie outside the image; the
    // time line is then empty.
    bool LoadFromChunk(const uint8_t* record);
    // Adds a moment at step t running the script reference, after every moment with a smaller step;
    // a moment at t already there is left as it is. Returns the moment's index.
    int32_t AddMoment(int32_t t, int32_t script);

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
