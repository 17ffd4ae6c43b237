// The surface builtins: surfaces made, sized, freed and queried, pushed and popped as render targets,
// drawn, copied into one another, read pixel by pixel and saved as PNG files, over the surface table
// of Files/Graphics/Surface.h; and shader_enable_corner_id, which registers among them.
//
// Surface arguments are references of the surface type or plain ids (QxGetRefValidated; the quiet
// form for surface_exists, where a wrong kind is simply no surface). Sizes, stages, formats, colours
// and pixel coordinates are read with QxGetInt32, draw positions, scales, angles and alphas with
// QxGetFloat. Refusals go through the error raiser and leave the result's default. Every pixel
// rectangle (surface_getpixel, surface_save_part, surface_copy_part) is clipped to its surface before
// anything is read: what lies outside reads as zero bytes or is not copied. While the game's debug
// byte is 0, making, resizing and freeing a surface queues a line for the debugger link. Main thread
// only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

// w, h [, format]: a surface reference; sizes <= 0 and formats that are not surface formats or that
// the renderer cannot make are refused.
void F_SurfaceCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// surface, w, h: true once resized. The application surface only records the request, which the room
// drawing applies; sides outside 1..8192 are refused.
void F_SurfaceResize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Nothing for undefined or a negative id; a surface on the target stack is refused and stays.
void F_SurfaceFree(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// 1 or 0; a reference of another type is 0 without an error.
void F_SurfaceExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// surface, x, y: the pixel in the surface's format (the 32-bit word for rgba8, an array for the float
// formats); 0 outside the surface. The plain form drops the alpha (the word's top byte, or the array's
// fourth element).
void F_SurfaceGetPixelExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceGetPixel(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// surface, file [, x, y, w, h]: an rgba8 surface (or the rectangle of it) as a PNG in the save area,
// alpha kept.
void F_SurfaceSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceSavePart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// destination, x, y, source [, xs, ys, ws, hs]: the source (or its rectangle) drawn into the
// destination unblended and unscaled; the render state and the target stack are as before afterwards.
void F_SurfaceCopy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceCopyPart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers shader_enable_corner_id and the surface builtins in their fixed order (36 places).
void Function_Surface_Register();
