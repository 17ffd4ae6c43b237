#include "Files/Run/Run_Collision.h"

#include <vector>

#include "Files/Code/ProfilerMarks.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Collision_Pairs.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Option/GameOptions.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite_Main.h"

int32_t g_CollisionPass = 0;

namespace {

struct CollisionPair {
    CInstance* first;
    CInstance* second;
};

// Emptied at the start of every pass; doubles when full, from 32 entries.
std::vector<CollisionPair> s_pairs;

bool HasCollisionEventWith(const CInstance* instance, int32_t otherObject) {
    const CObject* object = instance->m_pObject;
    return object != nullptr && object->HasEvent(EVENT_TYPE_COLLISION, otherObject);
}

bool Solid(const CInstance* instance) {
    return (instance->m_instanceFlags & INSTANCE_FLAG_SOLID) != 0;
}

void PutBack(CInstance* instance) {
    instance->SetPosition(instance->m_xprevious, instance->m_yprevious);
    if (instance->m_pPathTimeline != nullptr)
        instance->SetPathPosition(instance->m_pPathTimeline->pathPositionPrevious);
}

void RunEvent(CInstance* target, CInstance* other) {
    CInstance::PerformEvent(target, other, target->m_objectIndex, EVENT_TYPE_COLLISION, other->m_objectIndex, false);
}

// Putting back, the events and the whole-pixel re-step of a pair that collides.
void ResolvePair(CInstance* a, CInstance* b) {
    if (Solid(a) || Solid(b)) {
        PutBack(a);
        PutBack(b);
    }
    RunEvent(a, b);
    RunEvent(b, a);
    if (g_GameOptions.wholePixels && (Solid(a) || Solid(b))) {
        a->AdvancePath();
        b->AdvancePath();
        a->SetPosition(a->m_x + a->m_hspeed, a->m_y + a->m_vspeed);
        b->SetPosition(b->m_x + b->m_hspeed, b->m_y + b->m_vspeed);
        if (CInstance::CollisionInstance(a, b, true)) {
            PutBack(a);
            PutBack(b);
        }
    }
}

void HandlePair(const CollisionPair& pair) {
    CInstance* a = pair.first;
    CInstance* b = pair.second;
    if (!CInstance::CollisionInstance(a, b, false)) return;
    if (((a->m_instanceFlags | b->m_instanceFlags) & INSTANCE_FLAG_DEACTIVATED) != 0) return;
    // Still overlapping next step without moving: b is searched again then.
    if (b->m_pObject != nullptr && (b->m_pObject->m_flags & COBJECT_FLAG_COLLISION_EVENTS) != 0)
        CollisionList_PushFront(&g_CollisionEventList, &b->m_eventLink);
    ResolvePair(a, b);
}

bool KeepsSearching(const CInstance* instance) {
    if ((instance->m_instanceFlags & INSTANCE_FLAG_PRECISE_BBOX) == 0) return false;
    const CSprite* sprite = Sprite_Get(instance->MaskSpriteIndex());
    return sprite != nullptr && sprite->m_frameCount >= 2;
}

std::vector<CInstance*> InstancesOf(const CObject* object) {
    std::vector<CInstance*> out;
    for (const CObjectInstanceNode* node = object->m_instances.m_pFirst; node != nullptr; node = node->m_pNext)
        out.push_back(node->m_pInstance);
    return out;
}

// While a rollback session runs, managed instances are in no tree: the pairs of objects joined by a
// Collision event are tested directly, every step, moved or not.
void ProcessManagedPairs() {
    for (const uint64_t key : g_CollisionObjectPairs.Keys()) {
        const CObject* low = Object_Get(int32_t(uint32_t(key)));
        const CObject* high = Object_Get(int32_t(uint32_t(key >> 32)));
        if (low == nullptr || high == nullptr) continue;
        if (((low->m_flags | high->m_flags) & COBJECT_FLAG_MANAGED) == 0) continue;
        // Copies: the events may add instances to or take them off the objects' lists.
        const std::vector<CInstance*> as = InstancesOf(low), bs = InstancesOf(high);
        for (CInstance* a : as) {
            for (CInstance* b : bs) {
                if (((a->m_instanceFlags | b->m_instanceFlags) & INSTANCE_INACTIVE_MASK) != 0) continue;
                if (CInstance::CollisionInstance(a, b, true)) ResolvePair(a, b);
            }
        }
    }
}

} // namespace

bool Collision_PairCallback(CInstance* found, void* context) {
    auto* querying = static_cast<CInstance*>(context);
    if (found == querying || found->m_collisionPassStamp == g_CollisionPass) return true;
    // Deactivated and destroyed instances keep their entries until a refresh; the pass skips them.
    if ((found->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0) return true;
    if (HasCollisionEventWith(querying, found->m_objectIndex) || HasCollisionEventWith(found, querying->m_objectIndex)) {
        if (s_pairs.size() == s_pairs.capacity()) s_pairs.reserve(s_pairs.empty() ? 32 : s_pairs.capacity() * 2);
        s_pairs.push_back({querying, found});
    }
    return true;
}

int32_t Collision_PairCount() {
    return int32_t(s_pairs.size());
}

void Collision_ProcessEvents() {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_HANDLE_COLLISION);
    s_pairs.clear();
    Collision_RefreshDirty();
    std::vector<CInstance*> kept;
    while (!g_CollisionEventList.Empty()) {
        CInstance* instance = g_CollisionEventList.Front();
        CollisionList_Unlink(&instance->m_eventLink);
        if ((instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0) continue;
        CollisionTree* tree = Collision_GetTree(Collision_InstanceClass(instance));
        tree->m_searching = true;
        int32_t found = 0;
        tree->Search(tree->Root(), Collision_NormalisedBox(instance), found, &Collision_PairCallback, instance);
        tree->m_searching = false;
        // An animated per-pixel mask may start to touch without moving.
        if (KeepsSearching(instance)) kept.push_back(instance);
        instance->m_collisionPassStamp = g_CollisionPass;
    }
    ++g_CollisionPass;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        CollisionList_PushFront(&g_CollisionEventList, &(*it)->m_eventLink);

    // Indexed: the pair array is not touched by the events, and destroyed instances stay allocated
    // (flagged) until the draw's removal, so the pointers stay valid for the pass.
    for (size_t i = 0; i < s_pairs.size(); ++i) HandlePair(s_pairs[i]);
    if (Run_IsRollbackActive()) ProcessManagedPairs();
}
