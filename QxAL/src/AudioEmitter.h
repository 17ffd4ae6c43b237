// The library's emitter record: a point in the world that sounds are played on. It carries what a
// sound played on it takes (position, velocity, falloff distances, gain, pitch, listener mask), the
// voices playing on it and the bus they feed. The emitter table and its operations are in
// Audio_Emitters.h.
//
// Threads: the game thread's. SetBus is also called by the mixer with the bus-graph lock held (when a
// bus it was routed to is destroyed); it takes the context lock for each source, which comes after the
// bus-graph lock in the library's lock order.
#pragma once

#include <cstdint>
#include <vector>

class AudioBus;
class AudioMixer;
class AudioNoise;

struct AudioEmitter {
    // All fields to their defaults (the global listener mask as the mask), an empty voice list, then
    // routed to the mixer's main bus when a mixer is given; without one the bus stays none, which the
    // sources read as the main bus. Active stays as it was: the table marks it.
    void Construct(AudioMixer* mixer);
    // The same for a record that is reused: the voice list keeps its memory but is emptied.
    void Reset(AudioMixer* mixer);
    // The first entry that is empty or holds a voice no longer in use takes the voice; without one it is
    // appended. A voice already in the list stays where it is.
    void AddInstance(AudioNoise* voice);
    // When the voice is in the list its entry becomes empty and the voice forgets its emitter.
    void RemoveInstance(AudioNoise* voice);
    AudioBus* GetBus() const { return m_bus; }
    // Stores the bus and points the source of every voice in the list at it (null is the main bus). The
    // mixer keeps the buses' emitter lists, so it is the one that calls this (AudioMixer::RouteEmitter).
    void SetBus(AudioBus* bus);
    const std::vector<AudioNoise*>& GetInstances() const { return m_instances; }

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
    void SetDefaults();

    std::vector<AudioNoise*> m_instances;
    AudioBus* m_bus = nullptr;
};
