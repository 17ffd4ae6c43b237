// The debug overlay's ImGui side without a GL context: the masks and windows, the menu bar, the input
// it feeds ImGui, the draw data it hands the batch, and its fonts. Input goes in through the input
// layer's state, and what was drawn is read from ImGui and from the vertices the batch flushes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/GameImage.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_ImGui.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/Font/BuiltinImage.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/GameData_Header.h"
#include "Platform/PlatformServices.h"
#include "support/BatchVertices.h"
#include "support/ImGuiDrawData.h"
#include "support/ImGuiFrameText.h"
#include "support/TextChecks.h"

#include <imgui_internal.h>

namespace debug_overlay_imgui_test {

namespace {

constexpr uint32_t kOpen = kDebugOverlayOpen;

std::vector<uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = DebugOverlay_WindowMask;
        m_collapsed = DebugOverlay_CollapsedMask;
        m_scale = DebugOverlay_Scale;
        m_alpha = DebugOverlay_Alpha;
        g_DebugOverlayCalls.deltaMicros = [] { return int64_t(16667); };
        Window_SetClientSize(1280, 720);
        ReleaseInput();
        // Whatever an earlier test left pending is rendered and forgotten.
        DebugOverlay_WindowMask = kOpen;
        Frame();
        Frame();
        // These tests follow the masks, not the frame-time window's first five skipped frames.
        for (MVDebugWindowBase* w = DebugOverlay_FirstWindow(); w != nullptr; w = w->m_next)
            if (auto* fps = dynamic_cast<MVFPSWindow*>(w)) fps->m_drawsToSkip = 0;
        // A click where no window is closes any menu left open.
        DebugOverlay_Scale = 1.0f;
        Click(1000, 600);
        ReleaseInput();
        Frame();
        DebugOverlay_WindowMask = 0;
        DebugOverlay_CollapsedMask = 0;
        DebugOverlay_Scale = 1.0f;
        DebugOverlay_Alpha = 0.8f;
    }
    void TearDown() override {
        if (ImGui::GetCurrentContext() != nullptr && ImGui::GetCurrentContext()->LogEnabled)
            ImGui::LogFinish();
        ReleaseInput();
        DebugOverlay_WindowMask = kOpen;
        Frame();
        Window_SetClientSize(0, 0);
        g_DebugOverlayCalls.deltaMicros = nullptr;
        DebugOverlay_WindowMask = m_window;
        DebugOverlay_CollapsedMask = m_collapsed;
        DebugOverlay_Scale = m_scale;
        DebugOverlay_Alpha = m_alpha;
        g_GameHeader.read = false;
        GameData_SetImage(nullptr, 0);
    }

    static void Frame() {
        DebugOverlay_Init();
        DebugOverlay_DrawMenuBar();
    }
    // One frame whose text is returned: ImGui's capture to its clipboard, taken from the start of the
    // frame's drawing to the end of the first top-level window (the menu bar, with any menu open in
    // it), which is where ImGui ends a capture.
    static std::string LoggedFrame() { return ImGuiFrameText(); }
    // The mouse of device 0 at window pixels (x, y), the left button as given.
    static void Mouse(int32_t x, int32_t y, bool left) {
        g_IOMouseDevices[0].windowX = x;
        g_IOMouseDevices[0].windowY = y;
        g_IOMouseDevices[0].down[0] = left ? 1 : 0;
    }
    // A left click at (x, y) in ImGui's units: the pointer arrives, presses and lets go.
    static void Click(float x, float y) {
        const auto px = int32_t(x * DebugOverlay_Scale), py = int32_t(y * DebugOverlay_Scale);
        Mouse(px, py, false);
        Frame();
        Mouse(px, py, true);
        Frame();
        Mouse(px, py, false);
        Frame();
    }
    static void Hover(float x, float y) {
        Mouse(int32_t(x * DebugOverlay_Scale), int32_t(y * DebugOverlay_Scale), false);
        Frame();
        Frame();
    }
    // The middle of the menu bar's menu with this index: menus follow one another, each as wide as
    // its label plus the item spacing.
    static ImVec2 MenuPlace(int index) {
        static const char* const kMenus[] = {"Debug", "Views", "System"};
        const ImGuiStyle& style = ImGui::GetStyle();
        float x = style.DisplaySafeAreaPadding.x + style.ItemSpacing.x;
        for (int i = 0; i < index; ++i) x += ImGui::CalcTextSize(kMenus[i]).x + style.ItemSpacing.x;
        return ImVec2(x + ImGui::CalcTextSize(kMenus[index]).x * 0.5f, ImGui::GetFrameHeight() * 0.5f);
    }
    // The middle of item `row` of the open popup menu at nesting `depth`.
    static ImVec2 ItemPlace(int depth, int row) {
        char name[16];
        snprintf(name, sizeof name, "##Menu_%02d", depth);
        const ImGuiWindow* menu = ImGui::FindWindowByName(name);
        EXPECT_NE(menu, nullptr) << name;
        if (menu == nullptr) return ImVec2(-100, -100);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float line = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
        return ImVec2(menu->Pos.x + style.WindowPadding.x + 10.0f, menu->Pos.y + style.WindowPadding.y +
                                                                       line * float(row) +
                                                                       ImGui::GetTextLineHeight() * 0.5f);
    }
    static bool WindowShown(const char* name) {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->Active;
    }
    static void ReleaseInput() {
        for (int32_t k = 0; k < 256; ++k) IO_ClearKey(k);
        Mouse(-50, -50, false);
        g_IOMouseDevices[0].down[1] = g_IOMouseDevices[0].down[2] = 0;
        std::memset(g_IOMouseDevices[0].pressed, 0, sizeof g_IOMouseDevices[0].pressed);
    }

private:
    uint32_t m_window = 0, m_collapsed = 0;
    float m_scale = 1.0f, m_alpha = 0.8f;
};

TEST_F(OverlayTest, AClosedOverlayDrawsNothingAndLeavesTheMouseAndKeysToTheGame) {
    KeepBatchVertices keep;
    const int frames = ImGui::GetFrameCount();
    Mouse(10, 5, true); // over where the menu bar would be
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_TRUE(KeptBatchVertices().empty());
    EXPECT_FALSE(DebugOverlay_WantsMouse());
    EXPECT_FALSE(DebugOverlay_WantsKeyboard());
    // One ImGui frame stays pending while it is closed: no further input reaches ImGui.
    EXPECT_LE(ImGui::GetFrameCount(), frames + 1);

    DebugOverlay_WindowMask = kOpen;
    Mouse(10, 5, false);
    Frame();
    Frame();
    EXPECT_FALSE(KeptBatchVertices().empty());
    EXPECT_TRUE(DebugOverlay_WantsMouse()); // over the menu bar
    const int open = ImGui::GetFrameCount();
    Frame();
    EXPECT_EQ(ImGui::GetFrameCount(), open + 1);
}

// The input step asks before ImGui's next frame has seen the pointer: a press in the frame the pointer
// arrived is the overlay's when it lands on a window the overlay showed, and a button held since it
// went down in the game stays the game's wherever the pointer goes.
TEST_F(OverlayTest, APressInTheFrameThePointerArrivesIsTheOverlaysOnlyOverItsWindows) {
    DebugOverlay_WindowMask = kOpen | kDebugWindowFps;
    DebugOverlay_CollapsedMask = kOpen | kDebugWindowFps;
    struct Case {
        const char* what;
        float scale;
        // Window pixels; for the FPS window's cases, pixels below the middle of its title bar.
        int32_t x, y;
        bool onFps, heldFromTheGame, wanted;
    };
    const Case cases[] = {
        {"on the menu bar", 1, 700, 5, false, false, true},
        {"on the collapsed window's title", 1, 0, 0, true, false, true},
        {"in the game", 1, 640, 400, false, false, false},
        {"just below the menu bar", 1, 1000, 30, false, false, false},
        {"below the collapsed window", 1, 0, 80, true, false, false},
        {"held from the game onto the menu bar", 1, 700, 5, false, true, false},
        // At scale 2 the bar is twice as tall in window pixels.
        {"on the menu bar at scale 2 only", 2, 1000, 30, false, false, true},
        {"below the menu bar at scale 2", 2, 1000, 50, false, false, false},
    };
    for (const Case& c : cases) {
        DebugOverlay_Scale = c.scale;
        Hover(640 / c.scale, 400 / c.scale);
        if (c.heldFromTheGame) {
            Mouse(640, 400, true);
            Frame();
        }
        ASSERT_FALSE(DebugOverlay_WantsMouse()) << c.what;
        int32_t x = c.x, y = c.y;
        if (c.onFps) {
            const ImGuiWindow* fps = ImGui::FindWindowByName("###FPS");
            ASSERT_NE(fps, nullptr);
            ASSERT_TRUE(fps->Active && fps->Collapsed);
            x = int32_t((fps->Pos.x + 5.0f) * c.scale);
            y += int32_t((fps->Pos.y + ImGui::GetFrameHeight() * 0.5f) * c.scale);
        }
        Mouse(x, y, true);
        g_IOMouseDevices[0].pressed[0] = c.heldFromTheGame ? 0 : 1;
        EXPECT_EQ(DebugOverlay_WantsMouse(), c.wanted) << c.what;
        ReleaseInput();
        Frame();
        Frame();
    }
}

TEST_F(OverlayTest, TheMenuBarShowsTheRunnerAndTheGameVersions) {
    DebugOverlay_WindowMask = kOpen;
    EXPECT_TRUE(InOrder(LoggedFrame(), {"Debug", "Views", "System", "Mavrel v2024.0.999.32908"}));
    // The game's line: options-chunk version and the name the header's second word points to.
    std::vector<uint8_t> image(64, 0);
    const uint32_t header = 8, name = 40;
    memcpy(image.data() + header + 4, &name, 4);
    memcpy(image.data() + name, "Skyward", 8);
    GameData_SetImage(image.data(), uint32_t(image.size()));
    g_GameHeader.read = true;
    g_GameHeader.dataOffset = header;
    const GameOptions options = g_GameOptions;
    g_GameOptions.versionMajor = 1;
    g_GameOptions.versionMinor = 2;
    g_GameOptions.versionRevision = 3;
    g_GameOptions.versionBuild = 4;
    const std::string text = LoggedFrame();
    EXPECT_TRUE(InOrder(text, {"Mavrel v2024.0.999.32908", "- v1.2.3.4 Skyward"})) << text;
    // A name word of 0 gives no name.
    memset(image.data() + header + 4, 0, 4);
    const std::string nameless = LoggedFrame();
    EXPECT_TRUE(InOrder(nameless, {"- v1.2.3.4"}));
    EXPECT_EQ(CountOf(nameless, "Skyward"), 0u);
    g_GameOptions = options;
    // The image goes with this test.
    g_GameHeader.read = false;
    GameData_SetImage(nullptr, 0);
}

TEST_F(OverlayTest, TheDebugMenuListsTheWindowsAndItsItemsToggleThem) {
    DebugOverlay_WindowMask = kOpen | kDebugWindowFps;
    Frame();
    Click(MenuPlace(0).x, MenuPlace(0).y);
    EXPECT_TRUE(
        InOrder(LoggedFrame(), {"FPS", "Log", "Audio", "Memory", "Texture", "FlexPanel", "DebugView"}));
    // Unticking "FPS" clears its bit at the end of that frame; the overlay stays open.
    const ImVec2 fps = ItemPlace(0, 0);
    Mouse(int32_t(fps.x), int32_t(fps.y), false);
    Frame();
    Mouse(int32_t(fps.x), int32_t(fps.y), true);
    Frame();
    Mouse(int32_t(fps.x), int32_t(fps.y), false);
    Frame();
    EXPECT_EQ(DebugOverlay_WindowMask, kOpen);
    EXPECT_FALSE(WindowShown("###FPS"));
}

TEST_F(OverlayTest, TheSystemMenuSetsScaleAndAlpha) {
    DebugOverlay_WindowMask = kOpen;
    Frame();
    Click(MenuPlace(2).x, MenuPlace(2).y);
    EXPECT_TRUE(InOrder(LoggedFrame(), {"Scale", "Alpha"}));
    const ImVec2 alpha = ItemPlace(0, 1);
    Hover(alpha.x, alpha.y);
    EXPECT_TRUE(InOrder(LoggedFrame(), {"0.5", "0.8", "1.0"}));
    const ImVec2 full = ItemPlace(1, 2);
    Click(full.x, full.y);
    EXPECT_EQ(DebugOverlay_Alpha, 1.0f);

    Click(MenuPlace(2).x, MenuPlace(2).y);
    const ImVec2 scale = ItemPlace(0, 0);
    Hover(scale.x, scale.y);
    EXPECT_TRUE(InOrder(LoggedFrame(), {"x0.5", "x1", "x2", "x3", "x4"}));
    const ImVec2 x2 = ItemPlace(1, 2);
    Click(x2.x, x2.y);
    EXPECT_EQ(DebugOverlay_Scale, 2.0f);
}

TEST_F(OverlayTest, WindowsFollowTheMasksAndKeepThemWhileClosed) {
    DebugOverlay_WindowMask = kOpen | kDebugWindowFps;
    Frame();
    EXPECT_TRUE(WindowShown("###FPS"));
    EXPECT_FALSE(WindowShown("console"));
    // show_debug_log(true) adds the Log window without hiding the others.
    DebugOverlay_WindowMask |= kOpen | kDebugWindowLog;
    Frame();
    EXPECT_TRUE(WindowShown("###FPS"));
    EXPECT_TRUE(WindowShown("console"));
    // Closing keeps every window's bit; reopening shows the same windows.
    DebugOverlay_WindowMask &= ~kOpen;
    Frame();
    EXPECT_EQ(DebugOverlay_WindowMask, kDebugWindowFps | kDebugWindowLog);
    DebugOverlay_WindowMask |= kOpen;
    Frame();
    Frame();
    EXPECT_TRUE(WindowShown("###FPS"));
    EXPECT_TRUE(WindowShown("console"));
    EXPECT_EQ(DebugOverlay_WindowMask, kOpen | kDebugWindowFps | kDebugWindowLog);
}

TEST_F(OverlayTest, TheFpsWindowFollowsTheCollapsedMask) {
    DebugOverlay_WindowMask = kOpen | kDebugWindowFps;
    for (const bool collapsed : {true, false, true}) {
        DebugOverlay_CollapsedMask = collapsed ? kOpen | kDebugWindowFps : 0;
        Frame();
        const ImGuiWindow* fps = ImGui::FindWindowByName("###FPS");
        ASSERT_NE(fps, nullptr);
        EXPECT_EQ(fps->Collapsed, collapsed);
        EXPECT_EQ((DebugOverlay_CollapsedMask & kDebugWindowFps) != 0, collapsed);
    }
}

TEST_F(OverlayTest, AtScaleTwoImGuiLaysOutAtHalfSizeAndDrawsAtFullSize) {
    DebugOverlay_WindowMask = kOpen;
    DebugOverlay_Scale = 2.0f;
    Frame();
    Mouse(200, 100, false);
    KeepBatchVertices keep;
    DebugOverlay_Init();
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.DisplaySize.x, 640.0f);
    EXPECT_EQ(io.DisplaySize.y, 360.0f);
    EXPECT_EQ(io.MousePos.x, 100.0f);
    EXPECT_EQ(io.MousePos.y, 50.0f);
    DebugOverlay_DrawMenuBar();
    EXPECT_EQ(io.DisplayFramebufferScale.x, 2.0f);
    float right = 0.0f, bottom = 0.0f, laidOutRight = 0.0f, laidOutBottom = 0.0f;
    for (const BatchVertex& v : KeptBatchVertices()) {
        right = std::max(right, v.x);
        bottom = std::max(bottom, v.y);
    }
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            laidOutRight = std::max(laidOutRight, v.pos.x);
            laidOutBottom = std::max(laidOutBottom, v.pos.y);
        }
    }
    // Laid out in 640 x 360, drawn twice as large: the menu bar spans the 1280-pixel window.
    EXPECT_EQ(right, 2.0f * laidOutRight);
    EXPECT_EQ(bottom, 2.0f * laidOutBottom);
    EXPECT_GE(right, 1280.0f);
    EXPECT_LE(laidOutRight, 642.0f);
}

TEST_F(OverlayTest, KeysReachImGuiWithTheirModifiersInTheSameFrame) {
    DebugOverlay_WindowMask = kOpen;
    IO_SetCurrentKeyState(17, true, true, false);  // Ctrl
    IO_SetCurrentKeyState('C', true, true, false); // C
    IO_SetCurrentKeyState(200, true, true, false); // no ImGui key
    DebugOverlay_Init();
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_FALSE(io.KeyShift || io.KeyAlt || io.KeySuper);
    EXPECT_TRUE(io.KeysDown[int('C')]);
    EXPECT_FALSE(io.KeysDown[17]);
    EXPECT_FALSE(io.KeysDown[200]);
    EXPECT_EQ(io.KeyMap[ImGuiKey_C], int('C'));
    EXPECT_EQ(io.KeyMap[ImGuiKey_Tab], 9);
    DebugOverlay_DrawMenuBar();
    ReleaseInput();
    DebugOverlay_Init();
    EXPECT_EQ(std::count(std::begin(io.KeysDown), std::end(io.KeysDown), true), 0);
    EXPECT_FALSE(io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper);
    DebugOverlay_DrawMenuBar();
}

TEST_F(OverlayTest, CommandsClippedAwayAndEmptyDisplaysDrawNothing) {
    struct Case {
        const char* what;
        ImVec2 clipMin, clipMax;
        ImVec2 display;
        size_t vertices;
    };
    const Case cases[] = {
        {"clip inside", {10, 10}, {60, 60}, {1280, 720}, 6},
        {"empty clip", {10, 10}, {10, 60}, {1280, 720}, 0},
        {"inverted clip", {60, 60}, {10, 10}, {1280, 720}, 0},
        {"no display", {10, 10}, {60, 60}, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandDrawnImGui drawn(1280, 720);
        drawn.list.PushClipRect(c.clipMin, c.clipMax);
        drawn.list.AddRectFilled(ImVec2(20, 20), ImVec2(40, 40), 0xFF00FF00u);
        drawn.list.PopClipRect();
        ImDrawData* data = drawn.Data();
        data->DisplaySize = c.display;
        KeepBatchVertices keep;
        DebugOverlay_RenderDrawData(data);
        EXPECT_EQ(KeptBatchVertices().size(), c.vertices);
    }
}

TEST_F(OverlayTest, AListPastSixteenBitIndicesDrawsEveryTriangleThroughVertexOffsets) {
    constexpr int kRects = 25000; // 100,000 vertices
    HandDrawnImGui drawn(1280, 720);
    for (int i = 0; i < kRects; ++i) {
        const float x = float(i % 250) * 5.0f, y = float(i / 250) * 7.0f;
        drawn.list.AddRectFilled(ImVec2(x, y), ImVec2(x + 3, y + 4), 0xFF000000u | uint32_t(i));
    }
    ImDrawData* data = drawn.Data();
    ASSERT_EQ(data->TotalVtxCount, 4 * kRects);
    ASSERT_GT(drawn.list.CmdBuffer.Size, 1); // split at 65,536 vertices
    KeepBatchVertices keep;
    DebugOverlay_RenderDrawData(data);
    // Every rectangle's six corners, each where that rectangle lies.
    std::map<uint32_t, int> corners;
    bool placed = true;
    for (const BatchVertex& v : KeptBatchVertices()) {
        const int i = int(v.colour & 0xFFFFFF);
        ++corners[v.colour];
        const float x = float(i % 250) * 5.0f, y = float(i / 250) * 7.0f;
        placed = placed && (v.x == x || v.x == x + 3) && (v.y == y || v.y == y + 4) && v.z == 0.0f;
    }
    EXPECT_EQ(KeptBatchVertices().size(), size_t(6 * kRects));
    EXPECT_EQ(corners.size(), size_t(kRects));
    EXPECT_TRUE(std::all_of(corners.begin(), corners.end(), [](const auto& c) { return c.second == 6; }));
    EXPECT_TRUE(placed);
}

TEST_F(OverlayTest, QueuedFontsMergeBeforeTheNextFrameAndKeepEarlierOnes) {
    std::vector<uint8_t> sans = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    std::vector<uint8_t> mono = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    ASSERT_FALSE(sans.empty()) << "fonts-dejavu-core is needed";
    ASSERT_FALSE(mono.empty());
    DebugOverlay_WindowMask = kOpen;
    Frame();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const int before = atlas->ConfigData.Size;
    GLTexture* const oldTexture = DebugOverlay_FontTexture();
    ASSERT_NE(oldTexture, nullptr);

    DebugOverlay_QueueFontGlyphs(sans.data(), int32_t(sans.size()), 16, 0);
    DebugOverlay_QueueFontGlyphs(mono.data(), int32_t(mono.size()), 14, 5);
    EXPECT_EQ(DebugOverlay_QueuedFontCount(), 2);
    DebugOverlay_Init();
    EXPECT_EQ(DebugOverlay_QueuedFontCount(), 0);
    ASSERT_EQ(atlas->ConfigData.Size, before + 2);
    // Newest first, each merged into the default font.
    EXPECT_EQ(atlas->ConfigData[before].FontDataSize, int(mono.size()));
    EXPECT_EQ(atlas->ConfigData[before + 1].FontDataSize, int(sans.size()));
    EXPECT_TRUE(atlas->ConfigData[before].MergeMode);
    EXPECT_NE(DebugOverlay_FontTexture(), nullptr);
    EXPECT_EQ(atlas->TexID, static_cast<ImTextureID>(DebugOverlay_FontTexture()));
    DebugOverlay_DrawMenuBar();

    // A later font rebuilds the atlas with the earlier ones still there.
    DebugOverlay_QueueFontGlyphs(sans.data(), int32_t(sans.size()), 20, 99);
    Frame();
    ASSERT_EQ(atlas->ConfigData.Size, before + 3);
    EXPECT_EQ(atlas->ConfigData[before].FontDataSize, int(mono.size()));
    EXPECT_TRUE(atlas->IsBuilt());
}

TEST_F(OverlayTest, DataThatIsNoFontAddsNothing) {
    DebugOverlay_WindowMask = kOpen;
    Frame();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const int before = atlas->ConfigData.Size;
    std::vector<uint8_t> garbage(4096);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 11);
    // A TrueType tag in front of garbage, and a file cut short after its tables' directory.
    std::vector<uint8_t> tagged = garbage;
    memcpy(tagged.data(), "\0\1\0\0", 4);
    std::vector<uint8_t> cut = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_GT(cut.size(), 400u);
    cut.resize(400);
    DebugOverlay_QueueFontGlyphs(garbage.data(), 0, 16, 0);
    DebugOverlay_QueueFontGlyphs(garbage.data(), 16, 0, 0);
    EXPECT_EQ(DebugOverlay_QueuedFontCount(), 0);
    DebugOverlay_QueueFontGlyphs(garbage.data(), int32_t(garbage.size()), 16, 0);
    DebugOverlay_QueueFontGlyphs(tagged.data(), int32_t(tagged.size()), 16, 0);
    DebugOverlay_QueueFontGlyphs(cut.data(), int32_t(cut.size()), 16, 0);
    Frame();
    EXPECT_EQ(DebugOverlay_QueuedFontCount(), 0);
    EXPECT_EQ(atlas->ConfigData.Size, before);
    EXPECT_TRUE(atlas->IsBuilt());
}

// ---- The bitmap font.

// The glyph table's entry of a code.
const uint8_t* GlyphOf(char c) {
    return g_BuiltinOverlayGlyphs[uint8_t(c) - 32];
}

TEST(OverlayBitmapText, ATabMovesToTheNextMultipleOf64AndCodesWithoutGlyphsAdvanceNothing) {
    Graphics::FlushBatch();
    KeepBatchVertices keep;
    EXPECT_EQ(DebugOverlay_DrawText(0xFFFFFFFFu, "a\tb", 100, 0.0f, 0.0f, 1.0f, 1.0f), 64 + GlyphOf('b')[2]);
    Graphics::FlushBatch();
    const std::vector<BatchVertex>& v = KeptBatchVertices();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_EQ(v[1].x, float(GlyphOf('a')[2]));
    EXPECT_EQ(v[6].x, 64.0f);
    EXPECT_EQ(v[0].u, float(GlyphOf('a')[0]) / 256.0f);
    EXPECT_EQ(v[0].z, 0.7f);

    KeptBatchVertices().clear();
    EXPECT_EQ(DebugOverlay_DrawText(0xFFFFFFFFu, "\x01\xC0", 10, 5.0f, 5.0f, 1.0f, 1.0f), 0);
    Graphics::FlushBatch();
    EXPECT_TRUE(KeptBatchVertices().empty());
}

TEST(OverlayBitmapText, WidthsAdvancesAndTheLimitsOfFormattedText) {
    const int32_t hello = DebugOverlay_TextWidth("Hello", 5);
    struct Case {
        const char* text;
        int32_t maxChars;
        int32_t width;
    };
    const Case widths[] = {
        {"Hello", 5, hello}, {"Hello", 0, 0},
        {"Hello", -1, 0},    {"Hello", 2, GlyphOf('H')[2] + GlyphOf('e')[2]},
        {nullptr, 5, 0},     {"\x01", 1, 0},
    };
    for (const Case& c : widths) EXPECT_EQ(DebugOverlay_TextWidth(c.text, c.maxChars), c.width) << c.maxChars;

    Graphics::FlushBatch();
    KeepBatchVertices keep;
    EXPECT_EQ(DebugOverlay_DrawTextF(0xFF000000u, 0xFFFFFFFFu, 3.0f, 4.0f, "%s", "Hello"), hello + 2);
    EXPECT_EQ(DebugOverlay_DrawTextF(0xFF000000u, 0xFFFFFFFFu, 3.0f, 4.0f, nullptr), 0);
    Graphics::FlushBatch();
    // Four outline copies, then the text: five quads a character.
    EXPECT_EQ(KeptBatchVertices().size(), size_t(5 * 5 * 6));
    EXPECT_EQ(KeptBatchVertices().back().colour, 0xFFFFFFFFu);

    // Formatted output past 2,047 bytes is cut.
    KeptBatchVertices().clear();
    const std::string longText(3000, 'i');
    EXPECT_EQ(DebugOverlay_DrawTextF(0, 0, 0.0f, 0.0f, "%s", longText.c_str()), 2047 * GlyphOf('i')[2] + 2);
    Graphics::FlushBatch();
    EXPECT_EQ(KeptBatchVertices().size(), size_t(5 * 2047 * 6));
}

} // namespace

} // namespace debug_overlay_imgui_test
