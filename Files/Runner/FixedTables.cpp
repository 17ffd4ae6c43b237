/*
 * Holds the limits and defaults of the audio parameters and hands them out by effect type. Each
 * descriptor array is wrapped as a pointer with its count, and the wrapped tables stand in
 * enumeration order, so a lookup is a range check and an index. Everything is constant with static
 * storage, so the returned references stay valid for the whole run.
 */
#include "Files/Runner/FixedTables.h"

namespace {

// Shared by every table as its first entry. Being an integer parameter, a value of 0.7 is floored
// to 0 and only 1 or more gives 1.
constexpr AudioParamDescriptor kBypass = {"bypass", 0, 1, 0, true};

constexpr AudioParamDescriptor kBitcrusher[] = {
    kBypass,
    {"gain", 0, kAudioParamMax, 1.0, false},
    {"factor", 1, 100, 20, true},
    {"resolution", 2, 16, 8, true},
    {"mix", 0, 1, 0.8, false},
};
constexpr AudioParamDescriptor kDelay[] = {
    kBypass,
    {"time", 0, 5, 0.2, false},
    {"feedback", 0, 1, 0.5, false},
    {"mix", 0, 1, 0.35, false},
};
constexpr AudioParamDescriptor kGain[] = {
    kBypass,
    {"gain", 0, kAudioParamMax, 0.5, false},
};
constexpr AudioParamDescriptor kHPF2[] = {
    kBypass,
    {"cutoff", 10, 21600, 1500, false},
    {"q", 1, 100, 1.5, false},
};
constexpr AudioParamDescriptor kLPF2[] = {
    kBypass,
    {"cutoff", 10, 21600, 500, false},
    {"q", 1, 100, 1.5, false},
};
constexpr AudioParamDescriptor kReverb1[] = {
    kBypass,
    {"size", 0, 1, 0.7, false},
    {"damp", 0, 1, 0.1, false},
    {"mix", 0, 1, 0.35, false},
};
// The shape is floored after clamping, which leaves the five values 0 to 4: 3.9 becomes 3, and 7
// becomes 4.
constexpr AudioParamDescriptor kTremolo[] = {
    kBypass,
    {"rate", 0, 20, 5, false},
    {"intensity", 0, 1, 1, false},
    {"offset", 0, 1, 0, false},
    {"shape", 0, 4, 0, true},
};
// The gain's minimum lies just above zero, so a gain of 0 is raised to 0.000001, while the plain
// gain effect accepts 0.
constexpr AudioParamDescriptor kPeakEQ[] = {
    kBypass,
    {"freq", 10, 21600, 1500, false},
    {"q", 1, 100, 1, false},
    {"gain", 0.000001, kAudioParamMax, 0.01, false},
};
constexpr AudioParamDescriptor kHiShelf[] = {
    kBypass,
    {"freq", 10, 21600, 5000, false},
    {"q", 1, 100, 1, false},
    {"gain", 0.000001, kAudioParamMax, 0.01, false},
};
constexpr AudioParamDescriptor kLoShelf[] = {
    kBypass,
    {"freq", 10, 21600, 500, false},
    {"q", 1, 100, 1, false},
    {"gain", 0.000001, kAudioParamMax, 0.01, false},
};
constexpr AudioParamDescriptor kEQ[] = {kBypass};
constexpr AudioParamDescriptor kCompressor[] = {
    kBypass,
    {"ingain", 0, kAudioParamMax, 1, false},
    {"threshold", 0.001, 1, 0.125, false},
    {"ratio", 1, kAudioParamMax, 4, false},
    {"attack", 0.001, 0.1, 0.05, false},
    {"release", 0.01, 1, 0.25, false},
    {"outgain", 0, kAudioParamMax, 1, false},
};
constexpr AudioParamDescriptor kAudioBus[] = {
    kBypass,
    {"gain", 0, kAudioParamMax, 1.0, false},
};

// N is deduced from the array, so a count follows when a descriptor is added or removed; kDelay
// gives 4.
template <int32_t N> constexpr AudioParamTable TableOf(const AudioParamDescriptor (&params)[N]) {
    return {params, N};
}

// Indexed by AudioEffectType.
constexpr AudioParamTable kEffectTables[AudioEffect_Count] = {
    TableOf(kBitcrusher), TableOf(kDelay),   TableOf(kGain),    TableOf(kHPF2),
    TableOf(kLPF2),       TableOf(kReverb1), TableOf(kTremolo), TableOf(kPeakEQ),
    TableOf(kHiShelf),    TableOf(kLoShelf), TableOf(kEQ),      TableOf(kCompressor),
};
constexpr AudioParamTable kAudioBusTable = TableOf(kAudioBus);
// With no descriptors behind it, callers must check the count before reading params[0].
constexpr AudioParamTable kNoParams = {nullptr, 0};

} // namespace

const AudioParamTable& AudioEffect_GetParamTable(int32_t type) {
    // The parameter is a plain integer, so both ends are checked; AudioEffect_Count itself, 12, is
    // already outside.
    if (type < 0 || type >= AudioEffect_Count) return kNoParams;
    return kEffectTables[type];
}

const AudioParamTable& AudioBus_GetParamTable() {
    return kAudioBusTable;
}
