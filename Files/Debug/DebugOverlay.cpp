#include "Files/Debug/DebugOverlay.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Platform/Timing.h"

float DebugOverlay_Scale = 1.0f;
float DebugOverlay_Alpha = 0.8f;
int32_t DebugOverlay_TextureSwaps = 0;
int32_t DebugOverlay_VertexBatches = 0;
uint32_t DebugOverlay_FrameCounter = 0;
float DebugOverlay_FpsReal = 0.0f;

namespace {

constexpr uint32_t kTotalColour = 0xff000080;
constexpr const char* kTotalName = "Total";

// The slots are reused frame after frame and never cleared, so a record that is not closed keeps
// the end time its slot was last given.
DbgTimingRecord s_records[DBG_TIMING_MAX_RECORDS] = {};
int32_t s_recordCount = 0;
int32_t s_openStack[DBG_TIMING_MAX_OPEN] = {};
int32_t s_openCount = 0;
int64_t s_frameStartMicros = 0;
bool s_frameStarted = false;

} // namespace

void DebugOverlay_Init() {
    s_openCount = 0;
    s_frameStarted = true;
    s_frameStartMicros = Timing_NowMicros();
    s_recordCount = 0;
    DebugOverlay_TextureSwaps = 0;
    DebugOverlay_VertexBatches = 0;
    DbgTiming_Begin(kTotalColour, kTotalName);
}

void DebugOverlay_DrawMenuBar() {
    if (!s_frameStarted) DebugOverlay_Init();
    DbgTiming_End();
    s_openCount = 0;
    // A frame that took no measurable time keeps the last rate rather than dividing by zero.
    const DbgTimingRecord& total = s_records[0];
    const int64_t length = total.endMicros - total.startMicros;
    if (length > 0) DebugOverlay_FpsReal = 1000000.0f / static_cast<float>(length);
    ++DebugOverlay_FrameCounter;
    // Nothing to draw or render while the overlay is closed, and nothing opens it yet.
    s_frameStarted = false;
}

void DbgTiming_Begin(uint32_t colour, const char* name) {
    if (!s_frameStarted) DebugOverlay_Init();
    if (s_recordCount >= DBG_TIMING_MAX_RECORDS || s_openCount >= DBG_TIMING_MAX_OPEN) return;
    const int32_t index = s_recordCount++;
    s_openStack[s_openCount++] = index;
    DbgTimingRecord& record = s_records[index];
    record.startMicros = Timing_NowMicros();
    record.colour = colour;
    record.name = name;
}

void DbgTiming_End() {
    if (s_openCount == 0) return;
    s_records[s_openStack[--s_openCount]].endMicros = Timing_NowMicros();
}

const DbgTimingRecord* DbgTiming_GetRecords(int32_t* count) {
    *count = s_recordCount;
    return s_records;
}

int32_t DbgTiming_OpenCount() {
    return s_openCount;
}

int64_t DbgTiming_FrameStartMicros() {
    return s_frameStartMicros;
}

int32_t DebugOverlay_LineHeight = 14;
DebugOverlayTextCalls g_DebugOverlayTextCalls = {nullptr};

void DebugOverlay_DrawTextF(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...) {
    if (g_DebugOverlayTextCalls.drawText == nullptr || format == nullptr) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_DebugOverlayTextCalls.drawText(outline, colour, x, y, text);
}

float DebugOverlay_TextWidth(const char* text, int32_t maxChars) {
    if (text == nullptr) return 0.0f;
    size_t n = strlen(text);
    if (maxChars >= 0 && size_t(maxChars) < n) n = size_t(maxChars);
    return float(n) * float(kDebugOverlayCharWidth);
}
