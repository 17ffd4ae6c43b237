// Texture groups: the group chunk read over images whose every offset is chosen, the remap of the
// texture lists to slots and the pages told their group, lookups, and the status a group reports
// from its pages.
#include "Files/Graphics/TextureGroup.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/GameImage.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "qxgame/QxGame.h"
#include "support/BatchVertices.h"
#include "support/RecordingConsoles.h"

namespace {

// An image built word by word; offsets are byte offsets from its start.
class ImageBuilder {
public:
    ImageBuilder() { Word(0); } // offset 0 means "none" in the records
    uint32_t Here() const { return uint32_t(m_bytes.size()); }
    // Appends one word and returns its offset. The offset is taken before the buffer grows, and
    // the address is computed after it, since resizing may move the bytes.
    uint32_t Word(uint32_t w) {
        const uint32_t at = Here();
        m_bytes.resize(m_bytes.size() + 4);
        memcpy(m_bytes.data() + at, &w, 4);
        return at;
    }
    // Returns the offset of the first word. An empty list writes nothing and returns the current
    // end.
    uint32_t Words(const std::vector<uint32_t>& words) {
        const uint32_t at = Here();
        for (uint32_t w : words) Word(w);
        return at;
    }
    // Writes the text with its terminating zero, then pads to a multiple of four so that the words
    // after it stay aligned: "Level" takes 6 bytes and is padded to 8.
    uint32_t Text(const std::string& text) {
        const uint32_t at = Here();
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        m_bytes.push_back(0);
        while (m_bytes.size() % 4 != 0) m_bytes.push_back(0);
        return at;
    }
    // Overwrites a word that has already been written. The offset is not checked, so it must come
    // from an earlier append.
    void Set(uint32_t at, uint32_t w) { memcpy(m_bytes.data() + at, &w, 4); }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

struct GroupSpec {
    std::string name;
    std::string directory; // "" for none
    uint32_t loadType;
    // Page indices as the image stores them; loading the pages turns them into runtime slots.
    std::vector<uint32_t> textures;
};

class TextureGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        GR_Texture_ClearTable();
        TextureLoadManager_Create();
    }
    // The image is withdrawn last, after the tables read from it have been released. Its bytes are
    // members of the fixture, so they still exist at this point.
    void TearDown() override {
        TexturePage_Forget();
        TextureGroup_Free();
        GR_Texture_FreeAll();
        GameData_SetImage(nullptr, 0);
    }

    // Appends a TGIN chunk body (version, the groups) and returns its offset and size.
    uint32_t AddGroups(uint32_t version, const std::vector<GroupSpec>& groups, uint32_t* size) {
        // Texts and lists are written before the record that points at them, because a record
        // holds their offsets. The records' own offsets are collected here for the table in the
        // chunk body.
        std::vector<uint32_t> records;
        for (const GroupSpec& g : groups) {
            const uint32_t name = m_image.Text(g.name);
            const uint32_t dir = g.directory.empty() ? 0 : m_image.Text(g.directory);
            const uint32_t ext = m_image.Text(".png");
            // A list in the image is its count followed by its entries, so textures {1, 2} are
            // stored as 2, 1, 2.
            std::vector<uint32_t> list = {uint32_t(g.textures.size())};
            list.insert(list.end(), g.textures.begin(), g.textures.end());
            const uint32_t textures = m_image.Words(list);
            // Every group gets the same two sprites, 7 and 9, and shares one empty list between
            // fonts and tile sets.
            const uint32_t sprites = m_image.Words({2, 7, 9});
            const uint32_t none = m_image.Words({0});
            // Eight words, addressed by number in the error tests: 0 name, 1 directory, 2
            // extension, 3 load type, 4 textures, 5 sprites, 6 fonts, 7 tile sets.
            records.push_back(m_image.Words({name, dir, ext, g.loadType, textures, sprites, none, none}));
        }
        // The body holds the version at +0, the group count at +4 and one record offset per group
        // from +8 on. The size handed back covers just this body; records, lists and texts lie
        // before it in the image.
        const uint32_t at = m_image.Words({version, uint32_t(groups.size())});
        for (uint32_t r : records) m_image.Word(r);
        *size = m_image.Here() - at;
        return at;
    }
    // Appends a TXTR chunk body of count external pages and returns its offset and size.
    uint32_t AddPages(uint32_t count, uint32_t* size) {
        std::vector<uint32_t> records;
        for (uint32_t i = 0; i < count; ++i) records.push_back(m_image.Words({0, 0, 0, 8, 8, i, 0}));
        // Same shape as the group chunk but without a version: the count, then one offset per page
        // record.
        const uint32_t at = m_image.Word(count);
        for (uint32_t r : records) m_image.Word(r);
        *size = m_image.Here() - at;
        return at;
    }
    // Passes a raw pointer into the builder's vector. Call it after the last append, since growing
    // the vector may move the bytes away from that pointer.
    void UseImage() { GameData_SetImage(m_image.Bytes().data(), uint32_t(m_image.Bytes().size())); }

    // Groups over pages (runtime slot 0 first, so page i has slot i + 1), groups read first.
    void LoadGroupsAndPages(const std::vector<GroupSpec>& groups, uint32_t pages) {
        GR_Texture_WrapNative(nullptr, 1, 1); // the renderer's white pixel takes slot 0
        uint32_t groupSize = 0, pageSize = 0;
        // Both chunks are appended before the image is handed over; their offsets stay valid while
        // the buffer grows.
        const uint32_t tgin = AddGroups(1, groups, &groupSize);
        const uint32_t txtr = AddPages(pages, &pageSize);
        UseImage();
        ASSERT_TRUE(TGIN_Load(tgin, groupSize)) << GameData_GetError();
        ASSERT_TRUE(TXTR_Load(txtr, pageSize)) << GameData_GetError();
    }

    // Assembles source and hands its game image to the tables; the offset and size of a chunk.
    void UseAssembled(const std::string& source) {
        qxgame::Image image;
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
        // The assembled bytes are copied into a member because the local image ends with this
        // function while the tables go on reading from the pointer.
        m_assembled = image.game;
        GameData_SetImage(m_assembled.data(), uint32_t(m_assembled.size()));
    }
    // Walks the chunks, each a four-letter tag, a 32-bit size and a body, starting behind the
    // 8-byte file header. On a match it gives the offset of the body, not of the tag; without one
    // it returns false and leaves the outputs untouched.
    bool AssembledChunk(const char* tag, uint32_t* at, uint32_t* size) const {
        for (size_t i = 8; i + 8 <= m_assembled.size();) {
            uint32_t n = 0;
            memcpy(&n, &m_assembled[i + 4], 4);
            if (memcmp(&m_assembled[i], tag, 4) == 0) {
                *at = uint32_t(i + 8);
                *size = n;
                return true;
            }
            // Steps over the tag, the size and the body: a chunk at 8 with 100 bytes of body is
            // followed by one at 116.
            i += 8 + size_t(n);
        }
        return false;
    }

    ImageBuilder m_image;
    std::vector<uint8_t> m_assembled;
    RecordingConsoles m_consoles;
};

TEST_F(TextureGroupTest, AnAssembledGroupChunkLoadsWithItsTextsListsAndPages) {
    GR_Texture_WrapNative(nullptr, 1, 1); // slot 0: page i has slot i + 1
    // Three pages and three groups. The second group lists its textures on two lines, which add up
    // to one list: 2, 1 and then 9.
    UseAssembled(".texture 8 8\n.texture 8 8 ingroup=0\n.texture 8 8 ingroup=1\n"
                 ".texgroup __Qx__Default\n.grouptextures 0\n"
                 ".texgroup grp dir=pages ext=.qoif dynamic\n.grouptextures 2 1\n"
                 ".groupsprites 4 5 6\n.groupfonts 7\n.grouptilesets 8 9\n.grouptextures 9\n"
                 ".texgroup Level type=0 ext=\"\"\n");
    uint32_t tgin = 0, tginSize = 0, txtr = 0, txtrSize = 0;
    ASSERT_TRUE(AssembledChunk("TGIN", &tgin, &tginSize));
    ASSERT_TRUE(AssembledChunk("TXTR", &txtr, &txtrSize));
    ASSERT_TRUE(TGIN_Load(tgin, tginSize)) << GameData_GetError();
    ASSERT_TRUE(TXTR_Load(txtr, txtrSize)) << GameData_GetError();
    ASSERT_EQ(g_TextureGroups.count, 3);

    struct Case {
        const char* name;
        const char* directory; // null: none
        const char* extension;
        int32_t loadType;
        std::vector<int32_t> textures, sprites, fonts, tilesets;
    };
    const Case cases[] = {
        {"__Qx__Default", nullptr, nullptr, 0, {1}, {}, {}, {}},
        // Pages 2 and 1 become slots 3 and 2; 9 names no page and stays.
        {"grp", "pages", ".qoif", 1, {3, 2, 9}, {4, 5, 6}, {7}, {8, 9}},
        {"Level", nullptr, "", 0, {}, {}, {}, {}},
    };
    for (int32_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const TextureGroup* g = TextureGroup_Get(i);
        ASSERT_NE(g, nullptr);
        EXPECT_STREQ(g->name, c.name);
        // Gives null a text of its own, so that a missing extension (group 0) and an empty one
        // (group Level) do not compare equal.
        const auto text = [](const char* t) { return t != nullptr ? std::string(t) : std::string("<null>"); };
        EXPECT_EQ(text(g->directory), text(c.directory));
        EXPECT_EQ(text(g->extension), text(c.extension));
        EXPECT_EQ(g->loadType, c.loadType);
        // Before any page is looked at, a group of load type 0 counts as loaded and a dynamic one
        // does not.
        EXPECT_EQ(g->loaded, c.loadType == 0);
        EXPECT_EQ(std::vector<int32_t>(g->textures, g->textures + g->textureCount), c.textures);
        // Unlike the texture list, which is read directly as slots, these lists are read through
        // the accessor and keep the numbers given in the source.
        const auto list = [](const int32_t* items, int32_t count) {
            std::vector<int32_t> v;
            for (int32_t k = 0; k < count; ++k) v.push_back(TextureGroup_ListEntry(items, k));
            return v;
        };
        EXPECT_EQ(list(g->sprites, g->spriteCount), c.sprites);
        EXPECT_EQ(list(g->fonts, g->fontCount), c.fonts);
        EXPECT_EQ(list(g->tilesets, g->tilesetCount), c.tilesets);
        int32_t found = -1;
        EXPECT_EQ(TextureGroup_FindByName(c.name, &found), g);
        EXPECT_EQ(found, i);
    }
    EXPECT_EQ(GR_Texture_GetEntry(1)->groupIndex, 0);
    EXPECT_EQ(GR_Texture_GetEntry(1)->inDefaultGroup, 1);
    EXPECT_EQ(GR_Texture_GetEntry(3)->groupIndex, 1);
    // The index comes from the page's own ingroup=1, not from its place in the group's texture
    // list, where slot 3 stands first.
    EXPECT_EQ(GR_Texture_GetEntry(3)->indexInGroup, 1u);
    EXPECT_EQ(GR_Texture_GetEntry(3)->inDefaultGroup, 0);
    // The search ignores letter case, and the index output may be null when the caller has no use
    // for it.
    EXPECT_EQ(TextureGroup_FindByName("GRP", nullptr), TextureGroup_Get(1));
}

// Two outcomes leave the table empty: a later version is accepted and skipped, so loading
// succeeds, while a bad offset or a missing name makes loading fail with an error. Offset +8 in
// the chunk is the first entry of the record table, after version and count.
TEST_F(TextureGroupTest, AssembledGroupChunksOfALaterVersionOrWithBadOffsetsLoadNoGroups) {
    struct Case {
        const char* what;
        const char* extra;
        bool loads;
    };
    const Case cases[] = {
        {"version 2", ".tginversion 2\n", true},
        {"a record outside the image", ".patch chunk.TGIN+8 0x7FFFFFF0\n", false},
        // The one record follows its offset: its first word is the name.
        {"no name", ".patch chunk.TGIN+12 0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseAssembled(std::string(".texgroup Level dynamic\n.grouptextures 0\n") + c.extra);
        uint32_t tgin = 0, size = 0;
        ASSERT_TRUE(AssembledChunk("TGIN", &tgin, &size));
        EXPECT_EQ(TGIN_Load(tgin, size), c.loads) << GameData_GetError();
        EXPECT_EQ(g_TextureGroups.count, 0);
        if (!c.loads) {
            // A failed load must name the chunk it was reading.
            EXPECT_NE(std::string(GameData_GetError()).find("TGIN chunk"), std::string::npos);
        }
    }
}

TEST_F(TextureGroupTest, GroupsAreReadWithTheirTextsAndLists) {
    uint32_t size = 0;
    const uint32_t at = AddGroups(1, {{"__Qx__", "", 0, {0}}, {"Level", "lvl", 1, {1, 2}}}, &size);
    UseImage();
    ASSERT_TRUE(TGIN_Load(at, size)) << GameData_GetError();
    ASSERT_EQ(g_TextureGroups.count, 2);
    const TextureGroup* level = TextureGroup_Get(1);
    ASSERT_NE(level, nullptr);
    EXPECT_STREQ(level->name, "Level");
    EXPECT_STREQ(level->directory, "lvl");
    EXPECT_STREQ(level->extension, ".png");
    EXPECT_EQ(level->loadType, 1);
    EXPECT_FALSE(level->loaded);
    // Load type 0 marks the group as loaded although this image has no pages at all.
    EXPECT_TRUE(TextureGroup_Get(0)->loaded);
    // Offset 0 in the record comes back as a null pointer, not as an empty text.
    EXPECT_EQ(TextureGroup_Get(0)->directory, nullptr);
    ASSERT_EQ(level->textureCount, 2);
    // No pages are loaded in this test, so the list still holds the page index 2 and not slot 3.
    EXPECT_EQ(level->textures[1], 2);
    ASSERT_EQ(level->spriteCount, 2);
    EXPECT_EQ(TextureGroup_ListEntry(level->sprites, 1), 9);
    EXPECT_EQ(level->fontCount, 0);
    EXPECT_EQ(TextureGroup_Get(2), nullptr);
    EXPECT_EQ(TextureGroup_Get(-1), nullptr);
}

TEST_F(TextureGroupTest, ALaterVersionLeavesTheTableEmpty) {
    uint32_t size = 0;
    const uint32_t at = AddGroups(2, {{"Level", "", 1, {0}}}, &size);
    UseImage();
    // The chunk is accepted, so a game with a later version still starts; lookups then behave as
    // they do for an index out of range.
    ASSERT_TRUE(TGIN_Load(at, size));
    EXPECT_EQ(g_TextureGroups.count, 0);
    EXPECT_EQ(TextureGroup_FindByName("Level", nullptr), nullptr);
    EXPECT_EQ(TextureGroup_GetStatus(0), -1);
}

TEST_F(TextureGroupTest, OffsetsAndCountsOutsideTheImageAreLoadErrors) {
    struct Case {
        const char* what;
        int word; // word of the first group record to break (-1: the group count)
        uint32_t value;
    };
    // Several values are picked to wrap in 32-bit arithmetic. A count of 0x40000000 times 4 bytes
    // is 2^32, which becomes 0, and 0xFFFFFFFC plus 4 is 0 as well, so a bounds check on the
    // wrapped sum would let them pass.
    const Case cases[] = {
        {"group count", -1, 0x40000000u}, {"name", 0, 0xFFFFFF00u},     {"directory", 1, 0x7FFFFFF0u},
        {"texture list", 4, 0xFFFFFFF0u}, {"sprite list", 5, 0x10000000u}, {"tile-set list", 7, 0xFFFFFFFCu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new image, since the previous one was damaged on purpose.
        m_image = ImageBuilder();
        uint32_t size = 0;
        const uint32_t at = AddGroups(1, {{"Level", "dir", 1, {0, 1}}}, &size);
        uint32_t record = 0;
        // The word at +8 of the body is the offset of the only record; the case's word number is
        // counted from there.
        memcpy(&record, m_image.Bytes().data() + at + 8, 4);
        if (c.word < 0) {
            m_image.Set(at + 4, c.value);
        } else {
            m_image.Set(record + 4 * uint32_t(c.word), c.value);
        }
        UseImage();
        EXPECT_FALSE(TGIN_Load(at, size));
        EXPECT_NE(std::string(GameData_GetError()).find("TGIN chunk"), std::string::npos) << GameData_GetError();
        // A failed load must not leave a half-read group behind.
        EXPECT_EQ(g_TextureGroups.count, 0);
    }
    // A texture list whose count runs past the image.
    m_image = ImageBuilder();
    uint32_t size = 0;
    const uint32_t at = AddGroups(1, {{"Level", "", 1, {0}}}, &size);
    uint32_t record = 0, list = 0;
    memcpy(&record, m_image.Bytes().data() + at + 8, 4);
    // Byte 16 of the record is word 4, the offset of the texture list, whose first word is the
    // count.
    memcpy(&list, m_image.Bytes().data() + record + 16, 4);
    // Here the list's offset is valid and only its length is wrong: 0x20000000 entries of 4 bytes
    // would need 2 GiB.
    m_image.Set(list, 0x20000000u);
    UseImage();
    EXPECT_FALSE(TGIN_Load(at, size));
}

// The groups are read while no page exists, so their lists hold page indices until the page chunk
// is loaded. With three pages, {2, 1, 9} becomes {3, 2, 9}.
TEST_F(TextureGroupTest, RemappingNamesSlotsAndPagesLearnTheirGroup) {
    LoadGroupsAndPages({{"__Qx__Default", "", 0, {0}}, {"Level", "", 1, {2, 1, 9}}}, 3);
    const TextureGroup* level = TextureGroup_Get(1);
    ASSERT_NE(level, nullptr);
    // Page i has slot i + 1; an entry naming no page stays as it was.
    EXPECT_EQ(level->textures[0], 3);
    EXPECT_EQ(level->textures[1], 2);
    EXPECT_EQ(level->textures[2], 9);
    EXPECT_EQ(GR_Texture_GetEntry(1)->groupIndex, 0);
    EXPECT_EQ(GR_Texture_GetEntry(1)->inDefaultGroup, 1);
    EXPECT_EQ(GR_Texture_GetEntry(2)->groupIndex, 1);
    EXPECT_EQ(GR_Texture_GetEntry(2)->inDefaultGroup, 0);
    // Slot 0 holds the white pixel, which no group lists, so it keeps the index -1 and the search
    // by texture finds nothing for it.
    EXPECT_EQ(GR_Texture_GetEntry(0)->groupIndex, -1);
    EXPECT_EQ(TextureGroup_FindByTexture(3), level);
    EXPECT_EQ(TextureGroup_FindByTexture(1), TextureGroup_Get(0));
    EXPECT_EQ(TextureGroup_FindByTexture(0), nullptr);
}

// The reverse of the order in LoadGroupsAndPages: with the pages already in their slots, reading
// the groups has to do the remap itself. Page 1 becomes slot 2 in the list, and that slot learns
// group 0.
TEST_F(TextureGroupTest, GroupsReadAfterThePagesAreRemappedAtOnce) {
    GR_Texture_WrapNative(nullptr, 1, 1);
    uint32_t pageSize = 0, groupSize = 0;
    const uint32_t txtr = AddPages(2, &pageSize);
    const uint32_t tgin = AddGroups(1, {{"Level", "", 1, {1}}}, &groupSize);
    UseImage();
    ASSERT_TRUE(TXTR_Load(txtr, pageSize));
    ASSERT_TRUE(TGIN_Load(tgin, groupSize));
    EXPECT_EQ(TextureGroup_Get(0)->textures[0], 2);
    EXPECT_EQ(GR_Texture_GetEntry(2)->groupIndex, 0);
}

TEST_F(TextureGroupTest, FindByNameIgnoresLetterCase) {
    LoadGroupsAndPages({{"__Qx__", "", 0, {}}, {"LevelOne", "", 1, {}}}, 0);
    int32_t index = -1;
    EXPECT_EQ(TextureGroup_FindByName("levelONE", &index), TextureGroup_Get(1));
    EXPECT_EQ(index, 1);
    // A mere prefix of "LevelOne" does not match; the whole name is compared.
    EXPECT_EQ(TextureGroup_FindByName("Level", nullptr), nullptr);
    EXPECT_EQ(TextureGroup_FindByName(nullptr, &index), nullptr);
}

TEST_F(TextureGroupTest, StatusFollowsThePages) {
    LoadGroupsAndPages({{"Level", "", 1, {0, 1}}}, 2);
    TextureGroup* group = TextureGroup_Get(0);
    // These textures live on the stack and are lent to the table entries, so they must be detached
    // before the test ends.
    GLTexture a, b;
    TextureEntry* p0 = GR_Texture_GetEntry(1);
    TextureEntry* p1 = GR_Texture_GetEntry(2);
    struct Case {
        const char* what;
        GLTexture* n0;
        GLTexture* n1;
        // Nonzero marks the native texture as borrowed from elsewhere: the page then has something
        // to draw with but does not count as resident.
        uint8_t borrowed1;
        int32_t gl1;       // GL name of page 1's texture
        int32_t failed1;   // loadFailed of page 1
        bool loaded, fetched, failed;
        // The expected status: 0 while a page is missing, 2 when all are resident, 3 when all are
        // uploaded too. A failed file is reported by the failed flag alone and leaves the status
        // at 0.
        int32_t status;
    };
    const Case cases[] = {
        {"none resident", nullptr, nullptr, 0, -1, 0, false, false, false, 0},
        {"one resident", &a, nullptr, 0, -1, 0, false, false, false, 0},
        {"one borrowing", &a, &a, 1, -1, 0, false, false, false, 0},
        {"both resident", &a, &b, 0, -1, 0, true, false, false, 2},
        {"both uploaded", &a, &b, 0, 5, 0, true, true, false, 3},
        {"a failed file", &a, nullptr, 0, -1, -1, false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each row, since the borrowing row gives this texture page 1's GL name.
        a.texture = 4;
        p0->native = c.n0;
        p1->native = c.n1;
        p1->borrowed = c.borrowed1;
        b.texture = c.gl1;
        // When both pages share one texture, the row's GL name belongs to that texture, so a is
        // changed and not just b.
        if (c.n1 == &a) a.texture = c.gl1;
        p1->loadFailed = c.failed1;
        TextureGroup_RefreshStatus(0);
        EXPECT_EQ(group->loaded, c.loaded);
        EXPECT_EQ(group->fetched, c.fetched);
        EXPECT_EQ(group->failed, c.failed);
        EXPECT_EQ(TextureGroup_GetStatus(0), c.status);
    }
    // Detaches the stack textures before TearDown frees the table's entries, by which time a and b
    // no longer exist.
    p0->native = p1->native = nullptr;
    p1->borrowed = 0;
    EXPECT_EQ(TextureGroup_GetStatus(1), -1);
    EXPECT_EQ(TextureGroup_GetStatus(-1), -1);
}

TEST_F(TextureGroupTest, AListedSlotThatIsFreeIsNeitherLoadedNorFetchedAndEndsLoads) {
    // With a single page, slots 0 and 1 are taken. Entry 0 becomes slot 1, while 7 names no page,
    // stays 7 and points at a free slot.
    LoadGroupsAndPages({{"Level", "", 1, {0, 7}}}, 1);
    GLTexture a;
    // The one real page is resident with a GL name, so the free slot alone is what keeps the group
    // from being loaded and fetched.
    a.texture = 3;
    GR_Texture_GetEntry(1)->native = &a;
    TextureGroup_RefreshStatus(0);
    const TextureGroup* group = TextureGroup_Get(0);
    EXPECT_FALSE(group->loaded);
    EXPECT_FALSE(group->fetched);
    // Nothing could make slot 7 resident: a load waiting for the group must see it failed.
    EXPECT_TRUE(group->failed);
    // Takes the stack texture out of the table before it goes out of scope.
    GR_Texture_GetEntry(1)->native = nullptr;
}

// The vertices a drawing hands the batch, as the bitmap-font text writes them.
std::vector<BatchVertex> DrawnBy(void (*draw)()) {
    // Vertices are kept while this object lives, so both the drawing and the flush happen inside
    // its scope; the flush brings in what is still waiting in the batch.
    KeepBatchVertices keep;
    draw();
    Graphics::FlushBatch();
    return KeptBatchVertices();
}

TEST_F(TextureGroupTest, TheDebugPanelListsGroupsButTheDefaultOnes) {
    // Static because DrawnBy takes a plain function pointer: the lambda below can convert to one
    // only without captures, and a static needs none.
    static const std::string longName(30, 'g'); // 30 characters: wider than 180 pixels
    LoadGroupsAndPages({{"Level", "", 1, {}}, {"__Qx__", "", 0, {}}, {longName, "", 1, {0}}}, 1);
    // Level has no pages, so none is missing and it refreshes to "Fetched". The group with the
    // long name lists a page without a texture and shows "Unloaded".
    TextureGroup_RefreshStatus(0);
    const std::vector<BatchVertex> drawn = DrawnBy(&TextureGroup_DrawDebugInfo);
    // The same lines drawn one by one: black outline, white text, the status column past the widest
    // name.
    const std::vector<BatchVertex> want = DrawnBy([] {
        // The status column follows the widest listed name plus 30 pixels, so the long name
        // decides it for both rows.
        const float status = float(DebugOverlay_TextWidth(longName.c_str(), INT32_MAX)) + 30.0f;
        const float line = float(DebugOverlay_LineHeight);
        const struct {
            float x, y;
            const char* text;
        } lines[] = {{10, 100, "Texture Group Info"},     {10, 100 + 2 * line, "Name:"},
                     {status, 100 + 2 * line, "Status:"}, {10, 100 + 3 * line, "Level"},
                     {status, 100 + 3 * line, "Fetched"}, {10, 100 + 4 * line, longName.c_str()},
                     {status, 100 + 4 * line, "Unloaded"}};
        for (const auto& l : lines) DebugOverlay_DrawTextF(0xFF000000u, 0xFFFFFFFFu, l.x, l.y, "%s", l.text);
    });
    // Guards against a comparison of two empty drawings, which would succeed without proving
    // anything.
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(drawn.size(), want.size());
    // The sizes were asserted equal above, so this reads within both buffers. Comparing bytes
    // makes positions, colours, texture coordinates and order all count.
    EXPECT_EQ(memcmp(drawn.data(), want.data(), drawn.size() * sizeof(BatchVertex)), 0);
}

} // namespace
