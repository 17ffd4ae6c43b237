#include "Files/Debug/DebugOverlay.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Platform/PlatformServices.h"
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

namespace {
uint32_t s_inputCharacters[kDebugOverlayInputCapacity];
uint32_t s_takenCharacters[kDebugOverlayInputCapacity];
int32_t s_inputCount = 0;
bool s_drawOpen = false;
float s_savedMatrices[3][16];
} // namespace

bool DebugOverlay_WantsKeyboard() {
    return (DebugOverlay_WindowMask & kDebugOverlayOpen) != 0;
}

bool DebugOverlay_WantsMouse() {
    return (DebugOverlay_WindowMask & kDebugOverlayOpen) != 0;
}

void DebugOverlay_AddInputCharacter(uint32_t character) {
    if (character == 0 || (DebugOverlay_WindowMask & kDebugOverlayOpen) == 0) return;
    if (s_inputCount < kDebugOverlayInputCapacity) s_inputCharacters[s_inputCount++] = character;
}

const uint32_t* DebugOverlay_TakeInputCharacters(int32_t* count) {
    memcpy(s_takenCharacters, s_inputCharacters, sizeof s_inputCharacters);
    *count = s_inputCount;
    s_inputCount = 0;
    return s_takenCharacters;
}

void DebugOverlay_BeginDraw() {
    if (s_drawOpen) return;
    s_drawOpen = true;
    Graphics::FlushBatch();
    Graphics::GetMatrix(MATRIX_WORLD, s_savedMatrices[0]);
    Graphics::GetMatrix(MATRIX_VIEW, s_savedMatrices[1]);
    Graphics::GetMatrix(MATRIX_PROJECTION, s_savedMatrices[2]);
    const int32_t w = Window_GetClientWidth() > 0 ? Window_GetClientWidth() : 1;
    const int32_t h = Window_GetClientHeight() > 0 ? Window_GetClientHeight() : 1;
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Row vectors: x' = 2x/w - 1, y' = 1 - 2y/h.
    const float pixels[16] = {2.0f / float(w), 0, 0, 0, 0, -2.0f / float(h), 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    Graphics::SetMatrices(kIdentity, kIdentity, pixels);
}

void DebugOverlay_EndDraw() {
    if (!s_drawOpen) return;
    s_drawOpen = false;
    Graphics::FlushBatch();
    Graphics::SetMatrices(s_savedMatrices[0], s_savedMatrices[1], s_savedMatrices[2]);
}
