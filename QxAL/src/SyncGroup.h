// Sync groups: sounds that start on the same sample and stay aligned. The engine's table (AudioEngine.h)
// owns them by handle. So far a group is made stopped and without tracks; adding sounds, playing,
// pausing and stopping them together come with the groups' own work, and until then Update and
// destruction have nothing to do.
#pragma once

#include <cstdint>

enum SyncGroupState : int32_t {
    SyncGroup_Stopped = 0,
    SyncGroup_Playing = 1,
    SyncGroup_Paused = 2,
    SyncGroup_Stopping = 3,
};

class SyncGroup {
public:
    explicit SyncGroup(bool looping) : m_looping(looping) {}
    SyncGroup(const SyncGroup&) = delete;
    SyncGroup& operator=(const SyncGroup&) = delete;

    // Once per library tick.
    void Update() {}
    int32_t GetState() const { return m_state; }
    int32_t GetTrackCount() const { return 0; }
    bool IsLooping() const { return m_looping; }

private:
    bool m_looping;
    int32_t m_state = SyncGroup_Stopped;
};
