/*
 * Keeps the record of what a playing sequence instance holds: object instances, sound emitters and
 * particle systems, each in a map on the instance whose key is the path of objects walked to reach
 * it. The build functions push sequence, track, keyframe and key on the manager's shared path
 * stack while they recurse through sub-tracks and nested sequences, and enter what they make under
 * the current path. The release, stop, pause and detach functions need no walk; they go through
 * the map's slots. Creating or destroying an object instance runs events that may change the map,
 * so slots are looked up again afterwards. Further functions place sequence elements in a room,
 * advance a sprite element's head and tie an instance's life to its element.
 */
#include "Files/Sequence/Sequence_Instance.h"

#include <cmath>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Table.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Tables.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sound/AudioStructs.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Platform/MemoryManager.h"

// Function pointers through which object instances are made and destroyed. While they are null, a
// create yields -1 and a destroy does nothing, so the walks still run to their end.
SequenceCalls g_SequenceCalls;

namespace {

// One prototype cell for the whole class; each constructor run hands the same address to
// QxStruct_InitWithPrototype.
QxObjectBase* s_instancePrototype = nullptr;

// Passed as matchObject, this gives the replacement to each key reached, whatever its object; keys
// with object -1 are passed over before the comparison.
constexpr int32_t kMatchEveryKey = -3;
constexpr int32_t kFirstInstanceId = 10000; // a replacement from here on names an existing instance

CInstance* LiveInstance(int32_t id) {
    return SequenceInstance_LiveObjectInstance(id);
}

// Sounds and emitters are only touched while the library runs (after it quit they are gone anyway).
bool AudioRunning() {
    return Audio_GetState() == AUDIO_STATE_RUNNING;
}

// The keys of one keyframe's channels, taken before the walk acts on them: the events a build runs
// may change the channel map under it.
template <class K> std::vector<K*> ChannelKeys(Keyframe<K*>* keyframe) {
    // Only the pointers are copied, with null values left out. The vector survives changes to the
    // map, but the keys themselves must live until the walk has visited them.
    std::vector<K*> keys;
    if (keyframe == nullptr || keyframe->m_pChannelMap == nullptr) return keys;
    keyframe->m_pChannelMap->ForEach([&](auto& e) {
        if (e.value != nullptr) keys.push_back(e.value);
    });
    return keys;
}

// Calls visit(key) for each channel key of each keyframe of the store, with the keyframe and the key
// pushed on the path; false as soon as a push or a visit fails.
template <class K, class F> bool WalkKeys(CKeyFrameStore<K*>* store, F&& visit) {
    // A missing store counts as success, because false would end the whole walk and not just this
    // track.
    if (store == nullptr) return true;
    for (int32_t i = 0; i < store->m_keyCount; ++i) {
        Keyframe<K*>* keyframe = store->m_ppKeys[i];
        // Only the keyframe is pushed here. The visitors push the key themselves once they have
        // decided that it counts, and the guard's scope takes the keyframe off before the next
        // one.
        SequencePathGuard keyframeOnPath(keyframe);
        if (!keyframeOnPath) return false;
        for (K* key : ChannelKeys(keyframe)) {
            if (!visit(keyframe, key)) return false;
        }
    }
    return true;
}

// For each nested-sequence key that names a live sequence: the key and the sequence pushed, then
// walk(sequence's first track). False when a push or the walk fails.
template <class F> bool WalkNestedSequences(CSequenceBaseTrack* track, F&& walk) {
    // Other track types return true, so the builders can call this for each track without testing
    // its type first.
    auto* sequenceTrack = dynamic_cast<CSequenceSequenceTrack*>(track);
    if (sequenceTrack == nullptr) return true;
    return WalkKeys(sequenceTrack->Keys(), [&](Keyframe<CSequenceTrackKey*>*, CSequenceTrackKey* key) {
        if (key->m_sequence == -1) return true;
        SequencePathGuard keyOnPath(key);
        if (!keyOnPath) return false;
        CSequence* nested = Sequence_Get(key->m_sequence);
        if (nested == nullptr) return true;
        // Key and sequence are both on the path while the nested tracks are walked, so one
        // sequence used by two keys gives two distinct paths and separate entries. A sequence that
        // contains itself ends at the depth limit, where the push fails.
        SequencePathGuard sequenceOnPath(nested);
        if (!sequenceOnPath) return false;
        return walk(nested->m_pFirstTrack);
    });
}

int32_t CreateInstance(int32_t objectIndex, int32_t layerId, CSequenceInstance* owner) {
    // A missing function gives the same -1 as a create that failed, and the callers treat both
    // alike.
    if (g_SequenceCalls.createInstance == nullptr) return -1;
    return g_SequenceCalls.createInstance(objectIndex, layerId, owner);
}

void DestroyInstance(int32_t id) {
    // The id may be stale, since the instance can have been destroyed elsewhere in the meantime;
    // only a live one is passed on.
    if (g_SequenceCalls.destroyInstance != nullptr && LiveInstance(id) != nullptr)
        g_SequenceCalls.destroyInstance(id);
}

// One instance-track key at the current path.
void BuildKeyInstance(CSequenceInstance* instance, CInstanceTrackKey* key, int32_t matchObject,
                      int32_t replacement, int32_t layerId) {
    // A key that matches has its entry replaced and nothing is created in this call. A key that
    // does not match gets its instance made, from the override object if an entry carries one,
    // otherwise from the key's own object.
    KeyListHashMap<SequenceInstanceEntry>* map = instance->m_pInstanceMap;
    int32_t slot = map->FindSlot(SequencePath_Current());
    if (matchObject == kMatchEveryKey || matchObject == key->m_objectIndex) {
        if (slot >= 0) {
            // Copied by value, because the destroy below may change the map and a reference into
            // it would dangle.
            const SequenceInstanceEntry old = map->At(slot).value;
            if (old.owned) DestroyInstance(old.instanceId);
            // The destroy ran events: find the entry again before removing it.
            map->RemoveAt(map->FindSlot(SequencePath_Current()));
        }
        // For example, replacement 5 is stored as override object 5 with instance -1 and owned,
        // and a later build that does not match the key creates the instance. Replacement 10002 is
        // stored as instance 10002, not owned, so releasing it never destroys it. Replacement -1
        // leaves an entry with neither, which keeps later builds from creating anything for the
        // key.
        const bool object = replacement < kFirstInstanceId;
        map->Insert(SequencePath_Current(),
                    {key, object ? replacement : -1, object ? -1 : replacement, object});
        return;
    }
    if (slot >= 0) {
        const SequenceInstanceEntry entry = map->At(slot).value;
        // An entry that already has an instance, or has no override object, is left as it is. This
        // is what lets a build be run again without making a second instance for the same path.
        if (entry.overrideObject == -1 || entry.instanceId != -1) return;
        const int32_t id = CreateInstance(entry.overrideObject, layerId, instance);
        // The create may have run events that moved or removed the entry, so the slot found
        // earlier can no longer be used.
        slot = map->FindSlot(SequencePath_Current());
        if (slot >= 0) map->At(slot).value.instanceId = id;
        return;
    }
    const int32_t id = CreateInstance(key->m_objectIndex, layerId, instance);
    // A failed create leaves no entry, so the next build tries again. The second lookup keeps an
    // entry that the create's own events may have put under this path.
    if (id >= 0 && map->FindSlot(SequencePath_Current()) < 0)
        map->Insert(SequencePath_Current(), {key, -1, id, true});
}

bool BuildInstances(CSequenceInstance* instance, CSequenceBaseTrack* first, int32_t matchObject,
                    int32_t replacement, int32_t layerId) {
    // Each track is handled in the order nested sequences, own keys, sub-tracks. The track stays
    // on the path during all three, so a sub-track's path includes its parents. False from any
    // level ends the whole walk.
    for (CSequenceBaseTrack* track = first; track != nullptr; track = track->m_pNext) {
        SequencePathGuard trackOnPath(track);
        if (!trackOnPath) return false;
        const bool nested = WalkNestedSequences(track, [&](CSequenceBaseTrack* nestedFirst) {
            // The outer instance is passed down, so object instances of nested sequences land in
            // its map too, told apart by their longer paths.
            return BuildInstances(instance, nestedFirst, matchObject, replacement, layerId);
        });
        if (!nested) return false;
        if (auto* instanceTrack = dynamic_cast<CSequenceInstanceTrack*>(track)) {
            const bool built =
                WalkKeys(instanceTrack->Keys(), [&](Keyframe<CInstanceTrackKey*>*, CInstanceTrackKey* key) {
                    if (key->m_objectIndex == -1) return true;
                    SequencePathGuard keyOnPath(key);
                    if (!keyOnPath) return false;
                    BuildKeyInstance(instance, key, matchObject, replacement, layerId);
                    return true;
                });
            if (!built) return false;
        }
        if (!BuildInstances(instance, track->m_pFirstSubTrack, matchObject, replacement, layerId))
            return false;
    }
    return true;
}

CSequenceBaseTrack* FirstSubTrackOfType(CSequenceBaseTrack* track, int32_t type) {
    // The first sub-track of the type wins; later ones of the same type are not looked at.
    for (CSequenceBaseTrack* sub = track->m_pFirstSubTrack; sub != nullptr; sub = sub->m_pNext)
        if (sub->m_type == type) return sub;
    return nullptr;
}

bool BuildEmitters(CSequenceInstance* instance, CSequenceBaseTrack* first) {
    for (CSequenceBaseTrack* track = first; track != nullptr; track = track->m_pNext) {
        SequencePathGuard trackOnPath(track);
        if (!trackOnPath) return false;
        if (track->m_type == TRACK_CLIP_MASK) {
            // The mask's sounds are made before the subject's; the walk over the sub-tracks below
            // finds both made.
            CSequenceBaseTrack* mask = FirstSubTrackOfType(track, TRACK_CLIP_MASK_MASK);
            // The call starts at the mask but goes on through its following siblings, so it may
            // already cover the subject. Repeats make nothing twice, because the clip mask track
            // is still on the path and the key visit passes over paths that have an entry.
            if (mask != nullptr && !BuildEmitters(instance, mask)) return false;
            CSequenceBaseTrack* subject = FirstSubTrackOfType(track, TRACK_CLIP_MASK_SUBJECT);
            if (subject != nullptr && !BuildEmitters(instance, subject)) return false;
        }
        const bool nested = WalkNestedSequences(
            track, [&](CSequenceBaseTrack* nestedFirst) { return BuildEmitters(instance, nestedFirst); });
        if (!nested) return false;
        if (auto* audioTrack = dynamic_cast<CSequenceAudioTrack*>(track)) {
            const bool built =
                WalkKeys(audioTrack->Keys(), [&](Keyframe<CAudioTrackKey*>*, CAudioTrackKey* key) {
                    if (key->m_soundIndex < 0) return true;
                    SequencePathGuard keyOnPath(key);
                    if (!keyOnPath) return false;
                    KeyListHashMap<SequenceAudioEntry>* map = instance->m_pAudioMap;
                    // The map is null once the audio was released, and then nothing more is made.
                    // A path that is already entered keeps its emitter, so building again is
                    // harmless.
                    if (map == nullptr || map->FindSlot(SequencePath_Current()) >= 0) return true;
                    if (!Audio_SoundExists(key->m_soundIndex)) return true;
                    const int32_t emitter = Audio_EmitterCreate();
                    // The entry starts with the emitter alone and no sound playing. If no emitter
                    // could be made, nothing is entered and a later build tries again.
                    if (emitter >= 0) map->Insert(SequencePath_Current(), {-1, 1, emitter});
                    return true;
                });
            if (!built) return false;
        }
        if (!BuildEmitters(instance, track->m_pFirstSubTrack)) return false;
    }
    return true;
}

void ClearSequenceMarks(CInstance* target, uint32_t flags) {
    // Only the given flags go, while the link to the sequence instance is dropped in either case.
    // The caller chooses whether the controlled flag goes as well.
    target->m_instanceFlags &= ~flags;
    target->m_pSequenceInstance = nullptr;
}

// List and count are references shared by the whole recursion, so duplicates are found across
// nested sequences and sub-tracks. Keys with objects 4, 7, 4 give the list 4, 7 and a count of 2,
// in the order first met.
bool CollectObjects(CSequenceBaseTrack* first, int32_t*& objects, int32_t& count) {
    for (CSequenceBaseTrack* track = first; track != nullptr; track = track->m_pNext) {
        SequencePathGuard trackOnPath(track);
        if (!trackOnPath) return false;
        const bool nested = WalkNestedSequences(track, [&](CSequenceBaseTrack* nestedFirst) {
            return CollectObjects(nestedFirst, objects, count);
        });
        if (!nested) return false;
        if (auto* instanceTrack = dynamic_cast<CSequenceInstanceTrack*>(track)) {
            const bool listed =
                WalkKeys(instanceTrack->Keys(), [&](Keyframe<CInstanceTrackKey*>*, CInstanceTrackKey* key) {
                    const int32_t object = key->m_objectIndex;
                    if (!Object_Exists(object)) return true;
                    for (int32_t i = 0; i < count; ++i)
                        if (objects[i] == object) return true;
                    // The list starts null and grows by one item per new object. It must stay the
                    // caller's current pointer, because the caller frees it also when the walk
                    // throws.
                    objects =
                        static_cast<int32_t*>(QX_REALLOC(objects, sizeof(int32_t) * uint64_t(count + 1)));
                    objects[count++] = object;
                    return true;
                });
            if (!listed) return false;
        }
        if (!CollectObjects(track->m_pFirstSubTrack, objects, count)) return false;
    }
    return true;
}

} // namespace

CInstance* SequenceInstance_LiveObjectInstance(int32_t id) {
    // Map entries use -1 for no instance, so callers can pass an entry's id without testing it
    // first.
    if (id < 0) return nullptr;
    CInstance* instance = InstanceIdMap_Find(id);
    return instance != nullptr && (instance->m_instanceFlags & INSTANCE_FLAG_DELETED) == 0 ? instance
                                                                                           : nullptr;
}

// ---- The instance object ----

CSequenceInstance::CSequenceInstance()
    : m_pAudioMap(new KeyListHashMap<SequenceAudioEntry>()),
      m_pInstanceMap(new KeyListHashMap<SequenceInstanceEntry>()),
      m_pParticleMap(new KeyListHashMap<SequenceParticleEntry>()) {
    m_objectKind = OBJECT_KIND_SEQUENCE_INSTANCE;
    QxStruct_RegisterClassCell(&s_instancePrototype);
    int32_t rowCount = 0;
    const QxStructPropertyRow* rows = SequenceProperties_InstanceRows(&rowCount);
    QxStruct_InitWithPrototype(this, &s_instancePrototype, "SequenceInstance", "SequenceInstancePrototype",
                               rows, rowCount);
}

CSequenceInstance::~CSequenceInstance() {
    // Only the maps go here. Sounds, emitters, object instances and particle systems have to be
    // released before, since their ids are lost with the maps. Deleting a map that was already
    // released is fine, as its pointer is null by then.
    delete m_pAudioMap;
    delete m_pInstanceMap;
    delete m_pParticleMap;
}

bool CSequenceInstance::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (CSequence* sequence = Sequence_Get(m_sequenceIndex)) GC_MarkObject(sequence, false);
    if (m_pEvalRoot != nullptr) GC_MarkObject(m_pEvalRoot, false);
    if (m_pInstanceMap != nullptr) {
        for (int32_t i = 0; i < m_pInstanceMap->m_capacity; ++i) {
            if (!m_pInstanceMap->Occupied(i)) continue;
            // The owned flag plays no part: an instance that was put in by id is kept alive as
            // well, as long as it is not flagged deleted.
            if (CInstance* target = LiveInstance(m_pInstanceMap->At(i).value.instanceId))
                GC_MarkObject(target, false);
        }
    }
    return true;
}

void CSequenceInstance::ReleaseAudio() {
    KeyListHashMap<SequenceAudioEntry>* map = m_pAudioMap;
    // The map is taken off the instance first, so a second call finds null and returns; Free and
    // ReleaseWeakRefs both come here and may both run for one instance. From then on, the
    // functions that build, pause or stop audio leave this instance's audio alone.
    m_pAudioMap = nullptr;
    if (map == nullptr) return;
    // With the library no longer running, the ids are dropped without any audio call and only the
    // map is freed.
    if (AudioRunning()) {
        for (int32_t i = 0; i < map->m_capacity; ++i) {
            if (!map->Occupied(i)) continue;
            const SequenceAudioEntry& entry = map->At(i).value;
            if (entry.soundId != -1) Audio_SoundStop(entry.soundId);
            if (entry.emitterId != -1 && Audio_EmitterExists(entry.emitterId))
                Audio_EmitterFree(entry.emitterId);
        }
    }
    delete map;
}

void CSequenceInstance::Free(bool flag) {
    // Done before the base class frees the object, while the map can still be reached.
    ReleaseAudio();
    CSequenceBaseClass::Free(flag);
}

void CSequenceInstance::ReleaseWeakRefs() {
    ReleaseAudio();
    QxObjectBase::ReleaseWeakRefs();
}

// ---- The path stack ----

void SequencePathGuard::PushWithChecks(const void* object) {
    SequenceManager& m = g_SequenceManager;
    // The depth is tested before anything is stored, so an error that throws leaves the count as
    // it was. If it returns instead, m_pushed stays false, the guard tests false and each walker
    // gives up.
    if (m.m_pathCount >= kSequenceMaxPathDepth) {
        QxError("Sequence nesting too deep");
        return; // the error was shown rather than thrown: the walk stops
    }
    if (m.m_pathCount == m.m_pathCapacity) {
        // Capacity goes 1, 2, 4, 8 and so on: pushing a fifth entry onto a full array of 4 makes
        // room for 8. Growing may move the array, so no pointer into it can be kept across a push.
        const int32_t capacity = m.m_pathCapacity == 0 ? 1 : m.m_pathCapacity * 2;
        m.m_pPath = static_cast<uint64_t*>(QX_REALLOC(m.m_pPath, sizeof(uint64_t) * uint64_t(capacity)));
        m.m_pathCapacity = capacity;
        Sequence_RegisterStaticCleanup();
    }
    // Pointers are stored as 64-bit integers, so the path has the same item width on 32-bit
    // platforms. They serve as identity only: the same objects must be pushed in the same order to
    // find an entry again.
    m.m_pPath[m.m_pathCount++] = uint64_t(reinterpret_cast<uintptr_t>(object));
    m_pushed = true;
}

KeyList SequencePath_Current() {
    // This is a view of the manager's own array and not a copy. It holds only until the next push
    // or pop, which is why the callers ask for it anew at each lookup.
    KeyList path;
    path.count = g_SequenceManager.m_pathCount;
    path.items = g_SequenceManager.m_pPath;
    return path;
}

int32_t SequencePath_Depth() {
    return g_SequenceManager.m_pathCount;
}

// ---- Building ----

void SequenceInstance_BuildTrackInstances(CSequenceInstance* instance, CSequenceBaseTrack* firstTrack,
                                          int32_t matchObject, int32_t replacement, int32_t layerId) {
    if (instance == nullptr || instance->m_pInstanceMap == nullptr) return;
    CSequence* sequence = Sequence_Get(instance->m_sequenceIndex);
    if (sequence == nullptr) return; // the sequence it played is gone
    // The sequence comes first on the path, so the key of a top-level track has the path sequence,
    // track, keyframe, key. Starting from a list of sub-tracks would give paths that lack their
    // parent tracks, and so different entries.
    SequencePathGuard sequenceOnPath(sequence);
    if (!sequenceOnPath) return;
    BuildInstances(instance, firstTrack, matchObject, replacement, layerId);
}

void SequenceInstance_BuildAudioEmitters(CSequenceInstance* instance, CSequenceBaseTrack* firstTrack) {
    if (instance == nullptr || instance->m_pAudioMap == nullptr) return;
    CSequence* sequence = Sequence_Get(instance->m_sequenceIndex);
    if (sequence == nullptr) return;
    // Pushed first here too, so that audio paths have the same form as those of the object
    // instances.
    SequencePathGuard sequenceOnPath(sequence);
    if (!sequenceOnPath) return;
    BuildEmitters(instance, firstTrack);
}

// ---- Releasing ----

void SequenceInstance_ReleaseInstances(CSequenceInstance* instance) {
    if (instance == nullptr || instance->m_pInstanceMap == nullptr) return;
    KeyListHashMap<SequenceInstanceEntry>* map = instance->m_pInstanceMap;
    for (int32_t i = 0; i < map->m_capacity; ++i) {
        if (!map->Occupied(i)) continue;
        // A copy, since the entry's id is cleared below but still needed for the destroy.
        const SequenceInstanceEntry entry = map->At(i).value;
        CInstance* target = LiveInstance(entry.instanceId);
        if (target == nullptr) continue;
        // Both marks and the link go before any destroy, so the events it runs no longer see the
        // instance as part of the sequence. An instance that is not owned loses its marks and
        // lives on.
        ClearSequenceMarks(target, INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_CONTROLLED);
        // Cleared before the destroy, so code run by its events finds no instance in this entry.
        // The entry itself stays in the map.
        map->At(i).value.instanceId = -1;
        if (entry.owned) DestroyInstance(entry.instanceId);
    }
}

void SequenceInstance_StopAudio(CSequenceInstance* instance) {
    if (instance == nullptr || instance->m_pAudioMap == nullptr || !AudioRunning()) return;
    KeyListHashMap<SequenceAudioEntry>* map = instance->m_pAudioMap;
    for (int32_t i = 0; i < map->m_capacity; ++i) {
        if (!map->Occupied(i)) continue;
        SequenceAudioEntry& entry = map->At(i).value;
        // Entries without a living emitter are passed over, which also makes a second call do
        // nothing for entries already stopped.
        if (entry.emitterId == -1 || !Audio_EmitterExists(entry.emitterId)) continue;
        if (entry.soundId != -1) Audio_SoundStop(entry.soundId);
        Audio_EmitterFree(entry.emitterId);
        // The map and its entries stay; only the ids are reset, so that neither is used after the
        // emitter was freed.
        entry.soundId = -1;
        entry.emitterId = -1;
    }
}

void SequenceInstance_DestroyParticleSystems(CSequenceInstance* instance) {
    if (instance == nullptr || instance->m_pParticleMap == nullptr) return;
    KeyListHashMap<SequenceParticleEntry>* map = instance->m_pParticleMap;
    // Taken off the instance before the systems are destroyed, so a repeated call finds null.
    // Unlike the audio stop, this gives up the whole map and not just the ids in it.
    instance->m_pParticleMap = nullptr;
    for (int32_t i = 0; i < map->m_capacity; ++i) {
        if (!map->Occupied(i)) continue;
        const int32_t system = map->At(i).value.systemId;
        if (system != -1 && ParticleSystem_Exists(system)) ParticleSystem_Destroy(system);
    }
    delete map;
}

void SequenceInstance_DetachInstances(CSequenceInstance* instance) {
    if (instance == nullptr || instance->m_pInstanceMap == nullptr) return;
    KeyListHashMap<SequenceInstanceEntry>* map = instance->m_pInstanceMap;
    for (int32_t i = 0; i < map->m_capacity; ++i) {
        if (!map->Occupied(i)) continue;
        // Milder than a release: the controlled flag stays, nothing is destroyed, and the ids
        // remain in the map, so the same instances can still be found by their paths.
        if (CInstance* target = LiveInstance(map->At(i).value.instanceId))
            ClearSequenceMarks(target, INSTANCE_FLAG_IN_SEQUENCE);
    }
}

void SequenceInstance_StopFinishedAudio(CSequenceInstance* instance) {
    if (instance == nullptr || instance->m_pAudioMap == nullptr || !AudioRunning()) return;
    KeyListHashMap<SequenceAudioEntry>* map = instance->m_pAudioMap;
    for (int32_t i = 0; i < map->m_capacity; ++i) {
        if (!map->Occupied(i)) continue;
        SequenceAudioEntry& entry = map->At(i).value;
        // The sound ends but the emitter is kept for further use, unlike in
        // SequenceInstance_StopAudio, which frees it.
        if (entry.soundId != -1) Audio_SoundStop(entry.soundId);
        if (entry.emitterId != -1 && Audio_EmitterExists(entry.emitterId)) {
            AudioBusStruct* bus = Audio_EmitterGetBus(entry.emitterId);
            // Asked only of a bus that exists and has a handle; an emitter without one needs no
            // clearing.
            if (bus != nullptr && bus->GetHandle() != 0) Audio_BusClearEmitters(bus);
        }
        entry.soundId = -1;
    }
}

// ---- Pause and play ----

void SequenceInstance_Pause(CSequenceInstance* instance) {
    if (instance == nullptr || instance->m_paused) return;
    // Set before the rest, and tested on entry, so pausing twice has no further effect.
    instance->m_paused = true;
    if (instance->m_pAudioMap != nullptr && AudioRunning()) {
        KeyListHashMap<SequenceAudioEntry>* map = instance->m_pAudioMap;
        for (int32_t i = 0; i < map->m_capacity; ++i) {
            if (!map->Occupied(i)) continue;
            const int32_t sound = map->At(i).value.soundId;
            if (sound != -1 && !Audio_SoundIsPaused(sound)) Audio_SoundPause(sound);
        }
    }
    // Runs whether or not the audio library does, so the object instances are let go in any case.
    SequenceInstance_DetachInstances(instance);
}

void SequenceInstance_Play(CSequenceInstance* instance) {
    if (instance == nullptr || !instance->m_paused) return;
    // The counterpart for sounds only: the marks that the pause took off the object instances are
    // not put back here.
    instance->m_paused = false;
    if (instance->m_pAudioMap == nullptr || !AudioRunning()) return;
    KeyListHashMap<SequenceAudioEntry>* map = instance->m_pAudioMap;
    for (int32_t i = 0; i < map->m_capacity; ++i) {
        if (!map->Occupied(i)) continue;
        const int32_t sound = map->At(i).value.soundId;
        if (sound != -1 && Audio_SoundIsPaused(sound)) Audio_SoundResume(sound);
    }
}

// ---- Rooms ----

void Sequence_AddRoomElements(CRoom* room, const int32_t* indices, int32_t count) {
    if (room == nullptr || indices == nullptr || count < 1) return;
    CLayer* layer = Layer_Create(room, 0, "Sequence", LayerKind_Room);
    if (layer == nullptr) return;
    Layer_SetMaxId(layer->m_id);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t index = indices[i];
        // The range is tested before the lookup. A bad index is skipped without ending the loop,
        // so the layer can end up with fewer elements than count, or none.
        if (index < 0 || index >= g_SequenceManager.m_sequenceCapacity || Sequence_Get(index) == nullptr)
            continue;
        CLayerSequenceElement* element = Layer_AllocSequenceElement();
        element->m_sequenceIndex = index;
        // No instance yet; SequenceElement_CreateInstance fills this in and starts from the
        // element's head position and speed.
        element->m_instanceIndex = -1;
        element->m_x = 0.0f;
        element->m_y = 0.0f;
        Layer_AddElement(room, layer, element, false);
    }
}

void SequenceSprite_AdvanceElement(CLayerSpriteElement* e, const CSprite* sprite, double fps) {
    if (e == nullptr || sprite == nullptr || sprite->m_pSequence == nullptr) return;
    // A speed per game frame is used as it is; otherwise it is per second and divided by the game
    // speed. At 30 per second, 60 fps, direction 1 and image speed 2, the head moves 30 / 60 * 1 *
    // 2 = 1 per step. A rate of 0 would divide by zero, so the element is left alone.
    const double rate = sprite->m_playbackSpeedType == PLAYBACK_SPEED_PER_GAME_FRAME ? 1.0 : fps;
    if (rate == 0.0) return;
    // Kept from before the move, because the message search needs both ends of the span.
    const float from = e->m_sequencePosition;
    e->m_sequencePosition =
        float(e->m_sequencePosition + sprite->m_playbackSpeed / rate * e->m_sequenceDirection * e->m_imageSpeed);
    bool finished = false, wrapped = false;
    // May change the direction as well as the position, so the message search below gets the
    // direction as it is after the wrap.
    Sequence_WrapHeadPosition(sprite->m_pSequence, &e->m_sequencePosition, &e->m_sequenceDirection, &finished,
                              &wrapped);
    if (const CSequenceSpriteFramesTrack* track = Sequence_GetSpriteFramesTrack(sprite->m_pSequence))
        e->m_imageIndex = track->EvaluateFrame(e->m_sequencePosition);
    // The head moves |image speed| times the sequence's own speed per step: the scale by which the
    // message search measures a step.
    Sprite_CollectBroadcastMessages(sprite->m_pSequence, e->m_id, fps, std::fabs(e->m_imageSpeed),
                                    e->m_sequenceDirection * e->m_imageSpeed, from, e->m_sequencePosition);
}

int32_t* Sequence_GetObjects(CSequence* sequence, int32_t* count) {
    // The list gathered so far goes when the walk ends in an exception ("Sequence nesting too deep").
    struct List {
        int32_t* items = nullptr;
        ~List() { QX_FREE(items); }
    } list;
    int32_t n = 0;
    if (sequence != nullptr) {
        SequencePathGuard sequenceOnPath(sequence);
        // The walk's result is not looked at: if it stops early without throwing, the objects
        // found up to then are returned.
        if (sequenceOnPath) CollectObjects(sequence->m_pFirstTrack, list.items, n);
    }
    if (count != nullptr) *count = n;
    // Taken out of the guard so that its destructor frees nothing. The caller now owns the list
    // and frees it with QX_FREE; it is null with a count of 0 when no object was found.
    int32_t* objects = list.items;
    list.items = nullptr;
    return objects;
}

int32_t SequenceElement_CreateInstance(CRoom* /*room*/, CLayerSequenceElement* element) {
    if (element == nullptr) return -1;
    CSequenceInstance* instance = SequenceInstance_Create();
    if (instance == nullptr) return -1;
    instance->m_sequenceIndex = element->m_sequenceIndex;
    instance->m_headPosition = element->m_headPosition;
    // Both positions start equal, so the first step measures its span from where the element's
    // head stands and not from 0.
    instance->m_previousHeadPosition = element->m_headPosition;
    instance->m_speedScale = element->m_speedScale;
    // Set before the create event, so that code run by it can already reach the instance through
    // the element.
    element->m_instanceIndex = instance->m_index;
    // An element whose instance's create function raised is left without an instance (it stays
    // uninitialised, so nothing would ever release one).
    try {
        SequenceInstance_RunEvent(instance, EVENT_TYPE_CREATE, 0);
    } catch (...) {
        element->m_instanceIndex = -1;
        SequenceInstance_Destroy(instance);
        throw;
    }
    return instance->m_index;
}

void SequenceElement_DestroyInstance(int32_t instanceIndex) {
    CSequenceInstance* instance = SequenceInstance_Get(instanceIndex);
    // The instance goes also when its clean-up function raises.
    try {
        // The event runs while the instance still exists, so its code can use it. Only the index
        // is known here: the element that holds it is not changed and must not go on using it.
        SequenceInstance_RunEvent(instance, EVENT_TYPE_CLEAN_UP, 0);
    } catch (...) {
        SequenceInstance_Destroy(instance);
        throw;
    }
    SequenceInstance_Destroy(instance);
}
