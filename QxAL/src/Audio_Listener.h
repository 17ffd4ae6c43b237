// The library's one listener, as the game sets it: position, velocity, orientation and gain. Its
// position, velocity and orientation reach the mixer once per tick (Update); its gain at once.
//
// Threads: the game thread's alone; the mixer reads the copy in the current context under its lock.
#pragma once

class AudioListener {
public:
    // At the origin, still, facing +z with +y up, gain 1.
    AudioListener() = default;

    void SetPosition(float x, float y, float z);
    void SetVelocity(float x, float y, float z);
    void SetOrientation(float atX, float atY, float atZ, float upX, float upY, float upZ);
    // The caller has raised negative gains to 0; the context's listener gain changes now.
    void SetGain(float gain);
    float GetGain() const { return m_gain; }
    // 12 floats: position, velocity, look-at, up.
    void GetData(float* out) const;
    bool IsDirty() const { return m_dirty; }
    // With a current context: its listener position, velocity and orientation become the record's,
    // each step's core error logged; then the record is clean.
    void Update();

private:
    float m_position[3] = {0.0f, 0.0f, 0.0f};
    float m_velocity[3] = {0.0f, 0.0f, 0.0f};
    float m_orientation[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    float m_gain = 1.0f;
    bool m_dirty = false;
};
