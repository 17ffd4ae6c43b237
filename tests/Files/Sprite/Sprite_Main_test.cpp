// The sprite table and the SPRT reader: game images assembled with qxgame, read in place.
#include "Files/Sprite/Sprite_Main.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Instance/CollectorFixture.h"
#include "Files/Code/GameImage.h"
#include "Files/Instance/Instance.h"
#include "Files/Runner/GameData.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"
#include "support/GameImage.h"
#include "support/InstanceWorld.h"
#include "support/VectorBlockWriter.h"

namespace sprite_main_test {

namespace {

// Eight texture-page entries (indices 0..7), whatever the sprites use.
const char* const kPages =
    ".project \"sprites\"\n.tpag 0\n.tpag 0\n.tpag 0\n.tpag 0\n.tpag 0\n.tpag 0\n.tpag 0\n"
    ".tpag 0\n";

// Builds a game image in memory from a textual description and runs the sprite chunk reader over
// it. Loaded sprites keep pointers into m_image.game, so the tests can compare them with addresses
// worked out from the file layout. For the same reason the table has to be emptied before the
// image is replaced or destroyed.
class SpriteLoadTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the sprites go while the image they point into
    // still exists. The substitute name hash is removed too, or it would carry over into later
    // tests.
    void TearDown() override {
        Sprite_SetNameHashForTest(nullptr);
        Sprite_ResetTable();
    }

    // Assembles the sprites (after the pages) and reads their chunk; the result of SPRT_Load.
    bool Load(const std::string& sprites) {
        std::string error;
        EXPECT_TRUE(m_image.Load(std::string(kPages) + sprites, &error)) << error;
        m_sprt = m_image.Chunk("SPRT");
        EXPECT_NE(m_sprt, 0u);
        // The word just before the chunk's data is its length, which the reader takes as its
        // second argument.
        return SPRT_Load(m_sprt, Word(m_sprt - 4));
    }
    // Copied with memcpy because an offset in the image need not suit the alignment of a uint32_t.
    uint32_t Word(uint32_t at) const {
        uint32_t v;
        memcpy(&v, &m_image.game[at], 4);
        return v;
    }
    // The reader takes its values straight from the image, so a patch has to be made between
    // assembling the image and SPRT_Load.
    void Patch(uint32_t at, uint32_t value) { memcpy(&m_image.game[at], &value, 4); }
    // File offset of sprite i's record.
    uint32_t Record(uint32_t i) const { return Word(m_sprt + 4 + 4 * i); }
    // The address of texture-page entry i in the image.
    const uint8_t* Entry(uint32_t i) const {
        // The texture-page chunk has the same shape, a count and then offsets. The result is a
        // real address, to be compared with the pointers in m_ppFrames.
        const uint32_t tpag = m_image.Chunk("TPAG");
        return m_image.game.data() + Word(tpag + 4 + 4 * i);
    }
    const uint8_t* At(uint32_t offset) const { return m_image.game.data() + offset; }

    TestGameImage m_image;
    uint32_t m_sprt = 0;
};

TEST_F(SpriteLoadTest, AnOffsetOfZeroLeavesAnEmptySlotWithoutAName) {
    ASSERT_TRUE(Load(".sprite a 4 4 frames=0\n.spriteempty\n.sprite c 4 4 frames=1\n"))
        << GameData_GetError();
    // The count covers slots, empty ones included, while Sprite_CountLive and Sprite_ListIds pass
    // over the hole at 1.
    EXPECT_EQ(g_Sprites.count, 3);
    EXPECT_TRUE(Sprite_Exists(0));
    EXPECT_FALSE(Sprite_Exists(1));
    EXPECT_TRUE(Sprite_Exists(2));
    EXPECT_FALSE(Sprite_Exists(3));
    EXPECT_FALSE(Sprite_Exists(-1));
    EXPECT_STREQ(Sprite_GetName(0), "a");
    EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(2), "c");
    EXPECT_EQ(Sprite_Find("a"), 0);
    EXPECT_EQ(Sprite_Find("c"), 2);
    EXPECT_EQ(Sprite_Find(""), -1);
    // The text reported for an empty slot is not a name in the map, so looking it up finds
    // nothing.
    EXPECT_EQ(Sprite_Find("<undefined>"), -1);
    std::vector<int32_t> ids;
    Sprite_ListIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(Sprite_CountLive(), 2);
    EXPECT_EQ(Sprite_Get(2)->m_index, 2);
    EXPECT_STREQ(Sprite_Get(2)->m_pName, "c");
    EXPECT_TRUE(Sprite_Get(0)->m_fromGameData);
}

TEST_F(SpriteLoadTest, EachLayoutReadsItsFramesAndMasksFromItsOwnPlace) {
    struct Case {
        const char* what;
        const char* attributes;
        uint32_t listAt; // where the frame count word lies in the record
    };
    // Where the list starts follows from the words in front of it. Version 1 has its count at 76.
    // Version 2 puts a sequence offset there and moves the count to 80, and version 3 adds a
    // nine-slice offset at 80 and moves it to 84. Version 7 is read like version 3, and version 0
    // like version 1.
    const Case cases[] = {
        {"legacy, count in word 56", "", 56}, {"legacy, a frame list after a zero count", "legacylist", 60},
        {"version 1", "version=1", 76},       {"version 0", "version=0", 76},
        {"version 2", "version=2", 80},       {"version 3", "version=3", 84},
        {"version 7", "version=7", 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            Load(std::string(".sprite s 16 8 frames=2:-1:5 masks=3 bbox=0:0:15:7 ") + c.attributes + "\n"))
            << GameData_GetError();
        const CSprite* s = Sprite_Get(0);
        ASSERT_NE(s, nullptr);
        const uint32_t record = Record(0);
        EXPECT_EQ(Word(record + c.listAt), 3u);
        EXPECT_EQ(s->m_frameCount, 3);
        ASSERT_NE(s->m_ppFrames, nullptr);
        EXPECT_EQ(s->m_ppFrames[0], Entry(2));
        // The frame given as -1 has no texture-page entry. It still counts as a frame and holds a
        // null pointer, so code that walks the frames has to expect one.
        EXPECT_EQ(s->m_ppFrames[1], nullptr);
        EXPECT_EQ(s->m_ppFrames[2], Entry(5));
        // The mask list follows the three offsets: its count, then the masks in place.
        EXPECT_EQ(Word(record + c.listAt + 16), 3u);
        EXPECT_EQ(s->m_pStoredMasks, At(record + c.listAt + 20));
        EXPECT_EQ(s->m_storedMaskCount, 3);
        EXPECT_TRUE(s->m_maskPerFrame);
        EXPECT_EQ(s->m_kind, SPRITE_KIND_BITMAP);
        // The next case assembles a new image, and the sprite must not be left pointing into the
        // old one.
        Sprite_ResetTable();
    }
}

TEST_F(SpriteLoadTest, OneMaskServesEveryFrameAndAMaskPerFrameWhenTheCountsMatch) {
    ASSERT_TRUE(Load(".sprite one 8 8 version=3 frames=0:1:2:3 masks=1 bbox=0:0:7:7\n"
                     ".sprite each 8 8 version=3 frames=0:1 masks=2 bbox=0:0:7:7\n"
                     ".sprite none 8 8 version=3 frames=0:1\n"))
        << GameData_GetError();
    // Four frames with a single mask: all of them share it. The next sprite has two frames and two
    // masks, so each frame uses its own.
    EXPECT_FALSE(Sprite_Get(0)->m_maskPerFrame);
    EXPECT_EQ(Sprite_Get(0)->m_storedMaskCount, 1);
    EXPECT_TRUE(Sprite_Get(1)->m_maskPerFrame);
    EXPECT_EQ(Sprite_Get(1)->m_storedMaskCount, 2);
    EXPECT_EQ(Sprite_Get(2)->m_storedMaskCount, 0);
    EXPECT_EQ(Sprite_Get(2)->m_pStoredMasks, nullptr);
}

TEST_F(SpriteLoadTest, TheHeadFieldsAreReadWithTheBoxInTheOrderRightBottomTop) {
    ASSERT_TRUE(Load(".sprite s 30 20 version=3 frames=0 bbox=1:2:13:24 origin=5:6 bboxmode=2 maskkind=0 "
                     "transparent=0 preload=0 smooth speed=12.5 speedtype=1\n"))
        << GameData_GetError();
    const uint32_t record = Record(0);
    // The stored order: left, right, bottom, top.
    EXPECT_EQ(Word(record + 12), 1u);
    EXPECT_EQ(Word(record + 16), 13u);
    EXPECT_EQ(Word(record + 20), 24u);
    EXPECT_EQ(Word(record + 24), 2u);
    const CSprite* s = Sprite_Get(0);
    EXPECT_EQ(s->m_width, 30);
    EXPECT_EQ(s->m_height, 20);
    EXPECT_EQ(s->m_bboxLeft, 1.0f);
    EXPECT_EQ(s->m_bboxTop, 2.0f);
    EXPECT_EQ(s->m_bboxRight, 13.0f);
    // The box is taken as stored: its bottom of 24 lies below the sprite's height of 20 and is not
    // clamped.
    EXPECT_EQ(s->m_bboxBottom, 24.0f);
    EXPECT_EQ(s->m_xOrigin, 5);
    EXPECT_EQ(s->m_yOrigin, 6);
    EXPECT_EQ(s->m_bboxMode, 2);
    EXPECT_EQ(s->m_maskKind, 0);
    EXPECT_FALSE(s->m_transparent);
    EXPECT_FALSE(s->m_preload);
    EXPECT_TRUE(s->m_smooth);
    EXPECT_EQ(s->m_playbackSpeed, 12.5f);
    EXPECT_EQ(s->m_playbackSpeedType, 1);
    EXPECT_EQ(s->GetPlaybackSpeed(), 12.5f);
}

TEST_F(SpriteLoadTest, ASequenceGivesTheOriginAndTheSpeed) {
    ASSERT_TRUE(Load(".sprite s 16 16 version=2 frames=0 origin=1:2 speed=30 sequence=15.5:1:7:9\n"))
        << GameData_GetError();
    const CSprite* s = Sprite_Get(0);
    ASSERT_NE(s->m_pSequence, nullptr);
    // The sequence's origin of 7, 9 replaces the record's 1, 2.
    EXPECT_EQ(s->m_xOrigin, 7);
    EXPECT_EQ(s->m_yOrigin, 9);
    // The stored speed keeps the record's value. It is GetPlaybackSpeed that prefers the sequence,
    // so reading the field directly gives 30 instead of 15.5.
    EXPECT_EQ(s->m_playbackSpeed, 30.0f);
    EXPECT_EQ(s->GetPlaybackSpeed(), 15.5f);
    EXPECT_EQ(s->GetPlaybackSpeedType(), PLAYBACK_SPEED_PER_GAME_FRAME);
    // The radius is the record's origin's; the origin changes afterwards.
    EXPECT_EQ(s->m_radius, 21);

    // A runner without sequences skips the record's sequence: the sprite's own origin and speed stand.
    Sprite_ResetTable();
    const SpriteSequenceCalls installed = g_SpriteSequenceCalls;
    g_SpriteSequenceCalls = {};
    const bool loaded = Load(".sprite s 16 16 version=2 frames=0 origin=1:2 speed=30 sequence=15.5:1:7:9\n");
    // Put back before the assertion, since a failing ASSERT_TRUE returns at once and would leave
    // the later tests without sequence calls.
    g_SpriteSequenceCalls = installed;
    ASSERT_TRUE(loaded) << GameData_GetError();
    s = Sprite_Get(0);
    EXPECT_EQ(s->m_pSequence, nullptr);
    EXPECT_EQ(s->m_xOrigin, 1);
    EXPECT_EQ(s->m_yOrigin, 2);
    EXPECT_EQ(s->GetPlaybackSpeed(), 30.0f);
}

TEST_F(SpriteLoadTest, AnUnknownKindHasNoFramesYetReadsItsSequenceAndNineSlice) {
    ASSERT_TRUE(
        Load(".sprite s 16 16 version=3 kind=5 frames=0:1 sequence=3:0:4:4 nineslice=1:2:3:4:1:0:1:2:3:4\n"))
        << GameData_GetError();
    const CSprite* s = Sprite_Get(0);
    EXPECT_EQ(s->m_kind, 5);
    // The text lists two frames, but the reader does not know what follows the head for this kind.
    // The sequence and nine-slice offsets stand in front of the kind's own data, so they can still
    // be followed.
    EXPECT_EQ(s->m_frameCount, 0);
    EXPECT_EQ(s->m_ppFrames, nullptr);
    ASSERT_NE(s->m_pSequence, nullptr);
    EXPECT_EQ(s->GetPlaybackSpeed(), 3.0f);
    ASSERT_NE(s->m_pNineSlice, nullptr);
    const CNineSliceData& n = *s->m_pNineSlice;
    // The attribute's ten values are left, top, right, bottom, the enabled flag and five tile
    // modes, here 0 to 4 so that each mode equals its index.
    EXPECT_EQ(n.m_left, 1);
    EXPECT_EQ(n.m_top, 2);
    EXPECT_EQ(n.m_right, 3);
    EXPECT_EQ(n.m_bottom, 4);
    EXPECT_TRUE(n.m_enabled);
    EXPECT_EQ(n.m_tileMode[0], 0);
    EXPECT_EQ(n.m_tileMode[4], 4);
    EXPECT_TRUE(n.m_dirty);
    EXPECT_EQ(n.m_objectKind, OBJECT_KIND_NINESLICE);
}

// The vector kinds' frame counts are their timelines' (3 and 5 frames here) or 1 for the single shape;
// the frame lists give their texture-page entries.
TEST_F(SpriteLoadTest, TheSpecialKindsReadTheirFrameListsOnlyWhereTheyHaveOne) {
    const std::string swf3 = " " + VectorBlock_Attribute(VectorBlock_EmptySWF(3, 4, 4)) + "\n";
    const std::string swf5 = " " + VectorBlock_Attribute(VectorBlock_EmptySWF(5, 4, 4)) + "\n";
    const std::string svg = " " + VectorBlock_Attribute(VectorBlock_EmptySVG()) + "\n";
    // The kindword attribute decides whether a frame list is read. The first vector sprite leaves
    // it out and gets its entries; the second sets it to 7 and gets none. The svg pair does the
    // same with 0.
    ASSERT_TRUE(Load(".sprite v8 4 4 version=3 kind=1 frames=0:1" + swf3 +
                     ".sprite v7 4 4 version=3 kind=1 kindword=7 frames=0:1" + swf5 +
                     ".sprite skel 4 4 version=3 kind=2 frames=3\n"
                     ".sprite svg 4 4 version=3 kind=3 frames=4" +
                     svg + ".sprite svg0 4 4 version=3 kind=3 kindword=0 frames=4" + svg))
        << GameData_GetError();
    // The list has two entries while the frame count is 3, so for this kind the count comes from
    // the vector data and says nothing about the length of the list.
    EXPECT_EQ(Sprite_Get(0)->m_frameCount, 3);
    EXPECT_EQ(Sprite_Get(0)->m_ppFrames[1], Entry(1));
    EXPECT_EQ(Sprite_Get(1)->m_frameCount, 5);
    // A missing list leaves the pointer null although the frame count is 5, so a positive count
    // does not promise a frame array.
    EXPECT_EQ(Sprite_Get(1)->m_ppFrames, nullptr);
    EXPECT_EQ(Sprite_Get(2)->m_frameCount, SPRITE_SKELETON_FRAMES);
    EXPECT_EQ(Sprite_Get(2)->m_ppFrames[0], Entry(3));
    EXPECT_EQ(Sprite_Get(3)->m_frameCount, 1);
    EXPECT_EQ(Sprite_Get(3)->m_ppFrames[0], Entry(4));
    EXPECT_EQ(Sprite_Get(4)->m_frameCount, 1);
    EXPECT_EQ(Sprite_Get(4)->m_ppFrames, nullptr);
}

TEST_F(SpriteLoadTest, ANameOffsetOfZeroGivesAnEmptyNameOutsideTheMap) {
    ASSERT_TRUE(Load(".sprite - 4 4 frames=0\n.sprite b 4 4 frames=0\n")) << GameData_GetError();
    // A missing name is not an empty slot: the sprite exists and its name is an empty string,
    // whereas an empty slot reports "<undefined>".
    EXPECT_TRUE(Sprite_Exists(0));
    EXPECT_STREQ(Sprite_GetName(0), "");
    EXPECT_EQ(Sprite_Find(""), -1);
    EXPECT_EQ(Sprite_Find("b"), 1);
}

TEST_F(SpriteLoadTest, CountsAndOffsetsOutsideTheImageAreLoadErrorsNamingTheOffset) {
    struct Case {
        const char* what;
        const char* sprite;
        uint32_t field; // record-relative word to patch
        uint32_t value;
        bool valueIsOffset; // the message names the patched value rather than the field
    };
    // The fields follow the layouts tested above. In version 1 the count is at 76, the only
    // frame's offset at 80 and the mask count at 84. Version 2 has the sequence offset at 76,
    // version 3 the nine-slice offset at 80 and a special kind's frame count at 84.
    const Case cases[] = {
        {"a legacy frame count past the image", ".sprite s 4 4 frames=0", 56, 0x10000000, false},
        {"a frame list count past the image", ".sprite s 4 4 version=1 frames=0", 76, 0xFFFFFFF0, false},
        {"a frame's entry outside the image", ".sprite s 4 4 version=1 frames=0", 80, 0x7FFFFFF0, true},
        {"a mask count past the image", ".sprite s 16 16 version=1 frames=0 bbox=0:0:15:15", 84, 0x08000000,
         false},
        {"a sequence outside the image", ".sprite s 4 4 version=2 frames=0", 76, 0x7FFFFF00, true},
        {"nine-slice settings outside the image", ".sprite s 4 4 version=3 frames=0", 80, 0x7FFFFF00, true},
        {"a frame count of a special kind past the image", ".sprite s 4 4 version=3 kind=2 frames=0", 84,
         0x40000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // The image is assembled here instead of through Load, because the record has to be
        // patched before the reader sees it.
        ASSERT_TRUE(m_image.Load(std::string(kPages) + c.sprite + "\n", &error)) << error;
        m_sprt = m_image.Chunk("SPRT");
        const uint32_t record = Record(0);
        Patch(record + c.field, c.value);
        EXPECT_FALSE(SPRT_Load(m_sprt, Word(m_sprt - 4)));
        const std::string message = GameData_GetError();
        EXPECT_NE(message.find("SPRT"), std::string::npos) << message;
        // A bad offset is named by its own value, a bad count by the place it was read from. Both
        // appear in decimal, as std::to_string writes them.
        const uint32_t named = c.valueIsOffset ? c.value : record + c.field;
        EXPECT_NE(message.find(std::to_string(named)), std::string::npos) << message;
        // A record that fails to load must not leave a sprite behind in its slot.
        EXPECT_FALSE(Sprite_Exists(0));
        Sprite_ResetTable();
    }
    // A record offset or a list past the image.
    std::string error;
    ASSERT_TRUE(m_image.Load(std::string(kPages) + ".sprite s 4 4 frames=0\n", &error)) << error;
    m_sprt = m_image.Chunk("SPRT");
    // The offset itself lies inside the image, but only two bytes follow it, so not even the first
    // word of a record fits.
    Patch(m_sprt + 4, uint32_t(m_image.game.size() - 2));
    EXPECT_FALSE(SPRT_Load(m_sprt, Word(m_sprt - 4)));
    EXPECT_NE(std::string(GameData_GetError()).find("SPRT"), std::string::npos);
    Sprite_ResetTable();
    // This many 4-byte offsets take exactly 2 to the 32nd bytes, which is 0 in 32-bit arithmetic.
    // The size has to be checked without that wrap, or the list would seem to fit.
    Patch(m_sprt, 0x40000000);
    EXPECT_FALSE(SPRT_Load(m_sprt, Word(m_sprt - 4)));
    EXPECT_NE(std::string(GameData_GetError()).find("SPRT"), std::string::npos);
}

TEST_F(SpriteLoadTest, AnInstanceOfALoadedSpriteGetsItsFrameCountAndBox) {
    // The whole image is the sprite's box.
    ASSERT_TRUE(Load(".sprite s 32 16 frames=0:1:2 origin=8:4 bbox=0:0:31:15\n")) << GameData_GetError();
    InstanceWorld world;
    CInstance* instance = world.AddInstance(nullptr, 100001);
    instance->m_x = 100.0f;
    instance->m_y = 50.0f;
    // The loaded sprite has index 0. The instance takes its image count from it and, in the next
    // call, its box.
    instance->SetSpriteIndex(0);
    EXPECT_EQ(instance->GetImageNumber(), 3.0f);
    instance->ComputeBoundingBox(false);
    // Left is 100 - 8 = 92 and top 50 - 4 = 46. The sprite's right and bottom edges are inclusive,
    // so one is added: 92 + 31 + 1 = 124 and 46 + 15 + 1 = 62.
    EXPECT_FLOAT_EQ(instance->m_bboxLeft, 92.0f);
    EXPECT_FLOAT_EQ(instance->m_bboxTop, 46.0f);
    EXPECT_FLOAT_EQ(instance->m_bboxRight, 124.0f);
    EXPECT_FLOAT_EQ(instance->m_bboxBottom, 62.0f);
}

TEST_F(SpriteLoadTest, TheBoundingRadiusIsTheFarthestCornerRoundedUp) {
    struct Case {
        int32_t w, h, ox, oy, radius;
    };
    // For 32 x 16 at origin 0, 0 the root of 1280 is 35.8, giving 36. With the origin in the
    // middle the distances halve and 17.9 gives 18. An origin of -5 lies outside the sprite, so
    // the far edge is 15 away: the root of 325 is just over 18 and gives 19.
    const Case cases[] = {{32, 16, 0, 0, 36}, {32, 16, 16, 8, 18}, {1, 1, 0, 0, 2}, {10, 10, -5, 0, 19},
                          // Extreme fields from a damaged file saturate instead of overflowing.
                          {1986098015, 1, INT32_MIN, 0, INT32_MAX},
                          {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}};
    for (const Case& c : cases) {
        CSprite s;
        s.m_width = c.w;
        s.m_height = c.h;
        s.m_xOrigin = c.ox;
        s.m_yOrigin = c.oy;
        s.ComputeRadius();
        EXPECT_EQ(s.m_radius, c.radius) << c.w << "x" << c.h << " origin " << c.ox << "," << c.oy;
    }
}

TEST_F(SpriteLoadTest, ANewSpriteStartsEmptyAtThirtyFramesPerSecond) {
    // Built on the stack and not through the table, so the constructor alone decides these values.
    CSprite s;
    EXPECT_EQ(s.m_playbackSpeed, 30.0f);
    EXPECT_EQ(s.m_playbackSpeedType, PLAYBACK_SPEED_PER_SECOND);
    EXPECT_EQ(s.m_width, 1);
    EXPECT_EQ(s.m_height, 1);
    EXPECT_EQ(s.m_maskKind, SPRITE_MASK_PRECISE);
    EXPECT_TRUE(s.m_transparent);
    EXPECT_TRUE(s.m_preload);
    EXPECT_TRUE(s.m_maskPerFrame);
    EXPECT_FALSE(s.m_fromGameData);
}

TEST_F(SpriteLoadTest, AddedSpritesFollowTheLoadedOnesAndResetKeepsTheMapCapacity) {
    std::string sprites;
    for (int i = 0; i < 10; ++i) sprites += ".sprite s" + std::to_string(i) + " 4 4 frames=0\n";
    ASSERT_TRUE(Load(sprites)) << GameData_GetError();
    EXPECT_EQ(Sprite_AddEmpty(), 10);
    EXPECT_EQ(Sprite_AddEmpty(), 11);
    // The generated name ends in the sprite's index, and it goes into the name map like a loaded
    // one.
    EXPECT_STREQ(Sprite_GetName(10), "__newsprite10");
    EXPECT_STREQ(Sprite_GetName(11), "__newsprite11");
    EXPECT_EQ(Sprite_Find("__newsprite10"), 10);
    EXPECT_EQ(Sprite_Find("__newsprite11"), 11);
    EXPECT_EQ(Sprite_Find("s7"), 7);
    EXPECT_EQ(Sprite_Get(11)->m_index, 11);
    EXPECT_FALSE(Sprite_Get(11)->m_fromGameData);
    // Read before the reset, which drops the names and frees the slots but has to keep the map's
    // size.
    const int32_t capacity = Sprite_NameMapCapacity();
    EXPECT_GT(capacity, 8);
    Sprite_ResetTable();
    EXPECT_EQ(g_Sprites.count, 0);
    EXPECT_EQ(g_Sprites.items, nullptr);
    EXPECT_EQ(Sprite_Find("s7"), -1);
    EXPECT_EQ(Sprite_NameMapCapacity(), capacity);
    // Numbering starts again at 0, so the generated name repeats one that may have been in use
    // before the reset.
    EXPECT_EQ(Sprite_AddEmpty(), 0);
    EXPECT_STREQ(Sprite_GetName(0), "__newsprite0");
}

// Gives every name the same value, so only comparing the names themselves can tell the entries
// apart.
uint32_t SameHash(const char*) {
    return 0x1234;
}

TEST_F(SpriteLoadTest, NamesOfOneHashFindTheirOwnSprites) {
    ASSERT_TRUE(Load(".sprite first 4 4 frames=0\n.sprite second 4 4 frames=0\n.sprite third 4 4 frames=0\n"))
        << GameData_GetError();
    // Installed after three names are already in the map. They are still found below, so changing
    // the hash has to leave the existing entries reachable under the new values.
    Sprite_SetNameHashForTest(&SameHash);
    EXPECT_EQ(Sprite_Find("first"), 0);
    EXPECT_EQ(Sprite_Find("second"), 1);
    EXPECT_EQ(Sprite_Find("third"), 2);
    // The hash matches all the entries but the text matches none, so the search has to run past
    // them and end in -1.
    EXPECT_EQ(Sprite_Find("fourth"), -1);
    EXPECT_EQ(Sprite_AddEmpty(), 3);
    EXPECT_EQ(Sprite_Find("__newsprite3"), 3);
    EXPECT_EQ(Sprite_Find("second"), 1);
}

TEST_F(SpriteLoadTest, GetTPEWrapsTheFrameAndTellsEntriesFromTextures) {
    ASSERT_TRUE(Load(".sprite bmp 4 4 frames=0:1:2:3\n.sprite vec 4 4 version=3 kind=1 frames=0:1 " +
                     VectorBlock_Attribute(VectorBlock_EmptySWF(2, 4, 4)) + "\n"))
        << GameData_GetError();
    const CSprite* bmp = Sprite_Get(0);
    // The frame is wrapped into 0 to 3, negative numbers included: -1 gives 3, 4 gives 0 and -6
    // gives 2. A plain C++ remainder would give -2 for the last.
    EXPECT_EQ(bmp->GetTPE(-1), int64_t(reinterpret_cast<intptr_t>(Entry(3))));
    EXPECT_EQ(bmp->GetTPE(4), int64_t(reinterpret_cast<intptr_t>(Entry(0))));
    EXPECT_EQ(bmp->GetTPE(-6), int64_t(reinterpret_cast<intptr_t>(Entry(2))));
    // A vector sprite has no entry or texture to report for a frame, even though its record lists
    // texture-page entries.
    EXPECT_EQ(Sprite_Get(1)->GetTPE(0), -1);
    // Frames that are textures of the sprite's own.
    CSprite* own = Sprite_Get(Sprite_AddEmpty());
    own->m_frameCount = 2;
    own->m_textureCount = 2;
    own->m_pTextures = static_cast<int32_t*>(QX_MALLOC(2 * sizeof(int32_t)));
    // With textures of its own the sprite returns the texture number, not an address. Callers have
    // to tell the two apart, as both come back in the same int64_t.
    own->m_pTextures[0] = 5;
    own->m_pTextures[1] = 9;
    EXPECT_EQ(own->GetTPE(0), 5);
    EXPECT_EQ(own->GetTPE(-1), 9);
    own->m_pTextures[0] = -1; // no such textures to free
    own->m_pTextures[1] = -1;
    own->m_frameCount = 0;
    // With no frames there is nothing to wrap the number by, so the result is -1 before any
    // division by the count.
    EXPECT_EQ(own->GetTPE(0), -1);
}

TEST_F(SpriteLoadTest, TheFrameBoxIsTheEntrysTargetRectangle) {
    std::string error;
    // The entry is written out in full: source rectangle 0, 0, 10, 6, target rectangle 3, 4, 10,
    // 6, then the size 16 x 16 and the texture page. It replaces the usual eight pages, so Load is
    // not used.
    ASSERT_TRUE(
        m_image.Load(".project \"p\"\n.tpag 0 0 10 6 3 4 10 6 16 16 0\n.sprite s 16 16 frames=0\n", &error))
        << error;
    m_sprt = m_image.Chunk("SPRT");
    ASSERT_TRUE(SPRT_Load(m_sprt, Word(m_sprt - 4))) << GameData_GetError();
    float l, t, r, b;
    Sprite_Get(0)->GetFrameBox(0, &l, &t, &r, &b);
    EXPECT_EQ(l, 3.0f);
    EXPECT_EQ(t, 4.0f);
    // The entry stores a width and height, while the box has edges: 3 + 10 = 13 and 4 + 6 = 10.
    EXPECT_EQ(r, 13.0f);
    EXPECT_EQ(b, 10.0f);
    // The sprite has one frame. Unlike GetTPE, the box of a frame out of range is not wrapped
    // round to an existing one but comes back as zero.
    Sprite_Get(0)->GetFrameBox(1, &l, &t, &r, &b);
    EXPECT_EQ(r, 0.0f);
}

using collector_test::CollectorTest;

TEST_F(CollectorTest, NineSliceSettingsLiveThroughTheSpritesProxyUntilDetached) {
    CSprite* sprite = Sprite_Get(Sprite_AddEmpty());
    auto* settings = new CNineSliceData();
    AliveWatch settingsWatch(settings);
    sprite->SetNineSlice(settings);
    ASSERT_NE(sprite->m_pGCProxy, nullptr);
    // Sprite and proxy point at each other. The proxy is the collected object that keeps the
    // settings reachable on the sprite's behalf, which is why they survive the first collection.
    Sprite_GCProxy* proxy = sprite->m_pGCProxy;
    EXPECT_EQ(proxy->m_objectKind, OBJECT_KIND_CONTAINER);
    EXPECT_EQ(proxy->m_pSprite, sprite);
    AliveWatch proxyWatch(proxy);
    GC_Collect(4);
    EXPECT_TRUE(settingsWatch.Alive());
    EXPECT_TRUE(proxyWatch.Alive());
    EXPECT_EQ(sprite->m_pNineSlice, settings);

    // Detaching drops both pointers at once. The objects themselves are left for the collector,
    // which finds neither reachable in the next collection.
    sprite->SetNineSlice(nullptr);
    EXPECT_EQ(sprite->m_pGCProxy, nullptr);
    EXPECT_EQ(sprite->m_pNineSlice, nullptr);
    GC_Collect(4);
    EXPECT_FALSE(settingsWatch.Alive());
    EXPECT_FALSE(proxyWatch.Alive());
    EXPECT_EQ(GC_CheckHeap(), 0);
    // This fixture is not the one that empties the sprite table after each test, so the test does
    // it itself.
    Sprite_ResetTable();
}

TEST_F(CollectorTest, ClearingASpriteLetsItsSettingsGo) {
    CSprite* sprite = Sprite_Get(Sprite_AddEmpty());
    auto* settings = new CNineSliceData();
    AliveWatch settingsWatch(settings);
    sprite->SetNineSlice(settings);
    // The watch is set up before the reset, since the sprite and its pointer to the proxy are gone
    // afterwards.
    AliveWatch proxyWatch(sprite->m_pGCProxy);
    Sprite_ResetTable();
    GC_Collect(4);
    EXPECT_FALSE(settingsWatch.Alive());
    EXPECT_FALSE(proxyWatch.Alive());
}

TEST(SpriteNineSliceWithoutCollector, SettingsAreOwnedAndReplacedDirectly) {
    // The flag is global, so its value is kept and put back for the tests that follow.
    const bool saved = g_GCActive;
    g_GCActive = false;
    {
        // The inner block makes the destructor run while the collector is still off. Destroyed
        // after the flag is restored, the sprite would be released under the other ownership rule.
        CSprite sprite;
        sprite.SetNineSlice(new CNineSliceData());
        EXPECT_EQ(sprite.m_pGCProxy, nullptr);
        sprite.SetNineSlice(new CNineSliceData()); // the first is deleted (the leak check sees it)
        sprite.SetNineSlice(nullptr);
        EXPECT_EQ(sprite.m_pNineSlice, nullptr);
        sprite.SetNineSlice(new CNineSliceData()); // the destructor deletes it
    }
    g_GCActive = saved;
}

} // namespace

// A sprite owns the array of its frame pointers (a game-data sprite's entries stay the file
// image's; a run-time sprite's are its own); a sprite that shares another's array (a copy of a
// game-data sprite) leaves it to its owner. 80 frames make the array a block of its own beyond the
// small pools, whose release the memory manager's figures show; under AddressSanitizer a second
// free of it stops the test.
TEST_F(SpriteLoadTest, ClearingFreesTheFrameArrayOnlyForItsOwner) {
    constexpr int32_t kFrames = 80;
    std::string frames = "frames=0";
    // The remainder keeps each number within the eight texture-page entries, so the 80 frames
    // reuse them in turn.
    for (int32_t i = 1; i < kFrames; ++i) frames += ":" + std::to_string(i % 8);
    ASSERT_TRUE(Load(".sprite s 16 16 version=3 " + frames + "\n")) << GameData_GetError();
    CSprite* loaded = Sprite_Get(0);
    ASSERT_EQ(loaded->m_frameCount, kFrames);
    EXPECT_TRUE(loaded->m_ownsFrameArray);
    // The two flags are separate: the array was allocated for this sprite, but its entries point
    // into the image and must not be freed.
    EXPECT_FALSE(loaded->m_ownsFrames);

    // A run-time sprite with records of its own (their bytes are never read here).
    CSprite madeAtRunTime;
    madeAtRunTime.m_frameCount = kFrames;
    madeAtRunTime.m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(kFrames * sizeof(uint8_t*)));
    for (int32_t i = 0; i < kFrames; ++i) madeAtRunTime.m_ppFrames[i] = static_cast<uint8_t*>(QX_CALLOC(22));
    // m_ownsFrameArray is left unset here, so owning the records has to be enough for Clear to
    // free the array that holds them.
    madeAtRunTime.m_ownsFrames = true;
    madeAtRunTime.m_ownedFrameCount = kFrames;

    const uint64_t arrayBytes = kFrames * sizeof(uint8_t*);
    struct Case {
        const char* what;
        CSprite* owner;
    };
    const Case cases[] = {{"the array of a game-data sprite", loaded},
                          {"the array of a sprite that owns its records", &madeAtRunTime}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t* const second = c.owner->m_ppFrames[1];
        CSprite sharer;
        // Pointer and count are copied without either ownership flag, which is the state of a
        // sprite that borrows its frames.
        sharer.m_ppFrames = c.owner->m_ppFrames;
        sharer.m_frameCount = c.owner->m_frameCount;
        EXPECT_FALSE(sharer.m_ownsFrameArray);
        uint64_t before = MemoryManager::GetStats().bytesNow;
        sharer.Clear();
        EXPECT_EQ(MemoryManager::GetStats().bytesNow, before) << "the sharer freed nothing";
        // With the pointer gone, the sharer's destructor at the end of the pass has nothing left
        // to free either.
        EXPECT_EQ(sharer.m_ppFrames, nullptr);
        EXPECT_EQ(c.owner->m_ppFrames[1], second) << "the owner's array is intact";
        before = MemoryManager::GetStats().bytesNow;
        c.owner->Clear();
        // At least the array's bytes have to be returned, 80 x 8 = 640 with 64-bit pointers. More
        // is allowed, because the sprite made at run time gives back its records as well.
        EXPECT_LE(MemoryManager::GetStats().bytesNow + arrayBytes, before) << "the owner freed its array";
        // The null pointer matters because both sprites are cleared again later, one by the table
        // reset and one by its destructor.
        EXPECT_EQ(c.owner->m_ppFrames, nullptr);
        EXPECT_FALSE(c.owner->m_ownsFrameArray);
    }
}

} // namespace sprite_main_test
