/*
 * Passes a block through the attached bands in slot order, each working on the output of the one
 * before. Process copies the input first, takes strong references to the bands under the lock,
 * runs them without it, and puts the copy back when bypassed. SetBand and GetBand share only the
 * slots and that lock with it.
 */
#include "QxAL/src/Effects/EQEffect.h"

#include <algorithm>

EQEffect::EQEffect(const double* params, const AudioDeviceFormat&) {
    QxALMutex_Create(&m_bandsLock);
    SetBypass(params[0]);
}

EQEffect::~EQEffect() {
    QxALMutex_Destroy(&m_bandsLock);
}

void EQEffect::SetParam(uint32_t index, double value) {
    if (index == 0) SetBypass(value);
}

void EQEffect::SetBand(int32_t slot, const std::shared_ptr<AudioEffect>& effect) {
    if (slot < 0 || slot >= kBands) return;
    // Declared before the guard, so it is destroyed after it: the old reference taken over by the
    // swap is dropped with the mutex already released.
    std::weak_ptr<AudioEffect> previous = effect;
    QxALLockGuard hold(m_bandsLock);
    m_bands[slot].swap(previous);
}

std::shared_ptr<AudioEffect> EQEffect::GetBand(int32_t slot) const {
    if (slot < 0 || slot >= kBands) return nullptr;
    QxALLockGuard hold(m_bandsLock);
    return m_bands[slot].lock();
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
    // Strong references for the block: a band detached or released meanwhile finishes this block.
    std::shared_ptr<AudioEffect> bands[kBands];
    {
        // The lock covers only this copying, so SetBand never waits for the bands' processing.
        QxALLockGuard hold(m_bandsLock);
        for (int32_t i = 0; i < kBands; ++i) bands[i] = m_bands[i].lock();
    }
    for (const std::shared_ptr<AudioEffect>& effect : bands) {
        if (effect != nullptr) effect->Process(samples, channels, frames);
    }
    if (GetBypass() && haveDry) {
        for (int32_t f = 0; f < frames; ++f) {
            for (int32_t c = 0; c < n; ++c) samples[size_t(f) * channels + c] = m_dry.Get(c, f);
        }
    }
}
