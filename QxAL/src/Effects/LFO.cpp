/*
 * Steps a phase through shared waveform tables and returns one interpolated value per call. The
 * setters turn rate and frequency into a phase increment, and Next reads the table at the phase
 * before adding that increment. Tables are filled completely before their pointer is published, so
 * a reader finds either null or a finished table.
 */
#include "QxAL/src/Effects/LFO.h"

#include <atomic>
#include <cmath>
#include <numbers>

#include "QxAL/src/QxALInternal.h"

namespace {

std::atomic<double*> g_tables[LFO::kShapes] = {};
// With the tables, the free of the allocator that gave them: the host's tables may change before they
// are released.
void (*g_tablesFree)(void*) = nullptr;
std::atomic<bool> g_tablesBuilt{false};

// x runs from 0 up to but not including 1. The sine is shifted to start at its lowest point: 0
// gives 0, 0.25 gives 0.5 and 0.5 gives 1.
double TableValue(int32_t shape, double x) {
    switch (shape) {
    case 0:
        return 1.0 - x;
    case 1:
        return x;
    case 2:
        return (std::sin(2.0 * std::numbers::pi * x - std::numbers::pi / 2.0) + 1.0) / 2.0;
    case 3:
        return x < 0.5 ? 0.0 : 1.0;
    default:
        return x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
    }
}

void BuildTables() {
    if (g_tablesBuilt.load()) return;
    for (int32_t shape = 0; shape < LFO::kShapes; ++shape) {
        // A table left from an earlier, incomplete build is kept. The flag is set only once every
        // shape has one, so a failed allocation lets the next Init carry on from there.
        if (g_tables[shape].load() != nullptr) continue;
        auto* table = static_cast<double*>(QxAL_Alloc(LFO::kTableSize * sizeof(double)));
        if (table == nullptr) return;
        for (int32_t i = 0; i < LFO::kTableSize; ++i)
            table[i] = TableValue(shape, double(i) / LFO::kTableSize);
        g_tablesFree = g_QxALHost.allocator.Free;
        g_tables[shape].store(table);
    }
    g_tablesBuilt.store(true);
}

struct TablesAtExit {
    ~TablesAtExit() { LFO::ReleaseTables(); }
} g_tablesAtExit;

} // namespace

void LFO::Init() {
    m_sampleRate.Store(48000);
    m_shape.Store(0);
    m_frequency.Store(1.0);
    m_phase.Store(0.0);
    // With an increment of 0 the phase stands still until SetSampleRate or SetFrequency computes
    // one.
    m_increment.Store(0.0);
    m_offset.Store(0.0);
    BuildTables();
}

const double* LFO::Table(int32_t shape) {
    if (shape < 0 || shape >= kShapes) return nullptr;
    return g_tables[shape].load();
}

void LFO::ReleaseTables() {
    g_tablesBuilt.store(false);
    for (auto& slot : g_tables) {
        // The exchange empties the slot as it takes the pointer, so a second release, such as the
        // one at exit, finds nothing to free.
        double* table = slot.exchange(nullptr);
        if (table != nullptr && g_tablesFree != nullptr) g_tablesFree(table);
    }
}

void LFO::SetSampleRate(int32_t rate) {
    m_sampleRate.Store(rate);
    // The increment is in cycles per frame: 5 Hz at 48000 is 1/9600, one cycle in 9600 frames.
    m_increment.Store(rate > 0 ? m_frequency.Load() / rate : 0.0);
}

void LFO::SetFrequency(double hz) {
    const double frequency = AudioEffect_ClampTo(hz, 0.0, 20.0);
    m_frequency.Store(frequency);
    const int32_t rate = m_sampleRate.Load();
    m_increment.Store(rate > 0 ? frequency / rate : 0.0);
}

void LFO::SetShape(int32_t shape) {
    m_shape.Store(shape < 0 ? 0 : shape > kShapes - 1 ? kShapes - 1 : shape);
}

void LFO::SetOffset(double offset) {
    // Only the difference from the old offset moves the phase, so setting the same offset twice
    // has no further effect. Phase 0.9 with the offset going from 0 to 0.25 gives 1.15, wrapped to
    // 0.15.
    double phase = m_phase.Load() + offset - m_offset.Load();
    if (std::isfinite(phase))
        phase -= std::floor(phase);
    else
        phase = 0.0;
    m_phase.Store(phase);
    m_offset.Store(offset);
}

void LFO::SetPhase(double position, bool addOffset) {
    double phase = addOffset ? position + m_offset.Load() : position;
    phase = std::isfinite(phase) ? phase - std::trunc(phase) : 0.0;
    // trunc keeps the sign, so -0.25 becomes 0.75. A tiny negative value can round up to exactly
    // 1.0 here, which the next line turns into 0.
    if (phase < 0.0) phase += 1.0;
    m_phase.Store(phase >= 1.0 ? 0.0 : phase);
}

double LFO::Next() {
    const double* table = Table(m_shape.Load());
    // Without a table the phase does not advance either.
    if (table == nullptr) return 1.0;
    const double phase = m_phase.Load();
    const double p = phase * kTableSize;
    int32_t k = int32_t(p);
    const double f = p - k;
    k = k < 0 ? 0 : k;
    // Phase 0.25 falls on point 128 exactly. A phase of exactly 1.0 gives k = 512, and the modulo
    // takes points 0 and 1 instead of reading past the table.
    const double low = k < kTableSize ? table[k] : table[(k - kTableSize) % kTableSize];
    const double high = k < kTableSize - 1 ? table[k + 1] : table[(k - (kTableSize - 1)) % kTableSize];
    double next = phase + m_increment.Load();
    while (next >= 1.0) next -= 1.0;
    m_phase.Store(next);
    return low + (high - low) * f;
}
