// The bus graph: the buses the voices are mixed into, each running its eight effect slots and its
// gain stage, summed into the main bus and from there into the device's block; and the registry that
// gives effect handles their meaning.
//
// Ownership: the mixer owns its main bus and the buses it made until DestroyBus; a bus slot, an EQ
// band and the registry each hold a shared reference, so an effect lives while any of them holds it.
// Threads: the mixing thread runs PrepareBuffers and Mix for each block and holds the mixer's mutex
// (the bus-graph lock, first in the library's lock order) for Mix; bus creation and destruction,
// routing, slot changes and PrepareEffects take it too, so nothing of the graph changes under a block.
// Effect creation, destruction and lookup are the game thread's and take no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "QxAL/src/AudioBuffer.h"
#include "QxAL/src/AudioEmitter.h"
#include "QxAL/src/Effects/AudioEffect.h"
#include "QxAL/src/Effects/Dynamics.h"
#include "QxAL/src/QxALInternal.h"

class AudioBus {
public:
    static constexpr int32_t kSlots = 8;

    AudioBus(int32_t id, QxALMutex graphLock);
    AudioBus(const AudioBus&) = delete;
    AudioBus& operator=(const AudioBus&) = delete;

    int32_t GetId() const { return m_id; }
    bool GetBypass() const { return m_bypass.Load(); }
    void SetBypass(bool bypass) { m_bypass.Store(bypass); }
    double GetGain() const { return m_gain.GetGain(); }
    void SetGain(double gain) { m_gain.SetGain(gain); }
    AudioBuffer& GetBuffer() { return m_buffer; }
    const std::vector<AudioEmitter*>& GetEmitters() const { return m_emitters; }
    const GainEffect& GetGainStage() const { return m_gain; }

    // Slot 0 to 7; another index gives an empty pointer and SetSlot changes nothing. SetSlot takes the
    // graph lock and releases the effect the slot held.
    std::shared_ptr<AudioEffect> GetSlot(int32_t slot) const;
    void SetSlot(int32_t slot, std::shared_ptr<AudioEffect> effect);

    void AddEmitter(AudioEmitter* emitter);
    void RemoveEmitter(AudioEmitter* emitter);

    // Runs the slots in order, then the gain stage, on the buffer: nothing when bypassed, nor for a
    // bus other than the main bus with no emitter routed to it.
    void Process(int32_t channels, int32_t frames);

private:
    const int32_t m_id;
    QxALMutex m_graphLock;
    Relaxed<bool> m_bypass{false};
    GainEffect m_gain;
    std::shared_ptr<AudioEffect> m_slots[kSlots];
    AudioBuffer m_buffer;
    std::vector<AudioEmitter*> m_emitters;
};

class AudioMixer {
public:
    // Makes the graph lock and the main bus (id 0); bus ids start again at 0 for every mixer.
    AudioMixer();
    // Destroys the main bus and the buses still made, releases the registry and the lock.
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    AudioBus& GetMainBus() { return *m_mainBus; }
    AudioBuffer& GetBuffer() { return m_buffer; }
    QxALMutex GetLock() const { return m_lock; }

    // The new bus's id.
    int32_t CreateBus();
    // Its emitters move to the main bus; the main bus and unknown buses are left alone.
    void DestroyBus(AudioBus* bus);
    AudioBus* FindBus(int32_t id);

    // Null emitters and buses, and an emitter already on that bus, change nothing.
    void RouteEmitter(AudioEmitter* emitter, AudioBus* bus);
    void RouteEmitterToMain(AudioEmitter* emitter);

    // Makes the effect at the format of the last PrepareEffects (none yet: rate 0) and registers it;
    // the effect's id, or -1 with nothing registered for a type outside 0 to 11.
    int32_t CreateEffect(int32_t type, const double* params);
    // The registry lets go; slots and bands that hold the effect keep it running.
    void DestroyEffect(int32_t id);
    std::shared_ptr<AudioEffect> FindEffect(int32_t id) const;
    // Every registered effect adopts the device's new format, which later effects are made with.
    void PrepareEffects(const AudioDeviceFormat& format);

    // Every block starts here: the mixer's buffer becomes (a, frames), every bus buffer (channels,
    // frames), all zeroed.
    void PrepareBuffers(int32_t a, int32_t channels, int32_t frames);
    // Each bus is processed and added into the main bus; the main bus is processed and added into
    // output (channels x frames floats), without clipping.
    void Mix(float* output, int32_t channels, int32_t frames);

private:
    QxALMutex m_lock = nullptr;
    int32_t m_nextBusId = 0;
    std::unique_ptr<AudioBus> m_mainBus;
    std::vector<std::unique_ptr<AudioBus>> m_buses;
    AudioBuffer m_buffer;
    std::unordered_map<int32_t, std::shared_ptr<AudioEffect>> m_effects;
    AudioDeviceFormat m_format;
};
