// The texture-page loaders: the entries of "TPAG" and the pages of "TXTR", read through the chunk
// pass of whole files and directly over images whose every offset is chosen, with the faults each
// must name.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/GameData.h"
#include "support/GameForm.h"
#include "support/GamePassesFixture.h"
#include "support/RecordingConsoles.h"

namespace {

using gameform::Form;
using gameform::HeaderSpec;
using gameform::HeaderWords;

class TexturePageLoadTest : public GamePassesFixture {
protected:
    // An image of the words alone, made the loaded image: a loader is then called on any part of it.
    void UseWords(const std::vector<uint32_t>& words) {
        m_image.assign(words.size() * 4, 0);
        if (!words.empty()) memcpy(m_image.data(), words.data(), m_image.size());
        GameData_SetImage(m_image.data(), uint32_t(m_image.size()));
    }
    int16_t EntryTexture(int32_t entry) const {
        int16_t texture = 0;
        memcpy(&texture, GameData_GetTexturePageEntry(entry) + 20, 2);
        return texture;
    }
};

TEST_F(TexturePageLoadTest, TexturePagesMakeSlotsAndRemapTheEntries) {
    Form f;
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    // Three entries of 22 bytes (the i16 at +20 names a page): page 1, page -1, page 5.
    const uint32_t entries = f.Next() + 4 * 4;
    std::vector<uint32_t> tpag = {3, entries, entries + 24, entries + 48};
    std::vector<uint32_t> body(18, 0);
    body[5] = 1;       // entry 0: +20 = 1
    body[11] = 0xFFFF; // entry 1: -1
    body[17] = 5;      // entry 2: 5
    tpag.insert(tpag.end(), body.begin(), body.end());
    f.Words("TPAG", tpag);
    const uint32_t pages = f.Next() + 12;
    f.Words("TXTR", {2, pages, pages + 28, 1, 0, 0, 0x10020, 0x30008, 7, 0, 0, 2, 0, 4, 4, 3, 0});
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    ASSERT_EQ(GameData_TexturePageCount(), 2);
    const TextureEntry* page0 = GR_Texture_GetEntry(GameData_GetTextureSlot(0));
    ASSERT_NE(page0, nullptr);
    EXPECT_EQ(page0->native, nullptr); // an external page, not resident
    EXPECT_EQ(page0->pageIndex, 0);
    EXPECT_EQ(page0->width, 32);
    EXPECT_EQ(page0->height, 8);
    EXPECT_EQ(page0->textureWidth, 32);
    EXPECT_EQ(page0->textureHeight, 8);
    EXPECT_EQ(page0->invTextureWidth, 1.0f / 32.0f);
    EXPECT_EQ(page0->invTextureHeight, 1.0f / 8.0f);
    EXPECT_EQ(page0->indexInGroup, 7u);
    EXPECT_EQ(page0->groupIndex, -1);
    EXPECT_EQ(page0->scalable, 1);
    EXPECT_EQ(GR_Texture_GetEntry(GameData_GetTextureSlot(1))->mipCount, 2u);
    EXPECT_EQ(GR_Texture_GetEntry(GameData_GetTextureSlot(1))->scalable, 0);
    EXPECT_EQ(EntryTexture(0), int16_t(GameData_GetTextureSlot(1)));
    EXPECT_EQ(EntryTexture(1), -1);
    EXPECT_EQ(EntryTexture(2), 5);
    EXPECT_EQ(m_consoles.Count("what!!!!\n"), 2u);
}

TEST_F(TexturePageLoadTest, NoPagesStillReportsEveryEntry) {
    Form f;
    f.Words("GEN8", HeaderWords(HeaderSpec{}));
    const uint32_t entries = f.Next() + 12;
    std::vector<uint32_t> tpag = {2, entries, entries + 24};
    tpag.resize(tpag.size() + 12, 0);
    f.Words("TPAG", tpag);
    f.Words("TXTR", {0});
    ASSERT_TRUE(Load(f.Finish())) << GameData_GetError();
    EXPECT_EQ(GameData_TexturePageCount(), 0);
    EXPECT_EQ(g_TextureTable.count, 0);
    EXPECT_NE(m_consoles.Text().find("what!!!!\nwhat!!!!\n"), std::string::npos);
}

TEST_F(TexturePageLoadTest, PagesWithoutEntriesRemapNothingAndTheTablesGoWithTheGameData) {
    // One page record at 8: flags, levels, size, width 16, height 4, group, no image.
    UseWords({1, 8, 0, 0, 0, 16, 4, 0, 0});
    ASSERT_TRUE(TXTR_Load(0, 8)) << GameData_GetError();
    EXPECT_EQ(m_consoles.Count("what!!!!\n"), 0u);
    EXPECT_EQ(GameData_TexturePageEntryCount(), 0);
    ASSERT_EQ(GameData_TexturePageCount(), 1);
    EXPECT_EQ(GR_Texture_GetEntry(GameData_GetTextureSlot(0))->width, 16);
    for (int32_t outside : {-1, 1, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(GameData_GetTextureSlot(outside), -1) << outside;
        EXPECT_EQ(GameData_GetTexturePageEntry(outside), nullptr) << outside;
    }
    GameData_Free();
    EXPECT_EQ(GameData_TexturePageCount(), 0);
    EXPECT_EQ(GameData_GetTextureSlot(0), -1);
    EXPECT_EQ(g_TextureTable.count, 0);
}

TEST_F(TexturePageLoadTest, EntriesAreReadInPlaceAndForgottenWithTheGameData) {
    // Two entries at 12 and 36 (22 bytes, padded to 24).
    std::vector<uint32_t> words = {2, 12, 36};
    words.resize(3 + 12, 0);
    words[3 + 5] = 0x0007;  // entry 0: +20 = 7
    words[3 + 11] = 0x0003; // entry 1: +20 = 3
    UseWords(words);
    ASSERT_TRUE(TPAG_Load(0, 12)) << GameData_GetError();
    ASSERT_EQ(GameData_TexturePageEntryCount(), 2);
    EXPECT_EQ(GameData_GetTexturePageEntry(0), m_image.data() + 12);
    EXPECT_EQ(GameData_GetTexturePageEntry(1), m_image.data() + 36);
    EXPECT_EQ(EntryTexture(0), 7);
    EXPECT_EQ(EntryTexture(1), 3);
    EXPECT_EQ(GameData_GetTexturePageEntry(2), nullptr);
    GameData_Free();
    EXPECT_EQ(GameData_TexturePageEntryCount(), 0);
    EXPECT_EQ(GameData_GetTexturePageEntry(0), nullptr);
}

// A loader over an image of words, called on the chunk at offset 0 of dataSize bytes: it must fail
// with exactly "Error on load\n" and the message, and keep nothing.
struct CorruptChunk {
    const char* name;
    bool (*load)(uint32_t dataOffset, uint32_t dataSize);
    uint32_t dataSize;
    std::vector<uint32_t> words;
    const char* message;
};

CorruptChunk Corrupt(const char* name, bool (*load)(uint32_t, uint32_t), uint32_t dataSize,
                     std::vector<uint32_t> words, const char* message) {
    return CorruptChunk{name, load, dataSize, std::move(words), message};
}

const std::vector<CorruptChunk> kCorrupt = {
    Corrupt("entry count beyond the chunk", TPAG_Load, 8, {2, 12, 12, 0, 0, 0, 0, 0, 0},
            "TPAG chunk at 0: its list lies outside the chunk\n"),
    Corrupt("entry count beyond the image", TPAG_Load, 0xFFFFFFF0u, {0x40000000},
            "TPAG chunk at 0: its list lies outside the chunk\n"),
    // The image is 40 bytes: an entry at 12 fits its 22 bytes, one at 20 does not.
    Corrupt("entry cut short by the end of the image", TPAG_Load, 12, {2, 12, 20, 0, 0, 0, 0, 0, 0, 0},
            "TPAG chunk at 0: entry 1 at 20 lies outside the game data\n"),
    Corrupt("entry far outside", TPAG_Load, 8, {1, 0xFFFFFFF0u},
            "TPAG chunk at 0: entry 0 at 4294967280 lies outside the game data\n"),
    Corrupt("page count beyond the chunk", TXTR_Load, 12, {3, 8, 8},
            "TXTR chunk at 0: its list lies outside the chunk\n"),
    // A 28-byte record at 8 of a 32-byte image runs 4 bytes past it.
    Corrupt("page record cut short", TXTR_Load, 8, {1, 8, 0, 0, 0, 0, 0, 0},
            "TXTR chunk at 0: page 0 at 8 or its image lies outside the game data\n"),
    // Records: {flags, levels, data size, width, height, group, data offset}.
    Corrupt("image past the end", TXTR_Load, 8, {1, 8, 0, 0, 8, 1, 1, 0, 32},
            "TXTR chunk at 0: page 0 at 8 or its image lies outside the game data\n"),
    Corrupt("image size overflowing", TXTR_Load, 8, {1, 8, 0, 0, 0xFFFFFFFFu, 1, 1, 0, 4},
            "TXTR chunk at 0: page 0 at 8 or its image lies outside the game data\n"),
    // The first page is whole; the second's record is outside: no slot is made for either.
    Corrupt("second page outside", TXTR_Load, 12, {2, 12, 0xFFFFFF00u, 0, 0, 0, 1, 1, 0, 0},
            "TXTR chunk at 0: page 1 at 4294967040 or its image lies outside the game data\n"),
};

TEST_F(TexturePageLoadTest, CorruptChunksFailNamingTheRecordAndKeepNothing) {
    for (const CorruptChunk& c : kCorrupt) {
        SCOPED_TRACE(c.name);
        UseWords(c.words);
        EXPECT_FALSE(c.load(0, c.dataSize));
        EXPECT_EQ(std::string(GameData_GetError()), std::string("Error on load\n") + c.message);
        EXPECT_EQ(GameData_TexturePageEntryCount(), 0);
        EXPECT_EQ(GameData_TexturePageCount(), 0);
        EXPECT_EQ(g_TextureTable.count, 0);
        GameData_Free();
    }
}

} // namespace
