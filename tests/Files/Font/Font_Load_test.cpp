// The FONT chunk in both record layouts: fonts assembled with qxgame and read in place.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/GameImage.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Runner/GameData_Header.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"

namespace {

// Entry 0 places the glyph image at (8, 4) of page 0, 64 x 32 pixels.
const char* const kPage = ".project \"fonts\"\n.tpag 8 4 64 32 0 0 64 32 64 32 0\n";

class FontLoadTest : public ::testing::Test {
protected:
    void SetUp() override { m_savedVersion = g_GameHeader.version; }
    void TearDown() override {
        Font_EmptyTable();
        g_GameHeader.version = m_savedVersion;
    }

    // Assembles the fonts under header version `version` and reads their chunk; FONT_Load's result.
    bool Load(int32_t version, const std::string& fonts) {
        std::string error;
        EXPECT_TRUE(
            m_image.Load(std::string(kPage) + ".header " + std::to_string(version) + "\n" + fonts, &error))
            << error;
        g_GameHeader.version = version;
        m_font = m_image.Chunk("FONT");
        EXPECT_NE(m_font, 0u);
        return FONT_Load(m_font, Word(m_font - 4));
    }
    uint32_t Word(uint32_t at) const {
        uint32_t v;
        memcpy(&v, &m_image.game[at], 4);
        return v;
    }
    void Patch(uint32_t at, uint32_t value) { memcpy(&m_image.game[at], &value, 4); }
    uint32_t Record(uint32_t i) const { return Word(m_font + 4 + 4 * i); }

    TestGameImage m_image;
    uint32_t m_font = 0;
    int32_t m_savedVersion = 0;
};

const char* const kGlyphs = ".glyph 65 0 0 5 7 6 0\n"
                            ".glyph 66 6 0 5 9 6 1 yoffset=2 kern=65:-2\n"
                            ".glyph 67 12 0 4 8 5 0 kern=40:1:65:3:66:-1:90:7\n";

TEST_F(FontLoadTest, TheLongerRecordReadsEveryField) {
    ASSERT_TRUE(
        Load(17, std::string(".font fnt_title \"Title Face\" -14.5 bold first=48 last=91 charset=3 aa=2 "
                             "entry=0 scale=2:0.5 ascenderoffset=3 ascender=11 spread=0 lineheight=0\n") +
                     kGlyphs))
        << GameData_GetError();
    ASSERT_EQ(Font_Count(), 1);
    const CFontMV* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(Font_GetName(0), "fnt_title");
    EXPECT_STREQ(f->GetFontName(), "Title Face");
    EXPECT_FLOAT_EQ(f->size, 14.5f); // a negative size is kept as its absolute value
    EXPECT_TRUE(f->IsBold());
    EXPECT_FALSE(f->IsItalic());
    EXPECT_EQ(f->first, 48);
    EXPECT_EQ(f->last, 91);
    EXPECT_EQ(f->charset, 3);
    EXPECT_EQ(f->antialias, 2);
    EXPECT_FLOAT_EQ(f->scaleX, 2.0f);
    EXPECT_FLOAT_EQ(f->scaleY, 0.5f);
    EXPECT_EQ(f->ascenderOffset, 3);
    EXPECT_EQ(f->ascender, 11);
    EXPECT_FALSE(f->IsSDF());
    EXPECT_EQ(f->lineHeight, 9); // 0 in the record: the tallest glyph
    EXPECT_EQ(f->imageWidth, 64);
    EXPECT_EQ(f->imageHeight, 32);
    ASSERT_NE(f->pageEntry, nullptr);
    EXPECT_EQ(GR_Texture_ReadPageEntry(f->pageEntry).x, 8);
    EXPECT_EQ(f->GetTexture(), int64_t(reinterpret_cast<intptr_t>(f->pageEntry)));
    EXPECT_EQ(f->spriteIndex, -1);
    EXPECT_FALSE(f->IsFreeTypeFont());
    ASSERT_EQ(f->glyphCount, 3);
    // The records are used in place, in the stored order.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(reinterpret_cast<const uint8_t*>(f->glyphs[i]), m_image.game.data());
        EXPECT_LT(reinterpret_cast<const uint8_t*>(f->glyphs[i]), m_image.game.data() + m_image.game.size());
        EXPECT_EQ(f->glyphs[i]->code, 65 + i);
    }
    EXPECT_EQ(f->glyphs[1]->yoffset, 2);
    EXPECT_EQ(f->glyphs[1]->offset, 1);
    EXPECT_EQ(f->glyphs[2]->kerningCount, 4);
}

TEST_F(FontLoadTest, TheOlderRecordHasNoAscenderAndNoDistanceField) {
    ASSERT_TRUE(Load(16, std::string(".font old Old 12 italic aa=0 entry=0\n") + kGlyphs))
        << GameData_GetError();
    const CFontMV* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->size, 12.0f);
    EXPECT_TRUE(f->IsItalic());
    EXPECT_EQ(f->ascenderOffset, 0);
    EXPECT_EQ(f->ascender, 0);
    EXPECT_FALSE(f->IsSDF());
    EXPECT_EQ(f->lineHeight, 9);
    EXPECT_EQ(f->charset, 0); // 0 in the record keeps the default
    EXPECT_EQ(f->antialias, 0);
    ASSERT_EQ(f->glyphCount, 3);
    EXPECT_EQ(f->glyphs[2]->shift, 5);
}

TEST_F(FontLoadTest, AGivenLineHeightAndSpreadAreKept) {
    ASSERT_TRUE(Load(17, std::string(".font a A 10 spread=6 lineheight=20\n") + kGlyphs))
        << GameData_GetError();
    const CFontMV* f = Font_Get(0);
    EXPECT_EQ(f->lineHeight, 20);
    EXPECT_TRUE(f->IsSDF());
    EXPECT_EQ(f->GetSDFSpread(), 6);
    EXPECT_EQ(f->pageEntry, nullptr);
    EXPECT_EQ(f->GetTexture(), -1);
}

TEST_F(FontLoadTest, EmptySlotsStayEmptyAndCountTowardTheTable) {
    ASSERT_TRUE(Load(17, ".fontempty\n.font b B 10\n.glyph 32 0 0 0 0 4 0\n.fontempty\n"))
        << GameData_GetError();
    EXPECT_EQ(Font_Count(), 3);
    EXPECT_EQ(Font_CountLive(), 1);
    EXPECT_FALSE(Font_Exists(0));
    EXPECT_TRUE(Font_Exists(1));
    EXPECT_STREQ(Font_GetName(0), "<undefined>");
    EXPECT_EQ(Font_FindIndex("b"), 1);
    EXPECT_EQ(Font_Get(1)->lineHeight, 0); // no glyph is taller than 0
    // A second chunk replaces the table whole.
    ASSERT_TRUE(Load(17, ".font c C 10\n")) << GameData_GetError();
    EXPECT_EQ(Font_Count(), 1);
    EXPECT_EQ(Font_FindIndex("b"), -1);
    EXPECT_EQ(Font_FindIndex("c"), 0);
}

// Offsets that lead outside the image are load errors naming the chunk; the valid edge loads.
struct BadFont {
    const char* what;
    uint32_t wordOfRecord; // word index in the first record to overwrite (relative to the record)
    uint32_t value;        // added to the image size when `beyondImage`, else stored as is
    bool beyondImage;
    const char* message;
};

class FontLoadFaultTest : public FontLoadTest, public ::testing::WithParamInterface<BadFont> {};

TEST_P(FontLoadFaultTest, IsALoadErrorNamingTheRecord) {
    const BadFont& p = GetParam();
    std::string error;
    ASSERT_TRUE(m_image.Load(std::string(kPage) + ".header 17\n.font a A 10 entry=0\n" + kGlyphs, &error))
        << error;
    g_GameHeader.version = 17;
    m_font = m_image.Chunk("FONT");
    const uint32_t record = Record(0);
    const uint32_t size = uint32_t(m_image.game.size());
    Patch(record + 4 * p.wordOfRecord, p.beyondImage ? size + p.value : p.value);
    EXPECT_FALSE(FONT_Load(m_font, Word(m_font - 4))) << p.what;
    EXPECT_NE(std::string(GameData_GetError()).find(p.message), std::string::npos) << GameData_GetError();
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, FontLoadFaultTest,
    ::testing::Values(BadFont{"table name", 0, 0, true, "the table name"},
                      BadFont{"family name", 1, 4, true, "the family name"},
                      BadFont{"page entry", 7, uint32_t(-10), true, "texture-page entry"},
                      BadFont{"glyph count", 14, 0x40000000u, false, "the glyph list"},
                      BadFont{"glyph count past the end", 14, 0x100, false, "the glyph list"},
                      BadFont{"glyph record", 15, 0, true, "a glyph record"},
                      BadFont{"glyph record cut short", 15, uint32_t(-17), true, "a glyph record"}));

TEST_F(FontLoadTest, KerningCountsOutsideTheImageAreLoadErrors) {
    std::string error;
    ASSERT_TRUE(m_image.Load(
        std::string(kPage) + ".header 17\n.font a A 10\n.glyph 65 0 0 5 7 6 0 kern=66:1\n", &error))
        << error;
    g_GameHeader.version = 17;
    m_font = m_image.Chunk("FONT");
    const uint32_t glyph = Word(Record(0) + 4 * 15);
    // One pair fits; a count that runs past the image, or a negative one, does not.
    for (int16_t count : {int16_t(0x7FFF), int16_t(-1)}) {
        memcpy(&m_image.game[glyph + 16], &count, 2);
        EXPECT_FALSE(FONT_Load(m_font, Word(m_font - 4))) << count;
        EXPECT_NE(std::string(GameData_GetError()).find("kerning"), std::string::npos) << GameData_GetError();
    }
    const int16_t one = 1;
    memcpy(&m_image.game[glyph + 16], &one, 2);
    EXPECT_TRUE(FONT_Load(m_font, Word(m_font - 4))) << GameData_GetError();
}

TEST_F(FontLoadTest, AChunkListOutsideTheChunkIsALoadError) {
    ASSERT_TRUE(Load(17, ".font a A 10\n")) << GameData_GetError();
    Patch(m_font, 1000);
    EXPECT_FALSE(FONT_Load(m_font, Word(m_font - 4)));
    EXPECT_NE(std::string(GameData_GetError()).find("FONT chunk"), std::string::npos) << GameData_GetError();
}

} // namespace

namespace {

// The chunk pass reads FONT through its registered loader, after the header gave the record layout,
// and the fonts go with the loaded game.
class FontGamePassesTest : public GamePassesFixture {
protected:
    bool LoadSource(const std::string& source) {
        const std::string file = AssembledGameData(source);
        return !file.empty() && Load(std::vector<uint8_t>(file.begin(), file.end()));
    }
};

TEST_F(FontGamePassesTest, BothPassesLoadTheFontsInTheHeadersLayout) {
    for (int version : {16, 17}) {
        ASSERT_TRUE(
            LoadSource(std::string(kPage) + ".header " + std::to_string(version) +
                       "\n.fontempty\n.font fnt_a Face -9 entry=0 ascender=4\n.glyph 65 0 0 5 7 6 0\n"))
            << GameData_GetError();
        ASSERT_EQ(Font_Count(), 2) << version;
        ASSERT_TRUE(Font_Exists(1)) << version;
        EXPECT_EQ(Font_FindIndex("fnt_a"), 1) << version;
        // Only the float size of the longer record is kept as its absolute value.
        EXPECT_FLOAT_EQ(Font_Get(1)->size, version > 16 ? 9.0f : -9.0f) << version;
        EXPECT_EQ(Font_Get(1)->ascender, version > 16 ? 4 : 0) << version;
        EXPECT_EQ(Font_Get(1)->lineHeight, 7) << version;
        GameData_Free();
        EXPECT_EQ(Font_Count(), 0) << version;
    }
}

} // namespace
