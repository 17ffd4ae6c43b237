// The emitter record: its defaults, its voice list and its bus routing.
#include "QxAL/src/AudioEmitter.h"

#include <algorithm>

#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Audio_Falloff.h"
#include "QxAL/src/Audio_Noise.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

void AudioEmitter::SetDefaults() {
    gain = 1.0f;
    pitch = 1.0f;
    listenerMask = Audio_GetGlobalListenerMask();
    std::fill(position, position + 3, 0.0f);
    std::fill(velocity, velocity + 3, 0.0f);
    referenceDistance = 100.0f;
    maxDistance = 100000.0f;
    rolloffFactor = 1.0f;
}

void AudioEmitter::Construct(AudioMixer* mixer) {
    SetDefaults();
    m_instances = {};
    // Cleared before routing, because RouteEmitter takes an emitter off the bus it names and skips
    // one already on the target.
    m_bus = nullptr;
    if (mixer != nullptr) mixer->RouteEmitterToMain(this);
}

void AudioEmitter::Reset(AudioMixer* mixer) {
    SetDefaults();
    m_instances.clear();
    if (mixer != nullptr) {
        // m_bus is still the old bus here, which lets RouteEmitter take this emitter out of that
        // bus's list; the emptied voice list means no source is touched.
        mixer->RouteEmitterToMain(this);
    } else {
        m_bus = nullptr;
    }
}

void AudioEmitter::AddInstance(AudioNoise* voice) {
    // Checked over the whole list before a free entry is taken, so a voice further down cannot end
    // up listed twice.
    if (std::find(m_instances.begin(), m_instances.end(), voice) != m_instances.end()) return;
    for (AudioNoise*& entry : m_instances) {
        if (entry == nullptr || !entry->inUse) {
            entry = voice;
            return;
        }
    }
    m_instances.push_back(voice);
}

void AudioEmitter::RemoveInstance(AudioNoise* voice) {
    auto found = std::find(m_instances.begin(), m_instances.end(), voice);
    // Emptied entries are null, so a null voice could be found in the list; it must be turned away
    // before it is dereferenced.
    if (voice == nullptr || found == m_instances.end()) return;
    *found = nullptr;
    voice->emitter = nullptr;
}

void AudioEmitter::SetBus(AudioBus* bus) {
    m_bus = bus;
    for (AudioNoise* voice : m_instances) {
        if (voice == nullptr) continue;
        QxOpenAL::SetSourcePointer(voice->source, QxOpenAL::SOURCE_BUS, bus);
        QxAL_CheckALError("Setting source bus", "/QxAL/src/AudioEmitter.cpp", "SetBus", __LINE__);
    }
}
