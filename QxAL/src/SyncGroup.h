// Sync groups: sounds that start on the same sample and stay aligned (the stems of one piece of
// music). The engine's table (AudioEngine.h) owns them by handle. A group takes one voice per track,
// ties every track's source to the first track's source, and starts, pauses and stops all of them with
// one batch call each, so the mixer never sees half a group started or paused.
//
// States: 0 stopped, 1 playing, 2 paused, 3 stopping (sources fading out). Misuse (playing a group
// that is not stopped, pausing one that is not playing, ...) logs an "Error: ..." line at level 2 and
// changes nothing.
//
// Ownership: a track's voice belongs to the group only while that voice is in use and still plays
// the track's instance; a voice the library took back (its sound ended and another play took it) is
// never touched through the track. Threads: the game thread's alone.
#pragma once

#include <cstdint>
#include <vector>

class AudioNoise;

enum SyncGroupState : int32_t {
    SyncGroup_Stopped = 0,
    SyncGroup_Playing = 1,
    SyncGroup_Paused = 2,
    SyncGroup_Stopping = 3,
};

class SyncGroup {
public:
    explicit SyncGroup(bool looping) : m_looping(looping) {}
    // Lets go of every voice it holds first (Release).
    ~SyncGroup();
    SyncGroup(const SyncGroup&) = delete;
    SyncGroup& operator=(const SyncGroup&) = delete;

    // Appends a track of the asset: only while stopped or stopping (the track then waits for the next
    // Play).
    void AddAsset(int32_t asset);
    // From stopped (or stopping, after a force stop): a voice per track at the highest priority, each
    // source tied to the first, each play recorded for its end record, then all started in one call.
    // A track that cannot play (an unknown asset, one whose audio group is not loaded, no voice) ends
    // the attempt: the tracks before it keep their voices and the state stays stopped; the next Play
    // or Release gives those voices back.
    void Play();
    void Pause();
    void Resume();
    // The end records say stopped. Sources that are paused (or silent) stop at once and their voices
    // are freed; playing ones fade out, and the group is stopping until Update sees the fades end.
    void Stop();
    // Every source stops at once and every voice is freed.
    void ForceStop();
    // The first track's offset in seconds while playing or paused, else 0.
    float GetPlaybackPosition() const;
    int32_t GetState() const { return m_state; }
    int32_t GetTrackCount() const { return static_cast<int32_t>(m_tracks.size()); }
    bool IsLooping() const { return m_looping; }
    // Once per library tick: a playing, paused or stopping group none of whose tracks still holds a
    // sounding voice becomes stopped.
    void Update();
    // Before the library destroys its voices: a group not stopped is force-stopped, and the voices a
    // failed Play left behind are stopped and freed.
    void Release();

private:
    struct Track {
        int32_t asset;
        AudioNoise* voice;
        int32_t instance;
    };
    bool Owns(const Track& track) const;
    // The sources of the tracks whose voices the group still owns, in track order, and those tracks.
    void OwnedSources(std::vector<int>* sources, std::vector<Track*>* tracks);
    void MarkTracksStopped();
    // Every track without voice or instance, no sources, state stopped.
    void Clear();
    // Stops and frees the voices a Play that failed part-way left marked in use.
    void DropHeldVoices();

    bool m_looping;
    int32_t m_state = SyncGroup_Stopped;
    std::vector<Track> m_tracks;
    std::vector<int> m_sources;
};
