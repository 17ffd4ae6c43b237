/*
 * Turns the SEQN and ACRV chunks, and sequence or curve records embedded in other data, into
 * CSequence and CAnimCurve objects. A Cursor walks a record in file order, one 4-byte word at a
 * time, and its failed flag carries the first error up through the nested readers for sequences,
 * tracks, keyframes, keys and curves. These records hold no size of their own, so a reader must
 * consume exactly the fields written for it, or whatever follows is misread. Objects are attached
 * to their owner while reading goes on, so a failed load can leave them partly filled.
 */
#include "Files/Sequence/Sequence_Load.h"

#include <cinttypes>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GC.h"
#include "Platform/MemoryManager.h"

namespace {

// Deeper nesting than any project makes: a record nested this far is taken as damaged rather than
// followed until the stack runs out.
constexpr int32_t kMaxTrackDepth = 256;

// A read position in the image. The first failure sets the load error (naming the chunk and what did
// not read) and every later read fails too, so a reader can check once at the end of a part.
struct Cursor {
    const GameDataReader& r;
    // Absolute offset in the image of the next word. It moves only after a successful read, so on
    // a failure it still names the word that did not read.
    uint64_t pos;
    const char* tag;
    bool failed = false;

    // For data that runs outside the image. Returns false so that a reader can write "return
    // Fail(...)", and a second failure leaves the first message in place.
    bool Fail(const char* what) {
        if (!failed)
            GameData_SetError("Error on load\n%s chunk: %s at %" PRIu64 " lies outside the game data\n", tag,
                              what, pos);
        failed = true;
        return false;
    }
    // Like Fail, but for data that lies inside the image and still cannot be accepted, so the
    // message makes no claim about bounds.
    bool Refuse(const char* what) {
        if (!failed) GameData_SetError("Error on load\n%s chunk: %s at %" PRIu64 "\n", tag, what, pos);
        failed = true;
        return false;
    }
    bool I32(int32_t* out, const char* what) {
        if (failed) return false;
        if (!r.I32(pos, out)) return Fail(what);
        pos += 4;
        return true;
    }
    bool U32(uint32_t* out, const char* what) {
        if (failed) return false;
        if (!r.U32(pos, out)) return Fail(what);
        pos += 4;
        return true;
    }
    bool F32(float* out, const char* what) {
        if (failed) return false;
        if (!r.F32(pos, out)) return Fail(what);
        pos += 4;
        return true;
    }
    // A string reference: null for 0, else the text it names (which must end inside the image).
    bool Text(const char** out, const char* what) {
        uint32_t ref = 0;
        if (!U32(&ref, what)) return false;
        *out = nullptr;
        if (ref == 0) return true;
        *out = r.String(ref);
        if (*out == nullptr) {
            // U32 has already moved past the reference; stepping back makes the message name the
            // reference itself.
            pos -= 4;
            return Fail(what);
        }
        return true;
    }
    // A count of items of at least itemBytes each that must fit in what is left of the image.
    bool Count(int32_t* out, uint64_t itemBytes, const char* what) {
        // The division avoids the overflow that multiplying count by itemBytes could give, and
        // clamping pos to the size keeps the subtraction from wrapping. With 96 bytes left and 24
        // per item, 4 items pass and 5 are refused. Callers size allocations from the result, so
        // itemBytes must not exceed the smallest encoding of an item.
        if (!I32(out, what)) return false;
        if (*out < 0 ||
            (itemBytes > 0 && uint64_t(*out) > (r.size - std::min<uint64_t>(pos, r.size)) / itemBytes)) {
            pos -= 4;
            return Fail(what);
        }
        return true;
    }
    // Rounds up to the next multiple of 4, measured from the start of the image: 13 becomes 16,
    // while 16 stays.
    void Align() { pos = (pos + 3) & ~uint64_t(3); }
};

char* Copy(const char* text) {
    return text != nullptr ? QxStrDup(text) : nullptr;
}

// Curves.

bool ReadCurveChannels(Cursor& c, CAnimCurve* curve) {
    int32_t count = 0;
    // 16 is the fixed part of a channel: name, type, iterations and point count, 4 bytes each.
    if (!c.Count(&count, 16, "the curve's channel count")) return false;
    auto** channels =
        count > 0 ? static_cast<CAnimCurveChannel**>(QX_MALLOC(uint64_t(count) * sizeof(CAnimCurveChannel*)))
                  : nullptr;
    // Number of leading slots in channels that hold a channel. A break while reading a channel's
    // header leaves it unchanged, since that channel was never made.
    int32_t made = 0;
    for (; made < count; ++made) {
        const char* name = nullptr;
        int32_t type = 0, iterations = 0, points = 0;
        // 24 is one point: six floats of 4 bytes.
        if (!c.Text(&name, "a curve channel's name") || !c.I32(&type, "a curve channel's type") ||
            !c.I32(&iterations, "a curve channel's iterations") ||
            !c.Count(&points, 24, "a curve channel's points"))
            break;
        auto* channel = new CAnimCurveChannel();
        channel->m_pName = Copy(name);
        channel->m_type = type;
        channel->m_iterations = iterations;
        auto** list = points > 0
                          ? static_cast<CCurvePoint**>(QX_MALLOC(uint64_t(points) * sizeof(CCurvePoint*)))
                          : nullptr;
        for (int32_t p = 0; p < points; ++p) {
            auto* point = new CCurvePoint();
            // The results need no check here: after a failure later reads return at once, and the
            // loop still fills every slot of list, so SetPoints never sees an unset pointer.
            c.F32(&point->m_posx, "a curve point");
            c.F32(&point->m_value, "a curve point");
            c.F32(&point->m_inHandleX, "a curve point");
            c.F32(&point->m_inHandleY, "a curve point");
            c.F32(&point->m_outHandleX, "a curve point");
            c.F32(&point->m_outHandleY, "a curve point");
            point->MarkChanged();
            list[p] = point;
        }
        channel->SetPoints(list, points);
        QX_FREE(list);
        channels[made] = channel;
        if (c.failed) {
            // The break skips the loop's own increment, so the channel just stored is counted
            // here; otherwise SetChannels would miss it.
            ++made;
            break;
        }
    }
    // Whatever was read is kept, so that the collector finds and frees it with the curve.
    curve->SetChannels(channels, made);
    QX_FREE(channels);
    return !c.failed;
}

// A curve whose channels fail to read is still returned, so that the caller can attach it to an
// owner. Non-null therefore does not mean success: callers must also look at c.failed. Null means
// that the leading word did not read or that no table entry could be made.
CAnimCurve* ReadEmbeddedCurve(Cursor& c, bool addToTable) {
    uint32_t word = 0;
    // The leading word is read only to step over it; its value is not used.
    if (!c.U32(&word, "an embedded curve")) return nullptr;
    CAnimCurve* curve = addToTable ? AnimCurve_Create() : new CAnimCurve();
    if (curve == nullptr) {
        c.Refuse("the curve table is out of step");
        return nullptr;
    }
    curve->MarkChanged();
    ReadCurveChannels(c, curve);
    return curve;
}

// Key data from channel records, one reader per key class.

bool ReadCurveReference(Cursor& c, CCurveKeyBase* key) {
    int32_t flag = 0, index = -1;
    if (!c.I32(&flag, "a key's curve flag") || !c.I32(&index, "a key's curve index")) return false;
    key->m_curveIndex = index;
    if (flag != 0) {
        CAnimCurve* curve = ReadEmbeddedCurve(c, false);
        if (curve == nullptr) return false;
        // The curve is attached before its success is checked, so a partly read one still belongs
        // to the key. The barrier comes after the pointer is stored and reports the new reference
        // to the collector.
        key->m_embeddedCurveFlag = flag;
        key->m_pEmbeddedCurve = curve;
        GC_WriteBarrier(key, curve);
    }
    return !c.failed;
}

// ReadKey is overloaded on the key class, and ReadKeyframe picks the overload through its template
// argument. Each overload reads only what follows the channel number, in file order; a new key
// class needs its own overload.
bool ReadKey(Cursor& c, CGraphicTrackKey* k) {
    return c.I32(&k->m_spriteIndex, "a graphic key");
}
bool ReadKey(Cursor& c, CAudioTrackKey* k) {
    return c.I32(&k->m_soundIndex, "an audio key") && c.I32(&k->m_emitterIndex, "an audio key") &&
           c.I32(&k->m_playbackMode, "an audio key");
}
bool ReadKey(Cursor& c, CRealTrackKey* k) {
    return c.F32(&k->m_value, "a real key") && ReadCurveReference(c, k);
}
bool ReadKey(Cursor& c, CAudioEffectTrackKey* k) {
    return c.F32(&k->m_value, "an audio-effect key") && ReadCurveReference(c, k);
}
bool ReadKey(Cursor& c, CColorTrackKey* k) {
    return c.U32(&k->m_colour, "a colour key") && ReadCurveReference(c, k);
}
bool ReadKey(Cursor& c, CBoolTrackKey* k) {
    int32_t value = 0;
    if (!c.I32(&value, "a bool key")) return false;
    // Only the low byte counts: 1 gives true, but 256 (0x100) gives false.
    k->m_value = (value & 0xFF) != 0;
    return true;
}
bool ReadKey(Cursor& c, CStringTrackKey* k) {
    const char* text = nullptr;
    if (!c.Text(&text, "a string key's text")) return false;
    k->m_pValue = Copy(text);
    return true;
}
bool ReadKey(Cursor& c, CSequenceTrackKey* k) {
    return c.I32(&k->m_sequence, "a sequence key");
}
bool ReadKey(Cursor& c, CSpriteFramesTrackKey* k) {
    return c.I32(&k->m_imageIndex, "a sprite-frames key");
}
bool ReadKey(Cursor& c, CInstanceTrackKey* k) {
    return c.I32(&k->m_objectIndex, "an instance key");
}
bool ReadKey(Cursor& c, CParticleTrackKey* k) {
    return c.I32(&k->m_particleSystemIndex, "a particle key");
}
bool ReadKey(Cursor& c, CTextTrackKey* k) {
    const char* text = nullptr;
    int32_t wrap = 0;
    // The file order is text, wrap, alignment, font. The text is copied only once all four have
    // read, so a failure allocates nothing.
    if (!c.Text(&text, "a text key's text") || !c.I32(&wrap, "a text key") ||
        !c.I32(&k->m_alignment, "a text key") || !c.I32(&k->m_fontIndex, "a text key"))
        return false;
    k->m_pText = Copy(text);
    // Only exactly 1 turns wrapping on; 2 or -1 leaves it off.
    k->m_wrap = wrap == 1;
    return true;
}
bool ReadKey(Cursor& c, CMessageEventKey* k) {
    int32_t count = 0;
    if (!c.Count(&count, 4, "a message key's count")) return false;
    const char** texts =
        count > 0 ? static_cast<const char**>(QX_MALLOC(uint64_t(count) * sizeof(char*))) : nullptr;
    for (int32_t i = 0; i < count; ++i)
        if (!c.Text(&texts[i], "a broadcast message")) break;
    // After a failed read the rest of texts was never written, so the array is handed over only
    // when it is complete.
    if (!c.failed) k->SetEvents(texts, count);
    QX_FREE(texts);
    return !c.failed;
}
bool ReadKey(Cursor& c, CMomentEventKey* k) {
    int32_t count = 0;
    // Read as a plain integer and not through Count, because it sizes nothing: it only decides
    // whether a name follows. Zero or a negative value means none.
    if (!c.I32(&count, "a moment key's count")) return false;
    // Only one function name follows, whatever the count.
    if (count > 0) {
        const char* name = nullptr;
        if (!c.Text(&name, "a moment's function name")) return false;
        k->m_pEventName = Copy(name);
    }
    return true;
}

// While the collector is off nothing else frees what a refused keyframe held.
template <class K> void DropMap(KeyChannelMap<K*>* map) {
    if (!g_GCActive) map->ForEach([](typename KeyChannelMap<K*>::Entry& e) { delete e.value; });
    // The map is deleted in both cases; g_GCActive decides only who frees the keys.
    delete map;
}

// The default does nothing. For a real track's store the non-template overload below is the better
// match and is chosen instead.
template <class K> void NoteCurves(CKeyFrameStore<K*>*, KeyChannelMap<K*>*) {}
// Reports to the collector that the store now refers to the table curves its keys name by index.
// Empty entries, and indices for which AnimCurve_Get gives null, are passed over.
void NoteCurves(CKeyFrameStore<CRealTrackKey*>* store, KeyChannelMap<CRealTrackKey*>* map) {
    map->ForEach([store](KeyChannelMap<CRealTrackKey*>::Entry& e) {
        if (e.value == nullptr) return;
        if (CAnimCurve* curve = AnimCurve_Get(e.value->m_curveIndex)) GC_WriteBarrier(store, curve);
    });
}

// One keyframe: frame, length, stretch, disabled, then its channel records. Message and moment keys
// (eventKey) sit on the sequence's length when just short of it and always have length 0.
template <class K>
bool ReadKeyframe(Cursor& c, CKeyFrameStore<K*>* store, bool eventKey, float sequenceLength) {
    float frame = 0.0f, length = 0.0f;
    int32_t stretch = 0, disabled = 0, channels = 0;
    if (!c.F32(&frame, "a keyframe") || !c.F32(&length, "a keyframe") || !c.I32(&stretch, "a keyframe") ||
        !c.I32(&disabled, "a keyframe") || !c.Count(&channels, 4, "a keyframe's channel count"))
        return false;
    if (eventKey) {
        // With a sequence length of 60, a frame of 59.9999 becomes 60, while 59.9 stays. Frames at
        // or beyond the length are left alone.
        if (frame > sequenceLength - 0.0002f && frame < sequenceLength) frame = sequenceLength;
        length = 0.0f;
    }
    KeyChannelMap<K*>* map = KeyChannelMap_Create<K*>();
    for (int32_t i = 0; i < channels; ++i) {
        int32_t channel = 0;
        if (!c.I32(&channel, "a key's channel")) break;
        auto* key = new K();
        key->m_channel = channel;
        // The result is only noted here: the key must enter the map even when it failed to read,
        // so that DropMap can reach it.
        const bool read = ReadKey(c, key);
        bool added = false;
        K** slot = map->FindOrAdd(channel, key, &added);
        // A channel that appears twice keeps its later key. The earlier one is deleted by hand
        // only while the collector is off.
        if (!added) {
            if (!g_GCActive) delete *slot;
            *slot = key;
        }
        if (!read) break;
    }
    // Both breaks above come with c.failed set, so this one test covers a channel number and a key
    // that did not read.
    if (c.failed) {
        DropMap(map);
        return false;
    }
    // A keyframe the store refuses is dropped without failing the load: the cursor is already past
    // its record, so the next one can be read. Once accepted, the map belongs to the store and
    // must not be deleted here.
    if (!KeyframeStore_AddKeyframe(store, stretch != 0, disabled != 0, map, frame, length)) {
        DropMap(map);
        return true;
    }
    NoteCurves(store, map);
    return true;
}

template <class K>
bool ReadKeyframes(Cursor& c, CKeyFrameStore<K*>* store, bool eventKeys, float sequenceLength) {
    int32_t count = 0;
    // 20 is a keyframe without channels: frame, length, stretch, disabled and channel count, 4
    // bytes each.
    if (!c.Count(&count, 20, "a keyframe count")) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!ReadKeyframe(c, store, eventKeys, sequenceLength)) return false;
    return true;
}

// The keyframe block of a track of type K: into the store at the end of its link chain.
template <class K> bool ReadKeyBlock(Cursor& c, CSequenceBaseTrack* track, bool parameter) {
    // K must match the track's type, and parameter may be true only for a class derived from
    // CSequenceParameterTrack, since both casts below are unchecked. The interpolation is set on
    // the track itself, while the keys go to the track at the end of its links.
    c.Align();
    if (parameter) {
        int32_t interpolation = 0;
        if (!c.I32(&interpolation, "a track's interpolation")) return false;
        static_cast<CSequenceParameterTrack*>(track)->m_interpolation = interpolation;
    }
    CSequenceBaseTrack* holder = SequenceTrack_GetLinkEnd(track);
    auto* store = static_cast<CKeyFrameStore<K*>*>(holder->GetKeyframeStore());
    // The length of 0 has no effect, because ReadKeyframe looks at it only for event keys.
    return ReadKeyframes(c, store, false, 0.0f);
}

struct ModelName {
    const char* name;
    int32_t type;
};
// Model names without their first two characters, which ReadTrack skips before comparing. A type
// added here that has keys also needs a case in ReadKeysOfType, or its key block would be left
// unread.
const ModelName kModels[] = {
    {"GraphicTrack", TRACK_GRAPHIC},
    {"AudioTrack", TRACK_AUDIO},
    {"RealTrack", TRACK_REAL},
    {"ColourTrack", TRACK_COLOUR},
    {"BoolTrack", TRACK_BOOL},
    {"StringTrack", TRACK_STRING},
    {"SequenceTrack", TRACK_SEQUENCE},
    {"ClipMaskTrack", TRACK_CLIP_MASK},
    {"ClipMask_Mask", TRACK_CLIP_MASK_MASK},
    {"ClipMask_Subject", TRACK_CLIP_MASK_SUBJECT},
    {"GroupTrack", TRACK_GROUP},
    {"SpriteFramesTrack", TRACK_SPRITE_FRAMES},
    {"InstanceTrack", TRACK_INSTANCE},
    {"TextTrack", TRACK_TEXT},
    {"ParticleTrack", TRACK_PARTICLE},
    {"AudioEffectTrack", TRACK_AUDIO_EFFECT},
};

bool ReadKeysOfType(Cursor& c, CSequenceBaseTrack* track) {
    switch (track->m_type) {
    case TRACK_GRAPHIC:
        return ReadKeyBlock<CGraphicTrackKey>(c, track, false);
    case TRACK_AUDIO:
        return ReadKeyBlock<CAudioTrackKey>(c, track, false);
    case TRACK_REAL:
        return ReadKeyBlock<CRealTrackKey>(c, track, true);
    case TRACK_COLOUR:
        return ReadKeyBlock<CColorTrackKey>(c, track, true);
    case TRACK_BOOL:
        return ReadKeyBlock<CBoolTrackKey>(c, track, false);
    case TRACK_STRING:
        return ReadKeyBlock<CStringTrackKey>(c, track, false);
    case TRACK_SEQUENCE:
        return ReadKeyBlock<CSequenceTrackKey>(c, track, false);
    case TRACK_SPRITE_FRAMES:
        return ReadKeyBlock<CSpriteFramesTrackKey>(c, track, false);
    case TRACK_INSTANCE:
        return ReadKeyBlock<CInstanceTrackKey>(c, track, false);
    case TRACK_TEXT:
        return ReadKeyBlock<CTextTrackKey>(c, track, false);
    case TRACK_PARTICLE:
        return ReadKeyBlock<CParticleTrackKey>(c, track, false);
    case TRACK_AUDIO_EFFECT:
        return ReadKeyBlock<CAudioEffectTrackKey>(c, track, true);
    default:
        return true; // the structural kinds have no key block
    }
}

// A track record and its sub-tracks. Null with the load error set when it does not read; a track made
// before the failure is left to the collector.
CSequenceBaseTrack* ReadTrack(Cursor& c, int32_t depth) {
    // Top-level tracks have depth 0, so depth 256 is still read and 257 is refused.
    if (depth > kMaxTrackDepth) {
        c.Refuse("tracks nested too deep");
        return nullptr;
    }
    const char* model = nullptr;
    if (!c.Text(&model, "a track's model name")) return nullptr;
    // Nothing gives the size of an unknown track's keys, so such a record cannot be stepped over.
    int32_t type = 0;
    // The length test keeps model + 2 inside the text. The two skipped characters are not
    // compared, so "XXRealTrack" matches "RealTrack". Type 0 stands for no match.
    if (model != nullptr && std::strlen(model) >= 2) {
        for (const ModelName& m : kModels)
            if (std::strcmp(model + 2, m.name) == 0) type = m.type;
    }
    if (type == 0) {
        c.pos -= 4;
        c.Refuse("a track of no known model");
        return nullptr;
    }
    const char* name = nullptr;
    int32_t subType = 0, traits = 0, recordFlag = 0, tags = 0, resources = 0, subTracks = 0;
    // 32 is the smallest track record: the model name read above and the seven words here. The
    // track is created only after all of them have read.
    if (!c.Text(&name, "a track's name") || !c.I32(&subType, "a track") || !c.I32(&traits, "a track") ||
        !c.I32(&recordFlag, "a track") || !c.Count(&tags, 4, "a track's tag count") ||
        !c.Count(&resources, 4, "a track's resource count") ||
        !c.Count(&subTracks, 32, "a track's sub-track count"))
        return nullptr;
    CSequenceBaseTrack* track = SequenceTrack_Create(type);
    track->SetName(name);
    track->m_subType = uint32_t(subType);
    track->m_traits = traits;
    track->m_recordFlag = recordFlag != 0;
    for (int32_t i = 0; i < tags; ++i) {
        uint32_t kind = 0;
        if (!c.U32(&kind, "a track tag")) return nullptr;
        // A link is the only tag followed by a word of its own. Any other kind, known or not,
        // takes up just the kind word.
        if (kind == TAG_LINK) {
            int32_t id = 0;
            if (!c.I32(&id, "a link tag's track")) return nullptr;
            track->AddTag(new TagLink(id));
        } else if (kind == TAG_INVISIBLE) {
            track->AddTag(new TagInvisible());
        } else if (kind == TAG_DISABLE) {
            track->AddTag(new TagDisable());
        }
    }
    for (int32_t i = 0; i < resources; ++i) {
        const char* typeName = nullptr;
        if (!c.Text(&typeName, "a track resource's type")) return nullptr;
        // Any other resource type adds nothing, and only its name is stepped over.
        if (typeName == nullptr || std::strcmp(typeName, "MVAnimCurve") != 0) continue;
        CAnimCurve* curve = ReadEmbeddedCurve(c, true);
        if (curve == nullptr) return nullptr;
        // Attached before c.failed is tested, so a partly read curve already has the track as its
        // owner.
        track->AddOwnedResource(curve);
        if (c.failed) return nullptr;
    }
    for (int32_t i = 0; i < subTracks; ++i) {
        CSequenceBaseTrack* sub = ReadTrack(c, depth + 1);
        if (sub == nullptr) return nullptr;
        track->InsertSubTrack(sub);
    }
    // The key block comes last in the record, after all sub-tracks. By now the link tags are also
    // on the track, ahead of the search for the end of its links.
    if (!ReadKeysOfType(c, track)) return nullptr;
    return track;
}

bool ReadSequenceRecord(CSequence* sequence, Cursor& c) {
    const char* name = nullptr;
    int32_t mode = 0, speedType = 0, xOrigin = 0, yOrigin = 0;
    float speed = 0.0f, length = 0.0f, volume = 0.0f, width = 0.0f, height = 0.0f;
    // The fields go into locals first, so a header that does not read leaves the sequence as it
    // was.
    if (!c.Text(&name, "the sequence's name") || !c.I32(&mode, "the sequence") ||
        !c.F32(&speed, "the sequence") || !c.I32(&speedType, "the sequence") ||
        !c.F32(&length, "the sequence") || !c.I32(&xOrigin, "the sequence") ||
        !c.I32(&yOrigin, "the sequence") || !c.F32(&volume, "the sequence") ||
        !c.F32(&width, "the sequence") || !c.F32(&height, "the sequence"))
        return false;
    QxFree(sequence->m_pName);
    sequence->m_pName = Copy(name);
    sequence->m_playbackMode = mode;
    sequence->m_playbackSpeed = speed;
    sequence->m_playbackSpeedType = speedType;
    sequence->m_length = length;
    sequence->m_xOrigin = float(xOrigin);
    sequence->m_yOrigin = float(yOrigin);
    sequence->m_volume = volume;
    sequence->m_width = width;
    sequence->m_height = height;
    // Message keyframes come before the tracks, moment keyframes after the event bindings. Both
    // need the length, to snap keys that lie just short of the end.
    if (!ReadKeyframes(c, sequence->m_pMessageStore, true, length)) return false;
    int32_t tracks = 0;
    if (!c.Count(&tracks, 32, "the sequence's track count")) return false;
    for (int32_t i = 0; i < tracks; ++i) {
        CSequenceBaseTrack* track = ReadTrack(c, 0);
        if (track == nullptr) return false;
        sequence->InsertTrack(track);
    }
    int32_t bindings = 0;
    if (!c.Count(&bindings, 8, "the sequence's event bindings")) return false;
    sequence->m_eventBindingCount = 0;
    for (int32_t i = 0; i < bindings; ++i) {
        int32_t id = -1;
        const char* function = nullptr;
        if (!c.I32(&id, "an event binding") || !c.Text(&function, "an event binding's function"))
            return false;
        if (function == nullptr || function[0] == '\0') continue;
        // Counts each binding that names a function, even if it is not inserted below. Of three
        // bindings, one with an empty name and one with a function that is not found, the count is
        // 2 and the map gets 1 entry.
        ++sequence->m_eventBindingCount;
        int32_t functionId = -1;
        if (id != -1 && Code_Function_Find(function, &functionId))
            sequence->m_pEventBindings->Insert(id, functionId);
    }
    return ReadKeyframes(c, sequence->m_pMomentStore, true, length);
}

// The chunk's records: count at +4, then one file offset each (the list inside the chunk).
bool RecordList(const GameDataReader& r, const char* tag, uint32_t dataOffset, uint32_t dataSize,
                uint32_t* count) {
    // The size test must come first: dataSize is unsigned, so a size of 3 would make dataSize - 4
    // wrap to a huge value.
    if (dataSize < 4 || !r.List(uint64_t(dataOffset) + 4, dataSize - 4, count) || *count > INT32_MAX) {
        GameData_SetError("Error on load\n%s chunk at %u: its list of records lies outside the chunk\n", tag,
                          dataOffset);
        return false;
    }
    return true;
}

} // namespace

// On false the sequence may be partly filled, and it stays the caller's to keep or delete. A null
// sequence returns false without setting the load error.
bool Sequence_ReadRecord(CSequence* sequence, uint64_t record, const GameDataReader& reader) {
    if (sequence == nullptr) return false;
    Cursor c{reader, record, "SEQN"};
    return ReadSequenceRecord(sequence, c) && !c.failed;
}

CAnimCurve* AnimCurve_ReadEmbedded(const GameDataReader& reader, uint64_t* pos, bool addToTable) {
    Cursor c{reader, *pos, "ACRV"};
    CAnimCurve* curve = ReadEmbeddedCurve(c, addToTable);
    *pos = c.pos;
    // *pos is updated on failure too, to where reading stopped. ReadEmbeddedCurve can return a
    // partly read curve, so c.failed decides the result.
    return c.failed ? nullptr : curve;
}

bool SEQN_Load(uint32_t dataOffset, uint32_t dataSize) {
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (!RecordList(r, "SEQN", dataOffset, dataSize, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        // Offset i lies after the leading word and the count: for a chunk at 100, offset 2 is at
        // 116. The result is not tested because RecordList has already checked the list.
        r.U32(uint64_t(dataOffset) + 8 + 4 * uint64_t(i), &record);
        // Added before the record offset is looked at, so that an offset of 0 still uses up a slot
        // and later sequences keep their index.
        CSequence* sequence = Sequence_Add();
        if (sequence == nullptr) {
            GameData_SetError("Error on load\nSEQN chunk at %u: the sequence table is out of step\n",
                              dataOffset);
            return false;
        }
        sequence->m_createdInIDE = true;
        if (record != 0 && !Sequence_ReadRecord(sequence, record, r)) return false;
    }
    return true;
}

bool ACRV_Load(uint32_t dataOffset, uint32_t dataSize) {
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (!RecordList(r, "ACRV", dataOffset, dataSize, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        r.U32(uint64_t(dataOffset) + 8 + 4 * uint64_t(i), &record);
        CAnimCurve* curve = AnimCurve_Create();
        if (curve == nullptr) {
            GameData_SetError("Error on load\nACRV chunk at %u: the curve table is out of step\n",
                              dataOffset);
            return false;
        }
        curve->m_createdInIDE = true;
        if (record == 0) continue;
        Cursor c{r, record, "ACRV"};
        const char* name = nullptr;
        uint32_t word = 0;
        // A record in this chunk starts with a name, which an embedded curve lacks; the word and
        // the channels after it have the same layout in both.
        if (!c.Text(&name, "a curve's name") || !c.U32(&word, "a curve")) return false;
        curve->m_pName = Copy(name);
        curve->MarkChanged();
        if (!ReadCurveChannels(c, curve)) return false;
    }
    return true;
}

void Sequence_InstallSpriteCalls() {
    // The entries are matched by position, so their order must follow the fields of
    // g_SpriteSequenceCalls.
    g_SpriteSequenceCalls = {
        [](const GameDataReader& reader, uint64_t record) -> CSequence* {
            // Made with new rather than Sequence_Add, so a sprite's sequence takes no slot in the
            // sequence table here. If its record does not read, it is deleted and the caller gets
            // null.
            auto* sequence = new CSequence();
            if (Sequence_ReadRecord(sequence, record, reader)) return sequence;
            delete sequence;
            return nullptr;
        },
        [](const CSequence* sequence, SpriteSequenceInfo* out) {
            *out = {sequence->m_playbackSpeed, sequence->m_playbackSpeedType, sequence->m_xOrigin,
                    sequence->m_yOrigin};
        },
        [](CSequence* sequence) -> QxObjectBase* { return sequence; }};
}
