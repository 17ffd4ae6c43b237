// The listener record and its hand-over to the core's context.
#include "QxAL/src/Audio_Listener.h"

#include <algorithm>

#include "QxAL/src/QxOpenAL/QxOpenAL.h"

namespace {

constexpr const char* kFile = "/QxAL/src/Audio_Listener.cpp";

} // namespace

// Changes the record and marks it; the context gets the new values when Update runs. The same
// holds for velocity and orientation.
void AudioListener::SetPosition(float x, float y, float z) {
    m_position[0] = x;
    m_position[1] = y;
    m_position[2] = z;
    m_dirty = true;
}

void AudioListener::SetVelocity(float x, float y, float z) {
    m_velocity[0] = x;
    m_velocity[1] = y;
    m_velocity[2] = z;
    m_dirty = true;
}

void AudioListener::SetOrientation(float atX, float atY, float atZ, float upX, float upY, float upZ) {
    const float values[6] = {atX, atY, atZ, upX, upY, upZ};
    for (int i = 0; i < 6; ++i) m_orientation[i] = values[i];
    m_dirty = true;
}

// Leaves m_dirty alone, because the gain goes to the context here and Update does not send it.
void AudioListener::SetGain(float gain) {
    m_gain = gain;
    QxOpenAL::alListenerf(QxOpenAL::AL_GAIN, gain);
    QxAL_CheckALError("Setting listener gain", kFile, "SetGain", __LINE__);
}

void AudioListener::GetData(float* out) const {
    std::copy(m_position, m_position + 3, out);
    std::copy(m_velocity, m_velocity + 3, out + 3);
    std::copy(m_orientation, m_orientation + 6, out + 6);
}

// Sends all three values without looking at m_dirty, which is there for callers to test through
// IsDirty. Each call is followed by its own check so that a logged error names the step it belongs
// to.
void AudioListener::Update() {
    if (QxOpenAL::GetCurrentContext() != nullptr) {
        QxOpenAL::alListenerfv(QxOpenAL::AL_POSITION, m_position);
        QxAL_CheckALError("Setting listener position", kFile, "Update", __LINE__);
        QxOpenAL::alListenerfv(QxOpenAL::AL_VELOCITY, m_velocity);
        QxAL_CheckALError("Setting listener velocity", kFile, "Update", __LINE__);
        QxOpenAL::alListenerfv(QxOpenAL::AL_ORIENTATION, m_orientation);
        QxAL_CheckALError("Setting listener orientation", kFile, "Update", __LINE__);
    }
    m_dirty = false;
}
