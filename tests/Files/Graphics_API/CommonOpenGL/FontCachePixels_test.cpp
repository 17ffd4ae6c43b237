// A font loaded from a TrueType file (DejaVu Sans from fonts-dejavu-core, copied into a temporary save
// area) drawn through the whole renderer onto a render target and read back: when one line needs more
// distinct glyphs than the glyph cache has cells, the glyph whose cell is taken over last still shows
// its own pixels, exactly as when it is drawn alone.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "GraphicsFixture.h"
#include "support/FileAreas.h"
#include "support/GLReadback.h"

namespace {

constexpr int kSide = 256;
constexpr uint32_t kBackground = 0xFF402010u;

class FontCachePixelsTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        g_RenderStateManager.SetAllSamplerFilters(false);
        GR_Text_ResetState();
        GR_Draw_SetColour(0xFFFFFF);
        m_pageSize = g_FontTexturePageSize;
        Font_InitFreeType();
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        m_areas.PutSave("dejavu.ttf",
                        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    void TearDown() override {
        g_FontTexturePageSize = m_pageSize;
        if (m_gl && m_gl->Current()) {
            GR_Text_Shutdown();
            Font_EmptyTable();
            Batch_Reset();
            GR_Texture_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        GR_Draw_ResetState();
        g_DeviceWidth = g_DeviceHeight = 0;
        GraphicsTest::TearDown();
    }
    // The text drawn in a new frame from an emptied cache onto a cleared target; the columns
    // [x0, x1) of the result.
    std::vector<uint32_t> DrawFresh(CFontMV* font, const std::string& text, int x0, int x1) {
        GR_Draw_ClearExt(true, kBackground, true, true, 0, 1.0f);
        font->glyphCache->Rebuild();
        Batch_Reset();
        GR_Text_Draw(text.c_str(), -1, -1, float(x0), 20.0f);
        Graphics::FlushBatch();
        const std::vector<uint32_t> all = GL_ReadOpaquePixels(kSide, kSide);
        std::vector<uint32_t> columns;
        for (int y = 0; y < kSide; ++y)
            for (int x = x0; x < x1; ++x) columns.push_back(all[size_t(y * kSide + x)]);
        return columns;
    }

    FileAreas m_areas;
    int32_t m_pageSize = 1024;
};

} // namespace

TEST_F(FontCachePixelsTest, AGlyphWhoseCellIsReusedInTheSameLineKeepsItsPixels) {
    if (!Ready()) return;
    g_FontTexturePageSize = 64;
    const int32_t index = Font_Add("dejavu.ttf", false, false, 32, 127, 12.0f);
    ASSERT_GE(index, 0);
    CFontMV* font = Font_Get(index);
    GR_Text_SetFont(index);
    // Every glyph of the test once, so the cells have their final size.
    const std::string letters = "WABCDEFGHIJKLMNOPQRSTUVXYZ.";
    GR_Text_Draw(letters.c_str(), -1, -1, 0.0f, 100.0f);
    Graphics::FlushBatch();
    const int32_t slots = font->glyphCache->slotCount;
    ASSERT_GT(slots, 2);
    ASSERT_LT(slots, int32_t(letters.size()) - 1);

    // W first, then enough other letters to fill every cell, then "." which takes W's cell.
    const std::string line = letters.substr(0, size_t(slots)) + ".";
    const int advance = font->GetAdvance('W');
    ASSERT_GT(advance, 6);
    const int x0 = 4, x1 = x0 + advance - 2;
    const std::vector<uint32_t> alone = DrawFresh(font, "W", x0, x1);
    ASSERT_NE(std::count(alone.begin(), alone.end(), kBackground), std::ptrdiff_t(alone.size()))
        << "W drew nothing";
    const std::vector<uint32_t> inLine = DrawFresh(font, line, x0, x1);
    EXPECT_EQ(font->GetGlyph('W', false)->x, -1) << "the dot took W's cell";
    EXPECT_TRUE(inLine == alone) << "W's pixels changed when its cell was reused in the same frame";
}
