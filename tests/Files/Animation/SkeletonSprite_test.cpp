// Skeleton sprites read from the game data (qxgame's skeleton blocks) and from files, and the
// sprite-level queries, without a renderer: game-data pages take their frames' entries.
#include "Files/Sprite/SkeletonSprite.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Sprite/SkeletonText.h"
#include "Files/Code/GameImage.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/FileAreas.h"
#include "support/GameImage.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/SkeletonFixture.h"
#include "support/TempDir.h"

namespace {

// A slot that two skins fill with "head" and one with "helmet".
const char* const kHeadJson =
    R"({"skeleton":{"spine":"4.1.00"},"bones":[{"name":"root"},{"name":"neck","parent":"root","x":3}],)"
    R"("slots":[{"name":"head","bone":"neck","attachment":"head"},{"name":"hat","bone":"root"}],)"
    R"("skins":[{"name":"default","attachments":{"head":{"head":{"width":2,"height":2}}}},)"
    R"({"name":"red","attachments":{"head":{"head":{"width":2,"height":2}}}},)"
    R"({"name":"knight","attachments":{"head":{"helmet":{"width":2,"height":2}}}}],)"
    R"("animations":{"nod":{},"shake":{}}})";
// Both regions carry the attachment names used in kHeadJson, so the attachments of all three skins
// find a region on this single 4 x 4 page.
const char* const kHeadAtlas =
    "head.png\nsize: 4, 4\nhead\n\tbounds: 0, 0, 2, 2\nhelmet\n\tbounds: 2, 2, 2, 2\n";

// Ten entries on pages 0..9, so that each frame names a texture of its own.
std::string Pages() {
    // Entry i differs from the others only in its last number, the texture, so a test can tell
    // from a texture id which entry a page was given.
    std::string s = ".project \"skeletons\"\n";
    for (int i = 0; i < 10; ++i) s += ".tpag 0 0 4 4 0 0 4 4 4 4 " + std::to_string(i) + "\n";
    return s;
}

// Load leaves the assembled image in m_image and the offset of its sprite chunk in m_sprt. Entry,
// Block and Patch work on these two, so they mean something only after a Load in the same test.
class SkeletonSpriteLoadTest : public ::testing::Test {
protected:
    // TearDown runs before the fixture's members are destroyed, so the sprite table is emptied
    // while the image it was loaded from still exists.
    void TearDown() override { Sprite_ResetTable(); }

    // Writes the texts to files and assembles the sprite lines (with @JSON and @ATLAS standing for
    // the files); the result of SPRT_Load.
    bool Load(const std::string& json, const std::string& atlas, std::string sprites) {
        // The file names are fixed, so a second Load in one test overwrites the texts of the
        // first.
        WriteWholeFile(m_dir.File("s.json"), json);
        WriteWholeFile(m_dir.File("s.atlas"), atlas);
        const std::string files = m_dir.File("s.json") + ":" + m_dir.File("s.atlas");
        // Every @FILES marker is replaced, so several sprite lines can share the same two texts.
        // The search restarts at the front each time and ends only because the inserted paths do
        // not contain the marker themselves.
        for (size_t at; (at = sprites.find("@FILES")) != std::string::npos;) sprites.replace(at, 6, files);
        std::string error;
        // A fatal gtest assertion needs a function returning void. This one returns bool, so a
        // failed assembly is recorded and the code runs on.
        EXPECT_TRUE(m_image.Load(Pages() + sprites, &error)) << error;
        m_sprt = m_image.Chunk("SPRT");
        uint32_t size = 0;
        // Chunk gives the offset of the chunk's content, and its length is the word just before
        // that, hence the minus 4.
        memcpy(&size, &m_image.game[m_sprt - 4], 4);
        return SPRT_Load(m_sprt, size);
    }
    // The chunk starts with a count word followed by one offset per entry, so the offset of entry
    // 3 is read at tpag + 16. The pointer leads into m_image's own bytes and must not be kept
    // across another Load.
    const uint8_t* Entry(uint32_t i) const {
        const uint32_t tpag = m_image.Chunk("TPAG");
        uint32_t at = 0;
        memcpy(&at, &m_image.game[tpag + 4 + 4 * i], 4);
        return m_image.game.data() + at;
    }
    // Neither the sprite nor its kind is checked here, so callers pass only indices of skeleton
    // sprites that were loaded.
    static SkeletonSpriteData* Data(int32_t sprite) {
        return static_cast<SkeletonSpriteData*>(Sprite_Get(sprite)->m_pSkeleton);
    }
    // The skeleton block of sprite i (after its frame list of n frames).
    uint32_t Block(uint32_t i, uint32_t frames) const {
        uint32_t record = 0;
        memcpy(&record, &m_image.game[m_sprt + 4 + 4 * i], 4);
        // The frame list starts 84 bytes into the record with a count word, then one word per
        // frame. With two frames the block therefore begins at record + 84 + 4 + 8 = record + 96.
        return record + 84 + 4 + 4 * frames;
    }
    // Overwrites one word in place, so no offset or chunk length in the image moves.
    void Patch(uint32_t at, uint32_t value) { memcpy(&m_image.game[at], &value, 4); }

    TempDir m_dir;
    TestGameImage m_image;
    uint32_t m_sprt = 0;
};

TEST_F(SkeletonSpriteLoadTest, PagesTakeTheFramesInOrderSizedByTheirRecordsAndExtraPagesReuseTheLast) {
    // The appended page is the third one of the atlas, while the sprite line gives only two frames
    // and two page sizes. That forces the last record to serve twice.
    const std::string atlas = SkeletonFixtureText("hero.atlas") + "\nhero3.png\nsize: 8, 8\n";
    RecordingSlot console(g_MainConsole);
    ASSERT_TRUE(Load(SkeletonFixtureText("hero.json"), atlas,
                     ".sprite hero 4 4 version=3 kind=2 frames=3:5 skeleton=@FILES pages=16:32,64:8\n"));
    const SkeletonSpriteData* d = Data(0);
    ASSERT_TRUE(SkeletonSprite_IsValid(d)) << console.Text();
    EXPECT_EQ(Sprite_Get(0)->m_kind, SPRITE_KIND_SKELETON);
    EXPECT_EQ(Sprite_Get(0)->m_frameCount, SPRITE_SKELETON_FRAMES);
    ASSERT_EQ(SkeletonSprite_GetAtlasPageCount(d), 3);
    const SkAtlasPage* p = d->atlas->pages;
    // Following next twice relies on the page count of 3 asserted just above.
    const SkAtlasPage* pages[3] = {p, p->next, p->next->next};
    const uint8_t* expected[3] = {Entry(3), Entry(5), Entry(5)};
    // The sizes come from the pages= list and replace those in the atlas text: the third page says
    // 8, 8 there but ends up 64 by 8, like the second.
    const int32_t sizes[3][2] = {{16, 32}, {64, 8}, {64, 8}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto* t = static_cast<const SkeletonPageTexture*>(pages[i]->rendererObject);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->entry, expected[i]);
        EXPECT_FALSE(t->borrowed);
        EXPECT_EQ(pages[i]->width, sizes[i][0]);
        EXPECT_EQ(pages[i]->height, sizes[i][1]);
        EXPECT_EQ(SkeletonSprite_GetAtlasPageTexture(d, i), GR_Texture_ReadPageEntry(expected[i]).texture);
    }
    // Pages 0 and 1 must differ for the next checks to mean anything. If they shared a texture,
    // falling back to the first page could not be told from staying on the last.
    EXPECT_NE(SkeletonSprite_GetAtlasPageTexture(d, 0), SkeletonSprite_GetAtlasPageTexture(d, 1));
    // Past the last page (and before the first): the first page's texture.
    EXPECT_EQ(SkeletonSprite_GetAtlasPageTexture(d, 3), SkeletonSprite_GetAtlasPageTexture(d, 0));
    EXPECT_EQ(SkeletonSprite_GetAtlasPageTexture(d, 1000), SkeletonSprite_GetAtlasPageTexture(d, 0));
    EXPECT_EQ(console.Count("Spine Error Detected"), 0u);
}

TEST_F(SkeletonSpriteLoadTest, TextsAreStoredScrambledAndTheKeyRestartsForTheAtlas) {
    const std::string json = SkeletonFixtureText("hero.json");
    ASSERT_TRUE(Load(json, SkeletonFixtureText("hero.atlas"),
                     ".sprite hero 4 4 version=3 kind=2 frames=0 skeleton=@FILES pages=4:4,4:4\n"));
    ASSERT_TRUE(SkeletonSprite_IsValid(Data(0)));
    // frames=0 names entry 0 and so makes a list of one frame, which is why Block gets 1. The
    // block's header is five words, 20 bytes, and the JSON text follows it directly.
    const uint8_t* texts = m_image.game.data() + Block(0, 1) + 20;
    // The stored texts differ from the plain ones and unscramble to them, each from the seed.
    EXPECT_NE(memcmp(texts, json.data(), json.size()), 0);
    // Unscrambling works in place, so it is done on a copy. The image's own bytes are compared
    // once more at the end of the test.
    std::vector<uint8_t> jsonCopy(texts, texts + json.size());
    SkeletonText_Unscramble(jsonCopy.data(), jsonCopy.size());
    EXPECT_EQ(std::string(jsonCopy.begin(), jsonCopy.end()), json);
    const std::string atlas = SkeletonFixtureText("hero.atlas");
    // The atlas text starts right after the last JSON byte, with nothing between them.
    // Unscrambling it in a call of its own succeeds only if its key does not continue from the
    // JSON.
    std::vector<uint8_t> atlasCopy(texts + json.size(), texts + json.size() + atlas.size());
    SkeletonText_Unscramble(atlasCopy.data(), atlasCopy.size());
    EXPECT_EQ(std::string(atlasCopy.begin(), atlasCopy.end()), atlas);
    // One byte: only the seed comes off. Two bytes: the second loses seed x (seed + 1).
    uint8_t one[1] = {uint8_t(kSkeletonTextSeed + 7)};
    SkeletonText_Unscramble(one, 1);
    EXPECT_EQ(one[0], 7);
    // The casts keep the low eight bits, so the expected plain bytes 1 and 2 come out modulo 256
    // even where the product of the seeds is larger than a byte.
    uint8_t two[2] = {uint8_t(kSkeletonTextSeed + 1),
                      uint8_t(kSkeletonTextSeed * (kSkeletonTextSeed + 1) + 2)};
    SkeletonText_Unscramble(two, 2);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 2);
    // The loader read a copy: the image keeps the scrambled bytes.
    EXPECT_NE(memcmp(texts, json.data(), json.size()), 0);
}

TEST_F(SkeletonSpriteLoadTest, AnInvalidSkeletonIsReportedFramedAndLoadingGoesOn) {
    RecordingSlot console(g_MainConsole);
    // Two broken sprites in a row followed by a plain one show that an error neither stops the
    // chunk nor spills over into the next report.
    ASSERT_TRUE(Load("{\"bones\": [", SkeletonFixtureText("hero.atlas"),
                     ".sprite broken 4 4 version=3 kind=2 frames=0 skeleton=@FILES pages=4:4,4:4\n"
                     ".sprite again 4 4 version=3 kind=2 frames=0 skeleton=@FILES pages=4:4,4:4\n"
                     ".sprite plain 4 4 version=3 frames=1\n"));
    // A sprite whose skeleton could not be read keeps its kind and frame count and still has a
    // data object. Code using it must ask SkeletonSprite_IsValid rather than go by the kind.
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Sprite_Get(i)->m_kind, SPRITE_KIND_SKELETON);
        EXPECT_EQ(Sprite_Get(i)->m_frameCount, SPRITE_SKELETON_FRAMES);
        EXPECT_FALSE(SkeletonSprite_IsValid(Data(i)));
    }
    EXPECT_EQ(Sprite_Get(2)->m_frameCount, 1);
    const std::string bangs(77, '!');
    // This is the error left by the second sprite. It can stand in the first sprite's expected
    // report as well because both sprites read the same JSON text.
    const std::string reader = g_SkeletonLastError;
    // With an empty reader error the searches below would match a report that gives no reason at
    // all.
    ASSERT_FALSE(reader.empty());
    const std::string framed = bangs + "\n" + bangs + "\nSpine Error Detected: broken - " + reader + "\n" +
                               bangs + "\n" + bangs + "\n";
    EXPECT_NE(console.Text().find(framed), std::string::npos) << console.Text();
    // The second report quotes the reader again, not the first report.
    EXPECT_NE(console.Text().find("Spine Error Detected: again - " + reader + "\n"), std::string::npos)
        << console.Text();
    EXPECT_EQ(console.Count("Spine Error Detected"), 2u);
    EXPECT_EQ(std::string(g_SkeletonLastError).find("Spine Error Detected"), std::string::npos);
}

TEST_F(SkeletonSpriteLoadTest, AnAtlasFailingAfterAPageGivesThatPageBackAndIsReported) {
    // The first page reaches the page hook before the second page's size fails to read.
    RecordingSlot console(g_MainConsole);
    // The JSON and both page records are good, so the unreadable size in the atlas text is the
    // only cause of the failure.
    ASSERT_TRUE(Load(SkeletonFixtureText("hero.json"), "a.png\nsize: 4, 4\n\nb.png\nsize: nope\n",
                     ".sprite torn 4 4 version=3 kind=2 frames=0:1 skeleton=@FILES pages=4:4,4:4\n"));
    // No half-read atlas is kept: after the failure the pointer is null, although the first page
    // had been read.
    EXPECT_EQ(Data(0)->atlas, nullptr);
    EXPECT_FALSE(SkeletonSprite_IsValid(Data(0)));
    EXPECT_NE(std::string(g_SkeletonLastError).find("atlas"), std::string::npos) << g_SkeletonLastError;
    EXPECT_EQ(console.Count("Spine Error Detected: torn - atlas"), 1u) << console.Text();
}

TEST_F(SkeletonSpriteLoadTest, BlockVersionsFourAndAboveLoadNoSkeletonButTheFramedReport) {
    RecordingSlot console(g_MainConsole);
    // Both texts are the good ones, so the block version alone decides that no skeleton is made.
    // The plain sprite after it shows that loading carries on.
    ASSERT_TRUE(Load(SkeletonFixtureText("hero.json"), SkeletonFixtureText("hero.atlas"),
                     ".sprite future 4 4 version=3 kind=2 frames=0 skeleton=@FILES pages=4:4 skelversion=4\n"
                     ".sprite next 4 4 version=3 frames=1\n"));
    EXPECT_EQ(Sprite_Get(0)->m_kind, SPRITE_KIND_SKELETON);
    EXPECT_FALSE(SkeletonSprite_IsValid(Data(0)));
    // The page count can be asked of data that holds no skeleton and is then 0.
    EXPECT_EQ(SkeletonSprite_GetAtlasPageCount(Data(0)), 0);
    EXPECT_EQ(console.Count("Spine Error Detected: future - "), 1u);
    EXPECT_TRUE(Sprite_Exists(1));
}

TEST_F(SkeletonSpriteLoadTest, LengthsAndPageCountsPastTheImageAreLoadErrorsNamingTheOffset) {
    struct Case {
        const char* what;
        uint32_t field; // block-relative
        uint32_t value;
        // Zero is a marker, not an offset: the expected position then depends on the lengths of
        // the texts and is worked out in the loop.
        uint32_t named; // block-relative offset the message names
    };
    // The large values also cover narrow arithmetic. A JSON length of 100 plus an atlas length of
    // 0xFFFFFFF0 is 84 in 32 bits, which would seem to fit, and 0xFFFFFF00 read as a signed number
    // is -256.
    const Case cases[] = {
        {"a JSON length past the image", 8, 0xFFFFFF00u, 20},
        {"an atlas length past the image", 12, 0x7FFFFF00u, 20},
        {"both lengths adding up past 32 bits", 12, 0xFFFFFFF0u, 20},
        {"a page count past the image", 16, 0x40000000u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case first loads the untouched image, which proves that the patched word alone
        // makes the second load fail.
        ASSERT_TRUE(Load(SkeletonFixtureText("hero.json"), SkeletonFixtureText("hero.atlas"),
                         ".sprite hero 4 4 version=3 kind=2 frames=0:1 skeleton=@FILES pages=4:4,4:4\n"));
        // The table is emptied so that the final check for sprite 0 tells about the second load
        // and not about the first.
        Sprite_ResetTable();
        // frames=0:1 is a list of two entries, so the block lies behind two frame words.
        const uint32_t block = Block(0, 2);
        uint32_t json = 0, atlas = 0;
        memcpy(&json, &m_image.game[block + 8], 4);
        memcpy(&atlas, &m_image.game[block + 12], 4);
        Patch(block + c.field, c.value);
        uint32_t size = 0;
        memcpy(&size, &m_image.game[m_sprt - 4], 4);
        EXPECT_FALSE(SPRT_Load(m_sprt, size));
        const std::string message = GameData_GetError();
        EXPECT_NE(message.find("SPRT"), std::string::npos) << message;
        // The page records follow both texts, so a bad page count is reported at block + 20 + json
        // + atlas. A bad length is reported at block + 20, where the texts start, even if it is
        // the atlas length.
        const uint32_t named = c.named != 0 ? block + c.named : block + 20 + json + atlas;
        EXPECT_NE(message.find(std::to_string(named)), std::string::npos) << message;
        EXPECT_FALSE(Sprite_Exists(0));
        Sprite_ResetTable();
    }
}

TEST_F(SkeletonSpriteLoadTest, SlotAttachmentNamesAreEachSkinsNamesSortedOnce) {
    ASSERT_TRUE(Load(kHeadJson, kHeadAtlas,
                     ".sprite head 4 4 version=3 kind=2 frames=0 skeleton=@FILES pages=4:4\n"));
    const SkeletonSpriteData* d = Data(0);
    ASSERT_TRUE(SkeletonSprite_IsValid(d)) << g_SkeletonLastError;
    // The default and red skins both fill the slot with "head", yet the name is given once.
    // "helmet" comes from the knight skin alone.
    EXPECT_EQ(SkeletonSprite_GetSlotAttachmentNames(d, "head"), (std::vector<std::string>{"head", "helmet"}));
    // "hat" is a slot that no skin fills and "nothing" is not a slot at all; both give an empty
    // list.
    EXPECT_TRUE(SkeletonSprite_GetSlotAttachmentNames(d, "hat").empty());
    EXPECT_TRUE(SkeletonSprite_GetSlotAttachmentNames(d, "nothing").empty());
    EXPECT_FALSE(SkeletonSprite_GetPremultiplied(d));
}

TEST_F(SkeletonSpriteLoadTest, ListsAppendTheDatasNamesInOrder) {
    ASSERT_TRUE(Load(kHeadJson, kHeadAtlas,
                     ".sprite head 4 4 version=3 kind=2 frames=0 skeleton=@FILES pages=4:4\n"));
    const SkeletonSpriteData* d = Data(0);
    // The four list functions share one signature, so a single loop can check them through a
    // pointer.
    struct Case {
        void (*list)(const SkeletonSpriteData*, int32_t);
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {&SkeletonSprite_ListAnimations, {"nod", "shake"}},
        {&SkeletonSprite_ListSkins, {"default", "red", "knight"}},
        {&SkeletonSprite_ListBones, {"root", "neck"}},
        {&SkeletonSprite_ListSlots, {"head", "hat"}},
    };
    for (const Case& c : cases) {
        const int32_t list = DsList_Create();
        c.list(d, list);
        // Null data must append nothing. The call goes to the same list, so any extra item would
        // break the exact comparison below.
        c.list(nullptr, list);
        std::vector<std::string> got;
        for (int32_t i = 0; i < DsList_Find(list)->count; ++i) {
            const RValue* item = DsList_Find(list)->GetItem(i);
            ASSERT_EQ(RValue_Kind(item), VALUE_STRING);
            got.emplace_back(RValue_StringText(item));
        }
        EXPECT_EQ(got, c.names);
        DsList_Destroy(list);
    }
    const int32_t list = DsList_Create();
    // Unlike the name lists, this one is filled with map handles, one map for each slot, stored as
    // numbers. The loop converts each back to a map index and destroys the map before the list
    // goes.
    SkeletonSprite_ListSlotData(d, list);
    ASSERT_EQ(DsList_Find(list)->count, 2);
    const struct {
        const char* name;
        const char* bone;
        const char* attachment;
    } slots[2] = {{"head", "neck", "head"}, {"hat", "root", "(none)"}};
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t map = int32_t(DsList_Find(list)->GetItem(i)->val);
        EXPECT_EQ(DsMapText(map, "name"), slots[i].name);
        EXPECT_EQ(DsMapText(map, "bone"), slots[i].bone);
        EXPECT_EQ(DsMapText(map, "attachment"), slots[i].attachment);
        DsMap_Destroy(map);
    }
    DsList_Destroy(list);
}

TEST(SkeletonSpritePaths, SplitKeepsTheSeparatorAndDropsTheExtension) {
    // Only the last extension is dropped, so hero.v2.json keeps ".v2", and a dot in a directory
    // name is not taken for one. Either kind of slash ends the directory.
    const struct {
        const char* path;
        const char* directory;
        const char* base;
    } cases[] = {
        {"art/hero.json", "art/", "hero"}, {"a\\b/hero.v2.json", "a\\b/", "hero.v2"},
        {"hero.json", "", "hero"},         {"dir.d/hero", "dir.d/", "hero"},
        {"/abs/x.json", "/abs/", "x"},     {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string directory, base;
        SkeletonSprite_SplitPath(c.path, &directory, &base);
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(base, c.base) << c.path;
    }
}

TEST(SkeletonSpritePaths, PageNamesLeavingTheAtlasDirectoryAreRefused) {
    // Two dots count only as a whole path component: "..page.png" and "a..b/p.png" pass,
    // "sub/../../p.png" does not. A leading slash of either kind and an empty name are refused as
    // well.
    const struct {
        const char* name;
        bool allowed;
    } cases[] = {
        {"page.png", true},
        {"sub/page.png", true},
        {"..page.png", true},
        {"a..b/p.png", true},
        {"../page.png", false},
        {"sub/../../p.png", false},
        {"..\\p.png", false},
        {"/etc/passwd", false},
        {"\\share\\p.png", false},
        {"..", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SkeletonSprite_PageNameAllowed(c.name), c.allowed) << c.name;
}

// Files: the synchronous load reports the first region and page, then the skin or the reader's error.
class SkeletonSpriteFilesTest : public ::testing::Test {
protected:
    // This runs after failed loads too, and after a test that has already freed its data, which is
    // why that test puts a fresh value into m_data afterwards.
    void TearDown() override { SkeletonSprite_Free(&m_data); }
    FileAreas m_areas;
    SkeletonSpriteData m_data;
};

TEST_F(SkeletonSpriteFilesTest, ASynchronousLoadPrintsTheFirstRegionAndPageThenTheDefaultSkin) {
    // Pages without image files: the console lines and the data do not need them.
    m_areas.PutBundle("art/hero.json", SkeletonFixtureText("hero.json"));
    // The skeleton lies in the bundle and its atlas in the save area, so the two files are looked
    // up separately. Only the JSON path is passed on; the atlas name is derived from it.
    m_areas.PutSave("art/hero.atlas", SkeletonFixtureText("hero.atlas"));
    RecordingSlot console(g_MainConsole);
    EXPECT_TRUE(SkeletonSprite_LoadFromFiles(&m_data, "art/hero.json", -1));
    EXPECT_TRUE(SkeletonSprite_IsValid(&m_data));
    // The whole console text is compared, so the order of the lines counts and one further message
    // would fail the test.
    EXPECT_EQ(console.Text(), "First region name: body, x: 0, y: 0\nFirst page name: hero.png, size: 4, 4\n"
                              "Default skin name: default\n");
    // Without image files no page enters the texture table, and asking for the page's texture
    // gives -1 although the skeleton itself is valid.
    EXPECT_EQ(g_SkeletonPageTable.count, 0);
    EXPECT_EQ(SkeletonSprite_GetAtlasPageTexture(&m_data, 0), -1);
}

TEST_F(SkeletonSpriteFilesTest, AFailedReadPrintsTheReadersErrorAndMissingFilesFail) {
    // The text is well-formed JSON with a number where the bone's name belongs, so the error comes
    // from reading the skeleton.
    m_areas.PutSave("bad.json", "{\"bones\": [ { \"name\": 3 } ]}");
    m_areas.PutSave("bad.atlas", "");
    RecordingSlot console(g_MainConsole);
    EXPECT_FALSE(SkeletonSprite_LoadFromFiles(&m_data, "bad.json", -1));
    // A failed load leaves its reader in the data, because the error text belongs to it. That text
    // is used in the comparison below, so the data may be freed only after it.
    ASSERT_NE(m_data.json, nullptr);
    ASSERT_NE(m_data.json->error, nullptr);
    // An atlas without regions or pages still names them, as "(none)".
    EXPECT_EQ(console.Text(), std::string("First region name: (none), x: 0, y: 0\n"
                                          "First page name: (none), size: 0, 0\n"
                                          "Error: ") +
                                  m_data.json->error + "\n");
    SkeletonSprite_Free(&m_data);
    console.Clear();
    m_data = SkeletonSpriteData();
    EXPECT_FALSE(SkeletonSprite_LoadFromFiles(&m_data, "missing.json", -1));
    // This time the skeleton file exists but no atlas lies beside it, which fails just like having
    // neither file.
    m_areas.PutSave("lonely.json", SkeletonFixtureText("hero.json"));
    EXPECT_FALSE(SkeletonSprite_LoadFromFiles(&m_data, "lonely.json", -1));
    // The console was cleared after the first part, so an empty text shows that absent files are
    // reported by the return value alone.
    EXPECT_EQ(console.Text(), "");
    EXPECT_FALSE(SkeletonSprite_IsValid(&m_data));
}

TEST_F(SkeletonSpriteFilesTest, DataWithoutADefaultSkinSaysNone) {
    m_areas.PutSave("bare.json", R"({"bones":[{"name":"root"}],"animations":{"idle":{}}})");
    // The atlas was written for another skeleton, which does no harm here: the bare data has no
    // attachments that would look for a region.
    m_areas.PutSave("bare.atlas", kHeadAtlas);
    RecordingSlot console(g_MainConsole);
    EXPECT_TRUE(SkeletonSprite_LoadFromFiles(&m_data, "bare.json", -1));
    EXPECT_NE(console.Text().find("Default skin name: (none)\n"), std::string::npos) << console.Text();
}

} // namespace
