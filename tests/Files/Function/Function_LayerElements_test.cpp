// The background and sprite element builtins, called through the entries the layer family
// registered, over a game that qxgame assembles and the loader reads: a room whose layer "Back"
// holds a loaded background, whose asset layer "Assets" holds a sprite element named "tree", and
// whose instance layer holds the element of instance 100001.
// The builtins act on a live copy of the room (the current room) or on the room asset itself (the
// target room, not running). Sprites are added to the table by the tests: one of three frames and
// one whose frames a sprite-frames track of four keys drives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Array.h"
#include "support/BuiltinCall.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"
#include "support/LayerRoomTargets.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/SequenceTracks.h"
#include "support/ValueMakers.h"

namespace {

// The tests count on several of these values: the background's blend 0x00FF00, the tree's x of 40
// and the instance id 100001 are all checked further down. Changing one here means changing the
// expectation there as well.
const char kGame[] = ".room rm width=320 height=240\n"
                     ".layer Back 10 1 300\n"
                     ".layerelement background 1 0 -1 1 0 0 0x00FF00 0 1 1\n"
                     ".layer Assets 12 3 200\n"
                     ".layerelement sprite tree -1 40 50 1 1 0xFFFFFFFF 1 0 0 0\n"
                     ".layer Instances 14 2 100\n"
                     ".layerelement instance 100001\n"
                     ".rooms 0\n";

// Must stay different from the ids that g_LayerNextElementID hands out, or the not-found cases
// would hit a real element.
constexpr double kNoElement = 987654;

// SetUp loads the game but picks no room to act on. Each test first calls UseLiveRoom or UseAsset,
// since the builtins work on whichever room is then the target, and m_live is read after
// UseLiveRoom.
class LayerElementBuiltinsTest : public GamePassesFixture,
                                 protected FamilyCalls<Function_Layer_Register>,
                                 protected LayerRoomTargets {
protected:
    // The room targets are saved before the first ASSERT because a failed one leaves SetUp at
    // once, and gtest still runs TearDown, which restores them.
    void SetUp() override {
        GamePassesFixture::SetUp();
        SaveRoomTargets();
        const std::string game = AssembledGameData(kGame);
        ASSERT_FALSE(game.empty());
        ASSERT_TRUE(Load(std::vector<uint8_t>(game.begin(), game.end())));
        ASSERT_EQ(g_Rooms.count, 1);
        // This sprite gets a frame count and no sequence, so an index set on it is handled as a
        // plain frame number.
        m_threeFrames = Sprite_AddEmpty();
        Sprite_Get(m_threeFrames)->m_frameCount = 3;
        m_sequenced = Sprite_AddEmpty();
        auto* track = new CSequenceSpriteFramesTrack();
        // The keys start at 0, 10, 20 and 30 and last 4 each, with gaps between them. A frame
        // index of 1.5 therefore means key 1 and half its length: 10 + 0.5 * 4 = 12.
        for (int32_t k = 0; k < 4; ++k) AddSpriteFrameKey(track, {10.0f * float(k), 4.0f, false, k});
        auto* sequence = new CSequence();
        sequence->m_pFirstTrack = track;
        Sprite_Get(m_sequenced)->m_pSequence = sequence;
        // Drops whatever the loading printed, so that a test can compare the whole console text
        // with what its own calls wrote.
        m_consoles.Clear();
    }
    // Undoes SetUp in reverse: the targets are put back and the sprites freed before the base
    // fixture takes down the rest.
    void TearDown() override {
        RestoreRoomTargets();
        Sprite_FreeAll();
        GamePassesFixture::TearDown();
    }

    // The layer must exist, as the lookup result is used without a null check. Tests that want a
    // loaded element of a layer call this before they add their own elements to that layer.
    static CLayerElement* First(CRoom* room, const char* layer) {
        return Layer_FindByName(room, layer)->m_pElementFirst;
    }

    // The loaded sprite element.
    static CLayerElement* Tree(CRoom* room) {
        // Found by name and not as the first element, because the tests put unnamed tiles, sprites
        // and backgrounds on "Assets" too.
        return Layer_FindElementByNameOnLayer(Layer_FindByName(room, "Assets"), "tree");
    }

    // Indexes into the sprite table, set anew by SetUp for each test.
    int32_t m_threeFrames = -1;
    int32_t m_sequenced = -1;
};

// Each getter, its family's setter and a value that must read back as given; the background's
// setters are checked on the loaded background, the sprite's on the loaded sprite element.
struct FieldCase {
    const char* setter;
    const char* getter;
    double value;
    // Differs from value where the builtin converts it: a blend of -1 reads back as the unsigned
    // 4294967295, and 1e30 comes back rounded to a float.
    double readBack;
    // What the getter returns when the id names no element of its kind.
    double notFound;
};
// The rows run in order on one element, so they build on each other: by the index row the sprite
// is 77, for which the tests add no sprite, and 7.5 is stored unwrapped. The flags do not test for
// non-zero: 0.3 reads back as 0 and 0.6 as 1. A missing background counts as visible, while its
// other flags read 0.
const FieldCase kBackgroundFields[] = {
    {"layer_background_visible", "layer_background_get_visible", 0.3, 0, 1},
    {"layer_background_htiled", "layer_background_get_htiled", 0.6, 1, 0},
    {"layer_background_vtiled", "layer_background_get_vtiled", 1, 1, 0},
    {"layer_background_stretch", "layer_background_get_stretch", 1, 1, 0},
    {"layer_background_xscale", "layer_background_get_xscale", 2.5, 2.5, 1},
    {"layer_background_yscale", "layer_background_get_yscale", -3, -3, 1},
    {"layer_background_blend", "layer_background_get_blend", -1, 4294967295.0, 0},
    {"layer_background_alpha", "layer_background_get_alpha", 0.25, 0.25, 0},
    {"layer_background_speed", "layer_background_get_speed", 0.5, 0.5, 0},
    {"layer_background_sprite", "layer_background_get_sprite", 4321, 4321, -1},
    {"layer_background_change", "layer_background_get_sprite", 77, 77, -1},
    {"layer_background_index", "layer_background_get_index", 7.5, 7.5, -1}, // sprite -1: not wrapped
};
// The change row has to come before the index row: it leaves sprite 4321 on the element, so 12 is
// stored as given. On the sequence-driven sprite of SetUp the same 12 would wrap to 0.
const FieldCase kSpriteFields[] = {
    {"layer_sprite_change", "layer_sprite_get_sprite", 4321, 4321, -1},
    {"layer_sprite_index", "layer_sprite_get_index", 12, 12, -1},
    {"layer_sprite_speed", "layer_sprite_get_speed", 0.5, 0.5, 0},
    {"layer_sprite_xscale", "layer_sprite_get_xscale", 2, 2, 1},
    {"layer_sprite_yscale", "layer_sprite_get_yscale", 3, 3, 1},
    {"layer_sprite_angle", "layer_sprite_get_angle", 45, 45, 0},
    {"layer_sprite_blend", "layer_sprite_get_blend", -1, 4294967295.0, 0},
    {"layer_sprite_alpha", "layer_sprite_get_alpha", 0.5, 0.5, 0},
    {"layer_sprite_x", "layer_sprite_get_x", -7.25, -7.25, 0},
    {"layer_sprite_y", "layer_sprite_get_y", 1e30, double(1e30f), 0},
};

// The two visible rows belong together. A new tile is visible, so the first row hides it, and the
// second then shows that 0.3 makes it visible again, where the same 0.3 turns a background off.
const FieldCase kTileFields[] = {
    {"layer_tile_change", "layer_tile_get_sprite", 4321, 4321, -1},
    {"layer_tile_xscale", "layer_tile_get_xscale", 2, 2, 1},
    {"layer_tile_yscale", "layer_tile_get_yscale", -0.5, -0.5, 1},
    {"layer_tile_blend", "layer_tile_get_blend", -1, 4294967295.0, 0},
    {"layer_tile_alpha", "layer_tile_get_alpha", 0.5, 0.5, 0},
    {"layer_tile_x", "layer_tile_get_x", 3.5, 3.5, 0},
    {"layer_tile_y", "layer_tile_get_y", -9, -9, 0},
    {"layer_tile_visible", "layer_tile_get_visible", 0, 0, 0},
    {"layer_tile_visible", "layer_tile_get_visible", 0.3, 1, 0}, // any non-zero value shows the tile
};

// The reals of an array result, released; empty for any other kind.
std::vector<double> TakeReals(RValue r) {
    // Takes over the caller's value and frees it on the way out, so the caller must not use or
    // free it again. The elements are read straight from val without a kind check, which suits
    // arrays of reals such as a tile's region.
    std::vector<double> out;
    if (RValue_Kind(&r) == VALUE_ARRAY)
        for (int32_t i = 0; i < Array_GetLength(r.pArray); ++i)
            out.push_back(Array_GetElement(r.pArray, i)->val);
    RValue_Free(&r);
    return out;
}

// A tile made on "Assets" by the builtin: at (0, 0), the rectangle (8, 16, 32, 24) of sprite spr.
int32_t NewTile(double spr = 0) {
    // Acts on the current target room, so UseLiveRoom has to come first. Being outside the
    // fixture, it names the register function itself in place of using the fixture's Call.
    RValue r =
        CallRegistered(Function_Layer_Register, "layer_get_id", "layer_tile_create",
                       {Str("Assets"), Real(0), Real(0), Real(spr), Real(8), Real(16), Real(32), Real(24)});
    return int32_t(TakeReal(r));
}

// Sets each field through its builtin and reads it back through the matching getter, on one
// element per kind.
TEST_F(LayerElementBuiltinsTest, SettersWriteTheFieldTheirGetterReads) {
    UseLiveRoom();
    // The game text holds no tile, so one is made for the tile rows.
    const int32_t tile = NewTile();
    struct Family {
        int32_t id;
        const FieldCase* begin;
        const FieldCase* end;
    };
    // The three ids are looked up before the first setter runs. The tables differ in length, which
    // is why each family carries a begin and an end pointer.
    for (const Family& family :
         {Family{First(m_live, "Back")->m_id, std::begin(kBackgroundFields), std::end(kBackgroundFields)},
          Family{Tree(m_live)->m_id, std::begin(kSpriteFields), std::end(kSpriteFields)},
          Family{tile, std::begin(kTileFields), std::end(kTileFields)}}) {
        const int32_t id = family.id;
        for (const FieldCase* c = family.begin; c != family.end; ++c) {
            SCOPED_TRACE(c->setter);
            // layer_sprite_index is the one setter in these tables that returns 0; the others
            // return -1.
            const double setResult = std::string(c->setter) == "layer_sprite_index" ? 0 : -1;
            // Without this check a lost element could pass unnoticed where the not-found value
            // equals the expected one, as for layer_tile_visible set to 0.
            ASSERT_NE(Layer_FindElementByID(m_live, id, nullptr), nullptr);
            EXPECT_EQ(CallReal(c->setter, {Real(id), Real(c->value)}), setResult);
            EXPECT_EQ(CallReal(c->getter, {Real(id)}), c->readBack);
        }
    }
    EXPECT_EQ(m_consoles.Text(), "");
}

// An id that names nothing, the id of another kind and a background element without its record all
// give the getters' not-found values, and the setters neither change anything nor read their value:
// a text where a number belongs raises only when it is read.
TEST_F(LayerElementBuiltinsTest, ElementsNotFoundAreSilentAndLeaveTheValueUnread) {
    UseLiveRoom();
    const int32_t tile = NewTile();
    const int32_t background = First(m_live, "Back")->m_id;
    const int32_t sprite = Tree(m_live)->m_id;
    // Its m_pBackground stays null, which gives the background family a third way to be not found:
    // the right kind of element with no data behind it.
    CLayerBackgroundElement* bare = Layer_AllocBackgroundElement();
    const int32_t bareId = Layer_AddElement(m_live, Layer_FindByName(m_live, "Back"), bare, true);
    struct Family {
        const FieldCase* begin;
        const FieldCase* end;
        // Ids that this family's builtins must treat as not found.
        std::vector<double> missing;
        // An element of the family's own kind, used to show that the setter does read its value
        // there.
        int32_t own;
    };
    const Family families[] = {
        {std::begin(kBackgroundFields),
         std::end(kBackgroundFields),
         {kNoElement, double(sprite), double(bareId)},
         background},
        {std::begin(kSpriteFields), std::end(kSpriteFields), {kNoElement, double(background)}, sprite},
        {std::begin(kTileFields), std::end(kTileFields), {kNoElement, double(sprite)}, tile},
    };
    for (const Family& family : families) {
        for (const FieldCase* c = family.begin; c != family.end; ++c) {
            SCOPED_TRACE(c->setter);
            for (double id : family.missing) {
                EXPECT_EQ(CallReal(c->getter, {Real(id)}), c->notFound) << id;
                // An empty error shows that the lookup comes before the argument is read;
                // converting this text to a number would have raised.
                EXPECT_EQ(ErrorOf(c->setter, {Real(id), Str("not a number")}), "") << id;
            }
            // The counterpart that gives the silent case its meaning: with a matching element the
            // same text does raise.
            EXPECT_NE(ErrorOf(c->setter, {Real(family.own), Str("not a number")}), "");
        }
    }
    // The elements of the other kind kept their own values.
    EXPECT_EQ(CallReal("layer_sprite_get_x", {Real(sprite)}), 40);
    // The blend from the game text. It also outlasted the raising setter calls on this very
    // element, so the value is converted before the field is written.
    EXPECT_EQ(CallReal("layer_background_get_blend", {Real(background)}), double(0x00FF00));
    // The setters did not make the missing record on the way.
    EXPECT_EQ(bare->m_pBackground, nullptr);
    EXPECT_EQ(m_consoles.Text(), "");
}

// Calls the builtins with a wrong number of arguments and compares the whole message, quotes
// included, since the wording is not the same throughout.
TEST_F(LayerElementBuiltinsTest, EveryCountCheckNamesItsBuiltin) {
    UseLiveRoom();
    struct Case {
        const char* name;
        // The number of arguments the builtin takes; the calls below pass one more.
        int32_t count;
    };
    const Case cases[] = {
        {"layer_background_get_id", 1},
        {"layer_background_exists", 2},
        {"layer_background_create", 2},
        {"layer_background_destroy", 1},
        {"layer_background_visible", 2},
        {"layer_background_htiled", 2},
        {"layer_background_vtiled", 2},
        {"layer_background_xscale", 2},
        {"layer_background_yscale", 2},
        {"layer_background_stretch", 2},
        {"layer_background_blend", 2},
        {"layer_background_alpha", 2},
        {"layer_background_index", 2},
        {"layer_background_speed", 2},
        {"layer_background_sprite", 2},
        {"layer_background_get_visible", 1},
        {"layer_background_get_sprite", 1},
        {"layer_background_get_htiled", 1},
        {"layer_background_get_vtiled", 1},
        {"layer_background_get_xscale", 1},
        {"layer_background_get_yscale", 1},
        {"layer_background_get_stretch", 1},
        {"layer_background_get_blend", 1},
        {"layer_background_get_alpha", 1},
        {"layer_background_get_index", 1},
        {"layer_background_get_speed", 1},
        {"layer_sprite_get_id", 2},
        {"layer_sprite_exists", 2},
        {"layer_sprite_create", 4},
        {"layer_sprite_destroy", 1},
        {"layer_sprite_change", 2},
        {"layer_sprite_index", 2},
        {"layer_sprite_speed", 2},
        {"layer_sprite_xscale", 2},
        {"layer_sprite_yscale", 2},
        {"layer_sprite_angle", 2},
        {"layer_sprite_blend", 2},
        {"layer_sprite_alpha", 2},
        {"layer_sprite_x", 2},
        {"layer_sprite_y", 2},
        {"layer_sprite_get_sprite", 1},
        {"layer_sprite_get_index", 1},
        {"layer_sprite_get_speed", 1},
        {"layer_sprite_get_xscale", 1},
        {"layer_sprite_get_yscale", 1},
        {"layer_sprite_get_angle", 1},
        {"layer_sprite_get_blend", 1},
        {"layer_sprite_get_alpha", 1},
        {"layer_sprite_get_x", 1},
        {"layer_sprite_get_y", 1},
    };
    const int32_t sprite = Tree(m_live)->m_id;
    for (const Case& c : cases) {
        // One argument too many, each an element id and a layer name that exist.
        std::vector<RValue> args;
        // The upper bound is inclusive, so a count of 1 gives two arguments. They name things that
        // exist, so a builtin that skipped its check would do real work: layer_background_destroy
        // would remove the tree, which the end of the test would notice.
        for (int32_t i = 0; i <= c.count; ++i)
            args.push_back(i == 0 && std::string(c.name).find("_get_id") != std::string::npos ? Str("Assets")
                                                                                              : Real(sprite));
        EXPECT_EQ(ErrorOf(c.name, args), std::string(c.name) + "() - wrong number of arguments");
    }
    // The tiles' thin getters and setters put their name in double quotes; the others do not.
    const Case tiles[] = {
        {"layer_tile_create", 8},     {"layer_tile_destroy", 1},          {"layer_tile_region", 5},
        {"layer_tile_get_region", 1}, {"layer_instance_get_instance", 1},
    };
    for (const Case& c : tiles) {
        std::vector<RValue> args;
        for (int32_t i = 0; i <= c.count; ++i) args.push_back(Real(sprite));
        EXPECT_EQ(ErrorOf(c.name, args), std::string(c.name) + "() - wrong number of arguments");
    }
    // These calls pass too few arguments, not too many: one to a setter that takes two and none to
    // a getter that takes one.
    for (const FieldCase& c : kTileFields) {
        EXPECT_EQ(ErrorOf(c.setter, {Real(sprite)}),
                  "\"" + std::string(c.setter) + "\"() - wrong number of arguments");
        EXPECT_EQ(ErrorOf(c.getter, {}), "\"" + std::string(c.getter) + "\"() - wrong number of arguments");
    }
    // Three arguments and none are the nearest counts on either side of the accepted range.
    EXPECT_EQ(ErrorOf("layer_tile_exists", {Str("Assets"), Real(sprite), Real(sprite)}),
              "layer_tile_exists() - takes one or two parameters");
    EXPECT_EQ(ErrorOf("layer_tile_exists", {}), "layer_tile_exists() - takes one or two parameters");
    // The second name of layer_background_sprite is the same builtin, with its message.
    EXPECT_EQ(ErrorOf("layer_background_change", {Real(sprite)}),
              "layer_background_sprite() - wrong number of arguments");
    // Nothing happened: the sprite element is still there, as loaded.
    EXPECT_EQ(Layer_FindElementByID(m_live, sprite, nullptr), Tree(m_live));
    // Reading the value from the game text shows that the rejected setter calls wrote nothing.
    EXPECT_EQ(CallReal("layer_sprite_get_x", {Real(sprite)}), 40);
}

TEST_F(LayerElementBuiltinsTest, BackgroundIndexWrapsIntoTheSpritesFrames) {
    UseLiveRoom();
    const int32_t id = First(m_live, "Back")->m_id;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int32_t sprite;
        double value;
        // The index the getter should return, after wrapping by the sprite's frame count where
        // there is one.
        double stored;
    };
    // With three frames 7.5 becomes 7.5 - 2 * 3 = 1.5, and -1 becomes -1 + 3 = 2, so negative
    // values wrap upwards. Numbers without a sprite, -1 and 999, have no frame count to wrap by
    // and keep the value. The expected value for 1e30 is worked out on floats, since the index is
    // rounded to a float before it is wrapped.
    const Case cases[] = {
        {m_threeFrames, 7.5, 1.5},
        {m_threeFrames, -1, 2},
        {m_threeFrames, 2.5, 2.5},
        {-1, 7.5, 7.5},
        {999, -4, -4},
        {m_threeFrames, 1e30, std::fmod(1e30f, 3.0f)},
    };
    for (const Case& c : cases) {
        // The sprite has to be set first, because wrapping happens when the index is written and
        // uses the sprite of that moment.
        CallReal("layer_background_sprite", {Real(id), Real(c.sprite)});
        CallReal("layer_background_index", {Real(id), Real(c.value)});
        EXPECT_FLOAT_EQ(CallReal("layer_background_get_index", {Real(id)}), c.stored)
            << c.sprite << " " << c.value;
    }
    // Non-finite values are kept as given.
    CallReal("layer_background_index", {Real(id), Real(nan)});
    // The last case left the three-frame sprite in place, so a frame count was at hand and the
    // value was still not wrapped. NaN is unequal to itself, hence isnan.
    EXPECT_TRUE(std::isnan(CallReal("layer_background_get_index", {Real(id)})));
    // A new sprite leaves the frame where it was.
    CallReal("layer_background_index", {Real(id), Real(1)});
    // Taking the sprite away does not reset the frame; the 1 written just before is still read.
    CallReal("layer_background_change", {Real(id), Real(-1)});
    EXPECT_EQ(CallReal("layer_background_get_index", {Real(id)}), 1);
}

// For a sprite driven by a sequence, the index is wrapped by the number of keys and also turned
// into a position on the track: the key's start plus the fraction times its length.
TEST_F(LayerElementBuiltinsTest, SpriteIndexOnASequenceDrivenSpriteMovesItsHead) {
    UseLiveRoom();
    auto* e = static_cast<CLayerSpriteElement*>(Tree(m_live));
    struct Case {
        int32_t sprite;
        double value;
        float index;
        float head; // the head position afterwards
    };
    // 12 wraps by 4 to 0, the start of key 0. 5.5 wraps to 1.5, so the head is 10 + 0.5 * 4 = 12.
    // -0.25 wraps to 3.75, so the head is 30 + 0.75 * 4 = 33.
    const Case cases[] = {
        {m_sequenced, 12, 0, 0},     // wrapped by the four keys
        {m_sequenced, 5.5, 1.5, 12}, // key 1 at 10, length 4: halfway
        {m_sequenced, -0.25, 3.75, 33},
        {m_threeFrames, 12, 12, 99}, // a plain sprite: stored, the head untouched
        {-1, 7, 7, 99},
    };
    for (const Case& c : cases) {
        // The fields are written directly so that nothing but the index builtin can move the head
        // between here and the checks.
        e->m_spriteIndex = c.sprite;
        // A marker: the last key ends at 30 + 4 = 34, so no index leads to 99, and finding it
        // afterwards means the head was left alone.
        e->m_sequencePosition = 99;
        EXPECT_EQ(CallReal("layer_sprite_index", {Real(e->m_id), Real(c.value)}), 0);
        EXPECT_FLOAT_EQ(e->m_imageIndex, c.index) << c.value;
        EXPECT_FLOAT_EQ(e->m_sequencePosition, c.head) << c.value;
    }
    e->m_spriteIndex = m_sequenced;
    CallReal("layer_sprite_index", {Real(e->m_id), Real(std::numeric_limits<double>::infinity())});
    // An infinite index is stored but not wrapped, and no head position is derived from it, even
    // though the sprite has a sequence.
    EXPECT_FALSE(std::isfinite(e->m_imageIndex));
    EXPECT_EQ(e->m_sequencePosition, 99);
}

TEST_F(LayerElementBuiltinsTest, FindingElementsByLayerAndName) {
    UseLiveRoom();
    const int32_t background = First(m_live, "Back")->m_id;
    const int32_t sprite = Tree(m_live)->m_id;
    // Layer and element names match without regard to case: "back" finds "Back", and "TREE" below
    // finds "tree".
    EXPECT_EQ(CallReal("layer_background_get_id", {Str("back")}), background);
    EXPECT_EQ(CallReal("layer_background_get_id", {Str("Missing")}), -1);
    EXPECT_EQ(CallReal("layer_sprite_get_id", {Str("Assets"), Str("TREE")}), sprite);
    EXPECT_EQ(CallReal("layer_sprite_get_id", {Str("Assets"), Str("bush")}), -1);
    // The layer's own background carries the layer's name, but is not a sprite.
    EXPECT_EQ(CallReal("layer_sprite_get_id", {Str("Back"), Str("Back")}), -1);

    struct Case {
        const char* name;
        const char* layer;
        int32_t id;
        double expected;
    };
    // The element must be of the builtin's kind and lie on the named layer. The second row has the
    // right kind on the wrong layer. A layer that does not exist gives 0 and, as the end of the
    // test shows, no console line.
    const Case cases[] = {
        {"layer_background_exists", "Back", background, 1},
        {"layer_background_exists", "Assets", background, 0},
        {"layer_background_exists", "Back", sprite, 0},
        {"layer_sprite_exists", "Assets", sprite, 1},
        {"layer_sprite_exists", "Assets", background, 0},
        {"layer_sprite_exists", "Missing", sprite, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallReal(c.name, {Str(c.layer), Real(c.id)}), c.expected) << c.name << " " << c.layer;

    // A made background has no name: the layer's get_id does not see it.
    const double made = CallReal("layer_background_create", {Str("Assets"), Real(m_threeFrames)});
    // Creation succeeded, so the -1 that follows comes from the missing name and not from a
    // missing element.
    EXPECT_GE(made, 0);
    EXPECT_EQ(CallReal("layer_background_get_id", {Str("Assets")}), -1);
    EXPECT_EQ(m_consoles.Text(), "");
}

TEST_F(LayerElementBuiltinsTest, CreatedElementsTakeTheirDefaultsAndAreDestroyedWhateverTheirKind) {
    UseLiveRoom();
    const int32_t bg = int32_t(CallReal("layer_background_create", {Str("Assets"), Real(m_threeFrames)}));
    // The cast rests on the id coming from layer_background_create; the lookup itself does not
    // check the kind.
    auto* b = static_cast<CLayerBackgroundElement*>(Layer_FindElementByID(m_live, bg, nullptr));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->m_pBackground, nullptr);
    const BackgroundLayerData& d = *b->m_pBackground;
    // True because the room is live. The same builtin on a room asset leaves the flag false, as
    // the last test shows.
    EXPECT_TRUE(b->m_initialised);
    EXPECT_EQ(b->m_pName, nullptr);
    EXPECT_TRUE(d.visible);
    EXPECT_EQ(d.spriteIndex, m_threeFrames);
    EXPECT_FALSE(d.htiled || d.vtiled || d.stretch || d.foreground);
    EXPECT_EQ(d.xscale, 1.0f);
    EXPECT_EQ(d.yscale, 1.0f);
    // Compared as unsigned bits, so the result does not depend on the sign of the field's type.
    EXPECT_EQ(uint32_t(d.blend), 0xFFFFFFFFu);
    EXPECT_EQ(d.alpha, 1.0f);
    EXPECT_EQ(d.imageIndex, 0.0f);
    EXPECT_EQ(d.imageSpeed, 1.0f);
    EXPECT_EQ(d.speedType, 0);

    const int32_t sp =
        int32_t(CallReal("layer_sprite_create", {Str("Assets"), Real(12.5), Real(-3), Real(5)}));
    auto* s = static_cast<CLayerSpriteElement*>(Layer_FindElementByID(m_live, sp, nullptr));
    ASSERT_NE(s, nullptr);
    // Ids come from a rising counter, so the later element has the larger one.
    EXPECT_GT(sp, bg);
    EXPECT_EQ(s->m_pName, nullptr);
    EXPECT_EQ(s->m_spriteIndex, 5);
    EXPECT_EQ(s->m_x, 12.5f);
    EXPECT_EQ(s->m_y, -3.0f);
    // Fields without an argument of their own must equal those of a freshly constructed element.
    // The expectations follow the class defaults, so changing a default changes what is accepted
    // here.
    const CLayerSpriteElement pool;
    EXPECT_EQ(s->m_imageIndex, pool.m_imageIndex);
    EXPECT_EQ(s->m_imageSpeed, pool.m_imageSpeed);
    EXPECT_EQ(s->m_xscale, pool.m_xscale);
    EXPECT_EQ(s->m_blend, pool.m_blend);
    EXPECT_EQ(s->m_alpha, pool.m_alpha);
    EXPECT_EQ(s->m_sequenceDirection, pool.m_sequenceDirection);

    // Each destroy takes whatever kind the id names.
    EXPECT_EQ(CallReal("layer_background_destroy", {Real(sp)}), -1);
    // The element is gone, so s must not be used from here on; the same holds for b after the next
    // destroy.
    EXPECT_EQ(Layer_FindElementByID(m_live, sp, nullptr), nullptr);
    EXPECT_EQ(CallReal("layer_sprite_exists", {Str("Assets"), Real(sp)}), 0);
    EXPECT_EQ(CallReal("layer_sprite_destroy", {Real(bg)}), -1);
    EXPECT_EQ(Layer_FindElementByID(m_live, bg, nullptr), nullptr);
    // The loaded sprite element is still there.
    EXPECT_EQ(CallReal("layer_sprite_get_id", {Str("Assets"), Str("tree")}), Tree(m_live)->m_id);
}

// The id counter serves as the witness here: if it has not moved, no element was given an id.
TEST_F(LayerElementBuiltinsTest, CreatingOnAMissingLayerRaisesAndMakesNothing) {
    UseLiveRoom();
    const int32_t before = g_LayerNextElementID;
    EXPECT_EQ(ErrorOf("layer_background_create", {Str("Missing"), Real(0)}),
              "layer_background_create() - could not find specified layer in current room");
    // This message ends in a line break and the background's does not, so the two texts cannot
    // share one expectation.
    EXPECT_EQ(ErrorOf("layer_sprite_create", {Str("Missing"), Real(0), Real(0), Real(0)}),
              "layer_sprite_create() - could not find specified layer in current room\n");
    // No room at all: the same.
    UseNoRoom();
    EXPECT_EQ(ErrorOf("layer_sprite_create", {Str("Assets"), Real(0), Real(0), Real(0)}),
              "layer_sprite_create() - could not find specified layer in current room\n");
    EXPECT_EQ(g_LayerNextElementID, before);
}

// Covers a tile's life: made, its region read and changed, found by id or by layer, and destroyed.
TEST_F(LayerElementBuiltinsTest, TilesAreMadeCutAndFound) {
    UseLiveRoom();
    const int32_t tile = NewTile(m_threeFrames);
    auto* t = static_cast<CLayerTileElement*>(Layer_FindElementByID(m_live, tile, nullptr));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->m_visible);
    EXPECT_EQ(t->m_spriteIndex, m_threeFrames);
    EXPECT_EQ(t->m_pName, nullptr);
    // The four numbers come back in the order in which they were passed to layer_tile_create.
    EXPECT_EQ(TakeReals(Call("layer_tile_get_region", {Real(tile)})), (std::vector<double>{8, 16, 32, 24}));
    EXPECT_EQ(CallReal("layer_tile_region", {Real(tile), Real(1), Real(2), Real(3), Real(4)}), -1);
    EXPECT_EQ(TakeReals(Call("layer_tile_get_region", {Real(tile)})), (std::vector<double>{1, 2, 3, 4}));
    // Missing, or another kind: the real -1, not an array; region changes nothing there.
    const int32_t sprite = Tree(m_live)->m_id;
    for (double id : {kNoElement, double(sprite)}) {
        RValue r = Call("layer_tile_get_region", {Real(id)});
        EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
        EXPECT_EQ(TakeReal(r), -1);
        // The texts stand where numbers belong, so the empty error also shows that the region
        // arguments stay unread when no tile is found.
        EXPECT_EQ(ErrorOf("layer_tile_region", {Real(id), Str("x"), Str("x"), Str("x"), Str("x")}), "");
    }

    struct Case {
        std::vector<RValue> args;
        double expected;
    };
    const int32_t background = First(m_live, "Back")->m_id;
    // With an id alone, any element in the room counts, so the sprite and the background give 1.
    // With a layer name the element must be a tile on that layer, so the same sprite gives 0.
    const Case cases[] = {
        {{Real(tile)}, 1},
        {{Real(sprite)}, 1},
        {{Real(background)}, 1},
        {{Real(kNoElement)}, 0},
        {{Str("Assets"), Real(tile)}, 1},
        {{Str("Assets"), Real(sprite)}, 0},
        {{Str("Back"), Real(tile)}, 0},
        {{Str("Missing"), Real(tile)}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CallReal("layer_tile_exists", c.args), c.expected) << c.args.size();

    // A missing layer: a console line, no error, nothing made.
    const int32_t before = g_LayerNextElementID;
    // Unlike the background and sprite create builtins, this one raises no error for a missing
    // layer.
    EXPECT_EQ(ErrorOf("layer_tile_create",
                      {Str("Missing"), Real(0), Real(0), Real(0), Real(0), Real(0), Real(1), Real(1)}),
              "");
    // The whole text is compared, so this also shows that the earlier calls of the test printed
    // nothing.
    EXPECT_EQ(m_consoles.Text(), "layer_tile_create() - could not find specified layer in current room\n");
    EXPECT_EQ(g_LayerNextElementID, before);

    // After this t points to a removed element and must not be read.
    EXPECT_EQ(CallReal("layer_tile_destroy", {Real(tile)}), -1);
    EXPECT_EQ(Layer_FindElementByID(m_live, tile, nullptr), nullptr);
    EXPECT_EQ(CallReal("layer_tile_exists", {Real(tile)}), 0);
}

TEST_F(LayerElementBuiltinsTest, InstanceGetInstanceReadsOnlyInstanceElements) {
    UseLiveRoom();
    const int32_t element = First(m_live, "Instances")->m_id;
    struct Case {
        double id;
        int32_t instance;
    };
    // The tree exists but is not an instance element, so it gives the same -4 as an id that names
    // nothing.
    const Case cases[] = {{double(element), 100001}, {double(Tree(m_live)->m_id), -4}, {kNoElement, -4}};
    for (const Case& c : cases) {
        RValue r = Call("layer_instance_get_instance", {Real(c.id)});
        // The result is an instance reference in the failing cases too; a caller tells them apart
        // by the index -4, not by the kind of value.
        EXPECT_EQ(RValue_Kind(&r), VALUE_REF);
        EXPECT_EQ(RValue_RefType(&r), REFTYPE_INSTANCE);
        EXPECT_EQ(RValue_RefIndex(&r), c.instance) << c.id;
        RValue_Free(&r);
    }
}

// Changes the room asset through the builtins first, then starts a live room from it to see that
// the changes are carried over.
TEST_F(LayerElementBuiltinsTest, OnARoomAssetElementsAreAddedUninitialisedAndFieldsChanged) {
    UseAsset();
    const int32_t bg = int32_t(CallReal("layer_background_create", {Str("Assets"), Real(m_threeFrames)}));
    const int32_t sp = int32_t(CallReal("layer_sprite_create", {Str("Assets"), Real(1), Real(2), Real(3)}));
    for (int32_t id : {bg, sp}) {
        CLayerElement* e = Layer_FindElementByID(Asset(), id, nullptr);
        ASSERT_NE(e, nullptr);
        // Elements added to an asset stay uninitialised, since the room is not running.
        EXPECT_FALSE(e->m_initialised);
    }
    const int32_t loadedBack = First(Asset(), "Back")->m_id;
    CallReal("layer_background_alpha", {Real(loadedBack), Real(0.5)});
    CallReal("layer_sprite_x", {Real(sp), Real(77)});
    // Read from the asset's own record, so the setter wrote to the asset itself and not to some
    // copy.
    EXPECT_EQ(static_cast<CLayerBackgroundElement*>(First(Asset(), "Back"))->m_pBackground->alpha, 0.5f);

    // The room started from the asset shows them.
    UseLiveRoom();
    // The copy keeps the element ids of the asset, which is why the ids from before the start
    // still work. The room must be started after the changes, or it would not hold them.
    for (int32_t id : {bg, sp}) EXPECT_NE(Layer_FindElementByID(m_live, id, nullptr), nullptr);
    EXPECT_EQ(CallReal("layer_sprite_get_x", {Real(sp)}), 77);
    EXPECT_EQ(CallReal("layer_background_get_alpha", {Real(loadedBack)}), 0.5);
    // The sprite given at creation came across with the added background's record.
    EXPECT_EQ(CallReal("layer_background_get_sprite", {Real(bg)}), m_threeFrames);
}

} // namespace
