// The graphics layer that the frame loop, the cameras and the drawing code talk to: graphics
// start-up, the viewport, the 2D view of the room with its culling rectangle, the view area derived
// back from camera matrices, the view frustum, the frame brackets, display reset and shutdown.
// Matrices follow the device's row-vector convention (a point is transformed as p x M). Main thread
// only.
#pragma once

#include <cstdint>

struct GLTexture;

// The size given to GR_D3D_Init or GR_SetViewAreaForWindow, clamped to the display.
extern int32_t g_DeviceWidth;
extern int32_t g_DeviceHeight;
// The last viewport set: x, y, width, height.
extern int32_t g_Viewport[4];
// The room rectangle the current 2D view shows: x, y, width, height, angle in degrees.
extern float g_ViewArea[5];
// Left, top, right, bottom of the room rectangle outside which drawing may be skipped.
extern float g_CullRect[4];
// Six planes (a, b, c, d): left, right, top, bottom, near, far; each starts as (0, 0, 0, 1) and is
// recomputed by GR_D3D_GetFrustum after the view or projection changed.
extern float g_FrustumPlanes[6][4];
// The 1 x 1 opaque white texture every untextured primitive draws with: its texture-table index (-1
// before start-up) and its GL texture record (null before start-up).
extern int32_t g_WhitePixelTexture;
extern GLTexture* g_WhitePixelGLTexture;
// Whether sprite drawing may skip sprites outside the culling rectangle; GR_D3D_Set2DView turns it
// off.
extern bool g_SpriteCullEnabled;

// What the device asks of the drawing layer above it, which installs these at start-up: the texture
// table that start-up empties and keeps the white pixel in, the surfaces and the scripts' vertex
// buffers that a display reset or shutdown drops, the quad that copies a texture onto a surface, and
// the texture records told when a texture gains or loses its GPU side. Null entries are skipped:
// without a table the white pixel has no slot (-1) and untextured drawing uses the device's white
// texture, and a copy onto a surface draws nothing.
struct DeviceResourceCalls {
    void (*clearTextures)();
    // A texture of width x height from pixels of the format (as GR_Texture_CreateFromPixels); -1 on failure.
    int32_t (*createTexture)(int32_t width, int32_t height, const void* data, uint32_t size, int32_t format,
                             uint32_t flags);
    // The native texture of a table index, null for none.
    GLTexture* (*nativeTexture)(int32_t index);
    // A slot for a native texture the device made; its index.
    int32_t (*wrapTexture)(GLTexture* native, int32_t width, int32_t height);
    void (*freeTexture)(int32_t index);
    void (*freeSurfaces)();
    void (*releaseVertexBuffers)();
    // A quad of the native texture with four colours, corners (x0, y0) .. (x3, y3) and the texture
    // rectangle (uL, vT) .. (uR, vB).
    bool (*addQuad)(GLTexture* native, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, float x0, float y0,
                    float x1, float y1, float x2, float y2, float x3, float y3, float uL, float vT, float uR,
                    float vB);
    void (*textureUnpacked)(const GLTexture* texture);
    void (*textureFlushed)(const GLTexture* texture);
};
extern DeviceResourceCalls g_DeviceResourceCalls;
// How long the last present request took, in microseconds (shown by the debug overlay).
extern int64_t g_LastPresentMicros;

// Starts the device on the current context (window, width x height, the header's info flags) and
// puts it into a known state: identity world matrix, an empty texture table, reset render states,
// cleared buffers, a viewport and a 2D view of the whole screen, and the white-pixel texture (made
// on the first start-up only). Every step runs even when the device could not start; the result is
// Graphics::InitDevice's.
bool GR_D3D_Init(void* window, int width, int height, uint32_t optionFlags);
// Nothing before the device is ready; otherwise flushes the batch, stores g_Viewport and sets the
// viewport and scissor.
void GR_D3D_SetViewPort(int32_t x, int32_t y, int32_t width, int32_t height);
// Stores the view area, computes the culling rectangle, and sets the view and projection of a 2D
// view of that area turned by angle degrees (y downwards on the back buffer, upright in a surface).
void GR_D3D_SetViewArea(float x, float y, float w, float h, float angle);
// The same view and projection, leaving the view area and culling rectangle alone; switches sprite
// culling off.
void GR_D3D_Set2DView(float x, float y, float w, float h, float angle);
// Computes only the culling rectangle.
void GR_SetCullRectangle(float x, float y, float w, float h, float angle);
// Derives the view area and culling rectangle from camera matrices. A perspective projection shows
// the whole current room (a 1 x 1 area without one). The inverses are computed when null. A camera
// whose vertical axis has no length gives the angle 0.
void GR_ComputeViewMatrices(const float* view, const float* projection, const float* inverseView,
                            const float* inverseViewProjection);
// What the view code reads above it: the current room's size in *width and *height, false without a
// room. Installed at start-up; null reads as no room.
struct ViewCalls {
    bool (*roomSize)(float* width, float* height);
};
extern ViewCalls g_ViewCalls;
// A new window size (clamped to the display): nothing when it is the current one; otherwise stores
// it, sets the viewport to it when the device is ready, and a 2D view of (0, 0, width, height).
void GR_SetViewAreaForWindow(int32_t width, int32_t height);
void GR_GetViewArea(int32_t* width, int32_t* height);
// The six frustum planes of the current view and projection, recomputed only after they changed.
const float* GR_D3D_GetFrustum();
// Frame brackets: false while the device is not ready. EndFrame with present requests it and
// records how long the request took.
bool GR_D3D_StartFrame();
bool GR_D3D_EndFrame(bool present);
// A pending display reset counts down one frame per call; nothing to do on this platform while it
// waits.
void GR_DisplayResetTick();
// Frees every surface, applies a pending window size (GraphicsResetM), clears colour, depth (to 1.0)
// and stencil of the new back buffer and sends every state again. True.
bool GR_DisplayReset();
// Shows the last frame again (begin, end, present); true.
bool GR_PresentFrame();
// Frees the white-pixel texture, every surface and the GL buffers of every vertex buffer.
void GR_Shutdown();
// True when sampler 0's requested magnification filter is linear.
bool GR_GetTextureInterpolation();
