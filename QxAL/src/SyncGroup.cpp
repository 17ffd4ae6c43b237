// Sync groups: playing, pausing and stopping their tracks' sources as one.
#include "QxAL/src/SyncGroup.h"

#include <algorithm>
#include <limits>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/Audio_Noise.h"
#include "QxAL/src/Audio_Voices.h"
#include "QxAL/src/DecodeTask.h"
#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"
#include "QxAL/src/SoundEndRegistry.h"

using namespace QxOpenAL;

namespace {

// No other play may take a group's voice, whatever its priority.
constexpr float kSyncGroupPriority = std::numeric_limits<float>::max();

// The group's core errors name this file and a fixed line per step, as the library's other sources
// do, wherever it was built.
constexpr const char* kSyncGroupFile = "/QxAL/src/SyncGroup";

void CheckSyncGroupStep(const char* step, const char* operation, int line) {
    QxAL_CheckALError(step, kSyncGroupFile, operation, line);
}

void SyncGroupError(const char* text) {
    QxAL_Log(QxALLog_Error, "%s", text);
}

// Either flag is enough to need a decode task. Play stores this result in the voice's compressed
// field, so for a group's voice that field also covers assets that are only streamed.
bool PlaysStream(const AudioAsset& asset) {
    return asset.streamed != 0 || asset.compressed != 0;
}

// A group's voice goes back to the library: its decode task is told to close, then the voice is free.
void FreeGroupVoice(AudioNoise* voice) {
    // The close message is addressed by soundId, so it goes out while the voice still belongs to
    // this sound.
    if (voice->compressed) AudioEngine_SendDecodeMessage(voice->soundId, DecodeCommand_Close, 0);
    Audio_DetachNoiseFromEmitter(voice);
}

} // namespace

SyncGroup::~SyncGroup() {
    Release();
}

// The pointer alone proves nothing, because a voice can be reused. If the track remembers instance
// 57 and the voice now carries soundId 60, the track has lost its voice.
bool SyncGroup::Owns(const Track& track) const {
    return track.voice != nullptr && track.voice->inUse && track.voice->soundId == track.instance;
}

// Appends in one pass, so with two empty lists index i names the same track in both. Stop depends
// on that to match its stopped flags to voices.
void SyncGroup::OwnedSources(std::vector<int>* sources, std::vector<Track*>* tracks) {
    for (Track& track : m_tracks) {
        if (!Owns(track)) continue;
        sources->push_back(track.voice->source);
        if (tracks != nullptr) tracks->push_back(&track);
    }
}

// Must run before the voices are freed or the tracks cleared, since it finds the sources through
// tracks that still own a voice.
void SyncGroup::MarkTracksStopped() {
    SoundEndRegistry* registry = Audio_GetSoundEndRegistry();
    if (registry == nullptr) return;
    for (const Track& track : m_tracks) {
        if (Owns(track)) registry->MarkStopped(track.voice->sourceIndex);
    }
}

// Only forgets the voices and neither stops nor frees them, so a caller first gives back those
// still owned. The tracks keep their assets, which lets the group be played again.
void SyncGroup::Clear() {
    for (Track& track : m_tracks) {
        track.voice = nullptr;
        track.instance = -1;
    }
    m_sources.clear();
    m_state = SyncGroup_Stopped;
}

// With nothing held this is just Clear, so Play can call it before each attempt.
void SyncGroup::DropHeldVoices() {
    std::vector<int> sources;
    std::vector<Track*> held;
    OwnedSources(&sources, &held);
    if (!sources.empty()) {
        // If Play failed on the third track, the first two were already recorded as plays, so
        // their records need an end as well.
        MarkTracksStopped();
        alSourceStopv(static_cast<int>(sources.size()), sources.data());
        CheckSyncGroupStep("Stopping sources", "Play", 234);
        for (Track* track : held) FreeGroupVoice(track->voice);
    }
    Clear();
}

void SyncGroup::AddAsset(int32_t asset) {
    if (m_state != SyncGroup_Stopped && m_state != SyncGroup_Stopping) {
        SyncGroupError("Error: Cannot add assets to a sync group that isn't stopped\n");
        return;
    }
    m_tracks.push_back({asset, nullptr, -1});
}

void SyncGroup::Play() {
    // ForceStop finishes with Clear, so the group is stopped by the time the checks below run.
    if (m_state == SyncGroup_Stopping) {
        ForceStop();
    } else if (m_state != SyncGroup_Stopped) {
        SyncGroupError("Error: Cannot play a sync group that isn't stopped\n");
        return;
    }
    if (m_tracks.empty()) {
        SyncGroupError("Error: Cannot play a sync group that contains no tracks\n");
        return;
    }
    DropHeldVoices();
    for (Track& track : m_tracks) {
        AudioPlayParams params;
        PlayParams_InitAsset(&params, track.asset, m_looping, kSyncGroupPriority);
        if (PlayParams_Check(params)) {
            SyncGroupError("Error: Failed to play sync group - playback configuration was invalid\n");
            return;
        }
        AudioNoise* voice = Audio_GetSoundSourceToPlay(track.asset, kSyncGroupPriority);
        if (voice == nullptr) {
            SyncGroupError("Error: Failed to play sync group - could not acquire voice for channel\n");
            return;
        }
        // The push has to come before front() is read: on the first pass front() is then this very
        // source, where otherwise the vector would be empty.
        m_sources.push_back(voice->source);
        // The first track's source leads; tying it to itself leaves it without a leader.
        alSourcei(voice->source, SOURCE_SYNC_MASTER, m_sources.front());
        CheckSyncGroupStep("Setting source sync master", "Play", 118);
        voice->Start(params);
        // Together with the voice and instance stored below, this makes Owns true for the track,
        // so a failure later in the loop still leaves the voice findable for DropHeldVoices.
        voice->inUse = true;
        voice->compressed = PlaysStream(*params.asset);
        track.voice = voice;
        track.instance = voice->soundId;
        if (!voice->compressed) {
            SetBufferName(params.asset->coreBuffer, params.asset->name.c_str());
            CheckSyncGroupStep("Setting source buffer name", "Play", 124);
        } else {
            // Without a decode task the source stays silent and stopped; the tick frees the voice.
            Audio_StartVoiceDecodeTask(*params.asset, *voice);
        }
        // Recorded before the batch start below, because the registry ignores a finished source
        // that has no record yet.
        if (SoundEndRegistry* registry = Audio_GetSoundEndRegistry())
            registry->AddPlayRecord(voice->sourceIndex, voice->soundId, voice->assetId);
    }
    // The track list was checked for being empty above, and the loop returns early unless every
    // track got a voice, so the first voice exists here.
    SetPlayListenerMask(m_tracks.front().voice->listenerMask);
    alSourcePlayv(static_cast<int>(m_sources.size()), m_sources.data());
    CheckSyncGroupStep("Playing sources", "Play", 133);
    m_state = SyncGroup_Playing;
}

void SyncGroup::Pause() {
    if (m_state != SyncGroup_Playing) {
        SyncGroupError("Error: Cannot pause a sync group that isn't playing\n");
        return;
    }
    std::vector<int> sources;
    // Built from current ownership rather than m_sources, which still lists the sources of tracks
    // that lost their voices since Play.
    OwnedSources(&sources, nullptr);
    alSourcePausev(static_cast<int>(sources.size()), sources.data());
    CheckSyncGroupStep("Pausing sources", "Pause", 152);
    m_state = SyncGroup_Paused;
}

void SyncGroup::Resume() {
    if (m_state != SyncGroup_Paused) {
        SyncGroupError("Error: Cannot resume a sync group that isn't paused\n");
        return;
    }
    std::vector<int> sources;
    // Ownership is tested again because it may have changed since the pause.
    OwnedSources(&sources, nullptr);
    alSourcePlayv(static_cast<int>(sources.size()), sources.data());
    CheckSyncGroupStep("Playing sources", "Resume", 171);
    m_state = SyncGroup_Playing;
}

void SyncGroup::Stop() {
    if (m_state != SyncGroup_Playing && m_state != SyncGroup_Paused) {
        SyncGroupError("Error: Cannot stop a sync group that isn't playing\n");
        return;
    }
    // Marking first means the id is already due if the mixer later reports the same source, so the
    // count test drops that report unless the source has another record waiting.
    MarkTracksStopped();
    std::vector<int> sources;
    std::vector<Track*> owned;
    OwnedSources(&sources, &owned);
    // One flag per source, filled in by the fade call: nonzero means the source stopped at once,
    // zero means it is still fading.
    std::vector<uint8_t> stopped(sources.size(), 0);
    SourceStopFadedv(static_cast<int>(sources.size()), sources.data(), stopped.data());
    CheckSyncGroupStep("Fading sources", "Stop", 194);
    // Stays true for an empty list, so a group whose sounds have all ended goes straight to
    // stopped.
    bool allStopped = true;
    for (size_t i = 0; i < owned.size(); ++i) {
        AudioNoise* voice = owned[i]->voice;
        if (stopped[i] != 0) {
            FreeGroupVoice(voice);
        } else {
            // Fading out: no longer a live sound, and its decode task may close.
            if (voice->compressed) AudioEngine_SendDecodeMessage(voice->soundId, DecodeCommand_Close, 0);
            // The voice stays owned while it fades, which keeps Update from clearing the group too
            // early. With flags 1, 0, 1, two voices are freed now and the group waits for the
            // middle one.
            voice->stopping = true;
            allStopped = false;
        }
    }
    if (allStopped) {
        Clear();
    } else {
        m_state = SyncGroup_Stopping;
    }
}

void SyncGroup::ForceStop() {
    if (m_state == SyncGroup_Stopped) {
        SyncGroupError("Error: Cannot force stop a sync group that is already stopped\n");
        return;
    }
    // A stopping group's records were marked when its fades began.
    if (m_state != SyncGroup_Stopping) MarkTracksStopped();
    std::vector<int> sources;
    std::vector<Track*> owned;
    OwnedSources(&sources, &owned);
    alSourceStopv(static_cast<int>(sources.size()), sources.data());
    CheckSyncGroupStep("Stopping sources", "ForceStop", 234);
    for (Track* track : owned) {
        AudioNoise* voice = track->voice;
        // Stop already sent the close message for a voice that is fading, so it is not sent twice.
        if (voice->compressed && !voice->stopping)
            AudioEngine_SendDecodeMessage(voice->soundId, DecodeCommand_Close, 0);
        Audio_DetachNoiseFromEmitter(voice);
    }
    Clear();
}

float SyncGroup::GetPlaybackPosition() const {
    if (m_state != SyncGroup_Playing && m_state != SyncGroup_Paused) return 0.0f;
    // When the first track has ended while others play on, the result is 0 rather than the offset
    // of whatever sound uses that voice now.
    if (m_tracks.empty() || !Owns(m_tracks.front())) return 0.0f;
    float seconds = 0.0f;
    alGetSourcef(m_tracks.front().voice->source, AL_SEC_OFFSET, &seconds);
    CheckSyncGroupStep("Getting source offset", "GetPlaybackPosition", 260);
    return seconds;
}

void SyncGroup::Update() {
    if (m_state == SyncGroup_Stopped) return;
    // One remaining track is enough to keep the state, even if the others have ended. Once none is
    // left, Clear has no sound to stop and only drops stale pointers.
    if (std::any_of(m_tracks.begin(), m_tracks.end(), [this](const Track& track) { return Owns(track); }))
        return;
    Clear();
}

// Both branches end in Clear, so a second call, such as the destructor's after an explicit
// Release, finds no voices. The stopped state needs its own branch because ForceStop would only
// log an error there.
void SyncGroup::Release() {
    if (m_state != SyncGroup_Stopped) {
        ForceStop();
        return;
    }
    DropHeldVoices();
}
