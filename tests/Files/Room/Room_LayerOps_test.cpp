// Layer operations: ids, the order of layers and of elements, removal, deletion, depth changes with
// merging, finds, moving elements, first use and release, and the layers' part of room changes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Files/Object/CEvent.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GC.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"

namespace {

// Saves and restores the layer globals and hooks a test changes.
class LayerOpsTest : public ::testing::Test {
protected:
    // The hooks and id counters are process-wide globals, so they are copied here before a test
    // can touch them. s_test has to be set as well, because RecordEvent is static and reaches the
    // running fixture only through it.
    void SetUp() override {
        m_savedRoomCalls = g_RoomCalls;
        m_savedElementCalls = g_LayerElementCalls;
        m_savedLastId = g_LayerLastID;
        m_savedMaxLoaded = g_LayerMaxLoadedID;
        m_savedDeleted = g_InstancesDeletedWaiting;
        s_test = this;
    }
    // The order matters: UI layers that ClearLayers left on the queue and the layer script
    // instance are released first, while the test's own hooks are still installed. Only then do
    // the saved hooks and counters return, and s_test goes null last because RecordEvent
    // dereferences it without a check.
    void TearDown() override {
        Layer_FreeQueuedLayers();
        Layer_EndScriptInstance();
        g_RoomCalls = m_savedRoomCalls;
        g_LayerElementCalls = m_savedElementCalls;
        g_LayerLastID = m_savedLastId;
        g_LayerMaxLoadedID = m_savedMaxLoaded;
        g_InstancesDeletedWaiting = m_savedDeleted;
        s_test = nullptr;
    }

    CRoom& Room() { return m_world.m_room; }
    // An instance in the id map only, not yet on any layer.
    CInstance* NewInstance(int32_t id, uint32_t flags = 0) { return m_world.AddInstance(nullptr, id, flags, false, false); }
    CLayerSpriteElement* AddSprite(CLayer* layer, const char* name = nullptr) {
        CLayerSpriteElement* e = Layer_AllocSpriteElement();
        e->m_pName = name;
        Layer_AddElement(&Room(), layer, e);
        return e;
    }
    // The order is written before the element is added because a UI layer picks the element's
    // place at the moment it is linked; setting m_order afterwards would not move it.
    CLayerElement* AddOrdered(CLayer* layer, int32_t order) {
        CLayerElement* e = Layer_AllocSpriteElement();
        e->m_order = order;
        Layer_AddElement(&Room(), layer, e);
        return e;
    }
    // Returns the elements head first and checks the list on the way. The backward walk inserts at
    // the front, so both vectors should read the same. The checks are EXPECTs, so a broken link or
    // count is reported and the caller still gets the forward order to compare.
    static std::vector<CLayerElement*> Elements(const CLayer* layer) {
        std::vector<CLayerElement*> out;
        for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) out.push_back(e);
        // The backward links agree with the forward ones.
        std::vector<CLayerElement*> back;
        for (CLayerElement* e = layer->m_pElementLast; e != nullptr; e = e->m_pPrev) back.insert(back.begin(), e);
        EXPECT_EQ(out, back);
        EXPECT_EQ(int32_t(out.size()), layer->m_elementCount);
        return out;
    }
    // Does for the room's layer list what Elements does for one layer: compares both directions
    // and the stored count on each call, so tests that compare Layers() also check the links.
    std::vector<CLayer*> Layers() {
        std::vector<CLayer*> out;
        for (CLayer* l = Room().m_pLayerFirst; l != nullptr; l = l->m_pNext) out.push_back(l);
        std::vector<CLayer*> back;
        for (CLayer* l = Room().m_pLayerLast; l != nullptr; l = l->m_pPrev) back.insert(back.begin(), l);
        EXPECT_EQ(out, back);
        EXPECT_EQ(int32_t(out.size()), Room().m_layerCount);
        return out;
    }

    // Events the fake event hook saw: (instance id, event type).
    static void RecordEvent(CInstance* instance, int32_t type, int32_t) {
        // The event is stored before the nested delete runs, so events raised by that delete come
        // after it in m_events. A test that sets m_deleteOnDestroy thereby re-enters Layer_Delete
        // from inside an instance's destruction.
        s_test->m_events.push_back({instance->m_id, type});
        if (type == EVENT_TYPE_DESTROY && s_test->m_deleteOnDestroy >= 0)
            Layer_Delete(&s_test->Room(), s_test->m_deleteOnDestroy);
    }

    InstanceWorld m_world;
    std::vector<std::pair<int32_t, int32_t>> m_events;
    // -1 turns the nested delete off. With a layer id of 0 or more, each Destroy event asks for
    // that layer to be deleted.
    int32_t m_deleteOnDestroy = -1;
    // The event hook receives an instance and two numbers but no fixture, so this pointer is how
    // the static function finds the test's data.
    static LayerOpsTest* s_test;

private:
    RoomCalls m_savedRoomCalls{};
    LayerElementCalls m_savedElementCalls{};
    int32_t m_savedLastId = 0;
    int32_t m_savedMaxLoaded = 0;
    int32_t m_savedDeleted = 0;
};
LayerOpsTest* LayerOpsTest::s_test = nullptr;

// ---- Ids ----

TEST_F(LayerOpsTest, NewLayersCountOnFromTheHigherOfTheLastAndTheLoadedIds) {
    // The first new id is the larger of the two counters plus one. With last 7 and loaded 500 it
    // is 501; with last 600 and loaded 500 it is 601; with nothing loaded, 3 gives 4. The second
    // layer then takes the next number.
    struct Case {
        int32_t last, loaded, first;
    } cases[] = {{0, 500, 501}, {7, 500, 501}, {600, 500, 601}, {3, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // Both counters are set again in each case because creating layers advances g_LayerLastID,
        // which would otherwise carry over into the next row.
        g_LayerLastID = c.last;
        Layer_SetMaxId(c.loaded);
        CLayer* a = Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
        CLayer* b = Layer_CreateAtDepth(&Room(), 10);
        EXPECT_EQ(a->m_id, c.first);
        EXPECT_EQ(b->m_id, c.first + 1);
        EXPECT_EQ(g_LayerLastID, c.first + 1);
        EXPECT_EQ(Layer_FindByID(&Room(), c.first), a);
        // The first two cases both hand out 501 and 502, so the room must be emptied between them;
        // otherwise a lookup by id could meet the earlier case's layer.
        Room().ClearLayers();
    }
}

TEST_F(LayerOpsTest, ElementIdsKeepRisingAcrossRoomsAndAreNeverReused) {
    // Two checks work together over 18 ids (3 rounds, 2 rooms, 3 elements): the set rejects a
    // repeated id and previous demands a strict rise. Both live outside the loops, so a counter
    // kept per room or restarted by ClearLayers would fail.
    std::set<int32_t> seen;
    int32_t previous = -1;
    for (int32_t round = 0; round < 3; ++round) {
        CRoom other;
        for (CRoom* room : {&Room(), &other}) {
            CLayer* layer = Layer_Create(room, 0, "Assets", LayerKind_Room);
            for (int32_t i = 0; i < 3; ++i) {
                const int32_t id = Layer_AddElement(room, layer, Layer_AllocSpriteElement());
                EXPECT_GT(id, previous);
                EXPECT_TRUE(seen.insert(id).second);
                previous = id;
            }
            room->ClearLayers();
        }
    }
}

// ---- Order ----

TEST_F(LayerOpsTest, LayersGoByKindThenDepthAndEqualDepthsKeepCreationOrder) {
    struct Make {
        int32_t kind, depth;
    };
    // In the second row the two UI kinds form one group ahead of the room layers. Within it depth
    // 10 comes before 1000000, and the view layer (index 3) precedes the gui layer (index 4) at
    // equal depth because it was made first. The room layers follow with -100 before -5, which
    // gives 3, 4, 1, 2, 0.
    struct Case {
        const char* what;
        std::vector<Make> made;
        std::vector<int32_t> order; // indices into made, head first
    } cases[] = {
        {"room layers",
         {{LayerKind_Room, 100}, {LayerKind_Room, 100}, {LayerKind_Room, 100}, {LayerKind_Room, 50}, {LayerKind_Room, 150}},
         {3, 0, 1, 2, 4}},
        {"UI layers lead",
         {{LayerKind_Room, -5}, {LayerKind_UIGui, 1000000}, {LayerKind_Room, -100}, {LayerKind_UIView, 10},
          {LayerKind_UIGui, 10}},
         {3, 4, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CLayer*> made;
        for (const Make& m : c.made) made.push_back(Layer_Create(&Room(), m.depth, nullptr, m.kind));
        std::vector<CLayer*> expected;
        for (int32_t i : c.order) expected.push_back(made[size_t(i)]);
        EXPECT_EQ(Layers(), expected);
        // ClearLayers would put the UI layers of the second row on the queue for the next room, so
        // this test drops its layers with FreeLayers instead.
        Room().FreeLayers();
    }
}

TEST_F(LayerOpsTest, RoomLayersKeepActiveInstancesThenOtherElementsThenDeactivatedInstances) {
    CLayer* layer = Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
    CLayerSpriteElement* s = AddSprite(layer);
    CInstance* a = NewInstance(100001);
    Layer_AddInstance(&Room(), layer, a, 0);
    // Element ids come from a counter that holds the next id to give out, so one less is the id of
    // the element just made for the instance.
    CLayerElement* ea = Layer_FindElementByID(&Room(), g_LayerNextElementID - 1, nullptr);
    CLayerBackgroundElement* b = Layer_AllocBackgroundElement();
    Layer_AddElement(&Room(), layer, b);
    // A new element goes to the front of its own group, not of the whole layer. The background
    // therefore lands ahead of the older sprite but still behind the active instance.
    EXPECT_EQ(Elements(layer), (std::vector<CLayerElement*>{ea, b, s}));
    CInstance* i = NewInstance(100002);
    Layer_AddInstance(&Room(), layer, i, 0);
    CLayerElement* ei = layer->m_pElementFirst;
    EXPECT_EQ(Elements(layer), (std::vector<CLayerElement*>{ei, ea, b, s}));

    // A deactivated instance at the tail stays behind the other elements.
    CInstance* d = NewInstance(100003);
    // The instance is added while still active, so its element is at the head and can be picked up
    // there. Setting the flag alone moves nothing; Layer_RepositionInstanceElement is what carries
    // the element to the tail.
    Layer_AddInstance(&Room(), layer, d, 0);
    CLayerElement* ed = layer->m_pElementFirst;
    d->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    Layer_RepositionInstanceElement(&Room(), d);
    CLayerTextElement* t = Layer_AllocTextElement();
    Layer_AddElement(&Room(), layer, t);
    EXPECT_EQ(Elements(layer), (std::vector<CLayerElement*>{ei, ea, t, b, s, ed}));
}

TEST_F(LayerOpsTest, UILayersSortElementsByDescendingOrderInInsertionOrder) {
    // On a UI layer the kind of element does not matter, only m_order: higher orders come first,
    // and an equal order goes behind those already there. Adding 4 to 5, 3, 3, 3 puts it second,
    // and the instance added later with order 4 goes right after it.
    CLayer* layer = Layer_Create(&Room(), 0, nullptr, LayerKind_UIGui);
    CLayerElement* five = AddOrdered(layer, 5);
    CLayerElement* threeA = AddOrdered(layer, 3);
    CLayerElement* threeB = AddOrdered(layer, 3);
    CLayerElement* threeC = AddOrdered(layer, 3);
    EXPECT_EQ(Elements(layer), (std::vector<CLayerElement*>{five, threeA, threeB, threeC}));
    CLayerElement* four = AddOrdered(layer, 4);
    EXPECT_EQ(Elements(layer), (std::vector<CLayerElement*>{five, four, threeA, threeB, threeC}));
    // Instances follow the order too; at the end is the end.
    CInstance* i = NewInstance(100010);
    Layer_AddInstance(&Room(), layer, i, 4);
    CLayerElement* ei = Layer_FindElementByID(&Room(), g_LayerNextElementID - 1, nullptr);
    // This element skips Layer_AddElement, so the test must give it an id and advance the counter
    // itself. Its order of 99 would put it at the head, which shows that the final argument of
    // Layer_LinkElement overrides the sorting.
    CLayerElement* last = Layer_AllocSpriteElement();
    last->m_id = g_LayerNextElementID++;
    last->m_order = 99;
    Layer_LinkElement(&Room(), layer, last, true);
    EXPECT_EQ(Elements(layer), (std::vector<CLayerElement*>{five, four, ei, threeA, threeB, threeC, last}));
    EXPECT_EQ(i->m_instanceFlags & (INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_GUI_LAYER),
              INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_GUI_LAYER);
}

// ---- Removal and deletion ----

TEST_F(LayerOpsTest, RemovingTheLastElementByIdDeletesOnlyADynamicLayer) {
    // The layer goes away only when both conditions hold: it is dynamic and the caller asked for
    // empty layers to be deleted. Layer_CreateAtDepth supplies the dynamic layer, Layer_Create the
    // lasting one.
    struct Case {
        bool dynamic, deleteEmpty, layerStays;
    } cases[] = {{true, true, false}, {true, false, true}, {false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dynamic) + std::to_string(c.deleteEmpty));
        CLayer* layer = c.dynamic ? Layer_CreateAtDepth(&Room(), 40) : Layer_Create(&Room(), 40, "Named", LayerKind_Room);
        const int32_t id = layer->m_id;
        const int32_t element = Layer_AddElement(&Room(), layer, Layer_AllocSpriteElement());
        Layer_RemoveElementByID(&Room(), element, c.deleteEmpty, false);
        EXPECT_EQ(Layer_FindElementByID(&Room(), element, nullptr), nullptr);
        EXPECT_EQ(Layer_FindByID(&Room(), id) != nullptr, c.layerStays);
        EXPECT_EQ(Room().m_layerCount, c.layerStays ? 1 : 0);
        Room().ClearLayers();
    }
}

TEST_F(LayerOpsTest, RemovingAnInstanceElementDestroysItsInstanceOnlyWhenAsked) {
    g_RoomCalls.performEvent = RecordEvent;
    // The third case asks for destruction but has a negative id, -14, and such an instance
    // survives with no events. In all three cases the element, its map entry and the instance's
    // link to the layer are gone afterwards.
    struct Case {
        int32_t instanceId;
        bool destroy, destroyed;
    } cases[] = {{100020, true, true}, {100021, false, false}, {-14, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instanceId);
        m_events.clear();
        CLayer* layer = Layer_Create(&Room(), 0, "Instances", LayerKind_Room);
        CInstance* instance = NewInstance(c.instanceId);
        Layer_AddInstance(&Room(), layer, instance, 0);
        CLayerElement* e = layer->m_pElementFirst;
        Layer_RemoveElement(&Room(), layer, e, c.destroy);
        EXPECT_EQ(layer->m_elementCount, 0);
        EXPECT_EQ(Room().m_pInstanceElementMap->Find(c.instanceId), nullptr);
        // A destroyed instance is marked rather than freed at once, which is why the test can
        // still read its flags and layer id after the removal.
        EXPECT_EQ((instance->m_instanceFlags & INSTANCE_FLAG_DELETED) != 0, c.destroyed);
        EXPECT_EQ(m_events.size(), c.destroyed ? 2u : 0u); // Destroy, then CleanUp
        EXPECT_EQ(instance->m_layerId, -1);
        EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
        Room().ClearLayers();
    }
}

TEST_F(LayerOpsTest, AnElementOfAnUnknownKindRaisesAndStaysLinked) {
    CLayer* layer = Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
    CLayerSpriteElement* e = AddSprite(layer);
    const int32_t id = e->m_id;
    // The kind is checked before anything is unlinked, so a refused removal leaves the list and
    // the id lookup as they were, even with both the delete and destroy arguments set.
    for (int32_t kind : {0, 10, -3}) {
        e->m_type = kind;
        auto error = CaptureScriptError([&] { Layer_RemoveElementByID(&Room(), id, true, true); });
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find("Trying to remove layer element of unknown type: " + std::to_string(kind) + "\n"),
                  std::string::npos)
            << *error;
        EXPECT_EQ(Elements(layer), (std::vector<CLayerElement*>{e}));
        EXPECT_EQ(Layer_FindElementByID(&Room(), id, nullptr), e);
    }
    // The true kind has to be put back, since removal refuses an unknown one and the element could
    // not be taken off the layer.
    e->m_type = LayerElementKind_Sprite;
    Layer_RemoveElementByID(&Room(), id, false, false);
    EXPECT_EQ(layer->m_elementCount, 0);
}

TEST_F(LayerOpsTest, DeletingALayerDestroysItsInstancesOnceEvenWhenADestroyEventDeletesItAgain) {
    g_RoomCalls.performEvent = RecordEvent;
    CLayer* keep = Layer_Create(&Room(), 10, "Keep", LayerKind_Room);
    CLayer* layer = Layer_Create(&Room(), 20, "Doomed", LayerKind_Room);
    const int32_t id = layer->m_id;
    AddSprite(layer);
    std::vector<CInstance*> instances;
    for (int32_t k = 0; k < 3; ++k) {
        instances.push_back(NewInstance(100030 + k));
        Layer_AddInstance(&Room(), layer, instances.back(), 0);
    }
    // Set only once the instances are in place. From here each Destroy event calls Layer_Delete
    // for the same id while the outer call is still working through the layer, so the deletion has
    // to cope with being re-entered.
    m_deleteOnDestroy = id;
    // Pool 0 holds the layers themselves. Comparing its free count before and after shows that the
    // nested deletes do not return the layer twice: it must rise by exactly one.
    const int32_t freeLayers = Layer_GetPoolStats(0).freeCount;
    Layer_Delete(&Room(), id);
    EXPECT_EQ(Layer_FindByID(&Room(), id), nullptr);
    EXPECT_EQ(Layers(), std::vector<CLayer*>{keep});
    EXPECT_EQ(Layer_GetPoolStats(0).freeCount, freeLayers + 1);
    // m_events also holds the CleanUp events, so its size says nothing about repeats. Counting
    // just the Destroy entries must give one for each of the three instances.
    int32_t destroys = 0;
    for (const auto& event : m_events) destroys += event.second == EVENT_TYPE_DESTROY;
    EXPECT_EQ(destroys, 3);
    for (CInstance* i : instances) EXPECT_NE(i->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    Layer_Delete(&Room(), id); // unknown now: nothing
    EXPECT_EQ(Room().m_layerCount, 1);
}

TEST_F(LayerOpsTest, ClearingTheLayersDestroysNoInstance) {
    g_RoomCalls.performEvent = RecordEvent;
    CLayer* layer = Layer_Create(&Room(), 0, "Instances", LayerKind_Room);
    CInstance* instance = NewInstance(100040);
    Layer_AddInstance(&Room(), layer, instance, 0);
    // Clearing differs from Layer_Delete: the instance loses its layer id, its on-layer flag and
    // its map entry, but it is neither marked deleted nor sent events, so it lives on without a
    // layer.
    Room().ClearLayers();
    EXPECT_TRUE(m_events.empty());
    EXPECT_EQ(instance->m_instanceFlags & (INSTANCE_FLAG_DELETED | INSTANCE_FLAG_ON_LAYER), 0u);
    EXPECT_EQ(instance->m_layerId, -1);
    EXPECT_EQ(Room().m_layerCount, 0);
    EXPECT_EQ(Room().m_pInstanceElementMap->Find(100040), nullptr);
}

// ---- Depth ----

TEST_F(LayerOpsTest, SetDepthMovesPastEqualDepthsGoingDeeperAndBeforeThemGoingShallower) {
    CLayer* a = Layer_Create(&Room(), 100, "a", LayerKind_Room);
    CLayer* b = Layer_Create(&Room(), 200, "b", LayerKind_Room);
    CLayer* c = Layer_Create(&Room(), 300, "c", LayerKind_Room);
    // The rows build on one another, each starting from the order the previous one left. In the
    // fourth, a drops from 1000 to 300 and stops before c, which is also at 300. In the second it
    // rose from 100 to 200 and passed b. The last row leaves b at 250, between c at -1 and a at
    // 300.
    struct Step {
        CLayer* layer;
        int32_t depth;
        std::vector<CLayer*> order;
    } steps[] = {
        {b, 200, {a, b, c}},  // unchanged
        {a, 200, {b, a, c}},  // deeper: after the equal depth
        {a, 1000, {b, c, a}}, // deeper than every layer: the tail
        {a, 300, {b, a, c}},  // shallower: before the equal depth
        {c, -1, {c, b, a}},   // shallower than every layer: the head
        {b, 250, {c, b, a}},  // shallower, already in place
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.depth);
        // Merging is turned off so that meeting an equal depth tests the ordering rule alone.
        Layer_SetDepthByID(&Room(), s.layer->m_id, s.depth, false);
        EXPECT_EQ(s.layer->m_depth, s.depth);
        EXPECT_EQ(Layers(), s.order);
    }
}

TEST_F(LayerOpsTest, MergingADynamicLayerKeepsTheTargetsGroupsAndFreesTheEmptiedLayer) {
    // Target at 310: active T1, sprite T2, deactivated T3.
    CLayer* target = Layer_CreateAtDepth(&Room(), 310);
    CInstance* t1 = NewInstance(100051);
    CInstance* t3 = NewInstance(100053);
    // New instances go to the head, so the one meant for the tail is added first. After its flags
    // change it still has to be repositioned to reach the end.
    Layer_AddInstance(&Room(), target, t3, 0);
    Layer_AddInstance(&Room(), target, t1, 0);
    CLayerSpriteElement* t2 = AddSprite(target);
    t3->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_ON_INACTIVE_LIST;
    Layer_RepositionInstanceElement(&Room(), t3);
    // Find returns a pointer to the stored entry, which is dereferenced unchecked, so the instance
    // must have an element in the map. Because the lookup is repeated after the merge, the later
    // comparison also proves that the map still leads to the same elements' places.
    auto element = [&](CInstance* i) { return static_cast<CLayerElement*>(*Room().m_pInstanceElementMap->Find(i->m_id)); };
    ASSERT_EQ(Elements(target), (std::vector<CLayerElement*>{element(t1), t2, element(t3)}));

    // Moving layer at 300: active M1, background S, deactivated M2.
    CLayer* moving = Layer_CreateAtDepth(&Room(), 300);
    // Kept in a local because the merge gives the moving layer back to its pool, after which the
    // layer must not be read.
    const int32_t movingId = moving->m_id;
    CInstance* m1 = NewInstance(100061);
    CInstance* m2 = NewInstance(100062);
    Layer_AddInstance(&Room(), moving, m2, 0);
    Layer_AddInstance(&Room(), moving, m1, 0);
    CLayerBackgroundElement* s = Layer_AllocBackgroundElement();
    Layer_AddElement(&Room(), moving, s);
    m2->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_ON_INACTIVE_LIST;
    Layer_RepositionInstanceElement(&Room(), m2);
    // This named layer lies between the two depths, so the moving layer has to go past it to find
    // its target, and it must come through the merge unchanged.
    CLayer* other = Layer_Create(&Room(), 305, "between", LayerKind_Room);

    const int32_t freeLayers = Layer_GetPoolStats(0).freeCount;
    Layer_SetDepth(&Room(), moving, 310, true);
    EXPECT_EQ(Layer_FindByID(&Room(), movingId), nullptr);
    EXPECT_EQ(Layers(), (std::vector<CLayer*>{other, target}));
    EXPECT_EQ(Layer_GetPoolStats(0).freeCount, freeLayers + 1);
    // The merge works group by group, and in each group the moved elements go ahead of the
    // target's own: M1 before T1, S before T2, M2 before T3. Appending one whole list to the other
    // would leave a deactivated instance among the active ones.
    EXPECT_EQ(Elements(target), (std::vector<CLayerElement*>{element(m1), element(t1), s, t2, element(m2), element(t3)}));
    for (CLayerElement* e : Elements(target)) EXPECT_EQ(e->m_pLayer, target);
    EXPECT_EQ(m1->m_layerId, target->m_id);
    EXPECT_EQ(m2->m_layerId, target->m_id);
    // The elements keep their ids and map entries.
    EXPECT_EQ(Layer_FindElementByID(&Room(), s->m_id, nullptr), s);
}

TEST_F(LayerOpsTest, OnlyADynamicLayerAskedToMergeMerges) {
    // Merging needs all three: a dynamic moving layer, a dynamic target and the merge argument.
    // Each of the other rows switches off exactly one of them and must leave two layers.
    struct Case {
        bool movingDynamic, targetDynamic, merge, merged;
    } cases[] = {{true, true, true, true}, {true, true, false, false}, {false, true, true, false}, {true, false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.movingDynamic) + std::to_string(c.targetDynamic) + std::to_string(c.merge));
        CLayer* target = Layer_Create(&Room(), 50, nullptr, LayerKind_Room);
        target->m_dynamic = c.targetDynamic;
        CLayer* moving = Layer_Create(&Room(), 60, nullptr, LayerKind_Room);
        moving->m_dynamic = c.movingDynamic;
        AddSprite(moving);
        Layer_SetDepth(&Room(), moving, 50, c.merge);
        EXPECT_EQ(Room().m_layerCount, c.merged ? 1 : 2);
        EXPECT_EQ(target->m_elementCount, c.merged ? 1 : 0);
        if (!c.merged) {
            // Without a merge the ordinary depth rule applies. The layer went from 60 to 50, which
            // is shallower, so it stops in front of the layer already at 50.
            EXPECT_EQ(Layers(), (std::vector<CLayer*>{moving, target}));
        }
        Room().ClearLayers();
    }
}

// ---- Adding by depth and finds ----

TEST_F(LayerOpsTest, AddingAtADepthWithoutALayerMakesADynamicOneOnlyWhenAsked) {
    Layer_Create(&Room(), 70, "Named", LayerKind_Room);
    CLayerSpriteElement* e = Layer_AllocSpriteElement();
    // A refused add leaves the element as it was, with id -1 and no layer, so it stays the
    // caller's and the same element can be used for the next call.
    EXPECT_EQ(Layer_AddElementAtDepth(&Room(), 80, e, false, false), -1);
    EXPECT_EQ(e->m_id, -1);
    EXPECT_EQ(e->m_pLayer, nullptr);
    EXPECT_EQ(Room().m_layerCount, 1);
    // dynamicOnly passes over the named layer at 70 and makes one.
    const int32_t id = Layer_AddElementAtDepth(&Room(), 70, e, false, true);
    ASSERT_GE(id, 0);
    ASSERT_NE(e->m_pLayer, nullptr);
    EXPECT_TRUE(e->m_pLayer->m_dynamic);
    EXPECT_EQ(e->m_pLayer->m_depth, 70);
    EXPECT_EQ(e->m_pLayer->m_kind, LayerKind_Room);
    EXPECT_EQ(Room().m_layerCount, 2);
    // The named layer takes an element by depth without dynamicOnly.
    CLayerSpriteElement* f = Layer_AllocSpriteElement();
    // Two layers now share depth 70. The named one was made first and so stands first among
    // equals, and the search takes it.
    EXPECT_GE(Layer_AddElementAtDepth(&Room(), 70, f, false, false), 0);
    EXPECT_FALSE(f->m_pLayer->m_dynamic);
}

TEST_F(LayerOpsTest, FindsByNameIgnoreCaseAndNeverMatchUnnamedLayers) {
    // The unnamed layer is there as bait: a lookup for an empty or null name must not return it.
    // The two layers spelt alike in different case show that the first in list order wins, here
    // depth 5 over depth 6.
    Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
    CLayer* first = Layer_Create(&Room(), 5, "Instances", LayerKind_Room);
    Layer_Create(&Room(), 6, "INSTANCES", LayerKind_Room);
    CLayerSpriteElement* s = AddSprite(first, "Tree");
    struct Case {
        const char* name;
        CLayer* layer;
    } cases[] = {{"instances", first}, {"InStAnCeS", first}, {"", nullptr}, {nullptr, nullptr}, {"Instance", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        EXPECT_EQ(Layer_FindByName(&Room(), c.name), c.layer);
    }
    CLayer* where = nullptr;
    EXPECT_EQ(Layer_FindElementByName(&Room(), "tREE", &where), s);
    EXPECT_EQ(where, first);
    // where still holds the layer from the previous find, so this also checks that a miss resets
    // it to null instead of leaving the old value.
    EXPECT_EQ(Layer_FindElementByName(&Room(), "", &where), nullptr);
    EXPECT_EQ(where, nullptr);
    EXPECT_EQ(Layer_FindElementOnLayerByID(first, s->m_id), s);
    EXPECT_EQ(Layer_FindLastElementOfKind(first, LayerElementKind_Sprite), s);
    EXPECT_EQ(Layer_FindLastElementOfKind(first, LayerElementKind_Text), nullptr);
    EXPECT_EQ(Layer_GetDepthByID(&Room(), first->m_id), 5);
    EXPECT_EQ(Layer_GetDepthByID(&Room(), -7), -1);
    // The index counts from the head of the list, so the unnamed layer at depth 0 is index 0 and
    // the first named one is index 1. Index 3 is one past the end.
    EXPECT_EQ(Layer_GetByIndex(&Room(), 1), first);
    EXPECT_EQ(Layer_GetByIndex(&Room(), 3), nullptr);
    Layer_SetName(first, "Renamed");
    EXPECT_EQ(Layer_FindByName(&Room(), "renamed"), first);
}

TEST_F(LayerOpsTest, TheLastElementFoundIsRememberedUntilItIsRemoved) {
    CLayer* layer = Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
    CLayerSpriteElement* a = AddSprite(layer);
    CLayerSpriteElement* b = AddSprite(layer);
    CLayer* where = nullptr;
    EXPECT_EQ(Layer_FindElementByID(&Room(), a->m_id, &where), a);
    EXPECT_EQ(Room().m_pLastElement, a);
    EXPECT_EQ(where, layer);
    const int32_t id = a->m_id;
    // The room keeps a pointer to the last element found. Removal must clear it, or the next
    // lookup of the same id could be answered from an element that is no longer on a layer.
    Layer_RemoveElement(&Room(), layer, a, false);
    EXPECT_EQ(Room().m_pLastElement, nullptr);
    EXPECT_EQ(Layer_FindElementByID(&Room(), id, &where), nullptr);
    EXPECT_EQ(where, nullptr);
    EXPECT_EQ(Layer_FindElementByID(&Room(), b->m_id, nullptr), b);
}

TEST_F(LayerOpsTest, NullAndUnknownArgumentsDoNothing) {
    CLayer* layer = Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
    CLayerSpriteElement* e = AddSprite(layer);
    EXPECT_EQ(Layer_Create(nullptr, 0, "x", LayerKind_Room), nullptr);
    EXPECT_EQ(Layer_CreateAtDepth(nullptr, 0), nullptr);
    CLayerSpriteElement* loose = Layer_AllocSpriteElement();
    EXPECT_EQ(Layer_AddElement(nullptr, layer, loose), -1);
    EXPECT_EQ(loose->m_id, -1);
    // The failed add did not take the element over, so the test has to give it back itself.
    Layer_FreeElement(loose);
    EXPECT_EQ(Layer_AddElement(&Room(), nullptr, nullptr), -1);
    EXPECT_EQ(Layer_AddElementAtDepth(&Room(), 0, nullptr, false, true), -1);
    EXPECT_EQ(Layer_FindByID(nullptr, layer->m_id), nullptr);
    EXPECT_EQ(Layer_FindByName(nullptr, "x"), nullptr);
    EXPECT_EQ(Layer_FindAtDepth(nullptr, 0, false), nullptr);
    EXPECT_EQ(Layer_FindElementByID(nullptr, e->m_id, nullptr), nullptr);
    EXPECT_EQ(Layer_GetCount(nullptr), 0);
    EXPECT_EQ(Layer_GetByIndex(&Room(), -1), nullptr);
    Layer_Delete(nullptr, layer->m_id);
    Layer_Delete(&Room(), layer->m_id + 1000);
    Layer_SetDepth(nullptr, layer, 5, true);
    Layer_SetDepth(&Room(), nullptr, 5, true);
    Layer_SetDepthByID(&Room(), -5, 5, true);
    Layer_RemoveElement(&Room(), nullptr, e, true);
    Layer_RemoveElement(nullptr, layer, e, true);
    Layer_RemoveElementByID(&Room(), -99, true, true);
    Layer_MoveElement(&Room(), e, nullptr);
    Layer_MoveElement(nullptr, e, layer);
    Layer_InitElement(&Room(), layer, nullptr);
    Layer_ReleaseElementData(&Room(), nullptr);
    Layer_SetName(nullptr, "x");
    EXPECT_EQ(Layer_FindElementByNameOnLayer(nullptr, "x"), nullptr);
    EXPECT_EQ(Layer_FindElementOnLayerByID(nullptr, 0), nullptr);
    EXPECT_EQ(Layer_FindLastElementOfKind(nullptr, 1), nullptr);
    // After all the calls above the room must still hold one layer with one element, so none of
    // the null or unknown arguments had a side effect on it.
    EXPECT_EQ(Elements(layer), std::vector<CLayerElement*>{e});
    EXPECT_EQ(Layer_GetCount(&Room()), 1);
    for (int32_t kind : {0, 10, -1, 1 << 30}) EXPECT_EQ(Layer_AllocElement(kind), nullptr);
}

// ---- Moving elements ----

TEST_F(LayerOpsTest, AMovedInstanceTakesTheLayersIdAndFlagsAndItsActivationPlace) {
    CLayer* room = Layer_Create(&Room(), 0, "room", LayerKind_Room);
    CLayer* gui = Layer_Create(&Room(), 0, "gui", LayerKind_UIGui);
    CLayer* view = Layer_Create(&Room(), 0, "view", LayerKind_UIView);
    CInstance* instance = NewInstance(100070);
    Layer_AddInstance(&Room(), room, instance, 0);
    CLayerElement* e = Layer_FindElementByID(&Room(), g_LayerNextElementID - 1, nullptr);
    const int32_t id = e->m_id;
    // Each move sets the flags to suit the new layer instead of adding to the old ones. Going from
    // gui to view must drop the GUI flag, and going back to the room layer must drop the UI flag
    // too.
    struct Step {
        CLayer* target;
        uint32_t flags;
    } steps[] = {{gui, INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_GUI_LAYER},
                 {view, INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER},
                 {room, INSTANCE_FLAG_ON_LAYER}};
    for (const Step& s : steps) {
        Layer_MoveElement(&Room(), e, s.target);
        EXPECT_EQ(e->m_pLayer, s.target);
        EXPECT_EQ(e->m_id, id);
        EXPECT_EQ(instance->m_layerId, s.target->m_id);
        EXPECT_EQ(instance->m_instanceFlags & (INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_GUI_LAYER),
                  s.flags);
        EXPECT_EQ(Layer_FindElementByID(&Room(), id, nullptr), e);
    }
    EXPECT_EQ(gui->m_elementCount + view->m_elementCount, 0);
    // A deactivated instance moved onto a room layer goes to its tail.
    CLayer* other = Layer_Create(&Room(), 9, "other", LayerKind_Room);
    CLayerSpriteElement* s = AddSprite(other);
    // No reposition call follows the flag this time; the move itself must see it and link the
    // element behind the sprite. An active instance would have gone to the head.
    instance->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    Layer_MoveElement(&Room(), e, other);
    EXPECT_EQ(Elements(other), (std::vector<CLayerElement*>{s, e}));
    EXPECT_EQ(room->m_elementCount, 0);
}

// ---- First use and release ----

int32_t s_nextSequence = -1;
// This list and the id to hand out are file-level and outlive a test, so each test that installs
// the fake sequence hooks sets both before using them.
std::vector<int32_t> s_destroyedSequences;
// The fake only hands out an id, with -1 standing for failure. Storing that id in the element and
// registering the element with the room is left to the layer code under test.
int32_t FakeCreateSequence(CRoom*, CLayerSequenceElement*) {
    return s_nextSequence;
}
void FakeDestroySequence(int32_t id) {
    s_destroyedSequences.push_back(id);
}

TEST_F(LayerOpsTest, ASequenceWithoutAnInstanceStaysUninitialisedAndIsTriedAgain) {
    g_LayerElementCalls.createSequenceInstance = FakeCreateSequence;
    g_LayerElementCalls.destroySequenceInstance = FakeDestroySequence;
    s_destroyedSequences.clear();
    CLayer* layer = Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
    CLayerSequenceElement* e = Layer_AllocSequenceElement();
    // Recording must start before the first attempt, since the whole text is compared. The final
    // count of one then shows that the later, successful attempt added no second complaint.
    RecordingSlot console(g_MainConsole);
    s_nextSequence = -1;
    Layer_AddElement(&Room(), layer, e, true);
    EXPECT_EQ(console.Text(), "Couldn't create new sequence instance for layer element\n");
    EXPECT_FALSE(e->m_initialised);
    EXPECT_EQ(Room().m_sequenceElementCount, 0);

    s_nextSequence = 12;
    // The failed attempt left m_initialised false, which is what lets this call try again. Once it
    // succeeds, the element's own id, not the sequence's 12, goes into the room's list of sequence
    // elements.
    Layer_InitElement(&Room(), layer, e);
    EXPECT_TRUE(e->m_initialised);
    EXPECT_EQ(e->m_instanceIndex, 12);
    ASSERT_EQ(Room().m_sequenceElementCount, 1);
    EXPECT_EQ(Room().m_pSequenceElements[0], e->m_id);
    Layer_InitElement(&Room(), layer, e); // once only
    EXPECT_EQ(Room().m_sequenceElementCount, 1);

    // Release undoes first use without taking the element off its layer: the room's list shrinks,
    // and the destroy hook receives 12, the id that had been stored in the element.
    Layer_ReleaseElementData(&Room(), e);
    EXPECT_FALSE(e->m_initialised);
    EXPECT_EQ(Room().m_sequenceElementCount, 0);
    EXPECT_EQ(s_destroyedSequences, std::vector<int32_t>{12});
    EXPECT_EQ(console.Count("Couldn't"), 1u);
}

TEST_F(LayerOpsTest, AnInstanceElementBindsOnlyToALiveInstance) {
    CLayer* layer = Layer_Create(&Room(), 0, nullptr, LayerKind_UIView);
    // An instance marked deleted is still in the id map but is refused, and 100082 is never
    // created, so its lookup finds nothing. In both cases the element stays uninitialised with a
    // null instance pointer.
    struct Case {
        int32_t id;
        uint32_t flags;
        bool bound;
    } cases[] = {{100080, 0, true}, {100081, INSTANCE_FLAG_DELETED, false}, {100082, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CInstance* instance = c.id != 100082 ? NewInstance(c.id, c.flags) : nullptr;
        auto* e = Layer_AllocInstanceElement();
        e->m_instanceId = c.id;
        Layer_AddElement(&Room(), layer, e, true);
        EXPECT_EQ(e->m_initialised, c.bound);
        EXPECT_EQ(e->m_pInstance, c.bound ? instance : nullptr);
        if (c.bound) {
            EXPECT_EQ(instance->m_layerId, layer->m_id);
            EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_UI_LAYER, INSTANCE_FLAG_UI_LAYER);
            // Releasing must clear both sides of the bond, the element's pointer and the
            // instance's layer id and flags, so that neither keeps referring to the other.
            Layer_ReleaseElementData(&Room(), e);
            EXPECT_EQ(instance->m_layerId, -1);
            EXPECT_EQ(instance->m_instanceFlags & (INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER), 0u);
            EXPECT_EQ(e->m_pInstance, nullptr);
        }
    }
}

int32_t s_particleCalls = 0;
// Adding 40 to the asset index makes the result traceable: asset 2 must come back as 42, while the
// call count catches needless calls.
int32_t FakeParticleSystem(CRoom*, CLayerParticleElement* e) {
    ++s_particleCalls;
    return 40 + e->m_assetIndex;
}

TEST_F(LayerOpsTest, AParticleElementGetsOneSystemForAnAsset) {
    g_LayerElementCalls.createParticleSystem = FakeParticleSystem;
    s_particleCalls = 0;
    CLayer* layer = Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
    // Only the first row reaches the hook. The second has no asset, and the third already owns
    // system 7, which is kept. Unlike a sequence element, a particle element counts as initialised
    // even when it ends up without a system.
    struct Case {
        int32_t asset, system, expected;
    } cases[] = {{2, -1, 42}, {-1, -1, -1}, {3, 7, 7}};
    for (const Case& c : cases) {
        auto* e = Layer_AllocParticleElement();
        e->m_assetIndex = c.asset;
        e->m_systemId = c.system;
        Layer_AddElement(&Room(), layer, e, true);
        EXPECT_EQ(e->m_systemId, c.expected);
        EXPECT_TRUE(e->m_initialised);
    }
    EXPECT_EQ(s_particleCalls, 1);
}

TEST_F(LayerOpsTest, ATileBatchBuildsChunksOfThirtyTwoFromItsRecordsAndGivesThemBack) {
    // Forty is chosen to fill one chunk of 32 and start another with 8, so both the full and the
    // partly used case are covered.
    constexpr int32_t n = 40;
    std::vector<int32_t> records(size_t(n) * 12);
    for (int32_t i = 0; i < n; ++i) {
        int32_t* r = &records[size_t(i) * 12];
        const float scale = 0.5f;
        r[0] = i;
        r[1] = -i;
        r[2] = 3;
        r[7] = 1000 + i;
        r[8] = 10000 + i;
        // The record is an array of integers, so the bits of the scale are copied in. A plain
        // assignment would convert 0.5 to 0.
        memcpy(&r[9], &scale, 4);
        memcpy(&r[10], &scale, 4);
        // The top byte is the alpha and the lower 24 bits are the colour. 0x80FF2010 therefore
        // becomes colour 0xFF2010 and alpha 128/255.
        r[11] = int32_t(0x80FF2010u);
    }
    // The block starts with the count, and the pointers begin at byte 8. It comes from
    // MemoryManager because the element takes it over and frees it on removal. The pointers lead
    // into records, which stays owned by the test and must outlive the initialisation.
    auto* block = static_cast<int32_t*>(MemoryManager::Alloc(8 + sizeof(void*) * n, __FILE__, __LINE__, true));
    block[0] = n;
    auto** pointers = reinterpret_cast<int32_t**>(reinterpret_cast<char*>(block) + 8);
    for (int32_t i = 0; i < n; ++i) pointers[i] = &records[size_t(i) * 12];

    CLayer* layer = Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
    auto* e = Layer_AllocTileBatchElement();
    e->m_pSourceTiles = block;
    Layer_AddElement(&Room(), layer, e, true);
    ASSERT_EQ(e->m_chunkCount, 2);
    EXPECT_EQ(e->m_tileCount, n);
    EXPECT_EQ(e->m_pChunkFirst->used, 32);
    EXPECT_EQ(e->m_pChunkLast->used, 8);
    EXPECT_EQ(e->m_pChunkFirst->next, e->m_pChunkLast);
    EXPECT_EQ(e->m_pChunkLast->prev, e->m_pChunkFirst);
    // Entry 7 of the second chunk is tile 39, since 32 + 7 = 39. Hence x 39, y -39, depth 1000 +
    // 39 and id 10000 + 39.
    const TileBatchChunk::Entry& last = e->m_pChunkLast->entries[7];
    EXPECT_EQ(last.x, 39.0f);
    EXPECT_EQ(last.y, -39.0f);
    EXPECT_EQ(last.depth, 1039.0f);
    EXPECT_EQ(last.id, 10039);
    EXPECT_EQ(last.xscale, 0.5f);
    EXPECT_EQ(last.colour, 0xFF2010u);
    EXPECT_FLOAT_EQ(last.alpha, 128.0f / 255.0f);
    EXPECT_TRUE(last.visible);

    const int32_t freeChunks = Layer_GetFreeChunkCount();
    // Release hands both chunks back to the free list but leaves the element on its layer; the
    // source block goes only with the removal below.
    Layer_ReleaseElementData(&Room(), e);
    EXPECT_EQ(Layer_GetFreeChunkCount(), freeChunks + 2);
    EXPECT_EQ(e->m_pChunkFirst, nullptr);
    EXPECT_FALSE(e->m_initialised);
    Layer_RemoveElement(&Room(), layer, e, false); // frees the record block
}

TEST(LayerPoolsInit, ThePoolsStartWithTheirPrebuiltCountsAndThenDouble) {
    // Layer_InitPools does nothing when the pools already exist, so they are torn down first to
    // make sure the counts below come from a fresh build.
    Layer_FreePools();
    EXPECT_FALSE(Layer_PoolsReady());
    // An arbitrary other value, so that the check after Layer_InitPools proves the mask was
    // written there.
    g_TilemapGlobalMask = 5;
    Layer_InitPools();
    EXPECT_TRUE(Layer_PoolsReady());
    EXPECT_EQ(g_TilemapGlobalMask, 0x7FFFFFFFu);
    // Entry 0 is the pool of layers; each later index is the pool for the element kind of that
    // number.
    const int32_t counts[] = {32, 32, 256, 32, 64, 32, 32, 1024, 32, 32};
    for (int32_t pool = 0; pool <= LAYER_ELEMENT_KIND_COUNT; ++pool) {
        SCOPED_TRACE(pool);
        EXPECT_EQ(Layer_GetPoolStats(pool).freeCount, counts[pool]);
        EXPECT_EQ(Layer_GetPoolStats(pool).allocated, counts[pool]);
    }
    EXPECT_EQ(Layer_GetFreeChunkCount(), 32);
    Layer_InitPools(); // once per run
    EXPECT_EQ(Layer_GetPoolStats(0).freeCount, 32);
    std::vector<CLayer*> taken;
    // The 33rd layer finds the pool of 32 empty and makes it double to 64, which leaves 64 - 33 =
    // 31 free.
    for (int32_t i = 0; i < 33; ++i) taken.push_back(Layer_AllocLayer());
    EXPECT_EQ(Layer_GetPoolStats(0).allocated, 64);
    EXPECT_EQ(Layer_GetPoolStats(0).freeCount, 31);
    for (CLayer* l : taken) Layer_FreeLayer(l);
    Layer_FreePools();
}

// ---- Room changes ----

TEST_F(LayerOpsTest, UILayersCrossARoomChangeWithTheirElementsAndRunTimeData) {
    g_LayerElementCalls.createSequenceInstance = FakeCreateSequence;
    g_LayerElementCalls.destroySequenceInstance = FakeDestroySequence;
    s_destroyedSequences.clear();
    // Both sequence elements receive the same id 5, so the list of destroyed ids can only show how
    // many were destroyed. The m_initialised checks tell which element it was.
    s_nextSequence = 5;
    CLayer* ui = Layer_Create(&Room(), 10, "HUD", LayerKind_UIGui);
    CLayer* roomLayer = Layer_Create(&Room(), 10, "Background", LayerKind_Room);
    CLayerSequenceElement* uiSequence = Layer_AllocSequenceElement();
    Layer_AddElement(&Room(), ui, uiSequence, true);
    CInstance* uiInstance = NewInstance(100090);
    Layer_AddInstance(&Room(), ui, uiInstance, 0);
    CLayerSequenceElement* roomSequence = Layer_AllocSequenceElement();
    Layer_AddElement(&Room(), roomLayer, roomSequence, true);
    ASSERT_EQ(Room().m_sequenceElementCount, 2);

    // Room end: only the room layer's elements let go of their run-time data.
    Room().EndLayerElements();
    EXPECT_FALSE(roomSequence->m_initialised);
    EXPECT_TRUE(uiSequence->m_initialised);
    EXPECT_EQ(s_destroyedSequences, std::vector<int32_t>{5});

    const int32_t freeLayers = Layer_GetPoolStats(0).freeCount;
    // Clearing takes the UI layer out of the room and its id lookup but parks it on g_QueuedLayers
    // with its elements intact. Only the room layer goes back to the pool, so the free count rises
    // by one, not two.
    Room().ClearLayers();
    EXPECT_EQ(Room().m_layerCount, 0);
    EXPECT_EQ(g_QueuedLayers, ui);
    EXPECT_EQ(Layer_GetPoolStats(0).freeCount, freeLayers + 1); // the room layer only
    EXPECT_EQ(Layer_FindByID(&Room(), ui->m_id), nullptr);

    CRoom next;
    // This layer is at depth 0 and the HUD at 10, so by depth alone it would come first. The HUD
    // must still become the head, because UI layers go ahead of room layers.
    CLayer* existing = Layer_Create(&next, 0, nullptr, LayerKind_Room);
    // Taking over the queue also has to rebuild the new room's own lookups: element ids, the list
    // of sequence elements and the map from instance ids to elements. The sequence itself is
    // carried over still initialised.
    next.InsertQueuedLayers();
    EXPECT_EQ(g_QueuedLayers, nullptr);
    EXPECT_EQ(next.m_pLayerFirst, ui);
    EXPECT_EQ(next.m_pLayerLast, existing);
    EXPECT_EQ(next.m_layerCount, 2);
    EXPECT_EQ(Layer_FindByID(&next, ui->m_id), ui);
    EXPECT_EQ(Layer_FindElementByID(&next, uiSequence->m_id, nullptr), uiSequence);
    EXPECT_TRUE(uiSequence->m_initialised);
    ASSERT_EQ(next.m_sequenceElementCount, 1);
    EXPECT_EQ(next.m_pSequenceElements[0], uiSequence->m_id);
    ASSERT_NE(next.m_pInstanceElementMap->Find(100090), nullptr);
    EXPECT_EQ((*next.m_pInstanceElementMap->Find(100090))->m_pInstance, uiInstance);
    EXPECT_EQ(uiInstance->m_layerId, ui->m_id);
    EXPECT_EQ(uiInstance->m_instanceFlags & INSTANCE_FLAG_GUI_LAYER, INSTANCE_FLAG_GUI_LAYER);
    next.FreeLayers();
    EXPECT_EQ(uiInstance->m_layerId, -1);
}

TEST_F(LayerOpsTest, TheLayerScriptInstanceEndsWithTheRoomOrIsLeftToTheCollector) {
    for (bool collector : {false, true}) {
        SCOPED_TRACE(collector);
        // Each round needs a fresh instance, because EndLayerElements clears g_LayerScriptInstance
        // whether or not the collector is active.
        CInstance* helper = Layer_GetScriptInstance();
        ASSERT_NE(helper, nullptr);
        EXPECT_EQ(helper->m_objectIndex, g_InternalObjectIndex);
        const int32_t objects = g_ObjectTable.m_count;
        // The fixture does not save this flag, so the test puts it back straight after the one
        // call that depends on it.
        const bool saved = g_GCActive;
        g_GCActive = collector;
        Room().EndLayerElements();
        g_GCActive = saved;
        EXPECT_EQ(g_LayerScriptInstance, nullptr);
        // Without the collector the instance is destroyed on the spot and the object count falls
        // by one. With it, only the global pointer is dropped and the object stays, so the test
        // must delete it afterwards.
        EXPECT_EQ(g_ObjectTable.m_count, collector ? objects : objects - 1);
        if (collector) delete helper; // the collector's part
    }
}

} // namespace
