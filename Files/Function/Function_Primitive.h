// The primitive drawing builtins: points, lines, rectangles, rounded rectangles, triangles, circles,
// ellipses, arrows, buttons, health bars and paths, the circle precision, and the game's own
// primitives (draw_primitive_begin, draw_vertex..., draw_primitive_end). Each reads its arguments and
// hands them to the renderer's shape operations, which write into the vertex batch. Coordinates,
// sizes, amounts, alphas and texture coordinates are read with QxGetFloat, colours, kinds and
// directions with QxGetInt32, "bool" outlines with QxGetBool (true above 0.5); the outlines of
// draw_roundrect_ext and draw_triangle are true for any number above 0. Only the precision getter
// writes a result. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

void F_DrawPoint(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawRectangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Reads its radii (arguments 4, 5) before the corners, so a bad radius is the first error named.
void F_DrawRoundRectExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawTriangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The middle colour is the even merge of mincol and maxcol.
void F_DrawHealthbar(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A path index that names no path raises "Trying to drawn non-existing path." and draws nothing.
void F_DrawPath(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The texture is -1, a texture index, or a texture-page entry the texture table knows; any other
// value raises "Illegal texture supplied." and is never followed as an address.
void F_DrawPrimitiveBeginTexture(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                 RValue* args);
void F_DrawVertex(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers the group's 42 builtins in their fixed order, draw_point to draw_vertex_texture_colour.
void Function_Primitive_Register();
