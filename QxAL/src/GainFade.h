// A value that moves linearly to a target over a time in milliseconds: the gain of assets, sound
// instances and audio groups. Every fade that is moving sits on one process-wide active list, which the
// library tick walks (GainFade_UpdateActive); a fade that reaches its target leaves it.
//
// Times are the library clock's steady nanoseconds (QxAL_Now), so a test that installs its own clock
// moves fades by hand.
//
// Threads: fades and the active list are the game thread's alone.
#pragma once

#include <cstddef>
#include <cstdint>

class GainFade {
public:
    GainFade() = default;
    // A fade leaves the active list as it goes, so the list never points at a freed record.
    ~GainFade();
    GainFade(const GainFade&) = delete;
    GainFade& operator=(const GainFade&) = delete;

    // Current, start and target become the value; the times 0. The fade is not moved off the list.
    void Init(float value);
    float Get() const { return m_current; }
    float GetTarget() const { return m_target; }
    // Leaves the active list first. Milliseconds of 0 or less (or NaN) jump: current = target = value,
    // the end time now. Otherwise the fade starts from where it is now and joins the head of the list.
    void Set(double milliseconds, float target);
    // Now at or past the end time: current = target and false (finished). Otherwise current moves to
    // its place on the line between start and target, and true.
    bool Update();

private:
    float m_current = 1.0f;
    float m_start = 1.0f;
    float m_target = 1.0f;
    float m_difference = 0.0f;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    float m_reciprocal = 0.0f; // 1 / duration in nanoseconds
};

// Updates every fade on the active list; those that finished leave it.
void GainFade_UpdateActive();
// Takes the fade off the active list (nothing when it is not on it).
void GainFade_Remove(const GainFade* fade);
// Whether the fade is on the active list, and how many are.
bool GainFade_IsActive(const GainFade* fade);
size_t GainFade_ActiveCount();
