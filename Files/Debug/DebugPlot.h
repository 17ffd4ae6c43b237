// A small read-only plotting layer for the overlay's windows, drawn with ImGui's draw lists: a framed
// plot area with linear axes, tick marks and labels, line series and a legend. It has no panning,
// zooming or hovering. Series are gathered between BeginPlot and EndPlot and drawn by EndPlot, so
// auto-fitted axes see every point. Only the overlay's windows use it. Main thread only, inside an
// ImGui window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Debug/ImGuiCompat.h"

namespace DbgPlot {

// Style colours a window may push.
enum StyleColour : int32_t { kColourFrameBg = 0, kColourPlotBg = 1, kStyleColourCount = 2 };
// Legend places (only north-east is drawn; others are taken for it).
enum Location : int32_t { kLocationNorthEast = 0 };
// Axis flags.
enum AxisFlags : int32_t { kAxisNone = 0, kAxisAutoFit = 1, kAxisNoHighlight = 2 };
enum Axis : int32_t { kAxisX = 0, kAxisY = 1 };

struct Point {
    double x, y;
};

// One series as EndPlot drew it: its label, colour and points in data units, in the order given.
struct Series {
    std::string label;
    ImU32 colour;
    std::vector<Point> points;
};

// What the last EndPlot drew, for tests and the windows' own checks.
struct PlotRecord {
    std::string title;
    ImVec2 frameMin, frameMax; // the whole item
    ImVec2 areaMin, areaMax;   // the clipped plot area
    double xMin, xMax, yMin, yMax;
    std::vector<Series> series;
    bool legend = false;
};

// Makes the layer's state (once; later calls keep it) and returns nothing: there is one context.
void CreateContext();

// Registers a colour map and returns its id; a name already registered returns that map's id.
int32_t AddColormap(const char* name, const ImU32* colours, int32_t count, bool qualitative);
// The id of a registered map, -1 when none has that name.
int32_t GetColormapIndex(const char* name);
int32_t ColormapCount();
// Series colours come from the pushed map (the layer's default palette when none is pushed).
void PushColormap(int32_t id);
void PopColormap();
void PushStyleColor(StyleColour which, const ImVec4& colour);
void PopStyleColor(int32_t count = 1);

// Starts a plot item of size (-1: the available width or height). False when the item is clipped
// away; then no other call of the plot may follow and EndPlot is not called.
bool BeginPlot(const char* title, const ImVec2& size);
void SetupLegend(Location location, bool horizontal);
void SetupAxes(const char* xLabel, const char* yLabel, int32_t xFlags, int32_t yFlags);
// Limits applied this frame; they win over auto-fit.
void SetupAxisLimits(Axis axis, double minimum, double maximum);
void SetupAxesLimits(double xMin, double xMax, double yMin, double yMax);
// The fill of the next series (kept for shaded series; lines do not use it).
void SetNextFillStyle(const ImVec4& colour, float alpha);

// Interleaved (x, y) floats: count points, starting at the ring offset and wrapping, stride bytes
// between points.
void PlotLine(const char* label, const float* xs, const float* ys, int32_t count, int32_t offset,
              int32_t stride);
// Values at x = xstart + i x xscale.
void PlotLine(const char* label, const double* values, int32_t count, double xscale, double xstart);
void PlotLine(const char* label, const int32_t* values, int32_t count, double xscale, double xstart);
// Points from a getter.
using Getter = Point (*)(int32_t index, void* data);
void PlotLineG(const char* label, Getter getter, void* data, int32_t count);
// Draws the frame, the area, the axes, the series and the legend.
void EndPlot();

const PlotRecord& LastPlot();

// Tick positions for a range: a step of 1, 2 or 5 times a power of ten giving at most maxTicks
// ticks, and the multiples of it inside [minimum, maximum].
std::vector<double> Ticks(double minimum, double maximum, int32_t maxTicks);

} // namespace DbgPlot
