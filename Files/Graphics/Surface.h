// Surfaces: off-screen render targets under numeric ids, each a colour texture of a chosen format
// and, while depth textures are on, a depth texture. This keeps the surface table, makes, resizes and
// frees surfaces, runs the render-target stack behind surface_set_target and surface_reset_target
// (the targets of four stages and the depth target, with the viewport and camera each level saved),
// draws surfaces, and reads their pixels into memory and writes them back. The room drawing keeps
// its application surface here. Main thread only.
#pragma once

#include <cstdint>

class TBitmap;

// A surface: its colour texture (-1 while released for a resize), its depth texture (-1 for none)
// and size. The format is the colour texture's own.
struct Surface {
    int32_t id = -1;
    int32_t texture = -1;
    int32_t depthTexture = -1;
    int32_t width = 0;
    int32_t height = 0;
};

// The layout of a surface's colour (or depth) texture.
struct SurfacePixels {
    int32_t width;
    int32_t height;
    int32_t format; // the texture's format index (0..16; 8 for depth)
};

// The script name of a texture or surface format: 6 "surface_rgba8unorm", 9..15 the float, 4-bit and
// 8-bit formats, anything else "surface_unknown".
const char* GR_Surface_FormatName(int32_t format);
// True for the formats a surface may be made in: 6 and 9..15.
bool GR_Surface_IsValidFormat(int32_t format);
// The record of a surface; null when the table holds no record under the id.
Surface* GR_Surface_Get(int32_t id);
// True when the table holds a record under the id.
bool GR_Surface_Exists(int32_t id);
// The layout of the surface's colour texture (depth: its depth texture); false when the surface or
// that texture is missing.
bool GR_Surface_GetPixels(int32_t id, bool depth, SurfacePixels* out);
// The whole texture read back into a new memory-manager block (rows of width * bytes per pixel, the
// first row first; depth: floats in -1..1), which the caller frees; null when it cannot be read.
uint8_t* GR_Surface_ReadBack(int32_t id, bool depth);
// Writes a whole texture's worth of pixels (as GR_Surface_ReadBack gives them); false when nothing
// was written.
bool GR_Surface_WriteBack(int32_t id, bool depth, const void* pixels);
// Writes a w x h picture in the surface's format, rows rowBytes apart, into its colour texture from
// the top-left corner, clipped to the surface (a video frame's plane). False when nothing was written.
bool GR_Surface_WriteRows(int32_t id, const void* pixels, int32_t rowBytes, int32_t w, int32_t h);
// One past the highest id the table holds (0 when it is empty): every surface id lies below it.
int32_t GR_Surface_CountSlots();
// The records the table holds.
int32_t GR_Surface_Count();
// Frees every surface (popping every pushed target first), empties the table and forgets the
// application surface (display reset, graphics shutdown).
void GR_Surface_FreeAll();

// A surface of width x height in the format (6 the 8-bit RGBA format), with a depth texture while
// depth textures are on. A negative id takes the next free id; any other id must name a record whose
// textures were released (GR_Surface_Resize). -1, with no entry kept, for a side <= 0 or above the
// largest texture side, or when a texture cannot be made; when the id is the application surface's
// its remembered size becomes 1 x 1. Making the application surface records its size.
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
// The same with the colour format of a video frame: 12 for kind 1, 13 for kind 2, else 0.
int32_t GR_Surface_CreateWithId(int32_t width, int32_t height, int32_t id, int32_t kind);
// Size and texture indices; -1 when the id names no surface (or it has no depth). The application
// surface's id gives its remembered size.
int32_t GR_Surface_GetWidth(int32_t id);
int32_t GR_Surface_GetHeight(int32_t id);
int32_t GR_Surface_GetTexture(int32_t id);
int32_t GR_Surface_GetDepthTexture(int32_t id);
bool GR_Surface_HasDepth(int32_t id);
// The format of the colour texture's native texture; 0 when there is none.
int32_t GR_Surface_GetFormat(int32_t id);
// Whether surfaces made from now on get a depth texture (on at start; surface_depth_disable).
void GR_Surface_SetDepthEnabled(bool enabled);
bool GR_Surface_GetDepthEnabled();
// Frees the surface (popping the stack once first when it is a current target). The application
// surface is freed only with force.
void GR_Surface_Free(int32_t id, bool force);
// Releases the surface's textures but keeps its record (size 0 x 0); true when found.
bool GR_Surface_ReleaseTextures(int32_t id);
// Remakes the surface at the new size in its format. A surface on the target stack raises "Surface in
// use via surface_set_target(). It can not be resized until it has been removed from the surface
// stack." and stays. True when the id names a surface of the new size afterwards.
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);
// True when the id (>= 0) is a current stage target, the current depth target or a target saved on
// any stack level.
bool GR_Surface_IsOnStack(int32_t id);
// Makes the surface the target of a stage (0..3), with depthId's depth texture (-1: stage 0 its own).
// Stage 0 pushes a level saving the viewport, view area, camera and targets, and points the viewport
// and default camera at the surface; stages 1..3 add a colour attachment and push nothing. Missing
// surfaces and a full stack (17 levels) raise errors; a bad stage or a failed binding prints a
// console line and gives false with the stack as it was.
bool GR_Surface_SetTarget(int32_t stage, int32_t id, int32_t depthId);
// Pops one level: the targets, viewport and camera saved by its push come back. An empty stack
// raises "Unbalanced surface stack. you are trying to pop a surface that has not been set.".
bool GR_Surface_ResetTarget();
// The stage-0 target, -1 while drawing to the back buffer; the depth target; a stage's target (-1
// for a stage outside 0..3).
int32_t GR_Surface_GetTarget();
int32_t GR_Surface_GetTargetDepth();
int32_t GR_Surface_GetTargetOfStage(int32_t stage);
// The levels GR_Surface_SetTarget may push.
constexpr int32_t kSurfaceTargetLevels = 17;
int32_t GR_Surface_StackDepth();
// The camera id saved at level i (0 outermost); -1 outside the stack, -2 once that camera is gone.
int32_t GR_Surface_StackCamera(int32_t i);
// Every level that saved the camera gets -2 instead, so that popping it restores no camera (camera
// destruction).
void GR_Surface_DetachCamera(int32_t cameraId);

// Draw operations over the texture drawing; nothing for a missing surface (angles in degrees).
void GR_Surface_Draw(int32_t id, float x, float y);
// True when the surface exists, drawn or not (a surface whose texture is released for a resize draws
// nothing); false for a missing one, so that a caller raising on that needs no lookup of its own.
bool GR_Surface_DrawExt(int32_t id, uint32_t colour, float x, float y, float xscale, float yscale,
                        float angle, float alpha);
// Drawn from (x, y) to (x + width, y + height); nothing when a size is not positive.
void GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float width, float height,
                              float alpha);
// A missing surface raises "Trying to use non-existing surface.".
void GR_Surface_DrawPart(int32_t id, uint32_t colour, float left, float top, float width, float height,
                         float x, float y, float xscale, float yscale, float alpha);
void GR_Surface_DrawGeneral(int32_t id, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left,
                            float top, float width, float height, float x, float y, float xscale,
                            float yscale, float angle, float alpha);
void GR_Surface_DrawTiled(int32_t id, bool htiled, bool vtiled, uint32_t colour, float x, float y,
                          float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                          float areaHeight, float alpha);
// The w x h rectangle at (x, y) of the surface's colour texture in its own format (*format, when
// given), rows of w pixels, the first row first: a new memory-manager block the caller frees. Only
// the part inside the surface is read; the bytes of the rest are 0. Null without graphics, for a
// missing surface, a side <= 0, more than 2^31 bytes or a failed read.
uint8_t* GR_Surface_ReadRectClipped(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format);
// A new format-7 bitmap (R, G, B, A bytes) of the w x h rectangle at (x, y) of a format-6 surface;
// the part outside the surface is transparent black. Null without graphics, for a missing surface,
// another format, a side <= 0 or more than 2^31 bytes.
TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h);
