// The script properties of tracks, keyframe stores and keyframes, and the track queries they share
// with the room code and the animation step.
#include <strings.h>

#include <vector>

#include "Files/Base/Console.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Value/Array.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"

// The keys may belong to another track: the link is followed to its end first and that track's
// store is returned, so a linked track shows its target's keys. The result is null when there is
// no link end or the end has no store, and callers must check for it.
IKeyframeStore* SequenceTrack_GetKeyframeStore(CSequenceBaseTrack* track) {
    CSequenceBaseTrack* holder = SequenceTrack_GetLinkEnd(track);
    return holder != nullptr ? holder->GetKeyframeStore() : nullptr;
}

// Counts through the same link as SequenceTrack_GetKeyframeStore. A track without a store counts
// as 0, so a caller can't tell it from one with an empty store.
int32_t SequenceTrack_GetKeyframeCount(CSequenceBaseTrack* track) {
    IKeyframeStore* store = SequenceTrack_GetKeyframeStore(track);
    return store != nullptr ? store->GetKeyframeCount() : 0;
}

// Visibility is the absence of a tag, so a track with no tags is visible. Only the track's own
// tags are looked at; a hidden parent does not change the answer here.
bool SequenceTrack_IsVisible(const CSequenceBaseTrack* track) {
    return track->FindTag(TAG_INVISIBLE) == nullptr;
}

// Works like SequenceTrack_IsVisible but on a separate tag, so a track can be hidden and still
// enabled, or the reverse.
bool SequenceTrack_IsEnabled(const CSequenceBaseTrack* track) {
    return track->FindTag(TAG_DISABLE) == nullptr;
}

// Finds the number for the track's name by a linear search that ignores case, so "Image_Angle"
// matches the "image_angle" row and gives 8. It must run again whenever m_pName changes, as
// SetTrackName does, or the two fields disagree.
void SequenceTrack_SubTypeFromName(CSequenceBaseTrack* track) {
    // Several names may share one number: "rotation" and "image_angle" both give 8, so the name
    // can't be worked back from the number. No two rows have the same name once case is ignored,
    // so the order of the rows does not affect the result.
    static const struct {
        const char* name;
        uint32_t subType;
    } kNames[] = {
        {"gain", 5},
        {"pitch", 6},
        {"falloff", 7},
        {"rotation", 8},
        {"image_angle", 8},
        {"blend_add", 9},
        {"blend_multiply", 10},
        {"image_blend", 10},
        {"mask", 12},
        {"subject", 13},
        {"position", 14},
        {"scale", 15},
        {"origin", 16},
        {"image_speed", 17},
        {"image_index", 18},
        {"frameSize", 20},
        {"frame_size", 20},
        {"characterSpacing", 21},
        {"character_spacing", 21},
        {"lineSpacing", 22},
        {"line_spacing", 22},
        {"paragraphSpacing", 23},
        {"paragraph_spacing", 23},
        {"texteffect_thickness", 24},
        {"texteffect_coreColour", 25},
        {"texteffect_glowStart", 26},
        {"texteffect_glowEnd", 27},
        {"texteffect_glowColour", 28},
        {"texteffect_outlineDist", 29},
        {"texteffect_outlineColour", 30},
        {"textEffect_shadowSoftness", 31},
        {"textEffect_shadowOffset", 32},
        {"textEffect_shadowColour", 33},
        {"audioEffect_bus", 34},
        {"audioEffect_bitcrusher", 35},
        {"audioEffect_compressor", 36},
        {"audioEffect_delay", 37},
        {"audioEffect_gain", 38},
        {"audioEffect_hishelf", 39},
        {"audioEffect_hpf2", 40},
        {"audioEffect_loshelf", 41},
        {"audioEffect_lpf2", 42},
        {"audioEffect_peakeq", 43},
        {"audioEffect_reverb1", 44},
        {"audioEffect_tremolo", 45},
    };
    // Cleared before the null test and the search, so a track whose new name is null or not in the
    // table ends at 0 and does not keep the number of its old name.
    track->m_subType = 0;
    if (track->m_pName == nullptr) return;
    for (const auto& row : kNames)
        if (strcasecmp(row.name, track->m_pName) == 0) {
            track->m_subType = row.subType;
            return;
        }
}

namespace {

// A reinterpret_cast never adjusts the pointer, so this holds only while the track object starts
// at the very address the script engine passes as self. Nothing checks the type here; the accessor
// must be registered only on tracks.
CSequenceBaseTrack* TrackOf(CInstance* self) {
    return reinterpret_cast<CSequenceBaseTrack*>(self);
}
// The same unadjusted, unchecked cast as TrackOf, for accessors registered on keyframes.
CKeyframeBase* KeyframeOf(CInstance* self) {
    return reinterpret_cast<CKeyframeBase*>(self);
}

// Shared by the getters here that give a number: flags go out as 1 or 0, and -1 stands for "no
// such track". What the result held before is destroyed first.
void SetTrackReal(RValue& result, double value) {
    RValue_Destroy(&result);
    RValue_SetReal(&result, value);
}

// ---- Tracks ----

RValue& GetTrackType(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // In a getter args[0] is the index; in a setter args[0] is the value and args[1] the index.
    // Testing the wrong slot would treat a written value as an index.
    if (!SequenceProperty_RefuseIndex(args[0])) SetTrackReal(result, TrackOf(self)->m_type);
    return result;
}
RValue& GetTrackName(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) SequenceProperty_SetText(result, TrackOf(self)->m_pName);
    return result;
}
RValue& SetTrackName(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    CSequenceBaseTrack* track = TrackOf(self);
    // The order matters: the text is replaced first, because the sub type is then derived from the
    // new m_pName. "subType" has no setter, so among these properties writing the name is the way
    // to change it.
    SequenceProperty_ReplaceText(&track->m_pName, args[0]);
    SequenceTrack_SubTypeFromName(track);
    track->MarkChanged();
    return result;
}
RValue& GetTrackSubType(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) SetTrackReal(result, TrackOf(self)->m_subType);
    return result;
}
RValue& GetTrackTraits(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    RValue_Destroy(&result);
    // Handed out as a 32-bit integer value, unlike the other numeric track properties, which go
    // out as reals through SetTrackReal.
    RValue_SetInt32(&result, TrackOf(self)->m_traits);
    return result;
}
RValue& SetTrackTraits(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[1])) TrackOf(self)->m_traits = RValue_ToInt32(args[0]);
    return result;
}

// Walks the linked list of direct sub-tracks into a temporary list, in list order. Deeper
// descendants are not included, and a track without sub-tracks gives a count of 0.
RValue& GetTrackTracks(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    std::vector<QxObjectBase*> tracks;
    for (CSequenceBaseTrack* t = TrackOf(self)->m_pFirstSubTrack; t != nullptr; t = t->m_pNext)
        tracks.push_back(t);
    SequenceProperty_ReadObjects(result, args[0], tracks.data(), int32_t(tracks.size()));
    return result;
}
RValue& SetTrackTracks(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // SequenceProperty_TakeTracks checks the entire array and fills this list; only when it
    // returns true are the sub-tracks replaced. The sequence argument is null because the owner
    // here is a track.
    std::vector<CSequenceBaseTrack*> tracks;
    if (SequenceProperty_TakeTracks(args[0], args[1], nullptr, TrackOf(self), &tracks))
        SequenceProperty_SetSubTracks(TrackOf(self), tracks);
    return result;
}

// Sets or clears one of the flag tags: a tag present means hidden (disabled).
void SetFlagTag(CSequenceBaseTrack* track, int32_t type, bool on) {
    // The property is the opposite of the tag: writing true removes the tag, writing false adds
    // it. When the tag already agrees with the value, neither branch runs, so no second tag is
    // added and the track isn't marked as changed.
    const bool tagged = track->FindTag(type) != nullptr;
    if (on && tagged) {
        track->RemoveTag(type);
        track->MarkChanged();
    } else if (!on && !tagged) {
        // The casts give both branches of the conditional one common pointer type. Any type other
        // than TAG_INVISIBLE creates a TagDisable, so a third flag tag would need its own case
        // here.
        track->AddTag(type == TAG_INVISIBLE ? static_cast<TrackTag*>(new TagInvisible())
                                            : static_cast<TrackTag*>(new TagDisable()));
        track->MarkChanged();
    }
}

RValue& GetTrackVisible(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0]))
        SetTrackReal(result, SequenceTrack_IsVisible(TrackOf(self)) ? 1 : 0);
    return result;
}
RValue& SetTrackVisible(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[1]))
        SetFlagTag(TrackOf(self), TAG_INVISIBLE, RValue_ToBool(args[0]));
    return result;
}
RValue& GetTrackEnabled(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0]))
        SetTrackReal(result, SequenceTrack_IsEnabled(TrackOf(self)) ? 1 : 0);
    return result;
}
RValue& SetTrackEnabled(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[1]))
        SetFlagTag(TrackOf(self), TAG_DISABLE, RValue_ToBool(args[0]));
    return result;
}

RValue& GetTrackLinked(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // Asks for the directly linked track, whereas the "keyframes" property goes on to the end of
    // the link.
    if (!SequenceProperty_RefuseIndex(args[0]))
        SetTrackReal(result, SequenceTrack_GetLinkedTrack(TrackOf(self)) != nullptr ? 1 : 0);
    return result;
}
RValue& GetTrackLinkedTrack(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    // An unlinked track reads as the real -1, so a script must test for that before using the
    // result as a struct.
    if (CSequenceBaseTrack* linked = SequenceTrack_GetLinkedTrack(TrackOf(self)))
        SequenceProperty_SetObject(result, linked);
    else
        SetTrackReal(result, -1);
    return result;
}

RValue& GetTrackKeyframes(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // The store is the one at the end of the link, so a linked track returns its target's keys.
    SequenceProperty_ReadKeys(result, args[0], SequenceTrack_GetKeyframeStore(TrackOf(self)));
    return result;
}
RValue& SetTrackKeyframes(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // The checks run in a fixed order: index, then store, then value. A track without a store
    // therefore raises the error below even when the written value is no array and would otherwise
    // be ignored.
    if (SequenceProperty_RefuseElementWrite(args[1], "keyframes")) return result;
    IKeyframeStore* store = SequenceTrack_GetKeyframeStore(TrackOf(self));
    if (store == nullptr) {
        QxError("Track data is corrupted");
        return result;
    }
    // The store may belong to the track at the end of the link. Writing through a linked track
    // then replaces that track's keys, and every track whose link ends there sees the new ones.
    SequenceProperty_ReplaceKeys(store, args[0]);
    return result;
}

// The first sub-track of the type, as a struct; -1 when none.
void ReadSubTrackOfType(RValue& result, const RValue* indexValue, CSequenceBaseTrack* owner, int32_t type) {
    if (SequenceProperty_RefuseIndex(indexValue)) return;
    // The first match in list order wins; later sub-tracks of the same type are not reported.
    for (CSequenceBaseTrack* t = owner->m_pFirstSubTrack; t != nullptr; t = t->m_pNext)
        if (t->m_type == type) {
            SequenceProperty_SetObject(result, t);
            return;
        }
    SetTrackReal(result, -1);
}

// A track of the type that is free to join the list (or already the one in place); a track in another
// list or holding the owner would let the list walks and the collector's mark run round for ever.
void WriteSubTrackOfType(CSequenceBaseTrack* owner, const RValue* value, const RValue* indexValue,
                         int32_t type, const char* refusal) {
    if (SequenceProperty_RefuseIndex(indexValue)) return;
    QxObjectBase* object = SequenceProperty_Object(value);
    // A script can write any struct here, so the object kind is tested before the cast. Null or an
    // object of another kind becomes a null track and ends in the refusal below.
    auto* track = object != nullptr && object->m_objectKind == OBJECT_KIND_SEQUENCE_TRACK
                      ? static_cast<CSequenceBaseTrack*>(object)
                      : nullptr;
    // The type must match, and the track must either be a child of this owner already or have no
    // parent and no neighbours in a list.
    bool free = track != nullptr && track->m_type == type &&
                (track->m_pParent == owner ||
                 (track->m_pParent == nullptr && track->m_pNext == nullptr && track->m_pPrev == nullptr));
    // Climbs from the owner itself to the root and stops as soon as the track is met. With C
    // inside B inside A, writing A to C compares C, B, then A, and refuses. Because the climb
    // starts at the owner, a track can't become its own sub-track either.
    for (CSequenceBaseTrack* up = owner; free && up != nullptr; up = up->m_pParent) free = up != track;
    if (!free) {
        QxError("%s", refusal);
        return;
    }
    if (track->m_pParent == owner) return; // already one of its sub-tracks
    // The cast relies on "mask" and "subject" being only in the rows for TRACK_CLIP_MASK. Adding
    // them to another table would make it wrong.
    static_cast<CSequenceClipMaskTrack*>(owner)->SetSubTrack(track, type);
    // The owner now refers to the track, and the collector has to learn of the new reference, or
    // it could miss a track reached only through this owner.
    GC_WriteBarrier(owner, track);
    owner->MarkChanged();
}

RValue& GetTrackMask(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    ReadSubTrackOfType(result, args[0], TrackOf(self), TRACK_CLIP_MASK_MASK);
    return result;
}
RValue& SetTrackMask(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    WriteSubTrackOfType(TrackOf(self), args[0], args[1], TRACK_CLIP_MASK_MASK,
                        "Attempting to set mask track to an invalid value");
    return result;
}
RValue& GetTrackSubject(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    ReadSubTrackOfType(result, args[0], TrackOf(self), TRACK_CLIP_MASK_SUBJECT);
    return result;
}
RValue& SetTrackSubject(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    WriteSubTrackOfType(TrackOf(self), args[0], args[1], TRACK_CLIP_MASK_SUBJECT,
                        "Attempting to set subject track to an invalid value");
    return result;
}

// The cast to CSequenceParameterTrack is valid because only kParameterTrackRows holds this
// accessor, and SequenceProperties_TrackRows gives that table to real, colour and audio-effect
// tracks alone.
RValue& GetTrackInterpolation(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0]))
        SetTrackReal(result, static_cast<CSequenceParameterTrack*>(TrackOf(self))->m_interpolation);
    return result;
}
RValue& SetTrackInterpolation(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    // The range test works on the converted integer, while the warning prints the written value as
    // a real. Writing 2 fails both comparisons, prints the warning and returns before the field or
    // the change mark is touched.
    const int32_t mode = RValue_ToInt32(args[0]);
    if (mode != 0 && mode != 1) {
        g_MainConsole->Output("Trying to set interpolation property of track to out-of-bounds value %f\n",
                              RValue_ToReal(args[0]));
        return result;
    }
    auto* track = static_cast<CSequenceParameterTrack*>(TrackOf(self));
    track->m_interpolation = mode;
    track->MarkChanged();
    return result;
}

// A macro keeps the shared rows identical and in the same order at the start of all three tables.
// "type", "subType", "linked" and "linkedTrack" have a null setter.
#define SEQUENCE_TRACK_ROWS                                                                                  \
    {"type", GetTrackType, nullptr}, {"name", GetTrackName, SetTrackName},                                   \
        {"subType", GetTrackSubType, nullptr}, {"traits", GetTrackTraits, SetTrackTraits},                   \
        {"tracks", GetTrackTracks, SetTrackTracks}, {"visible", GetTrackVisible, SetTrackVisible},           \
        {"enabled", GetTrackEnabled, SetTrackEnabled}, {"linked", GetTrackLinked, nullptr},                  \
        {"linkedTrack", GetTrackLinkedTrack, nullptr}, {                                                     \
        "keyframes", GetTrackKeyframes, SetTrackKeyframes                                                    \
    }

const QxStructPropertyRow kPlainTrackRows[] = {SEQUENCE_TRACK_ROWS};
// The extra rows come after the ten shared ones, so a shared property has the same position in
// each track table. This table has 12 rows, the parameter table 11.
const QxStructPropertyRow kClipMaskTrackRows[] = {
    SEQUENCE_TRACK_ROWS, {"mask", GetTrackMask, SetTrackMask}, {"subject", GetTrackSubject, SetTrackSubject}};
const QxStructPropertyRow kParameterTrackRows[] = {
    SEQUENCE_TRACK_ROWS, {"interpolation", GetTrackInterpolation, SetTrackInterpolation}};
#undef SEQUENCE_TRACK_ROWS

// ---- Keyframes and their store ----

#define KEYFRAME_FLOAT_PROPERTY(Name, field)                                                                 \
    RValue& GetKey##Name(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {              \
        if (!SequenceProperty_RefuseIndex(args[0])) SetTrackReal(result, double(KeyframeOf(self)->field));   \
        return result;                                                                                       \
    }                                                                                                        \
    RValue& SetKey##Name(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {              \
        if (SequenceProperty_RefuseIndex(args[1])) return result;                                            \
        KeyframeOf(self)->field = float(RValue_ToReal(args[0]));                                             \
        KeyframeOf(self)->MarkChanged();                                                                     \
        return result;                                                                                       \
    }
// Values are narrowed to float when written, so 0.1 reads back as about 0.1000000015. No range is
// enforced: a negative frame or length is stored as given. Each write marks the key as changed,
// even when the value is the same.
KEYFRAME_FLOAT_PROPERTY(Frame, m_frame)
KEYFRAME_FLOAT_PROPERTY(Length, m_length)
#undef KEYFRAME_FLOAT_PROPERTY

#define KEYFRAME_BOOL_PROPERTY(Name, field)                                                                  \
    RValue& GetKey##Name(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {              \
        if (!SequenceProperty_RefuseIndex(args[0])) SetTrackReal(result, KeyframeOf(self)->field ? 1 : 0);   \
        return result;                                                                                       \
    }                                                                                                        \
    RValue& SetKey##Name(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {              \
        if (SequenceProperty_RefuseIndex(args[1])) return result;                                            \
        KeyframeOf(self)->field = RValue_ToBool(args[0]);                                                    \
        KeyframeOf(self)->MarkChanged();                                                                     \
        return result;                                                                                       \
    }
KEYFRAME_BOOL_PROPERTY(Stretch, m_stretch)
KEYFRAME_BOOL_PROPERTY(Disabled, m_disabled)
#undef KEYFRAME_BOOL_PROPERTY

RValue& GetKeyChannels(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // The sorting below works on this local list of pointers, so reading the property doesn't
    // reorder the key's own channels.
    std::vector<CTrackKeyBase*> data;
    KeyframeOf(self)->CollectChannels(&data);
    // Exchange passes over neighbouring pairs until one makes no swap: ascending channels.
    for (bool swapped = true; swapped;) {
        swapped = false;
        // Channels 2, 0, 1 become 0, 2, 1 and then 0, 1, 2 in the first pass; the second makes no
        // swap and ends the loop. The comparison must stay strict: with "<=" two equal channels
        // would swap in every pass and the loop would never end. Starting at 1 lets empty and
        // single-item lists through untouched.
        for (size_t i = 1; i < data.size(); ++i)
            if (data[i]->m_channel < data[i - 1]->m_channel) {
                std::swap(data[i], data[i - 1]);
                swapped = true;
            }
    }
    // An array of derived pointers can't be passed as an array of base pointers, so each one is
    // converted into a second list.
    std::vector<QxObjectBase*> objects(data.begin(), data.end());
    // An index picks a position in the sorted list, not a channel number: with channels 0 and 3,
    // index 1 gives the data of channel 3.
    SequenceProperty_ReadObjects(result, args[0], objects.data(), int32_t(objects.size()));
    return result;
}
RValue& SetKeyChannels(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseElementWrite(args[1], "channels")) return result;
    RValueArray* array = SequenceProperty_WrittenArray(args[0]);
    if (array == nullptr) return result;
    const int32_t length = Array_GetLength(array);
    // An empty array is accepted without items and goes on to ReplaceChannels with a count of 0;
    // only a positive length with no item storage is an error.
    if (length > 0 && array->m_pItems == nullptr) {
        QxError("Invalid array passed to channels property");
        return result;
    }
    CKeyframeBase* key = KeyframeOf(self);
    std::vector<CTrackKeyBase*> items;
    // The loop only checks and collects. One bad entry returns before ReplaceChannels, so the key
    // keeps all its old channels; the error names the entry by its zero-based position.
    for (int32_t i = 0; i < length; ++i) {
        QxObjectBase* object = SequenceProperty_Object(Array_GetElement(array, i));
        // Data of another key class would be read as this key's kind of data.
        if (object == nullptr || object->m_objectKind != OBJECT_KIND_KEY_DATA || !key->TakesKeyData(object)) {
            QxError("Entry %d in array passed to channels property is not an keyframe channel", i);
            return result;
        }
        items.push_back(static_cast<CTrackKeyBase*>(object));
    }
    // Passed in the order of the script's array; sorting by channel happens on reading, in
    // GetKeyChannels.
    key->ReplaceChannels(items.data(), length);
    return result;
}

// One table serves each key class, because the differences lie behind the key's own
// CollectChannels, TakesKeyData and ReplaceChannels.
const QxStructPropertyRow kKeyframeRows[] = {
    {"frame", GetKeyFrame, SetKeyFrame},          {"length", GetKeyLength, SetKeyLength},
    {"stretch", GetKeyStretch, SetKeyStretch},    {"disabled", GetKeyDisabled, SetKeyDisabled},
    {"channels", GetKeyChannels, SetKeyChannels},
};

// Here self is the store itself, so no link is followed and the missing-store case of the track
// property doesn't arise. Both properties share SequenceProperty_ReadKeys and give keys in the
// same form.
RValue& GetStoreKeyframes(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    SequenceProperty_ReadKeys(result, args[0], reinterpret_cast<IKeyframeStore*>(self));
    return result;
}
RValue& SetStoreKeyframes(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // The same index check and replacement steps as SetTrackKeyframes, without the store lookup.
    if (!SequenceProperty_RefuseElementWrite(args[1], "keyframes"))
        SequenceProperty_ReplaceKeys(reinterpret_cast<IKeyframeStore*>(self), args[0]);
    return result;
}

} // namespace

// The table and its count must come from the same case, as the caller has only the count to know
// where the rows end. A type not listed gets the ten shared rows, so a new track class with
// properties of its own needs a case here.
const QxStructPropertyRow* SequenceProperties_TrackRows(int32_t type, int32_t* count) {
    switch (type) {
    case TRACK_CLIP_MASK:
        *count = int32_t(sizeof(kClipMaskTrackRows) / sizeof(kClipMaskTrackRows[0]));
        return kClipMaskTrackRows;
    case TRACK_REAL:
    case TRACK_COLOUR:
    case TRACK_AUDIO_EFFECT:
        *count = int32_t(sizeof(kParameterTrackRows) / sizeof(kParameterTrackRows[0]));
        return kParameterTrackRows;
    default:
        *count = int32_t(sizeof(kPlainTrackRows) / sizeof(kPlainTrackRows[0]));
        return kPlainTrackRows;
    }
}

const QxStructPropertyRow* SequenceProperties_KeyframeRows(int32_t* count) {
    *count = int32_t(sizeof(kKeyframeRows) / sizeof(kKeyframeRows[0]));
    return kKeyframeRows;
}

// The member is added to this one store object and not through a row table, so it has to be called
// for each store that should show "keyframes" to scripts. The accessors cast self straight back to
// IKeyframeStore.
void SequenceProperties_AddStoreMember(IKeyframeStore* store) {
    store->AddProperty("keyframes", false, GetStoreKeyframes, SetStoreKeyframes, 0);
}
