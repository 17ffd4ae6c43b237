// The room class: its record in the ROOM chunk (checked reads, record versions, legacy lists), copies
// of table rooms, instance records, and tear-down.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Code/GameImage.h"
#include "Files/Value/GC.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Header.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/RoomRecordImage.h"
#include "support/ScriptErrors.h"

namespace {

// Walks the room's active list through the instances' own links, so the result keeps the list
// order and a comparison checks order as well as membership. An empty list gives an empty vector.
std::vector<int32_t> Ids(const CRoom& room) {
    std::vector<int32_t> ids;
    for (const CInstance* i = room.m_pActiveFirst; i != nullptr; i = i->m_pRoomNext) ids.push_back(i->m_id);
    return ids;
}

// The code under test reads and writes process-wide state, so the fixture saves the values it pins
// and puts them back, and empties the tables it fills. A test that changes another global has to
// restore that one itself.
class RoomClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedVersion = g_GameHeader.version;
        m_savedFirstCopied = g_RoomFirstCopied;
        m_savedLastId = Room_GetLastInstanceId();
        m_savedCollector = g_GCActive;
        g_GCActive = false; // the room deletes the instances it lets go
        g_GameHeader.version = 17;
        // Cleared so that the next room copy counts as the first one. Only then does a table
        // room's own creation order apply, and only then does an added instance record join that
        // order.
        g_RoomFirstCopied = false;
        // Pinned so that ids handed out later can be predicted: the first one taken is 100101.
        Room_SetLastInstanceId(100100);
    }
    // The instances go first, while the collector flag is still off and the room itself deletes
    // them. The saved flag comes back only after that.
    void TearDown() override {
        m_world.m_room.DeleteActiveInstances();
        g_GCActive = m_savedCollector;
        // The image a test installed is often a local of its body and no longer exists here, so
        // the global must not keep pointing at its bytes.
        GameData_SetImage(nullptr, 0);
        g_GameHeader.version = m_savedVersion;
        g_RoomFirstCopied = m_savedFirstCopied;
        Room_SetLastInstanceId(m_savedLastId);
        // Drops the table without freeing anything, because in the copy tests its slots are
        // members of the fixture. A test that lets the chunk loader allocate a table has to free
        // it before it ends.
        g_Rooms = {0, nullptr, nullptr};
        g_RoomOrder = {0, nullptr};
        CarriedInstances_Free();
        Collision_ResetTrees();
        // One test compares the number of cameras with an exact count, so cameras must not carry
        // over from one test to the next.
        g_CameraManager.Clear();
    }
    InstanceWorld m_world;
    int32_t m_savedVersion = 0;
    bool m_savedFirstCopied = false;
    int32_t m_savedLastId = 0;
    bool m_savedCollector = true;
};

// Loads the same record under versions 1, 3 and 4. The fields checked read alike in all three
// except the creation order, whose list is present each time but is taken only by version 4.
TEST_F(RoomClassTest, RecordVersionsDecideWhatIsRead) {
    struct Case {
        uint32_t version;
        int32_t creationOrder; // ids read
    };
    for (const Case& c : {Case{1, 0}, Case{3, 0}, Case{4, 2}}) {
        SCOPED_TRACE(c.version);
        RecordImage image;
        // The version sits above bit 16 and the flags below it, so version 4 gives 0x00040005.
        // Flag bits 0 and 2 are set: bit 0 enables the views, while bit 2 works the other way
        // round and switches the clearing of the display buffer off.
        const uint32_t record = image.Record("rm_level", (c.version << 16) | 0x5);
        const uint32_t view = image.Word(1);
        // The thirteen words that follow the view's visible word. The checks below pick out the
        // first (10, the camera's x), the third (160, the area width), the eighth (400, the port
        // height) and the last (7, the followed object).
        for (int32_t v : {10, 20, 160, 100, 0, 0, 640, 400, 8, 9, -1, 4, 7}) image.Word(uint32_t(v));
        image.Put(record + 44, image.List({view}));
        const uint32_t a = image.InstanceRecord(1, 2, 0, 100001, 1.0f, 0xFFFFFFFF);
        const uint32_t b = image.InstanceRecord(3, 4, 0, 100002, 1.0f, 0xFFFFFFFF);
        image.Put(record + 48, image.List({a, b}));
        // Written for versions 1 and 3 too. Their expected count of 0 therefore shows that the
        // word is ignored, not that the list was empty.
        image.Put(record + 56, image.List({100002, 100001}));
        image.Put(record + 60, 1);
        // The record stores reals as their 32-bit float patterns, and Put writes words, so the
        // pattern is spelled out.
        image.Put(record + 80, 0x411CCCCD); // 9.8
        image.Put(record + 84, 0xC11CCCCD); // -9.8
        image.Put(record + 88, 0x3DCCCCCD); // 0.1 m per pixel
        image.Install();
        CRoom room;
        ASSERT_TRUE(room.LoadFromRecord(record, nullptr)) << GameData_GetError();
        EXPECT_STREQ(room.m_pName, "rm_level");
        EXPECT_EQ(room.m_pCaption, nullptr);
        EXPECT_EQ(room.m_width, 320);
        EXPECT_EQ(room.m_speed, 60);
        EXPECT_TRUE(room.m_viewsEnabled);
        EXPECT_FALSE(room.m_clearViewBackground);
        EXPECT_FALSE(room.m_clearDisplayBuffer); // bit 2
        EXPECT_EQ(room.m_pCode, nullptr);        // code id -1
        EXPECT_TRUE(room.m_views[0].visible);
        EXPECT_EQ(room.m_views[0].areaWidth, 160.0f);
        EXPECT_EQ(room.m_views[0].portHeight, 400);
        EXPECT_EQ(room.m_views[0].followedObject, 7);
        const CCamera* camera = g_CameraManager.GetCamera(room.m_views[0].cameraId);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->m_viewX, 10.0f);
        // The list holds a single view, so the second slot must stay without a camera.
        EXPECT_EQ(room.m_views[1].cameraId, -1);
        EXPECT_EQ(room.InstanceRecordCount(), 2);
        EXPECT_EQ(room.InstanceRecord(1)->id, 100002);
        EXPECT_EQ(room.m_creationOrderCount, c.creationOrder);
        // Gravity is cut to a whole number toward zero: 9.8 gives 9 and -9.8 gives -9, where
        // rounding down would give -10. The physics world below receives the cut values, not the
        // record's.
        EXPECT_EQ(room.m_gravityX, 9);
        EXPECT_EQ(room.m_gravityY, -9);
        ASSERT_NE(room.m_pPhysicsWorld, nullptr);
        EXPECT_EQ(room.m_pPhysicsWorld->GetGravity().x, 9.0f);
        EXPECT_EQ(room.m_pPhysicsWorld->GetGravity().y, -9.0f);
    }
}

// The sync divides by the scale: a record whose scale is not above 0 gets no world and a line.
TEST_F(RoomClassTest, APhysicsRoomWithoutAUsableScaleGetsNoWorld) {
    // As floats these patterns are 0.1, 0, -0.1, a NaN and positive infinity. Infinity is above 0
    // and still gets no world, so a plain comparison with 0 would not be enough.
    const struct {
        uint32_t bits;
        bool world;
    } cases[] = {{0x3DCCCCCD, true},
                 {0x00000000, false},
                 {0xBDCCCCCD, false},
                 {0x7FC00000, false},
                 {0x7F800000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        RecordImage image;
        const uint32_t record = image.Record("rm_level", (4u << 16) | 0x5);
        image.Put(record + 60, 1);
        image.Put(record + 88, c.bits);
        image.Install();
        RecordingSlot console(g_MainConsole);
        CRoom room;
        // A scale that cannot be used costs the room its physics world but is not a load error.
        // The room loads in all five cases.
        ASSERT_TRUE(room.LoadFromRecord(record, nullptr)) << GameData_GetError();
        EXPECT_EQ(room.m_pPhysicsWorld != nullptr, c.world);
        // The line must appear exactly once for a refused scale and not at all for a usable one.
        EXPECT_EQ(console.Count("Room rm_level has physics scale "), c.world ? 0u : 1u);
    }
}

// A list with entries at offset 40 or 52 raises a script error, unlike a bad offset, which makes
// the load return false. Whether the load then continues depends on how the error is handled, so
// both ways are tried.
TEST_F(RoomClassTest, LegacyBackgroundsAndTilesRaise) {
    struct Case {
        uint32_t field;
        const char* message;
    };
    for (const Case& c : {Case{40, "Background found"}, Case{52, "Room tiles found\n"}}) {
        RecordImage image;
        const uint32_t record = image.Record("rm_old", 1u << 16);
        // The record's own offset serves as the single entry. It lies inside the image, so the
        // raise comes from the list not being empty and not from a failed range check.
        image.Put(record + c.field, image.List({record}));
        image.Install();
        CRoom room;
        auto error = CaptureScriptError([&] { room.LoadFromRecord(record, nullptr); });
        ASSERT_TRUE(error.has_value()) << c.message;
        EXPECT_NE(error->find(c.message), std::string::npos) << *error;
        ScopedSuppressErrors quiet; // an ignored error lets the load go on
        EXPECT_TRUE(room.LoadFromRecord(record, nullptr));
        // Without this check the second load would also pass if it had skipped the legacy list
        // silently.
        EXPECT_TRUE(quiet.Raised());
    }
}

// Each case damages one word of a sound record, or cuts the image short, and expects a plain
// failure whose message gives the record's offset. The name in brackets depends on how far reading
// got: until the name itself has been read, the message says unnamed.
TEST_F(RoomClassTest, BadOffsetsAndCountsAreLoadErrorsNamingTheRoom) {
    struct Case {
        const char* name;
        void (*spoil)(RecordImage& image, uint32_t record);
        const char* named; // the room's name in the message, or the fallback
    };
    // The counts are chosen to defeat careless arithmetic. 0x40000000 entries of four bytes make
    // 0x100000000, which wraps to 0 in 32 bits, and 0xFFFFFFFF is -1 when read as signed. The
    // instance record case starts inside the image but has too few bytes left before its end.
    const Case cases[] = {
        {"record past the end",
         [](RecordImage& i, uint32_t) {
             // Shortening the image leaves the record's start valid but its tail outside, so it is
             // refused before the name is looked up.
             for (int k = 0; k < 8; ++k) i.bytes.pop_back();
         },
         "unnamed"},
        {"name outside", [](RecordImage& i, uint32_t r) { i.Put(r, 0x7FFFFFF0); }, "unnamed"},
        {"view list outside", [](RecordImage& i, uint32_t r) { i.Put(r + 44, 0x7FFFFFF0); }, "rm_bad"},
        {"view record outside", [](RecordImage& i, uint32_t r) { i.Put(r + 44, i.List({0x7FFFFFF0})); },
         "rm_bad"},
        {"instance count beyond the image",
         [](RecordImage& i, uint32_t r) { i.Put(r + 48, i.List({})), i.Put(i.Size() - 4, 0x40000000); },
         "rm_bad"},
        {"instance record outside", [](RecordImage& i, uint32_t r) { i.Put(r + 48, i.List({i.Size() - 8})); },
         "rm_bad"},
        {"creation order beyond the image",
         [](RecordImage& i, uint32_t r) { i.Put(r + 56, i.Word(0xFFFFFFFF)); }, "rm_bad"},
        {"sequence list outside", [](RecordImage& i, uint32_t r) { i.Put(r + 96, 0x7FFFFFF0); }, "rm_bad"},
        {"sequence count beyond the image",
         [](RecordImage& i, uint32_t r) { i.Put(r + 96, i.Word(0x40000000)); }, "rm_bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordImage image;
        const uint32_t record = image.Record("rm_bad", 4u << 16);
        c.spoil(image, record);
        image.Install();
        CRoom room;
        EXPECT_FALSE(room.LoadFromRecord(record, nullptr));
        const std::string error = GameData_GetError();
        EXPECT_NE(error.find("ROOM record at " + std::to_string(record) + " (" + c.named + ")"), std::string::npos)
            << error;
        // A failed load must not leave the room pointing at a list it could not check.
        EXPECT_EQ(room.m_pInstanceRecords, nullptr);
    }
}

// Records before version 3 have no sequence list: whatever the word holds is not read.
TEST_F(RoomClassTest, ASequenceListIsReadFromVersionThreeOn) {
    for (uint32_t version : {2u, 3u}) {
        SCOPED_TRACE(version);
        RecordImage image;
        const uint32_t record = image.Record("rm_seq", version << 16);
        // Version 2 gets an offset that fails the load in newer records, so its success shows the
        // word was not followed. Version 3 gets a readable list without entries, which must not
        // create a layer either.
        image.Put(record + 96, version == 2 ? 0x7FFFFFF0 : image.List({}));
        image.Install();
        CRoom room;
        EXPECT_TRUE(room.LoadFromRecord(record, nullptr)) << GameData_GetError();
        EXPECT_EQ(Layer_FindByName(&room, "Sequence"), nullptr);
    }
}

TEST_F(RoomClassTest, AViewListLongerThanEightReadsEight) {
    RecordImage image;
    const uint32_t record = image.Record("rm_views", 1u << 16);
    std::vector<uint32_t> views;
    for (int32_t v = 0; v < 12; ++v) {
        views.push_back(image.Word(1));
        // Fills every word of view v with v, so any field tells which view it came from.
        for (int32_t k = 0; k < 13; ++k) image.Word(uint32_t(v));
    }
    image.Put(record + 44, image.List(views));
    image.Install();
    CRoom room;
    ASSERT_TRUE(room.LoadFromRecord(record, nullptr)) << GameData_GetError();
    EXPECT_EQ(room.m_views[7].areaX, 7.0f);
    // Four of the twelve views lie past the room's eight slots. The count shows that they did not
    // leave cameras behind either.
    EXPECT_EQ(g_CameraManager.Count(), 8);
}

// Runs the same faults through the chunk loader, which must return false with a message in place
// of a script error and leave the room table empty.
TEST_F(RoomClassTest, TheChunkLoaderTurnsARaiseOrABadRecordIntoALoadError) {
    struct Case {
        const char* name;
        uint32_t field; // the record field spoiled
        bool list;      // a one-entry list there, else an offset outside the image
        const char* message;
    };
    const Case cases[] = {
        {"legacy background", 40, true, "room 0 (rm_old) holds legacy backgrounds or tiles"},
        {"legacy tiles", 52, true, "room 0 (rm_old) holds legacy backgrounds or tiles"},
        {"instance list outside", 48, false, "(rm_old): its instance list lies outside the game data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordImage image;
        const uint32_t record = image.Record("rm_old", 1u << 16);
        image.Put(record + c.field, c.list ? image.List({record}) : 0x7FFFFFF0u);
        const uint32_t chunk = image.List({record});
        image.Install();
        // A list of one entry takes 4 bytes for the count and 4 for the offset, which is the chunk
        // size passed here.
        EXPECT_FALSE(ROOM_Load(chunk, 8));
        EXPECT_NE(std::string(GameData_GetError()).find(c.message), std::string::npos) << GameData_GetError();
        EXPECT_EQ(g_Rooms.count, 0);
    }
    RecordImage image;
    // An entry of 0 is a hole in the table: it keeps its index, so the count is 2, but no room
    // exists there.
    const uint32_t chunk = image.List({0, 0});
    image.Install();
    EXPECT_FALSE(ROOM_Load(chunk, 8)); // two entries do not fit in 8 bytes
    EXPECT_TRUE(ROOM_Load(chunk, 12));
    EXPECT_EQ(g_Rooms.count, 2);
    EXPECT_FALSE(Room_Exists(0));
    // The loader allocated this table, and TearDown only overwrites the global, so it is released
    // here.
    Room_FreeLoaded();
}

// A table room of two placed instances (and one skipped for its negative object).
class RoomCopyTest : public RoomClassTest {
protected:
    // Builds the record, loads it into m_table and publishes that as room 0, the state a room copy
    // starts from. The image is a member because the loaded room keeps pointing into it. A failed
    // ASSERT in here leaves only this function, not the test that called it.
    void Load(uint32_t version, bool withOrder) {
        m_world.AddObject(0, "obj_a");
        const uint32_t record = m_image.Record("rm_copy", version << 16);
        const uint32_t view = m_image.Word(1);
        for (int32_t v : {10, 20, 160, 100, 0, 0, 640, 400, 8, 9, -1, 4, 7}) m_image.Word(uint32_t(v));
        m_image.Put(record + 44, m_image.List({view}));
        // The colour word carries the alpha in its top byte and the blend in the low three:
        // 0x80FF0010 means alpha 128 of 255 and blend 0xFF0010.
        const uint32_t a = m_image.InstanceRecord(1, 2, 0, 100001, 2.0f, 0x80FF0010);
        const uint32_t skipped = m_image.InstanceRecord(0, 0, -1, 100009, 1.0f, 0);
        const uint32_t b = m_image.InstanceRecord(3, 4, 0, 100002, 1.0f, 0xFF000000);
        m_image.Put(record + 48, m_image.List({a, skipped, b}));
        if (withOrder) m_image.Put(record + 56, m_image.List({100002, 100001}));
        m_image.Install();
        ASSERT_TRUE(m_table.LoadFromRecord(record, nullptr)) << GameData_GetError();
        m_slots[0] = &m_table;
        g_Rooms = {1, m_slots, nullptr};
        m_order[0] = 0;
        g_RoomOrder = {1, m_order};
    }
    std::vector<int32_t> Order(const CRoom& room) const {
        return std::vector<int32_t>(room.m_pCreationOrder, room.m_pCreationOrder + room.m_creationOrderCount);
    }
    RecordImage m_image;
    CRoom m_table;
    CRoom* m_slots[1] = {nullptr};
    int32_t m_order[1] = {0};
};

TEST_F(RoomCopyTest, PlacedInstancesKeepTheirRecordsIdsAndLooks) {
    Load(4, true);
    CRoom& running = m_world.m_room;
    running.CopyFrom(&m_table, true, true);
    // The table room has three records. The one whose object is -1 makes no instance, yet it still
    // counts in InstanceRecordCount.
    ASSERT_EQ(running.m_instanceCount, 2);
    CInstance* a = running.m_pActiveFirst;
    CInstance* b = a->m_pRoomNext;
    EXPECT_EQ(a->m_id, 100001);
    EXPECT_EQ(b->m_id, 100002);
    EXPECT_EQ(InstanceIdMap_Find(100001), a);
    EXPECT_EQ(a->m_x, 1.0f);
    EXPECT_EQ(a->m_imageXScale, 2.0f);
    EXPECT_EQ(a->m_imageYScale, 4.0f);
    EXPECT_EQ(a->m_imageSpeed, 0.5f);
    EXPECT_EQ(a->m_imageIndex, 3.0f);
    EXPECT_EQ(a->m_imageBlend, 0xFF0010);
    EXPECT_FLOAT_EQ(a->m_imageAlpha, 128.0f / 255.0f);
    EXPECT_EQ(b->m_imageAlpha, 1.0f);
    EXPECT_EQ(a->m_imageAngle, 45.0f);
    EXPECT_EQ(a->m_pObject, Object_Get(0));
    EXPECT_EQ(a->m_pCreationCode, nullptr);
    // The first room takes the record's creation order.
    EXPECT_EQ(Order(running), (std::vector<int32_t>{100002, 100001}));
    EXPECT_TRUE(g_RoomFirstCopied);
    // Cameras are cloned: the same view, another camera.
    EXPECT_NE(running.m_views[0].cameraId, m_table.m_views[0].cameraId);
    EXPECT_EQ(g_CameraManager.GetCamera(running.m_views[0].cameraId)->m_viewWidth, 160.0f);
    EXPECT_EQ(running.m_width, 320);
    EXPECT_EQ(running.m_speed, 60);

    // A later room creates in record order.
    CRoom later;
    later.CopyFrom(&m_table, true, true);
    EXPECT_EQ(Order(later), (std::vector<int32_t>{100001, 100002}));
    // TearDown clears only the world's room, so this local room has to give up its instances
    // itself.
    later.DeleteActiveInstances();
}

TEST_F(RoomCopyTest, APlacedInstanceJoinsTheElementItsRoomHoldsForIt) {
    Load(4, true);
    CRoom& running = m_world.m_room;
    // The table room's layer holds the element; the copy brings it into the running room.
    CLayer* asset = Layer_Create(&m_table, 100, "Instances", LayerKind_Room);
    CLayerInstanceElement* waiting = Layer_AllocInstanceElement();
    waiting->m_instanceId = 100002;
    const int32_t element = Layer_AddElement(&m_table, asset, waiting);
    running.CopyFrom(&m_table, false, true);
    CInstance* b = InstanceIdMap_Find(100002);
    ASSERT_NE(b, nullptr);
    CLayer* layer = nullptr;
    // The copied element keeps the id it had in the table room, so the same id finds a different
    // element object in the running room.
    auto* copy = static_cast<CLayerInstanceElement*>(Layer_FindElementByID(&running, element, &layer));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, waiting);
    EXPECT_EQ(copy->m_pInstance, b);
    EXPECT_EQ(waiting->m_pInstance, nullptr); // the asset's element stays unbound
    EXPECT_EQ(b->m_layerId, asset->m_id);
    // A count of 1 shows the instance was bound to the element already waiting for it, with no
    // second element added to the layer.
    EXPECT_EQ(layer->m_elementCount, 1);
    EXPECT_EQ(InstanceIdMap_Find(100001)->m_layerId, -1); // no element named it
}

TEST_F(RoomCopyTest, AFirstRoomWithoutACreationOrderCreatesInRecordOrder) {
    Load(1, false);
    CRoom& running = m_world.m_room;
    running.CopyFrom(&m_table, true, true);
    EXPECT_EQ(Order(running), (std::vector<int32_t>{100001, 100002}));
}

TEST_F(RoomCopyTest, ACarriedInstanceHoldsItsRecordsPlace) {
    Load(4, true);
    // Shares its id with the last placed record. The copy must not create a second instance under
    // that id, so only 100001 appears in the room.
    auto* carried = new CInstance(0.0f, 0.0f, 100002, 0, false);
    CarriedInstances_Append(carried, nullptr);
    CRoom& running = m_world.m_room;
    running.CopyFrom(&m_table, true, true);
    EXPECT_EQ(Ids(running), std::vector<int32_t>{100001});
    delete carried;
}

TEST_F(RoomCopyTest, AddedInstanceRecordsCopyTheListAndTakeTheNextId) {
    Load(4, true);
    // Fetched before the list is extended, so it still points into the game data afterwards and
    // can show that the original record is untouched.
    RoomInstanceRecord* inImage = m_table.InstanceRecord(0);
    const int32_t id = m_table.AddInstanceRecord(0, 12.7f, -3.2f);
    EXPECT_EQ(id, 100101);
    EXPECT_EQ(Room_GetLastInstanceId(), 100101);
    ASSERT_EQ(m_table.InstanceRecordCount(), 4);
    EXPECT_FALSE(GameData_Contains(m_table.InstanceRecord(0))); // a copy in a new block
    EXPECT_EQ(m_table.InstanceRecord(0)->id, inImage->id);
    const RoomInstanceRecord* added = m_table.InstanceRecord(3);
    // Positions are cut toward zero: 12.7 gives 12 and -3.2 gives -3.
    EXPECT_EQ(added->x, 12);
    EXPECT_EQ(added->y, -3);
    EXPECT_EQ(added->creationCode, -1); // no code, not the table's first
    EXPECT_EQ(added->preCreateCode, -1);
    EXPECT_EQ(added->colour, 0xFFFFFFFFu);
    EXPECT_EQ(added->xscale, 1.0f);
    // The first room, not yet copied, also orders its Create.
    EXPECT_EQ(Order(m_table), (std::vector<int32_t>{100002, 100001, 100101}));

    m_table.ClearInstanceRecords();
    EXPECT_EQ(m_table.InstanceRecordCount(), 0);
    EXPECT_EQ(inImage->id, 100001); // records in the game data are left alone
}

TEST_F(RoomCopyTest, OwnRecordsAreCopiedAndFreedWithTheRoom) {
    Load(4, true);
    CRoom added;
    added.CreateRecord();
    EXPECT_TRUE(added.m_ownsRecord);
    EXPECT_EQ(added.InstanceRecordCount(), 0);
    // A room that owns its record receives its own copies of all three records, including the one
    // without an object, so the addresses differ from the table room's.
    added.CopyFrom(&m_table, false, false);
    EXPECT_EQ(added.InstanceRecordCount(), 3);
    EXPECT_NE(added.InstanceRecord(0), m_table.InstanceRecord(0));
    CRoom empty;
    empty.CreateRecord();
    CRoom copy;
    copy.CreateRecord();
    copy.CopyFrom(&empty, true, true);
    EXPECT_EQ(copy.InstanceRecordCount(), 0);
    // A copy of an empty list is still a list: the count is 0 but the pointer is set. It is null
    // only after Clear.
    EXPECT_NE(copy.m_pInstanceRecords, nullptr);
    added.Clear();
    EXPECT_FALSE(added.m_ownsRecord);
    EXPECT_EQ(added.m_pInstanceRecords, nullptr);
}

TEST_F(RoomClassTest, ClearReleasesTheLayersAndTheirElementsBeforeEmptyingTheRoom) {
    CRoom& room = m_world.m_room;
    CLayer* layer = Layer_Create(&room, 10, "Backgrounds", LayerKind_Room);
    for (int32_t i = 0; i < 3; ++i) Layer_AddElement(&room, layer, Layer_AllocSpriteElement());
    // Both counts are taken after the layer and its elements were allocated, so the differences
    // below are exactly what Clear hands back to the pools.
    const int32_t layersFree = Layer_GetPoolStats(0).freeCount;
    const int32_t spritesFree = Layer_GetPoolStats(LayerElementKind_Sprite).freeCount;
    room.SetCaption("Title");
    room.Clear();
    EXPECT_EQ(Layer_GetPoolStats(0).freeCount, layersFree + 1);
    EXPECT_EQ(Layer_GetPoolStats(LayerElementKind_Sprite).freeCount, spritesFree + 3);
    EXPECT_EQ(room.m_pLayerFirst, nullptr);
    // The maps are emptied, not deleted: the room keeps both objects, and the layer created at the
    // end relies on that.
    EXPECT_EQ(room.m_pElementMap->Count(), 0);
    EXPECT_EQ(room.m_pLayerMap->Count(), 0);
    EXPECT_EQ(room.m_pCaption, nullptr);
    EXPECT_EQ(room.m_width, 640);
    // The room is usable again.
    EXPECT_NE(Layer_Create(&room, 0, nullptr, LayerKind_Room), nullptr);
}

TEST_F(RoomClassTest, SequenceElementAndEffectLayerLists) {
    CRoom& room = m_world.m_room;
    for (int32_t id : {4, 5, 6}) room.AddSequenceElement(id);
    // Removal moves the last entry into the gap, so 4, 5, 6 becomes 6, 5. Callers cannot rely on
    // the order of this list.
    room.RemoveSequenceElement(4);
    EXPECT_EQ(std::vector<int32_t>(room.m_pSequenceElements, room.m_pSequenceElements + room.m_sequenceElementCount),
              (std::vector<int32_t>{6, 5}));
    // A repeated id is ignored, so 2, 2, 3 leaves two entries. Removing an id that is not listed
    // changes nothing.
    for (int32_t id : {2, 2, 3}) room.AddEffectLayer(id);
    EXPECT_EQ(room.m_effectLayerCount, 2);
    room.RemoveEffectLayer(9);
    EXPECT_EQ(room.m_effectLayerCount, 2);
    room.ClearEffectLayers();
    EXPECT_EQ(room.m_effectLayerCount, 0);
}

// ---- The ROOM chunk written by qxgame and read by the chunk pass ----

class RoomChunkTest : public GamePassesFixture {
protected:
    void TearDown() override {
        GamePassesFixture::TearDown();
        // This fixture does not derive from RoomClassTest, so the cameras made by the loaded
        // rooms' views have to be cleared here as well.
        g_CameraManager.Clear();
    }
};

TEST_F(RoomChunkTest, TheChunkFillsTheRoomTable) {
    // The first room uses flags=3, which leaves bit 2 clear, so the display buffer is cleared
    // there. It is also a version 1 record and so has no creation order, while the second room
    // lists its ids in the reverse of record order.
    const std::string game = AssembledGameData(
        ".code C\n exit.i\n"
        ".room rm_title width=320 height=200 speed=60 caption=Welcome code=C flags=3 version=1\n"
        ".view 1 0 0 320 200 0 0 640 400 32 32 -1 -1 -1\n"
        ".instance 16 24 0 100001\n"
        ".room rm_play version=4 persistent\n"
        ".instance 1 2 0 100002 -1 2 2 0.5 1 4278190335 90 -1\n"
        ".instance 3 4 0 100003\n"
        ".creation 100003 100002\n");
    ASSERT_FALSE(game.empty());
    ASSERT_TRUE(Load(std::vector<uint8_t>(game.begin(), game.end()))) << GameData_GetError();
    ASSERT_EQ(g_Rooms.count, 2);
    const CRoom* title = g_Rooms.slots[0];
    const CRoom* play = g_Rooms.slots[1];
    EXPECT_STREQ(Room_GetName(0), "rm_title");
    EXPECT_STREQ(title->m_pCaption, "Welcome");
    EXPECT_EQ(title->m_width, 320);
    EXPECT_EQ(title->m_speed, 60);
    EXPECT_TRUE(title->m_viewsEnabled);
    EXPECT_TRUE(title->m_clearViewBackground);
    EXPECT_TRUE(title->m_clearDisplayBuffer);
    EXPECT_NE(title->m_pCode, nullptr);
    EXPECT_STREQ(title->m_pCodeName, "");
    EXPECT_EQ(title->m_views[0].portWidth, 640);
    EXPECT_EQ(title->InstanceRecordCount(), 1);
    EXPECT_EQ(title->m_creationOrderCount, 0);
    EXPECT_TRUE(play->m_persistent);
    ASSERT_EQ(play->InstanceRecordCount(), 2);
    const RoomInstanceRecord* r = play->InstanceRecord(0);
    EXPECT_EQ(r->xscale, 2.0f);
    // In hexadecimal 0xFF0000FF. The top bit is set, so the value must pass through the text and
    // the chunk as unsigned.
    EXPECT_EQ(r->colour, 4278190335u);
    EXPECT_EQ(r->angle, 90.0f);
    EXPECT_EQ(r->creationCode, -1);
    EXPECT_EQ(std::vector<int32_t>(play->m_pCreationOrder, play->m_pCreationOrder + play->m_creationOrderCount),
              (std::vector<int32_t>{100003, 100002}));
}

} // namespace
