// The debug overlay's frame: started by the graphics scene start, ended by the scene end, with the
// per-frame counters that the renderer feeds and the timing records that the frame loop marks. The
// overlay's windows and menu bar are drawn only while it is open; the window mask stays 0 until
// something opens it. Main thread only.
#pragma once

#include <cstdint>

// The window and collapsed masks (DebugOverlay_WindowMask, DebugOverlay_CollapsedMask).
#include "Files/Option/DebugOverlayOptions.h"

// Layout scale of the overlay, 0.5 to 4 (1 at start), and the background alpha of its windows, 0 to 1
// (0.8 at start).
extern float DebugOverlay_Scale;
extern float DebugOverlay_Alpha;
// Counted by the renderer, zeroed at each frame start.
extern int32_t DebugOverlay_TextureSwaps;
extern int32_t DebugOverlay_VertexBatches;
// The measured frame rate (fps_real): one second over the length of the last frame's "Total" record.
extern float DebugOverlay_FpsReal;
// Running frame counter, advanced at each frame end (other subsystems age their caches by it).
extern uint32_t DebugOverlay_FrameCounter;

// Frame start: zeroes the per-frame counters, forgets the last frame's records and opens the record
// "Total" (colour 0xff000080) over the whole frame.
void DebugOverlay_Init();
// Frame end: closes the top open record (normally "Total"), empties the stack of open records, takes
// fps_real from "Total" and advances the frame counter. Starts a frame first when none has started.
void DebugOverlay_DrawMenuBar();

// A named span of the frame for the overlay's timing graph. Colours are packed 0xAABBGGRR; the name
// is not copied, so it must outlive the frame (the frame loop passes literals).
struct DbgTimingRecord {
    int64_t startMicros; // runner clock (Timing_NowMicros)
    int64_t endMicros;   // set when the record is closed; a record never closed keeps its slot's old value
    uint32_t colour;
    const char* name;
};
// Records a frame can hold; further records of that frame are dropped.
constexpr int32_t DBG_TIMING_MAX_RECORDS = 1024;
// Records that can be open at once; deeper nesting is dropped.
constexpr int32_t DBG_TIMING_MAX_OPEN = 623;

// Opens a record inside the one opened last, starting a frame first when none has started. Does
// nothing once the frame holds DBG_TIMING_MAX_RECORDS records or DBG_TIMING_MAX_OPEN are open.
void DbgTiming_Begin(uint32_t colour, const char* name);
// Closes the record opened last; nothing when none is open.
void DbgTiming_End();

// The records of the current frame in the order they were opened; *count receives how many there are.
const DbgTimingRecord* DbgTiming_GetRecords(int32_t* count);
// How many records are open now.
int32_t DbgTiming_OpenCount();
// When the current frame started, on the runner clock: the origin of the timing graph.
int64_t DbgTiming_FrameStartMicros();

// Opens a record for the life of the scope, so that it is closed on every way out (early returns and
// exceptions included).
class DbgTimingScope {
public:
    DbgTimingScope(uint32_t colour, const char* name) { DbgTiming_Begin(colour, name); }
    ~DbgTimingScope() { DbgTiming_End(); }
    DbgTimingScope(const DbgTimingScope&) = delete;
    DbgTimingScope& operator=(const DbgTimingScope&) = delete;
};

// ---- Overlay text. The overlay's font is drawn by whoever installs the text hook; until then text
// is measured with the overlay font's fixed advance and drawing does nothing.

// Line height of the overlay font in pixels (14 at start).
extern int32_t DebugOverlay_LineHeight;
// Advance of one character of the overlay font in pixels.
constexpr int32_t kDebugOverlayCharWidth = 7;
struct DebugOverlayTextCalls {
    // One text at (x, y): outline colour four times one pixel around, then the text colour.
    void (*drawText)(uint32_t outline, uint32_t colour, float x, float y, const char* text);
};
extern DebugOverlayTextCalls g_DebugOverlayTextCalls;
// Formats (at most 1,023 characters) and draws through the hook.
void DebugOverlay_DrawTextF(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Width in pixels of the first maxChars characters of text (all of it for a negative maxChars).
float DebugOverlay_TextWidth(const char* text, int32_t maxChars);

// ---- Input and window-space drawing.

// The overlay bit of DebugOverlay_WindowMask: set while the overlay is open.
constexpr uint32_t kDebugOverlayOpen = 0x40000000u;
// True while the overlay is open: it takes the keyboard (the game's key events are skipped) and the
// mouse (the game's mouse events are skipped).
bool DebugOverlay_WantsKeyboard();
bool DebugOverlay_WantsMouse();
// A character typed in the game window; the open overlay queues it for its text fields (at most
// kDebugOverlayInputCapacity wait, later ones are dropped). 0 and characters typed while it is closed
// are ignored.
constexpr int32_t kDebugOverlayInputCapacity = 64;
void DebugOverlay_AddInputCharacter(uint32_t character);
// The characters waiting (*count receives how many); taking them empties the queue.
const uint32_t* DebugOverlay_TakeInputCharacters(int32_t* count);
// Drawing in window pixels: BeginDraw keeps the world, view and projection matrices and sets an
// orthographic pixel projection of the window's client area (y down, depth as given); EndDraw puts
// the kept matrices back. Unpaired calls do nothing.
void DebugOverlay_BeginDraw();
void DebugOverlay_EndDraw();
