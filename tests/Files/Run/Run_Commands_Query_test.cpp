// The collision queries of the run commands: the choice of search mode, tree and walk agreeing over
// one scene, notme, self put back after place tests, counting and distances.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/RValue.h"
#include "support/CommandWorld.h"
#include "support/ScriptErrors.h"

namespace {

// Adds nothing to the base fixture; each test builds its own scene with Object and Make. The
// search mode is steered through globals and object flags, so a test that sets g_AnyObjectManaged
// clears it again before it ends.
class QueryTest : public CommandWorldTest {};

// Fills the class-0 tree with entries of a flagged stand-in until its root is at least two levels up.
void GrowTree(CInstance* standIn) {
    // The entries are 5 wide, 20 apart and lie at y = 1000, so they overlap neither each other nor
    // an instance near the origin. The loop asks for the root's level on each pass instead of
    // assuming how many entries a node holds. The tree keeps pointers to standIn, which must
    // outlive them.
    CollisionTree* tree = Collision_GetTree(0);
    for (int32_t i = 0; tree->Root()->level < 2; ++i) {
        CollisionTree::Rect r{{float(i * 20), 1000.0f}, {float(i * 20 + 5), 1005.0f}};
        tree->Insert(r, standIn);
    }
}

TEST_F(QueryTest, SearchModeFollowsTheTargetTheObjectAndTheTrees) {
    struct Case {
        const char* name;
        std::function<int32_t(CObject*)> arrange; // returns the target
        int32_t mode;
        bool marked; // the object ends marked queried and its instance in the tree
    };
    // Declared outside the loop because a case captures it by reference and the grown tree points
    // to it.
    CInstance standIn(0, 0, 0, -1, false);
    standIn.m_instanceFlags = INSTANCE_FLAG_DELETED;
    // Each case starts with one instance of object 0. Once the tree is grown to root level 2, that
    // one instance is fewer than the tree is high, so the walk is chosen; the plain object at the
    // end meets a tree that was reset and gets the tree search.
    const std::vector<Case> cases = {
        {"managed object", [](CObject* o) { g_AnyObjectManaged = true; o->m_flags |= COBJECT_FLAG_MANAGED; return 0; },
         COLLISION_SEARCH_WALK, false},
        {"instance id", [](CObject*) { return 100001; }, COLLISION_SEARCH_WALK, false},
        {"no such object", [](CObject*) { return 7; }, COLLISION_SEARCH_NOTHING, false},
        {"noone", [](CObject*) { return -4; }, COLLISION_SEARCH_NOTHING, false},
        {"object without instances", [this](CObject*) { Object(1); return 1; }, COLLISION_SEARCH_NOTHING,
         false},
        {"fewer instances than the tree is high", [&](CObject*) { GrowTree(&standIn); return 0; },
         COLLISION_SEARCH_WALK, false},
        {"object with collision events", [](CObject* o) { o->m_flags |= COBJECT_FLAG_COLLISION_EVENTS; return 0; },
         COLLISION_SEARCH_TREE, false},
        {"object queried before", [](CObject* o) { o->m_flags |= COBJECT_FLAG_COLLISION_QUERIED; return 0; },
         COLLISION_SEARCH_TREE, false},
        {"trees hold all", [](CObject*) { g_CollisionTreeHoldsAll = true; return 0; }, COLLISION_SEARCH_TREE,
         false},
        {"plain object", [](CObject*) { return 0; }, COLLISION_SEARCH_TREE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh world inside one test. The framework has already called SetUp
        // once and calls TearDown once at the end, so tearing down first keeps the calls paired.
        TearDown();
        SetUp();
        CObject* object = Object(0);
        CInstance* instance = Make(object, 100001, 0, 0);
        const int32_t target = c.arrange(object);
        // Starts as a non-null pointer that is no real object, so a null result has to be written
        // by the call and cannot be a leftover. It is compared and not dereferenced.
        CObject* found = reinterpret_cast<CObject*>(&standIn);
        EXPECT_EQ(Collision_FindInstanceOfObject(target, &found), c.mode);
        // Targets from 0 to 99999 are object indices, larger ones are instance ids and negative
        // ones are special values. For the last two kinds the found object must come back null.
        const bool objectTarget = target >= 0 && target < 100000;
        EXPECT_EQ(found, objectTarget ? Object_Get(target) : nullptr);
        // The flag is checked just for the marked case, since the case queried before sets the
        // same flag in its own arrangement.
        EXPECT_EQ((object->m_flags & COBJECT_FLAG_COLLISION_QUERIED) != 0 && c.marked, c.marked);
        if (c.marked) {
            EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
        }
        g_AnyObjectManaged = false;
        Collision_ResetTrees(); // the stand-in's entries go before it does
    }
}

TEST_F(QueryTest, AllInstancesEnterTheTreesOnceAndOnlyThoseWithACollisionSprite) {
    CObject* object = Object(0);
    CInstance* withSprite = Make(object, 100001, 0, 0);
    CInstance* without = Make(object, 100002, 50, 0);
    without->m_spriteIndex = -1;
    // Target -3 means all instances, so there is no single object to report and null is passed for
    // it. The call also fills the trees as a side effect, which the checks below read.
    EXPECT_EQ(Collision_FindInstanceOfObject(-3, nullptr), COLLISION_SEARCH_TREE);
    EXPECT_TRUE(g_CollisionTreeHoldsAll);
    EXPECT_NE(object->m_flags & COBJECT_FLAG_COLLISION_QUERIED, 0u);
    EXPECT_NE(withSprite->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
    EXPECT_EQ(without->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
}

// Everything a list query appended, as instances.
std::vector<CInstance*> Listed(CDS_List& list) {
    std::vector<CInstance*> out;
    for (int32_t i = 0; i < list.Size(); ++i) {
        const RValue* v = list.GetItem(i);
        // The cast below relies on the pointer kind. ASSERT_EQ cannot be used here, as it returns
        // without a value and this function returns a vector.
        EXPECT_EQ(RValue_Kind(v), VALUE_PTR);
        out.push_back(static_cast<CInstance*>(v->ptr));
    }
    return out;
}

// One randomized scene of two related objects in two classes, some solid, queried in tree mode and in
// walk mode (the objects managed), each answer against a plain test of every instance.
TEST_F(QueryTest, TreeAndWalkGiveTheSameHitsOverOneScene) {
    CObject* parent = Object(0);
    CObject* child = Object(1, parent);
    // The fixed seed repeats the scene from run to run. Another standard library or compiler may
    // still place the instances differently, which is why the expected hits are computed from the
    // instances and not written out.
    std::mt19937 random(59);
    std::uniform_real_distribution<float> place(0.0f, 200.0f);
    std::vector<CInstance*> all;
    for (int32_t i = 0; i < 80; ++i) {
        uint32_t flags = (random() % 3 == 0) ? INSTANCE_FLAG_SOLID : 0;
        if (random() % 4 == 0) flags |= INSTANCE_FLAG_UI_LAYER;
        all.push_back(Make(random() % 2 == 0 ? parent : child, 100001 + i, place(random), place(random), flags));
    }
    // Self is one of the scene's instances, so a query without notme may answer self as well.
    CInstance* self = all[0];
    const int32_t selfClass = Collision_InstanceClass(self);

    struct Query {
        const char* name;
        // With a list the command appends its hits and answers null; with a null list it answers
        // one hit, or null for none. Both forms are run below.
        std::function<CInstance*(int32_t target, CDS_List* list)> run;
        std::function<bool(CInstance* candidate)> hit; // a plain test, filters included
    };
    const float x1 = 40, y1 = 30, x2 = 130, y2 = 110;
    // An offset of 2 lies well within an instance 10 pixels wide and high.
    const float px = all[5]->m_x + 2, py = all[5]->m_y + 2; // a point on an instance
    const float sx = all[7]->m_x + 2, sy = all[7]->m_y + 2; // a place on one
    // The rectangle command gets its corners in reverse order while the plain test gets them
    // sorted, so the command must cope with both. The point and ellipse commands take no class,
    // and their plain tests filter by none. The point query passes false for notme, so its test
    // does not leave self out.
    const std::vector<Query> queries = {
        {"rectangle",
         [&](int32_t t, CDS_List* l) { return Command_CollisionRectangle(self, selfClass, t, true, true, l, x2, y2, x1, y1); },
         [&](CInstance* c) { return c != self && Collision_InstanceClass(c) == selfClass && c->CollisionRectangle(x1, y1, x2, y2, true); }},
        {"line",
         [&](int32_t t, CDS_List* l) { return Command_CollisionLine(self, selfClass, t, true, true, l, x2, y1, x1, y2); },
         [&](CInstance* c) { return c != self && Collision_InstanceClass(c) == selfClass && c->CollisionLine(x2, y1, x1, y2, true); }},
        {"point", [&](int32_t t, CDS_List* l) { return Command_CollisionPoint(self, t, true, false, l, px, py); },
         [&](CInstance* c) { return c->CollisionPoint(px, py, true); }},
        {"ellipse", [&](int32_t t, CDS_List* l) { return Command_CollisionEllipse(self, t, true, true, l, x1, y1, x2, y2); },
         [&](CInstance* c) { return c != self && c->CollisionEllipse(x1, y1, x2, y2, true); }},
        {"position", [&](int32_t t, CDS_List* l) { return Command_InstancePosition(selfClass, t, l, px, py); },
         [&](CInstance* c) { return Collision_InstanceClass(c) == selfClass && c->CollisionPoint(px, py, true); }},
        {"place", [&](int32_t t, CDS_List* l) { return Command_InstancePlace(self, t, l, sx, sy); },
         [&](CInstance* c) {
             const float x = self->m_x, y = self->m_y;
             self->SetPosition(sx, sy);
             const bool hit = Collision_InstanceClass(c) == selfClass && CInstance::CollisionInstance(c, self, true);
             self->SetPosition(x, y);
             // Brings the box back in line with the restored position, since the next candidate
             // and the next query read it.
             self->ComputeBoundingBox(true);
             return hit;
         }},
    };
    // Object 0 is the parent, so its target takes in the child's instances too and expects the
    // same hits as -3. Target 1 expects the child's alone.
    for (const int32_t target : {0, 1, -3}) {
        for (const Query& q : queries) {
            SCOPED_TRACE(std::string(q.name) + " target " + std::to_string(target));
            std::vector<CInstance*> expected;
            for (CInstance* c : all)
                if ((target == -3 || c->m_pObject == child || target == 0) && q.hit(c)) expected.push_back(c);
            // Asked of -3 alone, because a query for the child may rightly find nothing.
            if (target == -3) {
                EXPECT_FALSE(expected.empty()) << "the scene is to give hits";
            }
            std::vector<std::vector<int32_t>> answers;
            for (const bool walk : {false, true}) {
                // The mode is no argument of the queries. Setting the global and the managed flag
                // on both objects forces the walk; clearing them lets the tree be used.
                g_AnyObjectManaged = walk;
                parent->m_flags = walk ? (parent->m_flags | COBJECT_FLAG_MANAGED) : (parent->m_flags & ~COBJECT_FLAG_MANAGED);
                child->m_flags = walk ? (child->m_flags | COBJECT_FLAG_MANAGED) : (child->m_flags & ~COBJECT_FLAG_MANAGED);
                CDS_List list;
                EXPECT_EQ(q.run(target, &list), nullptr) << "a list form answers null";
                EXPECT_EQ(Ids(Listed(list)), Ids(expected)) << (walk ? "walk" : "tree");
                CInstance* first = q.run(target, nullptr);
                EXPECT_EQ(first != nullptr, !expected.empty());
                if (first != nullptr) {
                    // Any true hit will do, as the two modes may come upon the instances in a
                    // different order.
                    EXPECT_TRUE(q.hit(first));
                }
            }
            g_AnyObjectManaged = false;
        }
    }
    // place_free: the solid ones of self's class, in both modes.
    for (const bool walk : {false, true}) {
        // Command_PlaceFree takes no target object, so just the global is switched here and the
        // object flags stay as they are.
        g_AnyObjectManaged = walk;
        for (CInstance* at : all) {
            // Shifted by 3, self overlaps the instance it is tried on, so the places give both
            // answers: blocked by a solid, or free where just non-solid ones, another class or
            // self's old place are met.
            const float x = at->m_x + 3, y = at->m_y + 3;
            bool blocked = false;
            for (CInstance* c : all) {
                if ((c->m_instanceFlags & INSTANCE_FLAG_SOLID) == 0 || c == self) continue;
                const float ox = self->m_x, oy = self->m_y;
                self->SetPosition(x, y);
                blocked = blocked || (Collision_InstanceClass(c) == selfClass && CInstance::CollisionInstance(c, self, true));
                self->SetPosition(ox, oy);
                // Without this the box would still fit the tried place when the next candidate or
                // the command is tested.
                self->ComputeBoundingBox(true);
            }
            EXPECT_EQ(Command_PlaceFree(self, x, y), !blocked) << (walk ? "walk " : "tree ") << at->m_id;
        }
    }
    g_AnyObjectManaged = false;
}

TEST_F(QueryTest, NotmeWithSelfsOwnIdAnswersNullWithoutSearching) {
    CObject* object = Object(0);
    CInstance* self = Make(object, 100001, 0, 0);
    // With notme, the one instance the target names is also the one left out, so the answer is
    // known beforehand. The unchanged probe count shows that no search ran, and the last call
    // finds self once notme is off.
    const int64_t before = Collision_QueryProbeCount();
    EXPECT_EQ(Command_CollisionRectangle(self, 0, self->m_id, false, true, nullptr, -5, -5, 20, 20), nullptr);
    EXPECT_EQ(Collision_QueryProbeCount(), before);
    EXPECT_EQ(Command_CollisionRectangle(self, 0, self->m_id, false, false, nullptr, -5, -5, 20, 20), self);
}

TEST_F(QueryTest, PlaceTestsPutSelfBackAndPlaceFreeSeesOnlyOtherSolids) {
    CObject* object = Object(0);
    CInstance* self = Make(object, 100001, 0, 0);
    Make(object, 100002, 50, 0, INSTANCE_FLAG_SOLID);
    Make(object, 100003, 100, 0);
    // A solid instance bearing self's id (a copy) never blocks self.
    Make(object, 100001, 150, 0, INSTANCE_FLAG_SOLID);
    for (const bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walk" : "tree");
        g_AnyObjectManaged = walk;
        object->m_flags = walk ? (object->m_flags | COBJECT_FLAG_MANAGED) : (object->m_flags & ~COBJECT_FLAG_MANAGED);
        const float left = self->m_bboxLeft, right = self->m_bboxRight;
        // Self is 10 wide: at 45 it reaches into the solid at 50, at 95 into the non-solid one at
        // 100, at 145 into the copy at 150, and at 300 it meets nothing. The non-solid one is
        // invisible to place_free but is found by the queries that name object 0.
        EXPECT_FALSE(Command_PlaceFree(self, 45, 0));
        EXPECT_TRUE(Command_PlaceFree(self, 95, 0)) << "not solid";
        EXPECT_TRUE(Command_PlaceFree(self, 145, 0)) << "self's id";
        EXPECT_NE(Command_InstancePlace(self, 0, nullptr, 95, 0), nullptr);
        EXPECT_TRUE(Command_PlaceMeeting(self, 0, 45, 0));
        EXPECT_FALSE(Command_PlaceMeeting(self, 0, 300, 0));
        EXPECT_TRUE(Command_PlaceEmpty(self, 0, 300, 0));
        EXPECT_FALSE(Command_PlaceEmpty(self, 0, 95, 0));
        // Compared exactly, because the old position and box must come back unchanged and not
        // merely close.
        EXPECT_EQ(self->m_x, 0.0f);
        EXPECT_EQ(self->m_y, 0.0f);
        EXPECT_EQ(self->m_bboxLeft, left);
        EXPECT_EQ(self->m_bboxRight, right);
    }
    g_AnyObjectManaged = false;
}

TEST_F(QueryTest, PlaceQueriesRefuseASelfThatIsNoInstance) {
    Make(Object(0), 100001, 0, 0);
    // An instance of object 0 exists, so the error comes from the null self and not from an empty
    // world.
    const std::vector<std::function<void()>> calls = {
        [] { Command_InstancePlace(nullptr, 0, nullptr, 0, 0); },
        [] { Command_PlaceEmpty(nullptr, 0, 0, 0); },
        [] { Command_PlaceFree(nullptr, 0, 0); },
        [] { Command_MoveContact(nullptr, true, 0, 0); },
        [] { Command_MoveSnap(nullptr, 16, 16); },
    };
    for (const auto& call : calls) {
        const auto raised = CaptureScriptError(call);
        // Has to be the fatal form, since the next line dereferences the optional.
        ASSERT_TRUE(raised.has_value());
        EXPECT_NE(raised->find("current self is not an instance"), std::string::npos) << *raised;
    }
}

TEST_F(QueryTest, InstanceNumberCountsChangesIntoTheObjectAndPendingActivations) {
    CObject* a = Object(0);
    CObject* b = Object(1);
    Make(a, 100001, 0, 0);
    CInstance* leaving = Make(a, 100002, 0, 0);
    CInstance* arriving = Make(b, 100003, 0, 0);
    Make(a, 100004, 0, 0, INSTANCE_FLAG_DELETED);
    // The two swap objects: 100002 goes from 0 to 1 and 100003 from 1 to 0. Nothing runs between
    // here and the counts, so these must follow the new index at once.
    leaving->SetObjectIndex(1);
    arriving->SetObjectIndex(0);
    // Being activated: still on the room's deactivated list, no longer flagged.
    CInstance* waking = m_world.AddInstance(a, 100005, INSTANCE_FLAG_CREATED | INSTANCE_FLAG_ON_INACTIVE_LIST, false, false);
    InstanceList_Add(&g_PendingDeactivationInstances, waking);
    EXPECT_EQ(Command_InstanceNumber(0), 3) << "100001, the arriving 100003 and the waking 100005";
    EXPECT_EQ(Command_InstanceNumber(1), 1) << "the leaving 100002";
    EXPECT_EQ(Command_InstanceNumber(100001), 1);
    EXPECT_EQ(Command_InstanceNumber(100004), 0);
    // Again 3, but of other instances: 100001, 100002 and 100003 whatever their object. The waking
    // 100005 is not on the active list and is left out here, though it counts for object 0.
    EXPECT_EQ(Command_InstanceNumber(-3), 3) << "the active list, less the deleted one";
    // Without a current room the counts answer 0. The global is set back at the end so that
    // whatever runs after the test finds the room again.
    CurrentRoom = nullptr;
    EXPECT_EQ(Command_InstanceNumber(-3), 0);
    EXPECT_EQ(Command_InstanceNumber(0), 0);
    CurrentRoom = &m_world.m_room;
}

TEST_F(QueryTest, NearestAndFurthestTakeTheFirstOnTiesAndNothingForAnId) {
    CObject* a = Object(0);
    CInstance* first = Make(a, 100001, 10, 0);
    CInstance* tie = Make(a, 100002, -10, 0);
    CInstance* far = Make(a, 100003, 100, 0);
    Make(a, 100004, 1, 0, INSTANCE_FLAG_DEACTIVATED);
    // Both 10 and -10 lie 10 away from 0, and the one made first wins. The deactivated instance at
    // 1 would be nearer but is passed over.
    EXPECT_EQ(Command_InstanceNearest(0, 0, 0), first);
    EXPECT_EQ(Command_InstanceNearest(-3, -9, 0), tie);
    EXPECT_EQ(Command_InstanceFurthest(0, 0, 0), far);
    EXPECT_EQ(Command_InstanceFurthest(-3, 45, 0), tie) << "-10 and 100 tie at 55 from 45: the first wins";
    // An instance id is no valid target here, even though 100001 exists; an object index that was
    // never made gives null as well.
    EXPECT_EQ(Command_InstanceNearest(100001, 0, 0), nullptr);
    EXPECT_EQ(Command_InstanceNearest(5, 0, 0), nullptr);
}

} // namespace
