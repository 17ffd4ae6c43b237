/*
 * Creates effects by type code and holds the parameter handling they share. AudioEffect_Create
 * checks the code, fills in missing parameters from the rows' defaults and calls the matching
 * entry of a constructor table. The clamp functions look up the same rows, so construction and
 * later parameter changes can use the same limits. LinearRamp keeps its state in relaxed atomics
 * and moves one step per call.
 */
#include "QxAL/src/Effects/AudioEffect.h"

#include <algorithm>

#include "Files/Runner/FixedTables.h"
#include "QxAL/src/Effects/Biquad.h"
#include "QxAL/src/Effects/DelayReverb.h"
#include "QxAL/src/Effects/Dynamics.h"
#include "QxAL/src/Effects/EQEffect.h"
#include "QxAL/src/Effects/TremoloEffect.h"

namespace {

std::atomic<int32_t> g_nextEffectId{0};

static_assert(int32_t(AudioEffect_Count) == int32_t(AudioEffectCode_Count),
              "the library's codes are the parameter rows'");

// Null when the type has no such row; a type outside the table has a count of 0, so every index
// fails.
const AudioParamDescriptor* Row(int32_t type, uint32_t index) {
    const AudioParamTable& table = AudioEffect_GetParamTable(type);
    if (index >= uint32_t(table.count)) return nullptr;
    return &table.params[index];
}

template <typename Effect>
std::shared_ptr<AudioEffect> Make(const double* params, const AudioDeviceFormat& format) {
    return std::make_shared<Effect>(params, format);
}

using Maker = std::shared_ptr<AudioEffect> (*)(const double*, const AudioDeviceFormat&);
// Indexed by type code.
constexpr Maker kMakers[AudioEffectCode_Count] = {
    Make<BitcrusherEffect>, Make<DelayEffect>,   Make<GainEffect>,    Make<HPF2Effect>,
    Make<LPF2Effect>,       Make<Reverb1Effect>, Make<TremoloEffect>, Make<PeakEQEffect>,
    Make<HiShelfEffect>,    Make<LoShelfEffect>, Make<EQEffect>,      Make<CompressorEffect>,
};

} // namespace

// The atomic increment gives effects constructed on different threads distinct ids.
AudioEffect::AudioEffect() : m_id(g_nextEffectId.fetch_add(1)) {}

void AudioEffect::SetBypass(double value) {
    // For example, 0.3 bypasses, while -1 is limited to 0 and does not.
    m_bypass.Store(AudioEffect_ClampTo(value, 0.0, 1.0) != 0.0);
}

std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t type, const double* params,
                                                const AudioDeviceFormat& format) {
    if (type < 0 || type >= AudioEffectCode_Count) return nullptr;
    // Room for eight values, so no type's parameter table may have more rows than that.
    double defaults[8] = {};
    if (params == nullptr) {
        for (int32_t i = 0; i < AudioEffect_ParamCount(type); ++i)
            defaults[i] = AudioEffect_ParamDefault(type, i);
        params = defaults;
    }
    return kMakers[type](params, format);
}

int32_t AudioEffect_ParamCount(int32_t type) {
    return AudioEffect_GetParamTable(type).count;
}

double AudioEffect_ParamDefault(int32_t type, uint32_t index) {
    const AudioParamDescriptor* row = Row(type, index);
    return row != nullptr ? row->defaultValue : 0.0;
}

double AudioEffect_ClampTo(double value, double minimum, double maximum) {
    if (value > maximum) value = maximum;
    // Written as a negation because NaN fails every comparison: it passes the line above and is
    // caught here.
    if (!(value > minimum)) value = minimum;
    return value;
}

double AudioEffect_Clamp(int32_t type, uint32_t index, double value) {
    const AudioParamDescriptor* row = Row(type, index);
    if (row == nullptr) return value;
    return AudioEffect_ClampTo(value, row->minimum, row->maximum);
}

double AudioEffect_LimitFrequency(int32_t type, uint32_t index, double value, int32_t sampleRate) {
    const AudioParamDescriptor* row = Row(type, index);
    const double minimum = row != nullptr ? row->minimum : 10.0;
    // At 48000 Hz the top is 21600 Hz. The minimum is applied after it and wins when a low or zero
    // rate puts the top below it.
    const double top = 0.45 * sampleRate;
    if (top < value) value = top;
    if (!(value > minimum)) value = minimum;
    return value;
}

void LinearRamp::Reset(float value) {
    m_target.Store(value);
    m_current.Store(value);
    m_step.Store(0.0f);
    m_remaining.Store(0);
}

void LinearRamp::Set(float value) {
    m_target.Store(value);
    // Starts from the current value, so a Set during a ramp bends it without a jump and takes the
    // full 720 frames again. From 0 to 0.72, each step is 0.001.
    m_step.Store((value - m_current.Load()) / float(kRampFrames));
    m_remaining.Store(kRampFrames);
}

float LinearRamp::Step() {
    int32_t remaining = m_remaining.Load();
    if (remaining < 1) {
        float target = m_target.Load();
        m_current.Store(target);
        m_step.Store(0.0f);
        m_remaining.Store(0);
        return target;
    }
    // The last step lands on the target itself: summed float steps would stop a rounding short of it.
    float current = remaining == 1 ? m_target.Load() : m_current.Load() + m_step.Load();
    m_current.Store(current);
    m_remaining.Store(remaining - 1);
    return current;
}
