/*
 * Answers script collision queries by packing the arguments into one shape record and running it
 * against instances, tile maps or an array that mixes both. The single form stops at the first
 * hit; the list form gathers hits in a temporary list, sorts them by distance if asked and appends
 * them to the script's ds_list. Both walk the target through AskTarget and AskOne, which choose
 * the instance commands or the tile-map tests by the kind of value. The tile-map tests at the end
 * are reached through g_InstanceTilemapCalls once Collision_InstallTilemapCalls has run.
 */
#include "Files/Function/Function_Collision.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_TilemapCollision.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// The hit as the script sees it: an instance handle for an instance, the handle itself otherwise.
RValue ScriptHit(const RValue* hit) {
    RValue out;
    if ((hit->kind & KIND_MASK) == VALUE_PTR) {
        const auto* instance = static_cast<const CInstance*>(hit->ptr);
        // A null pointer gives the handle -1 instead of being dereferenced.
        RValue_SetRef(&out, REFTYPE_INSTANCE, instance != nullptr ? instance->m_id : -1);
    } else {
        out = *hit;
    }
    return out;
}

// Sorting key for ordered lists. The square is enough, since it sorts in the same order as the
// distance itself: a hit at (13, 14) seen from (10, 10) gives 9 + 16 = 25. An instance is measured
// from its position and a tile map from its layer element's position, not from the tile that was
// met.
float SquaredDistance(const RValue* hit, float refX, float refY) {
    // Starting at the reference point gives distance 0 to a null instance or a value of another
    // kind, so these sort to the front.
    float x = refX, y = refY;
    if ((hit->kind & KIND_MASK) == VALUE_PTR) {
        if (const auto* instance = static_cast<const CInstance*>(hit->ptr)) {
            x = instance->m_x;
            y = instance->m_y;
        }
    } else if ((hit->kind & KIND_MASK) == VALUE_REF && RValue_RefType(hit) == REFTYPE_TILEMAP) {
        const CLayerElement* e = Layer_FindElementByID(Layer_GetTargetRoom(), RValue_RefIndex(hit), nullptr);
        // The handle is looked up again in the target room; one that no longer names a tile map
        // there counts as distance 0.
        if (e == nullptr || e->m_type != LayerElementKind_Tilemap) return 0.0f;
        x = static_cast<const CLayerTilemapElement*>(e)->m_x;
        y = static_cast<const CLayerTilemapElement*>(e)->m_y;
    }
    const float dx = x - refX, dy = y - refY;
    const float d = dx * dx + dy * dy;
    // A NaN would break the sort's ordering; such hits go last.
    return d == d ? d : std::numeric_limits<float>::infinity();
}

} // namespace

// Converts the raw hits to script values and appends them to dsList, whose earlier entries keep
// their places because only the new hits are sorted.
void Collision_ListToDsList(const CDS_List* hits, CDS_List* dsList, bool ordered, float refX, float refY) {
    if (hits == nullptr || dsList == nullptr) return;
    struct Entry {
        float distance;
        RValue value;
    };
    // Distances are worked out once here, before sorting, so the comparison doesn't repeat the
    // tile-map lookup.
    std::vector<Entry> entries;
    entries.reserve(size_t(hits->Size()));
    for (int32_t i = 0; i < hits->Size(); ++i) {
        const RValue* hit = hits->GetItem(i);
        entries.push_back({ordered ? SquaredDistance(hit, refX, refY) : 0.0f, ScriptHit(hit)});
    }
    // The stable sort keeps hits at equal distance in the order they were found. Unordered hits
    // skip it and keep that order too.
    if (ordered)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.distance < b.distance; });
    for (const Entry& e : entries) dsList->Add(&e.value);
}

// ---- The collision builtins ----

namespace {

enum class ShapeKind { Point, Rectangle, Ellipse, Line };

// What one builtin asks: the shape (a point uses x1, y1), prec and notme as read.
struct CollisionQuery {
    ShapeKind kind;
    float x1, y1, x2, y2;
    bool prec, notme;
    const char* handleError; // the builtin's message for a handle of another type
};

bool IsInstanceSelf(const CInstance* self) {
    return self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE;
}

bool IsTilemapHandle(const RValue* v) {
    return (v->kind & KIND_MASK) == VALUE_REF && RValue_RefType(v) == REFTYPE_TILEMAP;
}

// The instance side: the run command of the shape; with a list every hit goes there.
CInstance* AskInstances(CInstance* self, const CollisionQuery& q, int32_t target, CDS_List* list) {
    switch (q.kind) {
    case ShapeKind::Point: return Command_CollisionPoint(self, target, q.prec, q.notme, list, q.x1, q.y1);
    case ShapeKind::Rectangle:
        return Command_CollisionRectangle(self, Collision_ClassOf(self), target, q.prec, q.notme, list, q.x1, q.y1, q.x2,
                                          q.y2);
    case ShapeKind::Ellipse: return Command_CollisionEllipse(self, target, q.prec, q.notme, list, q.x1, q.y1, q.x2, q.y2);
    case ShapeKind::Line:
        return Command_CollisionLine(self, Collision_ClassOf(self), target, q.prec, q.notme, list, q.x1, q.y1, q.x2,
                                     q.y2);
    }
    return nullptr;
}

// The tile-map counterpart of AskInstances. It takes no notme, which concerns only the calling
// instance.
bool AskTilemap(const RValue* handle, const CollisionQuery& q, CDS_List* list) {
    switch (q.kind) {
    case ShapeKind::Point: return Tilemap_PointPlace(handle, list, q.prec, q.x1, q.y1);
    case ShapeKind::Rectangle: return Tilemap_CollisionRect(handle, list, q.prec, q.x1, q.y1, q.x2, q.y2);
    case ShapeKind::Ellipse: return Tilemap_CollisionEllipse(handle, list, q.prec, q.x1, q.y1, q.x2, q.y2);
    case ShapeKind::Line: return Tilemap_CollisionLine(handle, list, q.prec, q.x1, q.y1, q.x2, q.y2);
    }
    return false;
}

// One target value that is not an array. Without a list the first hit goes to *hit and ends the
// walk (true); with one every hit is gathered and the walk goes on.
bool AskOne(CInstance* self, const CollisionQuery& q, const RValue* value, bool fromArray, CDS_List* list,
            RValue* hit) {
    // Tile maps must be sorted out first, because the code below reads the value as an object or
    // instance number.
    if (IsTilemapHandle(value)) {
        if (!AskTilemap(value, q, list)) return false;
        if (hit != nullptr) *hit = *value;
        // In list mode the hit is already in the list, so false keeps the walk going to the next
        // element.
        return list == nullptr;
    }
    // Only a handle passed directly has its type checked. Array elements and plain numbers go on
    // to the instance query without this test.
    if (!fromArray && (value->kind & KIND_MASK) == VALUE_REF) {
        const int32_t type = RValue_RefType(value);
        if (type != REFTYPE_OBJECT && type != REFTYPE_INSTANCE) QxError(q.handleError, type);
    }
    CInstance* found = AskInstances(self, q, QxGetInt32(value, 0), list);
    // With a list the command has already stored what it met, so its return value must not end the
    // walk.
    if (found == nullptr || list != nullptr) return false;
    if (hit != nullptr) RValue_SetRef(hit, REFTYPE_INSTANCE, found->m_id);
    return true;
}

// Walks the target (an array element by element); true once a single query found its hit.
bool AskTarget(CInstance* self, const CollisionQuery& q, RValue* target, CDS_List* list, RValue* hit) {
    // Only the outer array is walked: an array inside it reaches AskOne as an ordinary value.
    if ((target->kind & KIND_MASK) != VALUE_ARRAY) return AskOne(self, q, target, false, list, hit);
    RValueArray* array = target->pArray;
    // The length is read again each time: a tile test's error handler could change the array.
    for (int32_t i = 0; array != nullptr && i < Array_GetLength(array); ++i) {
        // Works on a copy, so the element's value stays usable even if the array changes during
        // the query.
        const RValue element = *Array_GetElement(array, i);
        if (AskOne(self, q, &element, true, list, hit)) return true;
    }
    return false;
}

// The single-result form: the instance handle -4 unless something is met.
void CollisionSingleForm(RValue& result, CInstance* self, CollisionQuery q, RValue* target) {
    // Leaving out the caller makes sense only when the caller is a real instance; for any other
    // self the flag is dropped. The query is passed by value, so the change stays local.
    q.notme = q.notme && IsInstanceSelf(self);
    RValue_SetRef(&result, REFTYPE_INSTANCE, -4);
    RValue hit;
    // The result is replaced only on a hit, so an empty array or a miss keeps the -4 set above.
    if (AskTarget(self, q, target, nullptr, &hit)) result = hit;
}

// The list form: hits of every target element appended to the ds_list, the count as the result.
void CollisionListForm(RValue& result, CInstance* self, CollisionQuery q, RValue* target, const RValue* listArg,
                   bool ordered, float refX, float refY) {
    CDS_List* dsList = DsList_Get(QxGetInt32(listArg, 0));
    // Without a valid ds_list no query runs and the result is left as the caller set it.
    if (dsList == nullptr) return;
    q.notme = q.notme && IsInstanceSelf(self);
    // A separate list keeps the sort and the count to this call's hits: with 3 entries already in
    // the ds_list and 2 new hits, the list ends with 5 and the result is 2.
    CDS_List hits;
    AskTarget(self, q, target, &hits, nullptr);
    Collision_ListToDsList(&hits, dsList, ordered, refX, refY);
    RValue_SetReal(&result, double(hits.Size()));
}

// Relies on notme standing directly after prec in the arguments: with precArg 3, prec is args[3]
// and notme is args[4].
CollisionQuery Query(ShapeKind kind, float x1, float y1, float x2, float y2, const RValue* args, int32_t precArg,
                     const char* handleError) {
    return CollisionQuery{kind, x1, y1, x2, y2, QxGetBool(args, precArg), QxGetBool(args, precArg + 1), handleError};
}

constexpr const char* kCollisionTestError =
    "Collision test being called with handle that isn't a tilemap, instance or object %d\n";

float F(const RValue* args, int32_t i) {
    return QxGetFloat(args, i);
}

} // namespace

void F_CollisionPoint(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    // A point has no second corner, so the two zeros only fill the record and are not read.
    const CollisionQuery q = Query(ShapeKind::Point, F(args, 0), F(args, 1), 0, 0, args, 3,
                                   "collision_point being called with handle that isn't a tilemap, instance or object %d\n");
    CollisionSingleForm(result, self, q, &args[2]);
}

void F_CollisionPointList(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x = F(args, 0), y = F(args, 1);
    const CollisionQuery q =
        Query(ShapeKind::Point, x, y, 0, 0, args, 3,
              "collision_point_list being called with handle that isn't a tilemap, instance or object %d\n");
    // Ordered hits are sorted by their distance from the tested point.
    CollisionListForm(result, self, q, &args[2], &args[5], QxGetBool(args, 6), x, y);
}

void F_CollisionRectangle(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const CollisionQuery q =
        Query(ShapeKind::Rectangle, F(args, 0), F(args, 1), F(args, 2), F(args, 3), args, 5,
              "collision_rectangle being called with handle that isn't a tilemap, instance or object %d\n");
    CollisionSingleForm(result, self, q, &args[4]);
}

void F_CollisionRectangleList(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x1 = F(args, 0), y1 = F(args, 1), x2 = F(args, 2), y2 = F(args, 3);
    const CollisionQuery q =
        Query(ShapeKind::Rectangle, x1, y1, x2, y2, args, 5,
              "collision_rectangle_list being called with handle that isn't a tilemap, instance or object %d\n");
    // Distances are taken from the rectangle's centre: corners (0, 0) and (10, 20) give (5, 10).
    CollisionListForm(result, self, q, &args[4], &args[7], QxGetBool(args, 8), (x1 + x2) / 2.0f, (y1 + y2) / 2.0f);
}

void F_CollisionCircle(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x = F(args, 0), y = F(args, 1), r = F(args, 2);
    // A circle is asked as the ellipse that fills its bounding box: centre (50, 50) with radius 10
    // becomes the corners (40, 40) and (60, 60).
    const CollisionQuery q = Query(ShapeKind::Ellipse, x - r, y - r, x + r, y + r, args, 4, kCollisionTestError);
    CollisionSingleForm(result, self, q, &args[3]);
}

void F_CollisionCircleList(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x = F(args, 0), y = F(args, 1), r = F(args, 2);
    const CollisionQuery q = Query(ShapeKind::Ellipse, x - r, y - r, x + r, y + r, args, 4, kCollisionTestError);
    // The centre is passed on as given, with no need to work it out again from the box.
    CollisionListForm(result, self, q, &args[3], &args[6], QxGetBool(args, 7), x, y);
}

void F_CollisionEllipse(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const CollisionQuery q =
        Query(ShapeKind::Ellipse, F(args, 0), F(args, 1), F(args, 2), F(args, 3), args, 5, kCollisionTestError);
    CollisionSingleForm(result, self, q, &args[4]);
}

void F_CollisionEllipseList(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x1 = F(args, 0), y1 = F(args, 1), x2 = F(args, 2), y2 = F(args, 3);
    const CollisionQuery q = Query(ShapeKind::Ellipse, x1, y1, x2, y2, args, 5, kCollisionTestError);
    // Like the rectangle, the ellipse is given by its corners, so the reference point is their
    // midpoint.
    CollisionListForm(result, self, q, &args[4], &args[7], QxGetBool(args, 8), (x1 + x2) / 2.0f, (y1 + y2) / 2.0f);
}

void F_CollisionLine(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const CollisionQuery q =
        Query(ShapeKind::Line, F(args, 0), F(args, 1), F(args, 2), F(args, 3), args, 5,
              "collision_line being called with handle that isn't a tilemap, instance or object %d\n");
    CollisionSingleForm(result, self, q, &args[4]);
}

void F_CollisionLineList(RValue& result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x1 = F(args, 0), y1 = F(args, 1);
    const CollisionQuery q =
        Query(ShapeKind::Line, x1, y1, F(args, 2), F(args, 3), args, 5,
              "collision_line_list being called with handle that isn't a tilemap, instance or object %d\n");
    // Hits are ordered from the line's starting point, not its middle, so swapping the two ends
    // can reverse the list.
    CollisionListForm(result, self, q, &args[4], &args[7], QxGetBool(args, 8), x1, y1);
}

// ---- Place targets ----

int64_t Collision_PlaceTarget(CInstance* self, const RValue* target, float x, float y) {
    auto instanceHandle = [](const CInstance* found) {
        // Packs the reference type into the upper 32 bits and the instance id into the lower 32.
        // The id goes through uint32_t so that a negative one can't spread its sign bits over the
        // type.
        return found == nullptr ? int64_t(-1) : int64_t((uint64_t(uint32_t(REFTYPE_INSTANCE)) << 32) | uint32_t(found->m_id));
    };
    auto askOne = [&](const RValue* value) -> int64_t {
        // A tile map is returned as the raw bits of the handle that was passed in, so the caller
        // gets the same handle back.
        if (IsTilemapHandle(value)) return Tilemap_InstancePlace(self, value, nullptr, true, x, y) ? value->v64 : -1;
        return instanceHandle(Command_InstancePlace(self, QxGetInt32(value, 0), nullptr, x, y));
    };
    // Checked before any target is looked at, since both place tests work on the calling instance.
    if (!IsInstanceSelf(self)) {
        QxError("current self is not an instance");
        return -1;
    }
    if ((target->kind & KIND_MASK) == VALUE_ARRAY) {
        RValueArray* array = target->pArray;
        for (int32_t i = 0; array != nullptr && i < Array_GetLength(array); ++i) {
            // As in AskTarget, the element is copied and the length read afresh on each turn. The
            // first element that meets something decides the result, so the array's order matters.
            const RValue element = *Array_GetElement(array, i);
            const int64_t met = askOne(&element);
            if (met != -1) return met;
        }
        return -1;
    }
    // A direct handle must name an object or an instance; tile maps are let through to askOne, and
    // plain numbers skip the check.
    if ((target->kind & KIND_MASK) == VALUE_REF && !IsTilemapHandle(target)) {
        const int32_t type = RValue_RefType(target);
        if (type != REFTYPE_OBJECT && type != REFTYPE_INSTANCE) QxError(kCollisionTestError, type);
    }
    return askOne(target);
}

// ---- The instance builtins' tile-map tests ----

namespace {

// Wraps the bare tile-map number in a handle, as Tilemap_PointPlace expects one. It asks for a yes
// or no only: no list and no precise test.
bool InstancePointPlace(int32_t tilemap, float x, float y) {
    RValue handle;
    RValue_SetRef(&handle, REFTYPE_TILEMAP, tilemap);
    return Tilemap_PointPlace(&handle, nullptr, false, x, y);
}

bool InstancePlaceOnTilemap(int32_t tilemap, CInstance* self, float x, float y) {
    RValue handle;
    RValue_SetRef(&handle, REFTYPE_TILEMAP, tilemap);
    // The check on self comes first, so the tile-map test never runs for a null or non-instance
    // caller.
    return IsInstanceSelf(self) && Tilemap_InstancePlace(self, &handle, nullptr, true, x, y);
}

} // namespace

// Hands the two tests above to the instance code as function pointers, since they can't be named
// outside this source. Their order must match the fields of InstanceTilemapCalls.
void Collision_InstallTilemapCalls() {
    g_InstanceTilemapCalls = InstanceTilemapCalls{InstancePointPlace, InstancePlaceOnTilemap};
}
