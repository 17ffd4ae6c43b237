// Glyph lookup and kerning, sprite fonts and the font table.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/GameImage.h"
#include "Files/Font/Font_Main.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/VectorBlockWriter.h"
#include "support/GameImage.h"

namespace {

// A font holding the given records (each {code, shift, kerning pairs...}).
struct GlyphSpec {
    // Specs are copied into the font in the order given, so a test lists them by ascending code,
    // as the real records are kept.
    uint16_t code;
    int16_t shift;
    std::vector<FontKerning> kerning;
};

// Builds a font by hand in the packed layout the lookups expect: each record is followed directly
// by its own kerning pairs, so records differ in length and are reached through the pointer array.
CFontMV* MakeFont(const std::vector<GlyphSpec>& specs, float scaleX = 1.0f) {
    auto* f = new CFontMV();
    size_t bytes = 0;
    // The whole size is summed before anything is written, because glyphs[] will hold addresses
    // inside this buffer. Growing it later could move the bytes and leave those pointers dangling.
    for (const GlyphSpec& s : specs) bytes += sizeof(FontGlyph) + s.kerning.size() * sizeof(FontKerning);
    f->glyphStorage.assign(bytes, 0);
    f->glyphs = new const FontGlyph*[specs.size()];
    uint8_t* at = f->glyphStorage.data();
    for (size_t i = 0; i < specs.size(); ++i) {
        // Zero-initialised, so the fields not set below, such as the offset, are 0 in every test
        // font.
        FontGlyph g{};
        g.code = specs[i].code;
        g.w = 4;
        g.h = 6;
        g.shift = specs[i].shift;
        g.kerningCount = int16_t(specs[i].kerning.size());
        memcpy(at, &g, sizeof g);
        // An empty vector may return a null data(), which must not be passed to memcpy even for
        // zero bytes.
        if (!specs[i].kerning.empty())
            memcpy(at + sizeof g, specs[i].kerning.data(), specs[i].kerning.size() * sizeof(FontKerning));
        f->glyphs[i] = reinterpret_cast<const FontGlyph*>(at);
        // The step covers the record and its pairs. It has to match the sum above, or the last
        // record would run past the buffer.
        at += sizeof g + specs[i].kerning.size() * sizeof(FontKerning);
    }
    f->glyphCount = int32_t(specs.size());
    f->scaleX = scaleX;
    return f;
}

// Runs the same codes through two fonts that differ in one record: only the second holds 0x25AF,
// the glyph returned for codes the font lacks.
TEST(FontGlyphTest, GetGlyphSearchesByCodeAndFallsBackToTheMissingGlyphBox) {
    std::unique_ptr<CFontMV> plain(MakeFont({{32, 3, {}}, {65, 5, {}}, {0x263A, 9, {}}}));
    std::unique_ptr<CFontMV> boxed(MakeFont({{32, 3, {}}, {65, 5, {}}, {0x25AF, 7, {}}}));
    struct Case {
        int32_t code;
        int32_t plainShift; // -1: no glyph
        int32_t boxedShift;
    };
    // 0x263A is in the plain font (shift 9) but not in the boxed one, which answers with its box
    // (shift 7). 0x10041 has the low half 0x41 = 65, so a lookup that cut the code to 16 bits
    // would wrongly return the glyph with shift 5.
    const Case cases[] = {
        {65, 5, 5},
        {32, 3, 3},
        {0x263A, 9, 7},
        {66, -1, 7},
        {0, -1, 7},
        {-1, -1, 7},
        // Codes above 0xFFFF never match, not even their low 16 bits.
        {0x10041, -1, 7},
    };
    for (const Case& c : cases) {
        const FontGlyph* p = plain->GetGlyph(c.code, true);
        const FontGlyph* b = boxed->GetGlyph(c.code, false);
        EXPECT_EQ(p != nullptr ? p->shift : -1, c.plainShift) << c.code;
        EXPECT_EQ(b != nullptr ? b->shift : -1, c.boxedShift) << c.code;
        // A missing glyph has advance 0, so the -1 marker in the table is turned into 0 here.
        EXPECT_EQ(plain->GetAdvance(c.code), c.plainShift < 0 ? 0 : c.plainShift) << c.code;
    }
}

// Checks hits, gaps between listed codes and codes beyond both ends of the pair list.
TEST(FontGlyphTest, KerningFindsThePairByBinarySearch) {
    std::vector<FontKerning> pairs;
    // Gives 20 pairs, 40, 43, ... 97, with amounts from -30 to 27. They are in ascending order,
    // which a binary search needs.
    for (int16_t other = 40; other < 100; other += 3) pairs.push_back({other, int16_t(other - 70)});
    std::unique_ptr<CFontMV> f(MakeFont({{86, 8, pairs}}, 2.0f));
    const FontGlyph* g = f->GetGlyph(86, false);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->kerningCount, int16_t(pairs.size()));
    for (int32_t other = 30; other < 110; ++other) {
        // An unlisted code yields 0. The pair for 70 is listed with amount 0 too, so at that code
        // a hit and a miss look the same.
        const bool listed = other >= 40 && other < 100 && (other - 40) % 3 == 0;
        EXPECT_EQ(g->KerningAmount(other), listed ? other - 70 : 0) << other;
    }
    // The pen moves by amount x scaleX.
    EXPECT_FLOAT_EQ(float(g->KerningAmount(94)) * f->scaleX, 48.0f);
}

// Checks the values a new font starts with, changes some of them, and expects Reset to bring those
// back.
TEST(FontGlyphTest, ResetPutsTheSettingsBack) {
    CFontMV f;
    EXPECT_EQ(f.valid, 1);
    EXPECT_EQ(f.first, 32);
    EXPECT_EQ(f.last, 128);
    EXPECT_FLOAT_EQ(f.size, 12.0f);
    EXPECT_EQ(f.effects.outlineColour, 0xFFFFFFFFu);
    EXPECT_EQ(f.effects.dropShadowColour, 0xFF000000u);
    EXPECT_EQ(f.sdfSpread, g_FontSDFSpread);
    // Each value set here differs from its default, so a field that Reset forgot would show up
    // below.
    f.scaleX = 3;
    f.bold = 1;
    f.lineHeight = 9;
    f.spriteIndex = 4;
    f.valid = 0;
    f.Reset();
    EXPECT_FLOAT_EQ(f.scaleX, 1.0f);
    EXPECT_EQ(f.bold, 0);
    EXPECT_EQ(f.lineHeight, 0);
    EXPECT_EQ(f.spriteIndex, -1);
    EXPECT_EQ(f.valid, 1);
    EXPECT_EQ(f.ownTexture, -1);
    // A font without glyphs must answer a lookup with null instead of reading the glyph array.
    EXPECT_EQ(f.GetGlyph(65, false), nullptr);
}

// ---- Sprite fonts and the table, over sprites read from an assembled SPRT chunk.

// Texture-page entries: frames whose target rectangles differ (x offset, y offset, crop w, crop h).
const char* const kSprites = ".project \"spritefonts\"\n"
                             ".tpag 0 0 10 12 1 0 6 12 10 12 0\n"  // entry 0: box 1..7 (width 6)
                             ".tpag 0 0 10 12 3 2 4 8 10 12 0\n"   // entry 1: box 3..7 (width 4)
                             ".tpag 0 0 10 12 0 0 10 12 10 12 0\n" // entry 2: box 0..10
                             ".sprite two 10 12 frames=0:1\n"
                             ".sprite three 10 12 frames=0:1:2\n"
                             ".sprite none 10 12\n"
                             ".sprite firstnull 10 12 frames=-1:1\n"
                             ".sprite vector 10 12 version=1 kind=1 frames=0:1 ";

// Loads five sprites from an assembled image, numbered 0 to 4 in the order of the .sprite lines.
// The tests below pass these numbers directly, so inserting a sprite shifts them.
class SpriteFontTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The vector sprite's block: a timeline of two empty frames.
        ASSERT_TRUE(
            m_image.Load(kSprites + VectorBlock_Attribute(VectorBlock_EmptySWF(2, 10, 12)) + "\n", &error))
            << error;
        // The chunk offset points at the data, and the four bytes just before it hold the length
        // that the loader wants.
        const uint32_t sprt = m_image.Chunk("SPRT");
        uint32_t size;
        memcpy(&size, &m_image.game[sprt - 4], 4);
        ASSERT_TRUE(SPRT_Load(sprt, size)) << GameData_GetError();
    }
    // Both tables are global. Emptying them lets each test count font indices from 0 again, which
    // several expectations rely on.
    void TearDown() override {
        Font_EmptyTable();
        Sprite_ResetTable();
    }
    // The glyphs as {code, frame, shift, offset}.
    static std::vector<std::vector<int32_t>> Glyphs(const CFontMV* f) {
        std::vector<std::vector<int32_t>> out;
        // In a sprite font the w field carries the frame number and not a width, hence its place
        // as the frame in this list.
        for (int32_t i = 0; i < f->glyphCount; ++i)
            out.push_back({f->glyphs[i]->code, f->glyphs[i]->w, f->glyphs[i]->shift, f->glyphs[i]->offset});
        return out;
    }

    TestGameImage m_image;
};

// A proportional advance is the frame's box width plus the separation: 6 + 1 = 7 for A and 4 + 1 =
// 5 for B. The offset is minus the box's left edge, -1 and -3, and the added space takes the
// larger advance, 7.
TEST_F(SpriteFontTest, AMapWithoutASpaceGetsOneAsWideAsTheWidestGlyph) {
    const int32_t i = Font_AddSpriteExt(0, "ABC", true, 1);
    ASSERT_GE(i, 0);
    const CFontMV* f = Font_Get(i);
    // A and B take frames 0 and 1 (C has no frame); the space takes frame 2's place.
    const std::vector<std::vector<int32_t>> expected = {{32, 2, 7, 0}, {65, 0, 7, -1}, {66, 1, 5, -3}};
    EXPECT_EQ(Glyphs(f), expected);
    EXPECT_EQ(f->first, 32);
    EXPECT_EQ(f->last, 35); // first + glyph count
    EXPECT_EQ(f->lineHeight, 12);
    EXPECT_EQ(f->spriteIndex, 0);
    EXPECT_STREQ(f->GetFontName(), "two");
    EXPECT_EQ(f->glyphs[0]->h, 12);
}

TEST_F(SpriteFontTest, AMapWithItsOwnSpaceKeepsItAndDropsWhatHasNoFrame) {
    // Characters take frames in map order, so A, B and the space get 0, 1 and 2 and nothing is
    // left for C. The glyphs are then ordered by code, which puts the space first.
    const int32_t i = Font_AddSpriteExt(1, "AB C", true, 0);
    ASSERT_GE(i, 0);
    // The space is the map's own, with frame 2's advance (its whole width), and C is dropped.
    const std::vector<std::vector<int32_t>> expected = {{32, 2, 10, 0}, {65, 0, 6, -1}, {66, 1, 4, -3}};
    EXPECT_EQ(Glyphs(Font_Get(i)), expected);
    EXPECT_EQ(Font_Get(i)->last, 35);
}

// Without proportional spacing the boxes are ignored: every advance is 10 + 3 = 13 and the offsets
// are 0. The added space points at frame 3, one past the sprite's last.
TEST_F(SpriteFontTest, FixedAdvancesAreTheSpriteWidthPlusTheSeparation) {
    const int32_t i = Font_AddSpriteExt(1, "xyz", false, 3);
    const std::vector<std::vector<int32_t>> expected = {
        {32, 3, 13, 0}, {120, 0, 13, 0}, {121, 1, 13, 0}, {122, 2, 13, 0}};
    EXPECT_EQ(Glyphs(Font_Get(i)), expected);
}

TEST_F(SpriteFontTest, TheLastCodeIsFirstPlusTheCountAlsoWhenCodesAreNotContiguous) {
    const int32_t i = Font_AddSpriteExt(1, "a\xE2\x82\xAC ", true, 0); // a, the euro sign, space
    const CFontMV* f = Font_Get(i);
    ASSERT_EQ(f->glyphCount, 3);
    EXPECT_EQ(f->glyphs[2]->code, 0x20AC);
    // The codes are 32, 97 and 0x20AC, yet last is 32 + 3 = 35, so it must not be read as the
    // highest code in the font.
    EXPECT_EQ(f->first, 32);
    EXPECT_EQ(f->last, 35);
}

TEST_F(SpriteFontTest, AddSpriteMapsOneCodePerFrameFromTheFirst) {
    // Three frames starting at 48 give the codes 48, 49 and 50, and a space is added because none
    // of them is 32.
    const int32_t i = Font_AddSprite(1, 48, true, 0);
    const std::vector<std::vector<int32_t>> expected = {
        {32, 3, 10, 0}, {48, 0, 6, -1}, {49, 1, 4, -3}, {50, 2, 10, 0}};
    EXPECT_EQ(Glyphs(Font_Get(i)), expected);
}

TEST_F(SpriteFontTest, InvalidUtf8InTheMapStaysInsideTheText) {
    // A lead byte whose continuation bytes are cut off by the end of the text.
    const char map[] = {'A', char(0xE2), char(0x82), 0};
    const int32_t i = Font_AddSpriteExt(1, map, true, 0);
    ASSERT_GE(i, 0);
    // Only the intact character is checked. What the cut-off sequence turns into is left open.
    EXPECT_EQ(Font_Get(i)->GetGlyph('A', false)->w, 0);
}

TEST_F(SpriteFontTest, VectorFramesTakeTheirBoxesFromTheSprite) {
    ASSERT_EQ(Sprite_Get(4)->m_kind, SPRITE_KIND_VECTOR);
    ASSERT_EQ(Sprite_Get(4)->m_frameCount, 2);
    // The call table is global, so it is saved whole and put back before the first assertion that
    // could leave the test early.
    const SpriteKindCalls saved = g_SpriteKindCalls;
    // Frame f spans 2f - 1 .. 3f + 4.
    g_SpriteKindCalls.vectorFrameBox = [](const CSprite*, int32_t frame, float* l, float* t, float* r,
                                          float* b) {
        *l = float(2 * frame) - 1.0f;
        *t = 0.0f;
        *r = float(3 * frame + 4);
        *b = 12.0f;
    };
    const int32_t i = Font_AddSpriteExt(4, "AB", true, 2);
    g_SpriteKindCalls = saved;
    ASSERT_GE(i, 0);
    // Frame 0 spans -1..4, so its advance is 5 + 2 = 7 and its offset 1. Frame 1 spans 1..7,
    // giving 6 + 2 = 8 and -1. The space takes the wider advance, 8.
    const std::vector<std::vector<int32_t>> expected = {{32, 2, 8, 0}, {65, 0, 7, 1}, {66, 1, 8, -1}};
    EXPECT_EQ(Glyphs(Font_Get(i)), expected);
}

TEST_F(SpriteFontTest, SpritesWithoutFramesGiveNoFont) {
    // Sprite 2 has no frames, sprite 3 has a null first frame although its second exists, and 99
    // and -1 are outside the table.
    for (int32_t sprite : {2, 3, 99, -1}) {
        const int32_t before = Font_Count();
        EXPECT_EQ(Font_AddSpriteExt(sprite, "AB", true, 0), -1) << sprite;
        // A failed add must not leave an empty slot behind, since the slot would shift later
        // indices.
        EXPECT_EQ(Font_Count(), before) << sprite;
    }
}

TEST_F(SpriteFontTest, DeletedIndicesAreNeverReused) {
    std::vector<int32_t> added;
    for (int k = 0; k < 7; ++k) added.push_back(Font_AddSpriteExt(0, "AB", true, 0));
    EXPECT_EQ(added, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_STREQ(Font_GetName(3), "__newfont3");
    EXPECT_TRUE(Font_Delete(3));
    EXPECT_FALSE(Font_Delete(3));
    EXPECT_FALSE(Font_Delete(7));
    EXPECT_FALSE(Font_Delete(-1));
    EXPECT_EQ(Font_Get(3), nullptr);
    EXPECT_STREQ(Font_GetName(3), "<undefined>");
    EXPECT_EQ(Font_FindIndex("__newfont3"), -1);
    // Slot 3 is free, but the new font goes to the end, so an old index 3 cannot come to mean
    // another font. Font_Count includes the deleted slot (8) and Font_CountLive does not (7).
    EXPECT_EQ(Font_AddSpriteExt(0, "AB", true, 0), 7);
    EXPECT_EQ(Font_Count(), 8);
    EXPECT_EQ(Font_CountLive(), 7);
    std::vector<int32_t> ids;
    Font_ListIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 4, 5, 6, 7}));
}

TEST_F(SpriteFontTest, ReplacingKeepsTheNameAndAFailedReplacementKeepsTheOldFont) {
    const int32_t i = Font_AddSpriteExt(0, "AB", true, 0);
    const CFontMV* before = Font_Get(i);
    EXPECT_FALSE(Font_ReplaceSpriteExt(i, 2, "AB", true, 0)); // no frames
    // Compares the pointers: the old object itself stays in place, not a rebuilt equal one.
    EXPECT_EQ(Font_Get(i), before);
    EXPECT_FALSE(Font_ReplaceSpriteExt(i + 1, 1, "AB", true, 0)); // outside the table
    EXPECT_TRUE(Font_ReplaceSprite(i, 1, 65, false, 0));
    EXPECT_STREQ(Font_GetName(i), "__newfont0");
    EXPECT_EQ(Font_Get(i)->spriteIndex, 1);
    // Three frames from code 65 plus the added space.
    EXPECT_EQ(Font_Get(i)->glyphCount, 4);
    // Replacing into a deleted slot fills it again under no name.
    ASSERT_TRUE(Font_Delete(i));
    EXPECT_TRUE(Font_ReplaceSpriteExt(i, 0, "AB", true, 0));
    EXPECT_TRUE(Font_Exists(i));
}

TEST_F(SpriteFontTest, FreeAllEmptiesTheTable) {
    Font_AddSpriteExt(0, "AB", true, 0);
    Font_AddSpriteExt(1, "AB", true, 0);
    Font_FreeAll();
    EXPECT_EQ(Font_Count(), 0);
    // Unlike deleting one font, freeing them all starts the numbering at 0 again.
    EXPECT_EQ(Font_AddSpriteExt(0, "AB", true, 0), 0);
}

} // namespace
