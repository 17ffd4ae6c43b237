/*
 * Casts rays against the bodies of chosen instances and has the current room's physics world draw
 * its debug view. Each builtin fetches the world through RoomWorld first and raises an error when
 * there is none. The ray cast walks its targets with ForEachTarget and tests each body against the
 * segment; it either appends every hit at once or keeps the nearest one and appends it at the end.
 * AppendHit turns a hit into a script struct, so the result becomes an array only once something
 * was hit.
 */
#include "Files/Function/Function_PhysicsInspect.h"

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceIterator.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"

namespace function_physics_inspect {
namespace {

constexpr const char kNoWorld[] = "The current room does not have a physics world representation";

// Null both without a current room and with a room that has no physics world, so callers need a
// single check.
PhysicsWorld* RoomWorld() {
    return CurrentRoom != nullptr ? CurrentRoom->m_pPhysicsWorld : nullptr;
}

// The fraction is the hit's place along the ray, 0 at its start and 1 at its end; AppendHit
// derives the hit point from it.
struct RayHit {
    PhysicsVec2 normal;
    float fraction;
    int32_t instance;
};

// Appends the hit's struct to the result, making the result an array first when it is not one.
void AppendHit(RValue& result, const RayHit& hit, double x1, double y1, double x2, double y2) {
    if (RValue_ArrayLength(&result) < 0) RValue_MakeArrayOfReals(&result, 0, nullptr);
    RValue item;
    RValue_SetUndefined(&item);
    RValue_NewObject(&item);
    QxStruct_Init(&item);
    QxObjectBase* o = item.pObj;
    const double f = double(hit.fraction);
    o->AddReal("normalX", double(hit.normal.x), PROPERTY_DEFAULT);
    o->AddReal("normalY", double(hit.normal.y), PROPERTY_DEFAULT);
    // Interpolates the script's own end points, so no world scale is involved: x1 = 100, x2 = 300
    // and a fraction of 0.25 give 100 + 200 * 0.25 = 150.
    o->AddReal("hitpointX", x1 + (x2 - x1) * f, PROPERTY_DEFAULT);
    o->AddReal("hitpointY", y1 + (y2 - y1) * f, PROPERTY_DEFAULT);
    o->AddReal("fraction", f, PROPERTY_DEFAULT);
    o->AddReal("instance", double(hit.instance), PROPERTY_DEFAULT);
    RValue_ArrayPush(&result, &item);
    RValue_Destroy(&item);
}

// Calls visit on every instance the target reaches, stopping at the first entry that is not an
// instance or that is both deleted and waiting for its deferred destruction.
template <typename Visit> void ForEachTarget(CInstance* self, CInstance* other, int32_t target, Visit visit) {
    constexpr uint32_t kGone = INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEFERRED_DESTROY;
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other, false);
    while (QxObjectBase* o = InstanceIterator_Get(&it)) {
        // The iterator moves on before visit runs, so the walk no longer depends on the entry
        // being visited.
        InstanceIterator_Next(&it);
        if (o->m_objectKind != OBJECT_KIND_INSTANCE) return;
        auto* instance = static_cast<CInstance*>(o);
        if ((instance->m_instanceFlags & kGone) == kGone) return;
        visit(instance);
    }
}

} // namespace

void F_Raycast(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    PhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        QxError("physics_raycast() %s", kNoWorld);
        return;
    }
    if (argc < 5) {
        QxError("physics_raycast() :: must have at least 5 parameters");
        return;
    }
    const double x1 = QxGetReal(args, 0), y1 = QxGetReal(args, 1);
    const double x2 = QxGetReal(args, 2), y2 = QxGetReal(args, 3);
    // An explicit undefined counts as an argument left out: all hits off here, and a maximum
    // fraction of 1 below.
    const bool allHits = argc >= 6 && RValue_Kind(&args[5]) != VALUE_UNDEFINED && QxGetBool(args, 5);
    const double maxFraction =
        argc >= 7 && RValue_Kind(&args[6]) != VALUE_UNDEFINED ? QxGetReal(args, 6) : 1.0;

    // Tells an empty nearest from a real hit, since the zeroed fraction would otherwise look like
    // a hit at the ray's start.
    bool kept = false;
    RayHit nearest{};
    const auto cast = [&](CInstance* instance) {
        // An instance without a body is passed over and does not end the walk.
        if (instance->m_pPhysicsObject == nullptr) return;
        RayHit hit{{0.0f, 0.0f}, 0.0f, instance->m_id};
        if (!world->RayCastObject(instance->m_pPhysicsObject, float(x1), float(y1), float(x2), float(y2),
                                  float(maxFraction), &hit.normal, &hit.fraction))
            return;
        if (allHits) {
            // Hits are appended in target order, not sorted by distance.
            AppendHit(result, hit, x1, y1, x2, y2);
        } else if (!kept || hit.fraction < nearest.fraction) {
            // An equal fraction later keeps the hit found first.
            nearest = hit;
            kept = true;
        }
    };
    // The targets: an array stands for its elements in order, anything else for itself.
    RValue* targets = &args[4];
    if (RValue_Kind(targets) == VALUE_ARRAY) {
        const int32_t count = RValue_ArrayLength(targets);
        for (int32_t i = 0; i < count; ++i) {
            RValue* element = Array_GetElementRef(targets, i);
            if (element == nullptr) break;
            // One element can reach many instances. The lambda's state spans all elements, so the
            // single hit kept is the nearest over the whole array.
            ForEachTarget(self, other, QxGetInt32(element, 0), cast);
        }
    } else {
        ForEachTarget(self, other, QxGetInt32(args, 4), cast);
    }
    if (!allHits && kept) AppendHit(result, nearest, x1, y1, x2, y2);
}

void F_WorldDrawDebug(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const uint32_t flags = QxGetUint32(args, 0);
    PhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        QxError(kNoWorld);
        return;
    }
    world->DrawDebug(flags);
}

void F_DrawDebug(RValue&, CInstance* self, CInstance*, int32_t, RValue*) {
    PhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        QxError(kNoWorld);
        return;
    }
    // The kind is checked before the body is read, because self's static type alone does not prove
    // that it is an instance.
    const QxObjectBase* object = self;
    if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE) return;
    if (self->m_pPhysicsObject != nullptr) world->DrawBodyDebug(self->m_pPhysicsObject);
}

} // namespace function_physics_inspect
