// A room's save record: its layout (eight views whether enabled or not, two zero counts for a room
// without instances), a round trip of layers, views and active and deactivated instances that are
// linked back into the id map, their objects and their layers, records cut anywhere or claiming more
// than they hold, and the refusal of a room with physics before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Value/Code_String.h"
#include "support/ByteFields.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/MemoryBuffer.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"

namespace {

std::vector<uint8_t> Saved(CRoom* room) {
    TestMemoryBuffer buffer(64, BUFFER_GROW, 1);
    EXPECT_TRUE(room->SaveToBuffer(&buffer));
    return buffer.Bytes();
}

class RoomSaveTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        Layer_EndScriptInstance();
        Layer_InitPools();
        // The world is built here and held by pointer so that TearDown can destroy it at a chosen
        // point, after the rooms and before the base class finishes.
        m_world = std::make_unique<InstanceWorld>();
        m_object = m_world->AddObject(0, "obj_saved");
    }
    void TearDown() override {
        // The loaded rooms go first: their instances can be linked to the world's object, which
        // must still exist when they are deleted. The source's instances and layers follow, and
        // then the world itself.
        for (CRoom* room : m_restored) Discard(room);
        m_restored.clear();
        Source().DeleteActiveInstances();
        Source().DeleteInactiveInstances();
        Source().FreeLayers();
        m_world.reset();
        Collision_ResetTrees();
        Layer_EndScriptInstance();
        ErrorStateFixture::TearDown();
    }
    CRoom& Source() { return m_world->m_room; }
    // Loads the bytes into a fresh room kept until the test ends; whether it was accepted.
    bool Load(const std::vector<uint8_t>& bytes, bool link, CRoom** out = nullptr) {
        // The room is put on the list before the load, and out is set before it as well, so a
        // refused room is still freed in TearDown and a caller can look at what the refusal left
        // in it.
        auto* room = new CRoom();
        m_restored.push_back(room);
        std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes(bytes));
        if (out != nullptr) *out = room;
        return room->LoadFromBuffer(buffer.get(), link);
    }
    static void Discard(CRoom* room) {
        room->DeleteActiveInstances();
        room->DeleteInactiveInstances();
        room->FreeLayers();
        delete room;
    }
    // A source room with a layer of each saved element kind, two active instances and a deactivated
    // one; the saved bytes, with the source's instances gone again (so that the ids are free).
    std::vector<uint8_t> SavedWorld(std::vector<int32_t>* ids) {
        CRoom& room = Source();
        room.SetCaption("The hall");
        room.m_width = 1024;
        room.m_height = 768;
        room.m_speed = 60;
        room.m_persistent = true;
        room.m_viewsEnabled = true;
        room.m_views[5].visible = true;
        // The fraction shows that the save cuts the area to a whole number: 12.75 comes back as
        // 12.
        room.m_views[5].areaX = 12.75f;
        room.m_views[5].portWidth = 320;
        room.m_views[5].angle = 30.0f;
        room.m_views[5].cameraId = 3;
        CLayer* layer = Layer_CreateAtDepth(&room, 100);
        Layer_SetName(layer, "Ground");
        Layer_AddElement(&room, layer, Layer_AllocBackgroundElement());
        CLayerTilemapElement* map = Layer_AllocTilemapElement();
        map->m_tileMask = 0x7;
        Layer_AddElement(&room, layer, map);
        Layer_AddElement(&room, layer, Layer_AllocSpriteElement());
        Layer_AddElement(&room, layer, Layer_AllocTileElement());
        // The first instance is put on Ground; the other two are made without naming a layer and
        // end up on another one, so the save holds two layers.
        CInstance* a = room.CreateInstanceOnLayer(layer, m_object->m_index, 10.0f, 20.0f);
        CInstance* b = room.CreateInstance(m_object->m_index, 30.0f, 40.0f);
        CInstance* c = room.CreateInstance(m_object->m_index, 50.0f, 60.0f);
        c->Deactivate();
        // The save writes active and deactivated instances as separate groups, so the lists are
        // brought up to date after the deactivation and before the counts and the save look at
        // them.
        room.UpdateActiveLists();
        EXPECT_EQ(room.m_instanceCount, 2);
        EXPECT_EQ(room.m_inactiveCount, 1);
        *ids = {a->m_id, b->m_id, c->m_id};
        std::vector<uint8_t> bytes = Saved(&room);
        // This empties the object's own list too, so its count after a load comes from the loaded
        // instances alone.
        room.DeleteActiveInstances();
        room.DeleteInactiveInstances();
        return bytes;
    }

    std::unique_ptr<InstanceWorld> m_world;
    CObject* m_object = nullptr;
    std::vector<CRoom*> m_restored;
};

TEST_F(RoomSaveTest, EightViewsAreWrittenWhenDisabledAndAnEmptyRoomEndsWithTwoZeroCounts) {
    CRoom room;
    room.SetCaption("Cap");
    room.m_views[3].visible = true;
    room.m_views[3].cameraId = 9;
    room.m_views[3].areaWidth = 100.9f;
    const std::vector<uint8_t> bytes = Saved(&room);
    // caption "Cap\0", four numbers, the missing code name's mark "\x04\0", views enabled, 8 x 17.
    const size_t views = 4 + 16 + 2 + 4;
    // The caption, the four numbers, the code name's mark and the views flag take 26 bytes, a view
    // takes 17 fields of 4 bytes, which is 68, and three counts end the record: 26 + 8 x 68 + 12 =
    // 582.
    ASSERT_EQ(bytes.size(), views + 8 * 68 + 12);
    EXPECT_EQ(FieldAt<int32_t>(bytes, views - 4), 0) << "views disabled";
    // View 3 starts at 26 + 3 x 68 = 230; its width is the fourth field, at +12, and its camera
    // the last, at +64.
    EXPECT_EQ(FieldAt<int32_t>(bytes, views + 3 * 68), 1) << "view 3 visible";
    EXPECT_EQ(FieldAt<int32_t>(bytes, views + 3 * 68 + 12), 100) << "the view width truncated";
    EXPECT_EQ(FieldAt<int32_t>(bytes, views + 3 * 68 + 64), 9) << "view 3's camera";
    EXPECT_EQ(FieldAt<int32_t>(bytes, views + 4 * 68 + 64), -1);
    for (size_t end = bytes.size() - 12; end < bytes.size(); end += 4)
        EXPECT_EQ(FieldAt<int32_t>(bytes, end), 0) << "no layers, no active, no deactivated instances";
    // The smallest record loads: a room without layers or instances.
    CRoom* restored = nullptr;
    ASSERT_TRUE(Load(bytes, true, &restored));
    EXPECT_STREQ(restored->m_pCaption, "Cap");
    EXPECT_EQ(restored->m_views[3].cameraId, 9);
    EXPECT_EQ(restored->m_layerCount, 0);
}

TEST_F(RoomSaveTest, ARoomComesBackWithItsInstancesLinkedToTheIdMapTheirObjectsAndLayers) {
    std::vector<int32_t> ids;
    const std::vector<uint8_t> bytes = SavedWorld(&ids);
    ASSERT_EQ(m_object->m_instances.m_count, 0);
    CRoom* room = nullptr;
    ASSERT_TRUE(Load(bytes, true, &room));
    EXPECT_STREQ(room->m_pCaption, "The hall");
    EXPECT_EQ(room->m_pCodeName, nullptr) << "a missing text comes back missing";
    EXPECT_EQ(room->m_width, 1024);
    EXPECT_EQ(room->m_height, 768);
    EXPECT_EQ(room->m_speed, 60);
    EXPECT_TRUE(room->m_persistent);
    EXPECT_TRUE(room->m_viewsEnabled);
    EXPECT_TRUE(room->m_views[5].visible);
    EXPECT_EQ(room->m_views[5].areaX, 12.0f);
    EXPECT_EQ(room->m_views[5].portWidth, 320);
    EXPECT_EQ(room->m_views[5].angle, 30.0f);
    EXPECT_EQ(room->m_views[5].cameraId, 3);
    EXPECT_FALSE(room->m_views[4].visible);

    CLayer* ground = nullptr;
    for (CLayer* l = room->m_pLayerFirst; l != nullptr; l = l->m_pNext)
        if (l->m_pName != nullptr && strcmp(l->m_pName, "Ground") == 0) ground = l;
    ASSERT_NE(ground, nullptr);
    // The kind is used directly as the index and the highest one equals LAYER_ELEMENT_KIND_COUNT,
    // hence the extra entry.
    int32_t kinds[LAYER_ELEMENT_KIND_COUNT + 1] = {};
    for (CLayerElement* e = ground->m_pElementFirst; e != nullptr; e = e->m_pNext) ++kinds[e->m_type];
    EXPECT_EQ(kinds[LayerElementKind_Background], 1);
    EXPECT_EQ(kinds[LayerElementKind_Tilemap], 1);
    EXPECT_EQ(kinds[LayerElementKind_Sprite], 1);
    EXPECT_EQ(kinds[LayerElementKind_Tile], 1);
    EXPECT_EQ(kinds[LayerElementKind_Instance], 1) << "the instance saved on it is put back on it";

    ASSERT_EQ(room->m_instanceCount, 2);
    ASSERT_EQ(room->m_inactiveCount, 1);
    // The active instances come back in the order they were made, and the deactivated one is alone
    // on its own list.
    const CInstance* a = room->m_pActiveFirst;
    const CInstance* b = a->m_pRoomNext;
    const CInstance* c = room->m_pInactiveFirst;
    EXPECT_EQ(a->m_id, ids[0]);
    EXPECT_EQ(b->m_id, ids[1]);
    EXPECT_EQ(c->m_id, ids[2]);
    EXPECT_EQ(a->m_x, 10.0f);
    EXPECT_EQ(b->m_y, 40.0f);
    EXPECT_NE(c->m_instanceFlags & INSTANCE_FLAG_ON_INACTIVE_LIST, 0u);
    EXPECT_NE(c->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    // The deactivated instance is found by its id as well, although its object's list leaves it
    // out.
    for (int32_t id : ids) EXPECT_NE(InstanceIdMap_Find(id), nullptr) << id;
    EXPECT_EQ(a->m_layerId, ground->m_id);
    for (const CInstance* i : {a, b, c})
        EXPECT_NE(i->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u) << i->m_id;
    EXPECT_EQ(m_object->m_instances.m_count, 2) << "the deactivated one joins no object list";
}

TEST_F(RoomSaveTest, WithoutLinkingTheInstancesStayOutOfTheGamesTables) {
    std::vector<int32_t> ids;
    const std::vector<uint8_t> bytes = SavedWorld(&ids);
    CRoom* room = nullptr;
    // Without linking, the instances are on the room's own lists, but the id map and the object do
    // not know them. LinkLoadedInstances does that part later, and the checks after it find the
    // same ids and object count as a load with linking.
    ASSERT_TRUE(Load(bytes, false, &room));
    EXPECT_EQ(room->m_instanceCount, 2);
    for (int32_t id : ids) EXPECT_EQ(InstanceIdMap_Find(id), nullptr) << id;
    EXPECT_EQ(m_object->m_instances.m_count, 0);
    room->LinkLoadedInstances();
    for (int32_t id : ids) EXPECT_NE(InstanceIdMap_Find(id), nullptr) << id;
    EXPECT_EQ(m_object->m_instances.m_count, 2);
}

TEST_F(RoomSaveTest, ARecordCutAnywhereOrClaimingTooMuchIsRefusedAndKeepsNoInstance) {
    std::vector<int32_t> ids;
    const std::vector<uint8_t> whole = SavedWorld(&ids);
    RecordingConsoles quiet;
    // The loop tries each length from 0 to one byte short of the whole. A cut can fall after some
    // instances were read, so the refusal has to take those back out of the room, the id map and
    // the object's list.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        CRoom* room = nullptr;
        ASSERT_FALSE(Load(std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)), true, &room))
            << cut;
        EXPECT_EQ(room->m_instanceCount + room->m_inactiveCount, 0) << cut;
        for (int32_t id : ids) ASSERT_EQ(InstanceIdMap_Find(id), nullptr) << "cut at " << cut;
        ASSERT_EQ(m_object->m_instances.m_count, 0) << "cut at " << cut;
        // Discarding at once avoids piling up a room per byte of the record, and pop_back takes it
        // off the list so that TearDown does not delete it again.
        Discard(room);
        m_restored.pop_back();
    }
    EXPECT_NE(quiet.Text().find("Room of the save refused: it ends early"), std::string::npos);
    // The layer count sits after the caption, four numbers, the code name's mark, the flag and the views.
    const size_t layerCount = 9 + 16 + 2 + 4 + 8 * 68;
    // The caption with its terminator is 9 bytes, so the offset is 9 + 16 + 2 + 4 + 544 = 575.
    // Finding 2 there confirms the offset before the cases patch it.
    ASSERT_EQ(FieldAt<int32_t>(whole, layerCount), 2) << "the ground and the instances' own layer";
    struct Case {
        size_t offset;
        int32_t value;
        const char* line;
    };
    // Counted back from the end: 188 bytes for the deactivated instance, 4 for its count, 2 x 188
    // for the active ones and 4 for their own count, 572 in all.
    const size_t activeCount = whole.size() - 4 - 188 - 4 - 2 * 188;
    ASSERT_EQ(FieldAt<int32_t>(whole, activeCount), 2);
    // Both ends of the range are tried, a negative count and one far beyond what the remaining
    // bytes can hold. The message tells which count was refused.
    const Case cases[] = {
        {layerCount, -1, "its layer count is out of range"},
        {layerCount, 1 << 30, "its layer count is out of range"},
        {activeCount, -3, "an instance count is out of range"},
        {activeCount, 1 << 24, "an instance count is out of range"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = whole;
        memcpy(bytes.data() + c.offset, &c.value, 4);
        quiet.Clear();
        EXPECT_FALSE(Load(bytes, true)) << c.line;
        EXPECT_NE(quiet.Text().find(c.line), std::string::npos) << quiet.Text();
        for (int32_t id : ids) EXPECT_EQ(InstanceIdMap_Find(id), nullptr);
    }
    // Loading the untouched bytes last shows that the refusals came from the patched counts and
    // left no id taken.
    EXPECT_TRUE(Load(whole, true)) << "the whole record still loads";
}

TEST_F(RoomSaveTest, ARoomWithPhysicsIsRefusedBeforeAnythingIsWritten) {
    Source().m_pPhysicsWorld = new PhysicsWorld(0, 0.1f);
    TestMemoryBuffer buffer(64, BUFFER_GROW, 1);
    const auto error = CaptureScriptError([&] { Source().SaveToBuffer(&buffer); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("ERROR: game_save unavailable for rooms using physics"), std::string::npos)
        << *error;
    EXPECT_TRUE(buffer.Bytes().empty());
    // Here the raise returns instead of leaving the function, so SaveToBuffer itself has to stop
    // and report false.
    ScopedSuppressErrors suppressed;
    EXPECT_FALSE(Source().SaveToBuffer(&buffer)) << "a raiser that returns still writes nothing";
    EXPECT_TRUE(suppressed.Raised());
    EXPECT_TRUE(buffer.Bytes().empty());
}

} // namespace
