// The current render target as the rest of the renderer sees it: its framebuffer, size and
// orientation, and the viewport and scissor in game coordinates (origin top-left).
//
// This holds the back-buffer target, the viewport and scissor mapping, and the stack of surfaces
// pushed as targets, which switches the orientation.
#pragma once

#include <cstdint>

struct GLTexture;

struct GLTargetState {
    int32_t framebuffer = 0;
    int32_t format = 6;
    int32_t width = 0;
    int32_t height = 0;
    // 1 while drawing to the back buffer (y is flipped against GL's bottom-left origin), -1 while
    // drawing to a surface.
    int32_t orientation = 1;
    int32_t viewport[4] = {0, 0, 0, 0};
    int32_t scissor[4] = {0, 0, 0, 0};
};

extern GLTargetState g_GLTarget;

// The pushed surface targets: the framebuffer and the four colour attachments (GL texture names, -1
// for none) of each; top is -1 while drawing to the back buffer. Binding a texture checks it so a
// surface is never sampled while it is being drawn to.
struct GLTargetEntry {
    int32_t framebuffer = 0;
    int32_t colour[4] = {-1, -1, -1, -1};
    int32_t format = 6;
    int32_t width = -1;
    int32_t height = -1;
};
constexpr int kTargetStackSize = 100;
struct GLTargetStack {
    GLTargetEntry entries[kTargetStackSize];
    int32_t top = -1;
};
extern GLTargetStack g_GLTargetStack;

// 1 on the back buffer, -1 on a surface.
inline int32_t GLFramebuffer_GetOrientation() {
    return g_GLTarget.orientation;
}

namespace Graphics {
// Stores the rectangle as viewport and scissor, enables the scissor test and sends both to GL
// (y flipped against the device height on the back buffer).
void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
// The same for the scissor alone.
void SetScissor(int32_t x, int32_t y, int32_t w, int32_t h);
// Flushes the batch and makes the colour target's framebuffer the current target (its size and
// format; orientation -1), uploading the texture first when it has no GL side yet. False, nothing
// changed, for null, a texture that is no colour target, or a full stack.
bool PushRenderTarget(GLTexture* colour);
// Flushes and returns to the target below the top one: the surface pushed before it, or the back
// buffer (the device size, format 6, orientation 1). False when nothing is pushed. The viewport is
// left to the caller.
bool PopRenderTarget();
// Makes the screen size the current target size (at graphics start).
void ResetTargetSize(int32_t width, int32_t height);
// Flushes the batch and reads the w x h rectangle at (x, y) (game coordinates, origin top-left) of
// the current target: a buffer from the memory manager, owned by the caller, with the top row first,
// in the target's format kind (*kind). Null when the rectangle is empty or not wholly inside the
// target, or the kind cannot be read back.
uint8_t* ReadBackBufferRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* kind);
// The w x h rectangle at (x, y) of the texture (texture rows, the first row first) in the texture's
// format kind, read through a temporary framebuffer: a buffer from the memory manager, owned by the
// caller. A texture that has no GL texture yet is uploaded first. Null before the device is ready,
// for an empty rectangle or one not wholly inside the texture, a kind that cannot be read back, or
// an incomplete framebuffer.
uint8_t* ReadTextureRect(GLTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
} // namespace Graphics
