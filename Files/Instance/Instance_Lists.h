// The deferred instance lists. Scripts change an instance's object, depth or activation while the
// frame walks the room's and the objects' instance lists; those lists must not change under the walk,
// so a change only records the instance here, and the removal pass after each step phase
// (Run_ProcessPendingRemovals, Files/Run/Run_Frame.h) applies the lists in a fixed order and empties
// them: activation changes, object changes, depth changes, particle-system layer changes.
//
// Each list starts with room for 32 entries and doubles when full; an instance list holds an instance
// at most once. An instance leaves the lists by the pass or, when it is released first, by
// Instance_RemoveFromLists (Instance.h), so no pass meets a freed instance. Main thread only.
#pragma once

#include <cstdint>

class CInstance;

// A growable list of instances.
struct InstanceList {
    CInstance** m_pItems;
    int32_t m_count;
    int32_t m_capacity;
};
constexpr int32_t INSTANCE_LIST_FIRST_CAPACITY = 32;

// Appends the instance unless it is already on the list (nothing for null); a full list doubles its
// capacity first (32 the first time).
void InstanceList_Add(InstanceList* list, CInstance* instance);
// Appends without looking for the instance first: for a list whose callers keep their own on-list
// mark (the collision refresh queue).
void InstanceList_Push(InstanceList* list, CInstance* instance);
bool InstanceList_Contains(const InstanceList* list, const CInstance* instance);
// Removes every entry holding the instance, the others keeping their order; false when there was none.
bool InstanceList_Remove(InstanceList* list, const CInstance* instance);
// Empties the list and frees its storage.
void InstanceList_Free(InstanceList* list);

// The object-change list: instances whose object changed (CInstance::SetObjectIndex) and that wait to
// move between object lists.
extern InstanceList g_PendingRelinkInstances;
// The activation-change list: instances activated or deactivated since the last pass, waiting to move
// between the room's active and deactivated lists.
extern InstanceList g_PendingDeactivationInstances;
// The depth-change list: instances whose depth changed since the layers were last sorted.
extern InstanceList g_DepthChangeList;
void DepthChangeList_Add(CInstance* instance);
bool DepthChangeList_Contains(const CInstance* instance);
void DepthChangeList_Remove(const CInstance* instance);
void DepthChangeList_Free();

// The particle re-layer list: particle systems whose layer element must be made again.
struct ParticleLayerChangeList {
    int32_t* m_pItems;
    int32_t m_count;
    int32_t m_capacity;
};
extern ParticleLayerChangeList g_ParticleLayerChanges;
// Appends the particle system id (capacity 32 at first, doubling).
void ParticleLayerChanges_Add(int32_t id);
void ParticleLayerChanges_Free();

// The per-list halves of the removal pass. Each hands every entry, in order, to the routine given (the
// frame passes its own table's entries, so its tests can record them; null hands them to nothing) and
// empties the list. Entries that the routine queues meanwhile are taken in the same call. The object
// changes also clear each instance's object-change flag (0x40000).
void Instance_ApplyObjectChanges(void (*linkToObject)(CInstance* instance));
void Instance_ApplyDepthChanges(void (*updateInstanceDepth)(CInstance* instance));
void Instance_ApplyParticleRelayers(void (*recreateParticleLayer)(int32_t particleSystem));

// Frees the storage of all four lists (at the end of a game).
void Instance_FreeDeferredLists();
