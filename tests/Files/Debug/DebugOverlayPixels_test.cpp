// The overlay's renderer on a real GL context: what its draw data puts on the screen, and that the
// game's matrices and states are as they were afterwards.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_ImGui.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/DebugView.h"
#include "Files/Debug/DbgRef.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Font/BuiltinImage.h"
#include "Files/Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Platform/PlatformServices.h"
#include "support/GLReadback.h"
#include "support/ImGuiDrawData.h"
#include "support/BuiltinCall.h"
#include "support/ImGuiFrameText.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace debug_overlay_pixels_test {

namespace {

constexpr int kSide = 64;

class OverlayPixelsTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        StartScreen(kSide);
    }
    // A side x side screen drawn as the back buffer, where the overlay draws in the runner.
    void StartScreen(int side) {
        ASSERT_TRUE(StartDevice(side, side));
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GraphicsDevice.screenTexture->framebuffer));
        g_GLTarget.width = g_GLTarget.height = side;
        g_GLTarget.orientation = 1;
        Graphics::SetViewport(0, 0, side, side);
        Window_SetClientSize(side, side);
        Window_SetDeviceSize(side, side);
        DebugOverlay_ImGuiInit();
    }
    void TearDown() override {
        Window_SetClientSize(0, 0);
        if (m_gl && m_gl->Current()) {
            Batch_Reset();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        GraphicsTest::TearDown();
    }
};

// Row y of the window (top first) in a read-back whose first row is the framebuffer's bottom.
uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) {
    return pixels[size_t((kSide - 1 - y) * kSide + x)] & 0xFFFFFFu;
}

TEST_F(OverlayPixelsTest, CommandsDrawInsideTheirClipAndTheGamesStateComesBack) {
    Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
    // The game's own state: a camera, culling, depth, lighting and fog.
    float world[16], view[16], projection[16];
    for (int i = 0; i < 16; ++i) {
        world[i] = i % 5 == 0 ? 1.0f : 0.0f;
        view[i] = i % 5 == 0 ? 2.0f : 0.0f;
        projection[i] = i % 5 == 0 ? 0.5f : float(i) * 0.01f;
    }
    Graphics::SetMatrices(world, view, projection);
    const int states[] = {RS_CULL_MODE, RS_DEPTH_TEST, RS_LIGHTING, RS_FOG_ENABLE};
    for (int s : states) g_RenderStateManager.SetRenderState(s, 1);

    HandDrawnImGui drawn(kSide, kSide);
    drawn.list.AddRectFilled(ImVec2(8, 8), ImVec2(24, 16), 0xFF0000FFu); // red (0xAABBGGRR)
    drawn.list.PushClipRect(ImVec2(40, 40), ImVec2(48, 48));
    drawn.list.AddRectFilled(ImVec2(32, 32), ImVec2(64, 64), 0xFF00FF00u); // green, clipped to 8 x 8
    drawn.list.PopClipRect();
    drawn.list.PushClipRect(ImVec2(50, 0), ImVec2(40, 10)); // inverted: nothing
    drawn.list.AddRectFilled(ImVec2(0, 0), ImVec2(64, 64), 0xFFFFFFFFu);
    drawn.list.PopClipRect();
    DebugOverlay_RenderDrawData(drawn.Data());

    const std::vector<uint32_t> pixels = GL_ReadOpaquePixels(kSide, kSide);
    int red = 0, green = 0, other = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const uint32_t p = At(pixels, x, y);
            const bool inRed = x >= 8 && x < 24 && y >= 8 && y < 16;
            const bool inGreen = x >= 40 && x < 48 && y >= 40 && y < 48;
            red += p == 0x0000FFu;
            green += p == 0x00FF00u;
            other += p != (inRed ? 0x0000FFu : inGreen ? 0x00FF00u : 0u);
        }
    }
    EXPECT_EQ(red, 16 * 8);
    EXPECT_EQ(green, 8 * 8);
    EXPECT_EQ(other, 0);

    float now[16];
    Graphics::GetMatrix(MATRIX_VIEW, now);
    EXPECT_EQ(memcmp(now, view, sizeof now), 0);
    Graphics::GetMatrix(MATRIX_PROJECTION, now);
    EXPECT_EQ(memcmp(now, projection, sizeof now), 0);
    for (int s : states) EXPECT_EQ(g_RenderStateManager.GetRenderState(s), 1u) << s;
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_BLEND_ENABLE), 1u);
    const int32_t whole[4] = {0, 0, kSide, kSide};
    EXPECT_EQ(memcmp(g_GLTarget.scissor, whole, sizeof whole), 0);
}

TEST_F(OverlayPixelsTest, BitmapTextDrawsTheFontsGlyphsInWindowPixels) {
    ASSERT_TRUE(BuiltinImage_InitTable(g_BuiltinImageTable, g_BuiltinImageTableSize));
    Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
    DebugOverlay_BeginDraw();
    ASSERT_NE(DebugOverlay_BitmapFontTexture(), nullptr);
    const int32_t advance = DebugOverlay_DrawText(0xFFFFFFFFu, "AA", 2, 4.0f, 4.0f, 1.0f, 1.0f);
    DebugOverlay_EndDraw();
    const std::vector<uint32_t> pixels = GL_ReadOpaquePixels(kSide, kSide);
    int lit = 0, outside = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            if (At(pixels, x, y) == 0) continue;
            ++lit;
            outside += !(x >= 4 && x < 4 + advance && y >= 4 && y < 4 + DebugOverlay_LineHeight);
        }
    }
    EXPECT_EQ(advance, 2 * g_BuiltinOverlayGlyphs['A' - 32][2]);
    EXPECT_GT(lit, 20); // two capital A's worth of lit pixels
    EXPECT_EQ(outside, 0);
    // The font texture belongs to this test's context.
    GLTexture::ReleaseGPU(DebugOverlay_BitmapFontTexture());
}

// ---- The texture viewer's draw-list callbacks while the overlay is rendered.

constexpr int kViewSide = 640;
constexpr int kBlendStates[4] = {RS_SRC_BLEND, RS_SRC_BLEND_ALPHA, RS_DEST_BLEND, RS_DEST_BLEND_ALPHA};

// The sampler filters and blend factors in force at one point of the overlay's rendering.
struct StateProbe {
    uint32_t sampler[2] = {};
    uint32_t blend[4] = {};
    int calls = 0;
};

void Probe(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* probe = static_cast<StateProbe*>(cmd->UserCallbackData);
    for (int i = 0; i < 2; ++i) probe->sampler[i] = g_RenderStateManager.GetSamplerState(0, i);
    for (int i = 0; i < 4; ++i) probe->blend[i] = g_RenderStateManager.GetRenderState(kBlendStates[i]);
    ++probe->calls;
}

// Whole overlay frames on a real context. ImGui's font page may have been made by an earlier test's
// context (or without one): it goes up again in this one, and is dropped from it at the end.
class TextureViewPixelsTest : public OverlayPixelsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        StartScreen(kViewSide);
        if (HasFatalFailure()) return;
        m_scene = std::make_unique<OverlayScene>(kViewSide, kViewSide); // its first frame makes the windows
        GLTexture::ReleaseGPU(DebugOverlay_FontTexture());
    }
    void TearDown() override {
        m_scene.reset();
        if (m_gl && m_gl->Current()) GLTexture::ReleaseGPU(DebugOverlay_FontTexture());
        OverlayPixelsTest::TearDown();
    }
    std::unique_ptr<OverlayScene> m_scene;
};

TEST_F(TextureViewPixelsTest, TheAlphaViewShowsAlphaAsGreyAndTheSamplerAndBlendStatesComeBackAfterTheImage) {
    // A page of red at half alpha.
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {255, 0, 0, 128});
    const int32_t page =
        GR_Texture_CreateFromPixels(16, 16, rgba.data(), uint32_t(rgba.size()), GLFORMAT_RGBA8, 0);
    ASSERT_GE(page, 0);
    MVTextureView* view = nullptr;
    for (MVDebugWindowBase* w = DebugOverlay_FirstWindow(); w != nullptr && view == nullptr; w = w->m_next)
        view = dynamic_cast<MVTextureView*>(w);
    ASSERT_NE(view, nullptr);
    view->m_textureIndex = page;
    view->m_drawAlpha = true;
    view->m_grid = false;
    view->m_tooltipZoom = false;
    // The game's own filters and factors, none of them what the viewer sets.
    g_RenderStateManager.SetSamplerState(0, SS_MAG_FILTER, 1);
    g_RenderStateManager.SetSamplerState(0, SS_MIN_FILTER, 1);
    const uint32_t game[4] = {5, 2, 6, 4};
    for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kBlendStates[i], game[i]);

    StateProbe before, after;
    Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
    OverlayScene::Show(0);
    DebugOverlay_Init();
    ImGui::GetBackgroundDrawList()->AddCallback(Probe, &before);
    view->m_visible = true;
    view->Draw();
    ImGui::GetForegroundDrawList()->AddCallback(Probe, &after);
    DebugOverlay_DrawMenuBar();

    ASSERT_EQ(before.calls, 1);
    ASSERT_EQ(after.calls, 1);
    EXPECT_EQ(before.sampler[0], 1u);
    EXPECT_EQ(before.blend[0], 5u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(after.sampler[i], before.sampler[i]) << "sampler state " << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(after.blend[i], before.blend[i]) << "render state " << kBlendStates[i];

    // Between the two, the image multiplied the white rectangle by its alpha: grey where it lies.
    const std::vector<uint32_t> pixels = GL_ReadOpaquePixels(kViewSide, kViewSide);
    int grey = 0;
    for (const uint32_t p : pixels) {
        const int r = int(p & 0xFF), g = int((p >> 8) & 0xFF), b = int((p >> 16) & 0xFF);
        grey += std::abs(r - 128) <= 2 && std::abs(g - 128) <= 2 && std::abs(b - 128) <= 2;
    }
    EXPECT_GT(grey, 64 * 64) << "the page's alpha shown as grey";
    GR_Texture_Free(page);
}

// ---- Script-made sprite controls in a view.

int s_clicks = 0;
void CountClick(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    ++s_clicks;
}

class SpriteControlPixelsTest : public TextureViewPixelsTest {
protected:
    void SetUp() override {
        TextureViewPixelsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        while (DbgView_First() != nullptr) DbgView_Delete(DbgView_First());
        Sprite_ResetTable();
    }
    void TearDown() override {
        while (DbgView_First() != nullptr) DbgView_Delete(DbgView_First());
        if (m_registered) GR_Texture_UnregisterPageEntry(m_tpe);
        if (m_gl && m_gl->Current()) {
            Sprite_ResetTable();
            GR_Texture_FreeAll();
        }
        TextureViewPixelsTest::TearDown();
    }
    // A 16 x 16 sprite of one frame, all yellow, on a page of its own.
    int32_t YellowSprite() {
        std::vector<uint8_t> rgba;
        for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {255, 255, 0, 255});
        const int32_t page =
            GR_Texture_CreateFromPixels(16, 16, rgba.data(), uint32_t(rgba.size()), GLFORMAT_RGBA8, 0);
        EXPECT_GE(page, 0);
        // The game data's page entry: source x, y, w, h, target x, y, w, h, bounding w, h, page.
        const int16_t fields[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(page)};
        for (int i = 0; i < 11; ++i) {
            m_tpe[2 * i] = uint8_t(uint16_t(fields[i]) & 0xFF);
            m_tpe[2 * i + 1] = uint8_t(uint16_t(fields[i]) >> 8);
        }
        GR_Texture_RegisterPageEntry(m_tpe);
        m_registered = true;
        const int32_t index = Sprite_AddEmpty();
        CSprite* sprite = Sprite_Get(index);
        sprite->m_width = sprite->m_height = 16;
        sprite->m_frameCount = 1;
        sprite->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
        sprite->m_ownsFrameArray = true;
        sprite->m_ppFrames[0] = m_tpe;
        return index;
    }
    // A reference to a variable of the test's struct holding value.
    int32_t Bound(const char* name, double value) {
        const RValue v = Real(value);
        m_holder.Get()->SetVariable(Code_Variable_FindOrAdd(name), ARRAY_INDEX_NONE, &v);
        return DbgRef_CreateForObject(name, m_holder.Get(), Code_Variable_FindOrAdd(name), kDbgRefNoElement);
    }
    // Two frames (a window lays itself out on its first) drawn on black; the screen read back, top
    // row first.
    static std::vector<uint32_t> Drawn() {
        std::vector<uint32_t> screen;
        for (int i = 0; i < 2; ++i) {
            Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
            OverlayFrame();
        }
        const std::vector<uint32_t> rows = GL_ReadOpaquePixels(kViewSide, kViewSide);
        for (int y = kViewSide - 1; y >= 0; --y)
            screen.insert(screen.end(), rows.begin() + ptrdiff_t(y) * kViewSide,
                          rows.begin() + ptrdiff_t(y + 1) * kViewSide);
        return screen;
    }
    // The box (left, top, right, bottom; inclusive) of the pixels of that colour and their number.
    struct Found {
        int left = kViewSide, top = kViewSide, right = -1, bottom = -1, count = 0;
    };
    static Found Pixels(const std::vector<uint32_t>& screen, uint32_t rgb) {
        Found f;
        for (int y = 0; y < kViewSide; ++y)
            for (int x = 0; x < kViewSide; ++x) {
                if ((screen[size_t(y * kViewSide + x)] & 0xFFFFFFu) != rgb) continue;
                f.left = std::min(f.left, x);
                f.right = std::max(f.right, x);
                f.top = std::min(f.top, y);
                f.bottom = std::max(f.bottom, y);
                ++f.count;
            }
        return f;
    }

    TestObject m_holder;
    uint8_t m_tpe[22] = {};
    bool m_registered = false;
};

TEST_F(SpriteControlPixelsTest, ASpriteFrameIsShownAtItsSizeAndAClickOnItsButtonQueuesTheCallable) {
    const BuiltinFunctionEntry* entry =
        RegisteredEntry("pixels_test_click", [] { Function_Add("pixels_test_click", CountClick, 0, true); });
    ASSERT_NE(entry, nullptr);
    const int32_t sprite = YellowSprite();
    const int32_t spriteRef = Bound("spr", sprite), frameRef = Bound("frm", 0);
    const int32_t callableRef = Bound("on_click", double(entry - g_BuiltinFunctionTable.m_entries));
    DbgView_Create("Sprites", true, 0, 0, 500, 400);
    ASSERT_NE(DbgSprite_Create(nullptr, spriteRef, frameRef, 64, 64), nullptr);
    // The button shows the frame tinted cyan (0xAABBGGRR): yellow comes out green.
    ASSERT_NE(
        DbgSpriteButton_Create(nullptr, callableRef, spriteRef, frameRef, 32, 32, 0, 0, 0, 0, 0, 0xffffff00u),
        nullptr);
    OverlayScene::Show(kDebugWindowDebugView);

    const std::vector<uint32_t> screen = Drawn();
    const Found image = Pixels(screen, 0x00FFFFu);
    EXPECT_EQ(image.count, 64 * 64) << "the frame, scaled to 64 x 64";
    EXPECT_EQ(image.right - image.left + 1, 64);
    EXPECT_EQ(image.bottom - image.top + 1, 64);
    const Found button = Pixels(screen, 0x00FF00u);
    ASSERT_EQ(button.count, 32 * 32) << "the button's frame, tinted";
    EXPECT_GT(button.top, image.bottom) << "the button follows the image";

    s_clicks = 0;
    const float x = float(button.left + button.right) / 2, y = float(button.top + button.bottom) / 2;
    for (const bool down : {false, true, false}) {
        OverlayMouse(x, y, down);
        OverlayFrame();
        OverlayFrame();
    }
    EXPECT_EQ(s_clicks, 0) << "queued, not run inside the overlay's frame";
    Http_ProcessCompleted();
    EXPECT_EQ(s_clicks, 1);
    Http_ProcessCompleted();
    EXPECT_EQ(s_clicks, 1) << "once";
}

} // namespace

} // namespace debug_overlay_pixels_test
