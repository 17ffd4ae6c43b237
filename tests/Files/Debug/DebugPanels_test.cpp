// The overlay's frame-time, memory, texture and flex panel windows, drawn headless: their state, the
// plots they hand the plot layer, and the rectangles of their draw lists.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/DebugPlot.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Value/GC.h"
#include "Platform/PlatformServices.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Sound/Audio_Main.h"
#include "Platform/MemoryManager.h"
#include "QxAL/src/Mixer.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"
#include "support/AudioInterfaceFixture.h"
#include "support/ErrorStateFixture.h"
#include "support/ImGuiFrameText.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/flexlayout/FlexLayout.h"

#include <imgui_internal.h>

namespace debug_panels_test {

namespace {

// Walks the overlay's linked list and gives the first window whose dynamic type is T, or null if
// there is none. The window stays in the list, so a caller must not delete it.
template <class T> T* Find() {
    for (MVDebugWindowBase* w = DebugOverlay_FirstWindow(); w != nullptr; w = w->m_next)
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

// Whether any vertex of the window's draw list has that colour.
bool DrawsColour(const char* window, ImU32 colour) {
    // The draw list still holds the vertices of the last frame in which the window was drawn, so
    // call this after the frame of interest. The whole packed value has to match, alpha included;
    // a window that was never made counts as not drawing the colour.
    const ImGuiWindow* w = ImGui::FindWindowByName(window);
    if (w == nullptr) return false;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
        if (v.col == colour) return true;
    return false;
}

class PanelsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_scene = std::make_unique<OverlayScene>();
    }
    void TearDown() override {
        // The scene was built on top of the base fixture's state, so it has to go before that
        // state is taken down.
        m_scene.reset();
        ErrorStateFixture::TearDown();
    }
    static void Show(uint32_t bits) { OverlayScene::Show(bits); }
    static void Frame() { OverlayFrame(); }
    static void Mouse(float x, float y, bool left) { OverlayMouse(x, y, left); }
    // Clicks the button of that label at the top level of the window: the pointer walks the window
    // until ImGui hovers the button's id.
    static bool ClickButton(const char* window, const char* label) {
        // The window must have been drawn at least once before, or there is nothing to look up and
        // the click fails.
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (w == nullptr) return false;
        // ImGui makes an item's id by hashing its label with the id of the scope around it.
        // Seeding with the window's id therefore finds buttons outside any child window or pushed
        // id, and no others.
        const ImGuiID id = ImHashStr(label, 0, w->ID);
        // The walk moves 16 pixels across and 4 down, with one frame for each point, so a button
        // smaller than that step could be missed.
        for (float y = w->Pos.y + 20; y < w->Pos.y + w->Size.y; y += 4)
            for (float x = w->Pos.x + 8; x < w->Pos.x + 260; x += 16) {
                Mouse(x, y, false);
                Frame();
                // The hovered id is worked out while a frame is drawn, so it is read after the
                // frame and not right after moving the pointer.
                if (ImGui::GetCurrentContext()->HoveredId != id) continue;
                // A button of ImGui fires when the mouse button is released over it, so the press
                // and the release each get a frame of their own.
                Mouse(x, y, true);
                Frame();
                Mouse(x, y, false);
                Frame();
                return true;
            }
        return false;
    }

    std::unique_ptr<OverlayScene> m_scene;
};

TEST_F(PanelsTest, FrameTimesStartOnTheSixthVisibleFrameAndFollowTheRecordKinds) {
    MVFPSWindow* fps = Find<MVFPSWindow>();
    ASSERT_NE(fps, nullptr);
    // The counter and the buffers are set by hand, so the count below does not depend on what drew
    // the window earlier.
    fps->m_drawsToSkip = 5;
    fps->m_buffers.clear();
    Show(kDebugWindowFps);
    // Each visible frame takes one off the counter, from 5 down to 0, and the sixth frame is the
    // first to fill a buffer.
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_TRUE(fps->m_buffers.empty()) << "nothing for five visible frames";
    EXPECT_EQ(fps->m_drawsToSkip, 0);
    Frame();
    ASSERT_EQ(fps->m_buffers.size(), 1u) << "one record: the frame's Total";
    // ImGui makes the id from the part of a title that starts at "###", so the window is found by
    // that part although the text in front of it changes with the readings.
    const ImGuiWindow* w = ImGui::FindWindowByName("###FPS");
    ASSERT_NE(w, nullptr);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(std::string(w->Name).rfind("FPS - tswaps=", 0), 0u) << w->Name;
    EXPECT_NE(std::string(w->Name).find("fps###FPS"), std::string::npos);
    // Taken once the map exists, so that the later comparison shows that further frames add no
    // second one.
    const int32_t maps = DbgPlot::ColormapCount();
    EXPECT_GE(DbgPlot::GetColormapIndex("FPS"), 0);

    // A frame with two more record kinds makes new buffers for all of them.
    const double yMaximum = fps->m_yMaximum;
    // This frame is driven by hand because the two scopes must open and close between its start
    // and its end. With "Total" they make three record kinds.
    DebugOverlay_Init();
    { DbgTimingScope a(0xff00ff00u, "Step"); }
    { DbgTimingScope b(0xffff0000u, "Draw"); }
    DebugOverlay_DrawMenuBar();
    ASSERT_EQ(fps->m_buffers.size(), 3u);
    for (const ScrollingBuffer& b : fps->m_buffers) EXPECT_EQ(b.points.size(), 1u) << "fresh buffers";
    // An ordinary frame has "Total" alone again, so the set of kinds changes a second time and the
    // buffers go from three back to one.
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
    // The histories and the frame count are cleared together, since the lengths and the x range
    // expected below hold only if both start from nothing.
    memory->m_allocatedMB.clear();
    memory->m_freeMB.clear();
    memory->m_touched.clear();
    memory->m_collected.clear();
    memory->m_framesDrawn = 0;
    Show(kDebugWindowMemory);
    // Six frames more than a history can hold, and enough to move the x range: the last frame
    // drawn has index 1004.
    for (int i = 0; i < 1005; ++i) Frame();
    EXPECT_EQ(memory->m_allocatedMB.size(), 999u);
    EXPECT_EQ(memory->m_freeMB.size(), 999u);
    EXPECT_EQ(memory->m_touched.size(), 999u);
    EXPECT_EQ(memory->m_framesDrawn, 1005);
    const DbgPlot::PlotRecord& plot = DbgPlot::LastPlot();
    // The first plot; the second lies below the window's default height.
    EXPECT_EQ(plot.title, "Memory Graph");
    // The range is 1,000 wide and ends at the newest frame, so its left edge is 1004 - 1000 = 4.
    EXPECT_EQ(plot.xMin, 1004 - 1000) << "from the 1,000th visible frame the x range scrolls";
    EXPECT_EQ(plot.xMax, 1004);
    ASSERT_EQ(plot.series.size(), 2u);
    EXPECT_EQ(plot.series[0].label, "alloc");
    EXPECT_EQ(plot.series[0].points.size(), 999u);
    // The plotted history begins at the left edge of the scrolled range, not at 0.
    EXPECT_EQ(plot.series[0].points.front().x, 4);
}

TEST_F(PanelsTest, TheCollectorButtonsRequestAndToggle) {
    const bool enabled = GC_IsEnabled();
    Show(kDebugWindowMemory);
    // Two frames, so that the window is laid out before the pointer looks for its buttons.
    Frame();
    Frame();
    ASSERT_TRUE(ClickButton("Memory", "Toggle GC"));
    EXPECT_EQ(GC_IsEnabled(), !enabled);
    ASSERT_TRUE(ClickButton("Memory", "Toggle GC"));
    EXPECT_EQ(GC_IsEnabled(), enabled) << "twice leaves the collector as it was";
    ASSERT_TRUE(ClickButton("Memory", "Force Collection"));
    // The request is still set after the click's last frame, so drawing the window does not use it
    // up.
    EXPECT_TRUE(GC_IsCollectionRequested()) << "what gc_collect asks for";
    // Puts the global switch back even if one of the expectations above failed and left it
    // flipped.
    GC_SetEnabled(enabled);
}

TEST_F(PanelsTest, TextureSizesFollowTheColumnAndTheZoom) {
    struct Case {
        float available;
        int32_t width;
    };
    // The width is the greatest power of two strictly below the space available: 513 gives 512,
    // but 512 itself gives 256, and 3 gives 2. With a space of 1 or 0 nothing fits and the width
    // is 0.
    for (const Case& c : {Case{700, 512}, Case{1, 0}, Case{0, 0}, Case{513, 512}, Case{512, 256}, Case{3, 2}})
        EXPECT_EQ(TextureView_DisplayWidth(c.available), c.width) << c.available;
    // At zoom 3 a region of 16 is shown at a size of 256, sixteen times as large. The shown size
    // does not keep growing with the zoom, as 3 and 5 both give 256.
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
    // The 745 bytes include the terminator, which strlen leaves out.
    EXPECT_EQ(strlen(kFlexPanelDefaultText) + 1, 745u);
    EXPECT_EQ(std::string(kFlexPanelDefaultText).find("\r\n"), 1u) << "CR LF lines";
    MVFlexPanelView view;
    // A fresh view already holds the default text, so Rebuild alone makes the tree, with no
    // overlay frame around it.
    view.Rebuild();
    EXPECT_EQ(view.m_status, nullptr);
    ASSERT_NE(view.m_root, nullptr);
    // Yoga works out sizes only when asked, so this call must come before the widths and heights
    // are read. It is offered 1920 by 1080, yet the root comes out at 250 by 475, so its size
    // comes from the text and not from the space.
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
    // The tree is deleted by hand, after the last check that reads it.
    FlexPanel_DeleteNode(view.m_root, true);
}

TEST_F(PanelsTest, AnUnknownKeyIsShownAndTheNodesBuiltStay) {
    MVFlexPanelView view;
    // The "nodes" key stands before the unknown one, so its child is already built when the parse
    // stops at "bogus".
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
    // In ImGui's default packing the top byte is alpha and the lowest is red, so 0xff000080 is a
    // dark red and 0xff800000 a dark blue. One vertex of a colour is enough for it to count as
    // drawn.
    for (const ImU32 colour : {0xff808080u, 0xff000080u, 0xff008000u, 0xff800000u, 0xff000000u})
        EXPECT_TRUE(DrawsColour("FlexPanel", colour)) << std::hex << colour;
}

TEST_F(PanelsTest, TheGenerationRowsCountTheLiveObjectsOfEachGeneration) {
    MVMemoryView* memory = Find<MVMemoryView>();
    ASSERT_NE(memory, nullptr);
    // The value shown beside a row's label in the window's text.
    const auto rows = [memory] {
        // Draws this one window in a frame of its own and takes the text it wrote.
        const std::string text = ImGuiFrameText([memory] { memory->Draw(); });
        std::vector<int> counts;
        for (int g = 0; g < 5; ++g) {
            const std::string label = "Generation " + std::to_string(g);
            const size_t at = text.find(label);
            EXPECT_NE(at, std::string::npos) << label << " in\n" << text;
            // The number starts one separator after the label, and atoi stops at the first
            // character past its digits. A missing row is stored as -1, so that the other rows
            // keep their index.
            counts.push_back(at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size() + 1));
        }
        return counts;
    };
    // A baseline, since objects made elsewhere are counted too: the test checks how far each row
    // grows, not fixed totals.
    const std::vector<int> before = rows();
    GCStats stats{};
    GC_GetStats(&stats);
    for (int g = 0; g < 5; ++g) EXPECT_EQ(before[size_t(g)], stats.numObjectsInGeneration[g]) << g;
    // Three more objects in generation 3 and one in generation 0: their rows, and only theirs, grow.
    std::vector<std::unique_ptr<QxObjectBase>> made;
    // This global decides which generation a new object is registered in. It is switched just
    // around the allocations and put back before anything else is allocated.
    const int32_t saved = g_GCAllocGeneration;
    for (const int32_t generation : {3, 3, 3, 0}) {
        g_GCAllocGeneration = generation;
        made.emplace_back(QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    }
    g_GCAllocGeneration = saved;
    std::vector<int> expected = before;
    expected[3] += 3;
    expected[0] += 1;
    EXPECT_EQ(rows(), expected);
    // Destroys the four objects directly; the rows must fall back without a collector run.
    made.clear();
    EXPECT_EQ(rows(), before) << "objects no longer registered are no longer counted";
}

// ---- The audio window over the running audio interface.

class AudioWindowTest : public AudioInterfaceTest {
protected:
    void SetUp() override {
        AudioInterfaceTest::SetUp();
        m_scene = std::make_unique<OverlayScene>();
        m_window = Find<MVAudioWindow>();
        ASSERT_NE(m_window, nullptr);
        // The window keeps the sample count and the extremes of the last block for the axes of its
        // next plot. Zeroing them makes each test begin as if no block had been seen.
        m_window->m_sampleCount = 0;
        m_window->m_lowest = m_window->m_highest = 0;
    }
    void TearDown() override {
        m_scene.reset();
        AudioInterfaceTest::TearDown();
    }
    // One frame in which only the audio window draws; the text it drew.
    std::string DrawWindow() {
        // Cleared first, so that the console afterwards holds just what this one draw wrote.
        m_console->Clear();
        return ImGuiFrameText([this] { m_window->Draw(); });
    }
    // The lines of the window's text after the table's header row (the voices' rows).
    static std::vector<std::string> Rows(const std::string& text) {
        std::vector<std::string> rows;
        // "pos" is the last column of the header, so the rows begin on the line after it. Without
        // a header there are no rows.
        size_t at = text.find("pos");
        if (at == std::string::npos) return rows;
        at = text.find('\n', at);
        while (at != std::string::npos && at + 1 < text.size()) {
            const size_t end = text.find('\n', at + 1);
            // The last line may lack a newline: end is then npos, the rest of the text is taken,
            // and the loop stops.
            const std::string line =
                text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            // A line of only spaces and bars is an empty table row and is left out.
            if (line.find_first_not_of(" |") != std::string::npos) rows.push_back(line);
            at = end;
        }
        return rows;
    }

    std::unique_ptr<OverlayScene> m_scene;
    MVAudioWindow* m_window = nullptr;
};

TEST_F(AudioWindowTest, WithoutAnAudioEngineTheMixIsEmptyAndTheTableHasNoRows) {
    g_bAudioDisabled = true;
    std::string text = DrawWindow();
    const DbgPlot::PlotRecord& plot = DbgPlot::LastPlot();
    EXPECT_EQ(plot.title, "##MainMix");
    EXPECT_TRUE(plot.series.empty());
    EXPECT_NE(text.find("Main Mix"), std::string::npos) << text;
    for (const char* column : {"source", "buffer", "syncSource", "numQueued", "gain", "name", "pos"})
        EXPECT_NE(text.find(column), std::string::npos) << column << " in\n" << text;
    EXPECT_EQ(Rows(text), std::vector<std::string>{}) << text;
    EXPECT_EQ(m_console->Text(), "") << "switched off, audio is silent";

    // Before the library starts, each audio call the window makes says so.
    g_bAudioDisabled = false;
    text = DrawWindow();
    EXPECT_TRUE(DbgPlot::LastPlot().series.empty());
    EXPECT_EQ(Rows(text), std::vector<std::string>{}) << text;
    // The window takes the signal, gives it back and then asks for the voices, and the warnings
    // must come in that order, once each.
    EXPECT_EQ(m_console->Text(),
              "Warning: Prevented call into an uninitialised qxal from Audio_EngineAcquireDebugSignal\n"
              "Warning: Prevented call into an uninitialised qxal from Audio_EngineReleaseDebugSignal\n"
              "Warning: Prevented call into an uninitialised qxal from Audio_EngineGetDebugInfo\n");
}

TEST_F(AudioWindowTest, TheMixedBlockIsPlottedPerChannelAndEachVoiceIsARowInItsStatesColour) {
    const int32_t sound = AddSound("snd_tone", 0, 0);
    Start();
    SoundPlayRequest request;
    request.Init();
    request.sound = sound;
    ASSERT_GE(Audio_SoundPlay(request), 0);
    // Opened from the menu, not by audio_debug: drawing the window asks for the signal.
    DrawWindow();
    EXPECT_TRUE(DbgPlot::LastPlot().series.empty()) << "nothing mixed yet";
    constexpr uint32_t kFrames = 256;
    // Two interleaved channels: the sample of channel c in frame i is out[i * 2 + c], so frame 3
    // lies at 6 and 7.
    std::vector<float> out(2 * kFrames);
    ALCcontext_struct* context = QxOpenAL::GetCurrentContext();
    ASSERT_NE(context, nullptr);
    // The test runs the mixer itself, so it holds the very samples that the window should plot.
    MixData(context->device, out.data(), kFrames, false);

    const std::string text = DrawWindow();
    EXPECT_EQ(m_console->Text(), "");
    const DbgPlot::PlotRecord& plot = DbgPlot::LastPlot();
    ASSERT_EQ(plot.series.size(), 2u);
    // Both start at 0, as SetUp leaves the window's own extremes, so the two ranges are built up
    // in the same way.
    double lowest = 0, highest = 0;
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(plot.series[c].label, "ch" + std::to_string(c));
        ASSERT_EQ(plot.series[c].points.size(), size_t(kFrames));
        for (uint32_t i = 0; i < kFrames; ++i) {
            const double sample = plot.series[c].points[i].y;
            EXPECT_EQ(plot.series[c].points[i].x, double(i));
            // An exact comparison is right here, because turning a float into a double loses
            // nothing.
            EXPECT_EQ(sample, double(out[i * 2 + c])) << "channel " << c << " frame " << i;
            lowest = std::min(lowest, sample);
            highest = std::max(highest, sample);
        }
    }
    EXPECT_LT(lowest, 0) << "the tone swings both ways";
    EXPECT_GT(highest, 0);
    EXPECT_EQ(m_window->m_sampleCount, int32_t(kFrames));
    EXPECT_EQ(m_window->m_lowest, lowest);
    EXPECT_EQ(m_window->m_highest, highest);
    // Nothing is mixed in between. The axes of this plot come from the count and the extremes that
    // the draw before it stored, so they run one draw behind.
    DrawWindow();
    EXPECT_EQ(DbgPlot::LastPlot().xMax, kFrames) << "the next plot spans the block taken before";
    EXPECT_EQ(DbgPlot::LastPlot().yMin, lowest);
    EXPECT_EQ(DbgPlot::LastPlot().yMax, highest);

    const std::vector<std::string> rows = Rows(text);
    ASSERT_EQ(rows.size(), 1u) << text;
    EXPECT_NE(rows[0].find("snd_tone"), std::string::npos) << rows[0];
    int32_t count = 0;
    QxALDebugVoiceInfo* records = Audio_EngineGetDebugInfo(&count);
    int32_t state = 0;
    // Takes the state of a voice in use, meaning one whose state is not 0, to know which colour
    // the row should have.
    for (int32_t i = 0; i < count; ++i)
        if (records[i].state != 0) state = records[i].state;
    // The array belongs to the caller, who has to free it.
    QX_FREE(records);
    EXPECT_TRUE(DrawsColour("Audio", AudioWindow_StateColour(state))) << state;

    struct Case {
        int32_t state;
        uint32_t colour;
    };
    // States 1 to 5 each have a colour; 0 and 6, the values just outside, give 0.
    for (const Case& c : {Case{0, 0}, Case{1, 0xffff00ffu}, Case{2, 0xffffffffu}, Case{3, 0xff00ffffu},
                          Case{4, 0xffffff00u}, Case{5, 0xff0000ffu}, Case{6, 0}})
        EXPECT_EQ(AudioWindow_StateColour(c.state), c.colour) << c.state;
}

} // namespace

} // namespace debug_panels_test
