// The current render target as the rest of the renderer sees it: its framebuffer, size and
// orientation, and the viewport and scissor in game coordinates (origin top-left).
//
// This holds the back-buffer target, the viewport and scissor mapping, the stack of surfaces
// pushed as targets (which switches the orientation) with their extra colour attachments and depth,
// and the copies between the GPU and memory: back-buffer, surface and texture read-back, writing
// pixels and depth values into textures, and drawing a texture rectangle into a surface. Every
// function here flushes the batch before it touches GL. Main thread only.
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
    // The GL name of the depth texture attached to the bound framebuffer last; -1 for none.
    int32_t depthTexture = -1;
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
constexpr int kTargetAttachments = 4;
struct GLTargetStack {
    GLTargetEntry entries[kTargetStackSize];
    int32_t top = -1;
    // Read from GL on first use: the colour attachments a framebuffer may have (at most 4) and the
    // window's draw buffer, which the back buffer gets back when the last surface is popped.
    bool setUp = false;
    int32_t attachments = 1;
    int32_t drawBuffer = 0;
};
extern GLTargetStack g_GLTargetStack;

// 1 on the back buffer, -1 on a surface.
inline int32_t GLFramebuffer_GetOrientation() {
    return g_GLTarget.orientation;
}

// Pushes an empty entry (no framebuffer, no attachments, format 6, size -1 x -1) for the next
// GLFramebuffer_BindTarget; null, nothing changed, when 100 entries are already pushed.
GLTargetEntry* GLFramebuffer_PushTarget();
// The entry point surfaces use; the same push.
GLTargetEntry* GLFramebuffer_SetTargetHook();
// Flushes the batch and attaches a colour texture to the top entry (uploading it first when it has
// no GL side). Index 0 makes the texture's framebuffer the current target (its size and format,
// orientation -1), forgetting the entry's attachments 1 to 3, and attaches depth and stencil from
// depth when given, else from the colour texture itself; indices 1 to 3 add the texture as a further
// colour attachment of a surface already bound (nothing on the back buffer). The draw buffers
// follow the entry's attachments. An incomplete framebuffer is logged ("Framebuffer error: 0x%x")
// and stays bound. False, nothing changed, for an index outside 0 .. attachments - 1, a null colour
// texture, or (index 0) a texture that is no colour target.
bool GLFramebuffer_BindTarget(int32_t index, GLTexture* colour, GLTexture* depth);
// The format kind of the top entry; 6 while nothing is pushed.
int32_t GLFramebuffer_GetTargetFormat();

// The w x h depth values of a depth texture (GLALLOC_DEPTH) read through the bound framebuffer (a
// scratch one on the back buffer), mapped from 0..1 to -1..1, row 0 first: a buffer from the memory
// manager owned by the caller. The framebuffer's depth and stencil attachments are put back. Null
// (logged when GL refuses) without depth textures, for a texture with no GL side, or when the
// framebuffer is incomplete or the read fails.
float* GLTexture_ReadPixels(GLTexture* depth);
// Writes the w x h block of pixels (the texture's format kind, rows of w pixels) at (x, y) into the
// texture, clipped to it: a block partly outside writes only its inside part. The current stage is
// marked disturbed, so the next draw binds its own texture again. False when nothing was written
// (no texture, no GL side, nothing inside).
bool GLTexture_WriteRegion(const void* pixels, GLTexture* texture, int32_t x, int32_t y, int32_t w,
                           int32_t h);
// Writes a w x h block of pixels (the texture's format kind) whose rows lie rowBytes apart, as a
// decoder's planes do (a row's bytes may be more than its pixels), into the texture from its top-left
// corner, clipped to the texture. The current stage is marked disturbed. False when nothing was
// written (no texture, no GL side, a side <= 0, or rows shorter than w pixels).
bool GLTexture_WriteRows(const void* pixels, int32_t rowBytes, GLTexture* texture, int32_t w, int32_t h);
// Writes the texture's w x h depth values (floats in -1..1, mapped to 0..1) into the depth texture;
// the binding of the current stage is put back. False without a texture, its GL side or values.
bool GLTexture_WriteAll(const float* depths, GLTexture* depth);
// Whether a surface of that format kind can be made: 6 and 11 always, the others as the driver's
// capabilities allow.
bool GLTexture_IsFormatSupported(int32_t format);

namespace Graphics {
// Stores the rectangle as viewport and scissor, enables the scissor test and sends both to GL
// (y flipped against the device height on the back buffer).
void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
// The same for the scissor alone.
void SetScissor(int32_t x, int32_t y, int32_t w, int32_t h);
// Flushes, detaches the top entry's colour attachments 1 to 3 and returns to the target below: the
// surface pushed before it, or the back buffer (the device size, format 6, orientation 1); the draw
// buffers follow. False when nothing is pushed. The viewport is left to the caller.
bool PopRenderTarget();
// Makes the screen size the current target size (at graphics start).
void ResetTargetSize(int32_t width, int32_t height);
// Flushes the batch and reads the w x h rectangle at (x, y) (game coordinates, origin top-left) of
// the current target, the back buffer or a surface: a buffer from the memory manager, owned by the
// caller, with the top row first (as drawn at the smaller y),
// in the target's format kind (*kind). Null when the rectangle is empty or not wholly inside the
// target, or the kind cannot be read back.
uint8_t* ReadBackBufferRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* kind);
// The w x h rectangle at (x, y) of the texture (texture rows, the first row first) in the texture's
// format kind: a buffer from the memory manager, owned by the caller. A texture that is no render
// target is read from memory when it has no GL texture (or the global texture scale is not 1): its
// CPU pixels, or its encoded data decoded for the purpose ("RAW " of kind 6 directly, PNG, GIF, JPEG
// and the runner's own format); no GL texture is made. Otherwise, or when memory holds no pixels, it
// is read through a temporary framebuffer. Null for an empty rectangle or one not wholly inside the
// texture (or the decoded image), data shorter than its header says, a kind that cannot be read
// back, no GL texture (or no device) for the GPU road, or an incomplete framebuffer.
uint8_t* ReadTextureRect(GLTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// The w x h rectangle at (x, y) of a surface (its framebuffer's rows, row 0 first) in its format
// kind: a buffer from the memory manager, owned by the caller. Null without a framebuffer, for an
// empty rectangle or one not wholly inside, or a kind that cannot be read back.
uint8_t* ReadSurfaceRect(GLTexture* surface, int32_t x, int32_t y, int32_t w, int32_t h);
// Draws the w x h rectangle at (sx, sy) of the texture at (x, y) of the surface, in white, through
// the batch. The world, view and projection matrices, the viewport and scissor, the orientation and
// the bound framebuffer are as before afterwards. Nothing without both framebuffer and texture.
void CopyTextureToSurface(GLTexture* surface, int32_t x, int32_t y, GLTexture* texture, int32_t sx,
                          int32_t sy, int32_t w, int32_t h);
} // namespace Graphics
