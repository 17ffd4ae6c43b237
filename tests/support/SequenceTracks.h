// Tracks for tests: sprite-frames keys made the way the game data reader makes them (one key data
// object on channel 0 holding the image index), and keyframes of any kind holding one key data object
// per channel (instance, nested-sequence and audio keys).
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Tracks.h"

struct SpriteFrameKeySpec {
    float frame;
    float length;
    bool stretch;
    int32_t imageIndex;
};

// Adds one key; false when a key already starts at that frame.
inline bool AddSpriteFrameKey(CSequenceSpriteFramesTrack* track, const SpriteFrameKeySpec& spec) {
    KeyChannelMap<CSpriteFramesTrackKey*>* map = KeyChannelMap_Create<CSpriteFramesTrackKey*>();
    auto* data = new CSpriteFramesTrackKey();
    data->m_channel = 0;
    data->m_imageIndex = spec.imageIndex;
    map->Insert(0, data);
    if (KeyframeStore_AddKeyframe(track->Keys(), spec.stretch, false, map, spec.frame, spec.length))
        return true;
    delete map;
    return false;
}

// A new sprite-frames track holding the keys.
template <class Keys> CSequenceSpriteFramesTrack* MakeSpriteFramesTrack(const Keys& keys) {
    auto* track = new CSequenceSpriteFramesTrack();
    for (const SpriteFrameKeySpec& k : keys) AddSpriteFrameKey(track, k);
    return track;
}

// Adds a keyframe at frame holding one key data object per channel (channel i gets channels[i]);
// false when a key already starts at that frame (the key data then stay with the collector).
template <class K>
bool AddChannelKeyframe(CKeyFrameStore<K*>* store, float frame, const std::vector<K*>& channels) {
    KeyChannelMap<K*>* map = KeyChannelMap_Create<K*>();
    for (size_t i = 0; i < channels.size(); ++i) {
        channels[i]->m_channel = int32_t(i);
        map->Insert(int32_t(i), channels[i]);
    }
    if (KeyframeStore_AddKeyframe(store, false, false, map, frame, 1.0f)) return true;
    delete map;
    return false;
}

// Instance, nested-sequence and audio keys holding an object, a sequence and a sound index.
inline CInstanceTrackKey* InstanceKey(int32_t objectIndex) {
    auto* key = new CInstanceTrackKey();
    key->m_objectIndex = objectIndex;
    return key;
}
inline CSequenceTrackKey* SequenceKey(int32_t sequenceIndex) {
    auto* key = new CSequenceTrackKey();
    key->m_sequence = sequenceIndex;
    return key;
}
inline CAudioTrackKey* AudioKey(int32_t soundIndex) {
    auto* key = new CAudioTrackKey();
    key->m_soundIndex = soundIndex;
    return key;
}

// Adds a broadcast-message keyframe of length 0 (as the game data makes them) at frame holding the
// texts on channel 0; false when a key already starts at that frame.
inline bool AddMessageKey(CSequence* sequence, float frame, const std::vector<const char*>& texts) {
    KeyChannelMap<CMessageEventKey*>* map = KeyChannelMap_Create<CMessageEventKey*>();
    auto* key = new CMessageEventKey();
    key->m_channel = 0;
    key->SetEvents(texts.data(), int32_t(texts.size()));
    map->Insert(0, key);
    if (KeyframeStore_AddKeyframe(sequence->m_pMessageStore, false, false, map, frame, 0.0f)) return true;
    delete map;
    return false;
}
