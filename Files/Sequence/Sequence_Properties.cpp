/*
 * Implements what scripts read and write on sequences and sequence instances: two tables pair
 * property names with accessors, and the Rows functions at the end hand them out. A getter finds
 * the optional array index in args[0]; a setter finds the new value in args[0] and the index in
 * args[1]. Scalar properties refuse an index, and whole reads of a list build a new array from the
 * live objects. List writes check the entire script array before they touch the store or the
 * links, so a refused write leaves the old list in place.
 */
#include "Files/Sequence/Sequence_Properties.h"

#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Value/Array.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Value/GC.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Platform/MemoryManager.h"

// ---- Shared accessor rules ----

void SequenceProperty_ReadObjects(RValue& result, const RValue* indexValue, QxObjectBase* const* items,
                                  int32_t count) {
    const int32_t index = SequenceProperty_Index(indexValue);
    if (index != ARRAY_INDEX_NONE) {
        // Valid indices run from 0 to count - 1: with 3 items, index 2 is read and index 3 raises
        // the error. The return leaves result as the caller passed it.
        if (index < 0 || index >= count) {
            QxError("trying to access index %d from an array with %d elements", index, count);
            return;
        }
        SequenceProperty_SetObject(result, items[index]);
        return;
    }
    RValue_Destroy(&result);
    // The array is made anew for each whole read, so adding or removing entries in it does not
    // alter the list it came from; a script has to assign the property to do that. With a count of
    // 0 it stays empty and items is not dereferenced, so a null items pointer is fine then.
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        RValue element;
        element.pObj = items[i];
        element.flags = 0;
        element.kind = VALUE_OBJECT;
        RValue_ArrayPush(&result, &element);
    }
}

bool SequenceProperty_RefuseElementWrite(const RValue* indexValue, const char* property) {
    if (SequenceProperty_Index(indexValue) == ARRAY_INDEX_NONE) return false;
    QxError("Can't currently set an individual element of the %s property", property);
    return true;
}

// A null result means that the value is no array. The callers take that as a write to ignore and
// raise no error for it.
RValueArray* SequenceProperty_WrittenArray(const RValue* value) {
    if (value == nullptr || RValue_Kind(value) != VALUE_ARRAY) return nullptr;
    return value->pArray;
}

void SequenceProperty_ReplaceText(char** field, const RValue* value) {
    // The copy is made before the old text is freed, so the write still works when the new value's
    // characters come from the field's own buffer. The field owns its text and releases it with
    // QxFree.
    char* copy = QxStrDup(QxGetString(value, 0));
    QxFree(*field);
    *field = copy;
}

void SequenceProperty_SetText(RValue& result, const char* text) {
    // result is released before text is read, so text must not point into a string that result
    // holds. A null text reads as an empty string.
    RValue_Destroy(&result);
    QxCreateString(&result, text != nullptr ? text : "");
}

namespace {

// The accessors receive the struct typed as CInstance, and this cast neither checks the object
// kind nor adjusts the pointer. An accessor may therefore run only on the kind of object its table
// was written for.
CSequence* SequenceOf(CInstance* self) {
    return reinterpret_cast<CSequence*>(self);
}
CSequenceInstance* SeqInstanceOf(CInstance* self) {
    return reinterpret_cast<CSequenceInstance*>(self);
}

void SetRealResult(RValue& result, double value) {
    RValue_Destroy(&result);
    RValue_SetReal(&result, value);
}

} // namespace

// Without a store a whole read gives the number -1 rather than an empty array, so a script can
// tell a missing store from one that has no keys. An index on a missing store raises the
// not-an-array error instead.
void SequenceProperty_ReadKeys(RValue& result, const RValue* indexValue, IKeyframeStore* store) {
    if (store == nullptr) {
        if (!SequenceProperty_RefuseIndex(indexValue)) SetRealResult(result, -1.0);
        return;
    }
    std::vector<QxObjectBase*> keys;
    const int32_t count = store->GetKeyframeCount();
    for (int32_t i = 0; i < count; ++i) keys.push_back(store->KeyObject(i));
    SequenceProperty_ReadObjects(result, indexValue, keys.data(), count);
}

// The store must not be null; WriteStoreKeys checks that before it calls. A value that is no array
// is ignored, and an empty array passes straight through the checks and replaces the keys with
// none.
void SequenceProperty_ReplaceKeys(IKeyframeStore* store, const RValue* value) {
    RValueArray* array = SequenceProperty_WrittenArray(value);
    if (array == nullptr) return;
    const int32_t length = Array_GetLength(array);
    // A key of another data class would be read as this store's data by the evaluation, so it is
    // refused like any item that is no keyframe.
    std::vector<QxObjectBase*> keys;
    for (int32_t i = 0; i < length; ++i) {
        QxObjectBase* object =
            array->m_pItems != nullptr ? SequenceProperty_Object(Array_GetElement(array, i)) : nullptr;
        // The order of the tests matters: TakesKeyframe is asked only about a non-null object
        // already known to be a keyframe. An array that reports a length but has no items fails
        // here at its first entry.
        if (object == nullptr || object->m_objectKind != OBJECT_KIND_KEYFRAME ||
            !store->TakesKeyframe(object)) {
            QxError("Invalid value found in keyframe array passed to keyframes property");
            return;
        }
        keys.push_back(object);
    }
    // Reached only once every entry has passed. If entry 4 of 5 is bad, the store still holds its
    // previous keys, not a mixture of old and new.
    store->ReplaceKeys(keys.data(), length);
}

namespace {

// Checks the element index first, then the store, so writing a single element of a missing store
// reports the index error and not the missing text.
void WriteStoreKeys(const RValue* value, const RValue* indexValue, IKeyframeStore* store,
                    const char* missing) {
    if (SequenceProperty_RefuseElementWrite(indexValue, "keyframes")) return;
    if (store == nullptr) {
        QxError("%s", missing);
        return;
    }
    SequenceProperty_ReplaceKeys(store, value);
}

// ---- "Sequence" ----

RValue& GetSeqName(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) SequenceProperty_SetText(result, SequenceOf(self)->m_pName);
    return result;
}
RValue& SetSeqName(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[1]))
        SequenceProperty_ReplaceText(&SequenceOf(self)->m_pName, args[0]);
    return result;
}

RValue& GetSeqLoopmode(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) SetRealResult(result, SequenceOf(self)->m_playbackMode);
    return result;
}
RValue& SetSeqLoopmode(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    // The range test uses the converted integer, while the message prints the real number the
    // script gave. An out-of-range mode is only logged to the console and the old mode stays; the
    // test relies on the valid modes lying without gaps between the two named ends.
    const int32_t mode = RValue_ToInt32(args[0]);
    if (mode < SEQUENCE_PLAYBACK_ONE_SHOT || mode > SEQUENCE_PLAYBACK_PING_PONG) {
        g_MainConsole->Output("Trying to set loopmode property of sequence to out-of-bounds value %f\n",
                              RValue_ToReal(args[0]));
        return result;
    }
    SequenceOf(self)->m_playbackMode = mode;
    return result;
}

RValue& GetSeqSpeedType(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) SetRealResult(result, SequenceOf(self)->m_playbackSpeedType);
    return result;
}
RValue& SetSeqSpeedType(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    const int32_t type = RValue_ToInt32(args[0]);
    // The type must equal one of the two known constants; it is not a range test as for loopmode.
    // Anything else is logged and the stored type stays.
    if (type != PLAYBACK_SPEED_PER_SECOND && type != PLAYBACK_SPEED_PER_GAME_FRAME) {
        g_MainConsole->Output(
            "Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
            RValue_ToReal(args[0]));
        return result;
    }
    SequenceOf(self)->m_playbackSpeedType = type;
    return result;
}

// Float fields: the floor, when there is one, replaces values below it (length) or not above it
// (volume), so that a NaN is stored as the floor too.
#define SEQUENCE_FLOAT_PROPERTY(Name, field, clamp)                                                          \
    RValue& GetSeq##Name(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {              \
        if (!SequenceProperty_RefuseIndex(args[0])) SetRealResult(result, double(SequenceOf(self)->field));  \
        return result;                                                                                       \
    }                                                                                                        \
    RValue& SetSeq##Name(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {              \
        if (SequenceProperty_RefuseIndex(args[1])) return result;                                            \
        float v = float(RValue_ToReal(args[0]));                                                             \
        clamp;                                                                                               \
        SequenceOf(self)->field = v;                                                                         \
        return result;                                                                                       \
    }
// (void)0 fills the clamp slot of properties that accept any float, so a speed of -2 is stored as
// it is, while a length or volume of -2 becomes 0. The two floors differ only at negative zero,
// which length keeps and volume turns into plain 0.
SEQUENCE_FLOAT_PROPERTY(Speed, m_playbackSpeed, (void)0)
SEQUENCE_FLOAT_PROPERTY(Length, m_length, if (!(v >= 0.0f)) v = 0.0f)
SEQUENCE_FLOAT_PROPERTY(XOrigin, m_xOrigin, (void)0)
SEQUENCE_FLOAT_PROPERTY(YOrigin, m_yOrigin, (void)0)
SEQUENCE_FLOAT_PROPERTY(Volume, m_volume, if (!(v > 0.0f)) v = 0.0f)
#undef SEQUENCE_FLOAT_PROPERTY

RValue& GetSeqMessages(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // A sequence's key lists are read whole only.
    if (!SequenceProperty_RefuseIndex(args[0]))
        SequenceProperty_ReadKeys(result, args[0], SequenceOf(self)->m_pMessageStore);
    return result;
}
RValue& SetSeqMessages(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    WriteStoreKeys(args[0], args[1], SequenceOf(self)->m_pMessageStore, "Sequence data is corrupted");
    return result;
}
RValue& GetSeqMoments(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // A sequence's key lists are read whole only.
    if (!SequenceProperty_RefuseIndex(args[0]))
        SequenceProperty_ReadKeys(result, args[0], SequenceOf(self)->m_pMomentStore);
    return result;
}
RValue& SetSeqMoments(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    WriteStoreKeys(args[0], args[1], SequenceOf(self)->m_pMomentStore, "Sequence data is corrupted");
    return result;
}

// Only the sequence's top-level tracks are listed; sub-tracks are not walked. Unlike the key lists
// above, this property also takes an index, which ReadObjects checks against the number of tracks
// found.
RValue& GetSeqTracks(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    std::vector<QxObjectBase*> tracks;
    for (CSequenceBaseTrack* t = SequenceOf(self)->m_pFirstTrack; t != nullptr; t = t->m_pNext)
        tracks.push_back(t);
    SequenceProperty_ReadObjects(result, args[0], tracks.data(), int32_t(tracks.size()));
    return result;
}

bool InTrackList(const CSequenceBaseTrack* first, const CSequenceBaseTrack* track) {
    for (const CSequenceBaseTrack* t = first; t != nullptr; t = t->m_pNext)
        if (t == track) return true;
    return false;
}

// Whether the track heads the track list of a table sequence other than `owner` (a track alone in a
// list has no links that would tell).
bool HeadsOtherSequenceList(const CSequence* owner, const CSequenceBaseTrack* track) {
    // Slots of the table can be null and are skipped. The scan covers the whole capacity, so
    // TakeTracks leaves it until the cheaper link tests have found nothing.
    for (int32_t i = 0; i < g_SequenceManager.m_sequenceCapacity; ++i) {
        const CSequence* s = g_SequenceManager.m_pSequences[i];
        if (s != nullptr && s != owner && s->m_pFirstTrack == track) return true;
    }
    return false;
}

// Unlinks every track of the list from its siblings and its parent, so that a script may place
// them elsewhere later.
void ReleaseTrackList(CSequenceBaseTrack* first) {
    for (CSequenceBaseTrack* t = first; t != nullptr;) {
        // The next pointer is read before the links are cleared; otherwise the walk would end
        // after the first track. A track's own sub-track list is not touched, so it moves with its
        // whole subtree.
        CSequenceBaseTrack* next = t->m_pNext;
        t->m_pNext = t->m_pPrev = t->m_pParent = nullptr;
        t = next;
    }
}

} // namespace

// Checks a script array for a track list and collects its tracks without changing any link. The
// list belongs to ownerTrack when that is given, else to ownerSequence, which must then not be
// null. On false, out may hold the entries accepted before the bad one, so a caller uses it only
// after true.
bool SequenceProperty_TakeTracks(const RValue* value, const RValue* indexValue, CSequence* ownerSequence,
                                 CSequenceBaseTrack* ownerTrack, std::vector<CSequenceBaseTrack*>* out) {
    if (SequenceProperty_RefuseElementWrite(indexValue, "tracks")) return false;
    RValueArray* array = SequenceProperty_WrittenArray(value);
    if (array == nullptr) return false;
    const int32_t length = Array_GetLength(array);
    // An empty array is accepted and empties the list once the caller applies it. An array that
    // reports entries but has no storage is refused before any element is fetched.
    if (length > 0 && array->m_pItems == nullptr) {
        QxError("Invalid array passed to tracks property");
        return false;
    }
    // The owner's present list. Its tracks are linked already, yet they may appear in the new
    // array, because the caller releases this list before it links the new one.
    CSequenceBaseTrack* first =
        ownerTrack != nullptr ? ownerTrack->m_pFirstSubTrack : ownerSequence->m_pFirstTrack;
    out->clear();
    for (int32_t i = 0; i < length; ++i) {
        QxObjectBase* object = SequenceProperty_Object(Array_GetElement(array, i));
        if (object == nullptr || object->m_objectKind != OBJECT_KIND_SEQUENCE_TRACK) {
            QxError("Entry %d in array passed to tracks property is not a track", i);
            return false;
        }
        auto* track = static_cast<CSequenceBaseTrack*>(object);
        // A track that held its owner would make the evaluation and the collector's mark go round for
        // ever; so would a track linked into two lists (or twice into one).
        for (CSequenceBaseTrack* up = ownerTrack; up != nullptr; up = up->m_pParent)
            if (up == track) {
                QxError("Entry %d in array passed to tracks property would make the track its own sub-track",
                        i);
                return false;
            }
        // Suppose the owner holds A and B. Writing [B, A] passes, since both are in its own list;
        // writing [A, A] fails at entry 1, which out already contains. A track C from elsewhere
        // passes only if it has no parent and no siblings and heads no other table sequence.
        bool taken = false;
        for (CSequenceBaseTrack* seen : *out) taken = taken || seen == track;
        if (!taken && !InTrackList(first, track))
            taken = track->m_pParent != nullptr || track->m_pNext != nullptr || track->m_pPrev != nullptr ||
                    HeadsOtherSequenceList(ownerSequence, track);
        if (taken) {
            QxError("Entry %d in array passed to tracks property is already in a track list", i);
            return false;
        }
        out->push_back(track);
    }
    return true;
}

// Expects tracks that SequenceProperty_TakeTracks has accepted for this owner; nothing is checked
// again here.
void SequenceProperty_SetSubTracks(CSequenceBaseTrack* owner,
                                   const std::vector<CSequenceBaseTrack*>& tracks) {
    // The old list is taken apart first because the new tracks may come from it and would
    // otherwise carry stale sibling links into the new one. Old tracks that are not reused end up
    // with no parent and no siblings.
    ReleaseTrackList(owner->m_pFirstSubTrack);
    owner->m_pFirstSubTrack = owner->m_pLastSubTrack = nullptr;
    // The decrement sits in the test because the index is unsigned: for 3 tracks the body sees 2,
    // 1, 0, and for none it does not run.
    for (size_t i = tracks.size(); i-- > 0;) owner->InsertSubTrack(tracks[i]);
    owner->MarkChanged();
}

namespace {

RValue& SetSeqTracks(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    CSequence* sequence = SequenceOf(self);
    std::vector<CSequenceBaseTrack*> tracks;
    // This has to come before the release below: it recognises the sequence's own tracks by
    // walking the list that is about to be taken apart.
    if (!SequenceProperty_TakeTracks(args[0], args[1], sequence, nullptr, &tracks)) return result;
    ReleaseTrackList(sequence->m_pFirstTrack);
    sequence->m_pFirstTrack = sequence->m_pLastTrack = nullptr;
    for (CSequenceBaseTrack* track : tracks) sequence->InsertTrack(track);
    // Stamped after the relinking, so a reader that kept an earlier stamp sees the sequence as
    // changed and finds the finished list.
    sequence->MarkChanged();
    return result;
}

// The strings are the names scripts use and need not match the fields behind them: loopmode, for
// instance, reads and writes m_playbackMode. Changing a string changes the script interface.
const QxStructPropertyRow kSequenceStructRows[] = {
    {"name", GetSeqName, SetSeqName},
    {"loopmode", GetSeqLoopmode, SetSeqLoopmode},
    {"playbackSpeed", GetSeqSpeed, SetSeqSpeed},
    {"playbackSpeedType", GetSeqSpeedType, SetSeqSpeedType},
    {"length", GetSeqLength, SetSeqLength},
    {"xorigin", GetSeqXOrigin, SetSeqXOrigin},
    {"yorigin", GetSeqYOrigin, SetSeqYOrigin},
    {"volume", GetSeqVolume, SetSeqVolume},
    {"messageEventKeyframes", GetSeqMessages, SetSeqMessages},
    {"momentKeyframes", GetSeqMoments, SetSeqMoments},
    {"tracks", GetSeqTracks, SetSeqTracks},
};

// ---- "SequenceInstance" ----

RValue& GetInstSequence(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    const CSequenceInstance* instance = SeqInstanceOf(self);
    // The instance keeps an index and not a pointer, so the sequence is looked up on each read.
    // When the index names no sequence, the script gets the bare number instead of an object.
    CSequence* sequence = Sequence_Get(instance->m_sequenceIndex);
    if (sequence != nullptr)
        SequenceProperty_SetObject(result, sequence);
    else
        SetRealResult(result, instance->m_sequenceIndex);
    return result;
}
RValue& SetInstSequence(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    CSequenceInstance* instance = SeqInstanceOf(self);
    const RValue* value = args[0];
    int32_t index;
    // The value may be a sequence object or a number taken as a table index. Either way the index
    // must lead to a live table entry; each refusal is logged and returns before the assignment,
    // so the instance keeps its old sequence.
    if (RValue_Kind(value) == VALUE_OBJECT) {
        QxObjectBase* object = value->pObj;
        if (object == nullptr) {
            g_MainConsole->Output("sequence property - invalid sequence specified\n");
            return result;
        }
        if (object->m_objectKind != OBJECT_KIND_SEQUENCE) {
            g_MainConsole->Output("sequence property - specified object is not a sequence\n");
            return result;
        }
        index = static_cast<CSequence*>(object)->m_index;
        // A sequence outside the table (a sprite's own) has no index an instance could name.
        if (Sequence_Get(index) != object) {
            g_MainConsole->Output("sequence property - specified sequence does not exist\n");
            return result;
        }
    } else {
        index = RValue_ToInt32(value);
        if (Sequence_Get(index) == nullptr) {
            g_MainConsole->Output("sequence property - specified sequence does not exist\n");
            return result;
        }
    }
    instance->m_sequenceIndex = index;
    // Although only the index is stored, the collector is told that the instance now refers to
    // this sequence.
    GC_WriteBarrier(instance, Sequence_Get(index));
    g_MainConsole->Output("setting sequence ID %d!!!\n", index);
    instance->MarkChanged();
    return result;
}

RValue& GetInstHead(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) SetRealResult(result, SeqInstanceOf(self)->m_headPosition);
    return result;
}
RValue& SetInstHead(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    CSequenceInstance* instance = SeqInstanceOf(self);
    float head = float(RValue_ToReal(args[0]));
    // Written as a negated test so that NaN becomes 0 as well. With a sequence of length 60, -3
    // gives 0 and 75 gives 60; if the sequence no longer exists, only the lower bound applies.
    if (!(head > 0.0f)) head = 0.0f;
    const CSequence* sequence = Sequence_Get(instance->m_sequenceIndex);
    if (sequence != nullptr && head > sequence->m_length) head = sequence->m_length;
    // Both positions take the new value, so no distance is left between the previous head and the
    // current one after a jump.
    instance->m_headPosition = instance->m_previousHeadPosition = head;
    return result;
}

RValue& GetInstDirection(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) SetRealResult(result, SeqInstanceOf(self)->m_headDirection);
    return result;
}
RValue& SetInstDirection(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    // Only the sign counts: 0.25 stores 1 and -7 stores -1. Zero and NaN satisfy neither test and
    // leave the direction as it was.
    const double direction = RValue_ToReal(args[0]);
    if (direction > 0.0)
        SeqInstanceOf(self)->m_headDirection = 1.0f;
    else if (direction < 0.0)
        SeqInstanceOf(self)->m_headDirection = -1.0f;
    return result;
}

RValue& GetInstSpeed(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) SetRealResult(result, SeqInstanceOf(self)->m_speedScale);
    return result;
}
RValue& SetInstSpeed(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[1]))
        SeqInstanceOf(self)->m_speedScale = float(RValue_ToReal(args[0]));
    return result;
}

RValue& GetInstVolume(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) SetRealResult(result, SeqInstanceOf(self)->m_volume);
    return result;
}
RValue& SetInstVolume(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[1])) return result;
    float volume = float(RValue_ToReal(args[0]));
    // Negative values and NaN become 0. There is no upper limit, so 2.5 is stored as 2.5.
    if (!(volume > 0.0f)) volume = 0.0f;
    SeqInstanceOf(self)->m_volume = volume;
    return result;
}

RValue& GetInstPaused(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0]))
        SetRealResult(result, SeqInstanceOf(self)->m_paused ? 1.0 : 0.0);
    return result;
}
RValue& GetInstFinished(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0]))
        SetRealResult(result, SeqInstanceOf(self)->m_finished ? 1.0 : 0.0);
    return result;
}

RValue& GetInstActiveTracks(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    // The walk starts at m_pEvalRoot, so the root is element 0 of the list; an instance without a
    // root reads as an empty array. An index picks a node by its place in this walk.
    std::vector<QxObjectBase*> nodes;
    for (QxObjectBase* node = SeqInstanceOf(self)->m_pEvalRoot; node != nullptr;
         node = TrackEvalNode_Next(node))
        nodes.push_back(node);
    SequenceProperty_ReadObjects(result, args[0], nodes.data(), int32_t(nodes.size()));
    return result;
}

// The element type is tested before the cast, since m_instanceIndex may be read only from a
// sequence element. A null element counts as no match, so a failed lookup can be passed straight
// in.
bool PlaysInstance(const CLayerElement* element, int32_t index) {
    return element != nullptr && element->m_type == LayerElementKind_Sequence &&
           static_cast<const CLayerSequenceElement*>(element)->m_instanceIndex == index;
}

RValue& GetInstElementID(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    if (SequenceProperty_RefuseIndex(args[0])) return result;
    CSequenceInstance* instance = SeqInstanceOf(self);
    // The answer when no element plays the instance; the paths below overwrite it once they find
    // one.
    SetRealResult(result, -1.0);
    CRoom* room = CurrentRoom;
    if (room == nullptr) {
        instance->m_elementIdCache = -1;
        return result;
    }
    // A cached id is not trusted by itself: the element must still be found in the current room
    // and still play this instance. After a room change or a removed element the test fails and
    // the full search runs.
    if (instance->m_elementIdCache != -1 &&
        PlaysInstance(Layer_FindElementByID(room, instance->m_elementIdCache, nullptr), instance->m_index)) {
        SetRealResult(result, instance->m_elementIdCache);
        return result;
    }
    // Cleared before the search, so an unsuccessful one does not leave the outdated id behind.
    // Without a match the next read searches all layers again.
    instance->m_elementIdCache = -1;
    for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
        for (CLayerElement* element = layer->m_pElementFirst; element != nullptr; element = element->m_pNext)
            if (PlaysInstance(element, instance->m_index)) {
                instance->m_elementIdCache = element->m_id;
                SetRealResult(result, element->m_id);
                return result;
            }
    return result;
}

RValue& GetInstAsyncLoad(CInstance*, CInstance*, RValue& result, int32_t, RValue** args) {
    // The instance is not consulted here or in the event_data getter: both return a global, so all
    // instances read the same value.
    if (!SequenceProperty_RefuseIndex(args[0])) SetRealResult(result, g_AsyncLoadMap);
    return result;
}
RValue& GetInstEventData(CInstance*, CInstance*, RValue& result, int32_t, RValue** args) {
    if (!SequenceProperty_RefuseIndex(args[0])) SetRealResult(result, g_EventDataMap);
    return result;
}

// A nullptr in the last column means that the property has no setter in this table. paused and
// finished can thus be read here, but their flags are not changed through these rows.
const QxStructPropertyRow kSequenceInstanceStructRows[] = {
    {"sequence", GetInstSequence, SetInstSequence},
    {"headPosition", GetInstHead, SetInstHead},
    {"headDirection", GetInstDirection, SetInstDirection},
    {"speedScale", GetInstSpeed, SetInstSpeed},
    {"volume", GetInstVolume, SetInstVolume},
    {"paused", GetInstPaused, nullptr},
    {"finished", GetInstFinished, nullptr},
    {"activeTracks", GetInstActiveTracks, nullptr},
    {"elementID", GetInstElementID, nullptr},
    {"async_load", GetInstAsyncLoad, nullptr},
    {"event_data", GetInstEventData, nullptr},
};

} // namespace

// Hands out the static table itself, so the caller must not free it, and count must not be null.
// The number of rows comes from the array's size, so a new row needs no other change here.
const QxStructPropertyRow* SequenceProperties_SequenceRows(int32_t* count) {
    *count = int32_t(sizeof(kSequenceStructRows) / sizeof(kSequenceStructRows[0]));
    return kSequenceStructRows;
}

const QxStructPropertyRow* SequenceProperties_InstanceRows(int32_t* count) {
    *count = int32_t(sizeof(kSequenceInstanceStructRows) / sizeof(kSequenceInstanceStructRows[0]));
    return kSequenceInstanceStructRows;
}
