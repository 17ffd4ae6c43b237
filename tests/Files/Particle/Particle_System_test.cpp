// Particle systems on the current room's layers: slots, placement by layer and by depth, depth changes
// worked off by the removal pass, clearing, and what room ends and starts do to persistent and
// non-persistent systems, also after scripts removed their elements or deleted their layers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "Files/Instance/Instance_Lists.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "support/InstanceWorld.h"

namespace particle_system_test {

// Exercises particle systems through their own functions and then looks at the room's layer lists
// to see where each element landed. Every test starts with no systems and an empty list of layer
// changes, so slot indices count from 0 and can be compared as plain numbers. A system holds the
// id of its element and the element holds the system's index, and the tests check both directions.
// The derived fixture adds a second room, and its tests need the strict order of room end, switch
// of CurrentRoom, room start.
class ParticleSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedTarget = g_LayerTargetRoom;
        g_LayerTargetRoom = -1;
        ParticleTypes_Reset();
        g_ParticleLayerChanges.m_count = 0;
    }
    void TearDown() override {
        // Put back before the reset, since a test may have left CurrentRoom null or on another
        // room, and the reset removes elements from the room that is current.
        CurrentRoom = &m_world.m_room;
        ParticleTypes_Reset();
        g_ParticleLayerChanges.m_count = 0;
        // The target is a global shared by all tests in the process, so the value found in SetUp
        // is returned to it.
        g_LayerTargetRoom = m_savedTarget;
    }

    CRoom* Room() { return &m_world.m_room; }
    // The element of the system in the current room, with its layer; null when it has none.
    static CLayerParticleElement* ElementOf(int32_t index, CLayer** layer) {
        *layer = nullptr;
        // Follows the id stored in the system instead of searching by kind, and looks only in
        // CurrentRoom. After a room change it therefore finds nothing until the system has an
        // element in the new room.
        const ParticleSystem* s = ParticleSystem_Get(index);
        if (s == nullptr || s->element == -1) return nullptr;
        auto* e = static_cast<CLayerParticleElement*>(Layer_FindElementByID(CurrentRoom, s->element, layer));
        return e;
    }
    // Particle-system elements of the room, wherever they are.
    static std::vector<CLayerParticleElement*> ParticleElements(CRoom* room) {
        std::vector<CLayerParticleElement*> out;
        for (CLayer* l = room->m_pLayerFirst; l != nullptr; l = l->m_pNext) {
            // Selecting by kind also finds elements that no system points to any more, such as
            // those with m_systemId -1, which ElementOf cannot reach.
            for (CLayerElement* e = l->m_pElementFirst; e != nullptr; e = e->m_pNext)
                if (e->m_type == LayerElementKind_ParticleSystem)
                    out.push_back(static_cast<CLayerParticleElement*>(e));
        }
        return out;
    }

    InstanceWorld m_world;
    int32_t m_savedTarget = -1;
};

// Traces the slots: two creations take 0 and 1, and freeing 0 leaves one live system whose highest
// index is 1 in a table that still has 2 slots. The next creation refills 0, and only then does
// the table grow to give 2.
TEST_F(ParticleSystemTest, SlotsAreHandedOutInOrderAndAFreedOneIsTakenFirst) {
    EXPECT_EQ(ParticleSystem_Create(-1, true), 0);
    EXPECT_EQ(ParticleSystem_Create(-1, false), 1);
    ParticleSystem_Destroy(0);
    int32_t last = 0, slots = 0;
    EXPECT_EQ(ParticleSystems_CountLive(&last, &slots), 1);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(slots, 2);
    EXPECT_EQ(ParticleSystem_Create(-1, true), 0);
    EXPECT_EQ(ParticleSystems_CountLive(&last, &slots), 2);
    EXPECT_EQ(ParticleSystem_Create(-1, true), 2);
}

TEST_F(ParticleSystemTest, ANewSystemHasTheDefaultsAndAnElementLinkedBothWays) {
    const int32_t s = ParticleSystem_Create(-1, true);
    const ParticleSystem* system = ParticleSystem_Get(s);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->asset, -1);
    EXPECT_TRUE(system->emitters.empty());
    EXPECT_TRUE(system->oldtonew);
    EXPECT_TRUE(system->automatic_update);
    EXPECT_TRUE(system->automatic_draw);
    EXPECT_EQ(system->colour, 0xFFFFFF);
    EXPECT_EQ(system->alpha, 1.0f);
    EXPECT_FALSE(system->global_space);
    EXPECT_FALSE(system->destroy_at_room_end);
    // The multiples of 5 below 16 are 0, 5, 10 and 15, the diagonal of a 4 x 4 matrix, so this
    // expects the identity.
    for (int32_t k = 0; k < 16; ++k) EXPECT_EQ(system->matrix[k], k % 5 == 0 ? 1.0f : 0.0f) << k;
    CLayer* layer = nullptr;
    CLayerParticleElement* e = ElementOf(s, &layer);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_systemId, s);
    EXPECT_EQ(layer->m_depth, 0);
    EXPECT_TRUE(layer->m_dynamic);
    EXPECT_EQ(ParticleSystem_GetLayer(s), layer->m_id);
    // Destroying it takes the element and the dynamic layer it left empty.
    const int32_t layerId = layer->m_id;
    // The layer's id was copied beforehand because the layer goes away with its last element;
    // after this call the layer pointer must not be read.
    ParticleSystem_Destroy(s);
    EXPECT_EQ(Layer_FindByID(Room(), layerId), nullptr);
    EXPECT_TRUE(ParticleElements(Room()).empty());
}

TEST_F(ParticleSystemTest, CreationOnALayerUsesItOrFailsWhenItIsMissing) {
    CLayer* fx = Layer_Create(Room(), 300, "fx", LayerKind_Room);
    const int32_t s = ParticleSystem_Create(fx->m_id, false);
    ASSERT_GE(s, 0);
    CLayer* layer = nullptr;
    ASSERT_NE(ElementOf(s, &layer), nullptr);
    EXPECT_EQ(layer, fx);
    // The system takes over the depth of the layer it was put on, which later decides where it
    // goes when that layer cannot be used.
    EXPECT_EQ(ParticleSystem_Get(s)->depth, 300.0f);
    EXPECT_TRUE(ParticleSystem_Get(s)->destroy_at_room_end);

    // Noted so that the failed creations can be shown to leave nothing behind: no extra layer,
    // element or live slot.
    const int32_t layers = Room()->m_layerCount;
    // Only -1 asks for placement by depth. Other negative ids count as missing layers, just like
    // an unknown positive one.
    for (const int32_t missing : {fx->m_id + 1000, -2, INT32_MIN})
        EXPECT_EQ(ParticleSystem_Create(missing, true), -1);
    EXPECT_EQ(Room()->m_layerCount, layers);
    EXPECT_EQ(ParticleElements(Room()).size(), 1u);
    int32_t last = 0;
    EXPECT_EQ(ParticleSystems_CountLive(&last, nullptr), 1);

    // Without a room there is no layer to find; a system by depth waits for the next room.
    CurrentRoom = nullptr;
    EXPECT_EQ(ParticleSystem_Create(fx->m_id, true), -1);
    const int32_t waiting = ParticleSystem_Create(-1, true);
    ASSERT_GE(waiting, 0);
    EXPECT_EQ(ParticleSystem_Get(waiting)->element, -1);
}

TEST_F(ParticleSystemTest, DepthChangesBeforeTheRemovalPassMoveTheElementOnceToTheLastDepth) {
    Frame_ResetCalls();
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t other = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(s, 50);
    ParticleSystem_SetDepth(other, 7);
    ParticleSystem_SetDepth(s, -20);
    ParticleSystem_SetDepth(s, 125.75f);
    // Four changes were made but only two entries are queued: a system already in the list is not
    // added again, and it keeps the place of its first change.
    ASSERT_EQ(g_ParticleLayerChanges.m_count, 2);
    EXPECT_EQ(g_ParticleLayerChanges.m_pItems[0], s);
    EXPECT_EQ(g_ParticleLayerChanges.m_pItems[1], other);
    const int32_t before = ParticleSystem_Get(s)->element;
    Run_ProcessPendingRemovals();
    EXPECT_EQ(g_ParticleLayerChanges.m_count, 0);
    CLayer* layer = nullptr;
    ASSERT_NE(ElementOf(s, &layer), nullptr);
    // The element is not carried over to the other layer but made anew, so an element id held
    // across the removal pass goes stale.
    EXPECT_NE(ParticleSystem_Get(s)->element, before);
    // Layer depths are whole numbers and the fraction is cut off, not rounded: 125.75 gives 125.
    EXPECT_EQ(layer->m_depth, 125);
    EXPECT_TRUE(layer->m_dynamic);
    ASSERT_NE(ElementOf(other, &layer), nullptr);
    EXPECT_EQ(layer->m_depth, 7);
    // One element per system: the old ones went, with the dynamic layer at 0 they emptied.
    EXPECT_EQ(ParticleElements(Room()).size(), 2u);
    EXPECT_EQ(Layer_FindAtDepth(Room(), 0, true), nullptr);
    // The depths 50 and -20 were overwritten before the pass ran, so no layer was made for them on
    // the way.
    EXPECT_EQ(Layer_FindAtDepth(Room(), 50, false), nullptr);
}

TEST_F(ParticleSystemTest, ClearingOffDepthZeroMovesTheSystemToADynamicLayerAtZero) {
    CLayer* deep = Layer_Create(Room(), 100, "deep", LayerKind_Room);
    CLayer* flat = Layer_Create(Room(), 0, "flat", LayerKind_Room);
    const int32_t onDeep = ParticleSystem_Create(deep->m_id, true);
    const int32_t onFlat = ParticleSystem_Create(flat->m_id, true);
    ParticleSystem_SetColour(onDeep, 0x00FF00, 0.5f);
    ParticleEmitter_Create(onDeep);
    ASSERT_EQ(ParticleSystem_Get(onDeep)->depth, 100.0f);
    // Kept to show that clearing a system already at depth 0 leaves its element alone, even though
    // its layer is a named one and not dynamic.
    const int32_t flatElement = ParticleSystem_Get(onFlat)->element;

    ParticleSystem_Reset(onDeep, true);
    ParticleSystem_Reset(onFlat, true);
    CLayer* layer = nullptr;
    ASSERT_NE(ElementOf(onDeep, &layer), nullptr);
    EXPECT_EQ(layer->m_depth, 0);
    EXPECT_TRUE(layer->m_dynamic);
    EXPECT_EQ(ParticleSystem_Get(onDeep)->depth, 0.0f);
    EXPECT_EQ(ParticleSystem_Get(onDeep)->colour, 0xFFFFFF);
    EXPECT_TRUE(ParticleSystem_Get(onDeep)->emitters.empty());
    // The named layer survives being emptied, unlike a dynamic one, so it can still be read here.
    EXPECT_EQ(deep->m_elementCount, 0);
    EXPECT_EQ(ParticleSystem_Get(onFlat)->element, flatElement);
    ASSERT_NE(ElementOf(onFlat, &layer), nullptr);
    EXPECT_EQ(layer, flat);
    EXPECT_EQ(ParticleEmitters_CountLive(), 0);
}

TEST_F(ParticleSystemTest, SetLayerMovesTheElementAndTakesTheLayersDepth) {
    CLayer* a = Layer_Create(Room(), 40, "a", LayerKind_Room);
    const int32_t s = ParticleSystem_Create(-1, true);
    ParticleSystem_SetLayer(s, a->m_id);
    EXPECT_EQ(ParticleSystem_GetLayer(s), a->m_id);
    EXPECT_EQ(ParticleSystem_Get(s)->depth, 40.0f);
    EXPECT_EQ(ParticleElements(Room()).size(), 1u);
    // A layer the room does not have: the system stays in the room at its depth.
    ParticleSystem_SetLayer(s, a->m_id + 999);
    CLayer* layer = nullptr;
    ASSERT_NE(ElementOf(s, &layer), nullptr);
    // The system kept the depth 40 it took from layer a, but does not go back onto a: it gets a
    // dynamic layer at the same depth.
    EXPECT_TRUE(layer->m_dynamic);
    EXPECT_EQ(layer->m_depth, 40);
    EXPECT_EQ(a->m_elementCount, 0);
}

TEST_F(ParticleSystemTest, IndicesThatNameNoSystemAreIgnoredEverywhere) {
    const int32_t kept = ParticleSystem_Create(-1, true);
    const int32_t freed = ParticleSystem_Create(-1, true);
    ParticleSystem_Destroy(freed);
    const std::vector<CLayerParticleElement*> elements = ParticleElements(Room());
    // A copy by value, since a pointer would show the later state on both sides of the comparison.
    const ParticleSystem before = *ParticleSystem_Get(kept);
    // All zeros, which differs from a new system's matrix, so a stray write into the kept system
    // would show in the memcmp below.
    float identity[16] = {};
    // Covers both ends of the integer range, the value used for "none", a slot that was used and
    // freed, and the count itself.
    for (const int32_t bad : {INT32_MIN, -1, freed, ParticleSystem_Count(), INT32_MAX}) {
        SCOPED_TRACE(bad);
        ParticleSystem_SetDrawOrder(bad, false);
        ParticleSystem_SetColour(bad, 1, 0);
        ParticleSystem_SetPosition(bad, 1, 2);
        ParticleSystem_SetAngle(bad, 3);
        ParticleSystem_SetAutomaticUpdate(bad, false);
        ParticleSystem_SetAutomaticDraw(bad, false);
        ParticleSystem_SetGlobalSpace(bad, true);
        ParticleSystem_SetMatrix(bad, identity);
        ParticleSystem_SetDepth(bad, 10);
        ParticleSystem_RecreateLayerElement(bad);
        ParticleSystem_SetLayer(bad, 0);
        ParticleSystem_Reset(bad, true);
        ParticleSystem_Destroy(bad);
        EXPECT_EQ(ParticleSystem_GetLayer(bad), -1);
        EXPECT_EQ(ParticleSystem_Get(bad), nullptr);
    }
    EXPECT_EQ(g_ParticleLayerChanges.m_count, 0);
    // Compares the element pointers, so an element that was removed and made again would also be
    // noticed.
    EXPECT_EQ(ParticleElements(Room()), elements);
    const ParticleSystem& after = *ParticleSystem_Get(kept);
    EXPECT_EQ(after.element, before.element);
    EXPECT_EQ(after.colour, before.colour);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(memcmp(after.matrix, before.matrix, sizeof after.matrix), 0);
}

// Room A has a named layer "fx" at depth 30 with a persistent and a non-persistent system and a
// dynamic layer with another of each; room B may or may not have its own "fx".
class ParticleRoomChangeTest : public ParticleSystemTest {
protected:
    void SetUp() override {
        ParticleSystemTest::SetUp();
        m_fx = Layer_Create(Room(), 30, "fx", LayerKind_Room);
        m_persistentOnFx = ParticleSystem_Create(m_fx->m_id, true);
        m_goneOnFx = ParticleSystem_Create(m_fx->m_id, false);
        m_persistentDynamic = ParticleSystem_Create(-1, true);
        // SetDepth only queues the move. Recreating the element at once puts it at -15 without a
        // removal pass, and the queue is then emptied by hand so that the tests start with nothing
        // pending.
        ParticleSystem_SetDepth(m_persistentDynamic, -15);
        ParticleSystem_RecreateLayerElement(m_persistentDynamic);
        g_ParticleLayerChanges.m_count = 0;
        m_goneDynamic = ParticleSystem_Create(-1, false);
        // Saved now because the system is destroyed at the room end while its element stays behind
        // on "fx", leaving no system to ask for the id.
        m_fxElement = ParticleSystem_Get(m_goneOnFx)->element;
    }
    void TearDown() override {
        // The systems go while their room is current.
        ParticleTypes_Reset();
        // Has to come last, as it sets CurrentRoom back to room A.
        ParticleSystemTest::TearDown();
    }
    // Ends room A and starts next.
    void ChangeTo(CRoom* next) {
        // Runs while the old room is still current, because the layer names of the persistent
        // systems are taken from that room's layers. The start then needs the new room to be
        // current to place them.
        ParticleSystems_OnRoomEnd();
        CurrentRoom = next;
        ParticleSystems_OnRoomStart();
    }

    CLayer* m_fx = nullptr;
    int32_t m_persistentOnFx = -1, m_goneOnFx = -1, m_persistentDynamic = -1, m_goneDynamic = -1;
    int32_t m_fxElement = -1;
    // Starts without layers, so whatever a test finds in it was made by the test or by the room
    // start.
    CRoom m_next;
};

TEST_F(ParticleRoomChangeTest, PersistentSystemsLandOnTheLayerOfTheirNameMadeAtTheirDepth) {
    ChangeTo(&m_next);
    EXPECT_FALSE(ParticleSystem_Exists(m_goneOnFx));
    EXPECT_FALSE(ParticleSystem_Exists(m_goneDynamic));
    ASSERT_TRUE(ParticleSystem_Exists(m_persistentOnFx));
    ASSERT_TRUE(ParticleSystem_Exists(m_persistentDynamic));

    CLayer* fx = Layer_FindByName(&m_next, "fx");
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->m_depth, 30);
    // Although made by the room start, this layer is an ordinary named one, not a dynamic layer.
    EXPECT_FALSE(fx->m_dynamic);
    CLayer* layer = nullptr;
    CLayerParticleElement* e = ElementOf(m_persistentOnFx, &layer);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(layer, fx);
    EXPECT_EQ(e->m_systemId, m_persistentOnFx);
    // A system from a dynamic layer saved no name: it goes to its depth.
    ASSERT_NE(ElementOf(m_persistentDynamic, &layer), nullptr);
    EXPECT_TRUE(layer->m_dynamic);
    EXPECT_EQ(layer->m_depth, -15);
    EXPECT_EQ(ParticleElements(&m_next).size(), 2u);

    // Room A kept its own element of "fx", showing nothing; its dynamic elements went.
    const std::vector<CLayerParticleElement*> left = ParticleElements(Room());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->m_id, m_fxElement);
    EXPECT_EQ(left[0]->m_systemId, -1);
    EXPECT_EQ(left[0]->m_pLayer, m_fx);
    ParticleTypes_Reset(); // with room B current, its elements go
    EXPECT_TRUE(ParticleElements(&m_next).empty());
}

TEST_F(ParticleRoomChangeTest, AnExistingLayerOfTheNameIsUsedWhateverItsDepth) {
    // "FX" against the saved "fx" shows that the name lookup ignores case, and -400 against the
    // system's 30 that the depth plays no part in the match.
    CLayer* own = Layer_Create(&m_next, -400, "FX", LayerKind_Room);
    ChangeTo(&m_next);
    CLayer* layer = nullptr;
    ASSERT_NE(ElementOf(m_persistentOnFx, &layer), nullptr);
    EXPECT_EQ(layer, own);
    EXPECT_EQ(m_next.m_layerCount, 2); // FX and the dynamic layer at -15
    ParticleTypes_Reset();
}

TEST_F(ParticleRoomChangeTest, RemovedElementsDeletedLayersAndFreedNamesAreCopedWith) {
    // A script removed the persistent system's element, and deleted the layer of the other one.
    Layer_RemoveElementByID(Room(), ParticleSystem_Get(m_persistentDynamic)->element, true, false);
    // Takes the elements of both systems on "fx" with it. The non-persistent one must still be
    // destroyed at the room end, though it has no element left.
    Layer_Delete(Room(), m_fx->m_id);
    ParticleSystems_OnRoomEnd();
    EXPECT_FALSE(ParticleSystem_Exists(m_goneOnFx));
    EXPECT_EQ(ParticleSystem_Get(m_persistentOnFx)->element, -1);
    CurrentRoom = &m_next;
    ParticleSystems_OnRoomStart();
    EXPECT_EQ(Layer_FindByName(&m_next, "fx"), nullptr) << "no layer name was saved";
    CLayer* layer = nullptr;
    ASSERT_NE(ElementOf(m_persistentOnFx, &layer), nullptr);
    // With no name to go by, the system falls back on the depth 30 it had stored, which outlasts
    // the deleted layer.
    EXPECT_EQ(layer->m_depth, 30);
    ASSERT_NE(ElementOf(m_persistentDynamic, &layer), nullptr);
    EXPECT_EQ(layer->m_depth, -15);
    ParticleTypes_Reset();
}

TEST_F(ParticleRoomChangeTest, TheSavedNameOutlivesTheLayerItCameFrom) {
    // The name "fx" is saved here, so what happens to the old layer from now on must not matter.
    ParticleSystems_OnRoomEnd();
    // The old room's layer (and its name) goes before the next room starts.
    Layer_SetName(m_fx, "renamed");
    Layer_Delete(Room(), m_fx->m_id);
    CurrentRoom = &m_next;
    ParticleSystems_OnRoomStart();
    CLayer* layer = nullptr;
    ASSERT_NE(ElementOf(m_persistentOnFx, &layer), nullptr);
    ASSERT_NE(layer->m_pName, nullptr);
    // A saved pointer to the layer's own name would give "renamed" or freed memory here; the
    // system has to hold its own copy.
    EXPECT_STREQ(layer->m_pName, "fx");
    ParticleTypes_Reset();
}

} // namespace particle_system_test
