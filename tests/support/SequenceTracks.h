// Sprite-frames tracks for tests: keys made the way the game data reader makes them (one key data
// object on channel 0 holding the image index).
#pragma once

#include <cstdint>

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
