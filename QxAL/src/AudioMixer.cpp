/*
 * Mixes a block of audio: a bus runs its effects and gain over its own buffer, the buses are
 * summed into the main bus, and the main bus is processed and added to the output. PrepareBuffers
 * has to size and clear the buffers before a block is filled and passed to Mix. One lock, owned by
 * the mixer and lent to the buses, covers slot changes, emitter routing, buffer sizing and the
 * mix. Effects are shared between the mixer's table and the bus slots, so either may let go first.
 */
#include "QxAL/src/AudioMixer.h"

#include <algorithm>
#include <utility>

namespace {

// Adds channels x frames samples of a bus buffer into out; a buffer smaller than that (its memory
// could not be had) adds what it holds.
void AddInto(float* out, const AudioBuffer& buffer, int32_t channels, int32_t frames) {
    if (out == nullptr || channels < 1 || frames < 1) return;
    const size_t wanted = size_t(channels) * size_t(frames);
    const size_t held = size_t(buffer.GetWidth()) * size_t(buffer.GetHeight());
    const float* in = buffer.GetData();
    // A buffer whose allocation failed has dimensions 0, so n is 0 and its null data is not read.
    for (size_t i = 0, n = std::min(wanted, held); i < n; ++i) out[i] += in[i];
}

} // namespace

AudioBus::AudioBus(int32_t id, QxALMutex graphLock) : m_id(id), m_graphLock(graphLock) {}

std::shared_ptr<AudioEffect> AudioBus::GetSlot(int32_t slot) const {
    if (slot < 0 || slot >= kSlots) return nullptr;
    QxALLockGuard hold(m_graphLock);
    // The copy made under the lock keeps the effect alive for the caller even if the slot is
    // changed right afterwards.
    return m_slots[slot];
}

void AudioBus::SetSlot(int32_t slot, std::shared_ptr<AudioEffect> effect) {
    if (slot < 0 || slot >= kSlots) return;
    std::shared_ptr<AudioEffect> previous;
    {
        QxALLockGuard hold(m_graphLock);
        previous = std::exchange(m_slots[slot], std::move(effect));
    }
    // previous is released here, outside the lock: an effect's destructor frees host memory.
}

void AudioBus::AddEmitter(AudioEmitter* emitter) {
    if (std::find(m_emitters.begin(), m_emitters.end(), emitter) == m_emitters.end())
        m_emitters.push_back(emitter);
}

void AudioBus::RemoveEmitter(AudioEmitter* emitter) {
    std::erase(m_emitters, emitter);
}

// Relies on Mix holding the graph lock while it walks the slots and emitters. Returning early
// leaves the samples as they are, and Mix still adds them, so a bypassed bus is heard without
// effects or gain.
void AudioBus::Process(int32_t channels, int32_t frames) {
    if (GetBypass()) return;
    if (m_id != 0 && m_emitters.empty()) return;
    if (m_buffer.GetWidth() < channels || m_buffer.GetHeight() < frames) return;
    float* samples = m_buffer.GetData();
    for (const std::shared_ptr<AudioEffect>& effect : m_slots) {
        if (effect != nullptr) effect->Process(samples, channels, frames);
    }
    m_gain.Process(samples, channels, frames);
}

AudioMixer::AudioMixer() {
    QxALMutex_Create(&m_lock);
    m_mainBus = std::make_unique<AudioBus>(m_nextBusId++, m_lock);
}

AudioMixer::~AudioMixer() {
    // The buses hold the lock's handle, so they go before the lock is destroyed.
    m_buses.clear();
    m_mainBus.reset();
    m_effects.clear();
    QxALMutex_Destroy(&m_lock);
}

int32_t AudioMixer::CreateBus() {
    QxALLockGuard hold(m_lock);
    m_buses.push_back(std::make_unique<AudioBus>(m_nextBusId++, m_lock));
    return m_buses.back()->GetId();
}

void AudioMixer::DestroyBus(AudioBus* bus) {
    auto found =
        std::find_if(m_buses.begin(), m_buses.end(), [bus](const auto& b) { return b.get() == bus; });
    if (bus == nullptr || found == m_buses.end()) return;
    // Declared outside the locked block so that the bus and its buffer are destroyed after the
    // lock is released.
    std::unique_ptr<AudioBus> doomed;
    {
        QxALLockGuard hold(m_lock);
        for (AudioEmitter* emitter : bus->GetEmitters()) {
            m_mainBus->AddEmitter(emitter);
            // SetBus is called directly, since RouteEmitter would remove emitters from the list
            // this loop is walking.
            emitter->SetBus(m_mainBus.get());
        }
        doomed = std::move(*found);
        m_buses.erase(found);
    }
}

AudioBus* AudioMixer::FindBus(int32_t id) {
    if (m_mainBus->GetId() == id) return m_mainBus.get();
    for (const auto& bus : m_buses) {
        if (bus->GetId() == id) return bus.get();
    }
    return nullptr;
}

void AudioMixer::RouteEmitter(AudioEmitter* emitter, AudioBus* bus) {
    if (emitter == nullptr || bus == nullptr || emitter->GetBus() == bus) return;
    QxALLockGuard hold(m_lock);
    if (AudioBus* current = emitter->GetBus()) current->RemoveEmitter(emitter);
    bus->AddEmitter(emitter);
    emitter->SetBus(bus);
}

void AudioMixer::RouteEmitterToMain(AudioEmitter* emitter) {
    RouteEmitter(emitter, m_mainBus.get());
}

int32_t AudioMixer::CreateEffect(int32_t type, const double* params) {
    std::shared_ptr<AudioEffect> effect = AudioEffect_Create(type, params, m_format);
    if (effect == nullptr) return -1;
    const int32_t id = effect->GetId();
    m_effects[id] = std::move(effect);
    return id;
}

void AudioMixer::DestroyEffect(int32_t id) {
    // Drops only the mixer's reference: a bus slot that still holds the effect keeps it alive and
    // processing.
    m_effects.erase(id);
}

std::shared_ptr<AudioEffect> AudioMixer::FindEffect(int32_t id) const {
    auto found = m_effects.find(id);
    return found != m_effects.end() ? found->second : nullptr;
}

void AudioMixer::PrepareEffects(const AudioDeviceFormat& format) {
    QxALLockGuard hold(m_lock);
    // Kept for CreateEffect, which gives it to effects made later.
    m_format = format;
    for (auto& [id, effect] : m_effects) effect->Prepare(format);
}

void AudioMixer::PrepareBuffers(int32_t a, int32_t channels, int32_t frames) {
    QxALLockGuard hold(m_lock);
    m_buffer.Resize(a, frames);
    m_mainBus->GetBuffer().Resize(channels, frames);
    for (const auto& bus : m_buses) bus->GetBuffer().Resize(channels, frames);
}

void AudioMixer::Mix(float* output, int32_t channels, int32_t frames) {
    if (channels < 1 || frames < 1) return;
    QxALLockGuard hold(m_lock);
    float* main = m_mainBus->GetBuffer().GetData();
    const bool mainFits =
        m_mainBus->GetBuffer().GetWidth() >= channels && m_mainBus->GetBuffer().GetHeight() >= frames;
    for (const auto& bus : m_buses) {
        bus->Process(channels, frames);
        // AddInto limits the count by the requested block and the source buffer, not the
        // destination, so the room in the main buffer has to be checked here.
        if (mainFits) AddInto(main, bus->GetBuffer(), channels, frames);
    }
    m_mainBus->Process(channels, frames);
    AddInto(output, m_mainBus->GetBuffer(), channels, frames);
}
