// The room resource builtins through the Resource family's table, over rooms loaded from an assembled
// game: room_get_info's structs (keys, empty lists, views, layers, tile cells, placed instances) and
// the setters, view ports, cameras, placed instances, duplicates and assignments.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <set>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData.h"
#include "Files/Support/Json.h"
#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_room_resource_test {

// Room 0: 320 x 200 with views enabled, view 0 following instance 100005, view 1 object 3, one placed
// instance, a 3 x 1 tile map of 7s, a 0 x 1 tile map and a layer without elements. Room 1: defaults,
// no layers, no instances.
const char kGame[] = ".object obj_a\n.object obj_b\n.object obj_c\n.object obj_d\n"
                     ".room rm_info width=320 height=200 flags=1\n"
                     ".view 1 0 0 320 200 0 0 640 400 32 32 -1 -1 100005\n"
                     ".view 0 10 20 160 100 5 6 320 200 16 16 2 2 3\n"
                     ".instance 10 20 1 100010\n"
                     ".layer Tiles 10 4 100\n"
                     ".tilemap 0 3 1 7 7 7\n"
                     ".layer Flat 11 4 150\n"
                     ".tilemap 0 0 1\n"
                     ".layer Empty 12 5 200\n"
                     ".room rm_bare\n"
                     ".rooms 0 1\n";

// Each test starts from a fresh load of the two rooms in kGame. Builtins are called by name
// through Call, and their effect is checked either in the returned value, by way of Field, Item
// and the text helpers, or directly in the CRoom that Room_Get gives. A value returned by Call
// belongs to the test, which destroys it.
class RoomResourceTest : public ErrorStateFixture {
protected:
    // The order matters: the header pass comes before the chunks, and the name map is taken over
    // between them, once the load has made it. A failed ASSERT here skips the test body, though
    // TearDown still runs.
    void SetUp() override {
        ErrorStateFixture::SetUp();
        g_bInAWindow = false;
        const std::string game = AssembledGameData(kGame);
        ASSERT_FALSE(game.empty());
        // Copied into a member so that the bytes stay in place for the whole test and not only
        // during SetUp.
        m_image.assign(game.begin(), game.end());
        ASSERT_TRUE(GameData_LoadHeaderPass(m_image.data(), uint32_t(m_image.size())));
        // The load made the variable name map the one the error state keeps from now on.
        KeepNameMap();
        ASSERT_TRUE(GameData_ProcessChunks(m_image.data(), uint32_t(m_image.size())));
        // The tests use rooms 0 and 1 without checking them again, and index 2 as the first one
        // that is not there.
        ASSERT_EQ(Room_Count(), 2);
    }
    // The game data is freed while m_image still exists, since members are destroyed only after
    // TearDown.
    void TearDown() override {
        GameData_Free();
        GameOptions_Reset();
        Function_FreeAll();
        g_bInAWindow = false;
        ErrorStateFixture::TearDown();
    }
    static RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_Resource_Register, "room_exists", name, std::move(args));
    }
    // Gives an empty string when the call raised nothing, so a test can compare with "" for
    // success. A result that does come back is destroyed here.
    static std::string ErrorOf(const char* name, std::vector<RValue> args) {
        return CaptureScriptError([&] {
                   RValue r = Call(name, args);
                   RValue_Destroy(&r);
               })
            .value_or("");
    }
    // The member of a struct value, null when absent (or when the value is no struct).
    static const RValue* Field(const RValue& value, const char* key) {
        // The kind is masked before it is compared, because the field can carry other bits beside
        // the kind itself.
        if ((value.kind & KIND_MASK) != VALUE_OBJECT || value.pObj == nullptr) return nullptr;
        // The pointer leads into the struct, so it must not be used after the value is destroyed.
        return value.pObj->FindVariable(key);
    }
    // Element i of an array value, null outside it.
    static const RValue* Item(const RValue* array, int32_t i) {
        // Accepting null lets lookups be nested: a missing member passed on from Field ends as
        // null. Indices are expected from 0 up; those past the end give null, which is how Numbers
        // finds its end.
        if (array == nullptr || (array->kind & KIND_MASK) != VALUE_ARRAY || i >= array->pArray->m_length)
            return nullptr;
        return &array->pArray->m_pItems[i];
    }
    // The struct's keys, sorted.
    static std::set<std::string> Keys(const RValue& value) {
        std::set<std::string> keys;
        // The keys are listed by converting the struct to JSON. Collecting them in a set makes the
        // comparison independent of the order in which the struct gives them.
        json_object* json = Json_FromRValue(nullptr, &value);
        if (json == nullptr || !json_object_is_type(json, json_type_object)) return keys;
        json_object_object_foreach(json, key, member) {
            (void)member;
            keys.insert(key);
        }
        // Released only after the loop, because key points into the JSON object; the set holds its
        // own copies.
        json_object_put(json);
        return keys;
    }
    // "kind:index" of a reference, "-" for anything else.
    static std::string RefText(const RValue* v) {
        // A reference to nothing still shows its type, for example type:-1, and so differs from
        // the "-" of a value that is no reference.
        if (v == nullptr || (v->kind & KIND_MASK) != VALUE_REF) return "-";
        return std::to_string(RValue_RefType(v)) + ":" + std::to_string(RValue_RefIndex(v));
    }
    static std::string RefText(int32_t type, int32_t index) {
        return std::to_string(type) + ":" + std::to_string(index);
    }
    // The reals of an array value; "-" entries for other kinds.
    static std::vector<std::string> Numbers(const RValue* array) {
        std::vector<std::string> out;
        // Runs until Item gives null, so null or a value that is no array yields an empty list.
        for (int32_t i = 0; Item(array, i) != nullptr; ++i) {
            const RValue* v = Item(array, i);
            const int32_t kind = v->kind & KIND_MASK;
            // The prefix keeps the kinds apart: a real 7 becomes "7" and an Int64 7 becomes "i7".
            // Reals lose their fraction, and a Bool would show as "-".
            out.push_back(kind == VALUE_REAL    ? std::to_string(int64_t(v->val))
                          : kind == VALUE_INT64 ? "i" + std::to_string(v->v64)
                                                : "-");
        }
        return out;
    }
    // For builtins called for their effect; the result is destroyed whatever it is.
    static void Run(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        RValue_Destroy(&r);
    }
    RecordingConsoles m_consoles;
    std::vector<uint8_t> m_image;
};

// Present whatever the flags say; the first test adds the optional lists to this set.
const std::set<std::string> kRoomKeys = {
    "width",           "height",          "persistent",         "creationCode", "physicsWorld",
    "physicsGravityX", "physicsGravityY", "physicsPixToMeters", "enableViews",  "clearViewportBackground"};

TEST_F(RoomResourceTest, TheFlagsChooseTheListsThatAreDescribed) {
    // The flags after the room stand for views, instances and layers, in that order. Leaving them
    // out describes all three, as the second case shows. The third passes the room as a reference,
    // the others as a number.
    const struct {
        std::vector<RValue> args;
        std::vector<std::string> lists;
    } cases[] = {
        {{Real(0), Bool(false), Bool(false), Bool(false)}, {}},
        {{Real(0)}, {"views", "instances", "layers"}},
        {{Ref(REFTYPE_ROOM, 0), Bool(true), Bool(false), Bool(false)}, {"views"}},
        {{Real(0), Bool(false), Bool(true), Bool(false)}, {"instances"}},
        {{Real(1), Bool(false), Bool(false), Bool(true)}, {"layers"}},
    };
    for (const auto& c : cases) {
        std::set<std::string> want = kRoomKeys;
        want.insert(c.lists.begin(), c.lists.end());
        // c.args is copied into the call, so its size can still be named in the failure message.
        RValue info = Call("room_get_info", c.args);
        EXPECT_EQ(Keys(info), want) << c.args.size();
        RValue_Destroy(&info);
    }
    RValue info = Call("room_get_info", {Real(0)});
    EXPECT_EQ(Field(info, "width")->val, 320);
    EXPECT_EQ(Field(info, "enableViews")->kind & KIND_MASK, VALUE_BOOL);
    // A Bool keeps its truth as a number in val, so true reads as 1.0.
    EXPECT_EQ(Field(info, "enableViews")->val, 1.0);
    // Room 0 is assembled without creation code, which is reported as -1.
    EXPECT_EQ(Field(info, "creationCode")->val, -1);
    RValue_Destroy(&info);
}

TEST_F(RoomResourceTest, ListsWithoutEntriesAreTheNumberZero) {
    RValue bare = Call("room_get_info", {Real(1)});
    // Room 1 has neither, and a script gets the real 0 in place of an empty array. Code that walks
    // these lists has to check the kind first.
    for (const char* key : {"layers", "instances"}) {
        ASSERT_NE(Field(bare, key), nullptr) << key;
        EXPECT_EQ(Field(bare, key)->kind & KIND_MASK, VALUE_REAL) << key;
        EXPECT_EQ(Field(bare, key)->val, 0.0) << key;
    }
    EXPECT_EQ(Field(bare, "views")->pArray->m_length, 8) << "views always hold eight";
    RValue_Destroy(&bare);

    RValue info = Call("room_get_info", {Real(0)});
    const RValue* layers = Field(info, "layers");
    ASSERT_NE(Item(layers, 2), nullptr);
    // Layer 2 is the one named Empty. The same rule holds one level down: its elements are the
    // real 0, while layer 0 has an array of one.
    const RValue* empty = Field(*Item(layers, 2), "elements");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->kind & KIND_MASK, VALUE_REAL);
    EXPECT_EQ(empty->val, 0.0);
    EXPECT_EQ(RValue_ArrayLength(Field(*Item(layers, 0), "elements")), 1);
    RValue_Destroy(&info);
}

TEST_F(RoomResourceTest, TileCellsAreDecodedAsWholeWordsAndAnEmptyMapGivesNone) {
    RValue info = Call("room_get_info", {Real(0)});
    const RValue* layers = Field(info, "layers");
    const RValue* tiles = Field(*Item(Field(*Item(layers, 0), "elements"), 0), "tiles");
    // Each cell arrives as an Int64, hence the "i"; a real 7 would fail here.
    EXPECT_EQ(Numbers(tiles), (std::vector<std::string>{"i7", "i7", "i7"}));
    const RValue* flat = Field(*Item(Field(*Item(layers, 1), "elements"), 0), "tiles");
    ASSERT_NE(flat, nullptr) << "a 0 x 1 map still has its cells key";
    EXPECT_EQ(flat->kind & KIND_MASK, VALUE_ARRAY);
    // Unlike empty layers, instances and elements, an empty tile map gives a true array of length
    // 0.
    EXPECT_EQ(RValue_ArrayLength(flat), 0);
    RValue_Destroy(&info);

    // Without the tile flag the cells are left out, without the element flag the elements.
    info = Call("room_get_info", {Real(0), Bool(false), Bool(false), Bool(true), Bool(true), Bool(false)});
    // The fifth flag asks for elements and the sixth for tiles. With only the tiles turned off the
    // map itself is still described, and its width of 3 can be read.
    const RValue* map = Item(Field(*Item(Field(info, "layers"), 0), "elements"), 0);
    EXPECT_EQ(Field(*map, "tiles"), nullptr);
    EXPECT_EQ(Field(*map, "width")->val, 3);
    RValue_Destroy(&info);
    // With elements turned off the key is absent altogether, which differs from the real 0 that a
    // layer without elements gives.
    info = Call("room_get_info", {Real(0), Bool(false), Bool(false), Bool(true), Bool(false)});
    EXPECT_EQ(Field(*Item(Field(info, "layers"), 0), "elements"), nullptr);
    RValue_Destroy(&info);
}

TEST_F(RoomResourceTest, ViewsNameAnInstanceOrAnObjectTheyFollow) {
    RValue info = Call("room_get_info", {Real(0), Bool(true), Bool(true), Bool(false)});
    const RValue* views = Field(info, "views");
    // The number that a view follows decides the type of the reference: 100005 comes back as an
    // instance and 3, on the next line, as an object.
    EXPECT_EQ(RefText(Field(*Item(views, 0), "object")), RefText(REFTYPE_INSTANCE, 100005));
    EXPECT_EQ(RefText(Field(*Item(views, 1), "object")), RefText(REFTYPE_OBJECT, 3));
    // View 2 is not described in kGame and follows nothing, which reads as an object reference
    // with index -1.
    EXPECT_EQ(RefText(Field(*Item(views, 2), "object")), RefText(REFTYPE_OBJECT, -1));
    EXPECT_EQ(Field(*Item(views, 1), "xport")->val, 5);
    EXPECT_EQ(Field(*Item(views, 1), "wview")->val, 160);
    const RValue* placed = Item(Field(info, "instances"), 0);
    ASSERT_NE(placed, nullptr);
    // The id given in the assembled room is kept, and it comes back as an instance reference and
    // not as a plain number.
    EXPECT_EQ(RefText(Field(*placed, "id")), RefText(REFTYPE_INSTANCE, 100010));
    EXPECT_EQ(Field(*placed, "x")->val, 10);
    EXPECT_EQ(Field(*placed, "creation_code")->val, -1);
    RValue_Destroy(&info);
}

TEST_F(RoomResourceTest, ViewPortsAndCamerasReachOnlyViewsZeroToSeven) {
    // A text snapshot of the views in room 0, taken so that a write landing in any of them through
    // a bad index would show up as a difference.
    std::vector<std::string> before;
    for (const RoomView& v : Room_Get(0)->m_views)
        before.push_back(std::to_string(v.visible) + std::to_string(v.portX) + "," +
                         std::to_string(v.portWidth));
    // 8 and -1 lie just outside either end of the range, 99 far outside. Run would let a raised
    // error through, so these calls also have to be silent.
    for (double view : {8.0, -1.0, 99.0})
        Run("room_set_viewport", {Real(0), Real(view), Bool(true), Real(1), Real(2), Real(3), Real(4)});
    std::vector<std::string> after;
    for (const RoomView& v : Room_Get(0)->m_views)
        after.push_back(std::to_string(v.visible) + std::to_string(v.portX) + "," +
                        std::to_string(v.portWidth));
    EXPECT_EQ(after, before);
    for (double view : {8.0, -1.0}) {
        RValue port = Call("room_get_viewport", {Real(0), Real(view)});
        // A view outside the range still gives an array of five, all zero, so a script can index
        // it without a check.
        EXPECT_EQ(Numbers(&port), (std::vector<std::string>{"0", "0", "0", "0", "0"})) << view;
        RValue_Destroy(&port);
        EXPECT_EQ(TakeReal(Call("room_get_camera", {Real(0), Real(view)})), -1) << view;
    }
    // View 7 is the last valid one, the counterpart to the refused 8.
    Run("room_set_viewport", {Real(1), Real(7), Bool(true), Real(1), Real(2), Real(3), Real(4)});
    RValue port = Call("room_get_viewport", {Ref(REFTYPE_ROOM, 1), Real(7)});
    // The order is visible, x, y, width, height. The visible flag was set as a Bool but is read
    // back as the real 1; a Bool would show as "-".
    EXPECT_EQ(Numbers(&port), (std::vector<std::string>{"1", "1", "2", "3", "4"}));
    RValue_Destroy(&port);
    Run("room_set_camera", {Real(1), Real(7), Real(12)});
    // The camera number is stored on the view and comes back as given.
    EXPECT_EQ(TakeReal(Call("room_get_camera", {Real(1), Real(7)})), 12);
    EXPECT_EQ(TakeReal(Call("room_get_camera", {Real(0), Real(0)})), Room_Get(0)->m_views[0].cameraId);
}

TEST_F(RoomResourceTest, SettersStoreTheRoomsProperties) {
    // All four setters go to room 1, so that room 0 can show below that nothing spilled over.
    Run("room_set_width", {Real(1), Real(1000)});
    Run("room_set_height", {Real(1), Real(700)});
    Run("room_set_persistent", {Real(1), Bool(true)});
    Run("room_set_view_enabled", {Real(1), Bool(true)});
    const CRoom* room = Room_Get(1);
    EXPECT_EQ(room->m_width, 1000);
    EXPECT_EQ(room->m_height, 700);
    EXPECT_TRUE(room->m_persistent);
    EXPECT_TRUE(room->m_viewsEnabled);
    EXPECT_EQ(Room_Get(0)->m_width, 320) << "the other room keeps its own";
    EXPECT_EQ(TakeReal(Call("room_exists", {Real(1)})), 1);
    // Index 2 is one past the last room.
    EXPECT_EQ(TakeReal(Call("room_exists", {Real(2)})), 0);
    // Room 0 exists, but a reference to path 0 must not pass for it: the type of the reference
    // counts as well as its index.
    EXPECT_EQ(TakeReal(Call("room_exists", {Ref(REFTYPE_PATH, 0)})), 0);
    EXPECT_EQ(TakeText(Call("room_get_name", {Real(1)})), "rm_bare");
    // The name of an absent room is a fixed text and not an error.
    EXPECT_EQ(TakeText(Call("room_get_name", {Real(50)})), "<undefined>");
}

TEST_F(RoomResourceTest, PlacedInstancesAreTruncatedAndGetNewIds) {
    // 10.7 tells cutting from rounding: it is stored as 10, where rounding would give 11.
    RValue added = Call("room_instance_add", {Real(1), Real(10.7), Real(20.2), Real(2)});
    ASSERT_EQ(added.kind & KIND_MASK, VALUE_REF);
    EXPECT_EQ(RValue_RefType(&added), REFTYPE_INSTANCE);
    const CRoom* room = Room_Get(1);
    ASSERT_EQ(room->InstanceRecordCount(), 1);
    EXPECT_EQ(room->InstanceRecord(0)->x, 10);
    EXPECT_EQ(room->InstanceRecord(0)->y, 20);
    EXPECT_EQ(room->InstanceRecord(0)->objectIndex, 2);
    // The reference handed to the script and the stored record have to agree on the id, or later
    // lookups by that reference would miss the instance.
    EXPECT_EQ(room->InstanceRecord(0)->id, RValue_RefIndex(&added));
    EXPECT_NE(RValue_RefIndex(&added), 100010) << "a new id";
    Run("room_instance_clear", {Real(1)});
    EXPECT_EQ(room->InstanceRecordCount(), 0);
    {
        // With errors suppressed the call runs to its end, so the value it returns can be checked
        // beside the fact that an error was raised. After the block, ErrorOf makes the same call
        // and expects an error text.
        ScopedSuppressErrors suppressed;
        // The result is assigned to added because RefText needs the address of a named value, not
        // of a temporary.
        EXPECT_EQ(RefText(&(added = Call("room_instance_add", {Real(9), Real(1), Real(1), Real(0)}))),
                  RefText(REFTYPE_INSTANCE, -1));
        EXPECT_TRUE(suppressed.Raised());
    }
    EXPECT_NE(ErrorOf("room_instance_add", {Real(9), Real(1), Real(1), Real(0)}), "");
}

TEST_F(RoomResourceTest, DuplicatesKeepTheirCamerasAndAMissingRoomAddsNone) {
    const int32_t sourceCamera = Room_Get(0)->m_views[0].cameraId;
    RValue copy = Call("room_duplicate", {Ref(REFTYPE_ROOM, 0)});
    // The copy is appended, so with two rooms loaded its index is 2.
    EXPECT_EQ(RefText(&copy), RefText(REFTYPE_ROOM, 2));
    ASSERT_EQ(Room_Count(), 3);
    const CRoom* room = Room_Get(2);
    EXPECT_EQ(room->m_width, 320);
    // Views 0 and 1 are the two that kGame describes; each must have received a camera in the
    // copy.
    for (int32_t v : {0, 1}) {
        const int32_t id = room->m_views[v].cameraId;
        ASSERT_NE(id, -1) << v;
        // A shared camera would let a change made through the copy move the view of the source
        // room too.
        EXPECT_NE(id, v == 0 ? sourceCamera : Room_Get(0)->m_views[1].cameraId) << "a camera of its own";
        CCamera* camera = g_CameraManager.GetCamera(id);
        // Stops here when the id leads to no camera, since the next check dereferences it.
        ASSERT_NE(camera, nullptr);
        EXPECT_FALSE(camera->m_roomLocal) << v << ": it outlives the ends of rooms run from the copy";
    }
    {
        ScopedSuppressErrors suppressed;
        // Index 7 is no room: the script gets a room reference of -1, and the count below stays at
        // 3.
        EXPECT_EQ(RefText(&(copy = Call("room_duplicate", {Real(7)}))), RefText(REFTYPE_ROOM, -1));
    }
    EXPECT_EQ(Room_Count(), 3) << "nothing was added";
}

TEST_F(RoomResourceTest, AssigningCopiesTheSourceAndReportsAMissingRoom) {
    // The first argument is the room written to, the second the one copied from.
    EXPECT_EQ(ErrorOf("room_assign", {Real(1), Real(0)}), "");
    EXPECT_EQ(Room_Get(1)->m_width, 320);
    // The contents are replaced but the room keeps its own name, so lookups by name still find it.
    EXPECT_STREQ(Room_GetName(1), "rm_bare");
    RValue added = Call("room_add", {});
    EXPECT_EQ(RefText(&added), RefText(REFTYPE_ROOM, 2));
    // The name is formed from the new index, here 2.
    EXPECT_STREQ(Room_GetName(2), "__newroom2");
    ScopedSuppressErrors suppressed;
    // Index 5 lies past the end of the table, unlike the emptied slot in the next test.
    Run("room_assign", {Real(0), Real(5)});
    EXPECT_TRUE(suppressed.Raised());
}

TEST_F(RoomResourceTest, AssigningFromARoomThatIsNotThereIsReported) {
    // An emptied slot lies inside the table, so only the assignment itself can refuse it.
    CRoom* kept = g_Rooms.slots[1];
    // The pointer is held in kept meanwhile, so the room itself is not lost.
    g_Rooms.slots[1] = nullptr;
    const std::string error = ErrorOf("room_assign", {Real(0), Real(1)});
    // Put back before the check and before TearDown frees the game data. ErrorOf captures the
    // raised error, so control does reach this line.
    g_Rooms.slots[1] = kept;
    EXPECT_EQ(error, "Error assigning a room.");
}

} // namespace function_room_resource_test
