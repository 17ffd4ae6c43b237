/*
 * Implements the builtins that find, test, create, copy, change, destroy and (de)activate
 * instances. A target argument is first reduced to a number by Target, then walked with an
 * InstanceIterator, handed to a Command_ function, or run through Query, which tries instance and
 * tile map tests and collects Hit records. Region and mass (de)activation work from two shared
 * caches of the current room's live and deactivated instances, rebuilt when a change flag is set
 * or a callback is given. Since callbacks and events can change the room's lists during a walk,
 * the code advances iterators or gathers instances before it acts on them.
 */
#include "Files/Function/Function_Instance.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceIterator.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Option/GameOptions.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Managed.h"

// The tile map tests are called through these pointers. They start null, and the queries treat a
// null pointer as a miss.
InstanceTilemapCalls g_InstanceTilemapCalls = {};

namespace {

// Negative targets are the special ones. From kFirstId up a target is taken as an instance id,
// below it as an object index: 5 is an object, 100005 an instance.
constexpr int32_t kSelf = -1;
constexpr int32_t kOther = -2;
constexpr int32_t kAll = -3;
constexpr int32_t kNoone = -4;
constexpr int32_t kFirstId = 100000;
constexpr uint32_t kDeactivatedOnly = INSTANCE_FLAG_DEACTIVATED;

bool IsInstance(const QxObjectBase* o) {
    return o != nullptr && o->m_objectKind == OBJECT_KIND_INSTANCE;
}
bool Live(const CInstance* i) {
    return (i->m_instanceFlags & INSTANCE_INACTIVE_MASK) == 0;
}
// True when deactivation is the sole reason the instance is inactive. One that also carries
// another flag of the mask fails the equality test, so the activation builtins do not bring it
// back.
bool DeactivatedOnly(const CInstance* i) {
    return (i->m_instanceFlags & INSTANCE_INACTIVE_MASK) == kDeactivatedOnly;
}

void SetInstance(RValue& result, const CInstance* instance) {
    // Null becomes an instance reference with index -4 (noone), so scripts get a reference in
    // either case.
    RValue_SetRef(&result, REFTYPE_INSTANCE, instance != nullptr ? instance->m_id : kNoone);
}
void SetNumber(RValue& result, double value) {
    RValue_SetReal(&result, value);
}

// A target argument: an instance or object reference gives its index, anything else its int32.
int32_t Target(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    if (RValue_Kind(v) == VALUE_REF) {
        const int32_t type = RValue_RefType(v);
        if (type == REFTYPE_INSTANCE || type == REFTYPE_OBJECT) return RValue_RefIndex(v);
    }
    // References of other types take this path too, so how they convert is up to QxGetInt32.
    return QxGetInt32(args, i);
}

// The managed-object refusal, then the change.
void ChangeSelf(CInstance* self, int32_t object, bool events) {
    // The refusal needs both a managed object and a read-only section in progress (depth above 0).
    // A self that is no instance skips the check and is passed on as it is.
    if (IsInstance(self) && self->m_pObject != nullptr &&
        (self->m_pObject->m_flags & COBJECT_FLAG_MANAGED) != 0 && g_ManagedReadOnlyDepth > 0) {
        QxError("Unable to change managed object: %s", g_ManagedReadOnlyReason);
        return;
    }
    Command_ChangeInstance(self, object, events);
}

// Calls f on every live instance of the target, each taken before f runs (f may destroy it).
template <class F> void ForEachLive(CInstance* self, CInstance* other, int32_t target, F&& f) {
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other, false);
    while (QxObjectBase* o = InstanceIterator_Get(&it)) {
        InstanceIterator_Next(&it);
        // Liveness is tested when the instance's turn comes, not when the walk starts, so one that
        // an earlier f destroyed or deactivated is skipped.
        if (!IsInstance(o) || !Live(static_cast<CInstance*>(o))) continue;
        // f returns false to end the walk early, as the find and exists builtins do at their first
        // match.
        if (!f(static_cast<CInstance*>(o))) return;
    }
}

// One hit of a query that may meet tile maps.
struct Hit {
    // Null marks a tile map hit; the tilemap field counts only then.
    CInstance* instance;
    int32_t tilemap; // -1 for an instance
};

// The tests of one query against an instance target and against a tile map.
struct PointOrPlace {
    const char* name; // the builtin, for the message about a wrong reference
    // With a null list it returns the first hit instance; with a list it puts every hit there and
    // the return value is not used.
    std::function<CInstance*(int32_t target, CDS_List* list)> instances;
    std::function<bool(int32_t tilemap)> tilemap;
};

// Tries one element: a tile map, an instance or object reference, or a number. Appends its hits; with
// all false stops at the first. True when something was hit.
bool TryElement(const RValue* element, const PointOrPlace& q, bool all, std::vector<Hit>* hits) {
    if (RValue_Kind(element) == VALUE_REF) {
        const int32_t type = RValue_RefType(element);
        // A tile map reference goes to the tile map test alone and adds at most one hit, in the
        // first-hit form and the list form alike.
        if (type == REFTYPE_TILEMAP) {
            if (!q.tilemap(RValue_RefIndex(element))) return false;
            hits->push_back({nullptr, RValue_RefIndex(element)});
            return true;
        }
        if (type != REFTYPE_INSTANCE && type != REFTYPE_OBJECT)
            QxError("%s being called with handle that isn't a tilemap, instance or object %d\n", q.name, type);
    }
    // The element is passed as a one-value argument list, hence index 0. This lets array elements
    // and plain arguments share the same conversion.
    const int32_t target = RValue_Kind(element) == VALUE_REF ? RValue_RefIndex(element) : QxGetInt32(element, 0);
    if (!all) {
        CInstance* found = q.instances(target, nullptr);
        if (found == nullptr) return false;
        hits->push_back({found, -1});
        return true;
    }
    // A scratch list for this element; its items carry raw instance pointers, which are copied
    // into hits before the list goes out of scope.
    CDS_List list;
    q.instances(target, &list);
    for (int32_t i = 0; i < list.Size(); ++i) hits->push_back({static_cast<CInstance*>(list.GetItem(i)->ptr), -1});
    return list.Size() > 0;
}

// An argument that is one target or an array of targets and tile maps, tried in order.
std::vector<Hit> Query(const RValue* arg, const PointOrPlace& q, bool all) {
    std::vector<Hit> hits;
    if (RValue_Kind(arg) == VALUE_ARRAY) {
        RValueArray* array = arg->pArray;
        const int32_t n = Array_GetLength(array);
        // Without all the array order decides the answer: for [tile map, object] with both
        // touching, the tile map is reported and the object is not tested. With all, hits of later
        // elements follow those of earlier ones, and an instance matched by two elements appears
        // twice.
        for (int32_t i = 0; i < n; ++i)
            if (TryElement(Array_GetElement(array, i), q, all, &hits) && !all) break;
        return hits;
    }
    TryElement(arg, q, all, &hits);
    return hits;
}

// Uses the first hit alone: no hit gives noone, an instance its id, and a tile map a tile map
// reference.
void SetHit(RValue& result, const std::vector<Hit>& hits) {
    if (hits.empty()) {
        SetInstance(result, nullptr);
    } else if (hits[0].instance != nullptr) {
        SetInstance(result, hits[0].instance);
    } else {
        RValue_SetRef(&result, REFTYPE_TILEMAP, hits[0].tilemap);
    }
}

// The list forms: the hits go to the ds_list as references, by distance from (x, y) when ordered.
void ListHits(RValue& result, CDS_List* list, std::vector<Hit> hits, bool ordered, float x, float y) {
    SetNumber(result, double(hits.size()));
    if (ordered) {
        // The squared distance from the instance's position, not from its bounding box; an offset
        // of (3, 4) gives 25. The order is the same as with the root. Tile maps have no position
        // here and count as 0, so they sort to the front.
        auto distance = [&](const Hit& h) {
            if (h.instance == nullptr) return 0.0f;
            const float dx = h.instance->m_x - x, dy = h.instance->m_y - y;
            return dx * dx + dy * dy;
        };
        // Stable, so hits at equal distance keep the order in which the query found them.
        std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) { return distance(a) < distance(b); });
    }
    for (const Hit& h : hits) {
        RValue ref;
        if (h.instance != nullptr)
            RValue_SetRef(&ref, REFTYPE_INSTANCE, h.instance->m_id);
        else
            RValue_SetRef(&ref, REFTYPE_TILEMAP, h.tilemap);
        // Hits are appended; what the script's list already held stays in front of them.
        list->Add(&ref);
    }
}

PointOrPlace PositionQuery(const char* name, CInstance* self, float x, float y) {
    // Taken once, then captured by value with x and y, so the returned tests hold no reference to
    // this call's locals.
    const int32_t collisionClass = Collision_ClassOf(self);
    return {name,
            [=](int32_t target, CDS_List* list) { return Command_InstancePosition(collisionClass, target, list, x, y); },
            [=](int32_t tilemap) {
                return g_InstanceTilemapCalls.pointPlace != nullptr && g_InstanceTilemapCalls.pointPlace(tilemap, x, y);
            }};
}

PointOrPlace PlaceQuery(const char* name, CInstance* self, float x, float y) {
    return {name, [=](int32_t target, CDS_List* list) { return Command_InstancePlace(self, target, list, x, y); },
            [=](int32_t tilemap) {
                // The tile map test needs an instance to place, so a self of another kind hits no
                // tile map. The instance test gets self unchecked.
                return IsInstance(self) && g_InstanceTilemapCalls.instancePlace != nullptr &&
                       g_InstanceTilemapCalls.instancePlace(tilemap, self, x, y);
            }};
}

// The ds_list argument of a list form; null (after the error) when it names none.
CDS_List* ListArgument(const RValue* args, int32_t i) {
    return DsList_Get(QxGetInt32(args, i));
}

// Returned by reference and overwritten by the next rebuild. A caller that changes instances while
// looping takes a copy first.
std::vector<CInstance*> s_activeCache;
std::vector<CInstance*> s_inactiveCache;

} // namespace

const std::vector<CInstance*>& Instance_ActiveCache(InstanceCacheCallback callback, void* context) {
    // A callback forces a rebuild even when nothing changed, because it has to be run on the
    // gathered instances and not just on a cached result.
    if (!g_ActiveInstanceChanged && callback == nullptr) return s_activeCache;
    // Cleared before the callbacks run. If one of them raises the flag again, it stays raised and
    // the next call rebuilds; clearing it afterwards would lose that change.
    g_ActiveInstanceChanged = false;
    s_activeCache.clear();
    CRoom* room = CurrentRoom;
    if (room == nullptr) return s_activeCache;
    auto add = [&](CInstance* i) {
        if (callback != nullptr) callback(i, context);
        s_activeCache.push_back(i);
    };
    // Gathered first: the callback may move instances between the lists.
    std::vector<CInstance*> found;
    for (CInstance* i = room->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
        if (Live(i)) found.push_back(i);
    // While entries are pending, an instance's flags may already say live although it still hangs
    // in the inactive list, as after F_InstanceActivateAll. The flags decide, so both lists are
    // searched.
    if (g_PendingDeactivationInstances.m_count != 0)
        for (CInstance* i = room->m_pInactiveFirst; i != nullptr; i = i->m_pRoomNext)
            if (Live(i)) found.push_back(i);
    // An instance enters the cache after its callback, even if the callback has just deactivated
    // it.
    for (CInstance* i : found) add(i);
    return s_activeCache;
}

const std::vector<CInstance*>& Instance_InactiveCache(InstanceCacheCallback callback, void* context) {
    if (!g_InactiveInstanceChanged && callback == nullptr) return s_inactiveCache;
    g_InactiveInstanceChanged = false;
    s_inactiveCache.clear();
    CRoom* room = CurrentRoom;
    if (room == nullptr) return s_inactiveCache;
    std::vector<CInstance*> found;
    // The reverse of the active case: an instance already flagged as deactivated may still wait in
    // the active list for its move.
    if (g_PendingDeactivationInstances.m_count != 0)
        for (CInstance* i = room->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
            if (DeactivatedOnly(i)) found.push_back(i);
    for (CInstance* i = room->m_pInactiveFirst; i != nullptr; i = i->m_pRoomNext)
        if (DeactivatedOnly(i)) found.push_back(i);
    for (CInstance* i : found) {
        if (callback != nullptr) callback(i, context);
        s_inactiveCache.push_back(i);
    }
    return s_inactiveCache;
}

void Instance_DestroyTarget(CInstance* self, CInstance* other, int32_t target, bool runDestroyEvent, bool force) {
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other, false);
    while (QxObjectBase* o = InstanceIterator_Get(&it)) {
        // Advanced before the destroy, so the iterator no longer stands on the object that is
        // going away. Unlike ForEachLive there is no test of kind or liveness here;
        // Instance_Destroy gets each object as found.
        InstanceIterator_Next(&it);
        Instance_Destroy(o, runDestroyEvent, force);
    }
}

void F_InstanceFind(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const int32_t target = Target(args, 0);
    int32_t n = QxGetInt32(args, 1);
    CInstance* found = nullptr;
    ForEachLive(self, other, target, [&](CInstance* i) {
        // Counts down over live instances. With n = 2 the first two see 2 and 1 and pass, and the
        // third sees 0 and is taken. A negative n, or one past the last instance, leaves found
        // null and gives noone.
        if (n-- != 0) return true;
        found = i;
        return false;
    });
    SetInstance(result, found);
}

void F_InstanceExists(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    SetNumber(result, 0);
    const int32_t kind = RValue_Kind(&args[0]);
    // Arrays, undefined and references to other kinds of things answer 0 here, before Target would
    // try to turn them into a number.
    if (kind == VALUE_ARRAY || kind == VALUE_UNDEFINED) return;
    if (kind == VALUE_REF && RValue_RefType(&args[0]) != REFTYPE_INSTANCE && RValue_RefType(&args[0]) != REFTYPE_OBJECT)
        return;
    bool any = false;
    ForEachLive(self, other, Target(args, 0), [&](CInstance*) {
        any = true;
        return false;
    });
    SetNumber(result, any ? 1 : 0);
}

void F_InstanceNumber(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const int32_t target = Target(args, 0);
    // Self and other name one instance at most, so the count is 1 or 0 and needs no search.
    if (target == kSelf || target == kOther) {
        CInstance* which = target == kSelf ? self : other;
        SetNumber(result, IsInstance(which) && Live(which) ? 1 : 0);
        return;
    }
    SetNumber(result, Command_InstanceNumber(target));
}

void F_InstancePosition(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    SetHit(result, Query(&args[2], PositionQuery("instance_position", self, x, y), false));
}

void F_InstancePositionList(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    CDS_List* list = ListArgument(args, 3);
    // The list is looked up before the query runs, so with a bad list nothing is tested and this
    // function sets no result.
    if (list == nullptr) return;
    ListHits(result, list, Query(&args[2], PositionQuery("instance_position_list", self, x, y), true),
             QxGetBool(args, 4), x, y);
}

void F_InstanceNearest(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetInstance(result, Command_InstanceNearest(Target(args, 2), QxGetFloat(args, 0), QxGetFloat(args, 1)));
}

void F_InstanceFurthest(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetInstance(result, Command_InstanceFurthest(Target(args, 2), QxGetFloat(args, 0), QxGetFloat(args, 1)));
}

void F_InstancePlace(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    // This name is what the message about a wrong reference shows for instance_place.
    SetHit(result, Query(&args[2], PlaceQuery("Collision test", self, x, y), false));
}

void F_InstancePlaceList(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    CDS_List* list = ListArgument(args, 3);
    if (list == nullptr) return;
    ListHits(result, list, Query(&args[2], PlaceQuery("instance_place_list", self, x, y), true), QxGetBool(args, 4), x,
             y);
}

namespace {

// The fifth argument of the create builtins: a struct, or none ("argument 5 needs to be a struct").
QxObjectBase* CreateStruct(int32_t argc, RValue* args) {
    if (argc < 5) return nullptr;
    const RValue* v = &args[4];
    // Only a plain struct is accepted; an instance is also a VALUE_OBJECT but fails on its object
    // kind.
    if (RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_PLAIN)
        return v->pObj;
    QxError("argument 5 needs to be a struct");
    return nullptr;
}

} // namespace

void F_InstanceCreateDepth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Stands when the fifth argument is refused or the create yields nothing: a reference with
    // index -1, where the layer form gives -4.
    RValue_SetRef(&result, REFTYPE_INSTANCE, -1);
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    const int32_t depth = QxGetInt32(args, 2);
    const int32_t object = Target(args, 3);
    QxObjectBase* variables = CreateStruct(argc, args);
    // Null has two meanings: with four arguments no struct was given and the create goes on, with
    // five it was refused and nothing is made.
    if (argc >= 5 && variables == nullptr) return;
    CInstance* made = Command_CreateInstanceDepth(object, depth, nullptr, variables, x, y);
    if (made != nullptr) SetInstance(result, made);
}

void F_InstanceCreateLayer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetInstance(result, nullptr);
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    const int32_t object = Target(args, 3);
    QxObjectBase* variables = CreateStruct(argc, args);
    if (argc >= 5 && variables == nullptr) return;
    // A string is a layer name, a reference gives its index, and anything else is read as a layer
    // number.
    CInstance* made = RValue_Kind(&args[2]) == VALUE_STRING
                          ? Command_CreateInstanceLayerByName(object, QxGetString(args, 2), nullptr, variables, x, y)
                          : Command_CreateInstanceLayer(object, RValue_Kind(&args[2]) == VALUE_REF
                                                                    ? RValue_RefIndex(&args[2])
                                                                    : QxGetInt32(args, 2),
                                                        nullptr, variables, x, y);
    SetInstance(result, made);
}

void F_InstanceCopy(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    // With no current room the result is the plain number -1, not a reference.
    SetNumber(result, -1);
    if (CurrentRoom == nullptr) return;
    if (!IsInstance(self)) {
        QxError("instance_copy : source is not an instance");
        return;
    }
    const bool events = QxGetBool(args, 0);
    // Claims the next id before the copy is made: if the last was 100007, this moves it to 100008
    // and the copy uses that.
    Room_SetLastInstanceId(Room_GetLastInstanceId() + 1);
    const int32_t id = Room_GetLastInstanceId();
    auto* copy = new CInstance(self->m_x, self->m_y, id, self->m_objectIndex, true);
    copy->CopyFrom(self, false);
    // Set after CopyFrom, so the copy ends up with its new id whatever was copied from self.
    copy->SetId(id, false);
    // What the copy is not yet: on a layer, in a tree, created, waiting for an object change.
    copy->m_instanceFlags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE | INSTANCE_FLAG_CREATED |
                               INSTANCE_FLAG_OBJECT_CHANGE_PENDING | INSTANCE_FLAG_BEING_DESTROYED);
    // Makes the next user of the bounding box compute it for the copy instead of relying on the
    // copied state.
    copy->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    // Added before the events run, so code in them finds the copy in the room.
    CurrentRoom->AddInstance(copy);
    if (events) {
        CInstance::PerformEvent(copy, copy, copy->m_objectIndex, EVENT_TYPE_PRE_CREATE, 0, false);
        // Raised between the two events: Pre-Create runs with the flag clear, Create with it set.
        // Without events the copy keeps it clear.
        copy->m_instanceFlags |= INSTANCE_FLAG_CREATED;
        CInstance::PerformEvent(copy, copy, copy->m_objectIndex, EVENT_TYPE_CREATE, 0, false);
    }
    SetInstance(result, copy);
}

void F_InstanceChange(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    SetNumber(result, 0);
    const int32_t object = Target(args, 0);
    const bool events = QxGetBool(args, 1);
    ChangeSelf(self, object, events);
}

void Direct_instance_change(CInstance* self, int32_t objectIndex, bool performEvents) {
    ChangeSelf(self, objectIndex, performEvents);
}

void F_InstanceDestroy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    SetNumber(result, 0);
    // With no arguments self is destroyed; the Destroy event runs unless the second argument says
    // false.
    const int32_t target = argc >= 1 ? Target(args, 0) : kSelf;
    const bool event = argc >= 2 ? QxGetBool(args, 1) : true;
    Instance_DestroyTarget(self, other, target, event, false);
}

void Direct_instance_destroy(CInstance* self, CInstance* other, int32_t argc, RValue* const* args) {
    // Here args is an array of pointers to values, so each value is read as index 0 of its own
    // one-value list.
    const int32_t target = argc >= 1 ? Target(args[0], 0) : kSelf;
    const bool event = argc >= 2 ? QxGetBool(args[1], 0) : true;
    Instance_DestroyTarget(self, other, target, event, false);
}

void F_PositionEmpty(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    // The test asks about all objects and the answer is turned round: occupied gives 0, free gives
    // 1.
    SetNumber(result, Command_PositionOccupied(Collision_ClassOf(self), kAll, x, y) ? 0 : 1);
}

void F_PositionMeeting(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    // A local copy, so that replacing self or other below leaves the caller's argument as it was.
    RValue target = args[2];
    if (RValue_Kind(&target) != VALUE_ARRAY && RValue_Kind(&target) != VALUE_REF) {
        const int32_t t = QxGetInt32(args, 2);
        if (t == kSelf || t == kOther) {
            CInstance* which = t == kSelf ? self : other;
            // The query tests know nothing of this call's self and other, so these are turned into
            // an instance id here; a non-instance becomes noone. Arrays and references are left as
            // given, so -1 or -2 inside an array is not replaced.
            RValue_SetReal(&target, IsInstance(which) ? which->m_id : kNoone);
        }
    }
    // Instances are tested with Command_CollisionPoint rather than the position command, while the
    // tile map half is borrowed from PositionQuery.
    const PointOrPlace q{"position_meeting",
                         [=](int32_t t, CDS_List* list) { return Command_CollisionPoint(self, t, true, false, list, x, y); },
                         PositionQuery("position_meeting", self, x, y).tilemap};
    SetNumber(result, Query(&target, q, false).empty() ? 0 : 1);
}

bool Instance_PointMeeting(CInstance* self, CInstance* other, int32_t target, float x, float y) {
    if (target == kSelf || target == kOther) {
        CInstance* which = target == kSelf ? self : other;
        target = IsInstance(which) ? which->m_id : kNoone;
    }
    const int32_t collisionClass = Collision_ClassOf(self);
    // Chooses how to search for the target: a walk tests occupation directly, a tree search asks
    // the collision tree, and any other answer means no hit.
    switch (Collision_FindInstanceOfObject(target, nullptr)) {
    case COLLISION_SEARCH_WALK: return Command_PositionOccupied(collisionClass, target, x, y);
    case COLLISION_SEARCH_TREE: {
        // With whole pixels on, the first pair is cut toward zero (10.7 becomes 10, -3.5 becomes
        // -3); the second pair passes the exact point along as well.
        const bool whole = g_GameOptions.wholePixels;
        return Command_TreePointHit(collisionClass, target, whole ? std::trunc(x) : x, whole ? std::trunc(y) : y,
                                    x, y) != nullptr;
    }
    default: return false;
    }
}

void F_InstanceSetSpriteChecked(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    SetNumber(result, 0);
    if (!IsInstance(self)) {
        QxError_NoArgs("not an instance");
        return;
    }
    // With no argument the sprite index is -1.
    self->SetSpriteChecked(argc >= 1 ? QxGetInt32(args, 0) : -1);
}

void F_PositionDestroy(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetNumber(result, 0);
    Command_PositionDestroy(QxGetFloat(args, 0), QxGetFloat(args, 1));
}

void F_PositionChange(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetNumber(result, 0);
    Command_PositionChange(Target(args, 2), QxGetBool(args, 3), QxGetFloat(args, 0), QxGetFloat(args, 1));
}

void F_InstanceIdGet(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t n = QxGetInt32(args, 0);
    const CInstance* found = nullptr;
    // Outside 0 to count - 1 the answer is noone. The count bounds n, and the null test in the
    // loop also ends the walk if the active list is shorter than that.
    if (CurrentRoom != nullptr && n >= 0 && n < CurrentRoom->m_instanceCount) {
        found = CurrentRoom->m_pActiveFirst;
        for (int32_t i = 0; found != nullptr && i < n; ++i) found = found->m_pRoomNext;
    }
    SetInstance(result, found);
}

void F_InstanceDeactivateAll(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    SetNumber(result, 0);
    const bool notme = QxGetBool(args, 0);
    // A copy, because the shared cache may be rebuilt if anything run by Deactivate asks for it.
    const std::vector<CInstance*> cache = Instance_ActiveCache(nullptr, nullptr);
    for (CInstance* i : cache) i->Deactivate();
    // Self is deactivated with the others and then activated again, not skipped in the loop.
    if (notme && IsInstance(self)) self->Activate();
}

void F_InstanceDeactivateObject(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    SetNumber(result, 0);
    ForEachLive(self, other, Target(args, 0), [](CInstance* i) {
        i->Deactivate();
        return true;
    });
}

namespace {

struct Region {
    float left, top, right, bottom;
    // Which side is acted on: true takes the instances that touch the region, false those wholly
    // outside it.
    bool inside;
};

bool Outside(CInstance* i, const Region& r) {
    // The box is brought up to date first, otherwise an instance that has just moved would be
    // judged by its old place.
    if ((i->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) i->ComputeBoundingBox(true);
    // With neither sprite nor mask there is no usable box, so the position is tested as a point.
    // Edges belong to the region in both tests: with right = 100, an x or box left of 100 is not
    // outside, 100.5 is.
    if (i->m_spriteIndex < 0 && i->m_maskIndex < 0)
        return i->m_x < r.left || i->m_x > r.right || i->m_y < r.top || i->m_y > r.bottom;
    return i->m_bboxLeft > r.right || r.top > i->m_bboxBottom || i->m_bboxTop > r.bottom || r.left > i->m_bboxRight;
}

Region ReadRegion(RValue* args) {
    // Arguments three and four are width and height: 10, 20, 100, 50 gives right 110 and bottom
    // 70.
    const float left = QxGetFloat(args, 0), top = QxGetFloat(args, 1);
    return {left, top, left + QxGetFloat(args, 2), top + QxGetFloat(args, 3), QxGetBool(args, 4)};
}

} // namespace

void F_InstanceDeactivateRegion(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    SetNumber(result, 0);
    Region region = ReadRegion(args);
    const bool notme = QxGetBool(args, 5);
    // The lambda captures nothing so that it can pass as a plain function pointer; the region
    // travels through context, and being a local it outlives the call. Giving a callback also
    // makes the cache gather afresh.
    Instance_ActiveCache(
        [](CInstance* i, void* context) {
            const auto* r = static_cast<const Region*>(context);
            // An instance is taken when the two flags differ. With inside true, one that touches
            // the region gives false != true and is deactivated; with inside false, one beyond it
            // gives true != false and is.
            if (Outside(i, *r) != r->inside) i->Deactivate();
        },
        &region);
    if (notme && IsInstance(self) && DeactivatedOnly(self)) self->Activate();
}

void F_InstanceActivateAll(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    SetNumber(result, 0);
    const std::vector<CInstance*> cache = Instance_InactiveCache(nullptr, nullptr);
    for (CInstance* i : cache) {
        // Tested again at its turn, since the copied cache may be older than the instance's state.
        if (!DeactivatedOnly(i)) continue;
        // The instance is queued and its flag cleared, but it is not moved between the room's
        // lists here. Until that happens the caches rely on the pending count to find it in the
        // other list.
        InstanceList_Add(&g_PendingDeactivationInstances, i);
        i->SetDeactivated(false);
    }
}

void F_InstanceActivateObject(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    SetNumber(result, 0);
    const int32_t target = Target(args, 0);
    if (target == kSelf || target == kOther) {
        CInstance* which = target == kSelf ? self : other;
        // Self and other are tested against the gone mask alone, so Activate is also called on one
        // that is already active.
        if (IsInstance(which) && (which->m_instanceFlags & INSTANCE_GONE_MASK) == 0) which->Activate();
        return;
    }
    if (target >= kFirstId) {
        // An id is looked up directly, without building a cache; an unknown id does nothing.
        CInstance* i = InstanceIdMap_Find(target);
        if (i != nullptr && DeactivatedOnly(i)) i->Activate();
        return;
    }
    const std::vector<CInstance*> cache = Instance_InactiveCache(nullptr, nullptr);
    for (CInstance* i : cache) {
        if (!DeactivatedOnly(i)) continue;
        // Matches the object itself and its descendants: with target 5, an instance of object 8 is
        // activated if 8 descends from 5.
        if (target == kAll || i->m_objectIndex == target ||
            (i->m_pObject != nullptr && i->m_pObject->IsDescendantOf(target)))
            i->Activate();
    }
}

void F_InstanceActivateRegion(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetNumber(result, 0);
    Region region = ReadRegion(args);
    Instance_InactiveCache(
        [](CInstance* i, void* context) {
            const auto* r = static_cast<const Region*>(context);
            // The flag is tested again because the instances were gathered before the callbacks,
            // and an earlier Activate may have changed this one.
            if (Outside(i, *r) != r->inside && DeactivatedOnly(i)) i->Activate();
        },
        &region);
}

// Binds the script names to the functions above with their argument counts. instance_destroy has
// -1 because it takes none, one or two arguments and reads argc itself.
void Function_Instance_Register() {
    Function_Add("instance_find", F_InstanceFind, 2, true);
    Function_Add("instance_exists", F_InstanceExists, 1, true);
    Function_Add("instance_number", F_InstanceNumber, 1, true);
    Function_Add("instance_position", F_InstancePosition, 3, true);
    Function_Add("instance_position_list", F_InstancePositionList, 5, true);
    Function_Add("instance_nearest", F_InstanceNearest, 3, true);
    Function_Add("instance_furthest", F_InstanceFurthest, 3, true);
    Function_Add("instance_place", F_InstancePlace, 3, true);
    Function_Add("instance_place_list", F_InstancePlaceList, 5, true);
    Function_Add("instance_create_depth", F_InstanceCreateDepth, 4, true);
    Function_Add("instance_create_layer", F_InstanceCreateLayer, 4, true);
    Function_Add("instance_copy", F_InstanceCopy, 1, true);
    Function_Add("instance_change", F_InstanceChange, 2, true);
    Function_Add("instance_destroy", F_InstanceDestroy, -1, true);
    Function_Add("position_empty", F_PositionEmpty, 2, true);
    Function_Add("position_meeting", F_PositionMeeting, 3, true);
    Function_Add("position_destroy", F_PositionDestroy, 2, true);
    Function_Add("position_change", F_PositionChange, 4, true);
    Function_Add("instance_id_get", F_InstanceIdGet, 1, true);
    Function_Add("instance_deactivate_all", F_InstanceDeactivateAll, 1, true);
    Function_Add("instance_deactivate_object", F_InstanceDeactivateObject, 1, true);
    Function_Add("instance_deactivate_region", F_InstanceDeactivateRegion, 6, true);
    Function_Add("instance_activate_all", F_InstanceActivateAll, 0, true);
    Function_Add("instance_activate_object", F_InstanceActivateObject, 1, true);
    Function_Add("instance_activate_region", F_InstanceActivateRegion, 5, true);
}
