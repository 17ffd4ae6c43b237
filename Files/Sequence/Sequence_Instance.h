// Sequence instances: the playing copy of a sequence that a sequence element on a room layer owns.
// An instance holds the play head, its direction and speed scale, the paused and finished states, the
// root of its evaluation tree and three maps keyed by a path through the nested sequences (the list
// of object pointers from the sequence down to one key, Sequence_KeyList.h) that remember which
// object instance, which sound and emitter and which particle system belongs to which key.
//
// The operations here build the object instances behind instance tracks (with object overrides) and
// the emitters of audio tracks, release them, pause and play an instance, add a room's listed
// sequences as elements and list the objects a sequence uses. Object instances are made and destroyed
// through g_SequenceCalls, which the run commands install. Every walk over a track tree keeps its path
// on the manager's path stack through SequencePathGuard, so that an exception passing through leaves
// the stack balanced; a tree nested deeper than kSequenceMaxPathDepth raises "Sequence nesting too
// deep" and the walk stops. Keys whose index is -1 or names nothing, and sequences that are gone, are
// passed over. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Sequence/Sequence_KeyList.h"
#include "Files/Sequence/Sequence_Object.h"

class CInstance;
class CInstanceTrackKey;
class CParticleTrackKey;
class CRoom;
class CSequence;
class CSequenceBaseTrack;
class CSequenceInstance;
class CSprite;
class TrackEvalNode;
struct CLayerSequenceElement;
struct CLayerSpriteElement;

// instanceMap: the object instance of one instance-track key.
struct SequenceInstanceEntry {
    CInstanceTrackKey* key; // the key data (the sequence keeps it alive)
    int32_t overrideObject; // object made in place of the key's, -1 none
    int32_t instanceId;     // -1 none
    bool owned;             // made for this key and destroyed with it
};
// audioMap: the sound and emitter of one audio-track key.
struct SequenceAudioEntry {
    int32_t soundId;   // sound instance, -1 none
    int32_t direction; // the head direction the sound was started in
    int32_t emitterId; // -1 none
};
// particleMap: the particle system of one particle track.
struct SequenceParticleEntry {
    CParticleTrackKey* key; // the key that made the system
    int32_t systemId;       // -1 none
};

// Object kind 9, struct "SequenceInstance". A table entry (Sequence_Manager.h) and a collector root
// until SequenceInstance_Destroy. Its mark keeps its sequence, its evaluation root and the object
// instances of instanceMap alive; when the collector frees it, its sounds stop and its emitters are
// freed.
class CSequenceInstance : public CSequenceBaseClass {
public:
    CSequenceInstance();
    // Frees the maps' storage (the sounds were stopped when the collector let it go).
    ~CSequenceInstance() override;
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Stops the sounds of audioMap and frees its emitters and the map, then frees as every sequence
    // object does.
    void Free(bool flag) override;
    void ReleaseWeakRefs() override;

    int32_t m_index = -1; // slot in the instance table
    TrackEvalNode* m_pEvalRoot = nullptr; // the first node of its evaluation tree
    int32_t m_sequenceIndex = -1;
    float m_headPosition = 0.0f; // in frames
    float m_previousHeadPosition = 0.0f;
    float m_headDirection = 1.0f;
    float m_speedScale = 1.0f;
    float m_volume = 1.0f;
    bool m_paused = false;
    bool m_finished = false;
    bool m_instancesBuilt = false;
    bool m_wrapped = false;
    int32_t m_elementIdCache = -1;
    // Owned; null once released (particle systems at destruction, sounds when collected).
    KeyListHashMap<SequenceAudioEntry>* m_pAudioMap;
    KeyListHashMap<SequenceInstanceEntry>* m_pInstanceMap;
    KeyListHashMap<SequenceParticleEntry>* m_pParticleMap;

private:
    void ReleaseAudio();
};

// What the sequence side calls in the run commands above it. Null entries: no instance is made, none
// destroyed, no instance gets a broadcast message.
struct SequenceCalls {
    // A new instance of the object at (0, 0) on the layer (at depth 0 when the layer id is -1), owned by
    // the sequence instance, which marks it as in a sequence before its Create event; its id, or -1
    // when it could not be made (the creation code reports why).
    int32_t (*createInstance)(int32_t objectIndex, int32_t layerId, CSequenceInstance* owner);
    // Destroys the instance (its Destroy and Clean Up events run).
    void (*destroyInstance)(int32_t instanceId);
    // The Broadcast Message event (other 76) on every instance of the room that the event pass
    // numbered `serial` takes (instances made after it wait for the next message).
    void (*broadcastMessage)(int64_t serial);
};
extern SequenceCalls g_SequenceCalls;

// The deepest path a walk may push; a deeper nesting of sequences raises "Sequence nesting too deep".
constexpr int32_t kSequenceMaxPathDepth = 1024;

// Pushes an object on the manager's path stack for its lifetime. When the stack is full the error is
// raised and nothing is pushed: the guard then reads false and the walk must stop.
class SequencePathGuard {
public:
    // Both inline in Sequence_Manager.h, beside the stack: the walk pushes every track it visits.
    inline explicit SequencePathGuard(const void* object);
    inline ~SequencePathGuard();
    SequencePathGuard(const SequencePathGuard&) = delete;
    SequencePathGuard& operator=(const SequencePathGuard&) = delete;
    explicit operator bool() const { return m_pushed; }

private:
    // The push when the stack's array is full or the depth is at its limit: it grows the array, or
    // raises the error and pushes nothing.
    void PushWithChecks(const void* object);
    bool m_pushed;
};
// The current path as a key list (a view of the stack, valid until the next push or pop).
KeyList SequencePath_Current();
int32_t SequencePath_Depth();

// The object instance of that id while it has not been destroyed, else null.
CInstance* SequenceInstance_LiveObjectInstance(int32_t id);

// Builds the object instances behind the instance tracks of the track list (recursively through
// sub-tracks and nested sequences). matchObject -1 is a plain build, an object index or -3 (every key)
// an override: the matching keys' owned instances are destroyed and their entries made again with the
// replacement (below 10,000 an object made at the next build, from 10,000 an existing instance id).
// New instances go on layerId (depth 0 when -1).
void SequenceInstance_BuildTrackInstances(CSequenceInstance* instance, CSequenceBaseTrack* firstTrack,
                                          int32_t matchObject, int32_t replacement, int32_t layerId);
// Makes one emitter for each keyed place of the audio tracks that has none yet.
void SequenceInstance_BuildAudioEmitters(CSequenceInstance* instance, CSequenceBaseTrack* firstTrack);
// Clears the sequence marks of each instance of instanceMap, destroys the owned ones and forgets
// their ids.
void SequenceInstance_ReleaseInstances(CSequenceInstance* instance);
// Stops each sound of audioMap and frees its emitter; both ids become -1.
void SequenceInstance_StopAudio(CSequenceInstance* instance);
// Destroys each particle system of particleMap, then frees the map.
void SequenceInstance_DestroyParticleSystems(CSequenceInstance* instance);
// Clears in_sequence and sequence_instance of each existing instance of instanceMap.
void SequenceInstance_DetachInstances(CSequenceInstance* instance);
// Stops each sound of audioMap (an emitter on a bus other than the main one has that bus's emitters
// detached); the emitters stay.
void SequenceInstance_StopFinishedAudio(CSequenceInstance* instance);
// Pauses the instance (once): its sounds pause and its instances are detached.
void SequenceInstance_Pause(CSequenceInstance* instance);
// Resumes a paused instance's sounds; nothing when it is not paused.
void SequenceInstance_Play(CSequenceInstance* instance);

// Adds the sequences a room record lists (count sequence indices) as uninitialised elements of a new
// layer "Sequence" at depth 0, raising the room's highest layer id to it. Indices that are negative,
// beyond the table or name a destroyed sequence are passed over. Nothing for a null room or list or a
// count below 1.
void Sequence_AddRoomElements(CRoom* room, const int32_t* indices, int32_t count);

// One step of a sprite element whose sprite's frames come from a sequence: the head moves by the
// sprite's speed (per second at fps, or per game frame) times the element's image speed and
// direction, the sequence's playback mode wraps it, the sequence's sprite-frames track picks the
// image, and the broadcast messages the head crossed are queued for the element. Nothing at a rate of
// 0 or without a sequence.
void SequenceSprite_AdvanceElement(CLayerSpriteElement* element, const CSprite* sprite, double fps);
// The object indices the sequence's instance tracks use, each once, depth first, nested sequences
// included: a new array (QX_FREE) of *count entries, null with 0 when there are none.
int32_t* Sequence_GetObjects(CSequence* sequence, int32_t* count);

// The layer element hooks: a new instance for a sequence element (its sequence, head position and
// speed scale from the element, its index recorded there), whose "event_create" then runs, -1 when
// none can be made; and the destruction of the instance of that index, after its "event_clean_up".
int32_t SequenceElement_CreateInstance(CRoom* room, CLayerSequenceElement* element);
void SequenceElement_DestroyInstance(int32_t instanceIndex);
