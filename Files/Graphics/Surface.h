// Surfaces: off-screen colour targets under numeric ids, made, resized and freed here, pushed as the
// render target and popped again, and drawn stretched. The room drawing keeps its application surface
// here. Ids come from a counter that only grows. Surfaces have no depth texture yet, and their pixels
// cannot yet be read into or written from memory: those transfers move nothing and the queries answer
// "none" (callers report that themselves).
#pragma once

#include <cstdint>

// The layout of a surface's colour (or depth) texture.
struct SurfacePixels {
    int32_t width;
    int32_t height;
    int32_t format; // the texture's format index (0..16)
};

// The script name of a texture or surface format: 6 "surface_rgba8unorm", 9..15 the float, 4-bit and
// 8-bit formats, anything else "surface_unknown".
const char* GR_Surface_FormatName(int32_t format);
// True when id names a live surface.
bool GR_Surface_Exists(int32_t id);
// The layout of the surface's colour texture (depth: its depth texture); false when the surface or
// that texture is missing.
bool GR_Surface_GetPixels(int32_t id, bool depth, SurfacePixels* out);
// The whole texture read back into a new memory-manager block (rows of width * bytes per pixel, the
// caller frees it); null when it cannot be read.
uint8_t* GR_Surface_ReadBack(int32_t id, bool depth);
// Writes a whole texture's worth of pixels (as GR_Surface_ReadBack gives them); false when nothing
// was written.
bool GR_Surface_WriteBack(int32_t id, bool depth, const void* pixels);
// The number of surface slots.
int32_t GR_Surface_CountSlots();
// Frees every surface (popping every pushed target first), empties the table and forgets the
// application surface (display reset, graphics shutdown). Main thread only.
void GR_Surface_FreeAll();

// A surface of width x height in the format (6 the 8-bit RGBA format). A negative id takes the next
// free id; any other id must name a surface whose textures were released (GR_Surface_Resize). -1, with
// no entry kept, when the texture cannot be made; when the id is the application surface's its
// remembered size becomes 1 x 1. Making the application surface records its size.
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
// Size and colour texture index; -1 when the id names no surface. The application surface's id gives
// its remembered size.
int32_t GR_Surface_GetWidth(int32_t id);
int32_t GR_Surface_GetHeight(int32_t id);
int32_t GR_Surface_GetTexture(int32_t id);
// Frees the surface (popping it once first when it is the current target). The application surface
// is freed only with force.
void GR_Surface_Free(int32_t id, bool force);
// Remakes the surface at the new size in its format. A surface on the target stack raises "Surface in
// use via surface_set_target(). It can not be resized until it has been removed from the surface
// stack." and stays. True when the id names a surface of the new size afterwards.
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);
// True when the id is the current target or a target saved on the stack.
bool GR_Surface_IsOnStack(int32_t id);
// Pushes the surface as the render target of stage 0 with its viewport (0, 0, width, height) and
// the default camera pointed at it, saving the viewport, view area, active camera and target.
// "Trying to set a surface target that does not exist." is raised for a missing surface and "Surface
// stack is full - ensure surface_reset_target() is called for each surface_set_target()." at 17
// levels. Other stages and depth surfaces are not supported yet: a console line, false.
bool GR_Surface_SetTarget(int32_t stage, int32_t id, int32_t depthId);
// Pops one level: the target, viewport, view area and camera saved by its push come back. An empty
// stack raises "Unbalanced surface stack. you are trying to pop a surface that has not been set.".
bool GR_Surface_ResetTarget();
// The surface pushed last, -1 while drawing to the back buffer.
int32_t GR_Surface_GetTarget();
// The surface's colour texture drawn from (x, y) to (x + width, y + height) in the colour and alpha;
// nothing for a missing surface or when a size is not positive.
void GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float width, float height,
                              float alpha);
// The levels GR_Surface_SetTarget may push.
constexpr int32_t kSurfaceTargetLevels = 17;

// The camera each pushed render target will restore when it is popped (the surface stack's saved
// camera ids, innermost last). A destroyed camera is replaced by -2 in every entry so that popping
// restores no camera. Main thread only.
constexpr int32_t kSurfaceStackSize = 100;
// False when the stack is full.
bool GR_Surface_PushCamera(int32_t cameraId);
// The id saved by the innermost push; -1 when the stack is empty.
int32_t GR_Surface_PopCamera();
int32_t GR_Surface_StackDepth();
// The id saved at depth i (0 outermost); -1 outside the stack.
int32_t GR_Surface_StackCamera(int32_t i);
void GR_Surface_DetachCamera(int32_t cameraId);
