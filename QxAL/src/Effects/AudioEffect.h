// Bus effects: the common base of every effect a bus slot or an EQ band can hold, its factory by
// type code, and the pieces the effects share (parameter clamps from the runner's parameter rows,
// smoothed gains, linear ramps).
//
// An effect processes blocks of interleaved float frames in place. Process runs on the mixing
// thread; SetParam on the game thread without a lock; Prepare on the game thread under the mixer's
// lock, which the mixing thread also holds for a whole block. Every field that SetParam writes and
// Process reads is therefore a relaxed atomic: a block may see a half-updated set of coefficients, but
// never a torn value.
//
// Channels: the effects with per-channel state keep it for 8 channels and touch the first
// min(channels, 8) samples of each frame; frames stay channels samples apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// The output device's format as the effects see it.
struct AudioDeviceFormat {
    int32_t sampleRate = 0; // hertz
    int32_t channels = 0;
};

constexpr int32_t kEffectMaxChannels = 8;
// 2 pi rounded to single precision, as the coefficient formulas take it.
constexpr double kTwoPiSingle = 6.2831854820251465;
// The one-pole smoother of gains and intensities, run once per frame whatever the device rate.
constexpr double kSmoothFeedback = 0.9741597840043463;
constexpr double kSmoothInput = 0.02584021599565367;
// Mix, time and feedback changes move linearly over this many frames.
constexpr int32_t kRampFrames = 720;

// A value one thread writes and another reads, without ordering: plain loads and stores on the
// machine, but no data race in the language.
template <typename T> class Relaxed {
public:
    Relaxed() = default;
    explicit Relaxed(T value) : m_value(value) {}
    T Load() const { return m_value.load(std::memory_order_relaxed); }
    void Store(T value) { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> m_value{};
};

// Anything that must adapt when the output device's format changes.
class DeviceDependent {
public:
    virtual void Prepare(const AudioDeviceFormat& format) = 0;

protected:
    ~DeviceDependent() = default;
};

class AudioEffect : public DeviceDependent {
public:
    AudioEffect();
    virtual ~AudioEffect() = default;
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Processes frames x channels interleaved samples in place; frames or channels below 1 do nothing
    // to the samples.
    virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
    // Index 0 is bypass for every effect; an unknown index changes nothing; NaN ends at the row's
    // minimum.
    virtual void SetParam(uint32_t index, double value) = 0;

    // The process-wide id: the n-th effect constructed (bus gain stages included) has id n - 1.
    int32_t GetId() const { return m_id; }
    // The value is limited to [0, 1] (NaN to 0); any nonzero value bypasses.
    void SetBypass(double value);
    bool GetBypass() const { return m_bypass.Load(); }

private:
    int32_t m_id;
    Relaxed<bool> m_bypass{false};
};

// The effect type codes of the runner's parameter rows.
enum AudioEffectCode : int32_t {
    AudioEffectCode_Bitcrusher = 0,
    AudioEffectCode_Delay = 1,
    AudioEffectCode_Gain = 2,
    AudioEffectCode_HPF2 = 3,
    AudioEffectCode_LPF2 = 4,
    AudioEffectCode_Reverb1 = 5,
    AudioEffectCode_Tremolo = 6,
    AudioEffectCode_PeakEQ = 7,
    AudioEffectCode_HiShelf = 8,
    AudioEffectCode_LoShelf = 9,
    AudioEffectCode_EQ = 10,
    AudioEffectCode_Compressor = 11,
    AudioEffectCode_Count = 12,
};

// A new effect of that type (object and reference count in one allocation) from params, which holds
// one value per row of the type's parameter table, bypass first; null params takes the rows'
// defaults. A type outside 0 to 11 gives an empty pointer and takes no id.
std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t type, const double* params,
                                                const AudioDeviceFormat& format);

// The number of parameter rows of a type (0 outside 0 to 11), and its row's default value.
int32_t AudioEffect_ParamCount(int32_t type);
double AudioEffect_ParamDefault(int32_t type, uint32_t index);

// Limits value to the type's row: above the maximum it becomes the maximum, then unless it is greater
// than the minimum it becomes the minimum (so NaN ends at the minimum).
double AudioEffect_Clamp(int32_t type, uint32_t index, double value);
double AudioEffect_ClampTo(double value, double minimum, double maximum);
// A frequency row's value: max(row minimum, min(0.45 x rate, value)); the row's maximum is not used.
double AudioEffect_LimitFrequency(int32_t type, uint32_t index, double value, int32_t sampleRate);

// A gain that follows its target through the one-pole smoother, one step per frame. The game thread
// may set the target (or both target and current); the mixing thread steps it.
class SmoothedGain {
public:
    void SetTarget(double value) { m_target.Store(value); }
    void SetBoth(double value) {
        m_target.Store(value);
        m_current.Store(value);
    }
    double Target() const { return m_target.Load(); }
    double Current() const { return m_current.Load(); }
    double Step() {
        double current = m_current.Load() * kSmoothFeedback + m_target.Load() * kSmoothInput;
        m_current.Store(current);
        return current;
    }

private:
    Relaxed<double> m_target{1.0};
    Relaxed<double> m_current{1.0};
};

// A value that moves linearly to its target over kRampFrames frames after each Set, reaching it
// exactly with the last of them.
class LinearRamp {
public:
    // Target and current at once, nothing left to move.
    void Reset(float value);
    void Set(float value);
    float Step();
    float Current() const { return m_current.Load(); }
    float Target() const { return m_target.Load(); }

private:
    Relaxed<float> m_target{0.0f};
    Relaxed<float> m_current{0.0f};
    Relaxed<float> m_step{0.0f};
    Relaxed<int32_t> m_remaining{0};
};
