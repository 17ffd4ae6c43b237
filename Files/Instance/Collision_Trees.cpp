// The collision trees and the instances' entries in them. These read the object flags, the current
// room's lists and the rollback state, which live above the instance runtime.
#include "Files/Instance/Collision_Trees.h"

#include "Files/Code/VM.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"

CollisionTree* g_CollisionTrees[COLLISION_CLASS_COUNT] = {nullptr, nullptr, nullptr};
uint32_t g_CollisionSkipMask = COLLISION_SKIP_MASK_INITIAL;

namespace {

bool s_freed = false;
int64_t s_frees = 0;
int64_t s_rebuilds = 0;

constexpr uint32_t kObjectKeeps = COBJECT_FLAG_COLLISION_EVENTS | COBJECT_FLAG_COLLISION_QUERIED;

bool RollbackActive() {
    return g_RoomCalls.rollbackActive != nullptr && g_RoomCalls.rollbackActive();
}

CollisionTree::Rect Normalised(float left, float top, float right, float bottom) {
    CollisionTree::Rect r;
    r.min[0] = left < right ? left : right;
    r.max[0] = left < right ? right : left;
    r.min[1] = top < bottom ? top : bottom;
    r.max[1] = top < bottom ? bottom : top;
    return r;
}

// Takes the instance's entry out of the tree: under the box first, then anywhere in the tree, then
// in the other trees (its layer may have changed its class since it went in). False when not found.
bool RemoveEntry(CInstance* instance, int32_t collisionClass, const CollisionTree::Rect& box) {
    CollisionTree* own = g_CollisionTrees[collisionClass];
    if (own != nullptr && (!own->Remove(box, instance) || !own->Remove(own->Extent(), instance))) return true;
    for (CollisionTree* tree : g_CollisionTrees)
        if (tree != nullptr && tree != own && !tree->Remove(tree->Extent(), instance)) return true;
    return false;
}

void DeleteTrees() {
    for (CollisionTree*& tree : g_CollisionTrees) {
        delete tree;
        tree = nullptr;
    }
}

void ReplaceTrees() {
    for (CollisionTree*& tree : g_CollisionTrees) {
        delete tree;
        tree = new CollisionTree(COLLISION_TREE_CHUNK_NODES);
    }
}

} // namespace

CollisionTree* Collision_GetTree(int32_t collisionClass) {
    if (collisionClass < 0 || collisionClass >= COLLISION_CLASS_COUNT) collisionClass = 0;
    CollisionTree*& tree = g_CollisionTrees[collisionClass];
    if (tree == nullptr) tree = new CollisionTree(COLLISION_TREE_CHUNK_NODES);
    return tree;
}

int32_t Collision_InstanceClass(const CInstance* instance) {
    if ((instance->m_instanceFlags & INSTANCE_FLAG_GUI_LAYER) != 0) return 2;
    if ((instance->m_instanceFlags & INSTANCE_FLAG_UI_LAYER) != 0) return 1;
    return 0;
}

int32_t Collision_ClassOf(QxObjectBase* self) {
    if (self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE)
        return Collision_InstanceClass(static_cast<CInstance*>(self));
    if (g_CurrentVMExec != nullptr && g_CurrentVMExec->self != nullptr &&
        g_CurrentVMExec->self->m_objectKind == OBJECT_KIND_INSTANCE)
        return Collision_InstanceClass(static_cast<CInstance*>(g_CurrentVMExec->self));
    return 0;
}

CollisionTree::Rect Collision_NormalisedBox(const CInstance* instance) {
    return Normalised(instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight, instance->m_bboxBottom);
}

void CInstance::UpdateCollisionEntry(float oldLeft, float oldTop, float oldRight, float oldBottom) {
    const bool inTree = (m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0;
    if (!inTree && (m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0) return;
    const CObject* object = m_pObject;
    if (object == nullptr) return;
    const int32_t collisionClass = Collision_InstanceClass(this);
    CollisionTree* tree = Collision_GetTree(collisionClass);
    if (tree->m_searching) {
        // The search is walking the nodes: the entry moves at the next refresh, which runs before the
        // next search.
        CollisionList_PushFront(&g_CollisionDirtyList, &m_dirtyLink);
        return;
    }
    if ((object->m_flags & COBJECT_FLAG_COLLISIONS_ENABLED) == 0) return;
    if ((m_instanceFlags & INSTANCE_FLAG_SOLID) == 0 && (object->m_flags & kObjectKeeps) == 0 &&
        !g_CollisionTreeHoldsAll)
        return;
    if ((m_instanceFlags & INSTANCE_FLAG_MANAGED) != 0 && RollbackActive()) return;
    if (inTree) RemoveEntry(this, collisionClass, Normalised(oldLeft, oldTop, oldRight, oldBottom));
    tree->Insert(Collision_NormalisedBox(this), this);
    m_instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;
}

void CInstance::RemoveFromCollisionTree() {
    if ((m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0) {
        const int32_t collisionClass = Collision_InstanceClass(this);
        const CollisionTree* tree = g_CollisionTrees[collisionClass];
        // A tree being searched keeps the entry (and the flag) until a later removal: its nodes must
        // not change under the search.
        if (tree == nullptr || !tree->m_searching) {
            RemoveEntry(this, collisionClass, Collision_NormalisedBox(this));
            m_instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
        }
    }
    CollisionList_Unlink(&m_dirtyLink);
    CollisionList_Unlink(&m_eventLink);
}

void Collision_QueueForEvents(CInstance* instance) {
    instance->ComputeBoundingBox(true);
    if (instance->m_pObject != nullptr && (instance->m_pObject->m_flags & COBJECT_FLAG_COLLISION_EVENTS) != 0)
        CollisionList_PushFront(&g_CollisionEventList, &instance->m_eventLink);
}

void Collision_RefreshDirty() {
    // Taken off the list before its box is recomputed: a recomputation that queues it again (its tree
    // is being searched) leaves it for the next refresh instead of looping here.
    while (!g_CollisionDirtyList.Empty()) {
        CInstance* instance = g_CollisionDirtyList.Front();
        CollisionList_Unlink(&instance->m_dirtyLink);
        if ((instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0) continue;
        instance->ComputeBoundingBox(true);
        if (instance->IsCollisionDirty() && g_CollisionDirtyList.Front() == instance) {
            // Queued again by a search under way: leave the rest of the list for the next refresh too.
            break;
        }
    }
}

void Collision_RebuildTrees(bool clearQueried) {
    ReplaceTrees();
    s_freed = false;
    ++s_rebuilds;
    CRoom* room = g_RoomCalls.currentRoom != nullptr ? g_RoomCalls.currentRoom() : nullptr;
    if (room == nullptr) return;
    if (clearQueried) Object_ForEach([](CObject* object) { object->m_flags &= ~COBJECT_FLAG_COLLISION_QUERIED; });
    for (CInstance* instance = room->m_pActiveFirst; instance != nullptr; instance = instance->m_pRoomNext) {
        instance->m_instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
        instance->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
        instance->MarkCollisionDirty();
        const CObject* object = instance->m_pObject;
        if ((instance->m_instanceFlags & g_CollisionSkipMask) == 0 && object != nullptr &&
            (object->m_flags & COBJECT_FLAG_COLLISIONS_ENABLED) != 0)
            instance->ComputeBoundingBox(true);
    }
    for (CInstance* instance = room->m_pInactiveFirst; instance != nullptr; instance = instance->m_pRoomNext)
        instance->m_instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
}

void Collision_ResetTrees() {
    ReplaceTrees();
    s_freed = false;
    CollisionList_Clear(&g_CollisionDirtyList);
    CollisionList_Clear(&g_CollisionEventList);
}

void Collision_FreeTrees() {
    DeleteTrees();
    s_freed = true;
    ++s_frees;
}

bool Collision_TreesFreed() {
    return s_freed;
}

bool Collision_SearchCancelled() {
    return false;
}

int64_t Collision_FreeCount() {
    return s_frees;
}

int64_t Collision_RebuildCount() {
    return s_rebuilds;
}
