// The content of the overlay's frame-time, audio, memory, texture and flex panel windows.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <json-c/json.h>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/DebugPlot.h"
#include "Files/Debug/Debug_Memory.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Sound/Audio_DebugWindow.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Support/Json.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/FlexPanel_Description.h"
#include "uilayer/flexlayout/FlexLayout.h"

namespace {

// Begins a built-in window and, however its drawing ends, records its collapsed state and ends it.
struct PanelWindow {
    // Begin gets the address of m_visible, so the window's close button clears that flag directly.
    // Begin returns false for a collapsed or fully clipped window, and open keeps that answer so
    // that callers can skip the contents.
    PanelWindow(MVDebugWindowBase* w, const char* title)
        : window(w), open(ImGui::Begin(title, &w->m_visible)) {}
    // ImGui wants an End for each Begin, whatever Begin returned, so it sits here and covers early
    // returns and unwinding. SyncCollapsed comes first, while this window is still the current
    // one.
    ~PanelWindow() {
        window->SyncCollapsed();
        ImGui::End();
    }
    // A copy would run the destructor twice and call End once too often.
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;
    MVDebugWindowBase* window;
    bool open;
};

// One label | value row of a two-column table.
void Row(const char* label, const char* value) {
    // Needs a two-column layout set up by the caller and the cursor in its first column. The
    // second NextColumn wraps round, so the next Row starts in the first column again.
    ImGui::TextUnformatted(label);
    ImGui::NextColumn();
    ImGui::TextUnformatted(value);
    ImGui::NextColumn();
}

// Makes room for one new entry and does not add it. At most one entry goes per call, so a limit of
// 1 means "drop the oldest of any non-empty history", not "shrink to one".
template <class T> void KeepLast(std::vector<T>* history, size_t limit) {
    if (history->size() >= limit) history->erase(history->begin());
}

} // namespace

// A ring: it grows until capacity, then overwrites the oldest point, and offset is the index of
// the oldest point from then on. With a capacity of 3 and points A, B, C, D, the fourth replaces A
// and offset becomes 1, so reading starts at B. capacity must be above 0, since a full buffer
// divides by it.
void ScrollingBuffer::AddPoint(float x, float y) {
    if (int32_t(points.size()) < capacity) {
        points.push_back(ImVec2Pair{x, y});
    } else {
        points[size_t(offset)] = ImVec2Pair{x, y};
        offset = (offset + 1) % capacity;
    }
}

void MVFPSWindow::Draw() {
    // While draws are being skipped there is no window and no sample either, so the history starts
    // with the first draw that is not skipped.
    if (m_drawsToSkip > 0) {
        --m_drawsToSkip;
        return;
    }
    int32_t n = 0;
    const DbgTimingRecord* records = DbgTiming_GetRecords(&n);
    // Buffer i belongs to record i, so a changed record count makes the old histories meaningless
    // and all of them start again empty.
    if (m_buffers.empty() || int32_t(m_buffers.size()) != n) {
        m_buffers.clear();
        m_buffers.resize(size_t(n));
    }
    // A negative m_colormap means not made yet. The map is built once and keeps the colours the
    // records had at that time.
    if (m_colormap < 0) {
        // 1,024 entries of which the first n come from the records; only those are ever used.
        std::vector<ImU32> colours(1024, 0xffffffffu);
        // Writes slots 1 to n - 2: five records set slots 1, 2 and 3, and the other slots keep
        // opaque white.
        for (int32_t i = 1; i + 1 < n; ++i) colours[size_t(i)] = records[i].colour;
        DbgPlot::CreateContext();
        m_colormap = DbgPlot::AddColormap("FPS", colours.data(), int32_t(colours.size()), true);
    }
    // The time shown on the x axis, in seconds, summed from ImGui's frame times. All buffers take
    // the same value in a draw, so their points line up.
    m_elapsed += ImGui::GetIO().DeltaTime;
    double sum = 0;
    // Record 0 is kept apart from the running sum below and plotted as its own line; 16,667
    // microseconds become about 0.0167 s.
    if (n > 0)
        m_buffers[0].AddPoint(m_elapsed, float(double(records[0].endMicros - records[0].startMicros) / 1e6));
    // Each buffer stores the running total up to its record, which is what stacks the lines.
    // Records of 2, 3 and 1 ms give points at 2, 5 and 6 ms, and sum ends as the total of records
    // 1 to n - 1.
    for (int32_t i = 1; i < n; ++i) {
        sum += double(records[i].endMicros - records[i].startMicros) / 1e6;
        m_buffers[size_t(i)].AddPoint(m_elapsed, float(sum));
    }
    // Raises the top of the y axis to the next power of ten: a sum of 0.004 s gives 0.01, and
    // 0.016 s gives 0.1. It only grows, so the scale does not jump back and forth. A sum of 0 is
    // kept from the logarithm, and a sum of 1/30 s or more leaves the scale alone.
    if (n > 1 && sum > 0 && sum < 1.0 / 30.0) {
        const double candidate = std::pow(10.0, std::ceil(std::log10(sum)));
        if (candidate > m_yMaximum) m_yMaximum = candidate;
    }
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowSize(ImVec2(0.8f * io.DisplaySize.x, -1), ImGuiCond_FirstUseEver);
    char title[160];
    // ImGui takes the window's identity from the part after "###", so the figures in front can
    // change from frame to frame without making a new window.
    snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", DebugOverlay_TextureSwaps,
             DebugOverlay_VertexBatches, int(DebugOverlay_FpsReal), m_name);
    PanelWindow window(this, title);

    // The frame's records as bars over the title line, a quarter of 1/15 s between the white lines.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // The last argument stops ImGui from intersecting this rectangle with the current clip, which
    // would cut off the title bar. Because this drawing comes before the test of window.open, the
    // bars also show on a collapsed window.
    draw->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
    // The last argument leaves the "###" part out of the measurement, as it is not displayed.
    const ImVec2 label = ImGui::CalcTextSize(title, nullptr, true);
    // Starts the bars at the next multiple of 75 pixels past the title text, so small changes in
    // the text's width do not make them jitter: a label 200 wide gives 275 / 75 * 75 = 225.
    const float x0 = pos.x + float(int(label.x + 75) / 75 * 75);
    // What remains after the label's share and a margin of 75 at the right: a window 800 wide with
    // the bars starting at 225 leaves 500.
    const auto barWidth = float(int(size.x - 75 - float(int(label.x + 75) / 75 * 75)));
    const float y0 = pos.y + ImGui::GetStyle().FramePadding.y;
    const int64_t frameStart = DbgTiming_FrameStartMicros();
    // The bar width stands for 66,666.664 microseconds. With a width of 500, a record running from
    // 10,000 to 20,000 microseconds after the frame's start covers pixels 75 to 150. Longer times
    // are not clamped here; the clip rectangle cuts them at the window's edge.
    for (int32_t i = 1; i < n; ++i) {
        const float a = x0 + float(double(records[i].startMicros - frameStart) / 66666.664) * barWidth;
        const float b = x0 + float(double(records[i].endMicros - frameStart) / 66666.664) * barWidth;
        draw->AddRectFilled(ImVec2(a, y0), ImVec2(b, y0 + label.y), records[i].colour);
    }
    for (int k = 0; k <= 4; ++k) {
        // The spacing is a whole number of pixels: a width of 500 puts the lines at 0, 125, 250,
        // 375 and 500, while 502 keeps the same spacing and ends 2 pixels short.
        const float x = x0 + float(k * (int(barWidth) / 4));
        draw->AddLine(ImVec2(x, y0), ImVec2(x, y0 + label.y), 0xffffffffu, 1.0f);
    }
    // Has to come before the early return below, or the pushed rectangle would stay on the draw
    // list's stack.
    draw->PopClipRect();

    if (!window.open) return;
    ImGui::BeginGroup();
    ImGui::Checkbox("Stacked", &m_stacked);
    ImGui::SameLine();
    ImGui::TextUnformatted("       ");
    ImGui::SameLine();
    ImGui::SliderFloat("History", &m_history, 1, 30, "%.1f s");
    ImGui::EndGroup();
    DbgPlot::CreateContext();
    // These two colours are popped together after the plot, outside the BeginPlot test, so the
    // count balances even when the plot is not drawn.
    DbgPlot::PushStyleColor(DbgPlot::kColourFrameBg, ImVec4(0.2f, 0.2f, 0.2f, DebugOverlay_Alpha));
    DbgPlot::PushStyleColor(DbgPlot::kColourPlotBg, ImVec4(0.2f, 0.2f, 0.2f, DebugOverlay_Alpha));
    if (DbgPlot::BeginPlot("##Scrolling", ImVec2(-1, 200))) {
        DbgPlot::SetupLegend(DbgPlot::kLocationNorthEast, true);
        DbgPlot::SetupAxes(nullptr, nullptr, DbgPlot::kAxisNoHighlight, DbgPlot::kAxisNoHighlight);
        DbgPlot::SetupAxisLimits(DbgPlot::kAxisX, m_elapsed - m_history, m_elapsed);
        DbgPlot::SetupAxisLimits(DbgPlot::kAxisY, 0, m_yMaximum);
        DbgPlot::SetNextFillStyle(ImVec4(0, 0, 0, -1), 0.5f);
        // x and y are interleaved in one array, so both pointers go in with the size of a pair as
        // stride, and the ring's offset tells where the oldest point is. An empty buffer passes
        // null pointers and a count of 0, because taking points[0] of an empty vector is
        // undefined.
        const auto plot = [](const char* name, const ScrollingBuffer& b) {
            const int32_t count = int32_t(b.points.size());
            DbgPlot::PlotLine(name, count > 0 ? &b.points[0].x : nullptr,
                              count > 0 ? &b.points[0].y : nullptr, count, b.offset,
                              int32_t(sizeof(ImVec2Pair)));
        };
        // The stored values are already cumulative, so m_stacked only decides whether the lines of
        // the single records are shown. The frame-time line is drawn after the pop and does not
        // use this colormap.
        if (m_stacked) {
            DbgPlot::PushColormap(m_colormap);
            for (int32_t i = 1; i < n; ++i) plot(records[i].name, m_buffers[size_t(i)]);
            DbgPlot::PopColormap();
        }
        if (n > 0) plot("FrameTime", m_buffers[0]);
        DbgPlot::EndPlot();
    }
    DbgPlot::PopStyleColor(2);
}

// ---- Audio window.

namespace {

// One channel of the mixer's block as the plot's getter reads it; the window's range widens as the
// samples go by.
struct MixChannel {
    // Borrowed from MixPlot's local copy and valid only until the signal is released there.
    const QxALDebugSignal* signal;
    int32_t channel;
    MVAudioWindow* window;
};

// Samples are interleaved by channel: in a stereo block, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
// The caller keeps index below the signal's frames.
DbgPlot::Point MixSample(int32_t index, void* data) {
    const auto* c = static_cast<const MixChannel*>(data);
    // The library mixes in 32-bit floats; the plot works in doubles.
    const double sample =
        double(c->signal->samples[size_t(index) * size_t(c->signal->channels) + size_t(c->channel)]);
    // The range never narrows. MixPlot sets its axis limits before it plots, so a new extreme
    // found here shows in the limits at the next draw.
    c->window->m_lowest = std::min(c->window->m_lowest, sample);
    c->window->m_highest = std::max(c->window->m_highest, sample);
    return DbgPlot::Point{double(index), sample};
}

// Frees the voice records however the table's drawing ends.
struct VoiceRecords {
    // The engine writes the number of records into count while records is being initialised.
    VoiceRecords() : records(Audio_EngineGetDebugInfo(&count)) {}
    ~VoiceRecords() { QX_FREE(records); }
    // Two copies would free the same block twice.
    VoiceRecords(const VoiceRecords&) = delete;
    VoiceRecords& operator=(const VoiceRecords&) = delete;
    // Must stay declared before records. Members are initialised in declaration order, so in the
    // other order this 0 would overwrite the count the engine has just written.
    int32_t count = 0;
    QxALDebugVoiceInfo* records;
};

void MixPlot(MVAudioWindow* window) {
    if (!DbgPlot::BeginPlot("##MainMix", ImVec2(-1, 200))) return;
    DbgPlot::SetupLegend(DbgPlot::kLocationNorthEast, true);
    DbgPlot::SetupAxes(nullptr, nullptr, DbgPlot::kAxisNoHighlight, DbgPlot::kAxisNoHighlight);
    // The width and the range come from earlier draws, since this draw's signal is acquired only
    // further down.
    DbgPlot::SetupAxesLimits(0, window->m_sampleCount, window->m_lowest, window->m_highest);
    DbgPlot::SetNextFillStyle(ImVec4(0, 0, 0, -1), 0.5f);
    // Asks for the signal, then acquires it. The matching release has to wait until after the
    // loop, because MixSample reads the samples through this copy while the lines are plotted.
    Audio_EngineWantDebugSignal();
    const QxALDebugSignal signal = Audio_EngineAcquireDebugSignal();
    // Without samples the plot stays empty, but the release below still happens, so each acquire
    // is paired.
    if (signal.samples != nullptr && signal.frames > 0) {
        for (int32_t c = 0; c < signal.channels; ++c) {
            char name[16];
            snprintf(name, sizeof name, "ch%d", c);
            MixChannel channel{&signal, c, window};
            DbgPlot::PlotLineG(name, &MixSample, &channel, signal.frames);
        }
    }
    // Kept for the x axis of the next draw; no samples count as a length of 0, even if the signal
    // gives a number of frames.
    window->m_sampleCount = signal.samples != nullptr ? signal.frames : 0;
    Audio_EngineReleaseDebugSignal();
    DbgPlot::EndPlot();
}

void VoiceTable() {
    if (!ImGui::BeginTable("Sources", 8)) return;
    const struct {
        const char* name;
        float width;
    } columns[] = {{"source", 45}, {"buffer", 45}, {"syncSource", 70}, {"numQueued", 65},
                   {"gain", 40},   {"name", 100},  {"pos", 80}};
    for (const auto& c : columns) ImGui::TableSetupColumn(c.name, ImGuiTableColumnFlags_WidthFixed, c.width);
    ImGui::TableHeadersRow();
    // Declared inside the function so that the records outlive the loop and are freed on the way
    // out.
    const VoiceRecords voices;
    for (int32_t i = 0; i < voices.count; ++i) {
        const QxALDebugVoiceInfo& v = voices.records[i];
        const uint32_t colour = AudioWindow_StateColour(v.state);
        // A colour of 0 marks a state outside 1 to 5, and such a voice gets no row.
        if (colour == 0) continue;
        const ImVec4 shade = ImGui::ColorConvertU32ToFloat4(colour);
        ImGui::TableNextRow();
        // Moves to the next column and prints one value in the voice's colour. The format must
        // match the argument's type, as it goes to a printf-style call.
        const auto cell = [&shade](const char* format, auto value) {
            ImGui::TableNextColumn();
            ImGui::TextColored(shade, format, value);
        };
        cell("%d", v.source);
        cell("%d", v.bufferId);
        cell("%d", v.syncSource);
        cell("%d", v.numQueued);
        cell("%d", v.gain);
        // A voice may have no buffer name, and a null pointer must not reach %s.
        cell("%-10s", v.bufferName != nullptr ? v.bufferName : "");
        cell("%08x", unsigned(v.position));
    }
    ImGui::EndTable();
}

} // namespace

// Maps states 1 to 5 to entries 0 to 4. Any other state gives 0, which no table entry uses, so
// VoiceTable can take it as "do not show".
uint32_t AudioWindow_StateColour(int32_t state) {
    static const uint32_t kColours[] = {0xffff00ffu, 0xffffffffu, 0xff00ffffu, 0xffffff00u, 0xff0000ffu};
    return state >= 1 && state <= 5 ? kColours[state - 1] : 0u;
}

void MVAudioWindow::Draw() {
    ImGui::SetNextWindowPos(ImVec2(20, 40), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(520, 400), ImGuiCond_Once);
    PanelWindow window(this, "Audio");
    if (!window.open) return;
    // An audio error raised as a script error unwinds through here: the child is ended all the same.
    struct Child {
        // The result of BeginChild is ignored because ImGui wants EndChild in either case. This
        // object is declared after the window, so it is destroyed first and the child ends before
        // its parent.
        Child() { ImGui::BeginChild("##Audio"); }
        ~Child() { ImGui::EndChild(); }
        Child(const Child&) = delete;
        Child& operator=(const Child&) = delete;
    } child;
    // With the header closed MixPlot does not run, so this window asks the engine for no debug
    // signal.
    if (ImGui::CollapsingHeader("Main Mix", ImGuiTreeNodeFlags_DefaultOpen)) {
        DbgPlot::CreateContext();
        MixPlot(this);
    }
    VoiceTable();
}

// The histories stop at 999 entries, so reserving 1,000 up front means that sampling never
// reallocates them.
MVMemoryView::MVMemoryView() : MVDebugWindowBase("Memory", kDebugWindowMemory) {
    m_allocatedMB.reserve(1000);
    m_freeMB.reserve(1000);
    m_touched.reserve(1000);
    m_collected.reserve(1000);
}

// Takes one sample per draw before the window begins, so the graphs have no gap for draws in which
// the window is collapsed.
void MVMemoryView::Draw() {
    int64_t used = 0, freeBytes = 0, peak = 0;
    Debug_GetMemoryUsage(&used, &freeBytes, &peak);
    // At 999 entries the oldest goes before the new one is added, so the length stays at 999.
    if (m_allocatedMB.size() >= 999) {
        m_allocatedMB.erase(m_allocatedMB.begin());
        // With a limit of 1 this drops a single entry, which keeps the free-memory history as long
        // as the allocated one.
        KeepLast(&m_freeMB, 1);
    }
    // Bytes to units of 1,048,576: 52,428,800 bytes are stored as 50.0.
    m_allocatedMB.push_back(double(used) / 1048576.0);
    m_freeMB.push_back(double(freeBytes) / 1048576.0);
    GCStats stats{};
    GC_GetStats(&stats);
    // The collection figures count only when the generation is 0 to 4. Otherwise zeros go into the
    // history and the table, so the graph still advances by one sample per draw.
    const bool known = stats.generationCollected >= 0 && stats.generationCollected <= 4;
    if (m_touched.size() >= 999) {
        m_touched.erase(m_touched.begin());
        KeepLast(&m_collected, 1);
    }
    m_touched.push_back(known ? stats.objectsTouched : 0);
    m_collected.push_back(known ? stats.objectsCollected : 0);

    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    {
        PanelWindow window(this, "Memory");
        if (window.open) {
            ImGui::Columns(1);
            char text[128];
            // The left end of both graphs' x axes, which are 1,000 draws wide. It stays at 0 for
            // the first 1,000 draws and then scrolls: after 1,500 draws the axes run from 500 to
            // 1,500.
            const double start = std::max(0, m_framesDrawn - 1000);
            if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
                ImGui::Columns(2, nullptr, true);
                snprintf(text, sizeof text, "%lld (0x%08llx) bytes %.2fMB", (long long)used,
                         (unsigned long long)used, double(used) / 1048576.0);
                Row("Allocated memory", text);
                snprintf(text, sizeof text, "%lld (0x%08llx) bytes %.2fMB", (long long)freeBytes,
                         (unsigned long long)freeBytes, double(freeBytes) / 1048576.0);
                Row("Free memory", text);
                // Back to one column, so that the graph gets the window's full width.
                ImGui::Columns(1);
                DbgPlot::CreateContext();
                if (DbgPlot::BeginPlot("Memory Graph", ImVec2(-1, 200))) {
                    DbgPlot::SetupLegend(DbgPlot::kLocationNorthEast, true);
                    DbgPlot::SetupAxes("frames", "MB", DbgPlot::kAxisAutoFit | DbgPlot::kAxisNoHighlight,
                                       DbgPlot::kAxisAutoFit | DbgPlot::kAxisNoHighlight);
                    DbgPlot::SetupAxisLimits(DbgPlot::kAxisX, start, start + 1000);
                    DbgPlot::SetNextFillStyle(ImVec4(0, 0, 0, -1), 0.5f);
                    DbgPlot::PlotLine("alloc", m_allocatedMB.data(), int32_t(m_allocatedMB.size()), 1, start);
                    DbgPlot::PlotLine("free", m_freeMB.data(), int32_t(m_freeMB.size()), 1, start);
                    DbgPlot::EndPlot();
                }
            }
            if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen)) {
                // The same request gc_collect makes.
                if (ImGui::Button("Force Collection")) GC_RequestCollection();
                ImGui::SameLine();
                // The row below asks GC_IsEnabled again instead of using a value read before the
                // click.
                if (ImGui::Button("Toggle GC")) GC_SetEnabled(!GC_IsEnabled());
                ImGui::Columns(2, nullptr, true);
                Row("GC Enabled", GC_IsEnabled() ? "true" : "false");
                snprintf(text, sizeof text, "%d", known ? stats.objectsTouched : 0);
                Row("Objects Touched", text);
                snprintf(text, sizeof text, "%d", known ? stats.objectsCollected : 0);
                Row("Objects Collected", text);
                snprintf(text, sizeof text, "%lld", (long long)(known ? stats.traversalTime : 0));
                Row("Traversal Time", text);
                // This figure and the ones below are printed as the collector reports them,
                // without the known test used above.
                snprintf(text, sizeof text, "%d", int32_t(stats.collectionTime));
                Row("Collection Time", text);
                snprintf(text, sizeof text, "%d", stats.gcFrame);
                Row("GC Frame", text);
                snprintf(text, sizeof text, "%d", stats.generationCollected);
                Row("Generation Collected", text);
                // Both bounds are needed: the table shows at most five generations, and the array
                // must not be read past its own number of generations.
                for (int32_t g = 0; g < 5 && g < GC_NUM_GENERATIONS; ++g) {
                    char name[32];
                    snprintf(name, sizeof name, "Generation %d", g);
                    snprintf(text, sizeof text, "%d", stats.numObjectsInGeneration[g]);
                    Row(name, text);
                }
                ImGui::Columns(1);
                if (DbgPlot::BeginPlot("GC graph", ImVec2(-1, 200))) {
                    DbgPlot::SetupLegend(DbgPlot::kLocationNorthEast, true);
                    DbgPlot::SetupAxes("frames", "num objects",
                                       DbgPlot::kAxisAutoFit | DbgPlot::kAxisNoHighlight,
                                       DbgPlot::kAxisAutoFit | DbgPlot::kAxisNoHighlight);
                    DbgPlot::SetupAxisLimits(DbgPlot::kAxisX, start, start + 1000);
                    DbgPlot::SetNextFillStyle(ImVec4(0, 0, 0, -1), 0.5f);
                    DbgPlot::PlotLine("touched", m_touched.data(), int32_t(m_touched.size()), 1, start);
                    DbgPlot::PlotLine("collected", m_collected.data(), int32_t(m_collected.size()), 1, start);
                    DbgPlot::EndPlot();
                }
            }
        }
    }
    // Counted for collapsed windows too, in step with the samples taken at the top; otherwise the
    // x axis would drift away from the histories.
    ++m_framesDrawn;
}

// ---- Texture viewer.

namespace {

// ImGui only queues this callback; it runs when the draw data is rendered, so the view behind the
// pointer must still exist then. The flush draws what is waiting in the batch first, since it
// would otherwise be drawn with the changed sampler states.
void TextureView_SaveSampler(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* view = static_cast<MVTextureView*>(cmd->UserCallbackData);
    Graphics::FlushBatch();
    for (int i = 0; i < 2; ++i) {
        view->m_savedSampler[i] = g_RenderStateManager.GetSamplerState(0, i);
        g_RenderStateManager.SetSamplerState(0, i, 0);
    }
}

// The save, set and restore callbacks all walk this list by index, so its order must match the
// values in TextureView_SetAlphaBlend and the slots of m_savedBlend.
constexpr int kBlendStates[4] = {6, 34, 7, 35};

// Queued even when the alpha view is off, so that TextureView_RestoreBlend always has values from
// the same image to put back.
void TextureView_SaveBlend(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* view = static_cast<MVTextureView*>(cmd->UserCallbackData);
    Graphics::FlushBatch();
    for (int i = 0; i < 4; ++i) view->m_savedBlend[i] = g_RenderStateManager.GetRenderState(kBlendStates[i]);
}

// The image then multiplies the white rectangle under it by its alpha: the alpha channel as grey.
void TextureView_SetAlphaBlend(const ImDrawList*, const ImDrawCmd*) {
    // The grid and the white rectangle may still be waiting in the batch and have to be drawn with
    // the ordinary blending.
    Graphics::FlushBatch();
    constexpr uint32_t values[4] = {1, 1, 5, 2};
    for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kBlendStates[i], values[i]);
}

void TextureView_RestoreBlend(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* view = static_cast<MVTextureView*>(cmd->UserCallbackData);
    // Draws the pending image while its own blending is still set; restoring first would change
    // how it looks.
    Graphics::FlushBatch();
    for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kBlendStates[i], view->m_savedBlend[i]);
}

// The last callback of an image, undoing the first one. The flush again comes before the states
// change.
void TextureView_RestoreSampler(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* view = static_cast<MVTextureView*>(cmd->UserCallbackData);
    Graphics::FlushBatch();
    for (int i = 0; i < 2; ++i) g_RenderStateManager.SetSamplerState(0, i, view->m_savedSampler[i]);
}

// Takes components from 0 to 1, as the colour editors store them, and packs them with full alpha.
ImU32 Opaque(const float rgb[3]) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(rgb[0], rgb[1], rgb[2], 1.0f));
}

// Squares of cell pixels over the area, rows starting with alternating colours.
void Checkerboard(ImDrawList* draw, ImVec2 origin, ImVec2 size, float cell, ImU32 light, ImU32 dark) {
    int row = 0;
    // cell must be above 0, or the loops would not end. The last row and column are cut to the
    // area: a width of 100 with cells of 32 gives columns at 0, 32, 64 and 96, the last only 4
    // wide.
    for (float y = 0; y < size.y; y += cell, ++row) {
        // Starting from the row's parity shifts each second row by one colour; the top left square
        // is light.
        int col = row & 1;
        for (float x = 0; x < size.x; x += cell, ++col)
            draw->AddRectFilled(
                ImVec2(origin.x + x, origin.y + y),
                ImVec2(origin.x + std::min(x + cell, size.x), origin.y + std::min(y + cell, size.y)),
                (col & 1) != 0 ? dark : light);
    }
}

} // namespace

// Doubles up to the largest power of two that leaves at least one pixel spare: 500 gives 256,
// because 512 exceeds 499. For anything above 1 the result is at least 1, and otherwise it is 0,
// which also switches off the zoom tooltip.
int32_t TextureView_DisplayWidth(float available) {
    if (available <= 1) return 0;
    int32_t width = 1;
    while (float(width) * 2 <= available - 1) width *= 2;
    return width;
}

// The side of the square under the mouse, in displayed pixels rather than texels: zoom 1 gives 64,
// 3 gives 16 and 5 gives 4. The clamp keeps the shift within range for any argument.
float TextureView_ZoomRegion(int32_t zoom) {
    return 128.0f / float(1 << std::clamp(zoom, 0, 7));
}

// The side at which that square is shown, held to 256. Zoom 1 shows 64 pixels at 128, twice as
// large; zoom 2 shows 32 at 256, eight times; from there on only the region shrinks.
float TextureView_ZoomSize(int32_t zoom) {
    return std::min(float(1 << std::clamp(zoom, 0, 7)) * 64.0f, 256.0f);
}

void MVTextureView::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    PanelWindow window(this, "Textures");
    if (!window.open) return;
    ImGui::Columns(2, nullptr, true);
    // Fetched before the slider is drawn, so moving the slider shows the new texture from the next
    // draw on.
    const TextureEntry* record = GR_Texture_Get(m_textureIndex, false, false, false, true);
    ImGui::TextUnformatted("Texture Index");
    ImGui::NextColumn();
    ImGui::SliderInt("##1", &m_textureIndex, 0, g_TextureTable.count - 1, "%d");
    ImGui::NextColumn();
    // An index may have no texture behind it. The columns are reset before leaving, and the
    // window's guard ends the window.
    if (record == nullptr) {
        ImGui::Columns(1);
        ImGui::TextUnformatted("texture is NULL");
        return;
    }
    char text[64];
    snprintf(text, sizeof text, "%d", record->width);
    Row("width", text);
    snprintf(text, sizeof text, "%d", record->height);
    Row("height", text);
    const TextureGroup* group = TextureGroup_Get(record->groupIndex);
    Row("group", group != nullptr && group->name != nullptr ? group->name : "<unknown>");
    snprintf(text, sizeof text, "%d", int32_t(record->indexInGroup));
    Row("index in group", text);
    snprintf(text, sizeof text, "%d", int32_t(record->mipCount));
    Row("num mips", text);
    ImGui::Columns(1);
    ImGui::Checkbox("Grid Enable", &m_grid);
    ImGui::SameLine();
    ImGui::ColorEdit3("dark", m_dark, ImGuiColorEditFlags_NoInputs);
    ImGui::SameLine();
    ImGui::ColorEdit3("light", m_light, ImGuiColorEditFlags_NoInputs);
    ImGui::SameLine();
    ImGui::Checkbox("Draw Alpha Enable", &m_drawAlpha);
    ImGui::SameLine();
    ImGui::Checkbox("Tooltip Zoom Enable", &m_tooltipZoom);
    ImGui::TextUnformatted("zoom");
    ImGui::SameLine();
    ImGui::SliderInt("##2", &m_zoom, 1, 5);

    const auto width = float(TextureView_DisplayWidth(ImGui::GetContentRegionAvail().x));
    // Keeps the texture's proportions: 512 x 128 shown 256 wide is 64 high. A width of 0 gives a
    // height of 0 instead of a division by zero.
    const float height = record->width > 0 ? float(record->height) * width / float(record->width) : 0;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Read before the image is placed, because the Dummy moves the cursor; the mouse test below
    // needs the image's own corner.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    auto* texture = static_cast<ImTextureID>(record->native);
    const auto image = [&](ImDrawList* list, ImVec2 at, ImVec2 size, float cell, ImVec2 uv0, ImVec2 uv1,
                           bool item) {
        // The saved states live in the view, one set for both uses of this lambda. That works
        // because each image queues its restores before the next image queues its saves.
        list->AddCallback(TextureView_SaveSampler, this);
        list->AddCallback(TextureView_SaveBlend, this);
        if (m_grid && size.y > 0) Checkerboard(list, at, size, cell, Opaque(m_light), Opaque(m_dark));
        // The opaque white covers the grid, so the checkerboard does not show through in the alpha
        // view.
        if (m_drawAlpha) {
            list->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), 0xffffffffu);
            list->AddCallback(TextureView_SetAlphaBlend, this);
        }
        // ImGui::Image draws into the current window and advances its cursor, so list must be that
        // window's own list here. AddImage only draws, which is why the other branch adds a Dummy
        // of the same size to reserve the space.
        if (item) {
            ImGui::Image(texture, size, uv0, uv1, ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
        } else {
            list->AddImage(texture, at, ImVec2(at.x + size.x, at.y + size.y), uv0, uv1, 0xffffffffu);
            ImGui::Dummy(size);
        }
        list->AddCallback(TextureView_RestoreBlend, this);
        list->AddCallback(TextureView_RestoreSampler, this);
    };
    image(draw, origin, ImVec2(width, height), 32, ImVec2(0, 0), ImVec2(1, 1), false);

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The right and bottom edges are outside, so neighbouring pixels are not counted twice.
    // Testing width and height also protects the divisions below.
    if (m_tooltipZoom && width > 0 && height > 0 && mouse.x >= origin.x && mouse.y >= origin.y &&
        mouse.x < origin.x + width && mouse.y < origin.y + height) {
        const float region = TextureView_ZoomRegion(m_zoom);
        const float size = TextureView_ZoomSize(m_zoom);
        // Centres the region on the mouse and keeps it inside the image. With a width of 256 and a
        // region of 64, a mouse 10 pixels in gives -22, clamped to 0, and one at 250 gives 218,
        // clamped to 192. The inner max keeps the upper limit from falling below 0 for an image
        // smaller than the region, which std::clamp does not allow.
        const float rx = std::clamp(mouse.x - origin.x - region / 2, 0.0f, std::max(0.0f, width - region));
        const float ry = std::clamp(mouse.y - origin.y - region / 2, 0.0f, std::max(0.0f, height - region));
        ImGui::BeginTooltip();
        // Turns the region into texture coordinates: a left edge of 192 and a region of 64 in a
        // width of 256 span 0.75 to 1.
        image(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), ImVec2(size, size), 16,
              ImVec2(rx / width, ry / height), ImVec2((rx + region) / width, (ry + region) / height), true);
        ImGui::EndTooltip();
    }
}

// ---- Flex panel preview.

const char kFlexPanelDefaultText[] = "{\r\n"
                                     "  \"width\" : 250,\r\n"
                                     "  \"height\" : 475,\r\n"
                                     "  \"padding\" : 10,\r\n"
                                     "  \"nodes\" : [\r\n"
                                     "    {\r\n"
                                     "      \"flex\":1,\r\n"
                                     "      \"rowGap\" : 10,\r\n"
                                     "      \"nodes\" : [\r\n"
                                     "        { \"height\": 60 },\r\n"
                                     "        { \"flex\": 1, \"marginInline\" : 10 },\r\n"
                                     "        { \"flex\": 2, \"marginInline\" : 10 },\r\n"
                                     "        {\r\n"
                                     "          \"position\": \"absolute\",\r\n"
                                     "          \"width\": \"100%\",\r\n"
                                     "          \"bottom\": 0,\r\n"
                                     "          \"height\": 64,\r\n"
                                     "          \"flexDirection\": \"row\",\r\n"
                                     "          \"alignItems\": \"center\",\r\n"
                                     "          \"justifyContent\": \"space-around\",\r\n"
                                     "          \"nodes\" : [\r\n"
                                     "            { \"width\": 40, \"height\" : 40 },\r\n"
                                     "            { \"width\": 40, \"height\" : 40 },\r\n"
                                     "            { \"width\": 40, \"height\" : 40 },\r\n"
                                     "            { \"width\": 40, \"height\" : 40 }\r\n"
                                     "          ]\r\n"
                                     "        }\r\n"
                                     "      ]\r\n"
                                     "    }\r\n"
                                     "  ]\r\n"
                                     "}\r\n";

MVFlexPanelView::MVFlexPanelView() : MVDebugWindowBase("FlexPanel", kDebugWindowFlexPanel) {
    // Editing the default text changes its size and stops the build here until the number is
    // updated with it.
    static_assert(sizeof kFlexPanelDefaultText == 745, "31 CR LF lines and the terminator");
    memcpy(m_text, kFlexPanelDefaultText, sizeof kFlexPanelDefaultText);
}

// The registry frees every node with the pass; a root it no longer holds is made again.
bool MVFlexPanelView::RootAlive() {
    // Looks the node up by its id and compares pointers without touching the node, since m_root
    // may already be freed. An id that now belongs to another node fails the test as well. Call
    // this before using m_root in a new draw.
    if (m_root != nullptr && FlexPanel_NodeById(m_rootId) != m_root) m_root = nullptr;
    return m_root != nullptr;
}

// Parses the text as JSON, converts it to a script value and applies that to the root. m_status
// stays null on success and otherwise points at the message that Draw shows under the editor.
void MVFlexPanelView::Rebuild() {
    // Done before parsing, so that there is a root to lay out even when the text turns out to be
    // wrong.
    if (!RootAlive()) {
        m_root = FlexPanel_CreateNode(nullptr);
        m_rootId = FlexPanel_GetNodeId(m_root);
    }
    m_status = nullptr;
    // The buffer is cut at its end whatever was typed into it.
    m_text[kBufferSize - 1] = '\0';
    json_tokener* tokener = json_tokener_new_ex(kFlexPanelMaxDescriptionDepth);
    if (tokener == nullptr) return;
    // A length of -1 tells json-c that the text ends at its terminator. Text that breaks off in
    // the middle of a value does not count as success.
    json_object* parsed = json_tokener_parse_ex(tokener, m_text, -1);
    // The error is stored in the tokener, so it has to be read before the tokener is freed.
    const json_tokener_error error = json_tokener_get_error(tokener);
    json_tokener_free(tokener);
    if (error != json_tokener_success) {
        if (parsed != nullptr) json_object_put(parsed);
        // json-c returns a constant string here, so keeping the pointer is enough.
        m_status = json_tokener_error_desc(error);
        return;
    }
    // The text "null" is valid JSON and parses to a null pointer; the root then stays as it was.
    if (parsed == nullptr) return;
    RValue value;
    RValue_SetUndefined(&value);
    RValueRelease release(&value);
    Json_ToRValue(&value, "", parsed);
    // The value has been built by now, so the JSON tree can go before the nodes are made.
    json_object_put(parsed);
    if (!FlexPanel_CreateNodeFromStruct(m_root, &value)) m_status = g_FlexPanelLastError;
}

namespace {

// Each node of the laid-out tree, root first then its children in order, as a filled rectangle in
// the palette's next colour with a black outline; a child's origin is its parent's scaled corner.
constexpr ImU32 kFlexPalette[14] = {0xff808080, 0xff000080, 0xff008000, 0xff800000, 0xff008080,
                                    0xff808000, 0xff800080, 0xffc0c0c0, 0xff0000c0, 0xff00c000,
                                    0xffc00000, 0xff00c0c0, 0xffc0c000, 0xffc000c0};

// The layout must already be calculated. Positions are relative to the parent, so each corner is
// passed down as the children's origin: with an origin of 100, a left of 10 and a scale of 0.5,
// the corner is at 105.
void DrawFlexNode(ImDrawList* draw, YGNodeRef node, ImVec2 origin, float scale, int32_t* counter) {
    const ImVec2 corner(origin.x + YGNodeLayoutGetLeft(node) * scale,
                        origin.y + YGNodeLayoutGetTop(node) * scale);
    const ImVec2 end(corner.x + YGNodeLayoutGetWidth(node) * scale,
                     corner.y + YGNodeLayoutGetHeight(node) * scale);
    draw->AddRectFilled(corner, end, kFlexPalette[*counter % 14]);
    draw->AddRect(corner, end, 0xff000000u, 0, 0, 1.0f);
    // Shared by the whole recursion through the pointer, and advanced before the children so that
    // the first child does not repeat its parent's colour. Colours repeat after 14 nodes.
    ++*counter;
    for (size_t i = 0; i < YGNodeGetChildCount(node); ++i)
        DrawFlexNode(draw, YGNodeGetChild(node, i), corner, scale, counter);
}

// Widens right and bottom to the furthest edges of all descendants, in unscaled layout units; x
// and y are the node's own absolute corner. A child at left 10 and 100 wide, in a node at 200,
// reaches 310. Going through all levels matters because a node can stick out of its parent. The
// starting node's own size is not counted.
void FlexExtent(YGNodeRef node, float x, float y, float* right, float* bottom) {
    for (size_t i = 0; i < YGNodeGetChildCount(node); ++i) {
        YGNodeRef child = YGNodeGetChild(node, i);
        const float cx = x + YGNodeLayoutGetLeft(child), cy = y + YGNodeLayoutGetTop(child);
        *right = std::max(*right, cx + YGNodeLayoutGetWidth(child));
        *bottom = std::max(*bottom, cy + YGNodeLayoutGetHeight(child));
        FlexExtent(child, cx, cy, right, bottom);
    }
}

} // namespace

void MVFlexPanelView::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    PanelWindow window(this, "FlexPanel");
    if (!window.open) return;
    ImGui::Columns(2, nullptr, true);
    // A root freed elsewhere is rebuilt from the text, which is still in the buffer.
    if (!RootAlive()) m_dirty = true;
    ImGui::BeginGroup();
    bool changed = false;
    if (!m_dirty)
        changed = ImGui::InputTextMultiline(
            "##flexpanelsource", m_text, size_t(m_bufferSize),
            ImVec2(-FLT_MIN, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeight()),
            ImGuiInputTextFlags_AllowTabInput);
    // Each edit rebuilds at once, so half-typed text is normal: the status shows the parse error
    // and the root keeps its last layout until the text parses again.
    if (changed || m_dirty) {
        Rebuild();
        m_dirty = false;
    }
    ImGui::Text("%s", m_status != nullptr ? m_status : "ok");
    ImGui::EndGroup();
    ImGui::NextColumn();
    // Checked again because Rebuild may just have replaced the root.
    if (RootAlive()) {
        YGNodeCalculateLayout(m_root, 1920, 1080, YGDirectionLTR);
        float right = 0, bottom = 0;
        FlexExtent(m_root, 0, 0, &right, &bottom);
        const ImVec2 available = ImGui::GetContentRegionAvail();
        float scale = 1;
        // Only shrinks, never enlarges: an extent of 500 in 250 available pixels gives 0.5.
        // Without children the extents are 0 and the scale stays 1.
        if (right > available.x && right > 0) scale *= available.x / right;
        if (bottom > available.y && bottom > 0) scale *= available.y / bottom;
        int32_t counter = 0;
        DrawFlexNode(ImGui::GetWindowDrawList(), m_root, ImGui::GetCursorScreenPos(), scale, &counter);
    }
    ImGui::Columns(1);
}
