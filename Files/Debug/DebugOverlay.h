// The debug overlay: an ImGui menu bar and windows drawn over the game. Its frame is started by the
// graphics scene start and ended by the scene end, with the per-frame counters that the renderer
// feeds and the timing records that the frame loop marks. The menu bar and windows are drawn only
// while the overlay is open (bit 30 of the window mask); the mask stays 0 until something opens it.
// Main thread only: ImGui's context is never touched from another thread.
#pragma once

#include <cstdint>

// The renderer's counters and the scene hooks (g_SceneOverlayCalls).
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
// The window and collapsed masks (DebugOverlay_WindowMask, DebugOverlay_CollapsedMask).
#include "Files/Option/DebugOverlayOptions.h"

// Layout scale of the overlay, 0.5 to 4 (1 at start), and the background alpha of its windows, 0 to 1
// (0.8 at start).
extern float DebugOverlay_Scale;
extern float DebugOverlay_Alpha;
// The renderer's per-frame counters (DebugOverlay_TextureSwaps, DebugOverlay_VertexBatches) live
// with the device, zeroed at each frame start.
// The measured frame rate (fps_real): one second over the length of the last frame's "Total" record.
extern float DebugOverlay_FpsReal;
// Running frame counter, advanced at each frame end (other subsystems age their caches by it).
extern uint32_t DebugOverlay_FrameCounter;

// The overlay's frame start, despite its name (the scene start calls it once per frame): zeroes the
// per-frame counters and forgets the last frame's records; on the first call creates ImGui and the
// window list; starts an ImGui frame when the last one was rendered (merging queued fonts, feeding
// input, making the font texture first); opens the record "Total" (colour 0xff000080).
void DebugOverlay_Init();
// The overlay's frame end, despite its name (the scene end calls it): closes the top open record
// (normally "Total"), empties the stack, takes fps_real from "Total" and advances the frame counter;
// while the overlay is open draws the menu bar and the visible windows and renders them; then draws
// the texture-group table when bit 0x80 asks for it. Starts a frame first when none has started.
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

// ---- Bitmap-font text: the runner's built-in image 15, a 256 x 128 page whose glyph table
// (g_BuiltinOverlayGlyphs) covers codes 32 to 136. Drawn between DebugOverlay_BeginDraw and
// DebugOverlay_EndDraw, in window pixels.

// Line height of the bitmap font in pixels: the at sign's height plus 2 once DebugOverlay_Reset ran.
extern int32_t DebugOverlay_LineHeight;
// Draws at most maxChars characters of text at the whole-pixel part of (x, y), scaled by (scaleX,
// scaleY), in colour (0xAABBGGRR). A tab moves to the next multiple of 64 pixels; codes without a
// glyph (outside 32 to 136) advance nothing. Returns the advance in pixels; 0 at once for a null or
// empty text or a maxChars of 0 or less.
int32_t DebugOverlay_DrawText(uint32_t colour, const char* text, int32_t maxChars, float x, float y,
                              float scaleX, float scaleY);
// printf-style text with a one-pixel outline: the text in the outline colour at the four diagonal
// neighbours of (x, y), then in the text colour at (x, y). Output past 2,047 bytes is cut. Returns the
// text's advance plus 2; a null format draws nothing and returns 0.
int32_t DebugOverlay_DrawTextF(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Sum of the glyph widths of the first maxChars characters of text (0 for a maxChars of 0 or less or
// a null text).
int32_t DebugOverlay_TextWidth(const char* text, int32_t maxChars);
// The bitmap font's texture (null until DebugOverlay_Reset or DebugOverlay_BeginDraw could make it
// from the built-in images).
struct GLTexture;
GLTexture* DebugOverlay_BitmapFontTexture();
// Makes the bitmap-font texture from built-in image 15 when there is none yet and the built-in
// images are known, and sets DebugOverlay_LineHeight from the glyph table.
void DebugOverlay_MakeBitmapFont();

// ---- Input and window-space drawing.

// The overlay bit of DebugOverlay_WindowMask: set while the overlay is open.
constexpr uint32_t kDebugOverlayOpen = 0x40000000u;
// True while ImGui is running, the overlay is open and ImGui wants the keyboard (a text field has
// the focus) or the mouse (the pointer is over an overlay window or dragging one). The input step
// skips the game's key or mouse events while they are true.
bool DebugOverlay_WantsKeyboard();
bool DebugOverlay_WantsMouse();
// A character typed in the game window, for the overlay's text fields: passed to ImGui while it is
// running and the overlay is open (0 and characters typed while it is closed are dropped, so that a
// closed overlay does not gather a game's typing to replay when it opens).
void DebugOverlay_AddInputCharacter(uint32_t character);
// Drawing in window pixels: BeginDraw saves the render states, culling and matrices, sets the
// overlay's pixel projection (y down) with culling, depth test, lighting and fog off and blending on,
// and binds the bitmap font on the base texture stage; EndDraw unbinds it and puts everything back.
// Unpaired calls do nothing.
void DebugOverlay_BeginDraw();
void DebugOverlay_EndDraw();
// The texture-group panel (DebugOverlay_DrawMenuBar draws it when its window bit is set): every group
// but the default ones with its status, in the bitmap font between BeginDraw and EndDraw.
void TextureGroup_DrawDebugInfo();

// Called where the graphics device is set up or reset: forgets the open records, ends any started
// frame, makes the bitmap-font texture when it can and sets the line height from the font.
void DebugOverlay_Reset();

// What the overlay reads from the frame loop above it. Null entries (tests, tools) read as 0.
struct DebugOverlayCalls {
    // The frame's delta time in microseconds (the value behind delta_time).
    int64_t (*deltaMicros)();
};
extern DebugOverlayCalls g_DebugOverlayCalls;

// Gives the device's scene brackets and reset the overlay's frame start, frame end and reset
// (g_SceneOverlayCalls). Start-up.
void DebugOverlay_InstallSceneCalls();
