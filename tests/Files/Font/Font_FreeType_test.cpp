// Fonts loaded from TrueType files: DejaVu Sans copied into a temporary save area or bundle, loaded
// through Font_Add and compared with what the font library itself reports; the cache texture's size;
// the glyph cache's cells, reuse and flushes as the batch sees them; errors for missing, corrupt and
// oversized input.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "support/BatchVertices.h"
#include "support/FileAreas.h"
#include "support/RecordingConsoles.h"
#include "support/TextFonts.h"

namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string ReadWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the font library says of DejaVu Sans at a size, measured here without the runtime.
struct LibraryFacts {
    int32_t lineHeight = 0;
    int32_t codesBelow64K = 0;
};
LibraryFacts FactsOf(const std::string& bytes, float size) {
    LibraryFacts facts;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return facts;
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0,
                           &face) == 0 &&
        FT_Set_Char_Size(face, 0, FT_F26Dot6(size * 64), 96, 96) == 0 &&
        FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
        facts.lineHeight = int32_t((face->size->metrics.height + 63) / 64);
        FT_UInt index = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
            facts.codesBelow64K += c <= 0xFFFF ? 1 : 0;
    }
    if (face != nullptr) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return facts;
}

class FreeTypeFontTest : public ::testing::Test {
protected:
    void SetUp() override {
        GR_Texture_ClearTable();
        GR_Draw_ResetState();
        Font_InitFreeType();
        m_pageSize = g_FontTexturePageSize;
        m_bytes = ReadWhole(kDejaVu);
        ASSERT_GT(m_bytes.size(), 100000u) << "fonts-dejavu-core provides " << kDejaVu;
        m_areas.PutSave("fonts/dejavu.ttf", m_bytes);
        m_keep.emplace();
    }
    void TearDown() override {
        m_keep.reset();
        g_FontTexturePageSize = m_pageSize;
        GR_Text_Shutdown();
        Font_EmptyTable();
        GR_Texture_FreeAll();
        GR_Draw_ResetState();
    }
    // DejaVu Sans from the save area at the size, codes 32..127.
    CFontMV* Add(float size, int32_t first = 32, int32_t last = 127) {
        const int32_t index = Font_Add("fonts/dejavu.ttf", false, false, first, last, size);
        EXPECT_GE(index, 0);
        return Font_Get(index);
    }
    static GlyphCache& Cache(CFontMV* font) { return *font->glyphCache; }
    static const FontGlyph* Glyph(CFontMV* font, uint32_t code) {
        return font->GetGlyph(int32_t(code), false);
    }
    static bool Resident(CFontMV* font, uint32_t code) {
        const FontGlyph* g = Glyph(font, code);
        return g != nullptr && !(g->x == -1 && g->y == -1);
    }
    // Draws the text with the font, as draw_text does, and says whether the batch was flushed on the way.
    static bool DrawFlushes(int32_t index, const char* text) {
        KeptBatchVertices().clear();
        GR_Text_SetFont(index);
        GR_Text_Draw(text, -1, -1, 10.0f, 10.0f);
        const bool flushed = !KeptBatchVertices().empty();
        Graphics::FlushBatch();
        return flushed;
    }
    // The quads the batch drew while the text was being drawn (before the closing flush).
    static size_t QuadsFlushedWhileDrawing(int32_t index, const char* text) {
        KeptBatchVertices().clear();
        GR_Text_SetFont(index);
        GR_Text_Draw(text, -1, -1, 10.0f, 10.0f);
        const size_t n = KeptBatchVertices().size() / 6;
        Graphics::FlushBatch();
        return n;
    }
    static size_t QuadsOf(int32_t index, const char* text) {
        KeptBatchVertices().clear();
        GR_Text_SetFont(index);
        GR_Text_Draw(text, -1, -1, 10.0f, 10.0f);
        Graphics::FlushBatch();
        const size_t n = KeptBatchVertices().size() / 6;
        KeptBatchVertices().clear();
        return n;
    }

    FileAreas m_areas;
    std::string m_bytes;
    int32_t m_pageSize = 1024;
    std::optional<KeepBatchVertices> m_keep;
};

} // namespace

// ---- Loading ----

TEST_F(FreeTypeFontTest, AddedFontHasSortedGlyphsSpaceFirstAndTheLibrarysLineHeight) {
    const LibraryFacts facts = FactsOf(m_bytes, 24.0f);
    ASSERT_GT(facts.codesBelow64K, 1000);
    // From the save area, and from the bundle when the save area has no such file.
    m_areas.PutBundle("only_in_bundle.ttf", m_bytes);
    for (const char* file : {"fonts/dejavu.ttf", "only_in_bundle.ttf"}) {
        const int32_t index = Font_Add(file, true, false, -5, 1000, 24.0f);
        ASSERT_GE(index, 0) << file;
        EXPECT_EQ(std::string(Font_GetName(index)), "__newfont" + std::to_string(index));
        CFontMV* font = Font_Get(index);
        EXPECT_TRUE(font->IsFreeTypeFont());
        EXPECT_STREQ(font->GetFontName(), file);
        EXPECT_TRUE(font->IsBold());
        EXPECT_EQ(font->first, 0);
        EXPECT_EQ(font->last, 255);
        EXPECT_EQ(font->antialias, 3);
        EXPECT_EQ(font->lineHeight, facts.lineHeight);
        EXPECT_EQ(font->glyphCount, facts.codesBelow64K + 1);
        ASSERT_GT(font->glyphCount, 1);
        EXPECT_EQ(font->glyphs[0]->code, 32);
        EXPECT_EQ(font->glyphs[0]->w, 0);
        EXPECT_GT(font->glyphs[0]->shift, 0);
        for (int32_t i = 1; i < font->glyphCount; ++i)
            ASSERT_LE(font->glyphs[i - 1]->code, font->glyphs[i]->code) << i;
        // Not rendered until drawn.
        const FontGlyph* a = Glyph(font, 'A');
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->x, -1);
        EXPECT_EQ(a->y, -1);
        EXPECT_GT(a->w, 10);
        EXPECT_GE(font->ownTexture, 0);
    }
}

TEST_F(FreeTypeFontTest, KerningPairsStayInsideTheFontsRange) {
    CFontMV* font = Add(24.0f, 'A', 'Z');
    int32_t pairs = 0;
    for (int32_t i = 0; i < font->glyphCount; ++i) {
        const FontGlyph* g = font->glyphs[i];
        if (g->code < 'A' || g->code > 'Z') {
            EXPECT_EQ(g->kerningCount, 0) << g->code;
            continue;
        }
        for (int32_t k = 0; k < g->kerningCount; ++k) {
            EXPECT_GE(g->Kerning()[k].other, 'A');
            EXPECT_LE(g->Kerning()[k].other, 'Z');
            if (k > 0) {
                EXPECT_LT(g->Kerning()[k - 1].other, g->Kerning()[k].other);
            }
        }
        pairs += g->kerningCount;
    }
    // "AV" is kerned tighter: V carries the pair for A before it.
    EXPECT_GT(pairs, 0);
    EXPECT_LT(Glyph(font, 'V')->KerningAmount('A'), 0);
}

TEST_F(FreeTypeFontTest, MissingAndCorruptFilesAreReportedAndNeverEnterTheTable) {
    m_areas.PutSave("broken.ttf", std::string(4096, 'x'));
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"nowhere.ttf", "FreeType :: unable to find font file nowhere.ttf\n"},
        {"broken.ttf", "FreeType :: error = 00000002(2) :: Unable to open font file broken.ttf\n"},
    };
    for (const auto& c : cases) {
        RecordingConsoles consoles;
        const int32_t before = Font_Count();
        EXPECT_EQ(Font_Add(c.file, false, false, 32, 127, 24.0f), -1) << c.file;
        EXPECT_EQ(consoles.Text(), c.message);
        EXPECT_EQ(Font_Count(), before);
    }
}

// ---- The cache texture ----

TEST_F(FreeTypeFontTest, CacheSideHalvesUntilTheCellsFitFourTimesTheCodes) {
    const struct {
        int32_t page, codes, advance, line, side;
    } cases[] = {
        {1024, 95, 26, 36, 512}, // 1024 x 1024 / 1200 = 873 > 384; 512: 218
        {1024, 100000, 26, 36, 1024}, {64, 95, 26, 36, 64},
        {1024, 0, 100, 100, 128}, // one code: 128 x 128 / 10816 = 1
        {1 << 20, 95, 26, 36, 512},   {0, 95, 26, 36, 1},
        {-50, 95, 26, 36, 1},
    };
    for (const auto& c : cases) {
        const int32_t side = Font_CacheTextureSide(c.page, c.codes, c.advance, c.line);
        EXPECT_EQ(side, c.side) << c.page << " " << c.codes;
        // Never below the first side the test accepts.
        const int64_t area = int64_t(c.advance + 4) * (c.line + 4), limit = 4 * int64_t(c.codes + 1);
        if (side > 1 && side < std::min(c.page, 4096)) {
            EXPECT_GT(int64_t(side * 2) * (side * 2) / area, limit);
        }
    }
}

// ---- The glyph cache ----

TEST_F(FreeTypeFontTest, FirstGlyphSetsTheCellAndATallerOneGrowsItRenderingEveryGlyphAgain) {
    CFontMV* font = Add(24.0f);
    const int32_t index = Font_FindIndex("__newfont0");
    ASSERT_EQ(Cache(font).cellWidth, -1);
    EXPECT_EQ(QuadsOf(index, "."), 1u);
    const FontGlyph* dot = Glyph(font, '.');
    EXPECT_EQ(Cache(font).cellWidth, dot->w);
    EXPECT_EQ(Cache(font).cellHeight, dot->h);
    ASSERT_TRUE(Resident(font, '.'));

    EXPECT_EQ(QuadsOf(index, "|"), 1u);
    EXPECT_GT(Cache(font).cellHeight, dot->h);
    EXPECT_FALSE(Resident(font, '.'));
    EXPECT_TRUE(Resident(font, '|'));
    EXPECT_EQ(QuadsOf(index, "."), 1u);
    EXPECT_TRUE(Resident(font, '.'));
    // The cell's pixels hold the glyph: some coverage inside it, nothing left of it in the padding.
    const GLTexture* native = Cache(font).native;
    const auto* pixels = reinterpret_cast<const uint32_t*>(native->pixels);
    const FontGlyph* bar = Glyph(font, '|');
    uint32_t inside = 0, padding = 0;
    for (int32_t y = bar->y; y < bar->y + bar->h; ++y) {
        for (int32_t x = bar->x; x < bar->x + bar->w; ++x)
            inside = std::max(inside, pixels[y * native->width + x] >> 24);
        padding = std::max(padding, pixels[y * native->width + bar->x - 2] >> 24);
    }
    EXPECT_GE(inside, 200u);
    EXPECT_EQ(padding, 0u);
}

TEST_F(FreeTypeFontTest, SlotsAreReusedOldestFirstAndFlushedOnlyWhenUsedThisFrame) {
    g_FontTexturePageSize = 64;
    CFontMV* font = Add(12.0f);
    const int32_t index = Font_FindIndex("__newfont0");
    // Every glyph once, so the cell is as large as these glyphs need.
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QuadsOf(index, letters.c_str());
    const int32_t slots = Cache(font).slotCount;
    ASSERT_GT(slots, 2);
    ASSERT_LT(slots, int32_t(letters.size()));
    Batch_Reset();

    // A new frame: the slots are filled in turn; none was used this frame, so nothing is flushed.
    const std::string fill = letters.substr(0, size_t(slots));
    EXPECT_FALSE(DrawFlushes(index, fill.c_str()));
    for (char c : fill) EXPECT_TRUE(Resident(font, uint32_t(c))) << c;
    const FontGlyph* oldest = Glyph(font, uint32_t(fill[0]));
    const int16_t oldX = oldest->x, oldY = oldest->y;
    Batch_Reset();

    // The same glyphs again and one more in the next frame: the new one takes the oldest cell, and the
    // quads already batched that read it (every quad of the line before it) are drawn first.
    const std::string next(1, letters[size_t(slots)]);
    EXPECT_EQ(QuadsFlushedWhileDrawing(index, (fill + next).c_str()), size_t(slots));
    EXPECT_FALSE(Resident(font, uint32_t(fill[0])));
    EXPECT_TRUE(Resident(font, uint32_t(fill[1])));
    EXPECT_EQ(Glyph(font, uint32_t(next[0]))->x, oldX);
    EXPECT_EQ(Glyph(font, uint32_t(next[0]))->y, oldY);

    // In a later frame the next oldest goes without a flush.
    Batch_Reset();
    const std::string after(1, letters[size_t(slots) + 1]);
    EXPECT_FALSE(DrawFlushes(index, after.c_str()));
    EXPECT_FALSE(Resident(font, uint32_t(fill[1])));
    EXPECT_TRUE(Resident(font, uint32_t(fill[2])));
}

// Resident glyphs are written into the batch a run at a time: long lines give one whole quad per glyph
// across the runs.
TEST_F(FreeTypeFontTest, LongLinesGiveOneQuadPerGlyphAcrossRuns) {
    Add(12.0f);
    const int32_t index = Font_FindIndex("__newfont0");
    QuadsOf(index, "abcdefghij");
    for (size_t length : {1u, 63u, 64u, 65u, 128u, 129u, 300u}) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += char('a' + i % 10);
        KeptBatchVertices().clear();
        GR_Text_SetFont(index);
        GR_Text_Draw(text.c_str(), -1, -1, 10.0f, 10.0f);
        Graphics::FlushBatch();
        const std::vector<BatchVertex>& v = KeptBatchVertices();
        ASSERT_EQ(v.size(), length * 6) << length;
        // Each quad lies right of the one before it and is whole (its two triangles share corners).
        for (size_t q = 0; q < length; ++q) {
            const BatchVertex* quad = &v[q * 6];
            EXPECT_EQ(quad[3].x, quad[2].x) << length << " quad " << q;
            EXPECT_EQ(quad[5].x, quad[0].x) << length << " quad " << q;
            EXPECT_LT(quad[0].x, quad[1].x) << length << " quad " << q;
            if (q > 0) {
                EXPECT_GT(quad[0].x, v[(q - 1) * 6].x) << length << " quad " << q;
            }
        }
    }
    KeptBatchVertices().clear();
}

TEST_F(FreeTypeFontTest, GlyphTooBigForTheTextureIsReportedAndDrawsNothing) {
    g_FontTexturePageSize = 16;
    CFontMV* font = Add(24.0f);
    const int32_t index = Font_FindIndex("__newfont0");
    RecordingConsoles consoles;
    EXPECT_EQ(QuadsOf(index, "W"), 0u);
    const GlyphCache& cache = Cache(font);
    ASSERT_GT(cache.cellWidth + 4, 16);
    char expected[200];
    snprintf(
        expected, sizeof expected,
        "ERROR: Font cache too small for font glyph - cache size is 16x16, glyph bounds are 0,0 to %d,%d\n",
        cache.cellWidth + 4, cache.cellHeight + 4);
    EXPECT_EQ(consoles.Text(), expected);
    EXPECT_FALSE(Resident(font, 'W'));
    // Tried again (and reported again) on its next use.
    EXPECT_EQ(QuadsOf(index, "W"), 0u);
    EXPECT_EQ(consoles.Count("ERROR: Font cache too small"), 2u);
}

// ---- SDF switching ----

TEST_F(FreeTypeFontTest, SDFSwitchesChangeOnlyFileFontsAndRebuildTheirCells) {
    MonoPageFont page;
    MakeMonoPageFont(&page, 0, 0);
    CFontMV* pageFont = Font_Get(page.index);
    pageFont->EnableSDF(true);
    pageFont->SetSDFSpread(20);
    EXPECT_FALSE(pageFont->IsSDF());
    EXPECT_EQ(pageFont->GetSDFSpread(), g_FontSDFSpread);

    CFontMV* font = Add(24.0f);
    const int32_t index = Font_Count() - 1;
    QuadsOf(index, "A");
    ASSERT_TRUE(Resident(font, 'A'));
    // A spread change without SDF keeps the cells.
    font->SetSDFSpread(12);
    EXPECT_EQ(font->GetSDFSpread(), 12);
    EXPECT_TRUE(Resident(font, 'A'));
    font->EnableSDF(true);
    EXPECT_TRUE(font->IsSDF());
    EXPECT_FALSE(Resident(font, 'A'));
    QuadsOf(index, "A");
    ASSERT_TRUE(Resident(font, 'A'));
    font->SetSDFSpread(16);
    EXPECT_FALSE(Resident(font, 'A'));
}

TEST_F(FreeTypeFontTest, SpreadTheLibraryRefusesIsReportedAndTheLibrarysStays) {
    CFontMV* font = Add(24.0f);
    font->EnableSDF(true);
    const int32_t before = g_FontSDFSpread;
    const struct {
        int32_t spread;
        const char* message;
        int32_t libraryAfter;
    } cases[] = {
        {100, "Could not set spread value of 100 for SDF rendering of font fonts/dejavu.ttf\n", before},
        {16, "", 16},
        {1, "Could not set spread value of 1 for SDF rendering of font fonts/dejavu.ttf\n", 16},
    };
    for (const auto& c : cases) {
        RecordingConsoles consoles;
        font->SetSDFSpread(c.spread);
        Font_SetSDFShader(font, false, nullptr);
        Font_ResetSDFShader();
        EXPECT_EQ(consoles.Text(), c.message) << c.spread;
        EXPECT_EQ(g_FontSDFSpread, c.libraryAfter) << c.spread;
    }
    // A font library started again reports its own default.
    Font_InitFreeType();
    EXPECT_EQ(g_FontSDFSpread, before);
}
