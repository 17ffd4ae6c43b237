/*
 * Processes interleaved float blocks in place, mixing each channel's dry sample with a signal fed
 * back through that channel's own memory. The delay reads its line before writing input plus
 * feedback to it, while the reverb sums parallel combs and passes the sum through all-passes in
 * series. Prepare sizes the memory from the format and has to run before Process, so both
 * constructors end with it. SetParam stores settings or starts ramps that Process picks up. A
 * failed allocation leaves a count or size of 0, which the processing loops skip.
 */
#include "QxAL/src/Effects/DelayReverb.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

#include "QxAL/src/QxALInternal.h"

namespace {

// Row 0 serves even channels and row 1 odd ones. Every length in row 1 is 23 frames longer than
// the one above it, so the echoes of a left and right pair do not coincide.
constexpr int32_t kCombTunings[2][Reverb1Effect::kCombs] = {
    {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
    {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640},
};
constexpr int32_t kAllPassTunings[2][Reverb1Effect::kAllPasses] = {{556, 441, 341, 225},
                                                                   {579, 464, 364, 248}};
// Eight comb outputs are summed and each comb builds up through its feedback, so the input is
// scaled well down first.
constexpr float kReverbInputGain = 0.015f;
constexpr float kAllPassFeedback = 0.5f;

// Denormals and zeros (all exponent bits clear) become 0, so silence costs no more than sound.
inline float Flush(float value) {
    return (std::bit_cast<uint32_t>(value) & 0x7f800000u) == 0 ? 0.0f : value;
}

// The % operator keeps the sign of the dividend, so a negative remainder needs one more size:
// index -1 in a line of 5 gives -1, then 4. The size must be at least 1.
inline int64_t Wrap(int64_t index, int64_t size) {
    index %= size;
    return index < 0 ? index + size : index;
}

} // namespace

DelayLine::~DelayLine() {
    QxAL_Free(m_positions);
}

void DelayLine::Resize(int32_t channels, int32_t frames) {
    channels = std::max(channels, int32_t{1});
    frames = std::max(frames, int32_t{1});
    // This compares with the old width, so it must come before AudioBuffer::Resize changes it.
    // Positions kept from a longer line may lie past the new end; Write and Read both reduce them
    // modulo the frame count.
    if (m_positions == nullptr || channels > GetWidth()) {
        QxAL_Free(m_positions);
        m_positions = static_cast<int32_t*>(QxAL_Alloc(size_t(channels) * sizeof(int32_t)));
        m_positionCount = m_positions != nullptr ? channels : 0;
    }
    AudioBuffer::Resize(channels, frames);
}

void DelayLine::Write(int32_t channel, float value) {
    const int32_t frames = GetHeight();
    if (channel < 0 || channel >= m_positionCount || frames < 1) return;
    const int32_t position = int32_t((int64_t(m_positions[channel]) + 1) % frames);
    m_positions[channel] = position;
    Set(channel, position, value);
}

// Blends the two stored frames on either side of the wanted time. At a rate of 1000, 0.0025 s is
// 2.5 frames: from position 1 in a line of 5001, n is -1, so a comes from frame 5000, b from the
// older frame 4999, and each weighs half.
float DelayLine::Read(int32_t channel, double seconds) const {
    const int32_t frames = GetHeight();
    if (channel < 0 || channel >= m_positionCount || frames < 1) return 0.0f;
    const double d = double(m_rate) * seconds;
    const double whole = std::floor(d);
    // Converting a double too large for the integer is undefined, so huge distances stop at
    // INT32_MAX; the comparison also sends a NaN there.
    const int64_t back = d < double(INT32_MAX) ? int64_t(whole) : int64_t(INT32_MAX);
    const int64_t n = int64_t(m_positions[channel]) - back;
    const float a = Get(channel, int32_t(Wrap(n, frames)));
    const float b = Get(channel, int32_t(Wrap(n - 1, frames)));
    return float(a + (b - a) * (d - whole));
}

DelayEffect::DelayEffect(const double* params, const AudioDeviceFormat& format) {
    SetBypass(params[0]);
    m_time.Reset(float(AudioEffect_Clamp(AudioEffectCode_Delay, 1, params[1])));
    m_feedback.Reset(float(AudioEffect_Clamp(AudioEffectCode_Delay, 2, params[2])));
    m_mix.Reset(float(AudioEffect_Clamp(AudioEffectCode_Delay, 3, params[3])));
    Prepare(format);
}

void DelayEffect::Prepare(const AudioDeviceFormat& format) {
    // The extra frame keeps the full five seconds reachable: 48000 gives 240001 frames, and
    // reading 240000 back does not wrap round onto the position itself.
    const double frames = std::floor(double(float(format.sampleRate) * 5.0f)) + 1.0;
    // A rate of 0 or less, or one whose five seconds overflow, gets a line of one frame.
    m_line.Resize(format.channels, frames > 0.0 && frames <= double(INT32_MAX) ? int32_t(frames) : 1);
    // Read turns seconds into frames with this rate, so it has to change together with the line's
    // length.
    m_line.SetRate(format.sampleRate);
}

void DelayEffect::SetParam(uint32_t index, double value) {
    const float v = float(AudioEffect_Clamp(AudioEffectCode_Delay, index, value));
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        m_time.Set(v);
        break;
    case 2:
        m_feedback.Set(v);
        break;
    case 3:
        m_mix.Set(v);
        break;
    default:
        break;
    }
}

// Bypass only sets the wet share to 0: the line is still fed and the ramps still step, so the
// echoes are current when bypass ends. The pointer moves on by the caller's channel count, which
// keeps frames aligned when fewer channels are run.
void DelayEffect::Process(float* samples, int32_t channels, int32_t frames) {
    if (frames < 1) return;
    // The two counts can differ: positions are kept when the channel count shrinks, and there are
    // none if their allocation failed.
    const int32_t prepared = std::min(m_line.PositionCount(), m_line.GetWidth());
    const int32_t n = std::clamp(channels, int32_t{0}, prepared);
    const bool bypass = GetBypass();
    for (int32_t f = 0; f < frames; ++f, samples += std::max(channels, int32_t{0})) {
        const float t = m_time.Step();
        const float g = m_feedback.Step();
        const float m = m_mix.Step();
        const float wet = bypass ? 0.0f : m;
        for (int32_t c = 0; c < n; ++c) {
            // Read comes before Write, so the stored value can include the feedback; even a time
            // of 0 yields the previous frame.
            const float delayed = m_line.Read(c, t);
            const float x = samples[c];
            m_line.Write(c, float(g * delayed + x));
            samples[c] = delayed * wet + float(x * (1.0f - wet));
        }
    }
}

Reverb1Effect::Reverb1Effect(const double* params, const AudioDeviceFormat& format) {
    SetBypass(params[0]);
    // The same scaling as in SetParam: a size of 0.5 becomes a comb feedback of 0.84. Both
    // settings must be stored before UpdateRoom, which reads the two together.
    m_roomSize.Store(float(AudioEffect_Clamp(AudioEffectCode_Reverb1, 1, params[1])) * 0.28f + 0.7f);
    m_damping.Store(float(AudioEffect_Clamp(AudioEffectCode_Reverb1, 2, params[2])) * 0.4f);
    UpdateRoom();
    m_mix.Reset(float(AudioEffect_Clamp(AudioEffectCode_Reverb1, 3, params[3])));
    Prepare(format);
}

Reverb1Effect::~Reverb1Effect() {
    for (int32_t c = 0; c < kEffectMaxChannels; ++c) FreeChannel(c);
}

// The two damping weights add up to 1, so the comb's low-pass leaves a steady signal at its level.
void Reverb1Effect::UpdateRoom() {
    const float damp1 = std::clamp(m_damping.Load(), 0.0f, 1.0f);
    m_feedback.Store(std::clamp(m_roomSize.Load(), 0.0f, 1.0f));
    m_damp1.Store(damp1);
    m_damp2.Store(1.0f - damp1);
}

void Reverb1Effect::MakeChannel(int32_t channel) {
    FreeChannel(channel);
    const int32_t parity = channel & 1;
    auto make = [](Filter& filter, int32_t size) {
        filter.buffer = static_cast<float*>(QxAL_Alloc(size_t(size) * sizeof(float)));
        // A size of 0 marks a filter without memory, and Process steps over it.
        filter.size = filter.buffer != nullptr ? size : 0;
    };
    for (int32_t i = 0; i < kCombs; ++i) make(m_combs[channel][i], kCombTunings[parity][i]);
    for (int32_t i = 0; i < kAllPasses; ++i) make(m_allPasses[channel][i], kAllPassTunings[parity][i]);
}

void Reverb1Effect::FreeChannel(int32_t channel) {
    for (Filter& filter : m_combs[channel]) {
        QxAL_Free(filter.buffer);
        filter = Filter{};
    }
    for (Filter& filter : m_allPasses[channel]) {
        QxAL_Free(filter.buffer);
        filter = Filter{};
    }
}

void Reverb1Effect::Prepare(const AudioDeviceFormat& format) {
    const int32_t wanted = std::clamp(format.channels, int32_t{0}, kEffectMaxChannels);
    // At most one of these loops runs. Going from 2 channels to 6 makes channels 2 to 5, while the
    // first two keep their buffers and their sounding tails.
    for (int32_t c = m_prepared; c < wanted; ++c) MakeChannel(c);
    for (int32_t c = wanted; c < m_prepared; ++c) FreeChannel(c);
    m_prepared = wanted;
}

void Reverb1Effect::SetParam(uint32_t index, double value) {
    const float v = float(AudioEffect_Clamp(AudioEffectCode_Reverb1, index, value));
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        m_roomSize.Store(v * 0.28f + 0.7f);
        UpdateRoom();
        break;
    case 2:
        m_damping.Store(v * 0.4f);
        UpdateRoom();
        break;
    case 3:
        m_mix.Set(v);
        break;
    default:
        break;
    }
}

void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t n = m_prepared;
    if (channels < 1 || frames < 1 || n < 1) return;
    const bool bypass = GetBypass();
    const float feedback = m_feedback.Load(), damp1 = m_damp1.Load(), damp2 = m_damp2.Load();
    for (int32_t f = 0; f < frames; ++f, samples += n) {
        const float m = m_mix.Step();
        const float wet = bypass ? 0.0f : m;
        const float dry = 1.0f - wet;
        for (int32_t c = 0; c < n; ++c) {
            const float x = samples[c];
            const float input = x * kReverbInputGain;
            float sum = 0.0f;
            for (Filter& comb : m_combs[c]) {
                if (comb.size < 1) continue;
                const float out = Flush(comb.buffer[comb.position]);
                // A one-pole low-pass inside the feedback loop: more damp1 keeps more of the
                // previous value, so high frequencies fade sooner with each pass. Flushing here
                // and at the read stops a dying tail from lingering in denormals.
                comb.store = Flush(comb.store * damp1 + out * damp2);
                comb.buffer[comb.position] = comb.store * feedback + input;
                if (++comb.position >= comb.size) comb.position = 0;
                sum += out;
            }
            float v = sum;
            for (Filter& pass : m_allPasses[c]) {
                if (pass.size < 1) continue;
                // A single 1 entering an empty all-pass leaves as -1 at once, returns as 1 after
                // size frames, then as 0.5, halving on each further round.
                const float out = Flush(pass.buffer[pass.position]);
                pass.buffer[pass.position] = out * kAllPassFeedback + v;
                v = out - v;
                if (++pass.position >= pass.size) pass.position = 0;
            }
            samples[c] = x * dry + v * wet;
        }
    }
}
