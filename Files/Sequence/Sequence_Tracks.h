// Tracks: the tree a sequence animates its contents with. Every track has an id from a process-wide
// counter under which the track registry finds it, a name, sub-tracks (a new one goes in front),
// tags (link, invisible, disable) and the curves its record carried; most kinds keep their keys in
// a keyframe store of their key data type. Parameter tracks (real, colour, audio effect) drive one
// value of their parent per channel from a point list that is built from their keys and rebuilt
// only when the keys changed. Tracks are collector objects and script structs; a track keeps its
// store, sub-tracks, siblings, parent, link target and curves alive by marking them. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Platform/Hash.h"

// Track type numbers (12, 15 and 16 name no track).
constexpr int32_t TRACK_GRAPHIC = 1;
constexpr int32_t TRACK_AUDIO = 2;
constexpr int32_t TRACK_REAL = 3;
constexpr int32_t TRACK_COLOUR = 4;
constexpr int32_t TRACK_BOOL = 5;
constexpr int32_t TRACK_STRING = 6;
constexpr int32_t TRACK_SEQUENCE = 7;
constexpr int32_t TRACK_CLIP_MASK = 8;
constexpr int32_t TRACK_CLIP_MASK_MASK = 9;
constexpr int32_t TRACK_CLIP_MASK_SUBJECT = 10;
constexpr int32_t TRACK_GROUP = 11;
constexpr int32_t TRACK_SPRITE_FRAMES = 13;
constexpr int32_t TRACK_INSTANCE = 14;
constexpr int32_t TRACK_TEXT = 17;
constexpr int32_t TRACK_PARTICLE = 18;
constexpr int32_t TRACK_AUDIO_EFFECT = 19;

// The audio-effect sub-type that drives the parent audio track's bus instead of an effect.
constexpr uint32_t AUDIO_EFFECT_SUBTYPE_BUS = 34;
// The effect type an audio-effect sub-type selects (35 to 45), -1 for any other.
int32_t AudioEffectTrack_EffectType(uint32_t subType);

class CSequenceBaseTrack;
class AudioBusStruct;
class AudioEffectStruct;

// The effect slots of an audio track's bus, the first audio-effect sub-track in the highest.
constexpr int32_t kAudioTrackEffectSlots = 8;

constexpr int32_t TAG_LINK = 0;
constexpr int32_t TAG_INVISIBLE = 1;
constexpr int32_t TAG_DISABLE = 2;

struct TrackTag {
    explicit TrackTag(int32_t type) : tagType(type) {}
    virtual ~TrackTag() = default;
    int32_t tagType;
};
struct TagLink : TrackTag {
    explicit TagLink(int32_t id) : TrackTag(TAG_LINK), linkedTrackId(id) {}
    int32_t linkedTrackId;
    CSequenceBaseTrack* linkedTrack = nullptr; // resolved on first use
};
struct TagInvisible : TrackTag {
    TagInvisible() : TrackTag(TAG_INVISIBLE) {}
};
struct TagDisable : TrackTag {
    TagDisable() : TrackTag(TAG_DISABLE) {}
};

// The id the next constructed track gets (0 at start; ids are never reused).
extern int32_t g_SequenceTrackIdCounter;

class CSequenceBaseTrack : public CSequenceBaseClass {
public:
    // Takes the next id and enters the registry; type 0 and a plain "SequenceTrack" struct come from
    // the creator (SetupScriptStruct) for the structural kinds, from the class constructors otherwise.
    CSequenceBaseTrack();
    // Frees the tags, the tag map, the name and the owned-resources array. While the collector is off
    // nothing else would free the sub-tracks (nor the store, which the keyed classes delete): they go
    // with the track then.
    ~CSequenceBaseTrack() override;
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Owned table curves leave the table and the roots, the track leaves the registry.
    void Free(bool flag) override;
    void ReleaseWeakRefs() override;

    // Makes the track the struct of its class (by type: real, colour, audio effect, clip mask, or the
    // plain track struct).
    virtual void SetupScriptStruct();
    // The keyframe store field (null for a track without keys).
    virtual IKeyframeStore** GetKeyframeStoreSlot() { return nullptr; }
    IKeyframeStore* GetKeyframeStore() {
        IKeyframeStore** slot = GetKeyframeStoreSlot();
        return slot != nullptr ? *slot : nullptr;
    }

    // Tags: one per type; adding a type that is there replaces it.
    void AddTag(TrackTag* tag);
    bool RemoveTag(int32_t type);
    // Most tracks carry no tags: their answer takes no call.
    TrackTag* FindTag(int32_t type) const { return m_pTags != nullptr ? FindTagInMap(type) : nullptr; }
    bool IsVisible() const { return FindTag(TAG_INVISIBLE) == nullptr; }
    bool IsEnabled() const { return FindTag(TAG_DISABLE) == nullptr; }

    // Puts a track in front of the sub-track list and makes this its parent.
    void InsertSubTrack(CSequenceBaseTrack* track);
    // Appends a curve to the owned resources (capacity doubling from 1).
    void AddOwnedResource(QxObjectBase* resource);
    void SetName(const char* name);

    int32_t m_id;
    int32_t m_type = 0;
    char* m_pName = nullptr; // owned
    uint32_t m_subType = 0;
    int32_t m_traits = 0;
    bool m_recordFlag = false;
    int32_t m_ownedCount = 0;
    int32_t m_ownedCapacity = 0;
    QxObjectBase** m_ppOwned = nullptr; // owned array; the curves are the collector's
    CSequenceBaseTrack* m_pParent = nullptr;
    CSequenceBaseTrack* m_pFirstSubTrack = nullptr;
    CSequenceBaseTrack* m_pLastSubTrack = nullptr;
    IdHashMap<TrackTag*>* m_pTags = nullptr; // owned with its tags, made on first need
    CSequenceBaseTrack* m_pNext = nullptr;
    CSequenceBaseTrack* m_pPrev = nullptr;

private:
    void ReleaseOwnedResources();
    TrackTag* FindTagInMap(int32_t type) const;
};

// The track a link tag leads to (resolved through the registry on first use and kept), null when the
// track has no link or its target is not registered.
CSequenceBaseTrack* SequenceTrack_GetLinkedTrack(CSequenceBaseTrack* track);
// The last track of the link chain from track (track itself when unlinked): the track whose store
// holds the keys. A chain stops before a track of another type, and a chain that comes back to a
// track already passed stops at the track before the repeat. A track without tags has no link: it is
// its own end, found without a call (the walk asks this of every track every step).
CSequenceBaseTrack* SequenceTrack_FollowLinks(CSequenceBaseTrack* track);
inline CSequenceBaseTrack* SequenceTrack_GetLinkEnd(CSequenceBaseTrack* track) {
    if (track == nullptr || track->m_pTags == nullptr) return track;
    return SequenceTrack_FollowLinks(track);
}
// The store that holds the track's keys: the store of the end of its link chain, null when that track
// keeps no keys; and that store's key count (0 without one).
IKeyframeStore* SequenceTrack_GetKeyframeStore(CSequenceBaseTrack* track);
int32_t SequenceTrack_GetKeyframeCount(CSequenceBaseTrack* track);
// False while the track carries an invisible (disable) tag.
bool SequenceTrack_IsVisible(const CSequenceBaseTrack* track);
bool SequenceTrack_IsEnabled(const CSequenceBaseTrack* track);
// Sets the sub-type a parameter track drives from its name (compared without regard to case); 0 for
// a track without a name or with a name that drives nothing.
void SequenceTrack_SubTypeFromName(CSequenceBaseTrack* track);
// A new track of a type number, its struct made; null for a number that names no track. The sixteen
// track types are one table (0, 12, 15 and 16 are absent from it); a construction that throws leaves
// nothing behind.
CSequenceBaseTrack* SequenceTrack_Create(int32_t type);
// A sequence's (or a track's) list of tracks, deleted with their stores while the collector is off.
void SequenceTrack_DeleteUnmanagedList(CSequenceBaseTrack* first);

// A track that keeps keys of data type K in its store.
template <class K> class CSequenceKeyedTrack : public CSequenceBaseTrack {
public:
    explicit CSequenceKeyedTrack(int32_t type);
    ~CSequenceKeyedTrack() override; // while the collector is off the store goes with the track
    IKeyframeStore** GetKeyframeStoreSlot() override { return &m_pKeyframes; }
    CKeyFrameStore<K*>* Keys() const { return static_cast<CKeyFrameStore<K*>*>(m_pKeyframes); }

    IKeyframeStore* m_pKeyframes;
};

class CSequenceGraphicTrack : public CSequenceKeyedTrack<CGraphicTrackKey> {
public:
    CSequenceGraphicTrack();
};
// An audio track plays a sound; its audio-effect sub-tracks' effects sit on a bus of its own, made on
// first need and kept. With audio switched off (or the library not running) there is no bus, and the
// calls below that need one do nothing.
class CSequenceAudioTrack : public CSequenceKeyedTrack<CAudioTrackKey> {
public:
    CSequenceAudioTrack();
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;

    // The bus, made by the audio interface when there is none yet; null when it cannot be made.
    AudioBusStruct* EnsureBus();
    // Puts the effect in the highest empty slot of the bus (7 down to 0). With all eight slots taken
    // it raises "Failed to push effect to bus..." and changes nothing. Nothing for a null effect or
    // without a bus.
    void PushEffect(AudioEffectStruct* effect);
    // Lays the effects of the audio-effect sub-tracks that have one into slots 7, 6, ... in list
    // order, then empties the slots below the last one laid. A ninth such sub-track raises "Failed to
    // assign effect to bus..." and stops there, leaving every slot as it is by then.
    void AssignEffects();

    AudioBusStruct* m_pBus = nullptr; // the effect bus of its audio-effect sub-tracks
};
class CSequenceBoolTrack : public CSequenceKeyedTrack<CBoolTrackKey> {
public:
    CSequenceBoolTrack();
};
class CSequenceStringTrack : public CSequenceKeyedTrack<CStringTrackKey> {
public:
    CSequenceStringTrack();
};
class CSequenceSequenceTrack : public CSequenceKeyedTrack<CSequenceTrackKey> {
public:
    CSequenceSequenceTrack();
};
class CSequenceInstanceTrack : public CSequenceKeyedTrack<CInstanceTrackKey> {
public:
    CSequenceInstanceTrack();
};
class CSequenceTextTrack : public CSequenceKeyedTrack<CTextTrackKey> {
public:
    CSequenceTextTrack();
};
class CSequenceParticleTrack : public CSequenceKeyedTrack<CParticleTrackKey> {
public:
    CSequenceParticleTrack();
};

class CSequenceSpriteFramesTrack : public CSequenceKeyedTrack<CSpriteFramesTrackKey> {
public:
    CSequenceSpriteFramesTrack();
    // The image index at head position x: between two keys it runs from the first key's index to the
    // second's; on the last key it runs from its index to its index + 1 across the key; -1 where no
    // key (with data) is.
    float EvaluateFrame(float x) const;
    int32_t GetKeyframeCount() const { return Keys()->m_keyCount; }
    const Keyframe<CSpriteFramesTrackKey*>* GetKey(int32_t i) const { return Keys()->m_ppKeys[i]; }
};
// The image index a sprite-frames key shows: its first channel's data, -1 without data.
float SpriteFramesKey_ImageIndex(const Keyframe<CSpriteFramesTrackKey*>* key);

// The clip-mask track: a base track of type 8 whose "mask" and "subject" are its first sub-tracks of
// types 9 and 10.
class CSequenceClipMaskTrack : public CSequenceBaseTrack {
public:
    CSequenceClipMaskTrack();
    // Replaces the first sub-track of that type in place (or unlinks it when track is null); with none
    // of that type the track goes in front.
    void SetSubTrack(CSequenceBaseTrack* track, int32_t type);
};

// A point of a parameter track's cache.
struct ParameterPoint {
    float position;
    float value;
};

class CSequenceParameterTrack : public CSequenceBaseTrack {
public:
    ~CSequenceParameterTrack() override; // frees the point cache (and, collector off, the store)
    IKeyframeStore** GetKeyframeStoreSlot() override { return &m_pKeyframes; }

    // The channel's value at position x from the point cache, rebuilt first when the keys changed.
    virtual bool EvaluateChannel(int32_t channel, float* out, float x, float length);
    // False when the track is disabled or has no keys, else EvaluateChannel (the colour track writes
    // one packed colour through out instead).
    virtual bool Evaluate(int32_t channel, void* out, float x, float length);
    // Channels 0 to count-1 into *out[0] to *out[count-1], each as Evaluate would give it alone (an
    // output whose channel gives nothing keeps its value). The track's own checks, which no channel's
    // evaluation changes, are made once for them all.
    virtual void EvaluateChannels(int32_t count, float* const* out, float x, float length);
    virtual void RebuildChannel(int32_t channel, float length) = 0;
    bool KeysChangedSince(int64_t version);
    int64_t GetKeysVersion();

    // Appends a curve channel's cached points, placed from frame over span frames, values scaled.
    void AppendCurvePoints(int32_t channel, const CurveCachePoint* points, int32_t count, float frame,
                           float span, float scale);
    void AppendPoint(int32_t channel, float position, float value);
    // Number of RebuildChannel calls this track made (what a cache's use can be checked by).
    int64_t RebuildCount() const { return m_rebuilds; }

    int32_t m_interpolation = 0;
    int32_t m_channelCount = 0;
    int32_t* m_pPointCounts = nullptr;
    int32_t* m_pPointCapacities = nullptr;
    ParameterPoint** m_ppChannelPoints = nullptr;
    IKeyframeStore* m_pKeyframes = nullptr;

protected:
    explicit CSequenceParameterTrack(int32_t type);
    // Steps 2 and 3 of a channel's evaluation: the cache made good; false when there is no output.
    // A channel already built and checked at the current change counter needs no call.
    void EnsureChannel(int32_t channel, float length) {
        if (channel < m_channelCount && m_pPointCounts[channel] != 0 && m_checkStamp >= SequenceChangeCounter)
            return;
        RefreshChannel(channel, length);
    }
    void RefreshChannel(int32_t channel, float length);
    bool HasKeys() { return IsEnabled() && m_pKeyframes != nullptr && m_pKeyframes->GetKeyframeCount() > 0; }
    void EnsureChannelSlot(int32_t channel);
    int64_t m_rebuilds = 0;
};

class CSequenceRealTrack : public CSequenceParameterTrack {
public:
    CSequenceRealTrack();
    void RebuildChannel(int32_t channel, float length) override;
    CKeyFrameStore<CRealTrackKey*>* Keys() const {
        return static_cast<CKeyFrameStore<CRealTrackKey*>*>(m_pKeyframes);
    }
};

class CSequenceColorTrack : public CSequenceParameterTrack {
public:
    CSequenceColorTrack();
    void RebuildChannel(int32_t channel, float length) override;
    // Channels 0 to 3 into one packed colour (uint32 at out).
    bool Evaluate(int32_t channel, void* out, float x, float length) override;
    // Each output through Evaluate, as a packed colour.
    void EvaluateChannels(int32_t count, float* const* out, float x, float length) override;
    CKeyFrameStore<CColorTrackKey*>* Keys() const {
        return static_cast<CKeyFrameStore<CColorTrackKey*>*>(m_pKeyframes);
    }
};

class CSequenceAudioEffectTrack : public CSequenceParameterTrack {
public:
    CSequenceAudioEffectTrack();
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    void RebuildChannel(int32_t channel, float length) override;
    // Before the first point a channel runs from its parameter's default at position 0; channel 0 is
    // never interpolated; an integer parameter's value is rounded down.
    bool EvaluateChannel(int32_t channel, float* out, float x, float length) override;
    CKeyFrameStore<CAudioEffectTrackKey*>* Keys() const {
        return static_cast<CKeyFrameStore<CAudioEffectTrackKey*>*>(m_pKeyframes);
    }
    // Makes the effect of the sub-type (35 to 45) when there is none and pushes it onto the parent
    // audio track's bus. Another sub-type raises "Unsupported audio effect track type" and makes
    // nothing; so does (silently) a track whose parent is no audio track, or audio switched off.
    void EnsureEffect();

    AudioEffectStruct* m_pEffect = nullptr; // the effect it drives
};
