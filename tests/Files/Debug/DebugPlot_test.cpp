// The overlay's plot layer on its own: ticks, colour maps, axis limits and auto-fit, and the points
// a series receives from a ring buffer, oldest first.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/DebugPlot.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Platform/PlatformServices.h"

namespace debug_plot_test {

namespace {

// Runs body inside a window in the second of two overlay frames (the overlay open with no window of
// its own, so that each frame is rendered): a window skips its items on the frame it first appears.
template <class Body> void InWindow(Body body) {
    // The mask is global and is put back at the end, so that the calling test leaves the overlay
    // as it found it.
    const uint32_t mask = DebugOverlay_WindowMask;
    DebugOverlay_WindowMask = kDebugOverlayOpen;
    Window_SetClientSize(800, 600);
    for (int frame = 0; frame < 2; ++frame) {
        DebugOverlay_Init();
        ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
        // Position, size and collapsed state are set before each Begin, so that no earlier layout
        // can fold the window or make it too small for the plot.
        ImGui::SetNextWindowPos(ImVec2(10, 30));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::SetNextWindowCollapsed(false);
        ImGui::Begin("plot test");
        // A failed ASSERT in the body returns from the body alone, so End and the frame's end
        // still run and the next test can start a frame.
        if (frame == 1) body();
        ImGui::End();
        DebugOverlay_DrawMenuBar();
    }
    Window_SetClientSize(0, 0);
    DebugOverlay_WindowMask = mask;
}

TEST(DebugPlot, TicksAreRoundStepsInsideTheRange) {
    struct Case {
        double minimum, maximum;
        int32_t maxTicks;
        std::vector<double> ticks;
    };
    // The cases fit a round step no smaller than the width divided by maxTicks: 1000 / 4 = 250
    // goes up to 500, while 10 / 5 = 2 stays and gives six ticks, both ends included. An empty
    // range, or a maximum of no ticks, gives none.
    const Case cases[] = {
        {0, 10, 5, {0, 2, 4, 6, 8, 10}},
        {0, 1000, 4, {0, 500, 1000}},
        {-0.3, 0.3, 3, {-0.2, 0, 0.2}},
        {5, 5, 4, {}},
        {0, 1, 0, {}},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = DbgPlot::Ticks(c.minimum, c.maximum, c.maxTicks);
        ASSERT_EQ(got.size(), c.ticks.size()) << c.minimum << ".." << c.maximum;
        // Multiples of a step such as 0.2 are not exact in binary, hence the tolerance.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.ticks[i], 1e-9);
    }
}

TEST(DebugPlot, ColormapsAreRegisteredOnceByName) {
    const ImU32 colours[] = {0xff0000ffu, 0xff00ff00u};
    const int32_t id = DbgPlot::AddColormap("plot test map", colours, 2, true);
    const int32_t count = DbgPlot::ColormapCount();
    // The second call passes one colour instead of two, yet gets the same id back; the colours
    // checked below show that the first registration stays in force.
    EXPECT_EQ(DbgPlot::AddColormap("plot test map", colours, 1, true), id);
    EXPECT_EQ(DbgPlot::ColormapCount(), count);
    EXPECT_EQ(DbgPlot::GetColormapIndex("plot test map"), id);
    EXPECT_EQ(DbgPlot::GetColormapIndex("no such map"), -1);
    InWindow([&] {
        ASSERT_TRUE(DbgPlot::BeginPlot("##maps", ImVec2(-1, 150)));
        DbgPlot::PushColormap(id);
        const double values[] = {1, 2};
        DbgPlot::PlotLine("a", values, 2, 1, 0);
        DbgPlot::PlotLine("b", values, 2, 1, 0);
        DbgPlot::PopColormap();
        DbgPlot::EndPlot();
    });
    const DbgPlot::PlotRecord& r = DbgPlot::LastPlot();
    ASSERT_EQ(r.series.size(), 2u);
    // Lines take the pushed map's colours in the order they are plotted, "a" the first and "b" the
    // second.
    EXPECT_EQ(r.series[0].colour, colours[0]);
    EXPECT_EQ(r.series[1].colour, colours[1]);
}

TEST(DebugPlot, ExplicitLimitsWinAndAutoFitCoversThePoints) {
    InWindow([] {
        ASSERT_TRUE(DbgPlot::BeginPlot("##fit", ImVec2(-1, 200)));
        DbgPlot::SetupAxes("frames", "MB", DbgPlot::kAxisAutoFit, DbgPlot::kAxisAutoFit);
        // Both axes ask for auto-fit, but this range wins for x, although the points lie only at
        // 100, 101 and 102. The y axis has no range of its own and fits the values, -2 to 7.
        DbgPlot::SetupAxisLimits(DbgPlot::kAxisX, 100, 1100);
        const int32_t values[] = {3, -2, 7};
        DbgPlot::PlotLine("n", values, 3, 1, 100);
        DbgPlot::EndPlot();
    });
    const DbgPlot::PlotRecord& r = DbgPlot::LastPlot();
    EXPECT_EQ(r.title, "##fit");
    EXPECT_EQ(r.xMin, 100);
    EXPECT_EQ(r.xMax, 1100);
    EXPECT_EQ(r.yMin, -2);
    EXPECT_EQ(r.yMax, 7);
    EXPECT_GT(r.areaMax.x - r.areaMin.x, 100) << "the width follows the window";
    EXPECT_LE(r.frameMax.y - r.frameMin.y, 200.5f);
    ASSERT_EQ(r.series.size(), 1u);
    EXPECT_EQ(r.series[0].points[1].x, 101);
    EXPECT_EQ(r.series[0].points[1].y, -2);
}

TEST(DebugPlot, ARingBufferIsPlottedOldestFirst) {
    ScrollingBuffer buffer;
    // The last five points, 2000 to 2004, overwrite slots 0 to 4, so the oldest one left has x = 5
    // and lies at offset 5.
    for (int i = 0; i < 2005; ++i) buffer.AddPoint(float(i), float(i) * 2);
    ASSERT_EQ(buffer.points.size(), 2000u) << "capacity 2,000";
    EXPECT_EQ(buffer.offset, 5);
    EXPECT_EQ(buffer.points[0].x, 2000) << "the oldest point was overwritten";
    InWindow([&] {
        ASSERT_TRUE(DbgPlot::BeginPlot("##ring", ImVec2(-1, 100)));
        // The x and y pointers step through the array by the size of a whole pair. Reading starts
        // at the offset, wraps after slot 1999 and ends at slot 4.
        DbgPlot::PlotLine("ring", &buffer.points[0].x, &buffer.points[0].y, int32_t(buffer.points.size()),
                          buffer.offset, int32_t(sizeof(ImVec2Pair)));
        // This form asks a function for each point by index, here 0 to 2, and needs no array; the
        // user pointer goes unused.
        DbgPlot::PlotLineG(
            "getter",
            [](int32_t i, void*) {
                return DbgPlot::Point{double(i), double(-i)};
            },
            nullptr, 3);
        DbgPlot::EndPlot();
    });
    const DbgPlot::PlotRecord& r = DbgPlot::LastPlot();
    ASSERT_EQ(r.series.size(), 2u);
    const std::vector<DbgPlot::Point>& p = r.series[0].points;
    ASSERT_EQ(p.size(), 2000u);
    for (size_t i = 0; i < p.size(); ++i) {
        ASSERT_EQ(p[i].x, double(i + 5)) << i;
        ASSERT_EQ(p[i].y, double(i + 5) * 2) << i;
    }
    EXPECT_EQ(r.series[1].points[2].y, -2);
}

} // namespace

} // namespace debug_plot_test
