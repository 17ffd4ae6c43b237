// Surfaces as the buffer builtins see them: whether an id names one, its pixel layout, and the
// transfer of its colour or depth pixels to and from memory.
//
// Surfaces are not part of this runtime yet: no id names one, so every query answers "none" and the
// transfers move nothing. Callers check existence first and report a missing surface themselves.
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
// Frees every surface and empties the table (display reset, graphics shutdown). Main thread only.
void GR_Surface_FreeAll();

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
