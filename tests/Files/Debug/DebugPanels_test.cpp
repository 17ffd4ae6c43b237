// The overlay's frame-time, memory, texture and flex panel windows, drawn headless: their state, the
// plots they hand the plot layer, and the rectangles of their draw lists.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/DebugPlot.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Instance/GC.h"
#include "Platform/PlatformServices.h"
#include "support/ErrorStateFixture.h"
#include "support/ImGuiFrameText.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/flexlayout/FlexLayout.h"

#include <imgui_internal.h>

namespace debug_panels_test {

namespace {

template <class T> T* Find() {
    for (MVDebugWindowBase* w = DebugOverlay_FirstWindow(); w != nullptr; w = w->m_next)
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

class PanelsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_mask = DebugOverlay_WindowMask;
        m_collapsed = DebugOverlay_CollapsedMask;
        g_DebugOverlayCalls.deltaMicros = [] { return int64_t(16667); };
        Window_SetClientSize(1280, 720);
        Mouse(-50, -50, false);
        DebugOverlay_CollapsedMask = 0;
        Show(0);
        Frame();
    }
    void TearDown() override {
        Mouse(-50, -50, false);
        Show(0);
        Frame();
        Window_SetClientSize(0, 0);
        g_DebugOverlayCalls.deltaMicros = nullptr;
        DebugOverlay_WindowMask = m_mask;
        DebugOverlay_CollapsedMask = m_collapsed;
        ErrorStateFixture::TearDown();
    }
    // The overlay open with only these windows.
    static void Show(uint32_t bits) { DebugOverlay_WindowMask = kDebugOverlayOpen | bits; }
    static void Frame() { OverlayFrame(); }
    static void Mouse(float x, float y, bool left) { OverlayMouse(x, y, left); }
    // Clicks the button of that label at the top level of the window: the pointer walks the window
    // until ImGui hovers the button's id.
    static bool ClickButton(const char* window, const char* label) {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (w == nullptr) return false;
        const ImGuiID id = ImHashStr(label, 0, w->ID);
        for (float y = w->Pos.y + 20; y < w->Pos.y + w->Size.y; y += 4)
            for (float x = w->Pos.x + 8; x < w->Pos.x + 260; x += 16) {
                Mouse(x, y, false);
                Frame();
                if (ImGui::GetCurrentContext()->HoveredId != id) continue;
                Mouse(x, y, true);
                Frame();
                Mouse(x, y, false);
                Frame();
                return true;
            }
        return false;
    }
    // Whether any vertex of the window's draw list has that colour.
    static bool DrawsColour(const char* window, ImU32 colour) {
        const ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (w == nullptr) return false;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            if (v.col == colour) return true;
        return false;
    }

    uint32_t m_mask = 0, m_collapsed = 0;
};

TEST_F(PanelsTest, FrameTimesStartOnTheSixthVisibleFrameAndFollowTheRecordKinds) {
    MVFPSWindow* fps = Find<MVFPSWindow>();
    ASSERT_NE(fps, nullptr);
    fps->m_drawsToSkip = 5;
    fps->m_buffers.clear();
    Show(kDebugWindowFps);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_TRUE(fps->m_buffers.empty()) << "nothing for five visible frames";
    EXPECT_EQ(fps->m_drawsToSkip, 0);
    Frame();
    ASSERT_EQ(fps->m_buffers.size(), 1u) << "one record: the frame's Total";
    const ImGuiWindow* w = ImGui::FindWindowByName("###FPS");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::string(w->Name).rfind("FPS - tswaps=", 0), 0u) << w->Name;
    EXPECT_NE(std::string(w->Name).find("fps###FPS"), std::string::npos);
    const int32_t maps = DbgPlot::ColormapCount();
    EXPECT_GE(DbgPlot::GetColormapIndex("FPS"), 0);

    // A frame with two more record kinds makes new buffers for all of them.
    const double yMaximum = fps->m_yMaximum;
    DebugOverlay_Init();
    { DbgTimingScope a(0xff00ff00u, "Step"); }
    { DbgTimingScope b(0xffff0000u, "Draw"); }
    DebugOverlay_DrawMenuBar();
    ASSERT_EQ(fps->m_buffers.size(), 3u);
    for (const ScrollingBuffer& b : fps->m_buffers) EXPECT_EQ(b.points.size(), 1u) << "fresh buffers";
    Frame();
    EXPECT_EQ(fps->m_buffers.size(), 1u);
    EXPECT_EQ(DbgPlot::ColormapCount(), maps) << "the colour map is registered once";
    EXPECT_GE(fps->m_yMaximum, yMaximum) << "the y maximum only grows";
    EXPECT_EQ(DbgPlot::LastPlot().title, "##Scrolling");
    EXPECT_EQ(DbgPlot::LastPlot().series.back().label, "FrameTime");
}

TEST_F(PanelsTest, MemoryHistoriesKeep999PointsAndTheRangeScrolls) {
    MVMemoryView* memory = Find<MVMemoryView>();
    ASSERT_NE(memory, nullptr);
    memory->m_allocatedMB.clear();
    memory->m_freeMB.clear();
    memory->m_touched.clear();
    memory->m_collected.clear();
    memory->m_framesDrawn = 0;
    Show(kDebugWindowMemory);
    for (int i = 0; i < 1005; ++i) Frame();
    EXPECT_EQ(memory->m_allocatedMB.size(), 999u);
    EXPECT_EQ(memory->m_freeMB.size(), 999u);
    EXPECT_EQ(memory->m_touched.size(), 999u);
    EXPECT_EQ(memory->m_framesDrawn, 1005);
    const DbgPlot::PlotRecord& plot = DbgPlot::LastPlot();
    // The first plot; the second lies below the window's default height.
    EXPECT_EQ(plot.title, "Memory Graph");
    EXPECT_EQ(plot.xMin, 1004 - 1000) << "from the 1,000th visible frame the x range scrolls";
    EXPECT_EQ(plot.xMax, 1004);
    ASSERT_EQ(plot.series.size(), 2u);
    EXPECT_EQ(plot.series[0].label, "alloc");
    EXPECT_EQ(plot.series[0].points.size(), 999u);
    EXPECT_EQ(plot.series[0].points.front().x, 4);
}

TEST_F(PanelsTest, TheCollectorButtonsRequestAndToggle) {
    const bool enabled = GC_IsEnabled();
    Show(kDebugWindowMemory);
    Frame();
    Frame();
    ASSERT_TRUE(ClickButton("Memory", "Toggle GC"));
    EXPECT_EQ(GC_IsEnabled(), !enabled);
    ASSERT_TRUE(ClickButton("Memory", "Toggle GC"));
    EXPECT_EQ(GC_IsEnabled(), enabled) << "twice leaves the collector as it was";
    ASSERT_TRUE(ClickButton("Memory", "Force Collection"));
    EXPECT_TRUE(GC_IsCollectionRequested()) << "what gc_collect asks for";
    GC_SetEnabled(enabled);
}

TEST_F(PanelsTest, TextureSizesFollowTheColumnAndTheZoom) {
    struct Case {
        float available;
        int32_t width;
    };
    for (const Case& c : {Case{700, 512}, Case{1, 0}, Case{0, 0}, Case{513, 512}, Case{512, 256}, Case{3, 2}})
        EXPECT_EQ(TextureView_DisplayWidth(c.available), c.width) << c.available;
    EXPECT_EQ(TextureView_ZoomRegion(3), 16);
    EXPECT_EQ(TextureView_ZoomSize(3), 256);
    EXPECT_EQ(TextureView_ZoomSize(1), 128);
    EXPECT_EQ(TextureView_ZoomSize(5), 256);
    // Without any texture page the window says so and draws no image.
    Show(kDebugWindowTexture);
    Frame();
    Frame();
    EXPECT_NE(ImGui::FindWindowByName("Textures"), nullptr);
}

TEST_F(PanelsTest, TheDefaultFlexTextLaysOutInPaletteColours) {
    EXPECT_EQ(strlen(kFlexPanelDefaultText) + 1, 745u);
    EXPECT_EQ(std::string(kFlexPanelDefaultText).find("\r\n"), 1u) << "CR LF lines";
    MVFlexPanelView view;
    view.Rebuild();
    EXPECT_EQ(view.m_status, nullptr);
    ASSERT_NE(view.m_root, nullptr);
    YGNodeCalculateLayout(view.m_root, 1920, 1080, YGDirectionLTR);
    EXPECT_EQ(YGNodeLayoutGetWidth(view.m_root), 250);
    EXPECT_EQ(YGNodeLayoutGetHeight(view.m_root), 475);
    ASSERT_EQ(YGNodeGetChildCount(view.m_root), 1u);
    YGNodeRef column = YGNodeGetChild(view.m_root, 0);
    ASSERT_EQ(YGNodeGetChildCount(column), 4u);
    YGNodeRef bar = YGNodeGetChild(column, 3);
    EXPECT_EQ(YGNodeLayoutGetHeight(bar), 64);
    EXPECT_EQ(YGNodeGetChildCount(bar), 4u);

    // A text that does not parse keeps the tree and shows the parser's words.
    strcpy(view.m_text, "{ \"width\" : ");
    view.Rebuild();
    ASSERT_NE(view.m_status, nullptr);
    EXPECT_NE(std::string(view.m_status), "");
    EXPECT_EQ(YGNodeGetChildCount(view.m_root), 1u) << "the previous tree stays";

    // A full buffer with no terminator is cut at its end.
    memset(view.m_text, '{', sizeof view.m_text);
    view.Rebuild();
    EXPECT_NE(view.m_status, nullptr);
    FlexPanel_DeleteNode(view.m_root, true);
}

TEST_F(PanelsTest, AnUnknownKeyIsShownAndTheNodesBuiltStay) {
    MVFlexPanelView view;
    strcpy(view.m_text, "{ \"nodes\" : [ { \"height\" : 5 } ], \"bogus\" : 1 }");
    view.Rebuild();
    ASSERT_NE(view.m_status, nullptr);
    EXPECT_EQ(std::string(view.m_status), "unknown flexpanel style key bogus");
    EXPECT_EQ(YGNodeGetChildCount(view.m_root), 1u);
    FlexPanel_DeleteNode(view.m_root, true);
}

TEST_F(PanelsTest, ThePreviewDrawsItsNodesInThePalette) {
    Show(kDebugWindowFlexPanel);
    Frame();
    Frame();
    ASSERT_NE(ImGui::FindWindowByName("FlexPanel"), nullptr);
    for (const ImU32 colour : {0xff808080u, 0xff000080u, 0xff008000u, 0xff800000u, 0xff000000u})
        EXPECT_TRUE(DrawsColour("FlexPanel", colour)) << std::hex << colour;
}

} // namespace

} // namespace debug_panels_test
