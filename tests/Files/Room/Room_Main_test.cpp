// The room table: loading the ROOM chunk into it, its queries, the room order, rooms made at run time
// and freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/GameImage.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Value/GC.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData_Header.h"
#include "support/RoomRecordImage.h"

namespace {

// The hook in g_RoomCalls is a plain function pointer that can carry no state, so the calls are
// counted in a static, which the test using it sets to zero first.
int s_drawnFramesResets = 0;
void CountDrawnFramesReset() {
    ++s_drawnFramesResets;
}

class RoomTableTest : public ::testing::Test {
protected:
    // The saved globals are replaced by empty ones without being freed, so a test starts with no
    // rooms, order or cameras and the earlier table can be put back whole. The collector is
    // switched off and the header version fixed, so that neither depends on what ran before.
    void SetUp() override {
        m_savedRooms = g_Rooms;
        m_savedOrder = g_RoomOrder;
        m_savedVersion = g_GameHeader.version;
        m_savedCollector = g_GCActive;
        m_savedCalls = g_RoomCalls;
        m_savedFirstCopied = g_RoomFirstCopied;
        g_GCActive = false;
        g_GameHeader.version = 17;
        g_Rooms = {0, nullptr, nullptr};
        g_RoomOrder = {0, nullptr};
        g_CameraManager.Clear();
    }
    // The order matters: Room_FreeAll works on g_Rooms, so it must run while that still is the
    // test's table. Restoring first would free the saved rooms and lose the test's own. The image
    // is uninstalled here because m_image is destroyed with the fixture.
    void TearDown() override {
        Room_FreeAll();
        g_CameraManager.Clear();
        GameData_SetImage(nullptr, 0);
        g_RoomCalls = m_savedCalls;
        g_GCActive = m_savedCollector;
        g_GameHeader.version = m_savedVersion;
        g_RoomFirstCopied = m_savedFirstCopied;
        g_Rooms = m_savedRooms;
        g_RoomOrder = m_savedOrder;
    }
    // A record named name with one view (a camera) and one placed instance of object 0.
    uint32_t FullRecord(const char* name) {
        // The result and the other values are offsets into the image. The record comes first, then
        // the view and the instance it refers to, and Put goes back to write the offsets of the
        // two lists into the record at bytes 44 and 48.
        const uint32_t record = m_image.Record(name, 1u << 16);
        const uint32_t view = m_image.Word(1);
        for (int32_t v : {10, 20, 160, 100, 0, 0, 640, 400, 8, 9, -1, 4, 7}) m_image.Word(uint32_t(v));
        m_image.Put(record + 44, m_image.List({view}));
        const uint32_t placed = m_image.InstanceRecord(1, 2, 0, 100001, 1.0f, 0xFF000000);
        m_image.Put(record + 48, m_image.List({placed}));
        return record;
    }
    // Loads a ROOM chunk listing the entries (0: an empty slot).
    void Load(const std::vector<uint32_t>& entries) {
        // A chunk is a count followed by one offset per entry, four bytes each, so five entries
        // make 4 + 4 x 5 = 24 bytes. The image is installed after the list is written so that the
        // loader can see it.
        const uint32_t chunk = m_image.List(entries);
        m_image.Install();
        ASSERT_TRUE(ROOM_Load(chunk, 4 + 4 * uint32_t(entries.size()))) << GameData_GetError();
    }
    // Callers pass temporary vectors that are gone before the next statement, so the queries rely
    // on Room_LoadOrder keeping a copy.
    void SetOrder(const std::vector<int32_t>& order) {
        Room_LoadOrder(reinterpret_cast<const uint8_t*>(order.data()), int32_t(order.size()));
    }

    RecordImage m_image;
    RoomTable m_savedRooms{};
    RoomOrder m_savedOrder{};
    uint32_t m_savedVersion = 0;
    bool m_savedCollector = false;
    RoomCalls m_savedCalls{};
    bool m_savedFirstCopied = false;
};

TEST_F(RoomTableTest, EmptySlotsCountButHoldNoRoom) {
    const uint32_t a = m_image.Record("rm_a", 1u << 16);
    const uint32_t b = m_image.Record("rm_b", 1u << 16);
    const uint32_t upper = m_image.Record("RM_A", 1u << 16);
    const uint32_t again = m_image.Record("rm_a", 1u << 16);
    // The zero makes slot 1 empty: it keeps its place in the numbering, so the count is 5 while 4
    // rooms are loaded, and rm_b has index 2.
    Load({a, 0, b, upper, again});
    EXPECT_EQ(Room_Count(), 5);
    EXPECT_EQ(Room_CountLoaded(), 4);
    // The -7 must still be there afterwards: the ids are appended to what the vector already
    // holds.
    std::vector<int32_t> ids{-7};
    Room_GetIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{-7, 0, 2, 3, 4}));

    const struct {
        int32_t index;
        bool exists;
        const char* name;
    } slots[] = {{-1, false, "<undefined>"}, {0, true, "rm_a"}, {1, false, "<undefined>"},
                 {2, true, "rm_b"},          {4, true, "rm_a"}, {5, false, "<undefined>"}};
    for (const auto& s : slots) {
        SCOPED_TRACE(s.index);
        EXPECT_EQ(Room_Exists(s.index), s.exists);
        EXPECT_EQ(Room_Get(s.index) != nullptr, s.exists);
        EXPECT_STREQ(Room_GetName(s.index), s.name);
    }

    // Names match in full and by case, and rm_a, held by slots 0 and 4, gives the lower index.
    // Empty, partial and null names give -1.
    const struct {
        const char* name;
        int32_t index;
    } finds[] = {{"rm_a", 0}, {"RM_A", 3}, {"Rm_a", -1}, {"rm_b", 2}, {"rm_", -1}, {"", -1}, {nullptr, -1}};
    for (const auto& f : finds) {
        SCOPED_TRACE(f.name != nullptr ? f.name : "null");
        EXPECT_EQ(Room_FindByName(f.name), f.index);
    }

    EXPECT_EQ(Room_IndexOf(Room_Get(2)), 2);
    CRoom stranger;
    EXPECT_EQ(Room_IndexOf(&stranger), -1);
    EXPECT_EQ(Room_IndexOf(nullptr), -1);
}

TEST_F(RoomTableTest, NamesAreCopiesThatOutliveTheImageText) {
    const uint32_t a = m_image.Record("rm_a", 1u << 16);
    Load({a});
    const char* name = Room_GetName(0);
    const uint8_t* base = m_image.bytes.data();
    EXPECT_TRUE(name < reinterpret_cast<const char*>(base) ||
                name >= reinterpret_cast<const char*>(base + m_image.Size()));
    EXPECT_NE(name, Room_Get(0)->m_pName);
    memcpy(m_image.bytes.data() + 8, "xx", 2); // the image's text of the name
    EXPECT_STREQ(Room_GetName(0), "rm_a");
}

TEST_F(RoomTableTest, LoadingAgainReplacesTheTable) {
    const uint32_t a = m_image.Record("rm_a", 1u << 16);
    const uint32_t b = m_image.Record("rm_b", 1u << 16);
    Load({a, b, 0});
    Load({b}); // the first table's rooms and names are freed (LeakSanitizer)
    EXPECT_EQ(Room_Count(), 1);
    EXPECT_STREQ(Room_GetName(0), "rm_b");
    // A refused chunk leaves an empty table, not the old one.
    const uint32_t chunk = m_image.List({a, b});
    m_image.Install();
    // Two entries need 4 + 4 x 2 = 12 bytes, so a size of 8 is refused. The table with rm_b is
    // gone by then, and a caller cannot fall back on it.
    EXPECT_FALSE(ROOM_Load(chunk, 8));
    EXPECT_EQ(Room_Count(), 0);
    EXPECT_EQ(Room_Get(0), nullptr);
}

TEST_F(RoomTableTest, BadChunksNameTheProblem) {
    const uint32_t a = m_image.Record("rm_a", 1u << 16);
    const uint32_t b = m_image.Record("rm_bad", 1u << 16);
    m_image.Put(b + 48, 0x7FFFFFF0u); // its instance list lies outside the image
    const struct {
        const char* name;
        std::vector<uint32_t> entries;
        uint32_t size; // 0: exactly the list
        const char* message;
    } cases[] = {
        {"count past the chunk", {a, a, a}, 8, "list of records lies outside the chunk"},
        {"huge count", {a}, 0, "list of records lies outside the chunk"},
        {"bad record", {a, b}, 0, "(rm_bad): its instance list lies outside the game data"},
        {"bad record index", {a, b}, 0, "room 1 could not be loaded"},
        {"record outside the image", {a, 0x7FFFFF00u}, 0, "room 1 could not be loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t chunk = m_image.List(c.entries);
        // Four bytes times 0x40000000 is 2 to the power 32, which is 0 in 32 bits. A size check
        // done as 4 + 4 x count would then see 4 and accept the chunk, so the count has to be
        // checked without that overflow.
        if (std::string(c.name) == "huge count") m_image.Put(chunk, 0x40000000u);
        m_image.Install();
        EXPECT_FALSE(ROOM_Load(chunk, c.size != 0 ? c.size : 4 + 4 * uint32_t(c.entries.size())));
        EXPECT_NE(std::string(GameData_GetError()).find(c.message), std::string::npos) << GameData_GetError();
        EXPECT_EQ(Room_Count(), 0);
    }
}

TEST_F(RoomTableTest, OrderQueriesWrapToTheSecondAndSecondToLastEntries) {
    // Next takes the entry after the room and wraps from the last to index 1; previous takes the
    // one before and wraps from the first to index count - 2. In {3, 1, 4, 0, 2} room 2 is last,
    // so its next is 1. A room missing from the order gets both wrapped answers. With {7, 8} the
    // previous of 7 is 7 itself, and fewer than two entries give -1.
    const struct {
        std::vector<int32_t> order;
        int32_t room;
        int32_t next;
        int32_t previous;
    } cases[] = {
        {{3, 1, 4, 0, 2}, 2, 1, 0},  // the last: next is the second entry
        {{3, 1, 4, 0, 2}, 3, 1, 0},  // the first: previous is the fourth entry
        {{3, 1, 4, 0, 2}, 4, 0, 1},
        {{3, 1, 4, 0, 2}, 99, 1, 0}, // not in the order
        {{3, 1, 3, 2}, 3, 2, 1},     // held twice: its last place for next, its place after the first for previous
        {{7, 8}, 7, 8, 7},
        {{5}, 5, -1, -1},
        {{}, 0, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.order) + " room " + std::to_string(c.room));
        SetOrder(c.order);
        EXPECT_EQ(Room_Next(c.room), c.next);
        EXPECT_EQ(Room_Previous(c.room), c.previous);
        EXPECT_EQ(Room_First(), c.order.empty() ? -1 : c.order.front());
        EXPECT_EQ(Room_Last(), c.order.empty() ? -1 : c.order.back());
    }
}

TEST_F(RoomTableTest, OrderEntriesNamingNoRoomAreKept) {
    const uint32_t a = m_image.Record("rm_a", 1u << 16);
    Load({a, 0});
    // Room 77 is past the table and slot 1 is empty. The order is not checked against the table,
    // so a caller has to test what its queries return.
    SetOrder({77, 1, 0});
    EXPECT_EQ(Room_First(), 77);
    EXPECT_EQ(Room_Next(77), 1);
    EXPECT_FALSE(Room_IsFirstInOrder(Room_Get(0)));
    SetOrder({0, 77});
    EXPECT_TRUE(Room_IsFirstInOrder(Room_Get(0)));
    EXPECT_FALSE(Room_IsFirstInOrder(nullptr));
}

class RunTimeRoomTest : public RoomTableTest {
protected:
    // Index 0 has a view, a camera and a placed instance to copy; 1 to 9 are plain, so the next
    // room added gets index 10.
    void SetUp() override {
        RoomTableTest::SetUp();
        std::vector<uint32_t> entries;
        entries.push_back(FullRecord("rm_source"));
        for (int i = 1; i < 10; ++i) entries.push_back(m_image.Record(("rm_" + std::to_string(i)).c_str(), 1u << 16));
        Load(entries);
    }
};

TEST_F(RunTimeRoomTest, AddAndDuplicateAppendNamedByTheirIndex) {
    EXPECT_EQ(Room_Add(), 10);
    EXPECT_STREQ(Room_GetName(10), "__newroom10");
    ASSERT_TRUE(Room_Exists(10));
    EXPECT_TRUE(Room_Get(10)->m_ownsRecord);
    EXPECT_EQ(Room_Get(10)->m_speed, 30);
    EXPECT_EQ(Room_Get(10)->InstanceRecordCount(), 0);

    CRoom* source = Room_Get(0);
    EXPECT_EQ(Room_Duplicate(0), 11);
    EXPECT_EQ(Room_Count(), 12);
    EXPECT_STREQ(Room_GetName(11), "__newroom11");
    EXPECT_EQ(Room_FindByName("__newroom11"), 11);
    CRoom* copy = Room_Get(11);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    EXPECT_EQ(Room_Get(0), source);
    EXPECT_TRUE(copy->m_ownsRecord);
    ASSERT_EQ(copy->InstanceRecordCount(), 1);
    EXPECT_NE(copy->m_pInstanceRecords, source->m_pInstanceRecords);
    EXPECT_NE(copy->InstanceRecord(0), source->InstanceRecord(0));
    EXPECT_EQ(copy->InstanceRecord(0)->id, 100001);
    EXPECT_EQ(copy->m_pActiveFirst, nullptr); // a table room holds no live instances
    const CCamera* camera = g_CameraManager.GetCamera(copy->m_views[0].cameraId);
    ASSERT_NE(camera, nullptr);
    // The copy gets a camera of its own, so a change to one room's camera leaves the other's
    // alone. A duplicate's camera is marked room-local, unlike the source's; the one made by
    // Room_Assign in the next test is not.
    EXPECT_NE(copy->m_views[0].cameraId, source->m_views[0].cameraId);
    EXPECT_TRUE(camera->m_roomLocal);
    EXPECT_FALSE(g_CameraManager.GetCamera(source->m_views[0].cameraId)->m_roomLocal);
}

TEST_F(RunTimeRoomTest, AssignReplacesTheRoomButKeepsNameAndIndex) {
    // Both pointers are taken before the call so that they can be compared after it. Room_Assign
    // puts a third room into slot 3: neither the old room nor the source is reused.
    CRoom* replaced = Room_Get(3);
    CRoom* source = Room_Get(0);
    ASSERT_TRUE(Room_Assign(3, 0));
    EXPECT_EQ(Room_Count(), 10);
    EXPECT_STREQ(Room_GetName(3), "rm_3");
    EXPECT_EQ(Room_FindByName("rm_3"), 3);
    CRoom* assigned = Room_Get(3);
    ASSERT_NE(assigned, nullptr);
    EXPECT_NE(assigned, replaced);
    EXPECT_NE(assigned, source);
    EXPECT_EQ(assigned->m_width, source->m_width);
    EXPECT_EQ(assigned->InstanceRecordCount(), 1);
    // No live instance is made in a table room: the next visit makes them from the records.
    EXPECT_EQ(assigned->m_pActiveFirst, nullptr);
    EXPECT_EQ(assigned->m_instanceCount, 0);
    const CCamera* camera = g_CameraManager.GetCamera(assigned->m_views[0].cameraId);
    ASSERT_NE(camera, nullptr);
    EXPECT_NE(assigned->m_views[0].cameraId, source->m_views[0].cameraId);
    EXPECT_FALSE(camera->m_roomLocal);
    // The replaced room stays alive (and is freed with the table, LeakSanitizer).
    EXPECT_STREQ(replaced->m_pName, "rm_3");
}

TEST_F(RunTimeRoomTest, MissingRoomsChangeNothing) {
    Room_LoadOrder(nullptr, 0);
    // This replaces the ten rooms of SetUp by a table of two slots, rm_x and an empty one, in a
    // chunk of 12 bytes. The cases below then try the empty slot and the indices just outside the
    // table, as destination and as source.
    const uint32_t empty = m_image.List({m_image.Record("rm_x", 1u << 16), 0});
    m_image.Install();
    ASSERT_TRUE(ROOM_Load(empty, 12));
    const struct {
        int32_t destination;
        int32_t source;
    } cases[] = {{1, 0}, {0, 1}, {-1, 0}, {0, 2}, {2, 0}, {0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.destination) + " <- " + std::to_string(c.source));
        CRoom* before = Room_Get(0);
        EXPECT_FALSE(Room_Assign(c.destination, c.source));
        EXPECT_EQ(Room_Get(0), before);
        EXPECT_EQ(Room_Count(), 2);
    }
    for (int32_t source : {-1, 1, 2}) EXPECT_EQ(Room_Duplicate(source), -1);
    EXPECT_EQ(Room_Count(), 2);
}

TEST_F(RoomTableTest, AddingToATableInstalledElsewhereLeavesItsArraysAlone) {
    CRoom outside;
    CRoom* slots[1] = {&outside};
    const char* names[1] = {"rm_outside"};
    // Both arrays lie on the stack, so the table must neither resize nor free them. Room_Add has
    // to move to arrays of its own and carry the entry over, which is why slots[0] is unchanged
    // and Room_Get(0) still finds the room.
    g_Rooms = {1, slots, names};
    EXPECT_EQ(Room_Add(), 1);
    EXPECT_EQ(slots[0], &outside);
    EXPECT_EQ(Room_Get(0), &outside);
    EXPECT_STREQ(Room_GetName(0), "rm_outside");
    EXPECT_STREQ(Room_GetName(1), "__newroom1");
    Room_FreeAll(); // frees the added room only: `outside` is the test's own
    EXPECT_EQ(Room_Count(), 0);
}

TEST_F(RoomTableTest, FreeAllEmptiesTheTableAndResetsTheDisplayScaling) {
    Load({m_image.Record("rm_a", 1u << 16)});
    SetOrder({0, 0});
    // Room_FreeAll resets these GUI and window settings along with the rooms, so they are first
    // set away from the values expected after it.
    g_GuiSettings.width = 320;
    g_GuiSettings.height = 240;
    g_GuiSettings.maximise = true;
    g_GuiSettings.offsetX = 5.0;
    g_GuiSettings.scaleY = 2.0f;
    g_GuiSettings.applyView = true;
    g_WindowMapping = {2.0f, 3.0f, 4, 5};
    Room_FreeAll();
    EXPECT_EQ(Room_Count(), 0);
    EXPECT_EQ(g_Rooms.slots, nullptr);
    EXPECT_EQ(g_Rooms.names, nullptr);
    EXPECT_EQ(g_RoomOrder.count, 0);
    EXPECT_EQ(Room_First(), -1);
    EXPECT_EQ(g_GuiSettings.width, -1);
    EXPECT_EQ(g_GuiSettings.height, -1);
    EXPECT_FALSE(g_GuiSettings.maximise);
    EXPECT_EQ(g_GuiSettings.offsetX, 2147483648.0);
    EXPECT_EQ(g_GuiSettings.scaleY, 1.0f);
    EXPECT_FALSE(g_GuiSettings.applyView);
    EXPECT_EQ(g_WindowMapping.scaleX, 1.0f);
    EXPECT_EQ(g_WindowMapping.scaleY, 1.0f);
    EXPECT_EQ(g_WindowMapping.offsetX, 0);
    EXPECT_EQ(g_WindowMapping.offsetY, 0);
}

TEST_F(RoomTableTest, ShutdownFreesEverythingAndResetsTheDrawnFrames) {
    Load({m_image.Record("rm_a", 1u << 16)});
    EXPECT_EQ(Room_Add(), 1);
    SetOrder({1, 0});
    Room_KeepCopy(new CRoom()); // freed by the shutdown (LeakSanitizer)
    CurrentRoomIndex = 1;
    s_drawnFramesResets = 0;
    g_RoomCalls.resetDrawnFrames = &CountDrawnFramesReset;
    Room_Shutdown();
    EXPECT_EQ(s_drawnFramesResets, 1);
    EXPECT_EQ(CurrentRoomIndex, -1);
    EXPECT_EQ(Room_Count(), 0);
    EXPECT_EQ(g_RoomOrder.count, 0);
    // A name query still works without a table and answers with the placeholder text, not with
    // null.
    EXPECT_STREQ(Room_GetName(0), "<undefined>");
}

} // namespace
