// The game's free-form primitives (begin, vertices, end) and the read-back of one pixel.
// Main thread only.
#pragma once

#include <cstdint>

struct RValue;

// Recorded vertices: at most this many per primitive; further ones are dropped.
constexpr int32_t kPrimitiveMaxVertices = 1001;

// Starts a primitive of kind 1..6 (point list, line list, line strip, triangle list, triangle strip,
// triangle fan). texture is -1 (none), a texture index of the table, or the address of a
// texture-page entry the texture table knows (GR_Texture_FindPageEntry), whose page rectangle then
// maps u and v; anything else raises "Illegal texture supplied." and the primitive draws nothing.
void GR_Draw_PrimitiveBegin(int32_t kind, int64_t texture);
void GR_Draw_Vertex(float x, float y);
void GR_Draw_VertexColour(uint32_t colour, float x, float y, double alpha);
void GR_Draw_VertexTexture(float x, float y, float u, float v);
void GR_Draw_VertexTextureColour(uint32_t colour, float x, float y, float u, float v, double alpha);
// Hands the whole primitives recorded to the batch (a 7-vertex triangle list draws 2 triangles);
// nothing for an unknown kind, too few vertices or a texture that is gone. The vertices stay until
// the next begin.
void GR_Draw_PrimitiveEnd();
// Vertices recorded since the last begin.
int32_t GR_Draw_PrimitiveCount();

// Reads pixel (x, y) of the back buffer (origin top-left) into *colour as a colour word (red in the
// low byte, alpha in the top one); false and 0 when it lies outside the device size or could not be
// read.
bool GR_Draw_GetPixel(int32_t x, int32_t y, uint32_t* colour);

// One pixel of the given surface format as a script value, written into result (which must hold a
// valid value; it is released first and set to the number 0): format 6 (rgba8) the 32-bit word, red
// in the low byte; 11 (rgba4) that word with each nibble scaled to 0..255 (truncated); 12 (r8) the
// byte; 13 (rg8) the 16-bit word, first channel in the low byte; 9 and 10 (one 16- or 32-bit float)
// an array of the channel and three zeros; 14 and 15 (four 16- or 32-bit floats) an array of the
// four. 1 on success; -1 for any other format, the result staying the number 0.
int32_t GR_PixelToRValue(RValue* result, const void* pixel, int32_t format);
