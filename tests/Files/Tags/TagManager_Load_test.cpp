// The TAGS chunk: games assembled with qxgame's .tag directive load through the loader's two passes and
// the tag workers answer from them; other versions are reported and skipped; damaged chunks fail the
// load with a message naming TAGS and the offset; the tables go with the game data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/GameImage.h"
#include "Files/Tags/TagManager.h"
#include "Platform/MemoryManager.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"

namespace {

const char* const kTagged = R"(
.project "tags"
.tag sprite 0 "enemy" "flying"
.tag object 2 "enemy"
.tag room 1
.tag 13 5 "Enemy"
)";
// The chunk's layout (offsets from its data): version, N = 3, three name offsets, M = 4, four record
// offsets, then the records at +40 {key, 2, two names}, +56 {key, 1, a name}, +68 {key, 0},
// +76 {key, 1, a name}.
constexpr uint32_t kNames = 4, kFirstName = 8, kRecords = 20, kFirstRecordOffset = 24;
constexpr uint32_t kRecord0 = 40, kRecord2 = 68;

std::vector<std::string> TagsOf(int32_t index, int32_t kind) {
    const TagList* list = Tags_GetForAsset(index, kind);
    if (list == nullptr) return {"none"};
    return std::vector<std::string>(list->tags, list->tags + list->count);
}

bool Known(const char* name) {
    const char* probe[] = {name};
    return TagManager_Canonicalize(probe, 1, false) == 1;
}

std::vector<uint8_t> Assembled(const std::string& source) {
    const std::string file = AssembledGameData(source);
    return std::vector<uint8_t>(file.begin(), file.end());
}

void Put(std::vector<uint8_t>* image, uint32_t at, uint32_t value) {
    ASSERT_LE(uint64_t(at) + 4, image->size());
    memcpy(image->data() + at, &value, 4);
}

class TagsLoadTest : public GamePassesFixture {
protected:
    void SetUp() override {
        GamePassesFixture::SetUp();
        Tags_FreeAll();
    }
    void TearDown() override {
        GamePassesFixture::TearDown();
        Tags_FreeAll();
    }
};

TEST_F(TagsLoadTest, AGameWithTagsLoadsAndTheWorkersAnswerFromIt) {
    ASSERT_TRUE(Load(Assembled(kTagged))) << GameData_GetError();
    EXPECT_EQ(TagsOf(0, 1), (std::vector<std::string>{"enemy", "flying"}));
    EXPECT_EQ(TagsOf(2, 0), (std::vector<std::string>{"enemy"}));
    EXPECT_EQ(TagsOf(1, 3), std::vector<std::string>{}) << "a record without tags gives an empty list";
    EXPECT_EQ(TagsOf(5, 13), (std::vector<std::string>{"Enemy"}));
    EXPECT_EQ(TagsOf(0, 0), (std::vector<std::string>{"none"}));
    // The loaded names are the image's own texts, shared by every list that carries them.
    const TagList* sprite = Tags_GetForAsset(0, 1);
    EXPECT_TRUE(GameData_Contains(sprite->tags[0]));
    EXPECT_EQ(sprite->tags[0], Tags_GetForAsset(2, 0)->tags[0]);

    const char* enemy[] = {"enemy"};
    int32_t count = 0;
    int32_t* kinds = nullptr;
    int32_t* ids = Tags_GetAssetIds(enemy, 1, -1, &count, &kinds);
    std::vector<std::pair<int32_t, int32_t>> found;
    for (int32_t i = 0; i < count; ++i) found.emplace_back(ids[i], kinds[i]);
    MemoryManager::Free(ids);
    MemoryManager::Free(kinds);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {2, 0}}));
    const char* both[] = {"flying", "Enemy"};
    EXPECT_TRUE(Tags_AssetHasTags(5, 13, both, 2, false));
    EXPECT_FALSE(Tags_AssetHasTags(5, 13, both, 2, true));

    // Run-time changes work on the loaded lists.
    const char* added[] = {"boss", "enemy"};
    EXPECT_TRUE(Tags_AddToAsset(2, 0, added, 2));
    EXPECT_EQ(TagsOf(2, 0), (std::vector<std::string>{"enemy", "boss"}));
    EXPECT_TRUE(Tags_RemoveFromAsset(0, 1, enemy, 1));
    EXPECT_EQ(TagsOf(0, 1), (std::vector<std::string>{"flying"}));
}

TEST_F(TagsLoadTest, RecordsOfOneAssetJoinAndAbsentOffsetsAreSkipped) {
    std::vector<uint8_t> image = Assembled(R"(
.project "tags"
.tag sprite 3 "a" "b"
.tag sprite 3 "b" "c" "a"
.tag sprite 4 "d"
)");
    const uint32_t d = GameImageChunk(image, "TAGS");
    ASSERT_NE(d, 0u);
    // Names a, b, c, d from +8; record offsets from +28; records at +40, +56 and +76. Offset 0 names
    // nothing: the list's "c", the second record's "b" and the third record.
    Put(&image, d + 16, 0);
    Put(&image, d + 56 + 8, 0);
    Put(&image, d + 36, 0);
    ASSERT_TRUE(Load(image)) << GameData_GetError();
    EXPECT_EQ(TagsOf(3, 1), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(TagsOf(4, 1), (std::vector<std::string>{"none"}));
    EXPECT_TRUE(Known("c")) << "a record's name is interned even when the list leaves it out";
    EXPECT_TRUE(Known("d"));
}

TEST_F(TagsLoadTest, AnotherVersionIsReportedAndTheGameLoadsWithoutTags) {
    for (const char* version : {"2", "0"}) {
        m_consoles.Clear();
        ASSERT_TRUE(Load(Assembled(std::string(kTagged) + ".tagversion " + version + "\n")))
            << GameData_GetError();
        EXPECT_EQ(m_consoles.Count(std::string("unknown TAGS_VERSION:") + version + " expected:1\n"), 1u)
            << m_consoles.Text();
        EXPECT_EQ(Tags_GetForAsset(0, 1), nullptr);
        EXPECT_FALSE(Known("enemy"));
        GameData_Free();
    }
    m_consoles.Clear();
    ASSERT_TRUE(Load(Assembled(std::string(kTagged) + ".tagversion 1\n"))) << GameData_GetError();
    EXPECT_EQ(m_consoles.Count("TAGS_VERSION"), 0u);
    EXPECT_EQ(TagsOf(2, 0), (std::vector<std::string>{"enemy"}));
}

TEST_F(TagsLoadTest, TheTablesGoWithTheGameDataAndAreEmptiedBeforeTheNextLoad) {
    ASSERT_TRUE(Load(Assembled(kTagged))) << GameData_GetError();
    const char* added[] = {"runtime"};
    ASSERT_TRUE(Tags_AddToAsset(9, 2, added, 1));
    // Freed with the game: nothing is left that points into the image the game data frees.
    GameData_Free();
    EXPECT_EQ(Tags_GetForAsset(0, 1), nullptr);
    EXPECT_EQ(Tags_GetForAsset(9, 2), nullptr);
    EXPECT_FALSE(Known("enemy"));
    EXPECT_FALSE(Known("runtime"));

    // A chunk pass over a game without tags, straight after one with tags, starts without them.
    ASSERT_TRUE(Load(Assembled(kTagged))) << GameData_GetError();
    ASSERT_NE(Tags_GetForAsset(0, 1), nullptr);
    std::vector<uint8_t> untagged = Assembled(".project \"plain\"\n");
    ASSERT_TRUE(GameData_ProcessChunks(untagged.data(), uint32_t(untagged.size()))) << GameData_GetError();
    EXPECT_EQ(Tags_GetForAsset(0, 1), nullptr);
    EXPECT_FALSE(Known("enemy"));
}

TEST_F(TagsLoadTest, DamagedChunksFailTheLoadNamingTagsAndTheOffset) {
    const std::vector<uint8_t> good = Assembled(kTagged);
    const uint32_t d = GameImageChunk(good, "TAGS");
    ASSERT_NE(d, 0u);
    const uint32_t size = uint32_t(good.size());
    const std::string at = "TAGS chunk at " + std::to_string(d) + ": ";
    auto rel = [d](uint32_t offset) { return std::to_string(d + offset); };
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> patches; // (offset in the image, value)
        std::string message;
    };
    const Case cases[] = {
        {{{d + kNames, 1000}}, "its list of tag names at " + rel(kNames) + " lies outside the chunk"},
        {{{d + kNames, 0xFFFFFFFF}}, "its list of tag names at " + rel(kNames) + " lies outside the chunk"},
        {{{d + kFirstName, 0xFFFFFF00}}, "tag name 0 at 4294967040 is not a string of the game data"},
        {{{d + kFirstName, size}}, "tag name 0 at " + std::to_string(size) + " is not a string"},
        // A name whose text runs to the image's end without a terminator.
        {{{d + kFirstName + 4, size - 4}, {size - 4, 0x41414141}},
         "tag name 1 at " + std::to_string(size - 4) + " is not a string"},
        {{{d + kRecords, 17}}, "its list of tagged assets at " + rel(kRecords) + " lies outside the chunk"},
        {{{d + kFirstRecordOffset, 0xFFFFFFF0}}, "the asset record at 4294967280 lies outside the game data"},
        {{{d + kFirstRecordOffset, size - 4}},
         "the asset record at " + std::to_string(size - 4) + " lies outside the game data"},
        {{{d + kRecord0 + 4, 0xFFFFFFFF}},
         "the -1 tags of the asset record at " + rel(kRecord0) + " run past"},
        {{{d + kRecord0 + 4, 0x10000000}}, "the 268435456 tags of the asset record at " + rel(kRecord0)},
        {{{d + kRecord0 + 8, 0xFFFFFFFF}},
         "tag 0 of the asset record at " + rel(kRecord0) + " (at 4294967295) is not a string"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = good;
        for (const auto& [where, value] : c.patches) Put(&image, where, value);
        EXPECT_FALSE(Load(image)) << c.message;
        const std::string error = GameData_GetError();
        EXPECT_EQ(error.rfind("Error on load\n" + at, 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(Tags_GetForAsset(0, 1), nullptr) << c.message;
        EXPECT_FALSE(Known("enemy")) << c.message;
        GameData_Free();
    }
    // The valid edges beside them: a name and a record that end exactly at the image's end load.
    std::vector<uint8_t> image = good;
    Put(&image, d + kFirstName, size - 1); // the last byte of the last name offset, 0: an empty name
    Put(&image, d + kFirstRecordOffset, d + kRecord2); // the empty record, listed twice
    EXPECT_TRUE(Load(image)) << GameData_GetError();
    EXPECT_EQ(TagsOf(1, 3), std::vector<std::string>{});
}

TEST_F(TagsLoadTest, AVersionOutsideTheChunkFailsTheLoad) {
    const std::vector<uint8_t> good = Assembled(kTagged);
    const uint32_t d = GameImageChunk(good, "TAGS");
    ASSERT_NE(d, 0u);
    m_image = good;
    ASSERT_TRUE(GameData_LoadHeaderPass(m_image.data(), uint32_t(m_image.size())));
    const std::string at = "Error on load\nTAGS chunk at " + std::to_string(d) + ": ";
    EXPECT_FALSE(TAGS_Load(d, 3));
    EXPECT_EQ(std::string(GameData_GetError()), at + "its version lies outside the chunk\n");
    // The name list fits in 20 bytes, the count of the records does not.
    EXPECT_FALSE(TAGS_Load(d, 20));
    EXPECT_EQ(std::string(GameData_GetError()),
              at + "its list of tagged assets at " + std::to_string(d + 20) + " lies outside the chunk\n");
    EXPECT_TRUE(TAGS_Load(d, 88)) << "the chunk's own size";
    EXPECT_EQ(TagsOf(5, 13), (std::vector<std::string>{"Enemy"}));
}

TEST_F(TagsLoadTest, RecordsThatShareTheirBytesAreRefused) {
    // One record with 200 names; the other records' offsets all name it, so the records would hold
    // more bytes than the image has.
    std::string source = ".project \"shared\"\n.tag sprite 0";
    for (int i = 0; i < 200; ++i) source += " \"n\"";
    source += "\n";
    for (int i = 1; i < 12; ++i) source += ".tag sprite " + std::to_string(i) + "\n";
    const std::vector<uint8_t> good = Assembled(source);
    const uint32_t d = GameImageChunk(good, "TAGS");
    ASSERT_NE(d, 0u);
    // Names: one; records list at +12, its offsets from +16.
    uint32_t first = 0;
    memcpy(&first, &good[d + 16], 4);
    std::vector<uint8_t> image = good;
    for (uint32_t i = 1; i < 12; ++i) Put(&image, d + 16 + 4 * i, first);
    ASSERT_GT(12u * (8 + 4 * 200), image.size());
    EXPECT_FALSE(Load(image));
    EXPECT_NE(std::string(GameData_GetError())
                  .find("TAGS chunk at " + std::to_string(d) + ": the asset record at " +
                        std::to_string(first) + " shares its bytes with another record"),
              std::string::npos)
        << GameData_GetError();
    EXPECT_EQ(Tags_GetForAsset(0, 1), nullptr);
    GameData_Free();
    // The records as written, every byte read once, load; the 200 names are one tag.
    ASSERT_TRUE(Load(good)) << GameData_GetError();
    EXPECT_EQ(TagsOf(0, 1), (std::vector<std::string>{"n"}));
    EXPECT_EQ(TagsOf(11, 1), std::vector<std::string>{});
}

} // namespace
