// Drawing a texture-page entry (the 22-byte record placing an image on a page) or a whole texture
// as textured triangles in the renderer's vertex batch: placed, scaled, rotated, tinted, cut to a
// part and tiled. Every quad is six 24-byte vertices {u, v, colour, x, y, z} of a triangle list,
// written straight into the batch in the order top-left, top-right, bottom-right, bottom-right,
// bottom-left, top-left, at the current draw depth.
//
// Angles are radians; a positive angle turns counter-clockwise on the y-down screen: a point (px, py)
// relative to the pivot (X, Y) lands at (X + px cos a + py sin a, Y - px sin a + py cos a). The turn
// is skipped below 0.001 (0.0001 for the general forms).
//
// Routines with one colour and an alpha take the renderer's corner colours (white with the draw alpha
// where no colour is given); those with four colours, and the texture tiling, build each corner from
// the colour's low 24 bits and the alpha rounded to a byte, then mark the corner ids when the drawing
// state asks for them. Each returns true when it drew or had nothing to draw for a valid input, false
// for a null entry, a texture index naming no texture, or a texture that cannot be supplied. Entries
// whose crop size is 0 are widened to 1 in the record itself (texture entries of size 0 to 8 x 8).
// Non-finite scales or positions draw nothing. Main thread only.
#pragma once

#include <cstdint>

struct GLTexture;

// Whether the camera drawing now is a 3D one (tiling then draws a page entry once). Null, the start
// value: no such camera.
struct TextureDrawCalls {
    bool (*cameraIs3D)();
};
extern TextureDrawCalls g_TextureDrawCalls;

struct TextureEntry;
struct TexturePageEntryFields;
// The texture of a page entry's page as the entry draws take it: a resident page of a settled group
// at once, anything else through the lookup that loads and falls back; null when there is none.
TextureEntry* GR_TPE_PageTexture(const TexturePageEntryFields& fields);

bool GR_Texture_DrawSimple(int32_t index, float x, float y);
bool GR_TPE_DrawSimple(uint8_t* tpe, float x, float y);
// The four points are top-left, top-right, bottom-right, bottom-left.
bool GR_TPE_DrawPos(uint8_t* tpe, uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3,
                    float x4, float y4, float alpha);
bool GR_Texture_Draw(int32_t index, uint32_t colour, float xorig, float yorig, float x, float y, float xscale,
                     float yscale, float angle, float alpha);
bool GR_TPE_Draw(uint8_t* tpe, uint32_t colour, float xorig, float yorig, float x, float y, float xscale,
                 float yscale, float angle, float alpha);
// A rectangle (left, top, width, height) of the image drawn with its top-left at (x, y).
bool GR_Texture_DrawPart(int32_t index, uint32_t colour, float left, float top, float width, float height, float x,
                         float y, float xscale, float yscale, float angle, float alpha);
// The rectangle is given in the frame's coordinates: the cropped margins are cut away.
bool GR_TPE_DrawPart(uint8_t* tpe, uint32_t colour, float left, float top, float width, float height, float x,
                     float y, float xscale, float yscale, float angle, float alpha);
bool GR_Texture_DrawGeneral(int32_t index, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                            float width, float height, float x, float y, float xscale, float yscale, float angle,
                            float alpha);
bool GR_TPE_DrawGeneral(uint8_t* tpe, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                        float width, float height, float x, float y, float xscale, float yscale, float angle,
                        float alpha);
// Tiles over the area (left, top, width, height), each tile its own 4-vertex fan.
bool GR_Texture_DrawTiled(int32_t index, bool htiled, bool vtiled, uint32_t colour, float xorig, float yorig, float x,
                          float y, float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                          float areaHeight, float alpha);
// Tiles over the renderer's culling rectangle in batch-sized runs; the origin is not applied.
bool GR_TPE_DrawTiled(uint8_t* tpe, bool htiled, bool vtiled, uint32_t colour, float xorig, float yorig, float x,
                      float y, float xscale, float yscale, float alpha);
// (x, y) to (x + width, y + height); the colour with the alpha byte on every vertex, no corner ids.
bool GR_Texture_DrawStretched(int32_t index, uint32_t colour, float x, float y, float width, float height,
                              float alpha);
// A quad of the native texture with the four colours as they are (the renderer's copy onto a surface).
bool GR_Texture_AddQuad(GLTexture* native, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, float x0, float y0,
                        float x1, float y1, float x2, float y2, float x3, float y3, float uL, float vT, float uR,
                        float vB);

// Most tiles one tiled draw writes; a larger tiling draws nothing and gives false.
constexpr int64_t kMaxTilesPerDraw = int64_t(1) << 20;
