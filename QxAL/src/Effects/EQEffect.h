// The equaliser: eight band slots, each a weak reference to another effect (the game attaches its
// low cut, shelves, peaks and high cut there), run in slot order on the block. Bypassed, the bands still
// run (their state stays current) and the dry input is restored afterwards. Parameters: only 0 bypass.
#pragma once

#include <memory>

#include "QxAL/src/AudioBuffer.h"
#include "QxAL/src/Effects/AudioEffect.h"
#include "QxAL/src/QxALInternal.h"

class EQEffect final : public AudioEffect {
public:
    static constexpr int32_t kBands = 8;

    // Makes the host mutex that guards the band slots.
    EQEffect(const double* params, const AudioDeviceFormat& format);
    ~EQEffect() override;
    // The bands are prepared as effects of their own.
    void Prepare(const AudioDeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint32_t index, double value) override;

    // Slot 0 to 7 takes a weak reference to effect (or none); other slots change nothing. The game
    // thread may do this while the mixing thread processes: the slots are read under the EQ's own host
    // mutex at the start of each block, and a band whose effect was released is skipped.
    void SetBand(int32_t slot, const std::shared_ptr<AudioEffect>& effect);
    std::shared_ptr<AudioEffect> GetBand(int32_t slot) const;

private:
    QxALMutex m_bandsLock = nullptr;
    std::weak_ptr<AudioEffect> m_bands[kBands];
    AudioBuffer m_dry;
};
