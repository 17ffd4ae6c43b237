/*
 * Moves the playback heads of a room's sequence elements and turns what lies under each head into
 * transforms, sprites, sounds, instances, particle systems and text effects. An element update
 * advances and wraps its head, then walks the track list recursively beside a tree of evaluation
 * nodes, where a node takes its values and matrix before its sub-tracks build on them. During the
 * walk, guards keep a shared path of the objects being visited, and the sound, instance and
 * particle maps of the playing instance are searched by that path, so the push order matters.
 * Messages and moments gathered on the way are dispatched once the whole room has been updated.
 */
#include "Files/Sequence/Sequence_Evaluate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Matrix.h"
#include "Files/Instance/Instance.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Update.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Parameters.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sound/AudioStructs.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/GC.h"
#include "Platform/Timing.h"

namespace {

// Written to a node before its instance track is evaluated, so it stays there when no key under
// the head has a live instance.
constexpr int32_t kNoInstance = -4;
// 180 divided by pi: atan2 gives radians, while instance angles are in degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;

// Both HasNodeTracks and the walk use this test and must agree: a type skipped by only one of them
// would lose its walk or cause an empty one.
bool IsParameterTrackType(int32_t type) {
    return type == TRACK_REAL || type == TRACK_COLOUR || type == TRACK_BOOL || type == TRACK_STRING ||
           type == TRACK_AUDIO_EFFECT;
}

// Whether a track list holds a track that gets a node: parameter tracks and disabled tracks get none,
// so a list of only those (a graphic track's sub-tracks, mostly) needs no walk.
bool HasNodeTracks(const CSequenceBaseTrack* first) {
    for (const CSequenceBaseTrack* track = first; track != nullptr; track = track->m_pNext)
        if (!IsParameterTrackType(track->m_type) && track->IsEnabled()) return true;
    return false;
}

// Asks for every cache line of a node (null is ignored).
void Prefetch(const TrackEvalNode* node) {
    if (node == nullptr) return;
    const char* bytes = reinterpret_cast<const char*>(node);
    // Steps by 64 bytes, the usual cache line size. A prefetch is only a hint, so another line
    // size would cost time but not change a result.
    for (size_t offset = 0; offset < sizeof(TrackEvalNode); offset += 64) __builtin_prefetch(bytes + offset);
}

// One bit stands for one parameter sub-type. After CombineWithParent a set bit can also mean that
// the value came from an ancestor of the node.
bool HasParam(uint64_t flags, uint32_t subType) {
    return (flags & SequenceParamBit(subType)) != 0;
}

// Writes 16 floats, so m must have room for a full matrix. Translation sits in elements 12 and 13,
// where the code below reads positions.
void SetIdentity(float* m) {
    static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m, kIdentity, sizeof kIdentity);
}

// The keyframe store of the track at the end of the track's link chain, when that track is of the
// type that keeps keys of the data type K.
template <class K> CKeyFrameStore<K*>* KeysOf(CSequenceBaseTrack* track, int32_t type) {
    CSequenceBaseTrack* end = SequenceTrack_GetLinkEnd(track);
    // The type test is what makes the cast below valid; callers have to handle the null returned
    // for a missing or differently typed end.
    if (end == nullptr || end->m_type != type) return nullptr;
    return static_cast<CSequenceKeyedTrack<K>*>(end)->Keys();
}

// A keyframe's first channel: channel 0 when it has one, else the first in the map's order.
template <class K> K* FirstChannel(const Keyframe<K*>* keyframe) {
    if (keyframe == nullptr || keyframe->m_pChannelMap == nullptr) return nullptr;
    // Find gives a pointer to the stored value, so only a missing channel 0 falls through to the
    // search; a null stored under channel 0 is returned as it is.
    if (K** zero = keyframe->m_pChannelMap->Find(0)) return *zero;
    K* first = nullptr;
    keyframe->m_pChannelMap->ForEach([&first](auto& e) {
        // ForEach has no early exit, so entries after the first non-null one are visited but
        // ignored.
        if (first == nullptr) first = e.value;
    });
    return first;
}

// Calls visit(index, keyframe, key, entry) for each channel key of each keyframe of the store whose
// path (with the keyframe and the key pushed) has an entry in the map; stops when a push fails.
template <class K, class V, class F>
void ForEachKeyEntry(CKeyFrameStore<K*>* store, KeyListHashMap<V>* map, F&& visit) {
    for (int32_t i = 0; i < store->m_keyCount; ++i) {
        Keyframe<K*>* keyframe = store->m_ppKeys[i];
        // The keyframe goes on the path before its key and both leave it at the end of their
        // scopes, so the next keyframe starts from the same path as this one.
        SequencePathGuard keyframeOnPath(keyframe);
        if (!keyframeOnPath) return;
        bool stopped = false;
        keyframe->m_pChannelMap->ForEach([&](auto& e) {
            K* key = e.value;
            // The flag stands in for a break: once a push has failed, the remaining calls of
            // ForEach return here at once.
            if (stopped || key == nullptr) return;
            SequencePathGuard keyOnPath(key);
            if (!keyOnPath) {
                stopped = true;
                return;
            }
            // The search needs both pushes done, since the entry belongs to the full path. visit
            // receives a reference into the map's storage and so must not insert into the same
            // map.
            const int32_t slot = map->FindSlot(SequencePath_Current());
            if (slot >= 0) visit(i, keyframe, key, map->At(slot).value);
        });
        if (stopped) return;
    }
}

// The end of key i's span: its length, or when stretched the next key's frame (the end for the last).
template <class K> float KeySpanEnd(const CKeyFrameStore<K*>* store, int32_t i, float end) {
    // A key at frame 10 with length 5 ends at 15; if it is stretched and the next key starts at
    // 30, it ends at 30. The nested-key search treats this end as exclusive.
    const Keyframe<K*>* key = store->m_ppKeys[i];
    if (!key->m_stretch) return key->m_frame + key->m_length;
    return i + 1 < store->m_keyCount ? store->m_ppKeys[i + 1]->m_frame : end;
}

// The head wrapped into a sequence by its loop mode (one-shot clamps); length 0 leaves it.
float WrapInto(const CSequence* sequence, float head, float* direction) {
    // The two flags are required by the call but dropped, as callers here need only the wrapped
    // position and the direction, which may be turned.
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(sequence, &head, direction, &finished, &wrapped);
    return head;
}

// The element's placement: translation by the sequence origin, scale, rotation, then translation to
// the element's position on its layer; the identity when all of these are neutral.
void ElementMatrix(const CLayerSequenceElement* e, const CSequence* sequence, float* out) {
    const float lx = e->m_pLayer != nullptr ? e->m_pLayer->m_xoffset : 0.0f;
    const float ly = e->m_pLayer != nullptr ? e->m_pLayer->m_yoffset : 0.0f;
    SetIdentity(out);
    // Exact comparison is enough: a value that just misses being neutral takes the general path
    // below and still gets a correct matrix.
    if (sequence->m_xOrigin == 0.0f && sequence->m_yOrigin == 0.0f && e->m_x == 0.0f && e->m_y == 0.0f &&
        e->m_angle == 0.0f && e->m_xscale == 1.0f && e->m_yscale == 1.0f && lx == 0.0f && ly == 0.0f)
        return;
    TrackEvalNode_SetMatrix(out, e->m_x + lx, e->m_y + ly, e->m_xscale, e->m_yscale, e->m_angle,
                            sequence->m_xOrigin, sequence->m_yOrigin);
}

// The node's values combined with its parent node's: a value only the parent sets is taken from it;
// one the node sets is multiplied by (colour multiply, gain, pitch, falloff, image speed) or added to
// (colour add, image index) the parent's. The transform is inherited through the matrices instead.
void CombineWithParent(TrackEvalNode* node, const TrackEvalNode* parent) {
    // With an own gain of 0.5 and a parent gain of 0.8 the node ends at 0.4; without an own gain
    // it takes 0.8. Running this twice on the same values would apply the parent twice, so the
    // walk calls it only after the parameters have been applied anew.
    const uint64_t own = node->m_overrideFlags, theirs = parent->m_overrideFlags;
    auto combine = [&](uint32_t subType, float* mine, const float* parents, int32_t count, bool add) {
        if (HasParam(own, subType)) {
            for (int32_t i = 0; i < count; ++i) mine[i] = add ? mine[i] + parents[i] : mine[i] * parents[i];
        } else if (HasParam(theirs, subType)) {
            for (int32_t i = 0; i < count; ++i) mine[i] = parents[i];
        }
    };
    combine(SEQUENCE_PARAM_BLEND_MULTIPLY, node->m_colourMultiply, parent->m_colourMultiply, 4, false);
    combine(SEQUENCE_PARAM_BLEND_ADD, node->m_colourAdd, parent->m_colourAdd, 4, true);
    combine(SEQUENCE_PARAM_GAIN, &node->m_gain, &parent->m_gain, 1, false);
    combine(SEQUENCE_PARAM_PITCH, &node->m_pitch, &parent->m_pitch, 1, false);
    // The three falloff members go through arrays because combine works on consecutive floats, and
    // are written back whether or not they changed.
    const float parentFalloff[3] = {parent->m_falloffRef, parent->m_falloffMax, parent->m_falloffFactor};
    float falloff[3] = {node->m_falloffRef, node->m_falloffMax, node->m_falloffFactor};
    combine(SEQUENCE_PARAM_FALLOFF, falloff, parentFalloff, 3, false);
    node->m_falloffRef = falloff[0];
    node->m_falloffMax = falloff[1];
    node->m_falloffFactor = falloff[2];
    combine(SEQUENCE_PARAM_IMAGE_SPEED, &node->m_imagespeed, &parent->m_imagespeed, 1, false);
    combine(SEQUENCE_PARAM_IMAGE_INDEX, &node->m_imageindex, &parent->m_imageindex, 1, true);
    // The union lets children inherit in turn: the parent was combined with its own parent first,
    // so one step up is enough to collect the effect of all ancestors.
    node->m_overrideFlags = own | theirs;
}

// Calls visit(keyframe, key, nested sequence, span start, span end) with the three pushed on the path
// for each channel key of the nested-sequence keys the head passed since the previous head that is
// active at the head and plays a sequence that exists.
template <class F>
void ForEachActiveNestedKey(CSequenceBaseTrack* track, const CSequence* outer, float head, float previousHead,
                            float direction, F&& visit) {
    CKeyFrameStore<CSequenceTrackKey*>* store = KeysOf<CSequenceTrackKey>(track, TRACK_SEQUENCE);
    if (store == nullptr || store->m_keyCount == 0) return;
    const float speed = outer->m_playbackSpeed;
    int32_t start[2], stop[2];
    // The range comes back as up to two index spans. The speed is passed without its sign, so a
    // negative speed is expressed by flipping the direction instead.
    if (!store->GetKeysInRange(outer->m_playbackMode, start, stop, false, false, std::fabs(speed),
                               outer->m_length, previousHead, head, speed < 0.0f ? -direction : direction))
        return;
    // The head is cut to its whole frame: a key at 10 with length 5 is active at 14.9, which
    // becomes 14, but not at 15. Since trunc goes towards zero, a head of -0.5 still counts as
    // frame 0.
    const float whole = std::trunc(head);
    for (int32_t span = 0; span < 2; ++span) {
        // A negative index marks a span that is not in use.
        if (start[span] < 0 || stop[span] < 0) continue;
        // Backward ranges have a start above their stop and are walked downwards.
        const int32_t step = start[span] <= stop[span] ? 1 : -1;
        // The stop index is inclusive and may lie on either side of the start, so the loop leaves
        // at its end rather than by a condition; a span of one key runs exactly once.
        for (int32_t i = start[span];; i += step) {
            Keyframe<CSequenceTrackKey*>* keyframe = store->m_ppKeys[i];
            const float spanStart = keyframe->m_frame;
            const float spanEnd = KeySpanEnd(store, i, outer->m_length);
            if (spanStart <= whole && whole < spanEnd) {
                SequencePathGuard keyframeOnPath(keyframe);
                if (!keyframeOnPath) return;
                bool stopped = false;
                keyframe->m_pChannelMap->ForEach([&](auto& e) {
                    CSequenceTrackKey* key = e.value;
                    if (stopped || key == nullptr) return;
                    CSequence* nested = Sequence_Get(key->m_sequence);
                    // A key whose sequence does not exist is skipped before anything is pushed,
                    // without ending the search for the other channels.
                    if (nested == nullptr) return;
                    // Key and nested sequence stay on the path while visit runs, so entries of
                    // tracks inside the nested sequence are told apart from those of another key
                    // that plays the same sequence.
                    SequencePathGuard keyOnPath(key);
                    SequencePathGuard nestedOnPath(nested);
                    if (!keyOnPath || !nestedOnPath) {
                        stopped = true;
                        return;
                    }
                    visit(keyframe, key, nested, spanStart, spanEnd);
                });
                if (stopped) return;
            }
            if (i == stop[span]) break;
        }
    }
}

// The nested-sequence track. The first pass adds the nested sequence's origin to the node's (when the
// node was evaluated again); the second names the sequence in the node and walks it at its own head.
void EvaluateNested(SequenceManager* manager, CLayerSequenceElement* element, CSequenceInstance* instance,
                    CSequenceBaseTrack* track, TrackEvalNode* node, CSequence* outer, float head,
                    float previousHead, float direction, const float* world, bool force, bool secondPass,
                    bool addOrigin) {
    // Cleared in both passes, so a node whose keys are all inactive names no sequence rather than
    // the one from the last step.
    node->m_sequenceID = -1;
    node->m_pSequence = nullptr;
    ForEachActiveNestedKey(
        track, outer, head, previousHead, direction,
        [&](Keyframe<CSequenceTrackKey*>*, CSequenceTrackKey*, CSequence* nested, float spanStart,
            float spanEnd) {
            // The first pass must come before the node's matrix is built, because the origin goes
            // into it; the second needs the world matrix made from that result. That is why the
            // work is split.
            if (!secondPass) {
                if (!addOrigin) return;
                // An axis whose local flag is set keeps the node's own origin and does not get the
                // nested sequence's added.
                if ((node->m_localFlags & EVAL_LOCAL_XORIGIN) == 0) node->m_xorigin += nested->m_xOrigin;
                if ((node->m_localFlags & EVAL_LOCAL_YORIGIN) == 0) node->m_yorigin += nested->m_yOrigin;
                return;
            }
            node->m_sequenceID = nested->m_index;
            node->m_pSequence = nested;
            // The collector has to be told of the new reference from the node to the sequence.
            GC_WriteBarrier(node, nested);
            // Converts outer frames to nested frames. With an outer speed of 30 per second and a
            // nested speed of 60 the factor is 2; an outer speed per game frame leaves the nested
            // speed undivided, and an outer speed of 0 leaves the factor at 1.
            float factor = 1.0f;
            if (outer->m_playbackSpeed != 0.0f) {
                factor = nested->m_playbackSpeed;
                if (outer->m_playbackSpeedType == PLAYBACK_SPEED_PER_SECOND) factor /= outer->m_playbackSpeed;
            }
            // Ping-pong starts from forward and leaves any turn to WrapInto; the other modes
            // follow the way the outer head moved, with a standing head counting as forward.
            float nestedDirection = 1.0f;
            if (nested->m_playbackMode != SEQUENCE_PLAYBACK_PING_PONG)
                nestedDirection = head < previousHead ? -1.0f : 1.0f;
            // Clamping keeps the time inside the key's span. For a span from 10 to 20, a head at
            // 14 and a factor of 2, the nested head is 8 before wrapping.
            const float nestedHead = WrapInto(
                nested, (std::clamp(head, spanStart, spanEnd) - spanStart) * factor, &nestedDirection);
            const float nestedPrevious = (std::clamp(previousHead, spanStart, spanEnd) - spanStart) * factor;
            // The nested tracks hang their nodes under this track's node, so they inherit its
            // values and matrix just as sub-tracks do.
            Sequence_EvaluateTrackList(manager, element, nested, instance, &node->m_pFirstChild, node,
                                       nestedHead, nestedPrevious, nestedDirection, world, track,
                                       nested->m_pFirstTrack, force);
        });
}

} // namespace

// ---- The room and its elements ----

void Sequence_UpdateRoom(SequenceManager* manager, CRoom* room) {
    // One step for the whole room. The queues are emptied first, the elements then fill them as
    // they are updated, and only after the last element are they dispatched.
    if (room == nullptr) return;
    Sequence_ClearMessageQueues();
    // Instance creation events may change the list: read it afresh each time.
    for (int32_t i = 0; i < room->m_sequenceElementCount; ++i) {
        // Looked up by ID on each turn, so an ID whose element is gone or is of another kind is
        // passed over.
        CLayerElement* element = Layer_FindElementByID(room, room->m_pSequenceElements[i], nullptr);
        if (element == nullptr || element->m_type != LayerElementKind_Sequence) continue;
        Sequence_UpdateElement(manager, static_cast<CLayerSequenceElement*>(element), false);
    }
    // Every element has moved before any script hears of it: all messages, then all moments.
    Sequence_DispatchMessages();
    Sequence_DispatchMoments();
}

// Updates one element. The normal pass moves the head and collects messages and moments; the draw
// pass only brings an element changed since then up to date at the head it already has.
void Sequence_UpdateElement(SequenceManager* manager, CLayerSequenceElement* element, bool drawPass) {
    if (element == nullptr) return;
    CSequenceInstance* instance = SequenceInstance_Get(element->m_instanceIndex);
    if (instance == nullptr) return;
    // A changed element skips these early exits, so a new position or colour shows even while the
    // sequence is paused or finished.
    if (element->m_changed == 0) {
        if (drawPass) return;
        // A paused sequence still gets through once, until its instances have been built;
        // otherwise one that starts paused would show none.
        if (instance->m_paused && instance->m_instancesBuilt) return;
        if (instance->m_finished) return;
    }
    const double fps = GameSpeed_GetFPS();
    // Cleared before the walk and set again from this update's wrap, since the particle tracks
    // read it to restart their bursts.
    instance->m_wrapped = false;
    if (!instance->m_instancesBuilt) {
        if (CSequence* sequence = Sequence_Get(instance->m_sequenceIndex)) {
            const int32_t layerId = element->m_pLayer != nullptr ? element->m_pLayer->m_id : -1;
            SequenceInstance_BuildTrackInstances(instance, sequence->m_pFirstTrack, -1, -1, layerId);
            // The creation events may have destroyed the sequence.
            if (Sequence_Get(instance->m_sequenceIndex) == sequence)
                SequenceInstance_BuildAudioEmitters(instance, sequence->m_pFirstTrack);
        }
        // Set even when the sequence does not exist, so building is tried only once per instance.
        instance->m_instancesBuilt = true;
    }
    // Fetched again instead of reusing the pointer from above, which the creation events may have
    // left without an object.
    CSequence* sequence = Sequence_Get(instance->m_sequenceIndex);
    if (sequence == nullptr) return;
    // The sequence is the first object on the path; everything the walk pushes follows it.
    SequencePathGuard sequenceOnPath(sequence);
    if (!sequenceOnPath) return;

    // Taken in every pass. When the head does not move, both positions are equal before wrapping,
    // which the message search takes as no movement.
    instance->m_previousHeadPosition = instance->m_headPosition;
    const bool wasFinished = instance->m_finished;
    if (!drawPass && !instance->m_paused && !wasFinished) {
        // Frames to move in this step: a speed of 30 per second at 60 steps per second gives 0.5,
        // while a speed of 1 per game frame gives 1 whatever the rate.
        const double step = sequence->m_playbackSpeedType == PLAYBACK_SPEED_PER_GAME_FRAME
                                ? double(sequence->m_playbackSpeed)
                                : double(sequence->m_playbackSpeed) / fps;
        instance->m_headPosition += instance->m_headDirection * instance->m_speedScale * float(step);
    }
    // finishedNow is kept apart from the instance's own flag until the end, because the walk still
    // reads the old value.
    bool finishedNow = false, wrapped = false;
    Sequence_WrapHeadPosition(sequence, &instance->m_headPosition, &instance->m_headDirection, &finishedNow,
                              &wrapped);
    instance->m_wrapped = wrapped;

    float world[16];
    ElementMatrix(element, sequence, world);
    // The instance owns the root slot and is not an evaluation node, so nodes of the top list get
    // no parent and use the element's placement as their world.
    Sequence_EvaluateTrackList(manager, element, sequence, instance, &instance->m_pEvalRoot, instance,
                               instance->m_headPosition, instance->m_previousHeadPosition,
                               instance->m_headDirection, world, nullptr, sequence->m_pFirstTrack, false);
    // A one-shot that ends in this update still passes the keys of its last frame on the way.
    if (!drawPass && !instance->m_paused && !wasFinished) {
        // Uses the previous and the new head set above, so it has to follow the move. The results
        // are only queued here; the room update dispatches them.
        SequenceInstance_CollectMessages(instance, sequence, element->m_id, fps);
        SequenceInstance_CollectMoments(instance, sequence, fps);
    }
    if (finishedNow) {
        SequenceInstance_DetachInstances(instance);
        SequenceInstance_StopFinishedAudio(instance);
    }
    // Stored last: the audio tracks treat a finished instance as silent, so setting it earlier
    // would cut off the step in which a one-shot reaches its end.
    instance->m_finished = finishedNow;
    // Cleared only after the walk, which reads these bits to decide what to pass on to the
    // instances.
    element->m_changed = 0;
}

// ---- The walk ----

void Sequence_EvaluateTrackList(SequenceManager* manager, CLayerSequenceElement* element, CSequence* sequence,
                                CSequenceInstance* instance, TrackEvalNode** slot, QxObjectBase* owner,
                                float headPosition, float previousHeadPosition, float direction,
                                const float* world, CSequenceBaseTrack* parentTrack,
                                CSequenceBaseTrack* firstTrack, bool force) {
    // slot is the address of the field holding the list's first node, so a missing node can be
    // created in place at the head of the list or after a sibling. Only an owner that is itself a
    // node becomes the parent; at the top level the owner is the sequence instance.
    TrackEvalNode* parentNode = owner != nullptr && owner->m_objectKind == OBJECT_KIND_SEQUENCE_EVAL_NODE
                                    ? static_cast<TrackEvalNode*>(owner)
                                    : nullptr;
    QxObjectBase* holder = owner; // the object whose field slot is
    const double fps = GameSpeed_GetFPS();
    // A sprite's messages from inside a sequence name the sequence instance that plays it.
    const int32_t spriteMessageId = instance != nullptr ? instance->m_index : -1;
    for (CSequenceBaseTrack* track = firstTrack; track != nullptr; track = track->m_pNext) {
        // A skipped track uses up no node: slot stays where it is and the next usable track takes
        // that node.
        if (IsParameterTrackType(track->m_type) || !track->IsEnabled()) continue;
        // Each track is on the path only for its own turn, so siblings are never on it together,
        // while the parent tracks of a sub-track are.
        SequencePathGuard trackOnPath(track);
        if (!trackOnPath) return;
        TrackEvalNode* node = *slot;
        if (node == nullptr) {
            node = new TrackEvalNode();
            node->m_pParent = parentNode;
            *slot = node;
            // The new node is referenced from the object that holds the slot, which is the owner
            // for the first node and the previous sibling for the later ones.
            if (holder != nullptr) GC_WriteBarrier(holder, node);
        }
        // Nodes lie apart in memory: ask for the next sibling and the first child while this one works.
        Prefetch(node->m_pNext);
        Prefetch(node->m_pFirstChild);
        // Nodes are matched to tracks by their place in the list. Enabling or disabling a track
        // shifts the ones after it, so a node may have to be bound to another track.
        if (node->m_pTrack != track) {
            node->m_pTrack = track;
            GC_WriteBarrier(node, track);
        }
        TrackEvalNode* parent = node->m_pParent;
        bool evaluated = false;
        // An unchanged head keeps the node's values, which saves applying the parameters again. A
        // NaN position on either side counts as changed.
        if (force || headPosition != node->m_lastHeadPosition || std::isnan(headPosition) ||
            std::isnan(node->m_lastHeadPosition)) {
            // Without a parent all bits are set. Otherwise a bit is set when the parent does not
            // override it or has it in m_creationMask: low bits 0110 overridden with mask 0010
            // give 1011.
            const uint32_t inherit =
                parent == nullptr ? 0xFFFFFFFFu : uint32_t(~parent->m_overrideFlags | parent->m_creationMask);
            SequenceTrack_ApplyParameterTracks(track, node, inherit, headPosition, sequence->m_length);
            node->m_lastHeadPosition = headPosition;
            evaluated = true;
        }
        // These calls add the origin of the nested sequence or sprite to the node, so they must
        // run before the matrix below is built. They also run when the values were kept, but then
        // without adding the origin again.
        if (track->m_type == TRACK_SEQUENCE)
            EvaluateNested(manager, element, instance, track, node, sequence, headPosition,
                           previousHeadPosition, direction, world, force, false, evaluated);
        else if (track->m_type == TRACK_GRAPHIC)
            SequenceTrack_EvaluateGraphic(track, node, sequence, spriteMessageId, headPosition,
                                          previousHeadPosition, direction, fps, evaluated);
        // Kept values already contain the parent's part and the matrix made from them, so both
        // steps are limited to nodes whose parameters have just been applied.
        if (evaluated) {
            TrackEvalNode_SetMatrix(node->m_matrix, node->m_posx, node->m_posy, node->m_scalex,
                                    node->m_scaley, node->m_rotation, node->m_xorigin, node->m_yorigin);
            if (parent != nullptr) {
                // Unless bit 0 of the parent track's traits is set, the node is shifted by the
                // parent's origin. A child moved to x 5, with no origin of its own, under a parent
                // with x origin 16 gets a translation of 21.
                if (parentTrack == nullptr || (parentTrack->m_traits & 1) == 0) {
                    // The four-lane product adds its terms in the same order as the plain one (no
                    // contraction), so the result is bit for bit the same, signed zeros included.
                    const float origin[16] = {
                        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, parent->m_xorigin, parent->m_yorigin, 0, 1};
                    // The result goes to the same array as the first factor, so the multiplication
                    // must read its inputs before it overwrites them.
                    Matrix_MultiplySSE(node->m_matrix, node->m_matrix, origin);
                }
                CombineWithParent(node, parent);
            }
        }
        float trackWorld[16];
        // Computed on every walk, even for kept nodes: the element or its layer may have moved
        // while the head stood still.
        Matrix_MultiplySSE(trackWorld, node->m_matrix, world);
        // What needs the world matrix, or the finished values, runs here. Graphic tracks have no
        // case, as their work was done before the matrix.
        switch (track->m_type) {
        case TRACK_AUDIO:
            SequenceTrack_EvaluateAudio(track, node, sequence, instance, headPosition, previousHeadPosition,
                                        direction, trackWorld);
            break;
        case TRACK_SEQUENCE:
            EvaluateNested(manager, element, instance, track, node, sequence, headPosition,
                           previousHeadPosition, direction, trackWorld, force, true, false);
            break;
        case TRACK_INSTANCE:
            SequenceTrack_EvaluateInstance(track, node, sequence, instance, element, headPosition, trackWorld,
                                           fps);
            break;
        case TRACK_TEXT:
            SequenceTrack_EvaluateText(track, node, sequence, headPosition);
            break;
        case TRACK_PARTICLE:
            SequenceTrack_EvaluateParticle(track, node, sequence, instance, element, headPosition,
                                           trackWorld);
            break;
        default:
            break;
        }
        // evaluated is passed on as force: children hold values combined with this node's, so they
        // must be computed again whenever it was, even at an unchanged head.
        if (HasNodeTracks(track->m_pFirstSubTrack))
            Sequence_EvaluateTrackList(manager, element, sequence, instance, &node->m_pFirstChild, node,
                                       headPosition, previousHeadPosition, direction, trackWorld, track,
                                       track->m_pFirstSubTrack, evaluated);
        // The next node hangs on this one, so from here on this node is the object to report to
        // the collector.
        slot = &node->m_pNext;
        holder = node;
    }
}

// ---- Graphic tracks ----

bool SequenceTrack_CollectSpriteMessages(CSequenceBaseTrack* track, TrackEvalNode* node, int32_t id,
                                         float headPosition, float previousHeadPosition, float direction,
                                         double fps, SpriteMessageRange* range) {
    // Finds the stretch of the sprite's own sequence passed in this step and has its messages
    // collected. m_spriteIndex must be set first, which SequenceTrack_EvaluateGraphic does. On a
    // false result range has not been written.
    if (track == nullptr || node == nullptr || range == nullptr) return false;
    // A locally set image index fixes the frame, so time does not run through the sprite and no
    // messages are passed.
    if ((node->m_localFlags & EVAL_LOCAL_IMAGE_INDEX) != 0) return false;
    const CSprite* sprite = Sprite_Get(node->m_spriteIndex);
    if (sprite == nullptr || sprite->m_pSequence == nullptr || sprite->m_frameCount < 2) return false;
    CSequence* own = sprite->m_pSequence;
    CKeyFrameStore<CGraphicTrackKey*>* store = KeysOf<CGraphicTrackKey>(track, TRACK_GRAPHIC);
    if (store == nullptr) return false;
    if (own->m_pFirstTrack == nullptr || own->m_pFirstTrack->m_type != TRACK_SPRITE_FRAMES) return false;
    // The sprite's own sequence stands in for the playing one: its length ends the search and a
    // stretched last key, and its speed makes the factor 1 (per second) or the game speed (per frame).
    const float length = own->m_length;
    const int32_t i = KeyframeStore_FindKeyAt(store, headPosition, length);
    if (i < 0) return false;
    const Keyframe<CGraphicTrackKey*>* key = store->m_ppKeys[i];
    // Last offset the sprite can reach in the key. For a stretched key at 10 with the next at 30
    // it is 19, the frame before the next key starts.
    float spanLast = key->m_length;
    if (key->m_stretch)
        spanLast =
            (i + 1 < store->m_keyCount ? store->m_ppKeys[i + 1]->m_frame : length) - 1.0f - key->m_frame;
    // A stretched key directly before another can give less than 0, and std::clamp below needs an
    // upper bound that is not under the lower one.
    spanLast = std::max(spanLast, 0.0f);
    const float factor = own->m_playbackSpeedType == PLAYBACK_SPEED_PER_GAME_FRAME ? float(fps) : 1.0f;
    // Both ends of the step are times inside the sprite's sequence: searching from the outer head to a
    // sprite time would cross unrelated keys, and a wrapped loop would hand out its messages every step.
    const float sinceNow = std::clamp(headPosition - key->m_frame, 0.0f, spanLast);
    // For a key at 10 with room enough, a head that went from 12 to 14 gives 2 and 4; had it come
    // from 7, before the key, the first would be 0.
    const float sincePrevious = std::clamp(previousHeadPosition - key->m_frame, 0.0f, spanLast);
    float to = sinceNow * factor;
    float from = sincePrevious * factor;
    if ((node->m_localFlags & EVAL_LOCAL_IMAGE_SPEED) != 0 && node->m_speedImagePosition >= 0.0f) {
        // The image-speed parameter drives the time; the step back is its speed at the head.
        to = node->m_speedImagePosition * factor;
        // With a position of 6, a head move of 2, an image speed of 0.5 and a factor of 1 the step
        // starts at 5. It never starts before 0.
        from = std::max(to - (sinceNow - sincePrevious) * node->m_imagespeed * factor, 0.0f);
    } else if ((to - from) * direction < 0.0f) {
        // The outer head wrapped round to this key: the sprite starts over from the key's near end.
        from = direction > 0.0f ? 0.0f : spanLast * factor;
    }
    // Measured before wrapping, since afterwards the difference would no longer show the length or
    // the way of the move.
    const float move = to - from;
    if (move == 0.0f || !std::isfinite(move)) return false; // the head stood (the draw pass, a pause)
    // Ping-pong turns the way by the wrap's parity, measured from a forward move.
    float parity = 1.0f, ignored = 1.0f;
    to = WrapInto(own, to, &parity);
    // Only the parity at the end of the step matters for the direction, so the one from its start
    // is dropped.
    from = WrapInto(own, from, &ignored);
    // A one-shot held at either end moves no more.
    if (own->m_playbackMode == SEQUENCE_PLAYBACK_ONE_SHOT && from == to) return false;
    // The search tells a ping-pong bounce by a step shorter than the sequence's move per step, so the
    // scale makes that move the head's own: the sequence's speed times the scale gives |move|.
    const double perStep = own->m_playbackSpeedType == PLAYBACK_SPEED_PER_GAME_FRAME
                               ? double(own->m_playbackSpeed)
                               : double(own->m_playbackSpeed) / fps;
    // Filled only now, when all reasons to give up are past.
    range->sequence = own;
    range->id = id;
    range->fps = fps;
    // A move of 3 with 0.5 frames per step gives a scale of 6, as 0.5 times 6 is 3 again. A
    // sequence with speed 0 has no such scale and gets 0.
    range->speedScale =
        perStep != 0.0 && std::isfinite(perStep) ? float(std::fabs(move) / std::fabs(perStep)) : 0.0f;
    // A forward move that ends on the way back of a ping-pong has parity -1 and so counts as
    // backward.
    range->direction = (move > 0.0f ? 1.0f : -1.0f) * parity;
    range->from = from;
    range->to = to;
    Sprite_CollectBroadcastMessages(range->sequence, range->id, range->fps, range->speedScale,
                                    range->direction, range->from, range->to);
    return true;
}

// Chooses the sprite shown at the head and leaves -1 in the node when there is no key, no channel
// or no such sprite. The sprite index has to be stored before the messages are collected, because
// that call reads it from the node.
void SequenceTrack_EvaluateGraphic(CSequenceBaseTrack* track, TrackEvalNode* node, CSequence* sequence,
                                   int32_t messageId, float headPosition, float previousHeadPosition,
                                   float direction, double fps, bool addOrigin) {
    node->m_spriteIndex = -1;
    CKeyFrameStore<CGraphicTrackKey*>* store = KeysOf<CGraphicTrackKey>(track, TRACK_GRAPHIC);
    if (store == nullptr) return;
    const int32_t i = KeyframeStore_FindKeyAt(store, headPosition, sequence->m_length);
    if (i < 0) return;
    const CGraphicTrackKey* key = FirstChannel(store->m_ppKeys[i]);
    const CSprite* sprite = key != nullptr ? Sprite_Get(key->m_spriteIndex) : nullptr;
    if (sprite == nullptr) return;
    node->m_spriteIndex = key->m_spriteIndex;
    // The origins were reset by this walk's parameter application; a walk that kept the node's values
    // must not add them again.
    if (addOrigin) {
        // Each axis is handled alone: one with its local flag set keeps its own origin, the other
        // still gets the sprite's.
        if ((node->m_localFlags & EVAL_LOCAL_XORIGIN) == 0) node->m_xorigin += float(sprite->m_xOrigin);
        if ((node->m_localFlags & EVAL_LOCAL_YORIGIN) == 0) node->m_yorigin += float(sprite->m_yOrigin);
    }
    // Only needed for the call; its contents and the returned result are not used here.
    SpriteMessageRange range;
    SequenceTrack_CollectSpriteMessages(track, node, messageId, headPosition, previousHeadPosition, direction,
                                        fps, &range);
}

// ---- Audio tracks ----

void SequenceTrack_EvaluateAudio(CSequenceBaseTrack* track, TrackEvalNode* node, CSequence* sequence,
                                 CSequenceInstance* instance, float headPosition, float previousHeadPosition,
                                 float direction, const float* world) {
    // Goes over all keys of the track and not just the active one, so that sounds of keys the head
    // has left are stopped. The ids stay -1 when nothing plays or the audio system is not running.
    node->m_emitterIndex = -1;
    node->m_soundIndex = -1;
    KeyListHashMap<SequenceAudioEntry>* map = instance->m_pAudioMap;
    CKeyFrameStore<CAudioTrackKey*>* store = KeysOf<CAudioTrackKey>(track, TRACK_AUDIO);
    if (map == nullptr || store == nullptr || Audio_GetState() != AUDIO_STATE_RUNNING) return;
    auto* audioTrack = track->m_type == TRACK_AUDIO ? static_cast<CSequenceAudioTrack*>(track) : nullptr;
    AudioBusStruct* bus = audioTrack != nullptr ? audioTrack->m_pBus : nullptr;
    // When the instance is finished or paused, or the track is hidden, no key counts as active and
    // the loop below stops whatever the track still plays.
    int32_t active = -1;
    if (!instance->m_finished && !instance->m_paused && track->IsVisible())
        active = KeyframeStore_FindKeyAt(store, headPosition, sequence->m_length);
    const float x = world[12], y = world[13];
    ForEachKeyEntry(
        store, map,
        [&](int32_t i, Keyframe<CAudioTrackKey*>* keyframe, CAudioTrackKey* key, SequenceAudioEntry& entry) {
            if (i != active) {
                // -1 means that no sound belongs to the key. Resetting it makes the stop happen
                // once and not on every later step.
                if (entry.soundId != -1) {
                    Audio_SoundStop(entry.soundId);
                    entry.soundId = -1;
                    if (bus != nullptr) Audio_BusClearEmitters(bus);
                }
                return;
            }
            // A running sound is kept only while the head moves the way it did at the start. With
            // a stored direction of 1, a loop jump from 20 to 5 gives -15 and restarts the sound;
            // a standing head gives 0 and keeps it.
            const bool keep = entry.soundId != -1 && float(entry.direction) * direction >= 0.0f &&
                              float(entry.direction) * (headPosition - previousHeadPosition) >= 0.0f;
            if (!keep) {
                if (entry.soundId != -1) {
                    Audio_SoundStop(entry.soundId);
                    entry.soundId = -1;
                    if (bus != nullptr) Audio_BusClearEmitters(bus);
                }
                entry.direction = int32_t(direction);
                // Without an emitter there is nothing to play on; soundId is -1 at this point, so
                // the start is tried again on the next step.
                if (!Audio_EmitterExists(entry.emitterId)) return;
                if (bus != nullptr) Audio_EmitterSetBus(entry.emitterId, bus);
                // Frames already passed in the key, counted from its last frame when playing
                // backward. For a key at 10 with length 5 and a head at 12 both ways give 2.
                float offset =
                    direction >= 0.0f
                        ? headPosition - keyframe->m_frame
                        : std::max(keyframe->m_frame + keyframe->m_length - 1.0f - headPosition, 0.0f);
                const float rate = sequence->m_playbackSpeed * instance->m_speedScale;
                // Turns frames into playing time: 30 frames at a rate of 60 become 0.5. A rate of
                // 0 or less is left out of the division.
                if (rate > 0.0f) offset /= rate;
                // Set before the sound starts, so that its first moment is already heard from the
                // right place.
                Audio_EmitterSetPosition(entry.emitterId, x, y, 0.0f);
                SoundPlayRequest request;
                request.Init();
                request.kind = 2;
                request.sound = key->m_soundIndex;
                request.priority = 1.0;
                request.loop = key->m_playbackMode == 1;
                request.offset = SoundPlayRequest::ClampOffset(double(offset));
                request.emitter = entry.emitterId;
                entry.soundId = Audio_SoundPlay(request);
                // Any negative result is stored as -1, the one value the tests above take as not
                // playing.
                if (entry.soundId < 0) {
                    entry.soundId = -1;
                    return;
                }
            }
            // Checked here as well, because a kept sound did not pass the check above.
            if (!Audio_EmitterExists(entry.emitterId)) return;
            // Sent on every step, so changes by parameter tracks or to the instance reach a sound
            // that is already playing. A node gain of 0.5, an instance volume of 0.8 and a
            // sequence volume of 1 give 0.4.
            Audio_EmitterSetGain(entry.emitterId, node->m_gain * instance->m_volume * sequence->m_volume);
            Audio_EmitterSetPitch(entry.emitterId, double(node->m_pitch));
            Audio_EmitterSetFalloff(entry.emitterId, node->m_falloffRef, node->m_falloffMax,
                                    node->m_falloffFactor);
            Audio_EmitterSetPosition(entry.emitterId, x, y, 0.0f);
            if (audioTrack != nullptr) {
                // The bus is read from the track again after this call instead of using the copy
                // taken at the top.
                audioTrack->AssignEffects();
                if (audioTrack->m_pBus != nullptr &&
                    Audio_EmitterGetBus(entry.emitterId) != audioTrack->m_pBus)
                    Audio_EmitterSetBus(entry.emitterId, audioTrack->m_pBus);
            }
            node->m_emitterIndex = entry.emitterId;
            node->m_soundIndex = entry.soundId;
        });
}

// ---- Instance tracks ----

namespace {

// Position, angle and scales of a world matrix as an instance shows them.
struct InstancePlacement {
    float x, y, angle, xscale, yscale;
};

// The first row of m is the turned and scaled x axis, so its direction gives the angle and its
// length the x scale; the second row gives the y scale. A first row of 0, -2 yields 90 degrees and
// a scale of 2.
InstancePlacement PlacementOf(const float* m, float nodeRotation) {
    InstancePlacement p;
    p.x = m[12];
    p.y = m[13];
    p.angle = float(-std::atan2(double(m[1]), double(m[0])) * kDegreesPerRadian);
    p.xscale = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    p.yscale = std::sqrt(m[4] * m[4] + m[5] * m[5]);
    // Lengths lose the sign, but a negative determinant tells that exactly one axis is mirrored.
    // The node's rotation decides which: for an x scale of -2 at rotation 0 the angle reads -180,
    // so x is flipped and the angle becomes -360, the same as 0. If the angle already agrees, y is
    // flipped.
    if (m[0] * m[5] - m[1] * m[4] < 0.0f) {
        if (std::fabs(p.angle - nodeRotation) > 0.0001f) {
            p.xscale = -p.xscale;
            p.angle -= 180.0f;
        } else {
            p.yscale = -p.yscale;
        }
    }
    return p;
}

// The image of the instance's sprite sequence at the image-speed position, -1 where no key is.
bool SpriteSequenceImage(const CInstance* target, const TrackEvalNode* node, const CSequence* outer,
                         double fps, float* image) {
    // A false result tells the caller to leave the instance's image alone: there is no sprite
    // sequence, no valid image-speed position or no frame track to read.
    const CSprite* sprite = Sprite_Get(target->m_spriteIndex);
    if (sprite == nullptr || sprite->m_pSequence == nullptr || node->m_speedImagePosition < 0.0f)
        return false;
    const CSequence* own = sprite->m_pSequence;
    // Converts the time to the sprite's own speed: 15 against an outer speed of 60 gives 0.25. An
    // outer speed of 0 leaves the time unscaled.
    float factor = outer->m_playbackSpeed != 0.0f ? own->m_playbackSpeed / outer->m_playbackSpeed : 1.0f;
    if (own->m_playbackSpeedType == PLAYBACK_SPEED_PER_GAME_FRAME) factor *= float(fps);
    float direction = 1.0f;
    const float time = WrapInto(own, node->m_speedImagePosition * factor, &direction);
    if (own->m_pFirstTrack == nullptr || own->m_pFirstTrack->m_type != TRACK_SPRITE_FRAMES) return false;
    const auto* frames = static_cast<const CSequenceSpriteFramesTrack*>(own->m_pFirstTrack);
    const int32_t i = KeyframeStore_FindKeyAt(frames->Keys(), time, own->m_length);
    *image = i >= 0 ? SpriteFramesKey_ImageIndex(frames->GetKey(i)) : -1.0f;
    return true;
}

// Writes only what a parameter track, a change of the element or a layer offset calls for. Other
// properties stay as the instance has them, so its own code can still set them.
void ShowActiveInstance(CInstance* target, const TrackEvalNode* node, const CSequence* sequence,
                        const CLayerSequenceElement* element, const InstancePlacement& p, double fps) {
    const uint64_t flags = node->m_overrideFlags;
    const uint64_t changed = element != nullptr ? element->m_changed : 0;
    const CLayer* layer = element != nullptr ? element->m_pLayer : nullptr;
    const bool layerMoved = layer != nullptr && (layer->m_xoffset != 0.0f || layer->m_yoffset != 0.0f);
    target->m_instanceFlags |= INSTANCE_FLAG_VISIBLE;
    if ((target->m_instanceFlags & INSTANCE_FLAG_UI_LAYER) != 0 || HasParam(flags, SEQUENCE_PARAM_POSITION) ||
        (changed & SEQUENCE_ELEMENT_CHANGED_POSITION) != 0 || layerMoved)
        target->SetPosition(p.x, p.y);
    if (HasParam(flags, SEQUENCE_PARAM_ROTATION) || (changed & SEQUENCE_ELEMENT_CHANGED_ANGLE) != 0)
        target->SetImageAngle(p.angle);
    if (HasParam(flags, SEQUENCE_PARAM_SCALE) || (changed & SEQUENCE_ELEMENT_CHANGED_SCALE) != 0) {
        target->SetImageXScale(p.xscale);
        target->SetImageYScale(p.yscale);
    }
    // Only the low three bytes are colour, so the top byte is masked off. Without an element,
    // white and an alpha of 1 leave the node's colour as it is.
    const uint32_t blend = element != nullptr ? element->m_blend & 0xFFFFFFu : 0xFFFFFFu;
    const float alpha = element != nullptr ? element->m_alpha : 1.0f;
    if (HasParam(flags, SEQUENCE_PARAM_BLEND_MULTIPLY) || blend != 0xFFFFFFu || alpha != 1.0f) {
        int32_t colour = 0;
        for (int32_t c = 0; c < 3; ++c) {
            // Channel c is byte c counted from the low end. A blend byte of 128 with a multiplier
            // of 0.5 gives 64; the clamp keeps a multiplier above 1 from spilling into the next
            // byte.
            const float channel = float((blend >> (8 * c)) & 0xFFu) * node->m_colourMultiply[c];
            colour |= int32_t(std::clamp(channel, 0.0f, 255.0f)) << (8 * c);
        }
        target->m_imageBlend = colour;
        target->m_imageAlpha = node->m_colourMultiply[3] * alpha;
        // Colour and alpha are written straight to the fields, so this call has to follow both.
        target->UpdatePlainDraw();
    }
    if (HasParam(flags, SEQUENCE_PARAM_IMAGE_SPEED)) {
        target->m_imageSpeed = node->m_imagespeed;
        float image = 0.0f;
        // The image from the sprite's sequence is used only when no image index is set; a set
        // index is applied below and would win anyway.
        if (!HasParam(flags, SEQUENCE_PARAM_IMAGE_INDEX) &&
            SpriteSequenceImage(target, node, sequence, fps, &image))
            target->SetImageIndex(image);
    }
    if (HasParam(flags, SEQUENCE_PARAM_IMAGE_INDEX)) target->SetImageIndex(node->m_imageindex);
}

} // namespace

// Places the instance of the active key and hides those of the other keys. If the active keyframe
// has several channels with live instances, all are shown and the node keeps the id of the last
// one visited.
void SequenceTrack_EvaluateInstance(CSequenceBaseTrack* track, TrackEvalNode* node, CSequence* sequence,
                                    CSequenceInstance* instance, CLayerSequenceElement* element,
                                    float headPosition, const float* world, double fps) {
    node->m_instanceID = kNoInstance;
    KeyListHashMap<SequenceInstanceEntry>* map = instance->m_pInstanceMap;
    CKeyFrameStore<CInstanceTrackKey*>* store = KeysOf<CInstanceTrackKey>(track, TRACK_INSTANCE);
    if (map == nullptr || store == nullptr) return;
    // Worked out once, as all channels of the active key share the track's placement.
    const InstancePlacement placement = PlacementOf(world, node->m_rotation);
    const int32_t active = KeyframeStore_FindKeyAt(store, headPosition, sequence->m_length);
    ForEachKeyEntry(
        store, map,
        [&](int32_t i, Keyframe<CInstanceTrackKey*>*, CInstanceTrackKey*, SequenceInstanceEntry& entry) {
            CInstance* target = SequenceInstance_LiveObjectInstance(entry.instanceId);
            // The instance may have been destroyed since it was built; its entry is then passed
            // over.
            if (target == nullptr) return;
            target->m_instanceFlags |= INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_CONTROLLED;
            if (target->m_pSequenceInstance != instance) {
                target->m_pSequenceInstance = instance;
                GC_WriteBarrier(target, instance);
            }
            if (i != active) {
                // Only hidden, not destroyed, so it can be shown again when the head returns to
                // its key.
                target->m_instanceFlags &= ~INSTANCE_FLAG_VISIBLE;
                return;
            }
            node->m_instanceID = target->m_id;
            ShowActiveInstance(target, node, sequence, element, placement, fps);
        });
}

// ---- Particle tracks ----

void SequenceTrack_EvaluateParticle(CSequenceBaseTrack* track, TrackEvalNode* node, CSequence* sequence,
                                    CSequenceInstance* instance, CLayerSequenceElement* element,
                                    float headPosition, const float* world) {
    // Keeps one particle system per track path, made when a key becomes active and replaced when
    // another key does. The system is advanced here, once per evaluation.
    node->m_particleSystemID = -1;
    KeyListHashMap<SequenceParticleEntry>* map = instance->m_pParticleMap;
    CKeyFrameStore<CParticleTrackKey*>* store = KeysOf<CParticleTrackKey>(track, TRACK_PARTICLE);
    if (map == nullptr || store == nullptr) return;
    const int32_t i = KeyframeStore_FindKeyAt(store, headPosition, sequence->m_length);
    CParticleTrackKey* active = i >= 0 ? FirstChannel(store->m_ppKeys[i]) : nullptr;
    // The systems are kept per track: the track stands on the path a second time.
    SequencePathGuard trackAgain(track);
    if (!trackAgain) return;
    const KeyList path = SequencePath_Current();
    int32_t slotIndex = map->FindSlot(path);
    if (slotIndex >= 0) {
        SequenceParticleEntry& entry = map->At(slotIndex).value;
        // The head has left the key this system was made for, or reached another. The lookup
        // before destroying covers a system that is already gone.
        if (entry.systemId != -1 && entry.key != active) {
            if (ParticleSystem_Get(entry.systemId) != nullptr) ParticleSystem_Destroy(entry.systemId);
            entry.systemId = -1;
        }
    }
    // Comes after the old system has been removed, so a track without an active key does not go on
    // showing particles.
    if (active == nullptr || !ParticleSystemAsset_Exists(active->m_particleSystemIndex)) return;
    if (slotIndex < 0) {
        // The entry is made with -1 first, which sends it through the creation below just like one
        // whose system was destroyed.
        map->Insert(path, {active, -1});
        slotIndex = map->FindSlot(path);
        if (slotIndex < 0) return;
    }
    SequenceParticleEntry& entry = map->At(slotIndex).value;
    if (entry.systemId == -1) {
        const int32_t layerId =
            element != nullptr && element->m_pLayer != nullptr ? element->m_pLayer->m_id : -1;
        const int32_t system =
            ParticleSystemAsset_Instantiate(active->m_particleSystemIndex, layerId, false, nullptr);
        if (system < 0) return;
        // This function updates the system itself; with the automatic update left on, it would be
        // advanced a second time.
        ParticleSystem_SetAutomaticUpdate(system, false);
        ParticleSystem_SetAutomaticDraw(system, false);
        // Making the system may have grown the map: find the entry again.
        slotIndex = map->FindSlot(SequencePath_Current());
        if (slotIndex < 0) return;
        // Key and system are stored together, as the comparison on the next evaluation needs the
        // key the system was made from.
        map->At(slotIndex).value = {active, system};
    }
    const int32_t system = map->At(slotIndex).value.systemId;
    ParticleSystem* ps = ParticleSystem_Get(system);
    if (ps == nullptr) return;
    node->m_particleSystemID = system;
    ParticleSystem_SetMatrix(system, world);
    // When the sequence starts over, its one-time bursts have to come again. The ranges are rolled
    // for each existing emitter, but only an enabled one in mode 1 with no delay left bursts at
    // once.
    if (instance->m_wrapped) {
        for (size_t index = 0; index < ps->emitters.size(); ++index) {
            ParticleEmitter* emitter = ps->emitters[index];
            if (emitter == nullptr || !emitter->exists) continue;
            ParticleRange_Roll(emitter);
            if (emitter->enabled && emitter->mode == 1 && emitter->delay_left <= 0.0)
                ParticleEmitter_Burst(system, int32_t(index), emitter->type, emitter->number);
        }
    }
    // Runs after the placement and any bursts, so both take part in this update.
    ParticleSystem_Update(system);
}

// ---- Text tracks ----

void SequenceTrack_EvaluateText(CSequenceBaseTrack* track, TrackEvalNode* node, CSequence* sequence,
                                float headPosition) {
    CKeyFrameStore<CTextTrackKey*>* store = KeysOf<CTextTrackKey>(track, TRACK_TEXT);
    if (store == nullptr || KeyframeStore_FindKeyAt(store, headPosition, sequence->m_length) < 0) return;
    // Made when the track first has a key under the head and then kept in the node for later
    // steps.
    if (node->m_pTextEffect == nullptr) node->m_pTextEffect = new TextEffectSettings();
    TextEffectSettings& fx = *node->m_pTextEffect;
    // Switched off first, so a text without any text parameter returns below with its effects off.
    fx.effectsEnabled = false;
    const uint64_t flags = node->m_overrideFlags;
    uint64_t textBits = 0;
    // Relies on the text parameters having consecutive numbers from thickness to shadow colour; a
    // new one must be placed between them to be noticed here.
    for (uint32_t n = SEQUENCE_PARAM_THICKNESS; n <= SEQUENCE_PARAM_SHADOW_COLOUR; ++n)
        textBits |= SequenceParamBit(n);
    if ((flags & textBits) == 0) return;
    // Opaque white is the neutral core colour, so setting it does not turn the effects on by
    // itself. The top byte of the colour is ignored, as alpha is kept separately.
    const bool opaqueWhite = (fx.coreColour & 0xFFFFFFu) == 0xFFFFFFu && fx.coreAlpha == 1.0f;
    // Here and below a parameter has to be both set and different from its neutral value, so a
    // thickness track standing at 0 enables nothing.
    fx.effectsEnabled = (HasParam(flags, SEQUENCE_PARAM_THICKNESS) && fx.thickness != 0.0f) ||
                        (HasParam(flags, SEQUENCE_PARAM_CORE_COLOUR) && !opaqueWhite);
    fx.glowEnabled = (HasParam(flags, SEQUENCE_PARAM_GLOW_START) && fx.glowStart != 0.0f) ||
                     (HasParam(flags, SEQUENCE_PARAM_GLOW_END) && fx.glowEnd != 0.0f);
    fx.outlineEnabled = HasParam(flags, SEQUENCE_PARAM_OUTLINE_DIST) && fx.outlineDist != 0.0f;
    // An offset on one axis is enough for a shadow, and so is softness without any offset.
    fx.dropShadowEnabled = (HasParam(flags, SEQUENCE_PARAM_SHADOW_SOFTNESS) && fx.shadowSoftness != 0.0f) ||
                           (HasParam(flags, SEQUENCE_PARAM_SHADOW_OFFSET) &&
                            (fx.shadowOffsetX != 0.0f || fx.shadowOffsetY != 0.0f));
}
