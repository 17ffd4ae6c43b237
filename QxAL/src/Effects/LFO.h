// A wavetable oscillator giving one control value in [0, 1] per frame, for the tremolo. The five
// waveforms (0 falling ramp, 1 rising ramp, 2 sine, 3 square, 4 triangle) are process-wide tables of
// 512 doubles from the host allocator, built by the first Init and shared by every oscillator.
//
// Threads: tables are built on the game thread when an effect is made and only read afterwards. The
// rate, shape and offset may be set from the game thread while the mixing thread calls Next, so they
// (and the phase that SetOffset moves) are relaxed atomics.
#pragma once

#include <cstdint>

#include "QxAL/src/Effects/AudioEffect.h"

class LFO {
public:
    static constexpr int32_t kTableSize = 512;
    static constexpr int32_t kShapes = 5;

    LFO() { Init(); }
    // The initial state (rate 48,000 Hz, shape 0, frequency 1 Hz, phase 0, increment 0, offset 0), and
    // any missing table built; when one cannot be allocated building stops there, and the next Init
    // tries again (meanwhile Next gives 1 for the shapes without a table).
    void Init();
    void SetSampleRate(int32_t rate);
    // Clamped to [0, 20] Hz.
    void SetFrequency(double hz);
    // Clamped to [0, 4].
    void SetShape(int32_t shape);
    // Moves the phase by the change of offset, wrapped into [0, 1).
    void SetOffset(double offset);
    // The fractional part of position (plus the stored offset when addOffset), in [0, 1).
    void SetPhase(double position, bool addOffset);
    double Phase() const { return m_phase.Load(); }
    int32_t Shape() const { return m_shape.Load(); }
    double Frequency() const { return m_frequency.Load(); }
    double Increment() const { return m_increment.Load(); }
    double Offset() const { return m_offset.Load(); }
    // The value at the phase, interpolated between table points (point 511 pairs with point 0); then
    // the phase advances by the increment.
    double Next();

    // The tables (null when missing), and their release: the library's shutdown, and tests that count
    // host blocks, free them; a later Init builds them again.
    static const double* Table(int32_t shape);
    static void ReleaseTables();

private:
    Relaxed<int32_t> m_sampleRate{48000};
    Relaxed<int32_t> m_shape{0};
    Relaxed<double> m_frequency{1.0};
    Relaxed<double> m_phase{0.0};
    Relaxed<double> m_increment{0.0};
    Relaxed<double> m_offset{0.0};
};
