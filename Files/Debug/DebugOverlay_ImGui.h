// The overlay's two ImGui backends of its own: the platform backend "imgui_impl_MV", which feeds ImGui
// the window size, the frame time and the runner's keyboard, mouse and typed text, and the renderer
// backend "imgui_impl_mv_gfx", which turns ImGui's draw data into the runner's batched triangles with
// scissor rectangles. Also the font atlas's texture and the fonts that scripts queue. Everything here
// runs on the main thread inside the overlay's frame (Files/Debug/DebugOverlay.h).
#pragma once

#include <cstdint>

struct ImDrawData;
struct GLTexture;

// Creates ImGui once: checks the library's version and data layout, routes its allocations through
// the memory manager, applies the dark style, writes no settings file, and installs both backends.
// Later calls do nothing.
void DebugOverlay_ImGuiInit();
// True once DebugOverlay_ImGuiInit ran.
bool DebugOverlay_ImGuiReady();

// One frame of platform input: the display size (window size over DebugOverlay_Scale), the frame
// time, device 0's mouse (position over the scale, buttons 1 to 3, wheel), and the keys of the
// runner's codes 0 to 255 that have an ImGui key, with Ctrl (17), Shift (16), Alt (18) and Super (91
// or 92). A frame time of 0 or less counts as one sixtieth of a second, which ImGui needs above 0.
void DebugOverlay_PlatformNewFrame();

// Makes the atlas's pixels into a runner texture, which becomes the renderer's font texture and the
// atlas's texture id. Returns true.
bool DebugOverlay_CreateFontTexture();
// The renderer's font texture; null before the first frame and after a font rebuild until the next
// frame start makes it again.
GLTexture* DebugOverlay_FontTexture();

// Draws one frame of ImGui output through the vertex batch, clipped by each command's rectangle, with
// the overlay's render state, and puts the game's matrices, culling, depth test, lighting and fog
// back afterwards, with the scissor over the whole window. Nothing for a display of size 0.
void DebugOverlay_RenderDrawData(ImDrawData* drawData);

// Queues a TrueType font for the next frame start (newest first). The data is copied; pixelSize is
// the glyph height; rangeKind picks the glyph ranges: 0 Greek, 1 Korean, 2 Japanese, 3 Chinese
// (full), 4 Chinese (simplified common), 5 Cyrillic, 6 Thai, 7 Vietnamese, anything else ImGui's
// default. Nothing for null data or a size of 0 or less.
void DebugOverlay_QueueFontGlyphs(const void* data, int32_t size, int32_t pixelSize, int32_t rangeKind);
// Merges every queued font into the default font and rebuilds the atlas; the font texture is made
// again, and the one it replaces is released once the batch that used it has been drawn. Data that
// is not a font it can read is dropped with a message and adds nothing. The queue is empty
// afterwards.
void DebugOverlay_AddQueuedFonts();
// How many fonts wait in the queue.
int32_t DebugOverlay_QueuedFontCount();

// ---- The overlay's render state, shared by the renderer and the 2D drawing bracket.

// What a bracket of overlay drawing puts back.
struct DebugOverlaySavedState {
    bool depthTest = false;
    bool lighting = false;
    bool fog = false;
    uint32_t cullMode = 0;
    float view[16] = {};
    float projection[16] = {};
};
// Pushes the render-state stack and remembers depth test, lighting, fog, culling and the view and
// projection matrices.
void DebugOverlay_SaveRenderState(DebugOverlaySavedState* saved);
// Window pixels with y down (identity world, a view centred on the window, an orthographic projection
// of window width x -height, near 1, far 32,000), culling, depth test, lighting and fog off, blending
// on.
void DebugOverlay_ApplyRenderState();
// Puts back what SaveRenderState remembered, sets blending on and pops the render-state stack
// without binding the saved textures again.
void DebugOverlay_RestoreRenderState(const DebugOverlaySavedState& saved);
