// The text block of layer text elements without a GL context: it draws with the font, colour and
// alpha it is given and puts the caller's back, clips only wrapped text that overflows its frame, and
// leaves the render states as it found them.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Room/Room_DrawText.h"
#include "Files/Room/Room_Layers.h"
#include "support/BatchVertices.h"
#include "support/TextFonts.h"

namespace {

class TextBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        GR_Texture_ClearTable();
        GR_Draw_ResetState();
        Font_EmptyTable();
        m_texture = GR_Texture_WrapNative(new GLTexture(), 1024, 64);
        m_page = MakeTestPageEntry(0, 0, 960, 32, int16_t(m_texture));
        TestFontSpec spec;
        spec.glyphs = MonoGlyphs(32, 126, 8, 12, 10);
        spec.pageEntry = m_page.bytes;
        m_first = AddTestFont(spec);
        m_second = AddTestFont(spec);
        GR_Text_ResetState();
    }
    void TearDown() override {
        GR_Text_Shutdown();
        Font_EmptyTable();
        GR_Texture_FreeAll();
        GR_Draw_ResetState();
    }
    std::vector<uint32_t> States() {
        std::vector<uint32_t> v;
        for (int s : {30, 25, 29, 28, 24, 4, 5, 10, 11}) v.push_back(g_RenderStateManager.GetRenderState(s));
        return v;
    }

    int32_t m_texture = -1;
    TestPageEntry m_page{};
    int32_t m_first = -1, m_second = -1;
};

TEST_F(TextBlockTest, DrawsWithItsOwnFontColourAndAlphaAndPutsTheCallersBack) {
    KeepBatchVertices keep;
    GR_Text_SetFont(m_first);
    Font_SelectCurrent();
    GR_Draw_SetColour(0x123456);
    GR_Draw_SetAlpha(0.25);
    Text_DrawBlock("ab", m_second, 0x0000FF, 0, false, nullptr, 1.0f, 100, 20, 0.0f, 0.0f, 0.0f, false);
    Graphics::FlushBatch();
    ASSERT_EQ(KeptBatchVertices().size(), 12u);
    EXPECT_EQ(KeptBatchVertices()[0].colour, 0xFF0000FFu);
    EXPECT_EQ(GR_Text_GetFont(), m_first);
    EXPECT_EQ(g_DrawColour & 0xFFFFFFu, 0x123456u);
    EXPECT_EQ(g_DrawAlpha, int32_t(0.25 * 255));
    EXPECT_EQ(Font_GetDrawFont(), Font_Get(m_first));
}

TEST_F(TextBlockTest, OnlyWrappedTextThatOverflowsIsClippedAndTheStatesComeBack) {
    const std::vector<uint32_t> before = States();
    struct Case {
        const char* text;
        bool wrap;
        int32_t height;
        bool clipped;
    };
    const Case cases[] = {
        {"a\nb\nc", true, 20, true},   // 60 high in a 20-pixel frame
        {"a\nb\nc", false, 20, false}, // without wrapping never
        {"a\nb", true, 38, false},     // 40 high: within the 2-pixel allowance
        {"a\nb", true, 37, true},
        {"a\nb\nc", true, -1, false}, // an unbounded height never overflows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t deepest = 0;
        // The clip marks its frame with a flushed quad while it is open: watch the depth then.
        static int32_t* s_deepest;
        s_deepest = &deepest;
        g_BatchCalls = BatchCalls{[](int32_t, int32_t, int32_t, const void*, int32_t) {
            *s_deepest = std::max(*s_deepest, TextClip_Depth());
        }};
        Text_DrawBlock(c.text, m_first, 0xFFFFFF, 0, c.wrap, nullptr, 1.0f, 100, c.height, 0.0f, 0.0f, 0.0f, false);
        Graphics::FlushBatch();
        Batch_ResetCalls();
        EXPECT_EQ(deepest > 0, c.clipped);
        EXPECT_EQ(TextClip_Depth(), 0);
        EXPECT_EQ(States(), before);
    }
}

} // namespace
