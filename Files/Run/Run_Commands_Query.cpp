// The collision queries of the run commands: the choice between a tree search and a walk, the region,
// position and place queries, the counting and the distance queries.
#include <cfloat>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Run/Run_Commands_Internal.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// As a target this value takes in every instance: OfTarget accepts any candidate for it, and Walk
// goes through the room's active list.
constexpr int32_t kTargetAll = -3;
// Targets from here up are instance ids, smaller ones object indices: 99999 is looked up as an
// object, 100000 as a single instance.
constexpr int32_t kFirstInstanceId = 100000;

// Running total of candidates reached by tree searches and walks, counted before any filter, so
// skipped candidates count too.
int64_t s_probes = 0;

bool Flagged(const CInstance* instance) {
    return (instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0;
}

// Level of the root, or 0 while the class has no tree. A height of 0 never makes an instance count
// look small, so without trees the choice does not fall on the walk for that reason.
int32_t TreeHeight(int32_t collisionClass) {
    const CollisionTree* tree = g_CollisionTrees[collisionClass];
    return tree != nullptr ? tree->Root()->level : 0;
}

// Checked only when a search for all targets fills the trees; the fill for a single object enters
// its instances without it.
bool HasCollisionSprite(const CInstance* instance) {
    return Sprite_Exists(instance->MaskSpriteIndex());
}

// Puts the instance into the tree of its class with its box (recomputed when stale).
void EnterTree(CInstance* instance) {
    if ((instance->m_instanceFlags & g_CollisionSkipMask) != 0) return;
    // The box must be current before it is normalised for the entry, otherwise the tree would file
    // the instance under its old place.
    if ((instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->ComputeBoundingBox(false);
    // The flag keeps an instance from being inserted twice, so callers may pass instances that are
    // already in a tree.
    if ((instance->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0) return;
    Collision_GetTree(Collision_InstanceClass(instance))->Insert(Collision_NormalisedBox(instance), instance);
    instance->m_instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;
}

// An object target also accepts instances of its descendants. An id target compares ids only and
// never looks at the object.
bool OfTarget(const CInstance* candidate, int32_t target) {
    if (target == kTargetAll) return true;
    if (target >= kFirstInstanceId) return candidate->m_id == target;
    return candidate->m_objectIndex == target ||
           (candidate->m_pObject != nullptr && candidate->m_pObject->IsDescendantOf(target));
}

// The list receives the raw instance pointer as a VALUE_PTR, not the instance's id.
void AppendPtr(CDS_List* list, CInstance* instance) {
    RValue value;
    value.ptr = instance;
    value.flags = 0;
    value.kind = VALUE_PTR;
    list->Add(&value);
}

// Where hits go: the list, or the first hit ends the search.
struct Hits {
    // Null selects the first-hit mode. With a list each hit is appended and the search runs to its
    // end.
    CDS_List* list;
    CInstance* first = nullptr;
    // False when the search is to stop.
    bool Take(CInstance* instance) {
        if (list != nullptr) {
            AppendPtr(list, instance);
            return true;
        }
        // Answering false is what ends both the tree search and the walk, so later candidates are
        // not tested.
        first = instance;
        return false;
    }
    // In list mode the result is null even after hits: with three hits the list grows by three and
    // the caller still gets null. Callers that need a yes or no must therefore pass no list.
    CInstance* Result() const { return list != nullptr ? nullptr : first; }
};

// A tree search: the tree's busy flag is set for its duration, however it ends.
class SearchScope {
public:
    explicit SearchScope(CollisionTree* tree) : m_tree(tree), m_saved(tree->m_searching) { tree->m_searching = true; }
    // Puts back the earlier value instead of false, so a search nested in another on the same tree
    // does not clear the outer one's flag.
    ~SearchScope() { m_tree->m_searching = m_saved; }
    SearchScope(const SearchScope&) = delete;
    SearchScope& operator=(const SearchScope&) = delete;

private:
    CollisionTree* m_tree;
    bool m_saved;
};

// One query's test of a candidate, for the tree's callback.
struct TreeQuery {
    // May be null, as in Command_TreePointHit; the self filters then have to be off or check for
    // it.
    CInstance* self;
    int32_t target;
    bool notme;
    bool skipSelfId;  // place_empty: a candidate with self's id is passed over too
    bool solidOnly;   // place_free
    Hits* hits;
    // Points to a RegionShape for the region tests and is null for the place tests, which take the
    // shape from self. The caller keeps it alive until the search returns.
    const void* shape;
    bool (*test)(CInstance* candidate, const TreeQuery& query);
};

// Callback for each entry the tree search reaches. True means go on, whether the candidate was
// rejected or added to a list; false comes only from Hits::Take on a first hit. The flag and
// identity filters run before the shape test, so that test sees only candidates that could count.
bool TreeCandidate(CInstance* candidate, void* context) {
    const auto& query = *static_cast<const TreeQuery*>(context);
    ++s_probes;
    if (candidate->m_objectKind != OBJECT_KIND_INSTANCE || Flagged(candidate)) return true;
    if (!OfTarget(candidate, query.target)) return true;
    // This compares pointers while the next filter compares ids, so only the next one also passes
    // over a different instance that bears self's id.
    if (query.notme && candidate == query.self) return true;
    if (query.skipSelfId && query.self != nullptr && candidate->m_id == query.self->m_id) return true;
    if (query.solidOnly && (candidate->m_instanceFlags & INSTANCE_FLAG_SOLID) == 0) return true;
    if (!query.test(candidate, query)) return true;
    return query.hits->Take(candidate);
}

void SearchRect(int32_t collisionClass, const CollisionTree::Rect& rect, TreeQuery* query) {
    // Moved instances are brought up to date before the search reads the tree, and before the busy
    // flag is set. The count is only there because Search asks for it; hits travel through the
    // query.
    Collision_RefreshDirty();
    CollisionTree* tree = Collision_GetTree(collisionClass);
    SearchScope scope(tree);
    int32_t count = 0;
    tree->Search(tree->Root(), rect, count, &TreeCandidate, query);
}

// Sorts each axis by itself, so the corners may come in any order: (10, 5) and (2, 8) give min (2,
// 5) and max (10, 8).
CollisionTree::Rect Rect(float x1, float y1, float x2, float y2) {
    CollisionTree::Rect r;
    r.min[0] = x1 < x2 ? x1 : x2;
    r.max[0] = x1 < x2 ? x2 : x1;
    r.min[1] = y1 < y2 ? y1 : y2;
    r.max[1] = y1 < y2 ? y2 : y1;
    return r;
}

// The walk: the active list (-3), the one instance of an id, or the object's with-children list. Each
// successor is read before the visit; the visit answers false to stop.
template <class F> void Walk(int32_t target, const CObject* object, F&& visit) {
    if (target == kTargetAll) {
        if (CurrentRoom == nullptr) return;
        for (CInstance* instance = CurrentRoom->m_pActiveFirst; instance != nullptr;) {
            // The visit may unlink the instance, after which its own link could no longer be
            // followed.
            CInstance* next = instance->m_pRoomNext;
            ++s_probes;
            if (!visit(instance)) return;
            instance = next;
        }
        return;
    }
    if (target >= kFirstInstanceId) {
        CInstance* instance = InstanceIdMap_Find(target);
        // An id that is not in the map gives no visit, and so no hit. The visit's answer is
        // ignored because there is nothing further to stop.
        if (instance != nullptr) {
            ++s_probes;
            visit(instance);
        }
        return;
    }
    // A caller whose object lookup failed can pass the null on; the walk then visits nothing.
    if (object == nullptr) return;
    for (const CObjectInstanceNode* node = object->m_withChildren.m_pFirst; node != nullptr;) {
        const CObjectInstanceNode* next = node->m_pNext;
        ++s_probes;
        if (!visit(node->m_pInstance)) return;
        node = next;
    }
}

// The four corners of a region query.
struct Region {
    // Corners are kept as the caller gave them. Only the box for the tree search is sorted, while
    // the shape tests get the original order.
    float x1, y1, x2, y2;
    bool precise;
};

// The region queries share everything but the shape test and whether they filter by class and use
// the tree.
enum class Shape { Point, Rectangle, Ellipse, Line };

bool ShapeTest(CInstance* candidate, Shape shape, const Region& r) {
    switch (shape) {
    case Shape::Point: return candidate->CollisionPoint(r.x1, r.y1, r.precise);
    case Shape::Rectangle: return candidate->CollisionRectangle(r.x1, r.y1, r.x2, r.y2, r.precise);
    case Shape::Ellipse: return candidate->CollisionEllipse(r.x1, r.y1, r.x2, r.y2, r.precise);
    case Shape::Line: return candidate->CollisionLine(r.x1, r.y1, r.x2, r.y2, r.precise);
    }
    // Reached only for a value outside the enumerators, which counts as no hit.
    return false;
}

// Carries shape and region through the untyped pointer of TreeQuery; TreeRegionTest casts it back,
// so a query with that test must point to this type.
struct RegionShape {
    Shape shape;
    Region region;
};

bool TreeRegionTest(CInstance* candidate, const TreeQuery& query) {
    const auto* s = static_cast<const RegionShape*>(query.shape);
    return ShapeTest(candidate, s->shape, s->region);
}

// The class is -1 for the point and ellipse queries: every class, and always a walk.
CInstance* RegionQuery(CInstance* self, int32_t collisionClass, int32_t target, bool notme, CDS_List* list,
                       Shape shape, const Region& region) {
    if (CurrentRoom == nullptr) return nullptr;
    // Only self could be found, and self is not wanted.
    if (notme && self != nullptr && target == self->m_id) return nullptr;
    CObject* object = nullptr;
    // This does more than choose: it may mark the object and enter its instances into the trees,
    // so it has to run before the search.
    int32_t mode = Collision_FindInstanceOfObject(target, &object);
    if (mode == COLLISION_SEARCH_NOTHING) return nullptr;
    // Overrides a tree answer, since a tree holds one class only and these queries want all of
    // them. An unknown or empty target has already returned above.
    if (collisionClass < 0) mode = COLLISION_SEARCH_WALK;
    Hits hits{list};
    if (mode == COLLISION_SEARCH_TREE) {
        const RegionShape s{shape, region};
        TreeQuery query{self, target, notme, false, false, &hits, &s, &TreeRegionTest};
        // A line searches along itself instead of through its bounding box, so it does the refresh
        // and sets the busy flag here, as SearchRect does for the other shapes.
        if (shape == Shape::Line) {
            Collision_RefreshDirty();
            CollisionTree* tree = Collision_GetTree(collisionClass);
            SearchScope scope(tree);
            // The line is handed over as start and extent, running left to right. From (8, 1) to
            // (2, 5) it becomes start (2, 5) with extent (6, -4), so the x extent is not negative.
            const bool leftFirst = region.x1 <= region.x2;
            const float x0 = leftFirst ? region.x1 : region.x2, y0 = leftFirst ? region.y1 : region.y2;
            const float x1 = leftFirst ? region.x2 : region.x1, y1 = leftFirst ? region.y2 : region.y1;
            int32_t count = 0;
            tree->SearchLine(tree->Root(), CollisionTree::Line{x0, y0, x1 - x0, y1 - y0}, count, &TreeCandidate,
                             &query);
        } else {
            SearchRect(collisionClass, Rect(region.x1, region.y1, region.x2, region.y2), &query);
        }
        return hits.Result();
    }
    // Applies the same filters as TreeCandidate except the target check, which the choice of list
    // in Walk already settles.
    Walk(target, object, [&](CInstance* candidate) {
        if (Flagged(candidate)) return true;
        // The walked lists mix the classes, whereas a tree search gets this filter from the choice
        // of tree. A class of -1 lets every candidate through.
        if (collisionClass >= 0 && Collision_InstanceClass(candidate) != collisionClass) return true;
        if (notme && candidate == self) return true;
        if (!ShapeTest(candidate, shape, region)) return true;
        return hits.Take(candidate);
    });
    return hits.Result();
}

bool IsInstance(const CInstance* self) {
    return self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE;
}

// Self already stands at the queried place when this runs, because the caller holds a StandIn; no
// coordinates are needed.
bool TreePlaceTest(CInstance* candidate, const TreeQuery& query) {
    return CInstance::CollisionInstance(candidate, query.self, true);
}

// Self at (x, y) against the target: the core of instance_place, place_meeting and place_empty.
CInstance* PlaceQuery(CInstance* self, int32_t target, CDS_List* list, float x, float y, bool skipSelfId) {
    CObject* object = nullptr;
    const int32_t mode = Collision_FindInstanceOfObject(target, &object);
    if (mode == COLLISION_SEARCH_NOTHING) return nullptr;
    const int32_t collisionClass = Collision_InstanceClass(self);
    Hits hits{list};
    // Moves self for the rest of the function and puts it back on every return. It must come
    // before the box is computed, or the search would cover self's old place.
    StandIn standIn(self, x, y);
    if (mode == COLLISION_SEARCH_TREE) {
        // The refresh may already have renewed self's box; if it is still stale it is computed
        // here, since that box becomes the search area.
        Collision_RefreshDirty();
        if ((self->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) self->ComputeBoundingBox(true);
        // Self is excluded by pointer, as it may itself be in the tree it searches.
        TreeQuery query{self, target, true, skipSelfId, false, &hits, nullptr, &TreePlaceTest};
        SearchRect(collisionClass, Collision_NormalisedBox(self), &query);
        return hits.Result();
    }
    Walk(target, object, [&](CInstance* candidate) {
        if (Flagged(candidate) || Collision_InstanceClass(candidate) != collisionClass) return true;
        if (!CInstance::CollisionInstance(candidate, self, true)) return true;
        return hits.Take(candidate);
    });
    return hits.Result();
}

} // namespace

StandIn::StandIn(CInstance* self, float x, float y)
    : m_self(self), m_x(self->m_x), m_y(self->m_y), m_left(self->m_bboxLeft), m_top(self->m_bboxTop),
      m_right(self->m_bboxRight), m_bottom(self->m_bboxBottom),
      m_boxStale(self->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) {
    // Position, box and stale bit are saved in the initialisers, before this move can change them.
    self->SetPosition(x, y);
}

StandIn::~StandIn() {
    // The move back comes first because it may touch the box and the stale bit; both are then
    // overwritten with the saved values.
    m_self->SetPosition(m_x, m_y);
    // The tree entry follows at the next refresh: the move back queued the instance for one.
    m_self->m_bboxLeft = m_left;
    m_self->m_bboxTop = m_top;
    m_self->m_bboxRight = m_right;
    m_self->m_bboxBottom = m_bottom;
    // The box is as current as it was: a box the test recomputed at the same place must not pass the
    // stale one it replaced for current.
    m_self->m_instanceFlags = (m_self->m_instanceFlags & ~INSTANCE_FLAG_BBOX_DIRTY) | m_boxStale;
}

// Raises the error itself, so callers only return their own neutral answer: null from
// instance_place, false from the place checks.
bool Command_RequireSelf(CInstance* self) {
    if (IsInstance(self)) return true;
    QxError("current self is not an instance");
    return false;
}

// Chooses how a target is searched and prepares the trees when a tree is chosen. The out object is
// set only for a known object index and stays null for ids and for -3. An id always gives a walk,
// whether or not the instance exists.
int32_t Collision_FindInstanceOfObject(int32_t target, CObject** out) {
    if (out != nullptr) *out = nullptr;
    if (target >= kFirstInstanceId) return COLLISION_SEARCH_WALK;
    if (target == kTargetAll) {
        if (g_CollisionTreeHoldsAll) return COLLISION_SEARCH_TREE;
        // From here on the trees count as complete, so the fill below runs once and later searches
        // for all targets return at the check above.
        g_CollisionTreeHoldsAll = true;
        Object_ForEach([](CObject* object) {
            // Objects with either flag are passed over, as their instances were tracked earlier.
            // Only each object's own instances are entered, because every object gets its turn
            // here.
            if ((object->m_flags & (COBJECT_FLAG_COLLISION_EVENTS | COBJECT_FLAG_COLLISION_QUERIED)) != 0) return;
            object->m_flags |= COBJECT_FLAG_COLLISION_QUERIED;
            for (const CObjectInstanceNode* node = object->m_instances.m_pFirst; node != nullptr; node = node->m_pNext)
                if (HasCollisionSprite(node->m_pInstance)) EnterTree(node->m_pInstance);
        });
        return COLLISION_SEARCH_TREE;
    }
    CObject* object = Object_Get(target);
    if (object == nullptr) return COLLISION_SEARCH_NOTHING;
    if (out != nullptr) *out = object;
    // Managed instances can be kept out of the trees by g_CollisionSkipMask, so a tree search
    // could miss them.
    if (g_AnyObjectManaged && (object->m_flags & COBJECT_FLAG_MANAGED) != 0) return COLLISION_SEARCH_WALK;
    // Includes instances of descendants. With roots at levels 3 and 1, a count of 2 is walked,
    // while a count of 3 goes on to the trees.
    const int32_t count = object->m_withChildren.m_count;
    if (count == 0) return COLLISION_SEARCH_NOTHING;
    // A few instances are cheaper to test directly than to look up.
    if (count < TreeHeight(0) || count < TreeHeight(1)) return COLLISION_SEARCH_WALK;
    if ((object->m_flags & (COBJECT_FLAG_COLLISION_EVENTS | COBJECT_FLAG_COLLISION_QUERIED)) != 0 ||
        g_CollisionTreeHoldsAll)
        return COLLISION_SEARCH_TREE;
    // First tree search for this object: it is marked so that later queries skip the fill, then
    // its instances and those of its descendants are entered. EnterTree passes over any that are
    // already in.
    object->MarkCollisionRelevant();
    for (const CObjectInstanceNode* node = object->m_withChildren.m_pFirst; node != nullptr; node = node->m_pNext)
        EnterTree(node->m_pInstance);
    return COLLISION_SEARCH_TREE;
}

void Collision_SetManagedSkip() {
    // The mask is changed before the rebuild because EnterTree reads it only on entry; entries
    // made under the old mask would otherwise stay as they were.
    g_CollisionSkipMask |= INSTANCE_FLAG_MANAGED;
    Collision_RebuildTrees(true);
}

void Collision_ClearManagedSkip() {
    g_CollisionSkipMask &= ~INSTANCE_FLAG_MANAGED;
    Collision_RebuildTrees(true);
}

// The total is not reset here; to measure one query, take the difference of two readings.
int64_t Collision_QueryProbeCount() {
    return s_probes;
}

CInstance* Command_CollisionPoint(CInstance* self, int32_t target, bool precise, bool notme, CDS_List* list,
                                  float x, float y) {
    // The second corner repeats the point, and the class of -1 makes this a walk over all classes.
    return RegionQuery(self, -1, target, notme, list, Shape::Point, Region{x, y, x, y, precise});
}

CInstance* Command_CollisionRectangle(CInstance* self, int32_t collisionClass, int32_t target, bool precise,
                                      bool notme, CDS_List* list, float x1, float y1, float x2, float y2) {
    // A class out of range falls back to 0. A negative one must not get through, since RegionQuery
    // reads it as every class and gives up the tree.
    if (collisionClass < 0 || collisionClass >= COLLISION_CLASS_COUNT) collisionClass = 0;
    return RegionQuery(self, collisionClass, target, notme, list, Shape::Rectangle, Region{x1, y1, x2, y2, precise});
}

CInstance* Command_CollisionEllipse(CInstance* self, int32_t target, bool precise, bool notme, CDS_List* list,
                                    float x1, float y1, float x2, float y2) {
    return RegionQuery(self, -1, target, notme, list, Shape::Ellipse, Region{x1, y1, x2, y2, precise});
}

CInstance* Command_CollisionLine(CInstance* self, int32_t collisionClass, int32_t target, bool precise,
                                 bool notme, CDS_List* list, float x1, float y1, float x2, float y2) {
    if (collisionClass < 0 || collisionClass >= COLLISION_CLASS_COUNT) collisionClass = 0;
    return RegionQuery(self, collisionClass, target, notme, list, Shape::Line, Region{x1, y1, x2, y2, precise});
}

CInstance* Command_InstancePosition(int32_t collisionClass, int32_t target, CDS_List* list, float x, float y) {
    // Only an object index is looked up; for -3 and for ids Walk does not use the object. An
    // unknown index leaves it null and the answer is no hit.
    const CObject* object = target == kTargetAll || target >= kFirstInstanceId ? nullptr : Object_Get(target);
    Hits hits{list};
    Walk(target, object, [&](CInstance* candidate) {
        if (Flagged(candidate) || Collision_InstanceClass(candidate) != collisionClass) return true;
        if (!candidate->CollisionPoint(x, y, true)) return true;
        return hits.Take(candidate);
    });
    return hits.Result();
}

bool Command_PositionOccupied(int32_t collisionClass, int32_t target, float x, float y) {
    // The null list matters: with a list the result would be null even when something was hit.
    return Command_InstancePosition(collisionClass, target, nullptr, x, y) != nullptr;
}

// Uses two points: (searchX, searchY) picks the entries from the tree, and (x, y) is the point
// tested precisely against them. It goes straight to the tree without preparing it for the target,
// so only instances already entered can be found.
CInstance* Command_TreePointHit(int32_t collisionClass, int32_t target, float searchX, float searchY, float x,
                                float y) {
    if (collisionClass < 0 || collisionClass >= COLLISION_CLASS_COUNT) collisionClass = 0;
    Hits hits{nullptr};
    const RegionShape s{Shape::Point, Region{x, y, x, y, true}};
    TreeQuery query{nullptr, target, false, false, false, &hits, &s, &TreeRegionTest};
    SearchRect(collisionClass, Rect(searchX, searchY, searchX, searchY), &query);
    return hits.Result();
}

CInstance* Command_InstancePlace(CInstance* self, int32_t target, CDS_List* list, float x, float y) {
    if (!Command_RequireSelf(self)) return nullptr;
    return PlaceQuery(self, target, list, x, y, false);
}

bool Command_PlaceMeeting(CInstance* self, int32_t target, float x, float y) {
    return Command_InstancePlace(self, target, nullptr, x, y) != nullptr;
}

// A target that is unknown or has no instances leaves the place empty and gives true; a self that
// is no instance gives false.
bool Command_PlaceEmpty(CInstance* self, int32_t target, float x, float y) {
    if (!Command_RequireSelf(self)) return false;
    return PlaceQuery(self, target, nullptr, x, y, true) == nullptr;
}

bool Command_PlaceFree(CInstance* self, float x, float y) {
    if (!Command_RequireSelf(self)) return false;
    const int32_t collisionClass = Collision_InstanceClass(self);
    Hits hits{nullptr};
    // Once any object is managed the trees may lack instances that could block self, so the active
    // list is walked instead.
    if (!g_AnyObjectManaged) {
        StandIn standIn(self, x, y);
        Collision_RefreshDirty();
        if ((self->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) self->ComputeBoundingBox(true);
        // Looks for solid instances of any object. The first one found settles the answer, and the
        // search stops there.
        TreeQuery query{self, kTargetAll, true, true, true, &hits, nullptr, &TreePlaceTest};
        SearchRect(collisionClass, Collision_NormalisedBox(self), &query);
        return hits.first == nullptr;
    }
    StandIn standIn(self, x, y);
    Walk(kTargetAll, nullptr, [&](CInstance* candidate) {
        if (Flagged(candidate) || (candidate->m_instanceFlags & INSTANCE_FLAG_SOLID) == 0) return true;
        // As in the tree: an instance bearing self's id (a copy of self) never blocks it.
        if (candidate->m_id == self->m_id || Collision_InstanceClass(candidate) != collisionClass) return true;
        if (!CInstance::CollisionInstance(candidate, self, true)) return true;
        return hits.Take(candidate);
    });
    return hits.first == nullptr;
}

int32_t Command_InstanceNumber(int32_t target) {
    CRoom* room = CurrentRoom;
    if (room == nullptr) return 0;
    int32_t count = 0;
    if (target == kTargetAll) {
        // The room's list can still hold instances that are flagged inactive, so each one is
        // checked before it counts.
        for (const CInstance* i = room->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
            if (!Flagged(i)) ++count;
        return count;
    }
    if (target >= kFirstInstanceId) {
        const CInstance* instance = InstanceIdMap_Find(target);
        return instance != nullptr && !Flagged(instance) ? 1 : 0;
    }
    const CObject* object = Object_Get(target);
    if (object == nullptr) return 0;
    // An instance waiting for an object change is left out of the list pass, where it would still
    // count under its former place; the relink pass below judges it by its object index instead.
    constexpr uint32_t kLeaving = INSTANCE_INACTIVE_MASK | INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
    for (const CObjectInstanceNode* node = object->m_withChildren.m_pFirst; node != nullptr; node = node->m_pNext)
        if ((node->m_pInstance->m_instanceFlags & kLeaving) == 0) ++count;
    // The queue holds instances of any object, so each has to be matched against the target.
    for (int32_t i = 0; i < g_PendingRelinkInstances.m_count; ++i) {
        const CInstance* instance = g_PendingRelinkInstances.m_pItems[i];
        if (!Flagged(instance) && OfTarget(instance, target)) ++count;
    }
    for (int32_t i = 0; i < g_PendingDeactivationInstances.m_count; ++i) {
        const CInstance* instance = g_PendingDeactivationInstances.m_pItems[i];
        // Only queued instances that already sit on the inactive list count here; the others are
        // passed over to avoid counting them a second time.
        if ((instance->m_instanceFlags & INSTANCE_FLAG_ON_INACTIVE_LIST) != 0 && !Flagged(instance) &&
            OfTarget(instance, target))
            ++count;
    }
    return count;
}

namespace {

// The live instance of the target whose squared distance from (x, y) beats all before it.
template <class Better> CInstance* ByDistance(int32_t target, float x, float y, float start, Better better) {
    // An id target gives null even if that instance is alive; distances are compared only among an
    // object's instances or all of them.
    if (target >= kFirstInstanceId || CurrentRoom == nullptr) return nullptr;
    const CObject* object = target == kTargetAll ? nullptr : Object_Get(target);
    // A null object is expected for -3 but means an unknown index otherwise.
    if (target != kTargetAll && object == nullptr) return nullptr;
    CInstance* found = nullptr;
    float best = start;
    Walk(target, object, [&](CInstance* candidate) {
        if (Flagged(candidate)) return true;
        const float dx = x - candidate->m_x, dy = y - candidate->m_y;
        // Squared distances keep the same order as true ones, so no root is taken. From (0, 0), an
        // instance at (3, 4) and one at (5, 0) both give 25; as the comparison is strict, the one
        // visited first is kept.
        const float d = dx * dx + dy * dy;
        if (better(d, best)) {
            best = d;
            found = candidate;
        }
        return true;
    });
    return found;
}

} // namespace

CInstance* Command_InstanceNearest(int32_t target, float x, float y) {
    // Starting at FLT_MAX lets the first ordinary distance win; one that overflows to infinity is
    // not taken.
    return ByDistance(target, x, y, FLT_MAX, [](float d, float best) { return d < best; });
}

CInstance* Command_InstanceFurthest(int32_t target, float x, float y) {
    // Squared distances are never negative, so from -1 even an instance exactly at (x, y), with
    // distance 0, is found. A start of 0 would miss it.
    return ByDistance(target, x, y, -1.0f, [](float d, float best) { return d > best; });
}
