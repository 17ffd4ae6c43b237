// Instances on layers: assignment by depth to dynamic layers, depth changes, removal, the flags a
// layer's kind gives, the activation walks by layer and the binding of a room's elements at its start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Instance/Instance_Lists.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"

namespace {

// These tests put instances on a room's layers and then compare three separate records of that
// fact: the layer id and flags in the instance, the element in the room's map, and the layer's own
// element list. An instance gets onto a layer by depth, by a direct add, or by binding an element
// that knows just its id; later depth changes, removals and the room's end must keep the records
// in step. The fixture owns a room inside a small world, while the list of pending activation
// changes is global and is emptied after each test.
constexpr uint32_t kLayerFlags = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER | INSTANCE_FLAG_GUI_LAYER;

class LayerInstancesTest : public ::testing::Test {
protected:
    // The list is global and holds raw instance pointers, so it is emptied before the fixture's
    // world goes; entries left behind would also spoil the counts in the activation test.
    void TearDown() override { InstanceList_Free(&g_PendingDeactivationInstances); }
    CRoom& Room() { return m_world.m_room; }
    // An instance at that depth in the id map only, on no layer.
    CInstance* NewInstance(int32_t id, float depth = 0.0f, uint32_t flags = 0) {
        // The depth is written straight into the field, so no layer code reacts until the test
        // calls Layer_AssignInstance or Layer_UpdateInstanceDepth itself.
        CInstance* i = m_world.AddInstance(nullptr, id, flags, false, false);
        i->m_depth = depth;
        return i;
    }
    // Looks the element up by instance id in the room's map. Find gives the address of the stored
    // pointer, or null when the id has no entry, so a null result here means the instance has no
    // element.
    CLayerInstanceElement* ElementOf(const CInstance* i) {
        CLayerInstanceElement** found = Room().m_pInstanceElementMap->Find(i->m_id);
        return found != nullptr ? *found : nullptr;
    }
    // Goes by the id stored in the instance and not through its element, so a test can compare the
    // two routes and notice when they disagree.
    CLayer* LayerOf(const CInstance* i) { return Layer_FindByID(&Room(), i->m_layerId); }
    // Collects the list by its forward links and checks its length against the layer's stored
    // count, so each use also proves that linking and counting agree.
    static std::vector<CLayerElement*> Elements(const CLayer* layer) {
        std::vector<CLayerElement*> out;
        for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) out.push_back(e);
        EXPECT_EQ(int32_t(out.size()), layer->m_elementCount);
        return out;
    }
    InstanceWorld m_world;
};

TEST_F(LayerInstancesTest, InstancesOfOneTruncatedDepthShareOneDynamicLayerAndTakeItsDepth) {
    CInstance* a = NewInstance(100001, 300.0f);
    // 300.9 truncates to 300, so b joins the layer made for a, and its own depth is rewritten from
    // 300.9 to 300.0.
    CInstance* b = NewInstance(100002, 300.9f);
    Layer_AssignInstance(&Room(), a);
    Layer_AssignInstance(&Room(), b);
    ASSERT_NE(LayerOf(a), nullptr);
    EXPECT_EQ(LayerOf(a), LayerOf(b));
    EXPECT_TRUE(LayerOf(a)->m_dynamic);
    EXPECT_EQ(LayerOf(a)->m_depth, 300);
    EXPECT_EQ(LayerOf(a)->m_pName, nullptr);
    EXPECT_EQ(b->m_depth, 300.0f);
    EXPECT_EQ(Room().m_layerCount, 1);
    // A named layer at that depth is not a dynamic one.
    CLayer* named = Layer_Create(&Room(), 500, "Named", LayerKind_Room);
    CInstance* c = NewInstance(100003, 500.5f);
    // 500.5 truncates to 500, the depth of the named layer, yet c must land elsewhere: the search
    // by depth accepts dynamic layers alone.
    Layer_AssignInstance(&Room(), c);
    EXPECT_NE(LayerOf(c), named);
    // A recorded layer wins over the depth.
    CInstance* d = NewInstance(100004, 7.0f);
    // Just the id is recorded, without the on-layer flag, so the assignment still has work to do:
    // it joins the named layer and changes d's depth from 7 to 500.
    d->m_layerId = named->m_id;
    Layer_AssignInstance(&Room(), d);
    EXPECT_EQ(LayerOf(d), named);
    EXPECT_EQ(d->m_depth, 500.0f);
}

// A lone instance on a dynamic layer takes the layer along when it moves less than 20 and no
// dynamic layer waits at the target. 319.5 is 19.5 away, so the layer moves to 319; 320 is exactly
// 20 away, so a new layer is made and the emptied one is deleted. The count is 1 in each case,
// because the old layer either moves or goes.
TEST_F(LayerInstancesTest, ADepthChangeMovesTheOnlyInstancesLayerOrReassignsTheInstance) {
    struct Case {
        const char* what;
        float to;
        bool existing310;   // a dynamic layer at 310 exists already
        bool layerMoved;    // the old layer now sits at the new depth
        int32_t finalDepth; // of the instance's layer
        int32_t layers;     // in the room afterwards
    } cases[] = {
        {"10 away", 310.0f, false, true, 310, 1},
        {"into an existing dynamic layer", 310.0f, true, false, 310, 1},
        {"19.5 away", 319.5f, false, true, 319, 1},
        {"20 away", 320.0f, false, false, 320, 1},
        {"upward", 290.0f, false, true, 290, 1},
        {"within the same whole depth", 300.7f, false, true, 300, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLayer* existing = c.existing310 ? Layer_CreateAtDepth(&Room(), 310) : nullptr;
        // The sprite gives the waiting layer content of its own, so the instance joins a layer
        // that is already in use.
        if (existing != nullptr) Layer_AddElement(&Room(), existing, Layer_AllocSpriteElement());
        CInstance* i = NewInstance(100010, 300.0f);
        Layer_AssignInstance(&Room(), i);
        CLayer* old = LayerOf(i);
        // The id is copied now because the update may delete the old layer, after which its
        // pointer must not be read.
        const int32_t oldId = old->m_id;
        i->m_depth = c.to;
        Layer_UpdateInstanceDepth(&Room(), i);
        ASSERT_NE(LayerOf(i), nullptr);
        EXPECT_EQ(LayerOf(i)->m_depth, c.finalDepth);
        // Checked in both directions: the instance keeps its layer id exactly when the layer
        // moved, and the old id can be found in the room exactly then.
        EXPECT_EQ(i->m_layerId == oldId, c.layerMoved);
        EXPECT_EQ(Layer_FindByID(&Room(), oldId) != nullptr, c.layerMoved);
        if (existing != nullptr) {
            EXPECT_EQ(LayerOf(i), existing);
        }
        EXPECT_EQ(Room().m_layerCount, c.layers);
        EXPECT_EQ(ElementOf(i)->m_pLayer, LayerOf(i));
        EXPECT_EQ(i->m_instanceFlags & kLayerFlags, INSTANCE_FLAG_ON_LAYER);
        // Each case starts from a room with no layers, which the count of 1 relies on. The old
        // instance is also taken off its layer by hand, as the next case adds another with the
        // same id, 100010.
        Room().FreeLayers();
        i->m_instanceFlags &= ~kLayerFlags;
        i->m_layerId = -1;
    }
}

// The move is from 100 to 101, well under 20, but the layer is named and shared with a sprite. It
// must stay at 100, and the instance gets a dynamic layer at 101 instead.
TEST_F(LayerInstancesTest, ADepthChangeTakesAnInstanceOffANamedLayerWhichKeepsItsOtherElements) {
    CLayer* named = Layer_Create(&Room(), 100, "Instances", LayerKind_Room);
    CLayerSpriteElement* sprite = Layer_AllocSpriteElement();
    Layer_AddElement(&Room(), named, sprite);
    CInstance* i = NewInstance(100020);
    Layer_AddInstance(&Room(), named, i, 0);
    i->m_depth = 101.0f;
    Layer_UpdateInstanceDepth(&Room(), i);
    ASSERT_NE(LayerOf(i), named);
    EXPECT_TRUE(LayerOf(i)->m_dynamic);
    EXPECT_EQ(LayerOf(i)->m_depth, 101);
    EXPECT_EQ(Elements(named), std::vector<CLayerElement*>{sprite});
    EXPECT_EQ(named->m_depth, 100);
    // Unchanged whole depth: nothing.
    CLayer* now = LayerOf(i);
    // 101.4 truncates to 101, the depth the layer already has, so the instance stays where it is.
    i->m_depth = 101.4f;
    Layer_UpdateInstanceDepth(&Room(), i);
    EXPECT_EQ(LayerOf(i), now);
}

// The frame reaches the layer code through a table of calls that Frame_ResetCalls fills. The call
// takes an instance and no room, so the result shows that the room is found on the other side.
TEST_F(LayerInstancesTest, TheFrameAppliesDepthChangesToTheCurrentRoom) {
    Frame_ResetCalls();
    ASSERT_NE(g_FrameCalls.updateInstanceDepth, nullptr);
    CInstance* i = NewInstance(100025, 40.0f);
    Layer_AssignInstance(&Room(), i);
    i->m_depth = 80.0f;
    g_FrameCalls.updateInstanceDepth(i);
    EXPECT_EQ(LayerOf(i)->m_depth, 80);
}

TEST_F(LayerInstancesTest, RemovingTheOnlyInstanceDeletesOnlyADynamicLayer) {
    for (bool dynamic : {true, false}) {
        SCOPED_TRACE(dynamic);
        CInstance* i = NewInstance(100030, 60.0f);
        // The named layer has the same depth as the instance, so the two rounds differ in the kind
        // of layer and not in the depth.
        CLayer* layer = dynamic ? nullptr : Layer_Create(&Room(), 60, "Named", LayerKind_Room);
        if (dynamic) {
            Layer_AssignInstance(&Room(), i);
        } else {
            Layer_AddInstance(&Room(), layer, i, 0);
        }
        // Removal sets the instance's layer id to -1, so the id is kept here to look for the layer
        // afterwards.
        const int32_t id = i->m_layerId;
        Layer_RemoveInstance(&Room(), i);
        EXPECT_EQ(i->m_layerId, -1);
        EXPECT_EQ(i->m_instanceFlags & kLayerFlags, 0u);
        EXPECT_EQ(ElementOf(i), nullptr);
        EXPECT_EQ(Layer_FindByID(&Room(), id) != nullptr, !dynamic);
        Room().FreeLayers();
    }
}

// Two guards stop a second add. The on-layer flag ends it silently; if the flag is clear but the
// room's map still has an element for the id, the add is refused with a console line. In both
// cases layer b stays empty.
TEST_F(LayerInstancesTest, AddingAnInstanceTwiceChangesNothingAndABoundElementIsReported) {
    CLayer* a = Layer_Create(&Room(), 0, "A", LayerKind_Room);
    CLayer* b = Layer_Create(&Room(), 0, "B", LayerKind_Room);
    CInstance* i = NewInstance(100040);
    RecordingSlot console(g_MainConsole);
    Layer_AddInstance(&Room(), a, i, 0);
    Layer_AddInstance(&Room(), b, i, 0); // already on a layer: nothing
    EXPECT_EQ(LayerOf(i), a);
    EXPECT_EQ(b->m_elementCount, 0);
    EXPECT_EQ(console.Text(), "");
    // The flag lost while its element stays bound: the element is reported, not doubled.
    i->m_instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
    Layer_AddInstance(&Room(), b, i, 0);
    EXPECT_EQ(console.Text(), "Attempting to add instance 100040 multiple times to a layer\n");
    EXPECT_EQ(b->m_elementCount, 0);
    EXPECT_EQ(a->m_elementCount, 1);
}

// Removal by instance and removal by id check the layer first and print the same line when it is
// the wrong one, hence the text expected twice.
TEST_F(LayerInstancesTest, RemovingFromAnotherLayerIsReportedAndChangesNothing) {
    CLayer* a = Layer_Create(&Room(), 0, "A", LayerKind_Room);
    CLayer* b = Layer_Create(&Room(), 0, "B", LayerKind_Room);
    CInstance* i = NewInstance(100050);
    Layer_AddInstance(&Room(), a, i, 0);
    RecordingSlot console(g_MainConsole);
    Room().RemoveInstanceFromLayer(b, i);
    Room().RemoveInstanceIDFromLayer(b, 100050);
    const std::string line = "Layer system integrity compromised, instance 100050 not on layer " +
                             std::to_string(b->m_id) + "\n";
    EXPECT_EQ(console.Text(), line + line);
    EXPECT_EQ(LayerOf(i), a);
    EXPECT_EQ(a->m_elementCount, 1);
    // By id the element goes and the instance is not touched.
    Room().RemoveInstanceIDFromLayer(a, 100050);
    EXPECT_EQ(a->m_elementCount, 0);
    EXPECT_EQ(ElementOf(i), nullptr);
    // Removal by id leaves the instance's own layer id in place, so after it the instance still
    // names a layer that no longer holds it. Code that has the instance at hand and wants both
    // sides cleared needs the other call.
    EXPECT_EQ(i->m_layerId, a->m_id);
    // No element has the id -1 here; the test asks no more than that the call returns.
    Room().RemoveInstanceIDFromLayer(a, -1);
}

// The instances start with the UI and GUI flags set, so adding one must clear flags as well as set
// them: on a room layer both have to go. Kind 3 gets the same flags as a UI view layer, which
// shows that the UI flag does not depend on the two UI kinds being listed.
TEST_F(LayerInstancesTest, ALayersKindGivesItsInstancesTheirLayerFlags) {
    struct Case {
        int32_t kind;
        uint32_t flags;
    } cases[] = {{LayerKind_Room, INSTANCE_FLAG_ON_LAYER},
                 {LayerKind_UIGui, kLayerFlags},
                 {LayerKind_UIView, INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER},
                 {3, INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER}};
    int32_t id = 100060;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CLayer* layer = Layer_Create(&Room(), 0, nullptr, c.kind);
        CInstance* i = NewInstance(id++, 0.0f, INSTANCE_FLAG_GUI_LAYER | INSTANCE_FLAG_UI_LAYER);
        Layer_AddInstance(&Room(), layer, i, 0);
        EXPECT_EQ(i->m_instanceFlags & kLayerFlags, c.flags);
        EXPECT_EQ(i->m_layerId, layer->m_id);
    }
}

TEST_F(LayerInstancesTest, TheActivationWalksStopAtTheFirstInstanceOfTheOtherState) {
    CLayer* layer = Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
    CInstance* c = NewInstance(100073);
    CInstance* b = NewInstance(100072);
    CInstance* a = NewInstance(100071);
    // Instance elements are linked at the head, so adding c, b, a gives the order a, b, c.
    for (CInstance* i : {c, b, a}) Layer_AddInstance(&Room(), layer, i, 0);
    Layer_AddElement(&Room(), layer, Layer_AllocSpriteElement());
    c->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    // Setting the flag does not move the element; this call takes the deactivated c to the tail.
    // The walks rely on that order, active instances first and deactivated ones last, to be able
    // to stop early.
    Layer_RepositionInstanceElement(&Room(), c);
    ASSERT_EQ(layer->m_pElementLast, ElementOf(c));

    Layer_ActivateInstances(layer);
    EXPECT_EQ(c->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    // Activated instances are put on this list too, despite its name. One entry means that a and
    // b, which were active already, were not listed.
    ASSERT_EQ(g_PendingDeactivationInstances.m_count, 1);
    EXPECT_EQ(g_PendingDeactivationInstances.m_pItems[0], c);

    InstanceList_Free(&g_PendingDeactivationInstances);
    // The list was emptied so that its count starts at zero, and c is flagged again by hand. The
    // walk now flags and lists a and b in list order and leaves out c, which is already
    // deactivated.
    c->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    Layer_DeactivateInstances(layer);
    EXPECT_NE(a->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_NE(b->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    ASSERT_EQ(g_PendingDeactivationInstances.m_count, 2);
    EXPECT_EQ(g_PendingDeactivationInstances.m_pItems[0], a);
    EXPECT_EQ(g_PendingDeactivationInstances.m_pItems[1], b);
}

TEST_F(LayerInstancesTest, RoomStartBindsElementsDropsUnboundOnesAndPutsDeactivatedInstancesLast) {
    // A room read from the game data: elements by instance id, none bound.
    CLayer* named = Layer_Create(&Room(), 10, "Instances", LayerKind_Room);
    CLayer* dynamic = Layer_CreateAtDepth(&Room(), 20);
    // Kept because the layer is deleted when its single element finds no instance, and its pointer
    // is then dead.
    const int32_t dynamicId = dynamic->m_id;
    // Makes an element as a loaded room has it: it carries an instance id but no instance pointer,
    // and binding has to fill that in.
    auto element = [&](CLayer* layer, int32_t instanceId) {
        auto* e = Layer_AllocInstanceElement();
        e->m_instanceId = instanceId;
        Layer_AddElement(&Room(), layer, e);
        return e;
    };
    CLayerSpriteElement* sprite = Layer_AllocSpriteElement();
    Layer_AddElement(&Room(), named, sprite);
    element(named, 100081);                       // no instance: removed
    CLayerInstanceElement* d1 = element(named, 100082); // deactivated
    CLayerInstanceElement* live = element(named, 100083);
    CLayerInstanceElement* d2 = element(named, 100084); // deactivated
    element(dynamic, 100089);                           // the dynamic layer empties and goes
    CInstance* i82 = NewInstance(100082, 0.0f, INSTANCE_FLAG_DEACTIVATED);
    CInstance* i83 = NewInstance(100083);
    CInstance* i84 = NewInstance(100084, 0.0f, INSTANCE_FLAG_DEACTIVATED);
    // An instance of the room with no element gets a dynamic layer of its depth.
    CInstance* loose = m_world.AddInstance(nullptr, 100085, 0, false, false);
    loose->m_depth = 55.0f;
    // The other instances are found by id through elements waiting for them. This one has no
    // element, so it must be on the room's active list to be noticed.
    Room().AppendActive(loose);

    Room().InitLayerElements();
    EXPECT_EQ(live->m_pInstance, i83);
    EXPECT_EQ(d1->m_pInstance, i82);
    EXPECT_EQ(i83->m_layerId, named->m_id);
    EXPECT_EQ(Layer_FindByID(&Room(), dynamicId), nullptr);
    ASSERT_NE(LayerOf(loose), nullptr);
    EXPECT_EQ(LayerOf(loose)->m_depth, 55);
    // Instance elements were linked at the head (d2, live, d1, sprite): the deactivated ones move to
    // the tail in the order they had.
    EXPECT_EQ(Elements(named), (std::vector<CLayerElement*>{live, sprite, d2, d1}));
    // Checks the rule for the whole room: after the start, no instance element on any layer is
    // left without an instance.
    for (CLayer* l = Room().m_pLayerFirst; l != nullptr; l = l->m_pNext) {
        for (CLayerElement* e = l->m_pElementFirst; e != nullptr; e = e->m_pNext) {
            if (e->m_type == LayerElementKind_Instance) {
                EXPECT_NE(static_cast<CLayerInstanceElement*>(e)->m_pInstance, nullptr);
            }
        }
    }
    // The lookup works for a deactivated instance as well, and gives -1 for an id whose element
    // was dropped.
    EXPECT_EQ(Layer_FindInstanceLayerID(&Room(), 100082), named->m_id);
    EXPECT_EQ(Layer_FindInstanceLayerID(&Room(), 100081), -1);
    (void)i84;
}

TEST_F(LayerInstancesTest, BindingAnElementTakesTheInstanceFromTheElementItHadBefore) {
    CLayer* a = Layer_Create(&Room(), 0, "A", LayerKind_Room);
    CLayer* b = Layer_Create(&Room(), 0, "B", LayerKind_UIView);
    CInstance* i = NewInstance(100090);
    Layer_AddInstance(&Room(), a, i, 0);
    auto* e = Layer_AllocInstanceElement();
    e->m_instanceId = 100090;
    // The element is linked with the lower-level call, so the test draws its id from the global
    // counter itself. Linking and binding stay separate steps, and the binding can be tested
    // alone.
    e->m_id = g_LayerNextElementID++;
    Layer_LinkElement(&Room(), b, e, false);
    Layer_InitElement(&Room(), b, e);
    // The instance may have one element at a time: binding the new one takes the old one off layer
    // a, and the flags now follow the kind of layer b.
    EXPECT_EQ(a->m_elementCount, 0);
    EXPECT_EQ(ElementOf(i), e);
    EXPECT_EQ(e->m_pInstance, i);
    EXPECT_EQ(i->m_layerId, b->m_id);
    EXPECT_EQ(i->m_instanceFlags & kLayerFlags, INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER);
}

// Ending the room clears the layer id and flags of an instance on a room layer, while one on a UI
// layer keeps its id and all three flags.
TEST_F(LayerInstancesTest, RoomEndUnbindsInstancesOfRoomLayersOnly) {
    CLayer* roomLayer = Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
    CLayer* ui = Layer_Create(&Room(), 0, nullptr, LayerKind_UIGui);
    CInstance* r = NewInstance(100101);
    CInstance* u = NewInstance(100102);
    Layer_AddInstance(&Room(), roomLayer, r, 0);
    Layer_AddInstance(&Room(), ui, u, 0);
    Room().EndLayerElements();
    EXPECT_EQ(r->m_layerId, -1);
    EXPECT_EQ(r->m_instanceFlags & kLayerFlags, 0u);
    EXPECT_EQ(u->m_layerId, ui->m_id);
    EXPECT_EQ(u->m_instanceFlags & kLayerFlags, kLayerFlags);
}

} // namespace
