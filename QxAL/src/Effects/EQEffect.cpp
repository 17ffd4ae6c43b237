#include "QxAL/src/Effects/EQEffect.h"

#include <algorithm>

EQEffect::EQEffect(const double* params, const AudioDeviceFormat&) {
    SetBypass(params[0]);
}

void EQEffect::SetParam(uint32_t index, double value) {
    if (index == 0) SetBypass(value);
}

void EQEffect::SetBand(int32_t slot, const std::shared_ptr<AudioEffect>& effect) {
    if (slot < 0 || slot >= kBands) return;
    m_bands[slot].store(effect);
}

std::shared_ptr<AudioEffect> EQEffect::GetBand(int32_t slot) const {
    if (slot < 0 || slot >= kBands) return nullptr;
    return m_bands[slot].load().lock();
}

void EQEffect::Process(float* samples, int32_t channels, int32_t frames) {
    if (channels < 1 || frames < 1) return;
    const int32_t n = std::min(channels, kEffectMaxChannels);
    m_dry.Resize(n, frames);
    // Without room for the dry copy the bands still run; only the restore of a bypass is lost.
    const bool haveDry = m_dry.GetWidth() == n && m_dry.GetHeight() == frames;
    if (haveDry) {
        for (int32_t f = 0; f < frames; ++f) {
            for (int32_t c = 0; c < n; ++c) m_dry.Set(c, f, samples[size_t(f) * channels + c]);
        }
    }
    for (auto& band : m_bands) {
        if (std::shared_ptr<AudioEffect> effect = band.load().lock())
            effect->Process(samples, channels, frames);
    }
    if (GetBypass() && haveDry) {
        for (int32_t f = 0; f < frames; ++f) {
            for (int32_t c = 0; c < n; ++c) samples[size_t(f) * channels + c] = m_dry.Get(c, f);
        }
    }
}
