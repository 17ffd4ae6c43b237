// The layer builtins, called through the entries their family registered: finding, creating and
// destroying layers, the room they act on (the current room, a room asset, a persistent room's kept
// copy), the instances on layers, draw order, listing, element lookups, UI-kind layers without a UI
// layer, scripts, and the family's registration.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/GameImage.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Instance/Instance_Lists.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Live.h"
#include "Files/Room/Room_Main.h"
#include "Files/Value/Array.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// A current room (the world's) and a room table of two assets and an empty slot; the last layer id
// handed out is 40.
class LayerBuiltinsTest : public ErrorStateFixture, protected FamilyCalls<Function_Layer_Register> {
protected:
    // The base SetUp runs first, then the globals the layer builtins read are saved before they
    // are replaced, so a test can change them freely and TearDown can put the old values back.
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_savedLastId = g_LayerLastID;
        m_savedMaxLoaded = g_LayerMaxLoadedID;
        m_savedTarget = g_LayerTargetRoom;
        m_savedDraw = g_RoomDraw;
        m_savedRooms = g_Rooms;
        // m_savedLive starts empty, so the swap both keeps the old table and leaves LiveRoomTable
        // with no kept copies. A test that wants some has to size the table itself.
        m_savedLive.swap(LiveRoomTable);
        // The next layer made takes id 41. Tests below count on that number and on its hexadecimal
        // form, so changing 40 means changing them too.
        g_LayerLastID = 40;
        g_LayerMaxLoadedID = 0;
        // With a target of -1 the builtins act on CurrentRoom, which is the state most tests here
        // start from.
        g_LayerTargetRoom = -1;
        // The table points straight into m_slots, a member of this fixture, so it must not stay in
        // place after the fixture is gone. TearDown puts m_savedRooms back for that reason.
        g_Rooms = RoomTable{3, m_slots, nullptr};
    }
    // Kept copies may be locals of a test body that has already ended, so their entries are
    // overwritten with null and never followed. Only then is the table swapped for the saved one.
    void TearDown() override {
        // The kept copies are the test's own rooms.
        for (CRoom*& room : LiveRoomTable) room = nullptr;
        LiveRoomTable.swap(m_savedLive);
        g_Rooms = m_savedRooms;
        g_LayerTargetRoom = m_savedTarget;
        g_RoomDraw = m_savedDraw;
        g_LayerLastID = m_savedLastId;
        g_LayerMaxLoadedID = m_savedMaxLoaded;
        // These three calls drop what the builtins leave behind in globals: queued depth changes,
        // queued layers and the script instance. ScriptsAndShader, for one, asserts that
        // g_LayerScriptInstance is null when it begins, so a leftover would break it.
        DepthChangeList_Free();
        Layer_FreeQueuedLayers();
        Layer_EndScriptInstance();
        ErrorStateFixture::TearDown();
    }

    // A reference result as (reference type, index); (-1, -1) for any other kind. The result is released.
    static std::pair<int32_t, int32_t> TakeRef(RValue result) {
        // The parameter is taken by value and freed here, so the type and index are copied out
        // before the release. Callers must not use or free the result again.
        std::pair<int32_t, int32_t> ref{-1, -1};
        if (RValue_Kind(&result) == VALUE_REF) ref = {RValue_RefType(&result), RValue_RefIndex(&result)};
        RValue_Free(&result);
        return ref;
    }
    // An array result's elements as references (or reals, with type 0); the result is released.
    static std::vector<std::pair<int32_t, int32_t>> TakeRefs(RValue result) {
        // A result that is not an array records a failure and gives an empty vector. The check is
        // an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
        // value, so the kind is tested again before pArray is read.
        std::vector<std::pair<int32_t, int32_t>> out;
        EXPECT_EQ(RValue_Kind(&result), VALUE_ARRAY);
        if (RValue_Kind(&result) == VALUE_ARRAY) {
            for (int32_t i = 0; i < Array_GetLength(result.pArray); ++i) {
                const RValue* e = Array_GetElement(result.pArray, i);
                if (RValue_Kind(e) == VALUE_REF) {
                    out.push_back({RValue_RefType(e), RValue_RefIndex(e)});
                } else {
                    // The real is cut to an integer, so 41.0 comes out as (0, 41). Tests read the
                    // 0 as proof that the builtin listed plain numbers and not references.
                    out.push_back({0, int32_t(e->val)});
                }
            }
        }
        RValue_Free(&result);
        return out;
    }
    // The expected value for builtins that answer with a layer. LayerRef(-1) stands for a miss:
    // still a layer reference, but with index -1.
    static std::pair<int32_t, int32_t> LayerRef(int32_t id) { return {REFTYPE_LAYER, id}; }

    CRoom& Room() { return m_world.m_room; }
    // An instance in the id map (and on its object's list), on no layer yet.
    CInstance* NewInstance(int32_t id, CObject* object = nullptr) {
        // The fourth argument depends on the object: without one there is no object list for the
        // instance to join.
        return m_world.AddInstance(object, id, 0, object != nullptr, false);
    }

    InstanceWorld m_world;
    CRoom m_assets[2];
    // The null third slot gives index 2 the case of a number inside the table that has no room
    // behind it.
    CRoom* m_slots[3] = {&m_assets[0], &m_assets[1], nullptr};

private:
    int32_t m_savedLastId = 0, m_savedMaxLoaded = 0, m_savedTarget = -1;
    RoomDrawState m_savedDraw;
    RoomTable m_savedRooms{};
    std::vector<CRoom*> m_savedLive;
};

// ---- Registration ----

TEST(LayerRegistration, TheFamilyHoldsItsRowsInOrderEveryRowBound) {
    // The table is emptied first so that the family's rows start at index 0. Both the total and
    // the fixed positions checked below depend on that.
    Function_FreeAll();
    Function_Layer_Register();
    ASSERT_EQ(g_BuiltinFunctionTable.m_count, kLayerBuiltinCount);
    // Counts rows by declared argument count, which catches a wrong count on a row that the named
    // probes do not cover.
    std::map<int32_t, int32_t> byCount;
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctionTable.m_entries[i];
        ++byCount[e.m_argCount];
        EXPECT_NE(e.m_function, nullptr) << e.m_name;
    }
    // The buckets add up to 6 + 118 + 88 + 5 + 4 + 3 + 1 + 1 = 226 rows. A builtin added to the
    // family needs its bucket raised here, and its position may shift the probes below.
    EXPECT_EQ(byCount, (std::map<int32_t, int32_t>{
                           {0, 6}, {1, 118}, {2, 88}, {3, 5}, {4, 4}, {5, 3}, {6, 1}, {8, 1}}));
    struct Probe {
        int32_t index;
        const char* name;
        int32_t argCount;
        bool available;
    };
    // Fixed positions spread through the table. A row inserted or removed before index 39, for
    // example, moves layer_get_type and the later probes, so the order is held without listing the
    // whole family.
    const Probe probes[] = {
        {0, "layer_get_id", 1, true},
        {39, "layer_get_type", 1, true},
        {40, "layer_background_get_id", 1, true},
        {91, "instance_activate_layer", 1, true},
        {92, "instance_deactivate_layer", 1, true},
        {104, "tileset_get_name", 1, true},
        {111, "tilemap_set_width", 1, true},
        {112, "tilemap_set_height", 1, true},
        {kLayerBuiltinCount - 1, "layer_text_get_wrap", 1, true},
    };
    for (const Probe& p : probes) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctionTable.m_entries[p.index];
        EXPECT_STREQ(e.m_name, p.name);
        EXPECT_EQ(e.m_argCount, p.argCount) << p.name;
        // The two sides are compared as booleans: a row marked available must not be bound to
        // F_NotAvailableYet, and a row marked otherwise must be.
        EXPECT_EQ(e.m_function == F_NotAvailableYet, !p.available) << p.name;
    }
    // Two names for one routine: both rows must point at the same function and declare the same
    // two arguments.
    const BuiltinFunctionEntry* change = RegisteredBuiltin("layer_background_change");
    const BuiltinFunctionEntry* sprite = RegisteredBuiltin("layer_background_sprite");
    ASSERT_NE(change, nullptr);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(change->m_function, sprite->m_function);
    EXPECT_EQ(change->m_argCount, 2);
    EXPECT_EQ(sprite->m_argCount, 2);
    Function_FreeAll();
}

// The fixture may already have rows in the table, so the check starts at the count taken before
// registering. The ASSERT_GT keeps the loop from passing because it had nothing to visit.
TEST_F(LayerBuiltinsTest, EveryRowOfTheFamilyHasItsOwnRoutine) {
    const int32_t before = g_BuiltinFunctionTable.m_count;
    Function_Layer_Register();
    ASSERT_GT(g_BuiltinFunctionTable.m_count, before);
    for (int32_t i = before; i < g_BuiltinFunctionTable.m_count; ++i)
        EXPECT_NE(g_BuiltinFunctionTable.m_entries[i].m_function, F_NotAvailableYet)
            << g_BuiltinFunctionTable.m_entries[i].m_name;
    Function_FreeAll();
}

// ---- Finding layers ----

TEST_F(LayerBuiltinsTest, FindingLayersByNameDepthAndReference) {
    // Both layers sit at depth 100, so the lookup by depth has to choose between a named layer and
    // one made by Layer_CreateAtDepth.
    CLayer* hud = Layer_Create(&Room(), 100, "hud", LayerKind_Room);
    CLayer* dynamic = Layer_CreateAtDepth(&Room(), 100);
    ASSERT_NE(dynamic, nullptr);
    // Lookup by name ignores case: "HUD" finds the layer named "hud".
    EXPECT_EQ(TakeRef(Call("layer_get_id", {Str("HUD")})), LayerRef(hud->m_id));
    EXPECT_EQ(TakeRef(Call("layer_get_id", {Str("nothing")})), LayerRef(-1));
    // Only the named layer is listed, though the one from Layer_CreateAtDepth has the same depth.
    // When nothing matches, as at depth 55, the result is an array holding a single -1 reference
    // and not an empty array.
    EXPECT_EQ(TakeRefs(Call("layer_get_id_at_depth", {Real(100)})), (std::vector{LayerRef(hud->m_id)}));
    EXPECT_EQ(TakeRefs(Call("layer_get_id_at_depth", {Real(55)})), (std::vector{LayerRef(-1)}));

    RecordingSlot console(g_MainConsole);
    EXPECT_EQ(CallReal("layer_get_depth", {Ref(REFTYPE_LAYER, hud->m_id)}), 100.0);
    EXPECT_EQ(CallReal("layer_get_depth", {Str("Hud")}), 100.0);
    EXPECT_EQ(CallReal("layer_get_depth", {Real(hud->m_id)}), 100.0); // a plain number is the id
    EXPECT_EQ(console.Text(), "");
    // A missing layer is no script error here: the call gives -1 and writes one console line.
    // layer_exists, whose purpose is to ask, writes nothing for the same id.
    EXPECT_EQ(CallReal("layer_get_depth", {Real(9999)}), -1.0);
    EXPECT_EQ(console.Text(), "layer_get_depth() - layer not found in current room\n");
    console.Clear();
    EXPECT_EQ(CallReal("layer_exists", {Real(9999)}), 0.0);
    EXPECT_EQ(CallReal("layer_exists", {Str("hud")}), 1.0);
    EXPECT_EQ(console.Text(), "");
}

// layer_get_type returns the kind number as stored, and a missing layer gives -1 without the
// console line that layer_get_depth writes.
TEST_F(LayerBuiltinsTest, LayerKindsAndMissingLayersSilently) {
    for (int32_t kind : {LayerKind_Room, LayerKind_UIView, LayerKind_UIGui}) {
        CLayer* layer = Layer_Create(&Room(), 10, nullptr, kind);
        EXPECT_EQ(CallReal("layer_get_type", {Ref(REFTYPE_LAYER, layer->m_id)}), double(kind));
    }
    RecordingSlot console(g_MainConsole);
    EXPECT_EQ(CallReal("layer_get_type", {Real(12345)}), -1.0);
    EXPECT_EQ(console.Text(), "");
}

TEST_F(LayerBuiltinsTest, ANonLayerReferenceIsTheAccessorsTypeError) {
    const CLayer* layer = Layer_Create(&Room(), 10, "a", LayerKind_Room);
    // The sprite reference carries the number of a layer that exists, so nothing but the reference
    // type can make the call fail. The error must name both the builtin and the argument position.
    const std::string error = ErrorOf("layer_get_depth", {Ref(REFTYPE_SPRITE, layer->m_id)});
    EXPECT_NE(error.find("layer_get_depth"), std::string::npos) << error;
    EXPECT_NE(error.find("argument 1"), std::string::npos) << error;
    // The layer's own reference and its id still find it.
    EXPECT_EQ(ErrorOf("layer_get_depth", {Ref(REFTYPE_LAYER, layer->m_id)}), "");
}

// ---- Creating ----

TEST_F(LayerBuiltinsTest, CreatedLayersTakeTheNextIdAndAHexadecimalName) {
    const auto made = TakeRef(Call("layer_create", {Real(100)}));
    EXPECT_EQ(made, LayerRef(41));
    const CLayer* layer = Layer_FindByID(&Room(), 41);
    ASSERT_NE(layer, nullptr);
    // The generated name is the id in lower-case hexadecimal: 41 is 2 * 16 + 9, hence "29".
    EXPECT_STREQ(layer->m_pName, "_layer_29");
    EXPECT_EQ(layer->m_depth, 100);
    EXPECT_EQ(layer->m_kind, LayerKind_Room);
    EXPECT_FALSE(layer->m_dynamic);
    EXPECT_EQ(TakeText(Call("layer_get_name", {Real(41)})), "_layer_29");

    // The longest name: eight hexadecimal digits.
    g_LayerLastID = 0x7FFFFFFE;
    // 0x7FFFFFFE plus one is the largest int32_t, so this is the last id that can be handed out
    // without overflow. The name is 7 + 8 = 15 characters, or 16 bytes with the terminator.
    EXPECT_EQ(TakeRef(Call("layer_create", {Real(0)})), LayerRef(0x7FFFFFFF));
    EXPECT_EQ(TakeText(Call("layer_get_name", {Real(0x7FFFFFFF)})), "_layer_7fffffff");
}

TEST_F(LayerBuiltinsTest, GuiLayerNamesMakeUILayersInsertedAmongRoomLayers) {
    // The UI layer's depth of 500 is far greater than the 20 used below. If it took part in the
    // ordering, a new layer would land before it, so its position shows that only room layers are
    // compared.
    CLayer* ui = Layer_Create(&Room(), 500, "existing_ui", LayerKind_UIView);
    CLayer* shallow = Layer_Create(&Room(), 10, "shallow", LayerKind_Room);
    struct Case {
        const char* name;
        int32_t kind;
    };
    // The ending of the name picks the kind: "_gui_layer" gives a UIView layer and the longer
    // "_gui_gui_layer" a UIGui one, although it also ends in the shorter text. The match is
    // case-sensitive, unlike lookup by name, so the upper-case name makes an ordinary room layer.
    for (const Case& c : {Case{"hud_gui_layer", LayerKind_UIView}, Case{"x_gui_gui_layer", LayerKind_UIGui},
                          Case{"HUD_GUI_LAYER", LayerKind_Room}}) {
        SCOPED_TRACE(c.name);
        const auto made = TakeRef(Call("layer_create", {Real(20), Str(c.name)}));
        CLayer* layer = Layer_FindByID(&Room(), made.second);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->m_kind, c.kind);
        EXPECT_STREQ(layer->m_pName, c.name);
        // Placed by depth among the room layers: after the UI layer and the shallower room layer.
        bool afterShallow = false;
        // The walk stops at the new layer, so the shallow layer counts only if it is met first. A
        // shallow layer placed later in the list leaves the flag false.
        for (const CLayer* l = ui->m_pNext; l != nullptr; l = l->m_pNext) {
            if (l == shallow) afterShallow = true;
            if (l == layer) break;
        }
        EXPECT_TRUE(afterShallow);
    }
}

// The error is looked at twice: once for its text, and once with errors suppressed to see the
// value the builtin leaves as its result. The layer count of zero at the end covers both calls.
TEST_F(LayerBuiltinsTest, CreateNeedsADepth) {
    EXPECT_EQ(ErrorOf("layer_create", {}), "layer_create() - must have at least 1 argument");
    ScopedSuppressErrors suppressed;
    EXPECT_EQ(TakeRef(Call("layer_create", {})), LayerRef(-1));
    EXPECT_TRUE(suppressed.Raised());
    EXPECT_EQ(Room().m_layerCount, 0);
}

// ---- Argument counts ----

TEST_F(LayerBuiltinsTest, ArgumentCountsRaiseTheTablesTextsAndLeaveTheDefault) {
    Layer_Create(&Room(), 10, "a", LayerKind_Room);
    struct Case {
        const char* name;
        int32_t argc;
        const char* message;
        double fallback;
    };
    // Each row gives a count the builtin refuses, the exact text raised, and the result left
    // behind. That result is -1 except for layer_get_x, which leaves 0, so a caller cannot tell
    // its failure from a layer at offset 0.
    const Case cases[] = {
        {"layer_get_all", 1, "layer_get_all() - doesn't take any arguments", -1},
        {"layer_depth", 1, "layer_depth() - wrong number of parameters", -1},
        {"layer_get_name", 0, "layer_get_name() - takes a layer name or ID", -1},
        {"layer_get_depth", 2, "layer_get_depth() - wrong number of arguments", -1},
        {"layer_get_x", 0, "layer_get_x() - wrong number of arguments", 0},
        {"layer_element_move", 1, "layer_element_move() - takes two parameters", -1},
        {"layer_get_element_layer", 2, "layer_get_element_layer() - takes a single parameter", -1},
        {"layer_destroy_instances", 0, "layer_destroy_instances() - takes one argument", -1},
        {"layer_get_all_elements", 2, "layer_get_all_elements() - takes one argument", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RValue> args;
        for (int32_t i = 0; i < c.argc; ++i) args.push_back(Str("a"));
        // The first list is moved into ErrorOf and cannot be used again, so the second call gets
        // its own arguments.
        std::vector<RValue> again;
        for (int32_t i = 0; i < c.argc; ++i) again.push_back(Str("a"));
        EXPECT_EQ(ErrorOf(c.name, std::move(args)), c.message);
        // With errors suppressed the call returns instead of stopping at the error, which makes
        // its default result visible. Raised() confirms that the error still occurred.
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(CallReal(c.name, std::move(again)), c.fallback);
        EXPECT_TRUE(suppressed.Raised());
    }
}

// ---- The target room ----

TEST_F(LayerBuiltinsTest, ATargetRoomThatIsNotRunningGetsTheLayerInItsAsset) {
    // Room 1 is an asset and not the current room, and LiveRoomTable holds no kept copy of it, so
    // the builtins now work on m_assets[1].
    Call("layer_set_target_room", {Real(1)});
    EXPECT_EQ(CallReal("layer_get_target_room", {}), 1.0);
    const auto made = TakeRef(Call("layer_create", {Real(100), Str("added")}));
    EXPECT_EQ(Layer_FindByID(&Room(), made.second), nullptr);
    ASSERT_NE(Layer_FindByID(&m_assets[1], made.second), nullptr);
    // Listing follows the target room as creation does, so it shows the asset's new layer although
    // the current room has none.
    EXPECT_EQ(TakeRefs(Call("layer_get_all", {})), (std::vector{LayerRef(made.second)}));

    // Entering the room copies its asset: the layer is there.
    CRoom entered;
    entered.CopyLayers(&m_assets[1]);
    const CLayer* copy = Layer_FindByName(&entered, "added");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_depth, 100);

    Call("layer_reset_target_room", {});
    EXPECT_EQ(CallReal("layer_get_target_room", {}), -1.0);
    // After the reset, lookups go back to the current room, which never got the layer. Listing a
    // room without layers gives an empty array, while having no room at all gives -1.
    EXPECT_EQ(CallReal("layer_exists", {Str("added")}), 0.0);
    EXPECT_EQ(TakeRefs(Call("layer_get_all", {})), (std::vector<std::pair<int32_t, int32_t>>{}));
}

TEST_F(LayerBuiltinsTest, TheTargetRoomRule) {
    CRoom keptPersistent, keptPlain;
    keptPersistent.m_persistent = true;
    // Index i of this table is the kept copy of room asset i. Slots 0 and 1 are filled so that
    // both the persistent and the plain case can be compared with their assets.
    LiveRoomTable.assign(2, nullptr);
    LiveRoomTable[0] = &keptPlain;      // left, not persistent: its asset is the target
    LiveRoomTable[1] = &keptPersistent; // kept: preferred to the asset
    struct Case {
        int32_t target;
        CRoom* expected;
    };
    // Target 0 goes to the asset because its kept copy is not persistent, and 1 goes to the
    // persistent copy. The others fall back to the current room: -1 for no target, 2 for the empty
    // slot, 3 for the first index past the table's end, then a far larger number and two negative
    // ones.
    const Case cases[] = {{-1, &Room()}, {0, &m_assets[0]},  {1, &keptPersistent}, {2, &Room()} /* empty */,
                          {3, &Room()},  {1000000, &Room()}, {-7, &Room()},        {-2147483647, &Room()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Call("layer_set_target_room", {Real(c.target)});
        EXPECT_EQ(CallReal("layer_get_target_room", {}), double(c.target)); // stored as given
        EXPECT_EQ(Layer_GetTargetRoom(), c.expected);
        const auto made = TakeRef(Call("layer_create", {Real(5)}));
        // Creating a layer shows that the builtin resolves the target in the same way as
        // Layer_GetTargetRoom, not merely that the helper is right.
        EXPECT_NE(Layer_FindByID(c.expected, made.second), nullptr);
    }
    Call("layer_reset_target_room", {});
    EXPECT_EQ(Layer_GetTargetRoom(), &Room());
    // The loop put a layer into this local room, so it is cleared before the room goes out of
    // scope.
    keptPersistent.ClearLayers();
}

TEST_F(LayerBuiltinsTest, WithNoRoomAtAllNothingIsFound) {
    // SetUp does not save CurrentRoom, so this test puts the world's room back itself at the end.
    CurrentRoom = nullptr;
    RecordingSlot console(g_MainConsole);
    EXPECT_EQ(TakeRef(Call("layer_get_id", {Str("a")})), LayerRef(-1));
    EXPECT_EQ(CallReal("layer_get_all", {}), -1.0);
    EXPECT_EQ(CallReal("layer_get_name", {Real(1)}), -1.0);
    EXPECT_EQ(TakeRefs(Call("layer_get_id_at_depth", {Real(0)})), (std::vector{LayerRef(-1)}));
    // A layer made outside any room only takes its id.
    EXPECT_EQ(TakeRef(Call("layer_create", {Real(0)})), LayerRef(41));
    // The id counter moves on even though no room holds a layer 41, so the next layer would get
    // 42.
    EXPECT_EQ(g_LayerLastID, 41);
    EXPECT_EQ(CallReal("layer_get_element_type", {Real(3)}), -1.0);
    // The console holds only this line, which also shows that the earlier calls gave their misses
    // without writing anything.
    EXPECT_EQ(console.Text(), "layer_get_element_type() - room is invalid\n");
    CurrentRoom = &Room();
}

// ---- Instances ----

TEST_F(LayerBuiltinsTest, AddingInstancesInTheCurrentRoom) {
    CLayer* from = Layer_Create(&Room(), 10, "from", LayerKind_Room);
    CLayer* to = Layer_Create(&Room(), 20, "to", LayerKind_Room);
    CInstance* instance = NewInstance(100001);
    Layer_AddInstance(&Room(), from, instance, 0);
    ASSERT_EQ(instance->m_layerId, from->m_id);

    // An instance is on one layer at a time: adding it to "to" takes it off "from", and its depth
    // becomes the new layer's 20.
    Call("layer_add_instance", {Str("to"), Real(100001)});
    EXPECT_EQ(instance->m_layerId, to->m_id);
    EXPECT_EQ(instance->m_depth, 20.0f);
    EXPECT_EQ(from->m_elementCount, 0);
    EXPECT_EQ(to->m_elementCount, 1);

    // A missing instance and a missing layer are both script errors here, with separate texts,
    // unlike the getters that only write to the console.
    EXPECT_EQ(ErrorOf("layer_add_instance", {Str("to"), Real(123456)}),
              "layer_add_instance() - could not find specified instance");
    EXPECT_EQ(ErrorOf("layer_add_instance", {Str("nowhere"), Real(100001)}),
              "layer_add_instance() - could not find specified layer in current room");
}

TEST_F(LayerBuiltinsTest, AddingAnInstanceToAnotherRoomLinksAnElementBoundWhenItStarts) {
    CLayer* target = Layer_Create(&m_assets[0], 30, "later", LayerKind_Room);
    Call("layer_set_target_room", {Real(0)});
    Call("layer_add_instance", {Str("later"), Real(100777)}); // no such instance yet: none is needed
    ASSERT_EQ(target->m_elementCount, 1);
    // The count was asserted to be 1 just above, so the first element exists. It holds the
    // instance's id while its pointer stays null, since only the id is known for a room that is
    // not running.
    const auto* element = static_cast<const CLayerInstanceElement*>(target->m_pElementFirst);
    EXPECT_EQ(element->m_type, LayerElementKind_Instance);
    EXPECT_EQ(element->m_instanceId, 100777);
    EXPECT_EQ(element->m_pInstance, nullptr);
    // Adding it again moves the element rather than making a second.
    Layer_Create(&m_assets[0], 40, "other", LayerKind_Room);
    Call("layer_add_instance", {Str("other"), Real(100777)});
    EXPECT_EQ(target->m_elementCount, 0);
    EXPECT_EQ(Layer_FindByName(&m_assets[0], "other")->m_elementCount, 1);

    // The room starts with the instance live: the element is bound to it there.
    CInstance* instance = m_world.AddInstance(nullptr, 100777, 0, false, false);
    CRoom started;
    // The copy comes first because InitLayerElements works on the room's own layers. The instance
    // must end up with the id of the layer found in the started room.
    started.CopyLayers(&m_assets[0]);
    started.InitLayerElements();
    const CLayer* live = Layer_FindByName(&started, "other");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(instance->m_layerId, live->m_id);
    started.ClearLayers();
}

// The second argument may be an instance id or an object index, and an object also matches through
// instances of its children.
TEST_F(LayerBuiltinsTest, HasInstanceByIdAndByObjectWithChildren) {
    CObject* parent = m_world.AddObject(1, "parent");
    CObject* child = m_world.AddObject(2, "child", parent);
    m_world.AddObject(3, "stranger");
    CLayer* a = Layer_Create(&Room(), 10, "a", LayerKind_Room);
    CLayer* b = Layer_Create(&Room(), 20, "b", LayerKind_Room);
    Layer_AddInstance(&Room(), a, NewInstance(100005, child), 0);
    struct Case {
        const char* layer;
        int32_t value;
        bool expected;
    };
    // Instance 100005 is of object 2, whose parent is object 1, and lies on layer "a". So 100005,
    // 2 and 1 are all found on "a", object 3 has no instance there, and layer "b" has nothing. An
    // ordinary no is silent.
    const Case cases[] = {{"a", 100005, true}, {"b", 100005, false}, {"a", 2, true},
                          {"a", 1, true},      {"a", 3, false},      {"b", 1, false}};
    RecordingSlot console(g_MainConsole);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layer) + " " + std::to_string(c.value));
        RValue r = Call("layer_has_instance", {Str(c.layer), Real(c.value)});
        EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
        EXPECT_EQ(r.val != 0.0, c.expected);
        RValue_Free(&r);
    }
    EXPECT_EQ(console.Text(), "");
    // No instance has this id, so the answer is still false but a console line goes with it.
    RValue r = Call("layer_has_instance", {Str("a"), Real(100999)});
    EXPECT_EQ(r.val, 0.0);
    EXPECT_EQ(console.Text(), "layer_has_instance() - could not find specified instance\n");
    (void)b;
}

TEST_F(LayerBuiltinsTest, DestroyingTheInstancesKeepsTheEmptiedDynamicLayer) {
    CLayer* dynamic = Layer_CreateAtDepth(&Room(), 60);
    CInstance* first = NewInstance(100010);
    CInstance* second = NewInstance(100011);
    Layer_AddInstance(&Room(), dynamic, first, 0);
    Layer_AddInstance(&Room(), dynamic, second, 0);
    // The sprite shows that only instances are removed: the layer goes from three elements to one.
    CLayerSpriteElement* sprite = Layer_AllocSpriteElement();
    Layer_AddElement(&Room(), dynamic, sprite);
    Call("layer_destroy_instances", {Ref(REFTYPE_LAYER, dynamic->m_id)});
    EXPECT_EQ(Layer_FindByID(&Room(), dynamic->m_id), dynamic);
    EXPECT_EQ(dynamic->m_elementCount, 1); // the sprite stays
    // The instances are marked as deleted and not freed on the spot, which is why their flags can
    // still be read here.
    EXPECT_NE(first->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    EXPECT_NE(second->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
}

// ---- Draw order ----

TEST_F(LayerBuiltinsTest, DepthMovesTheLayerWithoutMergingAndQueuesEachInstanceOnce) {
    // The second layer already has the depth the first one is moved to. A merge would show as a
    // lost layer or as instances changing owner.
    CLayer* moved = Layer_CreateAtDepth(&Room(), 10);
    CLayer* resident = Layer_CreateAtDepth(&Room(), 50);
    CInstance* a = NewInstance(100020);
    CInstance* b = NewInstance(100021);
    Layer_AddInstance(&Room(), moved, a, 0);
    Layer_AddInstance(&Room(), moved, b, 0);
    // Adding the instances may have queued depth changes of its own, so the list is emptied for
    // the count below to reflect layer_depth alone.
    DepthChangeList_Free();
    Call("layer_depth", {Ref(REFTYPE_LAYER, moved->m_id), Real(50)});
    Call("layer_depth", {Ref(REFTYPE_LAYER, moved->m_id), Real(50)}); // the same depth: nothing
    EXPECT_EQ(Layer_FindByID(&Room(), moved->m_id), moved);
    EXPECT_EQ(Layer_FindByID(&Room(), resident->m_id), resident);
    EXPECT_EQ(moved->m_depth, 50);
    EXPECT_EQ(moved->m_elementCount, 2);
    EXPECT_EQ(resident->m_elementCount, 0);
    EXPECT_EQ(a->m_depth, 50.0f);
    EXPECT_EQ(b->m_depth, 50.0f);
    // Two entries for two instances: the repeated call with depth 50 must not queue them again.
    EXPECT_EQ(g_DepthChangeList.m_count, 2);
    EXPECT_TRUE(DepthChangeList_Contains(a));
    EXPECT_TRUE(DepthChangeList_Contains(b));
    // Draining the list leaves every instance where it is.
    Instance_ApplyDepthChanges([](CInstance* i) { Layer_UpdateInstanceDepth(CurrentRoom, i); });
    // Both layers are now at depth 50, so the instances could fit either one. They must stay on
    // the layer that was moved and not drift to the other.
    EXPECT_EQ(a->m_layerId, moved->m_id);
    EXPECT_EQ(b->m_layerId, moved->m_id);
}

TEST_F(LayerBuiltinsTest, ForcedDrawDepthIsClamped) {
    struct Case {
        bool force;
        double depth;
        double stored;
    };
    // The depth is held to the range -16000 to 16000: 20000 is stored as 16000, while 16000 itself
    // passes unchanged. With forcing off the depth is stored all the same, as the 123 shows.
    for (const Case& c : {Case{true, 20000, 16000}, Case{true, -20000, -16000}, Case{false, 123, 123},
                          Case{true, 16000, 16000}}) {
        SCOPED_TRACE(c.depth);
        Call("layer_force_draw_depth", {Bool(c.force), Real(c.depth)});
        EXPECT_EQ(g_RoomDraw.forceDepth, c.force);
        EXPECT_EQ(g_RoomDraw.forcedDepth, float(c.stored));
        EXPECT_EQ(CallReal("layer_is_draw_depth_forced", {}), c.force ? 1.0 : 0.0);
        EXPECT_EQ(CallReal("layer_get_forced_depth", {}), c.stored);
    }
}

// ---- Listing ----

TEST_F(LayerBuiltinsTest, AllElementsLeaveOutDestroyedInstances) {
    CLayer* layer = Layer_Create(&Room(), 10, "mixed", LayerKind_Room);
    CLayerSpriteElement* sprite = Layer_AllocSpriteElement();
    Layer_AddElement(&Room(), layer, sprite);
    CInstance* live = NewInstance(100030);
    CInstance* gone = NewInstance(100031);
    Layer_AddInstance(&Room(), layer, live, 0);
    Layer_AddInstance(&Room(), layer, gone, 0);
    // The flag is set by hand so that the instance is marked deleted while its element is still
    // linked to the layer, the state that the listing has to filter.
    gone->m_instanceFlags |= INSTANCE_FLAG_DELETED;
    std::vector<int32_t> expected;
    // The expected ids are read from the layer's own list, so the comparison covers the order of
    // the result as well as its contents. Two remain: the sprite and the live instance.
    for (const CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext)
        if (e->m_type != LayerElementKind_Instance ||
            static_cast<const CLayerInstanceElement*>(e)->m_pInstance != gone)
            expected.push_back(e->m_id);
    ASSERT_EQ(expected.size(), 2u);
    std::vector<int32_t> got;
    for (const auto& r : TakeRefs(Call("layer_get_all_elements", {Str("mixed")}))) {
        EXPECT_EQ(r.first, 0); // plain numbers
        got.push_back(r.second);
    }
    EXPECT_EQ(got, expected);
    gone->m_instanceFlags &= ~INSTANCE_FLAG_DELETED;

    RecordingSlot console(g_MainConsole);
    EXPECT_EQ(CallReal("layer_get_all_elements", {Str("none")}), -1.0);
    EXPECT_EQ(console.Text(), "layer_get_all_elements() - can't find specified layer\n");
}

// A room asset read from the game data: its tile map's cells still lie encoded in the image until a
// listing of its layer decodes them into the element's own array.
class LayerAssetTest : public GamePassesFixture {
protected:
    // This fixture does not share LayerBuiltinsTest's saving of globals, so it resets the target
    // room itself before the base class tears down.
    void TearDown() override {
        g_LayerTargetRoom = -1;
        GamePassesFixture::TearDown();
    }
};

TEST_F(LayerAssetTest, ListingAnAssetsLayerDecodesItsTileMap) {
    // The tile map is 3 cells wide and 2 high, so six values follow: 1 1 1 2 3 4. The second layer
    // holds an instance element with no live instance behind it.
    const std::string game = AssembledGameData(".room rm_tiles\n"
                                               ".layer Tiles 13 4 200\n"
                                               ".tilemap 0 3 2 1 1 1 2 3 4\n"
                                               ".layer Instances 11 2 0\n"
                                               ".layerelement instance 100001\n");
    ASSERT_FALSE(game.empty());
    ASSERT_TRUE(Load(std::vector<uint8_t>(game.begin(), game.end()))) << GameData_GetError();
    CRoom* asset = Room_Get(0);
    ASSERT_NE(asset, nullptr);
    auto* map = static_cast<CLayerTilemapElement*>(Layer_FindByID(asset, 13)->m_pElementFirst);
    ASSERT_NE(map, nullptr);
    // Checks the starting state: the cells still point into the loaded image. Without this, the
    // later check that they have left it would prove nothing.
    ASSERT_TRUE(GameData_Contains(map->m_pCells));

    g_LayerTargetRoom = 0;
    RValue all =
        CallRegistered(Function_Layer_Register, "layer_get_id", "layer_get_all_elements", {Str("tiles")});
    ASSERT_EQ(RValue_Kind(&all), VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(all.pArray), 1);
    EXPECT_EQ(Array_GetElement(all.pArray, 0)->val, double(map->m_id));
    RValue_Free(&all);
    ASSERT_NE(map->m_pCells, nullptr);
    // Listing has a side effect on the asset: m_pCells now points to memory outside the image,
    // holding the 3 * 2 = 6 decoded values in their original order.
    EXPECT_FALSE(GameData_Contains(map->m_pCells));
    EXPECT_EQ(std::vector<uint32_t>(map->m_pCells, map->m_pCells + 6),
              (std::vector<uint32_t>{1, 1, 1, 2, 3, 4}));
    EXPECT_EQ(m_consoles.Text().find("size mismatch"), std::string::npos);
    // An instance element of the asset is listed though no instance is bound to it yet.
    RValue instances =
        CallRegistered(Function_Layer_Register, "layer_get_id", "layer_get_all_elements", {Str("Instances")});
    EXPECT_EQ(Array_GetLength(instances.pArray), 1);
    RValue_Free(&instances);
}

// ---- Elements ----

TEST_F(LayerBuiltinsTest, ElementLookupsAndMoves) {
    CLayer* a = Layer_Create(&Room(), 10, "a", LayerKind_Room);
    CLayer* b = Layer_Create(&Room(), 20, "b", LayerKind_Room);
    CLayerSpriteElement* sprite = Layer_AllocSpriteElement();
    const int32_t id = Layer_AddElement(&Room(), a, sprite);
    RecordingSlot console(g_MainConsole);
    EXPECT_EQ(CallReal("layer_get_element_layer", {Real(id)}), double(a->m_id));
    EXPECT_EQ(CallReal("layer_get_element_type", {Real(id)}), double(LayerElementKind_Sprite));
    // The element keeps its id when it changes layers, so the same number finds it on "b"
    // afterwards.
    Call("layer_element_move", {Real(id), Str("b")});
    EXPECT_EQ(CallReal("layer_get_element_layer", {Real(id)}), double(b->m_id));
    EXPECT_EQ(console.Text(), "");

    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* line;
    };
    // The array is not const because each row's arguments are moved into the call. The last row
    // uses a valid element, so only the target layer is missing there.
    Case cases[] = {
        {"layer_get_element_layer",
         {Real(99999)},
         "layer_get_element_layer() - can't find specified element\n"},
        {"layer_get_element_type",
         {Real(99999)},
         "layer_get_element_type() - can't find specified element\n"},
        {"layer_element_move",
         {Real(99999), Str("a")},
         "layer_element_move() - can't find specified element\n"},
        {"layer_element_move",
         {Real(id), Str("nowhere")},
         "layer_element_move() - can't find target layer\n"},
    };
    for (Case& c : cases) {
        console.Clear();
        EXPECT_EQ(CallReal(c.name, std::move(c.args)), -1.0) << c.line;
        EXPECT_EQ(console.Text(), c.line);
    }
    // None of the failed moves may unlink the element: it is still on "b", where the one
    // successful move put it.
    EXPECT_EQ(sprite->m_pLayer, b);
}

// ---- Offsets, visibility and UI-kind layers ----

TEST_F(LayerBuiltinsTest, UIKindLayersThatNoUILayerOwnsAreLeftAlone) {
    // The two layers get the same calls, so the difference in results comes from their kind alone.
    // No UI layer has been set up to own the second one.
    CLayer* room = Layer_Create(&Room(), 10, "room", LayerKind_Room);
    CLayer* ui = Layer_Create(&Room(), 10, "hud_gui_layer", LayerKind_UIView);
    Call("layer_x", {Str("room"), Real(12.5)});
    Call("layer_y", {Str("room"), Real(-3)});
    Call("layer_hspeed", {Str("room"), Real(2)});
    EXPECT_EQ(CallReal("layer_get_x", {Str("room")}), 12.5);
    EXPECT_EQ(CallReal("layer_get_y", {Str("room")}), -3.0);
    EXPECT_EQ(CallReal("layer_get_hspeed", {Str("room")}), 2.0);
    Call("layer_set_visible", {Str("room"), Bool(false)});
    EXPECT_FALSE(room->m_visible);
    EXPECT_EQ(CallReal("layer_get_visible", {Str("room")}), 0.0);

    Call("layer_x", {Str("hud_gui_layer"), Real(12.5)});
    Call("layer_set_visible", {Str("hud_gui_layer"), Bool(false)});
    // The offset and visibility calls raise nothing and change nothing on the UI-kind layer: it
    // stays at offset 0 and visible, and layer_get_x gives 0 as well.
    EXPECT_EQ(ui->m_xoffset, 0.0f);
    EXPECT_TRUE(ui->m_visible);
    EXPECT_EQ(CallReal("layer_get_x", {Str("hud_gui_layer")}), 0.0);
    // Speeds belong to any kind of layer.
    Call("layer_vspeed", {Str("hud_gui_layer"), Real(4)});
    EXPECT_EQ(CallReal("layer_get_vspeed", {Str("hud_gui_layer")}), 4.0);

    // A UI-kind layer without an owning UI layer has no node to give, so the result is undefined
    // and not -1.
    RValue node = Call("layer_get_flexpanel_node", {Str("hud_gui_layer")});
    EXPECT_EQ(RValue_Kind(&node), VALUE_UNDEFINED);
    RValue_Free(&node);
}

// ---- Scripts and shader ----

TEST_F(LayerBuiltinsTest, ScriptsAndShader) {
    CLayer* layer = Layer_Create(&Room(), 10, "a", LayerKind_Room);
    // A missing layer gives the default script reference; a layer gives what it holds (-1 at first).
    EXPECT_EQ(TakeRef(Call("layer_get_script_begin", {Str("none")})),
              std::make_pair(int32_t(REFTYPE_SCRIPT), -1));
    // The same number comes back in two forms: a missing layer gives a script reference with index
    // -1, while an existing layer without a script gives the plain value -1.
    EXPECT_EQ(CallReal("layer_get_script_begin", {Str("a")}), -1.0);
    EXPECT_EQ(ErrorOf("layer_script_begin", {Str("a"), Str("not a script")}),
              "layer_script_begin :: invalid script reference");
    // Shows that neither reading a script nor the refused layer_script_begin call has made the
    // script instance, so the one found below comes from layer_script_end.
    ASSERT_EQ(g_LayerScriptInstance, nullptr);
    Call("layer_script_end", {Str("a"), Real(3)});
    EXPECT_EQ(CallReal("layer_get_script_end", {Str("a")}), 3.0);
    EXPECT_NE(g_LayerScriptInstance, nullptr); // a script will run: its instance is made
    EXPECT_EQ(layer->m_endScript.val, 3.0);

    // A layer without a shader answers with a shader reference of index -1. A plain number given
    // to layer_shader is also read back as a reference.
    EXPECT_EQ(TakeRef(Call("layer_get_shader", {Str("a")})), std::make_pair(int32_t(REFTYPE_SHADER), -1));
    Call("layer_shader", {Str("a"), Real(4)});
    EXPECT_EQ(TakeRef(Call("layer_get_shader", {Str("a")})), std::make_pair(int32_t(REFTYPE_SHADER), 4));
}

TEST_F(LayerBuiltinsTest, DestroyingALayer) {
    CLayer* layer = Layer_Create(&Room(), 10, "doomed", LayerKind_Room);
    CInstance* instance = NewInstance(100040);
    Layer_AddInstance(&Room(), layer, instance, 0);
    RecordingSlot console(g_MainConsole);
    // Destroying a layer takes its instances with it: the layer is gone from the lookup at once,
    // and the instance is marked as deleted.
    Call("layer_destroy", {Str("doomed")});
    EXPECT_EQ(Layer_FindByName(&Room(), "doomed"), nullptr);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    EXPECT_EQ(CallReal("layer_exists", {Str("doomed")}), 0.0);
    Call("layer_destroy", {Str("doomed")});
    // The console holds just the second call's line, so the first destroy and the layer_exists
    // check were both silent.
    EXPECT_EQ(console.Text(), "layer_destroy() - layer not found in current room\n");
}

} // namespace
