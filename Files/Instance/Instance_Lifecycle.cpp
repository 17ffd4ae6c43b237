// An instance's life: construction and binding to its object, changes of object, copies, destruction
// and release. These read the object table, the current room, the physics world and the rollback
// guard, which live above the instance runtime; only the room code and the builtins call them.
#include <cmath>

#include "Files/Code/Code_Runtime.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Skeleton.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Managed.h"
#include "Platform/MemoryManager.h"

RoomCalls g_RoomCalls = {};
int32_t g_InstancesDeletedWaiting = 0;
int32_t g_InstancesDestroyDeferred = 0;

namespace {

// Objects whose instances stay in the collision tree although not solid: they have Collision events
// or a collision function asked for them.
constexpr uint32_t kObjectCollides = COBJECT_FLAG_COLLISION_EVENTS | COBJECT_FLAG_COLLISION_QUERIED;

void SetFlag(uint32_t* flags, uint32_t flag, bool on) {
    *flags = on ? (*flags | flag) : (*flags & ~flag);
}

bool ObjectCollides(const CObject* object) {
    return (object->m_flags & kObjectCollides) != 0;
}

// The object's solid setting, with the collision tree following it.
void TakeSolid(CInstance* instance, const CObject* object) {
    if ((object->m_flags & COBJECT_FLAG_SOLID) != 0) {
        instance->m_instanceFlags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY;
        instance->MarkCollisionDirty();
        return;
    }
    instance->m_instanceFlags &= ~INSTANCE_FLAG_SOLID;
    if (!g_CollisionTreeHoldsAll && !ObjectCollides(object)) instance->RemoveFromCollisionTree();
}

// True while the object is still in the object table: an instance outliving the game's objects (freed
// by the collector at shutdown) must not reach into one that is gone. The object is nearly always the
// one under the instance's object index; only otherwise is the table searched.
bool ObjectIsLive(const CObject* object, int32_t expectedIndex) {
    if (object == nullptr) return false;
    if (Object_Get(expectedIndex) == object) return true;
    bool live = false;
    Object_ForEach([&](CObject* o) { live = live || o == object; });
    return live;
}

// The instance leaves the object's lists and forgets the object.
void LeaveObject(CObject*& object, CInstance* instance) {
    if (object != nullptr && ObjectIsLive(object, instance->m_objectIndex)) object->RemoveInstance(instance);
    object = nullptr;
}

void PerformEvent(CInstance* instance, int32_t type) {
    if (g_RoomCalls.performEvent != nullptr) g_RoomCalls.performEvent(instance, type, 0);
}

bool LifecycleRollbackActive() {
    return g_RoomCalls.rollbackActive != nullptr && g_RoomCalls.rollbackActive();
}

int64_t RollbackFrame() {
    return g_RoomCalls.rollbackFrame != nullptr ? g_RoomCalls.rollbackFrame() : 0;
}

CRoom* LifecycleRoom() {
    return g_RoomCalls.currentRoom != nullptr ? g_RoomCalls.currentRoom() : nullptr;
}

void UnlinkFromRoom(CInstance* instance) {
    if (g_RoomCalls.unlinkInstance != nullptr) g_RoomCalls.unlinkInstance(instance);
}

// Whether the instance is linked into one of the current room's lists (or heads one): cheap enough for
// every release, and false for an instance the room has unlinked already.
bool MaybeInCurrentRoom(const CInstance* instance) {
    const CRoom* room = LifecycleRoom();
    return room != nullptr && (instance->m_pRoomPrev != nullptr || room->m_pActiveFirst == instance ||
                               room->m_pInactiveFirst == instance);
}

} // namespace

// ---- Construction and release ----

CInstance::CInstance(float x, float y, int32_t id, int32_t objectIndex, bool add)
    : QxObjectBase(uint32_t(g_ObjectDefaultSlotCount > 0 ? g_ObjectDefaultSlotCount : 0), VALUE_UNSET),
      m_x(x), m_y(y), m_xprevious(x), m_yprevious(y), m_xstart(x), m_ystart(y), m_id(id),
      m_objectIndex(objectIndex) {
    m_objectKind = OBJECT_KIND_INSTANCE;
    try {
        if (m_numSlots > 0) {
            m_pSlots = static_cast<RValue*>(QX_CALLOC(uint64_t(m_numSlots) * sizeof(RValue)));
            for (uint32_t i = 0; i < m_numSlots; ++i) m_pSlots[i].kind = VALUE_UNSET;
        }
        RelinkObject(objectIndex, add);
        m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
        m_generation = GC_GetAllocGeneration();
        if (g_GCActive) GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
        m_pPrototype = Instance_GetPrototype();
        GC_WriteBarrier(this, m_pPrototype);
    } catch (...) {
        // The destructor does not run for a half-made instance: undo what the steps did (object
        // lists, collision queue, physics body); the object part goes with the unwinding.
        ReleaseResources();
        delete m_pPathTimeline;
        m_pPathTimeline = nullptr;
        throw;
    }
}

CInstance::~CInstance() {
    ReleaseResources();
    delete m_pPathTimeline;
    m_pPathTimeline = nullptr;
    m_pSequenceInstance = nullptr;
}

void CInstance::ReleaseResources() {
    if (m_released) return;
    m_released = true;
    Instance_RemoveFromLists(this);
    // Whoever frees an instance unlinks it from the room first; one still linked is taken out rather
    // than left behind as a freed entry of the room's lists.
    if (MaybeInCurrentRoom(this)) UnlinkFromRoom(this);
    delete m_pPhysicsObject;
    m_pPhysicsObject = nullptr;
    RemoveFromCollisionTree();
    LeaveObject(m_pObject, this);
    LeaveObject(m_pPreviousObject, this); // an object change still pending
    Skeleton_Free(m_pSkeleton);
    Skeleton_Free(m_pCollisionSkeleton);
    m_pSkeleton = m_pCollisionSkeleton = nullptr;
    RemoveFromCollisionTree(); // freeing the skeletons may have queued it again
    if (InstanceIdMap_Find(m_id) == this) InstanceIdMap_Remove(m_id);
    GC_RemoveRoot(this);
    // Freed outside a sweep, it must not stay behind in a generation's remembered set either.
    if ((m_flags & OBJECT_FLAG_REMEMBERED) != 0) GC_RememberedSetRemoveAll(this);
    QxObjectBase::ReleaseWeakRefs();
}

// ---- Object membership ----

void CInstance::RelinkObject(int32_t objectIndex, bool add) {
    LeaveObject(m_pObject, this);
    m_objectIndex = objectIndex == -1 ? 0 : objectIndex;
    CObject* object = Object_Get(objectIndex);
    if (object == nullptr) return;
    m_pObject = object;
    if (add) object->AddInstance(this);
    m_maskIndex = object->m_maskIndex;
    m_depth = float(object->m_depth);
    TakeSolid(this, object);
    SetFlag(&m_instanceFlags, INSTANCE_FLAG_VISIBLE, (object->m_flags & COBJECT_FLAG_VISIBLE) != 0);
    SetFlag(&m_instanceFlags, INSTANCE_FLAG_PERSISTENT, (object->m_flags & COBJECT_FLAG_PERSISTENT) != 0);
    SetSpriteIndex(object->m_spriteIndex);
    SetFlag(&m_instanceFlags, INSTANCE_FLAG_MANAGED, (object->m_flags & COBJECT_FLAG_MANAGED) != 0);
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    if (ObjectCollides(object) || (m_instanceFlags & INSTANCE_FLAG_SOLID) != 0) MarkCollisionDirty();
}

void CInstance::SetObjectIndex(int32_t objectIndex) {
    InstanceList_Add(&g_PendingRelinkInstances, this);
    m_objectIndex = objectIndex;
    m_instanceFlags |= INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
    // Several changes before the pass: the lists to leave are still the first object's.
    if (m_pPreviousObject == nullptr) m_pPreviousObject = m_pObject;
    CObject* object = Object_Get(objectIndex);
    m_pObject = object;
    if (object == nullptr) return;
    m_maskIndex = object->m_maskIndex;
    TakeSolid(this, object);
    SetFlag(&m_instanceFlags, INSTANCE_FLAG_VISIBLE, (object->m_flags & COBJECT_FLAG_VISIBLE) != 0);
    SetFlag(&m_instanceFlags, INSTANCE_FLAG_PERSISTENT, (object->m_flags & COBJECT_FLAG_PERSISTENT) != 0);
    SetSpriteIndex(object->m_spriteIndex);
    if (m_pPhysicsObject != nullptr) {
        CRoom* room = LifecycleRoom();
        if (room != nullptr && room->m_pPhysicsWorld != nullptr) {
            room->m_pPhysicsWorld->DestroyBody(m_pPhysicsObject);
        } else {
            delete m_pPhysicsObject;
        }
        m_pPhysicsObject = nullptr;
    }
    if (object->m_usesPhysics) CreatePhysicsBody(LifecycleRoom());
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::LinkToObject() {
    LeaveObject(m_pPreviousObject, this);
    if (m_pObject != nullptr) m_pObject->AddInstance(this);
}

void CInstance::RemoveFromWorld() {
    Instance_RemoveFromLists(this);
    RemoveFromCollisionTree();
    LeaveObject(m_pObject, this);
}

// ---- Copies ----

void CInstance::CopyFrom(const CInstance* source, bool add) {
    if (source == nullptr || source == this) return;
    LeaveObject(m_pObject, this);
    m_frameCountSeen = -1.0f;

    m_id = source->m_id;
    m_spriteIndex = source->m_spriteIndex;
    m_sequenceTime = source->m_sequenceTime;
    m_sequenceTimePrevious = source->m_sequenceTimePrevious;
    m_animationSpeedFactor = source->m_animationSpeedFactor;
    m_imageIndex = source->m_imageIndex;
    m_imageSpeed = source->m_imageSpeed;
    m_wrappedFrames = source->m_wrappedFrames;
    m_imageXScale = source->m_imageXScale;
    m_imageYScale = source->m_imageYScale;
    m_imageAngle = source->m_imageAngle;
    m_imageAlpha = source->m_imageAlpha;
    m_imageBlend = source->m_imageBlend;
    m_maskIndex = source->m_maskIndex;
    m_depth = source->m_depth;
    m_x = source->m_x;
    m_y = source->m_y;
    m_xstart = source->m_xstart;
    m_ystart = source->m_ystart;
    m_xprevious = source->m_xprevious;
    m_yprevious = source->m_yprevious;
    source->SettleMotion();
    m_direction = source->m_direction;
    m_speed = source->m_speed;
    m_motionPending = false;
    m_friction = source->m_friction;
    m_gravityDirection = source->m_gravityDirection;
    m_gravity = source->m_gravity;
    m_hspeed = source->m_hspeed;
    m_vspeed = source->m_vspeed;

    if ((source->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) {
        m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
        MarkCollisionDirty();
    } else {
        m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    }
    m_bboxLeft = source->m_bboxLeft;
    m_bboxTop = source->m_bboxTop;
    m_bboxRight = source->m_bboxRight;
    m_bboxBottom = source->m_bboxBottom;
    m_objectIndex = source->m_objectIndex;
    m_pObject = source->m_pObject;
    if (add && m_pObject != nullptr) m_pObject->AddInstance(this);

    for (int32_t i = 0; i < INSTANCE_ALARM_COUNT; ++i) m_alarms[i] = source->m_alarms[i];

    auto* from = const_cast<CInstance*>(source);
    if (source->m_pVariables != nullptr) CopyVariables(from, false);
    if (m_pSlots != nullptr && source->m_pSlots != nullptr) {
        GCWriteContextScope context(this);
        const uint32_t n = m_numSlots < source->m_numSlots ? m_numSlots : source->m_numSlots;
        for (uint32_t i = 0; i < n; ++i) RValue_Assign(&m_pSlots[i], &source->m_pSlots[i]);
    }

    m_instanceFlags = source->m_instanceFlags;

    if (const CInstancePathTimeline* path = source->m_pPathTimeline) {
        CInstancePathTimeline* block = PathTimeline();
        block->pathIndex = path->pathIndex;
        block->pathPosition = std::fmin(std::fmax(path->pathPosition, 0.0f), 1.0f);
        block->pathSpeed = path->pathSpeed;
        block->pathScale = path->pathScale;
        block->pathOrientation = path->pathOrientation;
        block->pathEndAction = path->pathEndAction;
        block->pathPositionPrevious = path->pathPositionPrevious;
        block->timelineIndex = path->timelineIndex;
        block->timelinePositionPrevious = path->timelinePositionPrevious;
        block->timelinePosition = path->timelinePosition;
        block->timelineSpeed = path->timelineSpeed;
    }

    m_pCreationCode = source->m_pCreationCode;
    m_pPreCreateCode = source->m_pPreCreateCode;

    if (source->m_pSkeleton != nullptr) {
        Skeleton_Free(m_pSkeleton);
        m_pSkeleton = Skeleton_Copy(source->m_pSkeleton);
    }
    Skeleton_Free(m_pCollisionSkeleton);
    m_pCollisionSkeleton = Skeleton_Copy(source->m_pCollisionSkeleton);

    m_layerId = source->m_layerId;
}

// ---- Destruction ----

namespace {

// Whatever way the events leave (a script error unwinding among them), the instance ends deleted and
// counted, never half-destroyed.
struct DestroyFinish {
    CInstance* instance;
    bool notify;
    ~DestroyFinish() {
        instance->m_instanceFlags |= INSTANCE_FLAG_DELETED;
        ++g_InstancesDeletedWaiting;
        if (!notify) return;
        if ((instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) {
            g_InactiveInstanceChanged = true;
        } else {
            g_ActiveInstanceChanged = true;
        }
    }
};

bool ObjectIsManaged(const CInstance* instance) {
    return instance->m_pObject != nullptr && (instance->m_pObject->m_flags & COBJECT_FLAG_MANAGED) != 0;
}

} // namespace

void Instance_DestroyNow(CInstance* instance, bool runDestroyEvent) {
    if (instance == nullptr) return;
    if (runDestroyEvent) {
        if ((instance->m_instanceFlags & INSTANCE_FLAG_BEING_DESTROYED) != 0) return;
        instance->m_instanceFlags |= INSTANCE_FLAG_BEING_DESTROYED;
        DestroyFinish finish{instance, true};
        PerformEvent(instance, EVENT_TYPE_DESTROY);
        PerformEvent(instance, EVENT_TYPE_CLEAN_UP);
        return;
    }
    DestroyFinish finish{instance, false};
    PerformEvent(instance, EVENT_TYPE_CLEAN_UP);
}

void Instance_Destroy(QxObjectBase* target, bool runDestroyEvent, bool force) {
    if (target == nullptr) return;
    // Checked before any instance field is read: anything else has none.
    if (target->m_objectKind != OBJECT_KIND_INSTANCE) {
        QxError_NoArgs("not an instance");
        return;
    }
    auto* instance = static_cast<CInstance*>(target);
    if (ObjectIsManaged(instance) && g_ManagedReadOnlyDepth > 0) {
        QxError_NoArgs("Unable to destroy managed object during draw or destroy event and before the rollback start "
                       "event.");
        return;
    }
    uint32_t& flags = instance->m_instanceFlags;
    if ((flags & (INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEACTIVATED)) != 0) return;
    if ((flags & INSTANCE_FLAG_MANAGED) != 0 && !force && LifecycleRollbackActive()) {
        if ((flags & INSTANCE_FLAG_DEFERRED_DESTROY) != 0) return;
        flags |= INSTANCE_FLAG_DEFERRED_DESTROY;
        ++g_InstancesDestroyDeferred;
        instance->m_destroyFrame = RollbackFrame();
        if (runDestroyEvent) {
            flags |= INSTANCE_FLAG_DESTROY_PENDING;
        } else {
            flags &= ~INSTANCE_FLAG_DESTROY_PENDING;
        }
        return;
    }
    Instance_DestroyNow(instance, runDestroyEvent);
}

// ---- The deferred lists ----

void Instance_RemoveFromLists(CInstance* instance) {
    if (instance == nullptr) return;
    // Only an instance that was waiting for a list move leaves the room's lists here (the list it is
    // on, if any); any other is the caller's to unlink.
    if (InstanceList_Remove(&g_PendingDeactivationInstances, instance) && LifecycleRoom() != nullptr)
        UnlinkFromRoom(instance);
    InstanceList_Remove(&g_DepthChangeList, instance);
    InstanceList_Remove(&g_PendingRelinkInstances, instance);
}
