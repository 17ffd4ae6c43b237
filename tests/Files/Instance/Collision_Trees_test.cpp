// Who is in the collision trees, the lazy refresh, the rebuild and the two collision lists.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"

namespace {

// A variable at file level because the lambda installed in g_RoomCalls captures nothing; a test
// switches rollback on simply by setting it.
bool g_rollback = false;

// Gives each test an empty set of trees, a world to put instances in and one shared 10 x 10
// sprite. The trees, lists, flags and room calls are globals, so what a test changes there has to
// be put back in TearDown.
class CollisionTreesTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // The whole table is copied before one entry is replaced, so TearDown can restore it
        // without knowing which entries a test touched.
        m_savedRoomCalls = g_RoomCalls;
        g_RoomCalls.rollbackActive = [] { return g_rollback; };
        g_rollback = false;
        m_world = std::make_unique<InstanceWorld>();
        m_sprite = Sprite_AddEmpty();
        CSprite* sprite = Sprite_Get(m_sprite);
        sprite->m_width = sprite->m_height = 10;
        // The sprite's right and bottom edges are inclusive: 0 to 9 covers ten pixels, so an
        // instance at y = 0 gets a box with bottom 10, as the messages in the invalid box test
        // show.
        sprite->m_bboxRight = sprite->m_bboxBottom = 9.0f;
        sprite->m_frameCount = 1;
        sprite->m_maskKind = SPRITE_MASK_RECTANGLE;
        Collision_ResetTrees();
    }
    void TearDown() override {
        // The instances go first, while their sprite, the trees and the replaced room calls are
        // all still in place; g_RoomCalls is restored only after that.
        m_world.reset();
        Sprite_FreeAll();
        Collision_ResetTrees();
        g_CollisionTreeHoldsAll = false;
        g_CollisionSkipMask = COLLISION_SKIP_MASK_INITIAL;
        g_RoomCalls = m_savedRoomCalls;
        ErrorStateFixture::TearDown();
    }

    // An instance of the object with the 10 x 10 sprite at (x, y), its box computed and entered when
    // it belongs in a tree.
    CInstance* Make(CObject* object, float x, float y, uint32_t flags = 0) {
        // Ids count up from 100001 within each test, so the first instance made has that id; the
        // expected messages of the invalid box test rely on it.
        CInstance* instance = m_world->AddInstance(object, m_nextId++, flags | INSTANCE_FLAG_CREATED);
        instance->m_spriteIndex = m_sprite;
        instance->m_x = x;
        instance->m_y = y;
        // The position was written straight to the fields, so nothing has followed it yet. Passing
        // true brings the tree up to date along with the box; passing false recomputes the box
        // alone and leaves the entry where it was.
        instance->ComputeBoundingBox(true);
        return instance;
    }

    // Searches the tree of one class and gathers each hit through the callback, whose true result
    // lets the search continue. The order is whatever the tree yields, so tests compare the result
    // with at most one instance, or just count it.
    static std::vector<CInstance*> Found(int32_t collisionClass, float x0, float y0, float x1, float y1) {
        std::vector<CInstance*> found;
        CollisionTree* tree = Collision_GetTree(collisionClass);
        int32_t count = 0;
        tree->Search(
            tree->Root(), CollisionTree::Rect{{x0, y0}, {x1, y1}}, count,
            [](CInstance* i, void* out) {
                static_cast<std::vector<CInstance*>*>(out)->push_back(i);
                return true;
            },
            &found);
        return found;
    }
    // Reads the instance's own flag, not the tree, so a test that has to know the two agree also
    // calls Found.
    static bool InTree(const CInstance* instance) {
        return (instance->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0;
    }

    std::unique_ptr<InstanceWorld> m_world;
    int32_t m_sprite = -1;
    int32_t m_nextId = 100001;
    RoomCalls m_savedRoomCalls{};
};

using Instances = std::vector<CInstance*>;

TEST_F(CollisionTreesTest, AnInstanceIsInTheTreeOnlyWhenSomethingCanAskForIt) {
    // Each row sets the object's flags, the instance's flags and the two global switches, then
    // says whether an entry is expected. Collisions enabled on the object is required but not
    // enough: the first row has it and stays out, while the sixth is solid without it and stays
    // out too. The last two rows differ only in rollback, which keeps a managed instance out.
    const struct {
        const char* what;
        uint32_t objectFlags;
        uint32_t instanceFlags;
        bool holdsAll;
        bool rollback;
        bool in;
    } cases[] = {
        {"neither solid nor collided with", COBJECT_FLAG_COLLISIONS_ENABLED, 0, false, false, false},
        {"solid", COBJECT_FLAG_COLLISIONS_ENABLED, INSTANCE_FLAG_SOLID, false, false, true},
        {"its object has Collision events", COBJECT_FLAG_COLLISIONS_ENABLED | COBJECT_FLAG_COLLISION_EVENTS, 0,
         false, false, true},
        {"its object was queried", COBJECT_FLAG_COLLISIONS_ENABLED | COBJECT_FLAG_COLLISION_QUERIED, 0, false, false,
         true},
        {"a query over all instances ran", COBJECT_FLAG_COLLISIONS_ENABLED, 0, true, false, true},
        {"its object takes no collisions", 0, INSTANCE_FLAG_SOLID, false, false, false},
        {"managed while rollback runs", COBJECT_FLAG_COLLISIONS_ENABLED, INSTANCE_FLAG_SOLID | INSTANCE_FLAG_MANAGED,
         false, true, false},
        {"managed without rollback", COBJECT_FLAG_COLLISIONS_ENABLED, INSTANCE_FLAG_SOLID | INSTANCE_FLAG_MANAGED,
         false, false, true},
    };
    int32_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Collision_ResetTrees();
        g_CollisionTreeHoldsAll = c.holdsAll;
        g_rollback = c.rollback;
        // A new object index for every row, so flags given to one row's object cannot affect the
        // next.
        CObject* object = m_world->AddObject(index++, "obj", nullptr, c.objectFlags);
        CInstance* instance = Make(object, 20.0f, 20.0f, c.instanceFlags);
        EXPECT_EQ(InTree(instance), c.in);
        EXPECT_EQ(Found(0, 0, 0, 100, 100), c.in ? Instances{instance} : Instances{});
        g_CollisionTreeHoldsAll = false;
        g_rollback = false;
        // Removal also clears the in-tree flag, so no instance still claims an entry when the next
        // round resets the trees.
        instance->RemoveFromCollisionTree();
    }
}

TEST_F(CollisionTreesTest, InstancesOfDifferentClassesAreInDifferentTrees) {
    CObject* object = m_world->AddObject(0, "obj", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED);
    // The layer code sets the class flags when it places an instance; here they are set afterwards.
    auto onLayer = [&](uint32_t layerFlags) {
        CInstance* instance = Make(object, 0, 0, INSTANCE_FLAG_SOLID);
        // Make has already entered the instance under class 0. It has to come out before its flags
        // change, because the flags decide the class and the old entry would otherwise stay behind
        // in the first tree.
        instance->RemoveFromCollisionTree();
        instance->m_instanceFlags |= layerFlags;
        instance->ComputeBoundingBox(true);
        return instance;
    };
    CInstance* room = onLayer(0);
    CInstance* ui = onLayer(INSTANCE_FLAG_UI_LAYER);
    // With both layer flags set the GUI flag decides: the instance lands in class 2 and is not
    // found in class 1.
    CInstance* gui = onLayer(INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_GUI_LAYER);
    EXPECT_EQ(Found(0, 0, 0, 5, 5), Instances{room});
    EXPECT_EQ(Found(1, 0, 0, 5, 5), Instances{ui});
    EXPECT_EQ(Found(2, 0, 0, 5, 5), Instances{gui});
    EXPECT_EQ(Collision_ClassOf(gui), 2);
    EXPECT_EQ(Collision_ClassOf(nullptr), 0);
}

TEST_F(CollisionTreesTest, ADeactivatedInstanceKeepsItsEntryAndARebuildLeavesItOut) {
    // The rebuild and an instance's release reach the room through the calls installed at start-up.
    ASSERT_NE(g_RoomCalls.currentRoom, nullptr);
    ASSERT_NE(g_RoomCalls.unlinkInstance, nullptr);
    CObject* object = m_world->AddObject(0, "obj", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED);
    CInstance* instance = Make(object, 0, 0, INSTANCE_FLAG_SOLID);
    instance->Deactivate();
    EXPECT_TRUE(InTree(instance));
    EXPECT_EQ(Found(0, 0, 0, 5, 5), Instances{instance});
    Collision_RebuildTrees(true);
    EXPECT_FALSE(InTree(instance));
    EXPECT_TRUE(Found(0, 0, 0, 5, 5).empty());
    // This list is global, so it is emptied here and not carried over into the next test.
    InstanceList_Free(&g_PendingDeactivationInstances);
}

TEST_F(CollisionTreesTest, MovingTwiceInAStepRefreshesTheEntryOnceAtTheNextRefresh) {
    CObject* object = m_world->AddObject(0, "obj", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED);
    CInstance* instance = Make(object, 0, 0, INSTANCE_FLAG_SOLID);
    // Making the instance may already have queued it; starting from an empty list makes the count
    // below stand for the two moves alone.
    CollisionList_Clear(&g_CollisionDirtyList);
    instance->SetPosition(100, 0);
    instance->SetPosition(200, 0);
    EXPECT_EQ(g_CollisionDirtyList.count, 1);
    EXPECT_EQ(Found(0, 0, 0, 5, 5), Instances{instance}) << "the entry waits for the refresh";
    Collision_RefreshDirty();
    EXPECT_TRUE(g_CollisionDirtyList.Empty());
    EXPECT_TRUE(Found(0, 0, 0, 5, 5).empty());
    // The stop at x = 100 never gets an entry, since the refresh works from the box as it is then,
    // not from each move in turn.
    EXPECT_TRUE(Found(0, 100, 0, 105, 5).empty());
    EXPECT_EQ(Found(0, 200, 0, 205, 5), Instances{instance});
}

TEST_F(CollisionTreesTest, ABoxRecomputedDuringASearchLeavesTheTreeAndIsPutRightByTheNextRefresh) {
    CObject* object = m_world->AddObject(0, "obj", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED);
    CInstance* instance = Make(object, 0, 0, INSTANCE_FLAG_SOLID);
    CollisionList_Clear(&g_CollisionDirtyList); // as a refresh leaves it
    CollisionTree* tree = Collision_GetTree(0);
    // Stands in for a search in progress. While it is set, recomputing the box must leave the
    // tree's nodes alone, so the change is queued on the dirty list instead.
    tree->m_searching = true;
    instance->m_x = 300;
    instance->ComputeBoundingBox(true);
    tree->m_searching = false;
    EXPECT_EQ(Found(0, 0, 0, 5, 5), Instances{instance}) << "the tree was not touched";
    EXPECT_TRUE(instance->IsCollisionDirty()) << "queued again for the next refresh";
    Collision_RefreshDirty();
    EXPECT_TRUE(Found(0, 0, 0, 5, 5).empty());
    EXPECT_EQ(Found(0, 300, 0, 305, 5), Instances{instance});
}

TEST_F(CollisionTreesTest, ARemoveAfterTheBoxChangedStillFindsTheEntry) {
    CObject* object = m_world->AddObject(0, "obj", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED);
    std::vector<CInstance*> crowd;
    // Forty boxes, 10 wide and 20 apart, from x = 0 to x = 780, so none overlap. The one at index
    // 17 is entered at x = 340.
    for (int32_t i = 0; i < 40; ++i) crowd.push_back(Make(object, float(i * 20), 0, INSTANCE_FLAG_SOLID));
    CInstance* moved = crowd[17];
    moved->m_x = 5000; // the box follows, the entry stays under the old box
    moved->ComputeBoundingBox(false);
    // The current box now lies at x = 5000, but the entry is still stored for 340 to 350. A
    // removal that searched by the current box alone would miss it and leave a pointer in the
    // tree.
    moved->RemoveFromCollisionTree();
    EXPECT_FALSE(InTree(moved));
    // The area is wide enough to cover both the old and the new place, so a leftover entry would
    // show up wherever it was.
    const Instances all = Found(0, -1e6f, -1e6f, 1e6f, 1e6f);
    EXPECT_EQ(all.size(), 39u);
    EXPECT_EQ(std::count(all.begin(), all.end(), moved), 0);
}

TEST_F(CollisionTreesTest, TheRebuildForgetsQueriesAndLeavesSkippedInstancesOut) {
    CObject* queried = m_world->AddObject(
        0, "queried", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED | COBJECT_FLAG_COLLISION_QUERIED);
    CObject* solid = m_world->AddObject(1, "solid", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED);
    CInstance* asked = Make(queried, 0, 0);
    CInstance* plain = Make(solid, 0, 0, INSTANCE_FLAG_SOLID);
    CInstance* waiting = Make(solid, 0, 0, INSTANCE_FLAG_SOLID);
    CInstance* managed = Make(solid, 0, 0, INSTANCE_FLAG_SOLID | INSTANCE_FLAG_MANAGED);
    // Set after Make, so the instance is already in the tree and it is the rebuild that has to
    // leave it out.
    waiting->m_instanceFlags |= INSTANCE_FLAG_DEFERRED_DESTROY;

    // With false the rebuild keeps the queried flag, so the instance that is in the tree only for
    // that reason stays in.
    Collision_RebuildTrees(false);
    EXPECT_NE(queried->m_flags & COBJECT_FLAG_COLLISION_QUERIED, 0u);
    EXPECT_TRUE(InTree(asked));
    EXPECT_FALSE(InTree(waiting));

    g_CollisionSkipMask |= INSTANCE_FLAG_MANAGED;
    // With true the queried flags are cleared before membership is decided. The instance of the
    // queried object is not solid and so loses its place, while the plain one stays because it is
    // solid.
    Collision_RebuildTrees(true);
    EXPECT_EQ(queried->m_flags & COBJECT_FLAG_COLLISION_QUERIED, 0u);
    EXPECT_FALSE(InTree(asked)) << "its object is asked for no more";
    EXPECT_FALSE(InTree(managed));
    EXPECT_EQ(Found(0, 0, 0, 5, 5), Instances{plain});
    // Every active instance waits for a refresh (the skipped ones are passed over by it).
    EXPECT_TRUE(asked->IsCollisionDirty() && plain->IsCollisionDirty());
}

TEST_F(CollisionTreesTest, MovesQueueOnTheListsTheObjectNeedsNewestFirstAndAResetEmptiesThem) {
    CObject* events = m_world->AddObject(
        0, "events", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED | COBJECT_FLAG_COLLISION_EVENTS);
    CObject* queried = m_world->AddObject(
        1, "queried", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED | COBJECT_FLAG_COLLISION_QUERIED);
    CObject* plain = m_world->AddObject(2, "plain", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED);
    CInstance* a = Make(events, 0, 0);
    CInstance* b = Make(queried, 0, 0);
    CInstance* c = Make(plain, 0, 0);
    // Empties whatever Make queued, so the lists below reflect only the moves.
    Collision_ResetTrees();
    // The moves run a, b, c. New entries go to the front, but c is never queued, so b ends up
    // first.
    for (CInstance* i : {a, b, c}) i->SetPosition(50, 50);
    EXPECT_TRUE(a->IsCollisionDirty() && a->IsQueuedForCollisionEvents());
    EXPECT_TRUE(b->IsCollisionDirty() && !b->IsQueuedForCollisionEvents());
    EXPECT_FALSE(c->IsCollisionDirty() || c->IsQueuedForCollisionEvents()) << "nothing can ask for it";
    EXPECT_EQ(g_CollisionDirtyList.Front(), b);
    a->SetPosition(60, 60);
    EXPECT_EQ(g_CollisionDirtyList.Front(), a) << "moved to the front";
    // An instance already on the list is moved, not added again, so the count stays at 2 after the
    // third queued move.
    EXPECT_EQ(g_CollisionDirtyList.count, 2);
    Collision_ResetTrees();
    EXPECT_TRUE(g_CollisionDirtyList.Empty() && g_CollisionEventList.Empty());
    EXPECT_FALSE(a->IsCollisionDirty() || a->IsQueuedForCollisionEvents());
}

TEST_F(CollisionTreesTest, AnInvalidBoxIsAnErrorAndNeverReachesTheTree) {
    LoadedGame(true);
    CObject* object = m_world->AddObject(4, "obj_nan", nullptr, COBJECT_FLAG_COLLISIONS_ENABLED);
    CInstance* instance = Make(object, 0, 0, INSTANCE_FLAG_SOLID);
    ASSERT_TRUE(InTree(instance));
    // Each row spoils one field and gives the exact message. A NaN x reaches only left and right,
    // an infinite y scale only top and bottom, and a NaN angle all four, because rotation mixes
    // both axes.
    const struct {
        const char* what;
        void (*spoil)(CInstance*);
        const char* message;
    } cases[] = {
        {"a NaN x", [](CInstance* i) { i->m_x = std::nanf(""); },
         "Attempting to set Instance id 100001 with Object Index 4 (obj_nan) with invalid bound top 0.000000 bottom "
         "10.000000 left nan right nan\n"},
        // 0 times infinity is the NaN with the sign bit set.
        {"an infinite y scale", [](CInstance* i) { i->m_imageYScale = INFINITY; },
         "Attempting to set Instance id 100001 with Object Index 4 (obj_nan) with invalid bound top -nan bottom -nan "
         "left 0.000000 right 10.000000\n"},
        {"a NaN angle", [](CInstance* i) { i->m_imageAngle = std::nanf(""); },
         "Attempting to set Instance id 100001 with Object Index 4 (obj_nan) with invalid bound top nan bottom nan "
         "left nan right nan\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the fields are put back, with no recompute, so each row starts from good values
        // while the tree still holds the entry made at the start.
        instance->m_x = instance->m_y = 0.0f;
        instance->m_imageXScale = instance->m_imageYScale = 1.0f;
        instance->m_imageAngle = 0.0f;
        c.spoil(instance);
        EXPECT_EQ(CaptureScriptError([&] { instance->ComputeBoundingBox(true); }), c.message);
        // The wide search shows there is still exactly one entry, and the narrow one after it
        // shows that the entry has not moved.
        EXPECT_EQ(Found(0, -1e6f, -1e6f, 1e6f, 1e6f), Instances{instance});
        EXPECT_EQ(Found(0, 0, 0, 5, 5), Instances{instance}) << "the entry keeps its last good box";
    }
    // Without an object the name is left out.
    CInstance* loose = m_world->AddInstance(nullptr, 100050, INSTANCE_FLAG_CREATED);
    loose->m_spriteIndex = m_sprite;
    loose->m_x = std::nanf("");
    EXPECT_EQ(CaptureScriptError([&] { loose->ComputeBoundingBox(true); }),
              "Attempting to set Instance id 100050 with Object Index -1 with invalid bound top 0.000000 bottom "
              "10.000000 left nan right nan\n");
}

} // namespace
