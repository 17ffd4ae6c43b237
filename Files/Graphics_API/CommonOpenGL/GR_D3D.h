// The graphics layer that the frame loop and the start-up talk to: graphics start-up, the 2D view
// of the room with its culling rectangle, and the frame brackets. Main thread only.
#pragma once

#include <cstdint>

// The size given to GR_D3D_Init, clamped to the display.
extern int32_t g_DeviceWidth;
extern int32_t g_DeviceHeight;
// The last viewport set: x, y, width, height.
extern int32_t g_Viewport[4];
// The room rectangle the current 2D view shows: x, y, width, height, angle in degrees.
extern float g_ViewArea[5];
// Left, top, right, bottom of the room rectangle outside which drawing may be skipped.
extern float g_CullRect[4];

// Starts the device on the current context (window, width x height, the header's info flags) and
// puts it into a known state: identity world matrix, cleared buffers, a viewport and a 2D view of
// the whole screen. The result is Graphics::InitDevice's.
bool GR_D3D_Init(void* window, int width, int height, uint32_t optionFlags);
// Stores the view area, computes the culling rectangle, and sets the view and projection of a 2D
// view of that area turned by angle degrees.
void GR_D3D_SetViewArea(float x, float y, float w, float h, float angle);
// Computes only the culling rectangle.
void GR_SetCullRectangle(float x, float y, float w, float h, float angle);
// Frame brackets: false while the device is not ready.
bool GR_D3D_StartFrame();
bool GR_D3D_EndFrame(bool present);
// A pending display reset counts down one frame per call; nothing to do on this platform while it
// waits.
void GR_DisplayResetTick();
// Applies a pending window size (GraphicsResetM) and clears colour, depth (to 1.0) and stencil of the
// new back buffer. True.
bool GR_DisplayReset();
// Shows the last frame again (begin, end, present); true.
bool GR_PresentFrame();
