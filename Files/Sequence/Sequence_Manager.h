// The process-wide tables that own the sequence subsystem's assets: the sequence table, the
// sequence-instance table and the track registry (g_SequenceManager), and the animation-curve table
// (g_AnimCurveTable). A non-null slot i holds an object whose index is i; every object in a table is
// a collector root until it is destroyed (a caller may unroot a new curve so that the values holding
// it decide its life: a freed curve leaves the table); an addition takes the lowest empty slot,
// growing the capacity 1, 2, 4, ... An index out of range, an empty slot or a null argument gives
// null, false, -1 or nothing; nothing here raises a script error. The name lookups by text are the
// asset lookups' (Sequence_Assets.h). Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Platform/Hash.h"

class CAnimCurve;
class CMessageEventKey;
class CMomentEventKey;
class CSequence;
template <class T> class Keyframe;

// A broadcast-message keyframe crossed by a play head, with the id its message map reports (the
// sequence element's id, a sprite's layer element id, or a sequence instance's index).
struct SequenceMessageEntry {
    Keyframe<CMessageEventKey*>* keyframe;
    int32_t id;
};
// A moment keyframe crossed by a sequence instance's head.
struct SequenceMomentEntry {
    Keyframe<CMomentEventKey*>* keyframe;
    CSequenceInstance* instance;
};
// One of the manager's queues of crossed keyframes: entries in the order they were crossed, the
// storage doubling from 1 entry; emptying keeps the storage. Plain references: the manager marks
// what they name for the collector while they are queued (Sequence_Main.h).
template <class E> struct SequenceQueue {
    E* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

struct SequenceManager {
    CSequence** m_pSequences = nullptr;
    int32_t m_sequenceCount = 0; // non-null slots
    int32_t m_sequenceCapacity = 0;
    CSequenceInstance** m_pInstances = nullptr;
    int32_t m_instanceCount = 0;
    int32_t m_instanceCapacity = 0;
    // SequenceTrackRegistry: track id -> track, made on first use (8 buckets).
    IdHashMap<QxObjectBase*>* m_pTrackRegistry = nullptr;
    // The path of the walk under way (SequencePathGuard): object pointers, doubling from 1.
    uint64_t* m_pPath = nullptr;
    int32_t m_pathCount = 0;
    int32_t m_pathCapacity = 0;
    // The keyframes crossed during one step, waiting for their dispatch (Sequence_Main.h).
    SequenceQueue<SequenceMessageEntry> m_messages;
    SequenceQueue<SequenceMomentEntry> m_moments;
    SequenceQueue<SequenceMessageEntry> m_spriteMessages;
};
extern SequenceManager g_SequenceManager;

inline SequencePathGuard::SequencePathGuard(const void* object) : m_pushed(false) {
    SequenceManager& m = g_SequenceManager;
    if (m.m_pathCount < m.m_pathCapacity && m.m_pathCount < kSequenceMaxPathDepth) {
        m.m_pPath[m.m_pathCount++] = uint64_t(reinterpret_cast<uintptr_t>(object));
        m_pushed = true;
        return;
    }
    PushWithChecks(object);
}

inline SequencePathGuard::~SequencePathGuard() {
    if (m_pushed) --g_SequenceManager.m_pathCount;
}

struct AnimCurveTable {
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    CAnimCurve** m_pCurves = nullptr;
};
extern AnimCurveTable g_AnimCurveTable;

// The track registry, made on first use.
IdHashMap<QxObjectBase*>* SequenceTrackRegistry();

// Sequences.
CSequence* Sequence_Add();
CSequence* Sequence_Get(int32_t index);
bool Sequence_Exists(int32_t index);
// The index of the lowest slot whose sequence has exactly that name, -1 when none; unnamed sequences
// never match.
int32_t Sequence_FindIndex(const char* name);
// Clears the lowest slot holding the sequence and lets its root go, so that the collector frees it.
void Sequence_Destroy(CSequence* sequence);
bool Sequence_ContainsObject(const QxObjectBase* object);

// Sequence instances.
CSequenceInstance* SequenceInstance_Create();
CSequenceInstance* SequenceInstance_Get(int32_t index);
// Releases the instances its instance tracks own, stops its sounds and frees their emitters, destroys
// its particle systems (Sequence_Instance.h), then clears its slot and lets its root go, so that the
// collector frees it.
void SequenceInstance_Destroy(CSequenceInstance* instance);

// Animation curves.
CAnimCurve* AnimCurve_Create();
CAnimCurve* AnimCurve_Get(int32_t index);
bool AnimCurve_Exists(int32_t index);
int32_t AnimCurve_FindIndex(const char* name);
// A curve outside the table is left alone.
void AnimCurve_Destroy(CAnimCurve* curve);
bool AnimCurve_ContainsObject(const QxObjectBase* object);
// Takes a curve the collector is freeing out of the table (no root to remove: it is going).
void AnimCurve_Forget(CAnimCurve* curve);

// Destroys the particle systems of every sequence instance (as SequenceInstance_Destroy does), lets
// every table entry's root go and empties the tables (the runner's shutdown).
void Sequence_Shutdown();
// Makes sure the storage of the tables, the track registry and the path stack is freed at process
// exit (the roots are left alone then: the collector may be gone). Called when storage is first made.
void Sequence_RegisterStaticCleanup();
