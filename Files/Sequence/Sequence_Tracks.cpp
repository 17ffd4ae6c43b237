/*
 * Builds sequence tracks by type number, links them into parent and sibling lists, and turns
 * keyframes into values at a given frame. A track registers itself under a fresh id when
 * constructed, then takes its type, and only then sets up its script struct, which is chosen by
 * that type. Parameter tracks flatten their keys into cached, position-ordered points per channel,
 * rebuild them when the key store's version moves on, and search them on evaluation. Audio effect
 * tracks create an effect and place it on the bus of their parent audio track. Outside a
 * collection, deleting a track also deletes its sub-tracks and key store.
 */
#include "Files/Sequence/Sequence_Tracks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/Runner/FixedTables.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Files/Sound/AudioStructs.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Platform/MemoryManager.h"

// The next track id. Each construction takes the current value and moves it on, and deleting a
// track does not give its id back, so a stale link id does not come to name a newer track.
int32_t g_SequenceTrackIdCounter = 0;

namespace {

// One cell per script struct kind, handed by address to the struct set-up. Track types without a
// case of their own in SetupScriptStruct share this first one.
QxObjectBase* s_trackPrototype = nullptr;
QxObjectBase* s_realTrackPrototype = nullptr;
QxObjectBase* s_colourTrackPrototype = nullptr;
QxObjectBase* s_clipMaskTrackPrototype = nullptr;
QxObjectBase* s_audioEffectTrackPrototype = nullptr;

// Far more than any real chain: a walk that gets this far has come back on itself.
constexpr int32_t kLinkWalkLimit = 1 << 16;

// The owner must already be constructed as an object, since it is passed to the write barrier. The
// store is not attached here: the caller has to keep the returned pointer in its own field.
template <class K> CKeyFrameStore<K*>* NewStore(CSequenceBaseTrack* owner) {
    auto* store = new CKeyFrameStore<K*>();
    GC_WriteBarrier(owner, store);
    return store;
}

// The key data of a keyframe for a channel: the channel's own, else the first occupied entry of the
// map (*fallback set); null when the map is empty.
template <class K> K* FirstData(const Keyframe<K*>* key) {
    return Keyframe_FirstData(key);
}
template <class K> K* ChannelData(Keyframe<K*>* key, int32_t channel, bool* fallback) {
    *fallback = false;
    // An entry that exists but holds null counts as missing, so it takes the fallback path too.
    if (K** found = key->m_pChannelMap->Find(channel)) {
        if (*found != nullptr) return *found;
    }
    *fallback = true;
    return FirstData(key);
}

float PlainValue(const CRealTrackKey* data, int32_t) {
    return data->m_value;
}
float PlainValue(const CAudioEffectTrackKey* data, int32_t) {
    return data->m_value;
}
// Splits the packed colour into values from 0 to 1, with channel 0 in the top byte and channels 1,
// 2 and 3 from the lowest byte upwards. For 0xFF804020, channel 0 gives 255/255 = 1.0 and channel
// 1 gives 0x20 = 32/255, about 0.125. CSequenceColorTrack::Evaluate packs the bytes back in this
// same order, so the two must change together. Any other channel gives 0.
float PlainValue(const CColorTrackKey* data, int32_t channel) {
    const uint32_t c = data->m_colour;
    uint32_t byte = 0;
    switch (channel) {
    case 0:
        byte = c >> 24;
        break;
    case 1:
        byte = c & 0xFF;
        break;
    case 2:
        byte = (c >> 8) & 0xFF;
        break;
    case 3:
        byte = (c >> 16) & 0xFF;
        break;
    default:
        break;
    }
    return float(double(byte) / 255.0);
}

// The flag alone picks the source: when it is set, a null embedded curve is returned as null and
// the index is not tried. The caller has to handle null.
CAnimCurve* CurveOf(const CCurveKeyBase* data) {
    if (data->m_embeddedCurveFlag != 0) return data->m_pEmbeddedCurve;
    return AnimCurve_Get(data->m_curveIndex);
}

// Flattens the keys into the channel's points. A colour track takes fallback data with or without a
// curve, ends a key's span one frame early and scales curve values to bytes.
template <class K>
void RebuildFromKeys(CSequenceParameterTrack* track, CKeyFrameStore<K*>* store, int32_t c, float length,
                     bool colour) {
    // A stretched last key runs to one frame past the sequence length: with length 60 the end is
    // 61, so a curve key at frame 50 gets a span of 11.
    const float end = length + 1.0f;
    const float early = colour ? 1.0f : 0.0f;
    const int32_t n = store != nullptr ? store->m_keyCount : 0;
    for (int32_t i = 0; i < n; ++i) {
        Keyframe<K*>* key = store->m_ppKeys[i];
        bool fallback = false;
        K* data = ChannelData(key, c, &fallback);
        if (data == nullptr) continue;
        const bool usesCurve = data->m_curveIndex != -1 || data->m_pEmbeddedCurve != nullptr;
        // Outside colour tracks, a plain value belonging to another channel must not leak into
        // this one, so the key adds no points. Fallback data with a curve is still used, because
        // one curve can carry several channels.
        if (fallback && !usesCurve && !colour) continue;
        const float f = key->m_frame, len = key->m_length;
        const bool last = i + 1 == n;
        const float g = last ? 0.0f : store->m_ppKeys[i + 1]->m_frame;
        if (usesCurve) {
            int32_t span = 0;
            if (!key->m_stretch) {
                span = int32_t(len);
            } else if (last) {
                if (end <= 0.0f) continue;
                span = int32_t(end - f);
            } else {
                // A stretched key reaches to the next key. Should the next key not lie later, the
                // key's own length is used, which avoids a zero or negative span. Fractions of a
                // frame are cut off.
                span = g > f ? int32_t(g - f) : int32_t(len);
            }
            CAnimCurve* curve = CurveOf(data);
            if (curve == nullptr) {
                g_MainConsole->Output("Could not find anim curve.\n");
                continue;
            }
            if (curve->m_channelCount <= 0) continue;
            // A channel beyond the curve's own takes the curve's last one: channel 2 of a
            // one-channel curve reads curve channel 0.
            CAnimCurveChannel* channel = curve->m_pChannels[std::min(c, curve->m_channelCount - 1)];
            if (channel == nullptr) continue;
            int32_t count = 0;
            const CurveCachePoint* points = channel->GetCachedPoints(&count);
            // Point x values are multiplied by the span and moved to the key's frame, so x = 0.5
            // with a span of 20 at frame 10 lands on frame 20. The 1/255 factor puts colour curves
            // on the scale PlainValue uses, where 255 becomes 1.0.
            track->AppendCurvePoints(c, points, count, f, float(span), colour ? float(1.0 / 255.0) : 1.0f);
            continue;
        }
        const float w = PlainValue(data, c);
        // A plain key gives one point at its start and, if it lasts more than a frame, a second
        // with the same value at its end, so that interpolation stays flat between them. A key at
        // frame 10 with length 5 gives points at 10 and 15, or at 10 and 14 on a colour track. The
        // value then blends from the second point towards the next key.
        track->AppendPoint(c, f, w);
        if (!key->m_stretch) {
            if (len > 1.0f) track->AppendPoint(c, f + len - early, w);
        } else if (last) {
            if (end - f > 1.0f) track->AppendPoint(c, end, w);
        } else if (f + 1.0f < g) {
            // With keys at 10 and 20, this point lands on 20 for ordinary tracks, the same
            // position as the next key's first point, so the value jumps there. On a colour track
            // it lands on 19 and the value blends over the last frame. Keys one frame apart get no
            // second point and blend directly.
            track->AppendPoint(c, g - early, w);
        }
    }
}

// The last point at or below x by the halving search of the cache (0 when x lies below them all).
int32_t PointAtOrBelow(const ParameterPoint* p, int32_t n, float x) {
    int32_t lo = 0, hi = n, mid = n / 2;
    while (mid != lo) {
        if (p[mid].position <= x) {
            lo = mid;
        } else {
            hi = mid;
        }
        mid = int32_t((uint32_t(lo) + uint32_t(hi)) >> 1); // indices are never negative
    }
    return lo;
}

// The map holds bare pointers, so the tags have to be deleted before the map itself goes.
void DeleteTagMap(IdHashMap<TrackTag*>* tags) {
    if (tags == nullptr) return;
    tags->ForEach([](IdHashMap<TrackTag*>::Entry& e) { delete e.value; });
    delete tags;
}

} // namespace

// Gives -1 for a sub-type outside the table, which callers must test before creating an effect.
// Sub-type 38, for example, reads index 3 and gives 2, the gain effect.
int32_t AudioEffectTrack_EffectType(uint32_t subType) {
    // Sub-types 35 to 45 in order: bitcrusher, compressor, delay, gain, high shelf, high-pass, low
    // shelf, low-pass, peak EQ, reverb, tremolo.
    static const int32_t kTypes[] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};
    if (subType < 35 || subType > 45) return -1;
    return kTypes[subType - 35];
}

// ---- Base track ----

CSequenceBaseTrack::CSequenceBaseTrack() : m_id(g_SequenceTrackIdCounter++) {
    m_objectKind = OBJECT_KIND_SEQUENCE_TRACK;
    SequenceTrackRegistry()->Insert(m_id, this);
}

CSequenceBaseTrack::~CSequenceBaseTrack() {
    // During a collection the sub-tracks are objects the collector deals with itself, and deleting
    // them here would free them twice. Outside one, this track takes its whole subtree with it.
    if (!g_GCActive) SequenceTrack_DeleteUnmanagedList(m_pFirstSubTrack);
    // A track deleted without the collector's release still leaves the registry.
    if (g_SequenceManager.m_pTrackRegistry != nullptr) {
        QxObjectBase** entry = g_SequenceManager.m_pTrackRegistry->Find(m_id);
        // The entry is removed only if it still points at this track, so another track registered
        // under the same id keeps its place.
        if (entry != nullptr && *entry == this) g_SequenceManager.m_pTrackRegistry->Remove(m_id);
    }
    DeleteTagMap(m_pTags);
    QX_FREE(m_ppOwned);
    QxFree(m_pName);
}

// When the base call returns false nothing further is followed, which also keeps the parent, child
// and sibling references, circular by nature, from being walked again. Anything new that a track
// refers to has to be marked here or in an override.
bool CSequenceBaseTrack::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    for (int32_t i = 0; i < m_ownedCount; ++i)
        if (m_ppOwned[i] != nullptr) GC_MarkObject(m_ppOwned[i], false);
    if (m_pParent != nullptr) GC_MarkObject(m_pParent, false);
    for (CSequenceBaseTrack* t = m_pFirstSubTrack; t != nullptr; t = t->m_pNext) GC_MarkObject(t, false);
    for (CSequenceBaseTrack* t = m_pNext; t != nullptr; t = t->m_pNext) GC_MarkObject(t, false);
    // A linked track reads the keys at the end of its link chain, so that store must stay alive as
    // long as this track does. The track's own store is marked separately, since it may be a
    // different one.
    if (IKeyframeStore* store = SequenceTrack_GetLinkEnd(this)->GetKeyframeStore())
        GC_MarkObject(store, false);
    if (IKeyframeStore* own = GetKeyframeStore()) GC_MarkObject(own, false);
    if (CSequenceBaseTrack* linked = SequenceTrack_GetLinkedTrack(this)) GC_MarkObject(linked, false);
    return true;
}

// Of the owned resources only animation curves are destroyed, and only those the curve list still
// contains. The pointer array stays as it is until the destructor frees it.
void CSequenceBaseTrack::ReleaseOwnedResources() {
    for (int32_t i = 0; i < m_ownedCount; ++i) {
        QxObjectBase* owned = m_ppOwned[i];
        if (owned != nullptr && owned->m_objectKind == OBJECT_KIND_ANIMCURVE &&
            AnimCurve_ContainsObject(owned))
            AnimCurve_Destroy(static_cast<CAnimCurve*>(owned));
    }
}

// Resources and the registry entry go first, while the track's fields are still whole; the base
// class's Free comes last. ReleaseWeakRefs follows the same order for its own path.
void CSequenceBaseTrack::Free(bool flag) {
    ReleaseOwnedResources();
    if (g_SequenceManager.m_pTrackRegistry != nullptr) g_SequenceManager.m_pTrackRegistry->Remove(m_id);
    CSequenceBaseClass::Free(flag);
}

void CSequenceBaseTrack::ReleaseWeakRefs() {
    ReleaseOwnedResources();
    if (g_SequenceManager.m_pTrackRegistry != nullptr) g_SequenceManager.m_pTrackRegistry->Remove(m_id);
    QxObjectBase::ReleaseWeakRefs();
}

// Call this once m_type is set: the type decides the property rows, the prototype cell and the
// struct name. Called earlier, it would bind the track to the wrong struct.
void CSequenceBaseTrack::SetupScriptStruct() {
    int32_t rowCount = 0;
    const QxStructPropertyRow* rows = SequenceProperties_TrackRows(m_type, &rowCount);
    switch (m_type) {
    case TRACK_REAL:
        QxStruct_RegisterClassCell(&s_realTrackPrototype);
        QxStruct_InitWithPrototype(this, &s_realTrackPrototype, "SequenceRealTrack",
                                   "SequenceRealTrackPrototype", rows, rowCount);
        break;
    case TRACK_COLOUR:
        QxStruct_RegisterClassCell(&s_colourTrackPrototype);
        QxStruct_InitWithPrototype(this, &s_colourTrackPrototype, "SequenceColourTrack",
                                   "SequenceColourPrototype", rows, rowCount);
        break;
    case TRACK_CLIP_MASK:
        QxStruct_RegisterClassCell(&s_clipMaskTrackPrototype);
        QxStruct_InitWithPrototype(this, &s_clipMaskTrackPrototype, "SequenceClipMaskTrack",
                                   "SequenceClipMaskTrackPrototype", rows, rowCount);
        break;
    case TRACK_AUDIO_EFFECT:
        QxStruct_RegisterClassCell(&s_audioEffectTrackPrototype);
        QxStruct_InitWithPrototype(this, &s_audioEffectTrackPrototype, "SequenceAudioEffectTrack",
                                   "SequenceAudioEffectTrackPrototype", rows, rowCount);
        break;
    default:
        QxStruct_RegisterClassCell(&s_trackPrototype);
        QxStruct_InitWithPrototype(this, &s_trackPrototype, "SequenceTrack", "SequenceTrackPrototype", rows,
                                   rowCount);
        break;
    }
}

// The track takes ownership of the tag. It holds at most one tag of a type, so a second one of the
// same type replaces the first, which is deleted.
void CSequenceBaseTrack::AddTag(TrackTag* tag) {
    if (tag == nullptr) return;
    if (m_pTags == nullptr) {
        m_pTags = new IdHashMap<TrackTag*>();
        m_pTags->Rehash(8);
    }
    bool added = false;
    TrackTag** slot = m_pTags->FindOrAdd(tag->tagType, tag, &added);
    if (!added) {
        delete *slot;
        *slot = tag;
    }
}

bool CSequenceBaseTrack::RemoveTag(int32_t type) {
    if (m_pTags == nullptr) return false;
    TrackTag** found = m_pTags->Find(type);
    if (found == nullptr) return false;
    delete *found;
    m_pTags->Remove(type);
    return true;
}

// The caller must have checked that m_pTags exists, as it is not tested here.
TrackTag* CSequenceBaseTrack::FindTagInMap(int32_t type) const {
    TrackTag* const* found = m_pTags->Find(type);
    return found != nullptr ? *found : nullptr;
}

// Adds at the head, so the list runs from the latest insertion to the earliest: inserting A and
// then B gives B, A. The last pointer is therefore set only by the first insertion. The track must
// not be in another list, because its sibling pointers are overwritten without unlinking it.
void CSequenceBaseTrack::InsertSubTrack(CSequenceBaseTrack* track) {
    if (track == nullptr) return;
    track->m_pParent = this;
    track->m_pPrev = nullptr;
    track->m_pNext = m_pFirstSubTrack;
    if (m_pFirstSubTrack != nullptr) m_pFirstSubTrack->m_pPrev = track;
    m_pFirstSubTrack = track;
    if (m_pLastSubTrack == nullptr) m_pLastSubTrack = track;
    GC_WriteBarrier(this, track);
    // Parent and child refer to each other, so a barrier is needed in both directions.
    GC_WriteBarrier(track, this);
}

void CSequenceBaseTrack::AddOwnedResource(QxObjectBase* resource) {
    if (m_ownedCount == m_ownedCapacity) {
        // Capacity grows 1, 2, 4, 8, so repeated additions seldom move the array.
        m_ownedCapacity = m_ownedCapacity == 0 ? 1 : m_ownedCapacity * 2;
        m_ppOwned = static_cast<QxObjectBase**>(
            QX_REALLOC(m_ppOwned, uint64_t(m_ownedCapacity) * sizeof(QxObjectBase*)));
    }
    m_ppOwned[m_ownedCount++] = resource;
    GC_WriteBarrier(this, resource);
}

// The old name is freed before the new one is copied, so the argument must not point into the
// track's current name. Null clears the name.
void CSequenceBaseTrack::SetName(const char* name) {
    QxFree(m_pName);
    m_pName = name != nullptr ? QxStrDup(name) : nullptr;
}

// The link tag stores an id, and the pointer is looked up on first use and then kept in the tag.
// An id that is not registered gives null and is looked up again on the next call, so a target
// created later is still found.
CSequenceBaseTrack* SequenceTrack_GetLinkedTrack(CSequenceBaseTrack* track) {
    if (track == nullptr) return nullptr;
    auto* link = static_cast<TagLink*>(track->FindTag(TAG_LINK));
    if (link == nullptr) return nullptr;
    if (link->linkedTrack == nullptr && g_SequenceManager.m_pTrackRegistry != nullptr) {
        QxObjectBase** found = g_SequenceManager.m_pTrackRegistry->Find(link->linkedTrackId);
        if (found != nullptr) link->linkedTrack = static_cast<CSequenceBaseTrack*>(*found);
    }
    return link->linkedTrack;
}

// Returns the last track of the same type along the chain, or the track itself when it has no
// usable link. For A linked to B and B back to A, the walk from A ends at B. A loop that does not
// include the start is cut off by the step limit, and the track reached at that moment is
// returned.
CSequenceBaseTrack* SequenceTrack_FollowLinks(CSequenceBaseTrack* track) {
    CSequenceBaseTrack* at = track;
    for (int32_t steps = 0; at != nullptr && steps < kLinkWalkLimit; ++steps) {
        CSequenceBaseTrack* next = SequenceTrack_GetLinkedTrack(at);
        // A track of another kind keeps other keys: its store cannot stand in for this one's.
        if (next == nullptr || next == track || next == at || next->m_type != track->m_type) return at;
        at = next;
    }
    return at;
}

namespace {

template <class T> CSequenceBaseTrack* NewTrack() {
    return new T();
}

// The structural kinds are plain base tracks given their number and then the struct of their kind.
// A set-up that throws (out of memory) takes the half-made track with it.
template <int32_t Type> CSequenceBaseTrack* NewStructuralTrack() {
    std::unique_ptr<CSequenceBaseTrack> track(new CSequenceBaseTrack());
    // The type must come before the set-up call, which switches on it.
    track->m_type = Type;
    track->SetupScriptStruct();
    return track.release();
}

struct TrackTypeRow {
    int32_t type;
    CSequenceBaseTrack* (*make)();
};

// Every track type there is: a number absent here names no track.
constexpr TrackTypeRow kTrackTypes[] = {
    {TRACK_GRAPHIC, NewTrack<CSequenceGraphicTrack>},
    {TRACK_AUDIO, NewTrack<CSequenceAudioTrack>},
    {TRACK_REAL, NewTrack<CSequenceRealTrack>},
    {TRACK_COLOUR, NewTrack<CSequenceColorTrack>},
    {TRACK_BOOL, NewTrack<CSequenceBoolTrack>},
    {TRACK_STRING, NewTrack<CSequenceStringTrack>},
    {TRACK_SEQUENCE, NewTrack<CSequenceSequenceTrack>},
    {TRACK_CLIP_MASK, NewTrack<CSequenceClipMaskTrack>},
    {TRACK_CLIP_MASK_MASK, NewStructuralTrack<TRACK_CLIP_MASK_MASK>},
    {TRACK_CLIP_MASK_SUBJECT, NewStructuralTrack<TRACK_CLIP_MASK_SUBJECT>},
    {TRACK_GROUP, NewStructuralTrack<TRACK_GROUP>},
    {TRACK_SPRITE_FRAMES, NewTrack<CSequenceSpriteFramesTrack>},
    {TRACK_INSTANCE, NewTrack<CSequenceInstanceTrack>},
    {TRACK_TEXT, NewTrack<CSequenceTextTrack>},
    {TRACK_PARTICLE, NewTrack<CSequenceParticleTrack>},
    {TRACK_AUDIO_EFFECT, NewTrack<CSequenceAudioEffectTrack>},
};

} // namespace

// The caller owns the new track until it is inserted or handed to the collector. Null means the
// number is in no row, so callers reading types from data must test for it.
CSequenceBaseTrack* SequenceTrack_Create(int32_t type) {
    for (const TrackTypeRow& row : kTrackTypes)
        if (row.type == type) return row.make();
    return nullptr;
}

void SequenceTrack_DeleteUnmanagedList(CSequenceBaseTrack* first) {
    for (CSequenceBaseTrack* track = first; track != nullptr;) {
        // The next pointer is read first, since the track holding it is gone after the delete.
        // Each destructor deletes its own sub-tracks in turn, so this recurses down the tree.
        CSequenceBaseTrack* next = track->m_pNext;
        delete track;
        track = next;
    }
}

// ---- Keyed tracks ----

template <class K>
CSequenceKeyedTrack<K>::CSequenceKeyedTrack(int32_t type) : m_pKeyframes(NewStore<K>(this)) {
    m_type = type;
}

template <class K> CSequenceKeyedTrack<K>::~CSequenceKeyedTrack() {
    // During a collection the store is left to the collector; deleting it here as well would free
    // it twice.
    if (!g_GCActive && m_pKeyframes != nullptr) m_pKeyframes->DeleteUnmanaged();
}

CSequenceGraphicTrack::CSequenceGraphicTrack() : CSequenceKeyedTrack(TRACK_GRAPHIC) {
    SetupScriptStruct();
}
CSequenceAudioTrack::CSequenceAudioTrack() : CSequenceKeyedTrack(TRACK_AUDIO) {
    SetupScriptStruct();
}
bool CSequenceAudioTrack::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!CSequenceBaseTrack::Mark(liveBitmap, bitmapBits, root)) return false;
    if (m_pBus != nullptr) GC_MarkObject(m_pBus, false);
    return true;
}

// The bus is made on first need, so an audio track without effects has none. Creation may fail, in
// which case null is returned and the next call tries again.
AudioBusStruct* CSequenceAudioTrack::EnsureBus() {
    if (m_pBus == nullptr) {
        m_pBus = Audio_BusCreate();
        if (m_pBus != nullptr) GC_WriteBarrier(this, m_pBus);
    }
    return m_pBus;
}

// Fills the bus from its highest slot downwards, so the first effect pushed sits in the highest
// slot. AssignEffects uses the same direction.
void CSequenceAudioTrack::PushEffect(AudioEffectStruct* effect) {
    if (effect == nullptr) return;
    AudioBusStruct* bus = EnsureBus();
    if (bus == nullptr) return;
    for (int32_t slot = kAudioTrackEffectSlots - 1; slot >= 0; --slot) {
        if (bus->GetEffect(slot) == nullptr) {
            bus->SetEffect(slot, effect);
            return;
        }
    }
    QxError("Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
            kAudioTrackEffectSlots);
}

// Brings the bus into line with the sub-track list: the first sub-track with an effect takes the
// highest slot, the next one the slot below, and the slots left over are cleared. Tracks of other
// types or without an effect use up no slot. It can be run repeatedly without rebuilding effects
// that have not moved.
void CSequenceAudioTrack::AssignEffects() {
    int32_t slot = kAudioTrackEffectSlots - 1;
    for (CSequenceBaseTrack* t = m_pFirstSubTrack; t != nullptr; t = t->m_pNext) {
        auto* sub = t->m_type == TRACK_AUDIO_EFFECT ? dynamic_cast<CSequenceAudioEffectTrack*>(t) : nullptr;
        if (sub == nullptr || sub->m_pEffect == nullptr) continue;
        AudioBusStruct* bus = EnsureBus();
        if (bus == nullptr) return;
        if (slot < 0) {
            QxError("Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect "
                    "tracks\n",
                    kAudioTrackEffectSlots);
            return;
        }
        // Placing a struct makes a new library effect: a slot that holds it already is left alone.
        if (bus->GetEffect(slot) != sub->m_pEffect) bus->SetEffect(slot, sub->m_pEffect);
        --slot;
    }
    // Without a bus there are no slots to clear, and none should be created just for that.
    if (m_pBus == nullptr) return;
    for (; slot >= 0; --slot) {
        if (m_pBus->GetEffect(slot) != nullptr) m_pBus->SetEffect(slot, nullptr);
    }
}

CSequenceBoolTrack::CSequenceBoolTrack() : CSequenceKeyedTrack(TRACK_BOOL) {
    SetupScriptStruct();
}
CSequenceStringTrack::CSequenceStringTrack() : CSequenceKeyedTrack(TRACK_STRING) {
    SetupScriptStruct();
}
CSequenceSequenceTrack::CSequenceSequenceTrack() : CSequenceKeyedTrack(TRACK_SEQUENCE) {
    SetupScriptStruct();
}
CSequenceInstanceTrack::CSequenceInstanceTrack() : CSequenceKeyedTrack(TRACK_INSTANCE) {
    SetupScriptStruct();
}
CSequenceTextTrack::CSequenceTextTrack() : CSequenceKeyedTrack(TRACK_TEXT) {
    SetupScriptStruct();
}
CSequenceParticleTrack::CSequenceParticleTrack() : CSequenceKeyedTrack(TRACK_PARTICLE) {
    SetupScriptStruct();
}
CSequenceSpriteFramesTrack::CSequenceSpriteFramesTrack() : CSequenceKeyedTrack(TRACK_SPRITE_FRAMES) {
    SetupScriptStruct();
}

// Returns -1 when the key has no data, which callers can tell apart from a real index of 0.
float SpriteFramesKey_ImageIndex(const Keyframe<CSpriteFramesTrackKey*>* key) {
    const CSpriteFramesTrackKey* data = FirstData(key);
    return data != nullptr ? float(data->m_imageIndex) : -1.0f;
}

// Gives a fractional image index, with -1 meaning there is no data. Between two keys it blends
// linearly: image 2 at frame 10 and image 6 at frame 20 give 4 at frame 15.
float CSequenceSpriteFramesTrack::EvaluateFrame(float x) const {
    Keyframe<CSpriteFramesTrackKey*>* key = nullptr;
    Keyframe<CSpriteFramesTrackKey*>* next = nullptr;
    KeyframeStore_FindKeyAndNext(Keys(), x, &key, &next);
    const CSpriteFramesTrackKey* first = key != nullptr ? FirstData(key) : nullptr;
    const CSpriteFramesTrackKey* second = next != nullptr ? FirstData(next) : nullptr;
    if (first == nullptr && second == nullptr) return -1.0f;
    if (first == nullptr) return float(second->m_imageIndex);
    const float f0 = key->m_frame, i0 = float(first->m_imageIndex);
    if (second != nullptr) {
        const float f1 = next->m_frame, i1 = float(second->m_imageIndex);
        return i0 + (i1 - i0) * (x - f0) / (f1 - f0);
    }
    // With no next key, the index rises by one over the key's length: a key at frame 10 with
    // length 4 and image 2 gives 2.5 at frame 12. A zero length is treated as one frame to avoid
    // dividing by zero.
    float e = f0 + key->m_length;
    if (e == f0) e += 1.0f;
    return i0 + (x - f0) / (e - f0);
}

// ---- Clip mask ----

CSequenceClipMaskTrack::CSequenceClipMaskTrack() {
    m_type = TRACK_CLIP_MASK;
    SetupScriptStruct();
}

// Replaces the sub-track of the given type in its place in the list, or adds the track if there
// was none. Null takes the old one out, or does nothing when there is none. The displaced track is
// unlinked but not deleted, so it stays the business of the caller or the collector.
void CSequenceClipMaskTrack::SetSubTrack(CSequenceBaseTrack* track, int32_t type) {
    CSequenceBaseTrack* old = m_pFirstSubTrack;
    while (old != nullptr && old->m_type != type) old = old->m_pNext;
    if (old == nullptr) {
        InsertSubTrack(track);
        return;
    }
    CSequenceBaseTrack* prev = old->m_pPrev;
    CSequenceBaseTrack* next = old->m_pNext;
    if (track != nullptr) {
        track->m_pPrev = prev;
        track->m_pNext = next;
        track->m_pParent = this;
        if (prev != nullptr) prev->m_pNext = track;
        if (next != nullptr) next->m_pPrev = track;
        if (m_pFirstSubTrack == old) m_pFirstSubTrack = track;
        if (m_pLastSubTrack == old) m_pLastSubTrack = track;
        GC_WriteBarrier(this, track);
        GC_WriteBarrier(track, this);
    } else {
        // Closing the gap has to mend the neighbours and the first and last pointers alike, or the
        // list would still lead to the removed track.
        if (prev != nullptr) prev->m_pNext = next;
        if (next != nullptr) next->m_pPrev = prev;
        if (m_pFirstSubTrack == old) m_pFirstSubTrack = next;
        if (m_pLastSubTrack == old) m_pLastSubTrack = prev;
    }
    old->m_pPrev = nullptr;
    old->m_pNext = nullptr;
}

// ---- Parameter tracks ----

CSequenceParameterTrack::CSequenceParameterTrack(int32_t type) {
    m_type = type;
}

CSequenceParameterTrack::~CSequenceParameterTrack() {
    if (!g_GCActive && m_pKeyframes != nullptr) m_pKeyframes->DeleteUnmanaged();
    for (int32_t i = 0; i < m_channelCount; ++i) QX_FREE(m_ppChannelPoints[i]);
    QX_FREE(m_ppChannelPoints);
    QX_FREE(m_pPointCounts);
    QX_FREE(m_pPointCapacities);
}

bool CSequenceParameterTrack::KeysChangedSince(int64_t version) {
    return m_pKeyframes != nullptr && m_pKeyframes->IsChangedSince(version);
}

// With no store the version is -1, and the std::max in RefreshChannel keeps that from lowering
// m_version.
int64_t CSequenceParameterTrack::GetKeysVersion() {
    return m_pKeyframes != nullptr ? m_pKeyframes->m_version : -1;
}

// Grows the three parallel arrays together, so that they share m_channelCount as their length. A
// count of -1 marks a channel not built yet, while 0 means it was built and has no points.
void CSequenceParameterTrack::EnsureChannelSlot(int32_t channel) {
    if (channel < m_channelCount) return;
    const int32_t count = channel + 1;
    m_pPointCounts = static_cast<int32_t*>(QX_REALLOC(m_pPointCounts, uint64_t(count) * sizeof(int32_t)));
    m_pPointCapacities =
        static_cast<int32_t*>(QX_REALLOC(m_pPointCapacities, uint64_t(count) * sizeof(int32_t)));
    m_ppChannelPoints = static_cast<ParameterPoint**>(
        QX_REALLOC(m_ppChannelPoints, uint64_t(count) * sizeof(ParameterPoint*)));
    for (int32_t i = m_channelCount; i < count; ++i) {
        m_pPointCounts[i] = -1;
        m_pPointCapacities[i] = 0;
        m_ppChannelPoints[i] = nullptr;
    }
    m_channelCount = count;
}

void CSequenceParameterTrack::AppendPoint(int32_t channel, float position, float value) {
    EnsureChannelSlot(channel);
    // Take this reference only after EnsureChannelSlot, which may move the counts array. Growing
    // the points below does not touch that array, so the reference stays valid.
    int32_t& count = m_pPointCounts[channel];
    if (count < 0) count = 0;
    if (count == m_pPointCapacities[channel]) {
        m_pPointCapacities[channel] = count == 0 ? 1 : count * 2;
        m_ppChannelPoints[channel] = static_cast<ParameterPoint*>(QX_REALLOC(
            m_ppChannelPoints[channel], uint64_t(m_pPointCapacities[channel]) * sizeof(ParameterPoint)));
    }
    m_ppChannelPoints[channel][count++] = {position, value};
}

void CSequenceParameterTrack::AppendCurvePoints(int32_t channel, const CurveCachePoint* points, int32_t count,
                                                float frame, float span, float scale) {
    for (int32_t i = 0; i < count; ++i) AppendPoint(channel, frame + points[i].x * span, points[i].y * scale);
}

// A channel that already has points is checked at most once per value of SequenceChangeCounter,
// and is rebuilt only if the keys have a newer version. A missing or empty channel skips both
// checks and is rebuilt.
void CSequenceParameterTrack::RefreshChannel(int32_t channel, float length) {
    if (channel < m_channelCount && m_pPointCounts[channel] != 0) {
        if (m_checkStamp >= SequenceChangeCounter) return;
        m_checkStamp = SequenceChangeCounter;
        if (!KeysChangedSince(m_version)) return;
    }
    // The stamp and version are shared by the whole track, so the built channels have to be
    // rebuilt together. If only the requested one were, the others would then pass as up to date
    // with old points. Asking for channel 3 on a fresh track builds 0 to 3 in turn.
    for (int32_t i = 0; i < std::max(channel + 1, m_channelCount); ++i) {
        if (i >= m_channelCount || m_pPointCounts[i] != -1) {
            ++m_rebuilds;
            RebuildChannel(i, length);
        }
    }
    m_version = std::max(m_version, GetKeysVersion());
}

// Holds the first value before the points and the last value after them, and blends in between:
// points (0, 0) and (10, 5) give 2 at x = 4. With m_interpolation at 0 the value of the point at
// or below x is kept. Returns false and leaves *out alone when the channel has no points.
bool CSequenceParameterTrack::EvaluateChannel(int32_t channel, float* out, float x, float length) {
    if (out == nullptr || channel < 0) return false;
    EnsureChannel(channel, length);
    const int32_t n = m_pPointCounts[channel];
    if (n <= 0) return false;
    const ParameterPoint* p = m_ppChannelPoints[channel];
    float result = 0.0f;
    if (x < p[0].position) {
        result = p[0].value;
    } else if (x > p[n - 1].position) {
        result = p[n - 1].value;
    } else {
        const int32_t k = PointAtOrBelow(p, n, x);
        if (k == n - 1 || m_interpolation == 0) {
            result = p[k].value;
        } else {
            const ParameterPoint& a = p[k];
            const ParameterPoint& b = p[k + 1];
            const float d = b.position - a.position;
            // Two points at one position would divide by zero; the earlier value is taken instead.
            const float t = d > 0.0f ? (x - a.position) / d : 0.0f;
            result = (1.0f - t) * a.value + t * b.value;
        }
    }
    *out = result;
    return true;
}

bool CSequenceParameterTrack::Evaluate(int32_t channel, void* out, float x, float length) {
    if (!HasKeys()) return false;
    return EvaluateChannel(channel, static_cast<float*>(out), x, length);
}

void CSequenceParameterTrack::EvaluateChannels(int32_t count, float* const* out, float x, float length) {
    if (!HasKeys()) return;
    for (int32_t c = 0; c < count; ++c) {
        // Outputs that get no value keep what the caller put there, so callers can fill in
        // defaults first. Each out[c] must be a valid pointer.
        float value = *out[c];
        if (EvaluateChannel(c, &value, x, length)) *out[c] = value;
    }
}

CSequenceRealTrack::CSequenceRealTrack() : CSequenceParameterTrack(TRACK_REAL) {
    m_pKeyframes = NewStore<CRealTrackKey>(this);
    SetupScriptStruct();
}

void CSequenceRealTrack::RebuildChannel(int32_t channel, float length) {
    EnsureChannelSlot(channel);
    // Resetting the count keeps the allocated points for reuse. It also marks the channel as
    // built, even if no key adds a point to it.
    m_pPointCounts[channel] = 0;
    RebuildFromKeys(this, Keys(), channel, length, false);
}

CSequenceColorTrack::CSequenceColorTrack() : CSequenceParameterTrack(TRACK_COLOUR) {
    m_pKeyframes = NewStore<CColorTrackKey>(this);
    SetupScriptStruct();
}

void CSequenceColorTrack::RebuildChannel(int32_t channel, float length) {
    EnsureChannelSlot(channel);
    m_pPointCounts[channel] = 0;
    RebuildFromKeys(this, Keys(), channel, length, true);
}

// The channel argument is ignored: the four channels are evaluated and packed into one 32-bit
// colour, so out must point to a uint32_t. If one channel has no value, the call fails and *out is
// untouched.
bool CSequenceColorTrack::Evaluate(int32_t, void* out, float x, float length) {
    if (!HasKeys() || out == nullptr) return false;
    uint32_t bytes[4];
    for (int32_t c = 0; c < 4; ++c) {
        float v = 0.0f;
        if (!EvaluateChannel(c, &v, x, length)) return false;
        const float scaled = v * 255.0f;
        // A curve can run below 0: that is no colour at all, not the wrapped-round full byte.
        if (!(scaled > 0.0f)) {
            bytes[c] = 0;
        } else {
            bytes[c] = scaled >= 255.0f ? 255u : uint32_t(scaled);
        }
    }
    *static_cast<uint32_t*>(out) = bytes[0] << 24 | bytes[3] << 16 | bytes[2] << 8 | bytes[1];
    return true;
}

void CSequenceColorTrack::EvaluateChannels(int32_t count, float* const* out, float x, float length) {
    for (int32_t c = 0; c < count; ++c) Evaluate(c, out[c], x, length);
}

CSequenceAudioEffectTrack::CSequenceAudioEffectTrack() : CSequenceParameterTrack(TRACK_AUDIO_EFFECT) {
    m_pKeyframes = NewStore<CAudioEffectTrackKey>(this);
    SetupScriptStruct();
}

bool CSequenceAudioEffectTrack::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!CSequenceBaseTrack::Mark(liveBitmap, bitmapBits, root)) return false;
    if (m_pEffect != nullptr) GC_MarkObject(m_pEffect, false);
    return true;
}

// Needs the parent and m_subType to be set beforehand, so it has to come after the track is
// inserted. It does nothing once an effect exists; after a failure the effect is still null, and a
// later call tries again.
void CSequenceAudioEffectTrack::EnsureEffect() {
    if (m_pEffect != nullptr) return;
    // Only an audio track has a bus to put the effect on; under anything else the track stays idle.
    auto* parent = m_pParent != nullptr && m_pParent->m_type == TRACK_AUDIO
                       ? dynamic_cast<CSequenceAudioTrack*>(m_pParent)
                       : nullptr;
    if (parent == nullptr) return;
    const int32_t type = AudioEffectTrack_EffectType(m_subType);
    if (type < 0) {
        QxError("Unsupported audio effect track type");
        return;
    }
    m_pEffect = Audio_EffectStructCreate(type, nullptr);
    if (m_pEffect == nullptr) return;
    GC_WriteBarrier(this, m_pEffect);
    parent->PushEffect(m_pEffect);
}

void CSequenceAudioEffectTrack::RebuildChannel(int32_t channel, float length) {
    EnsureChannelSlot(channel);
    m_pPointCounts[channel] = 0;
    RebuildFromKeys(this, Keys(), channel, length, false);
}

// Differs from the base version in three ways: before the first point it works from the
// parameter's default instead of the first value, channel 0 is not blended, and integer parameters
// are rounded down.
bool CSequenceAudioEffectTrack::EvaluateChannel(int32_t channel, float* out, float x, float length) {
    if (out == nullptr || channel < 0) return false;
    EnsureChannel(channel, length);
    const int32_t n = m_pPointCounts[channel];
    if (n <= 0) return false;
    const ParameterPoint* p = m_ppChannelPoints[channel];
    if (x > p[n - 1].position) {
        *out = p[n - 1].value;
        return true;
    }
    const int32_t k = PointAtOrBelow(p, n, x);
    const AudioParamTable& table = m_subType == AUDIO_EFFECT_SUBTYPE_BUS
                                       ? AudioBus_GetParamTable()
                                       : AudioEffect_GetParamTable(AudioEffectTrack_EffectType(m_subType));
    // A channel beyond the parameters has no default of its own.
    const bool hasRow = channel < table.count;
    const auto fallbackValue = float(hasRow ? table.params[channel].defaultValue : 0.0);
    const bool integer = hasRow && table.params[channel].isInteger;
    const bool before = x < p[0].position;
    // With a single point, or with interpolation off, any x before the first point gives the plain
    // default, with no ramp towards that point.
    if (k == n - 1 || m_interpolation == 0) {
        *out = before ? fallbackValue : p[k].value;
        return true;
    }
    ParameterPoint a = p[k], b = p[k + 1];
    if (before) {
        // The ramp starts from the default at frame 0. With a default of 0.5 and a first point of
        // 1.5 at frame 10, frame 5 gives t = 0.5 and a result of 1.0.
        a = {0.0f, fallbackValue};
        b = p[0];
    }
    // Channel 0 switches at its points, so a value between two settings does not occur.
    if (channel == 0) {
        *out = a.value;
        return true;
    }
    const float d = b.position - a.position;
    if (d <= 0.0f) {
        *out = a.value;
        return true;
    }
    const float t = (x - a.position) / d;
    float result = (1.0f - t) * a.value + t * b.value;
    // Rounds down after blending, so a blend from 2 to 3 stays at 2 until the second point is
    // reached.
    if (integer) result = std::floor(result);
    *out = result;
    return true;
}

// The template's members are defined in this source file, so they are instantiated here for code
// that sees only the declarations. A new keyed track type needs its key type added to this list.
#define SEQUENCE_DEFINE_KEYED_TRACK(K) template class CSequenceKeyedTrack<K>;
SEQUENCE_DEFINE_KEYED_TRACK(CGraphicTrackKey)
SEQUENCE_DEFINE_KEYED_TRACK(CAudioTrackKey)
SEQUENCE_DEFINE_KEYED_TRACK(CBoolTrackKey)
SEQUENCE_DEFINE_KEYED_TRACK(CStringTrackKey)
SEQUENCE_DEFINE_KEYED_TRACK(CSequenceTrackKey)
SEQUENCE_DEFINE_KEYED_TRACK(CInstanceTrackKey)
SEQUENCE_DEFINE_KEYED_TRACK(CTextTrackKey)
SEQUENCE_DEFINE_KEYED_TRACK(CParticleTrackKey)
SEQUENCE_DEFINE_KEYED_TRACK(CSpriteFramesTrackKey)
#undef SEQUENCE_DEFINE_KEYED_TRACK
