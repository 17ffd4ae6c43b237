/*
 * Implements the parts of an instance that tie it to shared state: tracing and freeing for the
 * collector, activation flags, the id map and the skeleton state. Activation changes flip a flag
 * at once, but moving between the room's lists is left to a pending list. Lookups by id go through
 * one table, which holds plain pointers and does not keep its instances alive. Skeleton work goes
 * through a table of function pointers, and each wrapper supplies a neutral result when its entry
 * is null.
 */
#include "Files/Instance/Instance.h"

#include <vector>

#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/Instance_Skeleton.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "Platform/Hash.h"

int64_t g_EventPassCounter = 0;
bool g_ActiveInstanceChanged = false;
bool g_InactiveInstanceChanged = false;
// Starts with every pointer null, so until the table is filled no sprite counts as a skeleton
// sprite.
SkeletonCalls g_SkeletonCalls = {};

// Allocated on the first call and never deleted, so the table outlives the destructors of other
// static objects at exit.
CHashMap<CInstance*>& InstanceIdTable() {
    static CHashMap<CInstance*>* map = new CHashMap<CInstance*>(512);
    return *map;
}

// ---- The collector's slots ----

bool CInstance::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    // A false result from the object part ends the traversal here, before the sequence instance is
    // queued.
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (m_pSequenceInstance != nullptr) GC_MarkObject(m_pSequenceInstance, false);
    return true;
}

void CInstance::Free(bool) {
    FreeVariables(false, nullptr);
    delete this;
}

void CInstance::Clear(bool, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

// ---- Activation ----

namespace {

// Compares whole flag words, so activating an already active instance raises no notice.
void NoteActivationChange(uint32_t before, uint32_t after) {
    if (before == after) return;
    g_ActiveInstanceChanged = true;
    g_InactiveInstanceChanged = true;
}

} // namespace

// The list flag is only read here: a word of 0x80002 queues the instance and becomes 0x80000.
void CInstance::Activate() {
    const uint32_t before = m_instanceFlags;
    if ((before & INSTANCE_FLAG_ON_INACTIVE_LIST) != 0) InstanceList_Add(&g_PendingDeactivationInstances, this);
    if ((before & INSTANCE_FLAG_DEACTIVATED) != 0) MarkCollisionDirty();
    m_instanceFlags &= ~INSTANCE_FLAG_DEACTIVATED;
    NoteActivationChange(before, m_instanceFlags);
}

void CInstance::Deactivate() {
    const uint32_t before = m_instanceFlags;
    // It keeps its collision entry: searches pass over it by its flags.
    if ((before & INSTANCE_FLAG_ON_INACTIVE_LIST) == 0) InstanceList_Add(&g_PendingDeactivationInstances, this);
    m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    NoteActivationChange(before, m_instanceFlags);
}

void CInstance::SetDeactivated(bool deactivated) {
    const uint32_t before = m_instanceFlags;
    if (deactivated) {
        m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    } else {
        if ((before & INSTANCE_FLAG_DEACTIVATED) != 0) MarkCollisionDirty();
        m_instanceFlags &= ~INSTANCE_FLAG_DEACTIVATED;
    }
    NoteActivationChange(before, m_instanceFlags);
}

// ---- Identity ----

void CInstance::SetId(int32_t id, bool updateMap) {
    // Another instance may have taken over this id in the map; its entry must then survive.
    if (updateMap && InstanceIdMap_Find(m_id) == this) InstanceIdMap_Remove(m_id);
    m_id = id;
    if (updateMap) InstanceIdMap_Add(this);
}

// An instance displaced from its id stays alive but can no longer be found by that id.
void InstanceIdMap_Add(CInstance* instance) {
    if (instance == nullptr) return;
    InstanceIdMap_Remove(instance->m_id);
    InstanceIdTable().Insert(instance->m_id, instance);
}

void InstanceIdMap_Remove(int32_t id) {
    InstanceIdTable().Delete(id);
}

CInstance* InstanceIdMap_Find(int32_t id) {
    return InstanceIdTable().Find(id);
}

void InstanceIdMap_Clear() {
    InstanceIdTable().Clear();
}

void Instance_FreeIdMap() {
    // The map is emptied before any instance goes: a release looks its own entry up.
    std::vector<CInstance*> instances;
    InstanceIdTable().ForEach([&](CHashMap<CInstance*>::Node& node) { instances.push_back(node.value); });
    InstanceIdTable().Clear();
    for (CInstance* instance : instances) {
        if (instance == nullptr) continue;
        // Leaving the root set first keeps it from holding a pointer to a deleted instance.
        GC_RemoveRoot(instance);
        delete instance;
    }
}

// ---- Skeletons ----

bool Skeleton_IsSkeletonSprite(int32_t spriteIndex) {
    return g_SkeletonCalls.isSkeletonSprite != nullptr && g_SkeletonCalls.isSkeletonSprite(spriteIndex);
}

CSkeletonInstance* Skeleton_Init(int32_t spriteIndex) {
    return g_SkeletonCalls.init != nullptr ? g_SkeletonCalls.init(spriteIndex) : nullptr;
}

CSkeletonInstance* Skeleton_Copy(const CSkeletonInstance* source) {
    return source != nullptr && g_SkeletonCalls.copy != nullptr ? g_SkeletonCalls.copy(source) : nullptr;
}

void Skeleton_Free(CSkeletonInstance* state) {
    if (state != nullptr && g_SkeletonCalls.free != nullptr) g_SkeletonCalls.free(state);
}

float Skeleton_DurationFrames(const CSkeletonInstance* state) {
    return state != nullptr && g_SkeletonCalls.durationFrames != nullptr ? g_SkeletonCalls.durationFrames(state) : 0.0f;
}

void Skeleton_ScaleAnimationTime(CSkeletonInstance* state, float factor) {
    if (state != nullptr && g_SkeletonCalls.scaleAnimationTime != nullptr) g_SkeletonCalls.scaleAnimationTime(state, factor);
}

// Without the callback this returns false and leaves seconds unwritten, so check the result before
// reading it.
bool Skeleton_AnimationDuration(int32_t spriteIndex, float* seconds) {
    return g_SkeletonCalls.animationDuration != nullptr && g_SkeletonCalls.animationDuration(spriteIndex, seconds);
}

bool CInstance::CheckSkeleton() {
    if (m_pSkeleton != nullptr && Skeleton_IsSkeletonSprite(m_spriteIndex)) return true;
    Skeleton_Free(m_pSkeleton);
    m_pSkeleton = nullptr;
    return false;
}

// The check first drops a state left from an earlier sprite. If creation yields null, the next
// call tries again.
CSkeletonInstance* CInstance::GetSkeleton() {
    CheckSkeleton();
    if (m_pSkeleton == nullptr && Skeleton_IsSkeletonSprite(m_spriteIndex)) m_pSkeleton = Skeleton_Init(m_spriteIndex);
    return m_pSkeleton;
}

float Tile_GetDepthOrDefault(const QxObjectBase* object) {
    // The kind test is what makes the downcast valid, since other kinds of object have no depth
    // field.
    if (object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE)
        return static_cast<const CInstance*>(object)->m_depth;
    return Instance_DrawDepth();
}
