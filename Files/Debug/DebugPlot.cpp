/*
 * Gathers a plot's series in one static record and turns them into ImGui draw commands when the
 * plot ends. BeginPlot resets the record and both axes, the setup and series calls fill them, and
 * EndPlot settles the ranges, maps data to pixels, draws, and copies the record for LastPlot.
 * Since there is one current record, plots cannot nest: a second BeginPlot would discard what the
 * first had gathered. Colour maps, the map stack and the style colours live outside the record and
 * carry over from plot to plot.
 */
#include "Files/Debug/DebugPlot.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

namespace DbgPlot {
namespace {

struct Colormap {
    std::string name;
    std::vector<ImU32> colours;
};

// The palette series take while no map is pushed.
constexpr ImU32 kDefaultPalette[] = {0xffb0724c, 0xff5284dd, 0xff6aa755, 0xff5244c4,
                                     0xffb27281, 0xff5b7393, 0xffc28dda, 0xff8c8c8c};

struct AxisState {
    std::string label;
    int32_t flags = 0;
    bool limitsSet = false;
    // This range stands when no limits were set and auto-fit is off or finds no finite value.
    double minimum = 0, maximum = 1;
};

struct State {
    bool created = false;
    // Maps are only appended, so a map's index stays valid as its id.
    std::vector<Colormap> maps;
    std::vector<int32_t> mapStack;
    // Each entry keeps the colour that was in force before the push, which is what a pop puts
    // back.
    std::vector<std::pair<StyleColour, ImVec4>> colourStack;
    ImVec4 colours[kStyleColourCount] = {ImVec4(0.2f, 0.2f, 0.2f, 1), ImVec4(0.1f, 0.1f, 0.1f, 1)};
    bool inPlot = false;
    PlotRecord current;
    PlotRecord last;
    AxisState axes[2];
};

State s_state;

// Picks by the number of series already in the plot, so it has to run before the new one is
// appended. With the eight default colours the ninth series (n = 8) takes entry 0 again.
ImU32 NextSeriesColour() {
    const size_t n = s_state.current.series.size();
    if (!s_state.mapStack.empty()) {
        const Colormap& map = s_state.maps[size_t(s_state.mapStack.back())];
        // A map registered without colours falls through to the default palette, which also avoids
        // a modulo by zero.
        if (!map.colours.empty()) return map.colours[n % map.colours.size()];
    }
    return kDefaultPalette[n % (sizeof kDefaultPalette / sizeof kDefaultPalette[0])];
}

// The reference points into the series vector and the next AddSeries may move it, so callers fill
// one series before adding another. A null label is stored as an empty string.
Series& AddSeries(const char* label) {
    Series series;
    series.label = label != nullptr ? label : "";
    series.colour = NextSeriesColour();
    s_state.current.series.push_back(std::move(series));
    return s_state.current.series.back();
}

// Runs from EndPlot, once the series are complete. Explicit limits or a missing auto-fit flag
// leave the axis as it is.
void FitAxis(AxisState& axis, bool isX) {
    if (axis.limitsSet || (axis.flags & kAxisAutoFit) == 0) return;
    // The bounds start inverted, so the first finite value replaces both.
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (const Series& s : s_state.current.series)
        for (const Point& p : s.points) {
            const double v = isX ? p.x : p.y;
            // An infinity would stretch the range until no other point could be told apart.
            if (!std::isfinite(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    // Still inverted means that no finite value was found.
    if (lo > hi) return;
    // A flat series has no width to scale by, so it gets one unit around its value: all points at
    // 3 give 2.5 to 3.5.
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    axis.minimum = lo;
    axis.maximum = hi;
}

// Maps linearly from the axis ranges to the area, with y flipped because screen y grows downwards.
// For an area from y 100 to 300 and a range of 0 to 10, the value 2.5 lands at 300 - 0.25 * 200 =
// 250. An empty range maps to the left or bottom edge instead of dividing by zero. Values outside
// the range land outside the area and are left to the clip rectangle.
ImVec2 ToPixels(const PlotRecord& r, const Point& p) {
    const double xs = r.xMax != r.xMin ? (p.x - r.xMin) / (r.xMax - r.xMin) : 0.0;
    const double ys = r.yMax != r.yMin ? (p.y - r.yMin) / (r.yMax - r.yMin) : 0.0;
    return ImVec2(float(r.areaMin.x + xs * (r.areaMax.x - r.areaMin.x)),
                  float(r.areaMax.y - ys * (r.areaMax.y - r.areaMin.y)));
}

} // namespace

void CreateContext() {
    s_state.created = true;
}

int32_t AddColormap(const char* name, const ImU32* colours, int32_t count, bool /*qualitative*/) {
    // For a known name the colours passed now are ignored. A null name never matches, so it
    // registers a new map with an empty name.
    const int32_t known = GetColormapIndex(name);
    if (known >= 0) return known;
    Colormap map;
    map.name = name != nullptr ? name : "";
    if (colours != nullptr && count > 0) map.colours.assign(colours, colours + count);
    s_state.maps.push_back(std::move(map));
    return int32_t(s_state.maps.size()) - 1;
}

int32_t GetColormapIndex(const char* name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < s_state.maps.size(); ++i)
        if (s_state.maps[i].name == name) return int32_t(i);
    return -1;
}

int32_t ColormapCount() {
    return int32_t(s_state.maps.size());
}

void PushColormap(int32_t id) {
    // NextSeriesColour indexes the maps with the top of the stack unchecked, so only ids in range
    // may get on it.
    if (id >= 0 && id < ColormapCount()) s_state.mapStack.push_back(id);
}

void PopColormap() {
    if (!s_state.mapStack.empty()) s_state.mapStack.pop_back();
}

void PushStyleColor(StyleColour which, const ImVec4& colour) {
    s_state.colourStack.emplace_back(which, s_state.colours[which]);
    s_state.colours[which] = colour;
}

void PopStyleColor(int32_t count) {
    // Newest first, so nested pushes of one colour unwind to the value before the first of them. A
    // count larger than the stack stops when the stack is empty.
    for (; count > 0 && !s_state.colourStack.empty(); --count) {
        s_state.colours[s_state.colourStack.back().first] = s_state.colourStack.back().second;
        s_state.colourStack.pop_back();
    }
}

bool BeginPlot(const char* title, const ImVec2& size) {
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // A negative size fills what is left, but at least one pixel; zero is passed on as it is.
    const ImVec2 itemSize(size.x < 0 ? std::max(available.x, 1.0f) : size.x,
                          size.y < 0 ? std::max(available.y, 1.0f) : size.y);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect box(at, ImVec2(at.x + itemSize.x, at.y + itemSize.y));
    // The layout advances even for a clipped plot, so the window's content height does not change
    // while scrolling.
    ImGui::ItemSize(box);
    // Leaving here keeps inPlot false and the records untouched, so LastPlot still gives the
    // previous plot.
    if (!ImGui::ItemAdd(box, ImGui::GetID(title))) return false;
    s_state.inPlot = true;
    s_state.current = PlotRecord{};
    s_state.current.title = title != nullptr ? title : "";
    s_state.current.frameMin = box.Min;
    s_state.current.frameMax = box.Max;
    // Labels, flags and limits do not survive from one plot to the next and must be set again
    // after each BeginPlot.
    s_state.axes[0] = AxisState{};
    s_state.axes[1] = AxisState{};
    return true;
}

void SetupLegend(Location, bool) {
    s_state.current.legend = true;
}

void SetupAxes(const char* xLabel, const char* yLabel, int32_t xFlags, int32_t yFlags) {
    s_state.axes[0].label = xLabel != nullptr ? xLabel : "";
    s_state.axes[1].label = yLabel != nullptr ? yLabel : "";
    s_state.axes[0].flags = xFlags;
    s_state.axes[1].flags = yFlags;
}

void SetupAxisLimits(Axis axis, double minimum, double maximum) {
    AxisState& a = s_state.axes[axis == kAxisY ? 1 : 0];
    a.limitsSet = true;
    a.minimum = minimum;
    a.maximum = maximum;
}

void SetupAxesLimits(double xMin, double xMax, double yMin, double yMax) {
    SetupAxisLimits(kAxisX, xMin, xMax);
    SetupAxisLimits(kAxisY, yMin, yMax);
}

void SetNextFillStyle(const ImVec4&, float) {}

void PlotLine(const char* label, const float* xs, const float* ys, int32_t count, int32_t offset,
              int32_t stride) {
    if (!s_state.inPlot) return;
    // The series is added before the data is checked, so one without points still takes its colour
    // and its legend entry.
    Series& series = AddSeries(label);
    if (xs == nullptr || ys == nullptr || count <= 0 || stride <= 0) return;
    const auto* xBytes = reinterpret_cast<const uint8_t*>(xs);
    const auto* yBytes = reinterpret_cast<const uint8_t*>(ys);
    // Brings any offset into 0 to count - 1, negative ones too. With count 5, an offset of 7 gives
    // 2 and -1 gives 4.
    const int32_t start = ((offset % count) + count) % count;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = (start + i) % count;
        float x, y;
        // Copied bytewise because a stride that is no multiple of four would leave the floats
        // unaligned.
        memcpy(&x, xBytes + size_t(k) * size_t(stride), sizeof x);
        memcpy(&y, yBytes + size_t(k) * size_t(stride), sizeof y);
        series.points.push_back(Point{x, y});
    }
}

void PlotLine(const char* label, const double* values, int32_t count, double xscale, double xstart) {
    if (!s_state.inPlot) return;
    Series& series = AddSeries(label);
    // With xstart 10 and xscale 0.5, the value at index 3 is placed at x = 11.5. Null values leave
    // the series empty.
    for (int32_t i = 0; values != nullptr && i < count; ++i)
        series.points.push_back(Point{xstart + i * xscale, values[i]});
}

void PlotLine(const char* label, const int32_t* values, int32_t count, double xscale, double xstart) {
    if (!s_state.inPlot) return;
    Series& series = AddSeries(label);
    for (int32_t i = 0; values != nullptr && i < count; ++i)
        series.points.push_back(Point{xstart + i * xscale, double(values[i])});
}

void PlotLineG(const char* label, Getter getter, void* data, int32_t count) {
    if (!s_state.inPlot) return;
    Series& series = AddSeries(label);
    // The getter runs here, in index order, and its points are stored, so this layer does not use
    // data after the call.
    for (int32_t i = 0; getter != nullptr && i < count; ++i) series.points.push_back(getter(i, data));
}

std::vector<double> Ticks(double minimum, double maximum, int32_t maxTicks) {
    std::vector<double> ticks;
    const double range = maximum - minimum;
    // Written as a negated test so that a NaN range is refused along with empty and reversed ones.
    if (!(range > 0) || !std::isfinite(range) || maxTicks < 1) return ticks;
    const double raw = range / maxTicks;
    // The largest power of ten not above the raw step. For 0 to 7 with maxTicks 5, raw is 1.4 and
    // power 1; 1 is too small, so the step becomes 2 and the ticks are 0, 2, 4 and 6.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power * 10;
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (power * m >= raw) {
            step = power * m;
            break;
        }
    // Repeated addition gathers rounding error, so the end has a small tolerance to keep a tick
    // that falls on maximum. A value that is almost zero is stored as exactly 0, or its label
    // would read like 1e-17.
    for (double t = std::ceil(minimum / step) * step; t <= maximum + step * 1e-9; t += step)
        ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

void EndPlot() {
    if (!s_state.inPlot) return;
    s_state.inPlot = false;
    PlotRecord& r = s_state.current;
    // The ranges must be final before Ticks and ToPixels read them from the record.
    FitAxis(s_state.axes[0], true);
    FitAxis(s_state.axes[1], false);
    r.xMin = s_state.axes[0].minimum;
    r.xMax = s_state.axes[0].maximum;
    r.yMin = s_state.axes[1].minimum;
    r.yMax = s_state.axes[1].maximum;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float line = ImGui::GetTextLineHeight();
    // Room for the y labels at the left and the x labels (and axis label) below.
    const float left = ImGui::CalcTextSize("-0000.00").x + 6;
    // Two text lines when the x axis has a label, else one: with a line height of 13 that is 32 or
    // 19 pixels.
    const float bottom = line * (s_state.axes[0].label.empty() ? 1.0f : 2.0f) + 6;
    r.areaMin = ImVec2(r.frameMin.x + left, r.frameMin.y + 4);
    // A frame smaller than its margins would turn the area inside out; it is kept at least one
    // pixel wide and high.
    r.areaMax =
        ImVec2(std::max(r.areaMin.x + 1, r.frameMax.x - 4), std::max(r.areaMin.y + 1, r.frameMax.y - bottom));

    draw->AddRectFilled(r.frameMin, r.frameMax,
                        ImGui::ColorConvertFloat4ToU32(s_state.colours[kColourFrameBg]));
    draw->AddRectFilled(r.areaMin, r.areaMax, ImGui::ColorConvertFloat4ToU32(s_state.colours[kColourPlotBg]));
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 grid = ImGui::GetColorU32(ImGuiCol_Border);
    char label[32];
    // Aims at one tick per 80 pixels, so a 400 pixel area asks for 5. At least 1 is asked for,
    // since Ticks returns none below that.
    for (const double t : Ticks(r.xMin, r.xMax, std::max(1, int32_t((r.areaMax.x - r.areaMin.x) / 80)))) {
        const float x = ToPixels(r, Point{t, r.yMin}).x;
        draw->AddLine(ImVec2(x, r.areaMax.y), ImVec2(x, r.areaMax.y + 4), text);
        snprintf(label, sizeof label, "%g", t);
        draw->AddText(ImVec2(x - ImGui::CalcTextSize(label).x / 2, r.areaMax.y + 4), text, label);
    }
    for (const double t : Ticks(r.yMin, r.yMax, std::max(1, int32_t((r.areaMax.y - r.areaMin.y) / 40)))) {
        const float y = ToPixels(r, Point{r.xMin, t}).y;
        draw->AddLine(ImVec2(r.areaMin.x - 4, y), ImVec2(r.areaMin.x, y), text);
        snprintf(label, sizeof label, "%g", t);
        draw->AddText(ImVec2(r.areaMin.x - 6 - ImGui::CalcTextSize(label).x, y - line / 2), text, label);
    }
    if (!s_state.axes[0].label.empty()) {
        const char* xl = s_state.axes[0].label.c_str();
        draw->AddText(
            ImVec2((r.areaMin.x + r.areaMax.x - ImGui::CalcTextSize(xl).x) / 2, r.areaMax.y + 4 + line), text,
            xl);
    }
    if (!s_state.axes[1].label.empty())
        draw->AddText(ImVec2(r.frameMin.x + 2, r.frameMin.y), text, s_state.axes[1].label.c_str());
    draw->AddRect(r.areaMin, r.areaMax, grid);

    // Intersected with the window's own clip rectangle, so lines leave neither the area nor the
    // window.
    draw->PushClipRect(r.areaMin, r.areaMax, true);
    std::vector<ImVec2> pixels;
    for (const Series& s : r.series) {
        pixels.clear();
        for (const Point& p : s.points) pixels.push_back(ToPixels(r, p));
        // A line needs two points. A series with fewer draws nothing here but stays in the record
        // and the legend.
        if (pixels.size() >= 2) draw->AddPolyline(pixels.data(), int(pixels.size()), s.colour, 0, 1.0f);
    }
    draw->PopClipRect();

    if (r.legend && !r.series.empty()) {
        // One row of entries in the north-east corner: a colour square and the label each.
        float width = 4;
        // The sum has to match the steps of x in the drawing loop below, or the backdrop and the
        // entries no longer line up.
        for (const Series& s : r.series) width += line + 4 + ImGui::CalcTextSize(s.label.c_str()).x + 8;
        float x = r.areaMax.x - width - 4;
        const float y = r.areaMin.y + 4;
        draw->AddRectFilled(ImVec2(x, y), ImVec2(x + width, y + line + 4), IM_COL32(0, 0, 0, 128));
        x += 4;
        for (const Series& s : r.series) {
            draw->AddRectFilled(ImVec2(x, y + 2), ImVec2(x + line, y + 2 + line), s.colour);
            x += line + 4;
            draw->AddText(ImVec2(x, y + 2), text, s.label.c_str());
            x += ImGui::CalcTextSize(s.label.c_str()).x + 8;
        }
    }
    // Copied last, with the final ranges and area in it.
    s_state.last = r;
}

// The reference stays valid, but the next EndPlot overwrites what it refers to.
const PlotRecord& LastPlot() {
    return s_state.last;
}

} // namespace DbgPlot
