// The instance commands: creating instances (with their struct of starting values), destroying and
// changing them, and the checked sprite change.
#include <vector>

#include "Files/Code/Code_Runtime.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"

namespace {

constexpr uint32_t kSequenceFlags =
    INSTANCE_FLAG_SEQUENCE_CREATED | INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_CONTROLLED;

// Reads m_objectIndex at the call, so in Command_ChangeInstance the same helper reaches the old
// object's events before SetObjectIndex and the new object's after it. The result tells Finish
// whether the event was dispatched.
bool Event(CInstance* instance, int32_t type) {
    return CInstance::PerformEvent(instance, instance, instance->m_objectIndex, type, 0, false);
}

// The false answer matters when QxError returns instead of unwinding: the callers then give null.
// They test CurrentRoom first, so without a room even a bad index gives null and raises nothing.
bool ObjectChecked(int32_t objectIndex) {
    if (Object_Exists(objectIndex)) return true;
    QxError("Creating instance for non-existing object: %d", objectIndex);
    return false;
}

// Called before Finish, so Pre-Create and Create already find the link and its flags on the
// instance. A null sequence leaves both untouched.
void LinkSequence(CInstance* instance, QxObjectBase* sequenceInstance) {
    if (sequenceInstance == nullptr) return;
    instance->m_instanceFlags |= kSequenceFlags;
    instance->m_pSequenceInstance = sequenceInstance;
    // The instance now refers to a collected object, so the collector has to be told of the new
    // reference.
    GC_WriteBarrier(instance, sequenceInstance);
}

// Pre-Create, then the struct, the created flag and Create; on a layer the last three only when
// Pre-Create was dispatched (a room change pending withholds it from instances that do not persist).
CInstance* Finish(CInstance* instance, QxObjectBase* variables, bool onlyWhenDispatched) {
    const bool dispatched = Event(instance, EVENT_TYPE_PRE_CREATE);
    // The instance exists in the room by now, so it is still returned, but without the struct's
    // variables and without the created flag.
    if (onlyWhenDispatched && !dispatched) return instance;
    Instance_CopyCreateStruct(instance, variables);
    // The flag goes on after the struct is copied and before Create, so the Create event finds
    // both the starting values and the flag in place.
    instance->m_instanceFlags |= INSTANCE_FLAG_CREATED;
    Event(instance, EVENT_TYPE_CREATE);
    return instance;
}

// The common end of the two layer commands, which differ only in how they find the layer. The
// caller must have checked the room, the object and the layer.
CInstance* OnLayer(CLayer* layer, int32_t objectIndex, QxObjectBase* sequenceInstance, QxObjectBase* variables,
                   float x, float y) {
    CInstance* instance = CurrentRoom->CreateInstanceOnLayer(layer, objectIndex, x, y);
    if (instance == nullptr) return nullptr;
    LinkSequence(instance, sequenceInstance);
    return Finish(instance, variables, true);
}

// A method bound to from, made again bound to to; null when the value is anything else.
QxObjectBase* Rebound(const RValue* value, QxObjectBase* from, CInstance* to) {
    // The tests run from the cheapest inward: the kind, then the pointer, then the object's own
    // kind. The cast below is valid only once all three have passed.
    if (RValue_Kind(value) != VALUE_OBJECT || value->pObj == nullptr ||
        value->pObj->m_objectKind != OBJECT_KIND_METHOD)
        return nullptr;
    const auto* method = static_cast<const CScriptRef*>(value->pObj);
    // Only a binding to the struct itself is moved. With struct S and new instance I, a method
    // bound to S comes back as a copy bound to I; one bound to some other object T gives null, and
    // the caller then stores the original, still bound to T.
    if (RValue_Kind(&method->m_boundSelf) != VALUE_OBJECT || method->m_boundSelf.pObj != from) return nullptr;
    RValue made;
    RValue_NewScriptRef(&made);
    // A new object is filled in rather than the old one changed, so the struct's method stays
    // bound to the struct and the same struct can start further instances.
    auto* copy = static_cast<CScriptRef*>(made.pObj);
    copy->m_pClassName = method->m_pClassName;
    copy->m_flags = method->m_flags;
    copy->m_pScript = method->m_pScript;
    copy->m_pNativeFunction = method->m_pNativeFunction;
    copy->m_pNativeObjectFunction = method->m_pNativeObjectFunction;
    copy->m_nativeArgCount = method->m_nativeArgCount;
    copy->m_pHasInstance = method->m_pHasInstance;
    copy->m_pConstruct = method->m_pConstruct;
    copy->m_pPrototype = method->m_pPrototype;
    GC_WriteBarrier(copy, copy->m_pPrototype);
    copy->m_pConstructedPrototype = method->m_pConstructedPrototype;
    GC_WriteBarrier(copy, copy->m_pConstructedPrototype);
    // The captured scope is a full value, so it goes through RValue_Assign, and it needs the
    // barrier only when it holds an object.
    RValue_Assign(&copy->m_capturedScope, &method->m_capturedScope);
    if (RValue_Kind(&copy->m_capturedScope) == VALUE_OBJECT) GC_WriteBarrier(copy, copy->m_capturedScope.pObj);
    copy->m_boundSelf.pObj = to;
    copy->m_boundSelf.flags = 0;
    copy->m_boundSelf.kind = VALUE_OBJECT;
    GC_WriteBarrier(copy, to);
    return copy;
}

} // namespace

// A null struct, or one that has no variable map, copies nothing. Command_InstanceCreate relies on
// this when it passes null through Finish.
void Instance_CopyCreateStruct(CInstance* instance, QxObjectBase* variables) {
    if (instance == nullptr || variables == nullptr || variables->m_pVariables == nullptr) return;
    // The ids first: a setter the copy runs may not change the struct under the walk, but nothing here
    // relies on that.
    std::vector<int32_t> ids;
    variables->m_pVariables->ForEach([&](VariableMap::Entry& e) { ids.push_back(e.key); });
    for (const int32_t id : ids) {
        // Looked up again by id, since a setter run for an earlier id may have removed this
        // variable; it is then skipped.
        const RValue* value = variables->FindSlot(id);
        if (value == nullptr) continue;
        if (QxObjectBase* method = Rebound(value, variables, instance)) {
            RValue bound;
            bound.pObj = method;
            bound.flags = 0;
            bound.kind = VALUE_OBJECT;
            instance->SetVariable(id, ARRAY_INDEX_NONE, &bound);
            GC_WriteBarrier(instance, method);
            continue;
        }
        instance->SetVariable(id, ARRAY_INDEX_NONE, value);
    }
}

CInstance* Command_InstanceCreate(int32_t objectIndex, float x, float y) {
    if (CurrentRoom == nullptr || !ObjectChecked(objectIndex)) return nullptr;
    CInstance* instance = CurrentRoom->CreateInstance(objectIndex, x, y);
    if (instance == nullptr) return nullptr;
    // With false, the created flag and the Create call follow even when Pre-Create was withheld,
    // unlike on a layer.
    return Finish(instance, nullptr, false);
}

CInstance* Command_CreateInstanceDepth(int32_t objectIndex, int32_t depth, QxObjectBase* sequenceInstance,
                                       QxObjectBase* variables, float x, float y) {
    if (CurrentRoom == nullptr || !ObjectChecked(objectIndex)) return nullptr;
    CInstance* instance = CurrentRoom->CreateInstanceAtDepth(depth, objectIndex, x, y);
    if (instance == nullptr) return nullptr;
    LinkSequence(instance, sequenceInstance);
    // Also false here: the struct is copied whatever Pre-Create answered, so an instance whose
    // events are withheld still gets its starting values.
    return Finish(instance, variables, false);
}

CInstance* Command_CreateInstanceLayer(int32_t objectIndex, int32_t layerId, QxObjectBase* sequenceInstance,
                                       QxObjectBase* variables, float x, float y) {
    if (CurrentRoom == nullptr || !ObjectChecked(objectIndex)) return nullptr;
    CLayer* layer = Layer_FindByID(CurrentRoom, layerId);
    if (layer == nullptr) {
        QxError("instance_create_layer :: specified layer (%d) does not exist", layerId);
        return nullptr;
    }
    return OnLayer(layer, objectIndex, sequenceInstance, variables, x, y);
}

CInstance* Command_CreateInstanceLayerByName(int32_t objectIndex, const char* layerName,
                                             QxObjectBase* sequenceInstance, QxObjectBase* variables, float x,
                                             float y) {
    if (CurrentRoom == nullptr || !ObjectChecked(objectIndex)) return nullptr;
    // A null name is replaced here and again in the message below, where %s needs a valid pointer.
    CLayer* layer = Layer_FindByName(CurrentRoom, layerName != nullptr ? layerName : "");
    if (layer == nullptr) {
        QxError("instance_create_layer :: specified layer \"%s\" does not exist", layerName != nullptr ? layerName : "");
        return nullptr;
    }
    return OnLayer(layer, objectIndex, sequenceInstance, variables, x, y);
}

void Command_DestroyInstance(QxObjectBase* target) {
    // The kind must be known before the cast: the target may be another kind of object, such as a
    // method, and static_cast checks nothing.
    if (target == nullptr || target->m_objectKind != OBJECT_KIND_INSTANCE) {
        QxError_NoArgs("not an instance");
        return;
    }
    Instance_DestroyNow(static_cast<CInstance*>(target), true);
}

void Command_ChangeInstance(QxObjectBase* target, int32_t objectIndex, bool performEvents) {
    if (target == nullptr || target->m_objectKind != OBJECT_KIND_INSTANCE) {
        QxError_NoArgs("not an instance");
        return;
    }
    // Tested before the comparison with the current object and before any event, so a bad index
    // leaves the instance as it was.
    if (!Object_Exists(objectIndex)) {
        QxError("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    auto* instance = static_cast<CInstance*>(target);
    // Changing into its own object runs no events, even when performEvents is set; it does not
    // restart the instance.
    if (instance->m_objectIndex == objectIndex) return;
    if (!performEvents) {
        instance->SetObjectIndex(objectIndex);
        return;
    }
    // An instance whose destruction has begun, for example one changed from inside its own Destroy
    // event, skips both Destroy and CleanUp here, so Destroy does not start again within itself.
    // The new object's two events still run.
    if ((instance->m_instanceFlags & INSTANCE_FLAG_BEING_DESTROYED) == 0) {
        Event(instance, EVENT_TYPE_DESTROY);
        Event(instance, EVENT_TYPE_CLEAN_UP);
    }
    // Has to stand between the two pairs of events, because Event picks the object by the index it
    // finds.
    instance->SetObjectIndex(objectIndex);
    Event(instance, EVENT_TYPE_PRE_CREATE);
    Event(instance, EVENT_TYPE_CREATE);
}

namespace {

// The live active instances whose mask contains the point, gathered before any event runs: the events
// may create, destroy or move instances.
std::vector<CInstance*> AtPoint(float x, float y) {
    std::vector<CInstance*> hits;
    // Without a room the list is empty, so both position commands do nothing.
    if (CurrentRoom == nullptr) return hits;
    for (CInstance* i = CurrentRoom->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
        if ((i->m_instanceFlags & INSTANCE_INACTIVE_MASK) == 0 && i->CollisionPoint(x, y, true)) hits.push_back(i);
    return hits;
}

} // namespace

// The flags are tested again just before each destruction, because the events of an earlier hit
// can reach a later one. With A and B both under the point, if A's Destroy event destroys B, B is
// passed over when its turn comes and its events do not run twice.
void Command_PositionDestroy(float x, float y) {
    // Destroyed instances stay allocated, flagged, until the removal after the frame's phase.
    for (CInstance* instance : AtPoint(x, y))
        if ((instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) == 0) Command_DestroyInstance(instance);
}

void Command_PositionChange(int32_t objectIndex, bool performEvents, float x, float y) {
    // Checked once ahead of the loop, so a bad index raises one error even when nothing lies at
    // the point, not one for each instance hit.
    if (!Object_Exists(objectIndex)) {
        QxError("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    // The hits are fixed beforehand, so an instance stays in the list even if an earlier one's
    // events moved it off the point.
    for (CInstance* instance : AtPoint(x, y))
        if ((instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) == 0)
            Command_ChangeInstance(instance, objectIndex, performEvents);
}

// An index that names no sprite raises the error and leaves the present sprite in place.
void CInstance::SetSpriteChecked(int32_t index) {
    if (!Sprite_Exists(index)) {
        QxError("Setting instance to non-existing sprite: %d", index);
        return;
    }
    SetSpriteIndex(index);
}
