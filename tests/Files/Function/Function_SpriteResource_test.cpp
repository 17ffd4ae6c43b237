// The sprite resource builtins through the Resource family's table, over a game-data sprite (frames
// only in texture pages), sprites loaded from PNG files of the save area, and sprites of the other
// kinds: the reference modes of the queries, the box refresh of the instances using a sprite, the
// order of the copy checks, masks and their tolerance, loads that fail without leaving a sprite, and
// PNG files of one frame or a strip (read back with libpng), with frames of another size clipped.
#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_StructFields.h"
#include "Files/Graphics/Surface.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/FileAreas.h"
#include "support/GameImage.h"
#include "support/InstanceWorld.h"
#include "support/PngReader.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/RunTimeSprites.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_sprite_resource_test {

// Opaque test colours. They differ in which of the three channels is full, so a mixed-up channel
// order when a pixel is read back turns red into blue and fails the comparison.
constexpr Rgba8 kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255}, kBlue = {0, 0, 255, 255};

// A PNG file's pixel (x, y) as R, G, B, A bytes.
Rgba8 PngPixel(const DecodedPng& png, int x, int y) {
    // The packed value holds red in the lowest byte and alpha in the highest, so 0xFF0000FF
    // unpacks to R 255, G 0, B 0, A 255. The casts keep only the low eight bits after each shift.
    const uint32_t p = png.At(x, y);
    return {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
}

// Compares all four channels, alpha included, so a transparent red is not the same as kRed. It
// gives a plain bool for EXPECT_TRUE, which is why the loops stream the coordinates of a failing
// pixel themselves.
bool Same(Rgba8 a, Rgba8 b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Slot 0 is a game-data sprite "game" of 16 x 8 with its one frame on a texture page, origin (3, 4)
// and a manual box (1, 2, 13, 6). Sprites added by the tests follow it.
class SpriteResourceTest : public ErrorStateFixture, protected FamilyCalls<Function_Resource_Register> {
protected:
    // The error state comes up first, then the sprite tables, and only then is the chunk loaded,
    // since SPRT_Load fills those tables. The image text describes one sprite whose frame points
    // at texture page item 0.
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_tables.emplace();
        std::string error;
        ASSERT_TRUE(m_image.Load(".project \"sprites\"\n.tpag 0\n"
                                 ".sprite game 16 8 version=3 frames=0 origin=3:4 bbox=1:2:13:6 bboxmode=2\n",
                                 &error))
            << error;
        // Chunk gives the offset of the chunk's data. Its length is the four bytes just before
        // that offset, copied out with memcpy because the position in the byte buffer need not be
        // aligned.
        const uint32_t sprt = m_image.Chunk("SPRT");
        uint32_t size = 0;
        std::memcpy(&size, &m_image.game[sprt - 4], 4);
        ASSERT_TRUE(SPRT_Load(sprt, size));
        // The tests rely on slot 0 being the game sprite, so a load that made no entry or several
        // stops here, before a test body runs with wrong indices.
        ASSERT_EQ(g_Sprites.count, 1);
    }
    // Runs in the reverse order of SetUp: the sprite tables go while the error state is still up.
    void TearDown() override {
        m_tables.reset();
        ErrorStateFixture::TearDown();
    }
    // A sprite of `frames` frames cut from a PNG of width x height whose pixel is colour(x, y).
    int32_t AddPng(int width, int height, int frames, const std::function<Rgba8(int, int)>& colour) {
        // The counter gives each PNG of a test its own name, s0.png, s1.png and so on, so adding a
        // second sprite does not overwrite the file of the first.
        const std::string name = "s" + std::to_string(m_files++) + ".png";
        m_areas.PutSave(name, RunTimePng(width, height, colour));
        // Loads through the real file path with the origin at 0, 0. The check is not fatal: on a
        // failed load the negative index still reaches the caller, and the failure is already
        // recorded.
        const int32_t index = Sprite_Add(name.c_str(), frames, false, false, false, 0, 0);
        EXPECT_GE(index, 0);
        return index;
    }
    int32_t AddSolid(int width, int height, Rgba8 colour) {
        return AddPng(width, height, 1, [colour](int, int) { return colour; });
    }
    // An empty sprite of another kind with one frame (what the kind checks read).
    static int32_t AddOfKind(int32_t kind) {
        // Only the kind and the frame count are set. There is no bitmap or skeleton data behind
        // them, so these sprites suit calls that are refused on the kind, and their box stays
        // "0,0,0,0".
        const int32_t index = Sprite_AddEmpty();
        Sprite_Get(index)->m_kind = kind;
        Sprite_Get(index)->m_frameCount = 1;
        return index;
    }
    // Joins the edges as left, top, right, bottom. %g drops trailing zeros, so a 16 x 8 sprite
    // filling its image reads "0,0,15,7", and one string comparison covers the whole box.
    static std::string Box(int32_t index) {
        const CSprite* s = Sprite_Get(index);
        char text[96];
        std::snprintf(text, sizeof text, "%g,%g,%g,%g", s->m_bboxLeft, s->m_bboxTop, s->m_bboxRight,
                      s->m_bboxBottom);
        return text;
    }
    // Goes through the saved file, not the sprite in memory. Callers assert `ok` before they look
    // at pixels, as the file may be absent or not decodable.
    DecodedPng SavedPng(const std::string& name) const { return DecodePNG(m_areas.ReadSave(name)); }

    FileAreas m_areas;
    TestGameImage m_image;
    // Optional so that the tables can be built after the base fixture's SetUp and dropped before
    // its TearDown, which a plain member's lifetime would not allow.
    std::optional<RunTimeSpriteTables> m_tables;
    // Takes what is printed to the main console. The save builtins report a refusal there and
    // raise no error, so the tests read this text to see it.
    RecordingSlot m_console{g_MainConsole};
    int m_files = 0;
};

TEST_F(SpriteResourceTest, QueriesTakeTheirSpriteQuietlyUnboundedOrBounded) {
    // With the game sprite in slot 0, this one takes slot 1 and the next slot 2. The second is
    // deleted at once to leave an index that was once valid.
    const int32_t loaded = AddSolid(5, 7, kRed);
    const int32_t deleted = AddSolid(2, 2, kRed);
    ASSERT_TRUE(Sprite_Delete(deleted));
    // An index beyond the end of the table, as opposed to `deleted`, which names a slot that has
    // been emptied. The two cases take different paths to "no sprite".
    const int32_t past = g_Sprites.count + 5;
    RValue structure;
    NewStruct(&structure);
    // Built after the deletion, so that the maximum in the text is the count at the moment the
    // builtins run.
    const std::string invalid = "invalid reference to (sprite) - requested " + std::to_string(deleted) +
                                " max is " + std::to_string(g_Sprites.count);
    // One query with one argument. Exactly one of `want` and `error` is checked: a non-empty
    // `error` means the call must raise, and `want` is then ignored.
    struct Case {
        const char* name;
        RValue arg;
        std::string want;  // the result when nothing is raised
        std::string error; // a part of the message raised, "" for none
    };
    // The same deleted slot separates the modes. Existence, name, number and width answer quietly
    // with 0, '<undefined>' or -1, while height and the bottom edge raise the invalid reference. A
    // font reference is also mode dependent: sprite_exists says 0, sprite_get_name raises a type
    // error. Str("0") shows that a numeric string is converted and finds slot 0.
    const Case cases[] = {
        {"sprite_exists", Undefined(), "0", ""},
        {"sprite_exists", structure, "0", ""},
        {"sprite_exists", Ref(REFTYPE_FONT, loaded), "0", ""},
        {"sprite_exists", Real(past), "0", ""},
        {"sprite_exists", Real(deleted), "0", ""},
        {"sprite_exists", Ref(REFTYPE_SPRITE, loaded), "1", ""},
        {"sprite_exists", Str("0"), "1", ""},
        {"sprite_get_name", Real(0), "'game'", ""},
        {"sprite_get_name", Real(loaded), "'__newsprite" + std::to_string(loaded) + "'", ""},
        {"sprite_get_name", Real(deleted), "'<undefined>'", ""},
        {"sprite_get_name", Ref(REFTYPE_FONT, 0), "", "sprite_get_name argument 1 incorrect type"},
        {"sprite_get_number", Real(deleted), "-1", ""},
        {"sprite_get_number", Real(loaded), "1", ""},
        {"sprite_get_width", Real(deleted), "-1", ""},
        {"sprite_get_width", Real(past), "-1", ""},
        {"sprite_get_width", Ref(REFTYPE_SPRITE, loaded), "5", ""},
        {"sprite_get_height", Real(loaded), "7", ""},
        {"sprite_get_height", Real(deleted), "", "sprite_get_height argument 1 " + invalid},
        {"sprite_get_xoffset", Real(0), "3", ""},
        {"sprite_get_yoffset", Real(0), "4", ""},
        {"sprite_get_bbox_mode", Real(0), "2", ""},
        {"sprite_get_bbox_left", Real(0), "1", ""},
        {"sprite_get_bbox_top", Real(0), "2", ""},
        {"sprite_get_bbox_right", Real(0), "13", ""},
        {"sprite_get_bbox_bottom", Real(0), "6", ""},
        {"sprite_get_bbox_bottom", Real(deleted), "", "sprite_get_bbox_bottom argument 1 " + invalid},
    };
    for (const Case& c : cases) {
        // Several cases share a builtin's name, so the trace adds the position in the table, found
        // by subtracting the array's start from the element's address.
        SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(&c - cases));
        if (c.error.empty()) {
            EXPECT_EQ(Result(c.name, {c.arg}), c.want);
        } else {
            // Looks for a part of the message, because the cases leave out the text around it. The
            // streamed call runs only when the check fails, to show the full message.
            EXPECT_NE(ErrorOf(c.name, {c.arg}).find(c.error), std::string::npos) << ErrorOf(c.name, {c.arg});
        }
    }
    // The struct was made by hand for this test and is released once the table is no longer in
    // use.
    RValue_Free(&structure);
}

TEST_F(SpriteResourceTest, AReportThatReturnsLeavesTheMissingSpriteResult) {
    const int32_t deleted = AddSolid(2, 2, kRed);
    ASSERT_TRUE(Sprite_Delete(deleted));
    const struct {
        const char* name;
        std::vector<RValue> args;
        std::string want;
    } cases[] = {
        {"sprite_get_height", {Real(deleted)}, "-1"},
        {"sprite_get_bbox_left", {Real(-3)}, "-1"},
        {"sprite_delete", {Real(deleted)}, "-1"},
        {"sprite_replace",
         {Real(deleted), Str("x.png"), Real(1), Real(0), Real(0), Real(0), Real(0)},
         "ref(sprite,-1)"},
        {"sprite_duplicate", {Real(deleted)}, "ref(sprite,-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Normally a raised error ends the call, so the code after the report is not reached.
        // Suppressing it lets the builtin run on to its return value. The guard lives inside the
        // loop, so each case starts with its own raised flag and must raise for itself.
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(Result(c.name, c.args), c.want);
        EXPECT_TRUE(suppressed.Raised());
    }
}

TEST_F(SpriteResourceTest, ChangesRefreshEveryInstanceUsingTheSpriteEvenWhenNothingChanged) {
    const int32_t sprite = AddSolid(16, 8, kRed);
    const int32_t other = AddSolid(4, 4, kRed);
    InstanceWorld world;
    // Queried by collision functions: its instances join the collision trees.
    CObject* object = world.AddObject(0, "o", nullptr, 0x20);
    // The sprite that shapes an instance's box is its mask, or the drawn sprite when the mask is
    // -1. So user 0 is marked through its sprite, user 1 through its mask although it draws
    // another sprite and is deactivated, and user 2 is not marked, because its mask overrides the
    // sprite it draws.
    struct User {
        int32_t sprite, mask;
        bool deactivated, marked;
    } users[] = {{sprite, -1, false, true}, {other, sprite, true, true}, {sprite, other, false, false}};
    std::vector<CInstance*> instances;
    for (const User& u : users) {
        // Ids count up from 100001 with the number of instances made so far. The last argument
        // leaves a deactivated instance out of the active ones; it is put on the room's inactive
        // list below.
        CInstance* i = world.AddInstance(object, 100001 + int32_t(instances.size()), 0, true, !u.deactivated);
        i->m_spriteIndex = u.sprite;
        i->m_maskIndex = u.mask;
        if (u.deactivated) {
            i->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
            world.m_room.AppendInactive(i);
        }
        instances.push_back(i);
    }
    // Taken before any change, so every row compares with the original box and not with the one
    // the row before left behind.
    const std::string box = Box(sprite);
    // The rows run in order on one sprite and their effects add up: the offset set by the third is
    // still there after the fourth. The first three leave the box alone yet must still refresh the
    // instances; the last switches to a manual box of 1, 1, 6, 6.
    const struct {
        const char* name;
        std::vector<RValue> args;
        bool boxKept;
    } changes[] = {
        // Automatic mode: the box given is ignored.
        {"sprite_set_bbox", {Real(sprite), Real(2), Real(2), Real(5), Real(5)}, true},
        {"sprite_set_bbox_mode", {Real(sprite), Real(5)}, true},
        {"sprite_set_offset", {Real(sprite), Real(2), Real(1)}, true},
        {"sprite_collision_mask",
         {Real(sprite), Real(0), Real(2), Real(1), Real(1), Real(6), Real(6), Real(1), Real(0)},
         false},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // Returns each instance to a settled state before the call. Without this, marks left by an
        // earlier row would make a change that refreshes nothing pass.
        for (CInstance* i : instances) {
            i->RemoveFromCollisionTree();
            i->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        }
        EXPECT_EQ(ErrorOf(c.name, c.args), "");
        for (size_t k = 0; k < instances.size(); ++k) {
            // A refresh has two visible parts: the flag that asks for a new box and the entry in
            // the collision system's dirty state. Both must agree with the table, also for the
            // instance that must stay unmarked.
            EXPECT_EQ((instances[k]->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0, users[k].marked) << k;
            EXPECT_EQ(instances[k]->IsCollisionDirty(), users[k].marked) << k;
        }
        EXPECT_EQ(Box(sprite) == box, c.boxKept) << Box(sprite);
    }
    EXPECT_EQ(Sprite_Get(sprite)->m_xOrigin, 2);
    EXPECT_EQ(Sprite_Get(sprite)->m_yOrigin, 1);
    // Undoes what the test linked by hand, the collision trees and the inactive list, before
    // `world` goes out of scope.
    for (CInstance* i : instances) {
        i->RemoveFromCollisionTree();
        if ((i->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) world.m_room.UnlinkInactiveInstance(i);
    }
}

TEST_F(SpriteResourceTest, BoxModesAndMasksKeepToTheirKinds) {
    const int32_t bitmap = AddSolid(16, 8, kRed);
    const int32_t skeleton = AddOfKind(SPRITE_KIND_SKELETON);
    const int32_t vector = AddOfKind(SPRITE_KIND_VECTOR_SHAPE);
    // Arguments for sprite_collision_mask with the edges given backwards: left 10, top 6, right 2,
    // bottom 1. An accepted manual box is therefore stored as "2,1,10,6".
    auto mask = [](int32_t s, double mode, double kind) {
        return std::vector<RValue>{Real(s), Real(0), Real(mode), Real(10), Real(6),
                                   Real(2), Real(1), Real(kind), Real(0)};
    };
    // The rows share their sprites, so order matters. Mode 5 is ignored and leaves the bitmap at
    // mode 0; the later manual mask sets mode 2 and "2,1,10,6"; the refused spine kind after it
    // asks for mode 1, and the sprite must still hold mode 2 and that same box.
    const struct {
        const char* name;
        std::vector<RValue> args;
        int32_t sprite;
        std::string error; // "" for none
        int32_t mode;      // the box mode afterwards
        std::string box;   // the box afterwards
    } cases[] = {
        {"sprite_set_bbox_mode", {Real(bitmap), Real(5)}, bitmap, "", 0, "0,0,15,7"},
        {"sprite_set_bbox_mode",
         {Real(skeleton), Real(0)},
         skeleton,
         "sprite_set_bbox_mode: bboxmode_automatic cannot be set on Spine sprites (except via the IDE)",
         0,
         "0,0,0,0"},
        // Swapped edges come in order.
        {"sprite_collision_mask", mask(bitmap, 2, 1), bitmap, "", 2, "2,1,10,6"},
        {"sprite_collision_mask", mask(skeleton, 2, 0), skeleton,
         "sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for Spine sprites", 0,
         "0,0,0,0"},
        {"sprite_collision_mask", mask(skeleton, 0, 1), skeleton,
         "sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for Spine sprites", 0,
         "0,0,0,0"},
        {"sprite_collision_mask", mask(bitmap, 1, 4), bitmap,
         "sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites", 2, "2,1,10,6"},
        {"sprite_collision_mask", mask(vector, 2, 1), vector,
         "sprite_collision_mask: not supported for this sprite type", 0, "0,0,0,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(&c - cases));
        EXPECT_EQ(ErrorOf(c.name, c.args), c.error);
        // Checked for refused calls too, to show that the kind check comes before anything is
        // written to the sprite.
        EXPECT_EQ(Sprite_Get(c.sprite)->m_bboxMode, c.mode);
        EXPECT_EQ(Box(c.sprite), c.box);
    }
}

TEST_F(SpriteResourceTest, TheMaskToleranceIsTheTopByteOfTheAlphaCompared) {
    // Alpha 255 at x 0, 128 at x 3, transparent elsewhere: the box reaches x 3 only while 128 is above
    // the tolerance.
    const struct {
        // The comparison is strict. At 127 the pixel of alpha 128 counts and the right edge is 3;
        // at 128 it no longer does and the edge falls back to 0. At 255 no alpha can be above the
        // tolerance, and the right edge expected is still 0.
        int tolerance;
        float right;
    } cases[] = {{0, 3}, {127, 3}, {128, 0}, {255, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tolerance);
        // A new sprite for each tolerance, so that the box left by one mask cannot influence the
        // next.
        const int32_t s = AddPng(4, 1, 1, [](int x, int) {
            return x == 0 ? Rgba8{255, 0, 0, 255} : Rgba8{255, 0, 0, uint8_t(x == 3 ? 128 : 0)};
        });
        // Mode 0 makes the box follow the pixels, so the four zero edges given are not what is
        // measured. Kind 0 asks for the precise mask that is checked below.
        EXPECT_EQ(ErrorOf("sprite_collision_mask", {Real(s), Real(1), Real(0), Real(0), Real(0), Real(0),
                                                    Real(0), Real(0), Real(c.tolerance)}),
                  "");
        EXPECT_EQ(Sprite_Get(s)->m_bboxRight, c.right);
        EXPECT_EQ(Sprite_Get(s)->m_maskKind, SPRITE_MASK_PRECISE);
    }
}

TEST_F(SpriteResourceTest, AssignAndMergeCheckMissingThenVectorThenSkeleton) {
    const int32_t bitmap = AddSolid(4, 4, kRed);
    const int32_t vector = AddOfKind(SPRITE_KIND_VECTOR);
    const int32_t skeleton = AddOfKind(SPRITE_KIND_SKELETON);
    const int32_t deleted = AddSolid(2, 2, kRed);
    ASSERT_TRUE(Sprite_Delete(deleted));
    const std::string invalid = " argument 1 invalid reference to (sprite) - requested " +
                                std::to_string(deleted) + " max is " + std::to_string(g_Sprites.count);
    // Pairs with two faults fix the order of the checks. A deleted destination with a vector
    // source reports the missing sprite; a vector destination with a skeleton source reports the
    // vector; and a skeleton destination with a vector source also reports the vector, so both
    // sides are tested for vectors before either is tested for skeletons.
    const struct {
        int32_t destination, source;
        std::string message; // after "sprite_assign" / "sprite_merge"
    } cases[] = {
        {deleted, vector, invalid},
        {vector, skeleton, ": not supported for vector sprites - destination sprite is a vector sprite"},
        {bitmap, vector, ": not supported for vector sprites - source sprite is a vector sprite"},
        {skeleton, vector, ": not supported for vector sprites - source sprite is a vector sprite"},
        {skeleton, bitmap,
         ": not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
        {bitmap, skeleton, ": not supported for skeleton based sprites - source sprite is a skeleton sprite"},
    };
    for (const char* name : {"sprite_assign", "sprite_merge"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(c.destination) + " " +
                         std::to_string(c.source));
            EXPECT_EQ(ErrorOf(name, {Real(c.destination), Real(c.source)}), name + c.message);
            // A merge that went ahead before its check would have given the bitmap a second frame.
            EXPECT_EQ(Sprite_Get(bitmap)->m_frameCount, 1);
        }
    // With the reports returning, the call goes on to its own missing-sprite check and changes nothing.
    for (const char* name : {"sprite_assign", "sprite_merge"}) {
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(Result(name, {Real(bitmap), Real(deleted)}), "undefined");
        EXPECT_TRUE(suppressed.Raised());
    }
    EXPECT_EQ(Sprite_Get(bitmap)->m_frameCount, 1);
}

TEST_F(SpriteResourceTest, CopiesDuplicateAssignAndMergeBitmapSprites) {
    const int32_t red = AddSolid(4, 4, kRed);
    const int32_t blue = AddSolid(4, 4, kBlue);
    const std::string copy = Result("sprite_duplicate", {Real(red)});
    // The copy is appended, so its index is the last slot of the table as it stands after the
    // call.
    const int32_t copied = g_Sprites.count - 1;
    EXPECT_EQ(copy, "ref(sprite," + std::to_string(copied) + ")");
    EXPECT_TRUE(Same(BitmapPixel(Sprite_Get(copied), 0, 3, 3), kRed));
    // Merging appends the source's frames: the copy keeps red as frame 0 and gets blue as frame 1.
    // This runs before the assign below, which replaces red's own frame with blue.
    EXPECT_EQ(ErrorOf("sprite_merge", {Real(copied), Real(blue)}), "");
    ASSERT_EQ(Sprite_Get(copied)->m_frameCount, 2);
    EXPECT_TRUE(Same(BitmapPixel(Sprite_Get(copied), 1, 0, 0), kBlue));
    EXPECT_EQ(ErrorOf("sprite_assign", {Real(red), Real(blue)}), "");
    EXPECT_TRUE(Same(BitmapPixel(Sprite_Get(red), 0, 0, 0), kBlue));
    const int32_t skeleton = AddOfKind(SPRITE_KIND_SKELETON);
    // Counted after the skeleton is added, so the comparison at the end sees only slots that the
    // two refused duplicates might have taken.
    const int32_t count = g_Sprites.count;
    EXPECT_EQ(ErrorOf("sprite_duplicate", {Real(skeleton)}),
              "sprite_duplicate: not supported for skeleton based sprites");
    {
        ScopedSuppressErrors suppressed;
        // A refused kind ends with undefined, unlike a missing sprite, for which sprite_duplicate
        // gives a reference to -1.
        EXPECT_EQ(Result("sprite_duplicate", {Real(skeleton)}), "undefined");
    }
    EXPECT_EQ(g_Sprites.count, count);
}

TEST_F(SpriteResourceTest, LoadsThatFailGiveTheirResultAndLeaveNoSprite) {
    const std::string png = RunTimePng(6, 2, [](int, int) { return kGreen; });
    m_areas.PutSave("text.png", "not an image at all");
    // Forty bytes hold the 8-byte signature and the 25-byte header chunk, 33 in all, and then
    // break off inside the start of the next chunk. The file looks like a PNG but has no pixels,
    // so the load fails later than it does for the plain text file.
    m_areas.PutSave("cut.png", png.substr(0, 40));
    m_areas.PutSave("good.png", png);
    const int32_t target = AddSolid(4, 4, kRed);
    // Counts live sprites and not table slots, so a failed load that left a sprite behind would
    // show.
    const int32_t live = Sprite_CountLive();
    for (const char* name : {"absent.png", "text.png", "cut.png", ""}) {
        SCOPED_TRACE(name);
        // The two loaders differ in failure: sprite_add gives a reference to -1, sprite_replace a
        // reference to 0.
        EXPECT_EQ(Result("sprite_add", {Str(name), Real(1), Real(0), Real(0), Real(0), Real(0)}),
                  "ref(sprite,-1)");
        EXPECT_EQ(Sprite_CountLive(), live);
        EXPECT_EQ(
            Result("sprite_replace", {Real(target), Str(name), Real(1), Real(0), Real(0), Real(0), Real(0)}),
            "ref(sprite,0)");
        EXPECT_EQ(Sprite_CountLive(), live);
    }
    EXPECT_EQ(Result("sprite_replace",
                     {Real(target), Str("good.png"), Real(2), Real(0), Real(0), Real(1), Real(1)}),
              "ref(sprite,1)");
    // The 6 x 2 image was split into two frames, so each is 6 / 2 = 3 wide. The old size of 4 is
    // gone, which shows that the sprite in the slot was really replaced.
    EXPECT_EQ(Result("sprite_get_width", {Real(target)}), "3");
    EXPECT_EQ(Result("sprite_get_number", {Real(target)}), "2");
    const std::string added =
        Result("sprite_add", {Str("good.png"), Real(1), Real(0), Real(0), Real(4), Real(5)});
    EXPECT_EQ(added, "ref(sprite," + std::to_string(g_Sprites.count - 1) + ")");
    EXPECT_EQ(Sprite_Get(g_Sprites.count - 1)->m_xOrigin, 4);
    EXPECT_EQ(Result("sprite_delete", {Real(target)}), "1");
    EXPECT_EQ(Result("sprite_exists", {Real(target)}), "0");
}

TEST_F(SpriteResourceTest, SurfaceSourcesNeedASizeAndADuplicatedDestination) {
    const int32_t count = g_Sprites.count;
    // A width of zero or less is refused before a slot is taken, so the count does not move. This
    // is unlike the missing surface below, where the sprite is made first and stays.
    for (double w : {0.0, -4.0}) {
        EXPECT_EQ(Result("sprite_create_from_surface", {Ref(REFTYPE_SURFACE, 0), Real(0), Real(0), Real(w),
                                                        Real(4), Real(0), Real(0), Real(0), Real(0)}),
                  "ref(sprite,-1)");
        EXPECT_EQ(g_Sprites.count, count);
    }
    // No surface to read (no graphics here): the new sprite stays, empty.
    EXPECT_EQ(Result("sprite_create_from_surface", {Ref(REFTYPE_SURFACE, 7), Real(0), Real(0), Real(4),
                                                    Real(4), Real(0), Real(0), Real(0), Real(0)}),
              "ref(sprite," + std::to_string(count) + ")");
    EXPECT_EQ(std::string(Sprite_GetName(count)), "__newsprite" + std::to_string(count));
    EXPECT_EQ(Sprite_Get(count)->m_frameCount, 0);
    // Slot 0 comes from the game data, not from a duplicate or a run-time load, and such a sprite
    // does not accept new frames.
    EXPECT_EQ(ErrorOf("sprite_add_from_surface", {Real(0), Ref(REFTYPE_SURFACE, 0), Real(0), Real(0), Real(4),
                                                  Real(4), Real(0), Real(0)}),
              "sprite_add_from_surface() requires the destination sprite to have been duplicated");
}

TEST_F(SpriteResourceTest, SaveWritesAFrameOfTheSpritesSizeOrPrintsWhyNot) {
    // Red depends on x and green on y, so swapped axes or channels are noticed: pixel (2, 1) is
    // 160, 90, 7.
    const int32_t s = AddPng(3, 2, 1, [](int x, int y) {
        return Rgba8{uint8_t(x * 80), uint8_t(y * 90), 7, 255};
    });
    EXPECT_EQ(ErrorOf("sprite_save", {Real(s), Real(0), Str("frame.png")}), "");
    const DecodedPng png = SavedPng("frame.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 3);
    EXPECT_EQ(png.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_TRUE(Same(PngPixel(png, x, y), Rgba8{uint8_t(x * 80), uint8_t(y * 90), 7, 255}))
                << x << "," << y;

    // The game sprite has its frame only on a texture page, so there is no bitmap to write. For
    // the loaded sprite with its one frame, 1 and -1 lie just outside the range on either side and
    // are not wrapped round to frame 0.
    const struct { int32_t sprite, frame; } refused[] = {{0, 0}, {s, 1}, {s, -1}};
    for (const auto& c : refused) {
        SCOPED_TRACE(std::to_string(c.sprite) + " frame " + std::to_string(c.frame));
        // Drops the text of earlier calls, as the comparison below is with the whole text and not
        // a part of it.
        m_console.Clear();
        EXPECT_EQ(ErrorOf("sprite_save", {Real(c.sprite), Real(c.frame), Str("none.png")}), "");
        EXPECT_EQ(m_console.Text(), "sprite_save() failed - no bitmap data available\n");
        EXPECT_EQ(m_areas.ReadSave("none.png"), "<missing>");
    }
    // A name leaving the save area is refused and the file there stays as it was.
    m_areas.PutSave("../outside.png", "old");
    EXPECT_EQ(ErrorOf("sprite_save", {Real(s), Real(0), Str("../outside.png")}), "");
    EXPECT_EQ(m_areas.ReadSave("../outside.png"), "old");
}

TEST_F(SpriteResourceTest, AStripPutsFrameIAtSixteenTimesIAndClipsFramesOfAnotherSize) {
    const Rgba8 colours[] = {kRed, kGreen, kBlue};
    // Each 16 pixel column block has its own colour, so frame i of the three cut from the 48 wide
    // image is filled with colours[i].
    const int32_t s = AddPng(48, 8, 3, [&](int x, int) { return colours[x / 16]; });
    ASSERT_EQ(Sprite_Get(s)->m_frameCount, 3);
    EXPECT_EQ(ErrorOf("sprite_save_strip", {Real(s), Str("strip.png")}), "");
    DecodedPng png = SavedPng("strip.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 48);
    EXPECT_EQ(png.height, 8);
    // Checks the four corners of each cell. For frame 1 these are x 16 and 31 with y 0 and 7, so a
    // strip shifted by one pixel fails.
    for (int i = 0; i < 3; ++i)
        for (int x : {16 * i, 16 * i + 15})
            for (int y : {0, 7}) EXPECT_TRUE(Same(PngPixel(png, x, y), colours[i])) << x << "," << y;

    // Frame 1 smaller than the cell (the rest stays opaque black), frame 2 larger (clipped).
    CSprite* sprite = Sprite_Get(s);
    // The frame array holds plain pointers that are freed by hand, so the old bitmap is deleted
    // before its entry gets the new one.
    delete sprite->m_ppBitmaps[1];
    sprite->m_ppBitmaps[1] = new CBitmap32();
    sprite->m_ppBitmaps[1]->InitSolid(4, 2, 0x00FF00); // green
    delete sprite->m_ppBitmaps[2];
    sprite->m_ppBitmaps[2] = new CBitmap32();
    // At 40 x 20 this would run from x 32 to 71 and below row 7. The strip must stay 48 x 8 and
    // show only the part inside the last cell.
    sprite->m_ppBitmaps[2]->InitSolid(40, 20, 0xFF0000); // blue
    EXPECT_EQ(ErrorOf("sprite_save_strip", {Real(s), Str("mixed.png")}), "");
    png = SavedPng("mixed.png");
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.width, 48);
    // Probes sit on both sides of each edge: (19, 1) is the last green pixel, while (20, 0) and
    // (16, 2) are the first ones outside it to the right and below. (47, 7) is the far corner of
    // the clipped frame, and (0, 0) shows that frame 0 is untouched.
    const struct {
        int x, y;
        Rgba8 want;
    } probes[] = {{16, 0, kGreen},         {19, 1, kGreen}, {20, 0, {0, 0, 0, 255}}, {16, 2, {0, 0, 0, 255}},
                  {31, 7, {0, 0, 0, 255}}, {32, 0, kBlue},  {47, 7, kBlue},          {0, 0, kRed}};
    for (const auto& p : probes) EXPECT_TRUE(Same(PngPixel(png, p.x, p.y), p.want)) << p.x << "," << p.y;

    // A frame without a bitmap: the line, and no file.
    delete sprite->m_ppBitmaps[1];
    // Marks the frame as absent. Without it the entry would still point at the deleted bitmap, and
    // the save would read freed memory.
    sprite->m_ppBitmaps[1] = nullptr;
    m_console.Clear();
    EXPECT_EQ(ErrorOf("sprite_save_strip", {Real(s), Str("broken.png")}), "");
    EXPECT_EQ(m_console.Text(), "sprite_save_strip() failed - Missing bitmap data\n");
    EXPECT_EQ(m_areas.ReadSave("broken.png"), "<missing>");
    m_console.Clear();
    EXPECT_EQ(ErrorOf("sprite_save_strip", {Real(0), Str("game.png")}), "");
    EXPECT_EQ(m_console.Text(), "sprite_save_strip() failed - Missing bitmap data\n");
}

// The surface sources over a real GL context (Xvfb, llvmpipe).
class SpriteSurfaceTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // Without a context the optional members stay empty, and TearDown uses that to tell that
        // there is nothing of this class to undo.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(32));
        m_errors.emplace();
        m_tables.emplace();
    }
    void TearDown() override {
        // Set only when SetUp got past the screen target. Tables and surfaces are released first,
        // then the error state, and the base class takes the graphics down last.
        if (m_errors) {
            m_tables.reset();
            GR_Surface_FreeAll();
            m_errors.reset();
        }
        GraphicsTest::TearDown();
    }
    static RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_Resource_Register, "sprite_exists", name, std::move(args));
    }
    // A surface of the format cleared to red.
    static int32_t RedSurface(int32_t side, int32_t format) {
        const int32_t id = GR_Surface_Create(side, side, -1, format);
        EXPECT_GE(id, 0);
        // The clear goes to whatever target is bound, so the surface is bound just for it and the
        // previous target is restored afterwards. The surface then holds opaque red everywhere.
        EXPECT_TRUE(GR_Surface_SetTarget(0, id, -1));
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_TRUE(GR_Surface_ResetTarget());
        return id;
    }

    std::optional<ErrorStateBeside> m_errors;
    std::optional<RunTimeSpriteTables> m_tables;
};

TEST_F(SpriteSurfaceTest, ASpriteFromARedSquareIsRedAndAnotherFormatLeavesItEmpty) {
    // Leaves the test early when SetUp found no context, as the surface calls below need one.
    if (!Ready()) return;
    const int32_t red = RedSurface(16, 6);
    const std::string made = DescribeResult(
        Call("sprite_create_from_surface", {Ref(REFTYPE_SURFACE, red), Real(0), Real(0), Real(16), Real(16),
                                            Real(0), Real(0), Real(2), Real(3)}));
    const int32_t s = g_Sprites.count - 1;
    ASSERT_EQ(made, "ref(sprite," + std::to_string(s) + ")");
    const CSprite* sprite = Sprite_Get(s);
    ASSERT_EQ(sprite->m_frameCount, 1);
    EXPECT_EQ(sprite->m_width, 16);
    EXPECT_EQ(sprite->m_height, 16);
    EXPECT_EQ(sprite->m_xOrigin, 2);
    EXPECT_EQ(sprite->m_yOrigin, 3);
    // Counts the wrong pixels among all 256, so a bad read gives one failure with a number and not
    // one for each pixel.
    int notRed = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) notRed += Same(BitmapPixel(sprite, 0, x, y), kRed) ? 0 : 1;
    EXPECT_EQ(notRed, 0);

    // A frame added from a part of the surface, to the copy only.
    EXPECT_EQ(DescribeResult(Call("sprite_add_from_surface", {Real(s), Ref(REFTYPE_SURFACE, red), Real(4),
                                                              Real(4), Real(8), Real(8), Real(0), Real(0)})),
              "undefined");
    // The added part is 8 x 8 from (4, 4), inside the red square, and becomes frame 1 behind the
    // original frame. This sprite was made at run time, so it is accepted where the game-data
    // sprite was refused.
    ASSERT_EQ(Sprite_Get(s)->m_frameCount, 2);
    EXPECT_TRUE(Same(BitmapPixel(Sprite_Get(s), 1, 0, 0), kRed));

    // Same size and colour as before, with only the format changed, so the empty result can come
    // from nothing else. The call still gives a valid reference to a named sprite, and callers
    // have to look at the frame count to see that nothing was read.
    const int32_t other = RedSurface(16, 12);
    const std::string empty = DescribeResult(
        Call("sprite_create_from_surface", {Ref(REFTYPE_SURFACE, other), Real(0), Real(0), Real(16), Real(16),
                                            Real(0), Real(0), Real(0), Real(0)}));
    const int32_t e = g_Sprites.count - 1;
    EXPECT_EQ(empty, "ref(sprite," + std::to_string(e) + ")");
    EXPECT_EQ(std::string(Sprite_GetName(e)), "__newsprite" + std::to_string(e));
    EXPECT_EQ(Sprite_Get(e)->m_frameCount, 0);
}

} // namespace function_sprite_resource_test
