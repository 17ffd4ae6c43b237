// The library's emitter record, as far as routing and playing on it need it: the bus its voices feed,
// whether it is in use, and what a sound played on it takes from it (gain, pitch, listener mask and its
// place with its falloff). The emitter table and the voice lists come with the emitters themselves.
#pragma once

#include <cstdint>

class AudioBus;

struct AudioEmitter {
    // Stores the bus; the mixer keeps the buses' emitter lists, so only it calls this.
    void SetBus(AudioBus* bus) { m_bus = bus; }
    AudioBus* GetBus() const { return m_bus; }

    bool active = false;
    float gain = 1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    float position[3] = {};
    float velocity[3] = {};
    float referenceDistance = 100.0f;
    float maxDistance = 100000.0f;
    float rolloffFactor = 1.0f;

private:
    AudioBus* m_bus = nullptr;
};
