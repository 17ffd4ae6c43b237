/*
 * Turns requests to draw whole textures or page entries into 24-byte textured vertices in the
 * graphics batch. A draw finds its texture (WholeTexture for an index, PageTexture for a page
 * entry), packs four corner colours, scales texels to texture coordinates with PageUV and lays out
 * the corners, mostly with Place. Single quads go out through EmitQuad as two triangles, while the
 * tiled forms reserve their own vertices. Depth, draw alpha, the corner-id switch and the cull
 * rectangle are globals read at the time of the call, so they must be set before drawing. A
 * missing texture gives false.
 */
#include "Files/Graphics/TextureDraw.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"

// The hook starts null; GR_TPE_DrawTiled tests it before calling and tiles as asked while it is
// unset.
TextureDrawCalls g_TextureDrawCalls = {nullptr};

namespace {

// The field order is the memory layout handed to the batch: six 4-byte values. The stride 24 is
// also written out in each allocation call below, so a changed field means changing those too.
struct TexVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(TexVertex) == 24, "the batch reads 24-byte textured vertices");

// In radians, as Place passes the angle straight to sine and cosine.
constexpr float kTurn = 0.001f;        // below: no rotation
// Ten times finer: an angle of 0.0005 still turns a quad in the general forms but leaves it
// upright in the others.
constexpr float kGeneralTurn = 0.0001f; // the general forms

// Corner-id marks: top-left, top-right, bottom-right, bottom-left.
constexpr uint32_t kCornerIds[4] = {0u, 1u, 0x10000u, 0x10001u};

bool Finite(float a) {
    return std::isfinite(a);
}
// Takes one value off per call until the single-argument overload ends the recursion; one NaN or
// infinity makes the whole answer false.
template <typename... T> bool Finite(float a, T... rest) {
    return std::isfinite(a) && Finite(rest...);
}

// The alpha rounded to a byte (NaN: 0).
uint32_t AlphaByte(float alpha) {
    // Written as a negated comparison so that NaN, which fails every ordering test, leaves here
    // along with zero and negative alphas.
    if (!(alpha > 0.0f)) return 0;
    if (alpha >= 1.0f) return 255;
    // Halves round away from zero: alpha 0.5 gives 127.5 and so 128.
    return uint32_t(std::lround(double(alpha) * 255.0));
}

// Four corners built from colours with the alpha byte, corner ids marked when asked.
void BuildCorners(const uint32_t colours[4], float alpha, uint32_t out[4]) {
    const uint32_t a = AlphaByte(alpha) << 24;
    for (int i = 0; i < 4; ++i) {
        // The top byte of the given colour is dropped; the alpha comes from the parameter alone.
        out[i] = (colours[i] & 0xFFFFFFu) | a;
        // The mark replaces the lowest bit of two colour bytes (bits 0 and 16), which shifts those
        // channels by at most one level. White 0xFFFFFF becomes 0xFEFFFE at the top-left corner
        // and 0xFEFFFF at the top-right.
        if (g_CornerIdsEnabled) out[i] = (out[i] & ~0x10001u) | kCornerIds[i];
    }
}

// The renderer's corner colours of one colour (white, -1, and every colour alike).
void OneColour(uint32_t colour, float alpha, uint32_t out[4]) {
    // The four words are copied out at once, so the caller's set does not depend on what the
    // returned pointer refers to later.
    const uint32_t* c = GR_Draw_CornerColours(colour, double(alpha));
    memcpy(out, c, sizeof(uint32_t) * 4);
}

// For the simple forms, which take neither colour nor alpha: the global alpha, counted in 255ths,
// is brought to the 0..1 scale OneColour expects.
void WhiteDrawAlpha(uint32_t out[4]) {
    OneColour(0xFFFFFFu, float(g_DrawAlpha) / 255.0f, out);
}

struct Quad {
    float x[4], y[4]; // top-left, top-right, bottom-right, bottom-left
};

// Corners of the rectangle (l, t)-(r, b) relative to the pivot (px, py), turned by angle when its
// size reaches the threshold. Unturned: four additions. Turned: one sine and cosine pair and the
// eight products the four corners share.
[[gnu::always_inline]] inline Quad Place(float px, float py, float l, float t, float r, float b, float angle,
                                         float threshold) {
    // The threshold keeps sine and cosine away from upright quads, whose edges then stay exactly
    // horizontal and vertical.
    if (std::fabs(angle) < threshold) {
        const float x0 = px + l, x1 = px + r, y0 = py + t, y1 = py + b;
        return Quad{{x0, x1, x1, x0}, {y0, y0, y1, y1}};
    }
    // A positive angle carries the right-hand edge towards smaller y. A 10 x 4 rectangle with its
    // top-left corner on the pivot, turned by pi/2, has s = 1 and c = 0: top-right lands at (px,
    // py - 10) and bottom-left at (px + 4, py).
    const float s = std::sin(angle), c = std::cos(angle);
    const float lc = l * c, rc = r * c, ls = l * s, rs = r * s;
    const float tc = t * c, bc = b * c, ts = t * s, bs = b * s;
    return Quad{{px + lc + ts, px + rc + ts, px + rc + bs, px + lc + bs},
                {py - ls + tc, py - rs + tc, py - rs + bc, py - ls + bc}};
}

// One vertex, field by field: the repeated corners are written from the same values rather than
// copied back out of the batch (a copy reads what was just stored and stalls on it).
[[gnu::always_inline]] inline void PutVertex(TexVertex* v, float u, float t, uint32_t colour, float x, float y,
                                             float z) {
    v->u = u;
    v->v = t;
    v->colour = colour;
    v->x = x;
    v->y = y;
    v->z = z;
}

[[gnu::always_inline]] inline void WriteQuad(TexVertex* v, const Quad& q, float uL, float vT, float uR, float vB,
                                             const uint32_t c[4]) {
    // Depth and colours are held in locals because the stores through v could alias them, which
    // would force a reload after each write.
    const float z = g_DrawDepth;
    const uint32_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
    // Two triangles, corners 0-1-2 and 2-3-0, share the diagonal from top-left to bottom-right.
    // Those two corners are therefore written twice, making six vertices.
    PutVertex(v + 0, uL, vT, c0, q.x[0], q.y[0], z);
    PutVertex(v + 1, uR, vT, c1, q.x[1], q.y[1], z);
    PutVertex(v + 2, uR, vB, c2, q.x[2], q.y[2], z);
    PutVertex(v + 3, uR, vB, c2, q.x[2], q.y[2], z);
    PutVertex(v + 4, uL, vB, c3, q.x[3], q.y[3], z);
    PutVertex(v + 5, uL, vT, c0, q.x[0], q.y[0], z);
}

[[gnu::always_inline]] inline bool EmitQuad(GLTexture* native, const Quad& q, float uL, float vT, float uR, float vB,
                                            const uint32_t c[4]) {
    // The vertices are filled in place in the batch's memory. When no room is given nothing is
    // written and the result is false.
    auto* v = static_cast<TexVertex*>(Graphics::AllocTriangleList(native, 24, 6));
    if (v == nullptr) return false;
    WriteQuad(v, q, uL, vT, uR, vB, c);
    return true;
}

// Texture coordinates of a page rectangle.
struct UV {
    float uL, vT, uR, vB;
};
// Scales texels by the inverse texture size, without clamping: px 16 and pw 32 on a 64-wide
// texture give uL 0.25 and uR 0.75. A rectangle reaching past the texture gives coordinates
// outside 0..1.
UV PageUV(const TextureEntry& e, float px, float py, float pw, float ph) {
    return UV{px * e.invTextureWidth, py * e.invTextureHeight, (px + pw) * e.invTextureWidth,
              (py + ph) * e.invTextureHeight};
}

// The entry's fields; a crop size of 0 becomes 1 in the record itself.
TexturePageEntryFields ReadFixed(uint8_t* tpe) {
    // The repair below writes the low byte, then the high byte, into the caller's record, so tpe
    // must point to writable memory and later reads of the same entry find 1.
    TexturePageEntryFields f = GR_Texture_ReadPageEntry(tpe);
    if (f.cropWidth == 0) {
        f.cropWidth = 1;
        tpe[12] = 1;
        tpe[13] = 0;
    }
    if (f.cropHeight == 0) {
        f.cropHeight = 1;
        tpe[14] = 1;
        tpe[15] = 0;
    }
    return f;
}

// Whether a lookup of a resident page of the group would start no group load: no group, a group
// inside the game file, or one already loaded.
bool GroupSettled(int32_t groupIndex) {
    if (groupIndex < 0) return true;
    const TextureGroup* group = TextureGroup_Get(groupIndex);
    // Only load type 1 has to wait for its loaded flag; an index without a group record counts as
    // settled.
    return group == nullptr || group->loadType != 1 || group->loaded;
}

// The page's texture: a resident page of a settled group is taken as it is, anything else goes
// through the lookup that loads and falls back.
[[gnu::always_inline]] inline TextureEntry* PageTexture(const TexturePageEntryFields& f) {
    // The range test has to come first, because the entry is indexed directly. A slot that is
    // unused, borrowed, without a native texture or in an unsettled group falls through to the
    // full lookup.
    if (f.texture >= 0 && f.texture < g_TextureTable.count) {
        TextureEntry* e = g_TextureTable.entries[f.texture];
        if (e->inUse != 0 && e->native != nullptr && e->borrowed == 0 && GroupSettled(e->groupIndex)) return e;
    }
    return GR_Texture_Get(f.texture, false, false, false, true);
}

// The texture of index, loading it first; an entry of size 0 becomes 8 x 8.
TextureEntry* WholeTexture(int32_t index) {
    // Loading comes before the lookup, with the same flags for both, so the entry's size is read
    // only after the load succeeded.
    if (!GR_Texture_EnsureLoaded(index, false, false, false, true)) return nullptr;
    TextureEntry* e = GR_Texture_Get(index, false, false, false, true);
    if (e == nullptr) return nullptr;
    // One zero side is enough to replace both. The inverse 0.125 matches the size 8, so the full
    // rectangle still maps to 0..1. The change is made in the shared table entry and so holds for
    // later draws as well.
    if (e->width == 0 || e->height == 0) {
        e->width = e->height = 8;
        e->textureWidth = e->textureHeight = 8;
        e->invTextureWidth = e->invTextureHeight = 0.125f;
    }
    return e;
}

// Cuts a frame rectangle by the entry's crop offsets (the first step of the part forms): the pivot
// moves by the margin cut away, left and top become page-relative.
void ClipToCrop(const TexturePageEntryFields& f, float angle, float xscale, float yscale, float* left, float* top,
                float* width, float* height, float* x, float* y) {
    const float s = std::sin(angle), c = std::cos(angle);
    // With xOffset 10, left 4, width 20, xscale 2 and angle 0, d is 6: x moves right by 12, width
    // falls to 14 and left becomes 0. With left 15 nothing is cut and left becomes 5. The far
    // edges are not touched here.
    if (float(f.xOffset) > *left) {
        const float d = float(f.xOffset) - *left;
        *x += d * xscale * c;
        *y -= d * yscale * s;
        *width -= d;
        *left = 0.0f;
    } else {
        *left -= float(f.xOffset);
    }
    if (float(f.yOffset) > *top) {
        const float e = float(f.yOffset) - *top;
        *x += e * xscale * s;
        *y += e * yscale * c;
        *height -= e;
        *top = 0.0f;
    } else {
        *top -= float(f.yOffset);
    }
}

} // namespace

TextureEntry* GR_TPE_PageTexture(const TexturePageEntryFields& fields) {
    return PageTexture(fields);
}

bool GR_Texture_DrawSimple(int32_t index, float x, float y) {
    const TextureEntry* e = WholeTexture(index);
    if (e == nullptr) return false;
    uint32_t c[4];
    WhiteDrawAlpha(c);
    const UV uv = PageUV(*e, 0, 0, e->width, e->height);
    // Scale 1 and angle 0: one texel per unit, with the top-left corner at (x, y).
    const Quad q = Place(x, y, 0, 0, e->width, e->height, 0, kTurn);
    EmitQuad(e->native, q, uv.uL, uv.vT, uv.uR, uv.vB, c);
    return true;
}

bool GR_TPE_DrawSimple(uint8_t* tpe, float x, float y) {
    if (tpe == nullptr) return false;
    const TexturePageEntryFields f = ReadFixed(tpe);
    const TextureEntry* e = PageTexture(f);
    if (e == nullptr) return false;
    uint32_t c[4];
    WhiteDrawAlpha(c);
    const UV uv = PageUV(*e, f.x, f.y, f.w, f.h);
    // The page rectangle is sampled but the crop size is drawn, so a picture stored at half size
    // on its page comes out at full size. The offset restores the margin that was cropped away.
    const Quad q = Place(x + f.xOffset, y + f.yOffset, 0, 0, f.cropWidth, f.cropHeight, 0, kTurn);
    EmitQuad(e->native, q, uv.uL, uv.vT, uv.uR, uv.vB, c);
    return true;
}

// The corners run top-left, top-right, bottom-right, bottom-left. The page rectangle is stretched
// over them and the crop fields are not used, so a cropped margin leaves no gap and the entry
// needs no repair.
bool GR_TPE_DrawPos(uint8_t* tpe, uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3,
                    float x4, float y4, float alpha) {
    if (tpe == nullptr) return false;
    const TexturePageEntryFields f = GR_Texture_ReadPageEntry(tpe);
    const TextureEntry* e = PageTexture(f);
    if (e == nullptr) return false;
    uint32_t c[4];
    OneColour(colour, alpha, c);
    const UV uv = PageUV(*e, f.x, f.y, f.w, f.h);
    const Quad q{{x1, x2, x3, x4}, {y1, y2, y3, y4}};
    EmitQuad(e->native, q, uv.uL, uv.vT, uv.uR, uv.vB, c);
    return true;
}

bool GR_Texture_Draw(int32_t index, uint32_t colour, float xorig, float yorig, float x, float y, float xscale,
                     float yscale, float angle, float alpha) {
    const TextureEntry* e = WholeTexture(index);
    if (e == nullptr) return false;
    uint32_t c[4];
    OneColour(colour, alpha, c);
    // The origin is given in unscaled texels and lands on (x, y), which is also the pivot. A
    // 32-wide texture with xorig 16 and xscale 2 spans -32 to 32 around it.
    const float ox = xorig * xscale, oy = yorig * yscale;
    const UV uv = PageUV(*e, 0, 0, e->width, e->height);
    const Quad q = Place(x, y, -ox, -oy, e->width * xscale - ox, e->height * yscale - oy, angle, kTurn);
    EmitQuad(e->native, q, uv.uL, uv.vT, uv.uR, uv.vB, c);
    return true;
}

bool GR_TPE_Draw(uint8_t* tpe, uint32_t colour, float xorig, float yorig, float x, float y, float xscale,
                 float yscale, float angle, float alpha) {
    if (tpe == nullptr) return false;
    const TexturePageEntryFields f = ReadFixed(tpe);
    const TextureEntry* e = PageTexture(f);
    if (e == nullptr) return false;
    uint32_t c[4];
    OneColour(colour, alpha, c);
    // The crop offset and the origin are both in unscaled frame units, so they are combined before
    // scaling. With xOffset 4, xorig 16, xscale 2 and cropWidth 20 the left edge is -24 and the
    // right edge 16, relative to the pivot.
    const float l = (f.xOffset - xorig) * xscale, t = (f.yOffset - yorig) * yscale;
    const UV uv = PageUV(*e, f.x, f.y, f.w, f.h);
    const Quad q = Place(x, y, l, t, l + f.cropWidth * xscale, t + f.cropHeight * yscale, angle, kTurn);
    EmitQuad(e->native, q, uv.uL, uv.vT, uv.uR, uv.vB, c);
    return true;
}

bool GR_Texture_DrawPart(int32_t index, uint32_t colour, float left, float top, float width, float height, float x,
                         float y, float xscale, float yscale, float angle, float alpha) {
    const TextureEntry* e = WholeTexture(index);
    if (e == nullptr) return false;
    uint32_t c[4];
    OneColour(colour, alpha, c);
    const UV uv = PageUV(*e, left, top, width, height);
    // The pivot is the top-left corner of the part itself; this form takes no origin.
    const Quad q = Place(x, y, 0, 0, width * xscale, height * yscale, angle, kTurn);
    EmitQuad(e->native, q, uv.uL, uv.vT, uv.uR, uv.vB, c);
    return true;
}

bool GR_TPE_DrawPart(uint8_t* tpe, uint32_t colour, float left, float top, float width, float height, float x,
                     float y, float xscale, float yscale, float angle, float alpha) {
    if (tpe == nullptr) return false;
    const TexturePageEntryFields f = GR_Texture_ReadPageEntry(tpe);
    const TextureEntry* e = PageTexture(f);
    if (e == nullptr) return false;
    ClipToCrop(f, angle, xscale, yscale, &left, &top, &width, &height, &x, &y);
    // Trims the far edge once left is page-relative: with cropWidth 100, left 80 and width 50,
    // only 20 remain.
    const float visibleW = float(f.cropWidth) < left + width ? float(f.cropWidth) - left : width;
    const float visibleH = float(f.cropHeight) < top + height ? float(f.cropHeight) - top : height;
    // A part lying wholly in the cropped margin counts as drawn, so the answer is true. The
    // negated tests also stop a NaN size.
    if (!(visibleW > 0.0f) || !(visibleH > 0.0f)) return true;
    // Page texels per crop unit. With w 50 and cropWidth 100, kx is 0.5, so left 80 and visible
    // width 20 sample 10 texels starting 40 into the page rectangle, while the quad keeps its size
    // of 20 times xscale.
    const float kx = f.cropWidth != 0 ? float(f.w) / float(f.cropWidth) : 1.0f;
    const float ky = f.cropHeight != 0 ? float(f.h) / float(f.cropHeight) : 1.0f;
    uint32_t c[4];
    OneColour(colour, alpha, c);
    const UV uv = PageUV(*e, f.x + left * kx, f.y + top * ky, visibleW * kx, visibleH * ky);
    const Quad q = Place(x, y, 0, 0, visibleW * xscale, visibleH * yscale, angle, kTurn);
    EmitQuad(e->native, q, uv.uL, uv.vT, uv.uR, uv.vB, c);
    return true;
}

bool GR_Texture_DrawGeneral(int32_t index, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                            float width, float height, float x, float y, float xscale, float yscale, float angle,
                            float alpha) {
    const TextureEntry* e = WholeTexture(index);
    if (e == nullptr) return false;
    // Each corner may have its own colour, so these go through BuildCorners rather than OneColour,
    // in the order top-left, top-right, bottom-right, bottom-left.
    const uint32_t colours[4] = {c1, c2, c3, c4};
    uint32_t c[4];
    BuildCorners(colours, alpha, c);
    const UV uv = PageUV(*e, left, top, width, height);
    const Quad q = Place(x, y, 0, 0, width * xscale, height * yscale, angle, kGeneralTurn);
    EmitQuad(e->native, q, uv.uL, uv.vT, uv.uR, uv.vB, c);
    return true;
}

bool GR_TPE_DrawGeneral(uint8_t* tpe, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                        float width, float height, float x, float y, float xscale, float yscale, float angle,
                        float alpha) {
    if (tpe == nullptr) return false;
    const TexturePageEntryFields f = GR_Texture_ReadPageEntry(tpe);
    const TextureEntry* e = PageTexture(f);
    if (e == nullptr) return false;
    ClipToCrop(f, angle, xscale, yscale, &left, &top, &width, &height, &x, &y);
    const float visibleW = std::fmin(float(f.cropWidth), width);
    const float visibleH = std::fmin(float(f.cropHeight), height);
    const uint32_t colours[4] = {c1, c2, c3, c4};
    uint32_t c[4];
    BuildCorners(colours, alpha, c);
    const UV uv = PageUV(*e, f.x + left, f.y + top, visibleW, visibleH);
    const Quad q = Place(x, y, 0, 0, visibleW * xscale, visibleH * yscale, angle, kGeneralTurn);
    EmitQuad(e->native, q, uv.uL, uv.vT, uv.uR, uv.vB, c);
    return true;
}

namespace {

// The first tile position of a tiled row or column (texture tiling): from the rounded start s, the
// remainder by the tile size stepped forwards until it is not below the area's start (at least one
// step), then one tile back.
int64_t FirstTile(int64_t s, int64_t tile, double areaStart) {
    // The remainder takes the sign of s, and v is brought into the range above -tile up to 0. With
    // tile 32, s = 70 gives r = 6 and v = -26, while s = -70 gives v = -6.
    const int64_t r = s % tile;
    int64_t v = r > 0 ? r - tile : r;
    int64_t steps = 1;
    const double gap = areaStart - double(v + tile);
    // Continuing with v = -26 and an area starting at 100: the gap is 94, which adds 3 steps to
    // the first, v reaches 102 and the result is 70, the last tile starting before the area.
    if (gap > 0) steps += int64_t(std::ceil(gap / double(tile)));
    v += steps * tile;
    return v - tile;
}

// Tiles from first, tile apart, whose start lies below end; 64-bit.
int64_t TileCount(int64_t first, int64_t tile, double end) {
    const double span = end - double(first);
    if (!(span > 0)) return 0;
    // From 70 to 200 with tile 32 the span 130 gives 5 tiles, starting at 70, 102, 134, 166 and
    // 198.
    return int64_t(std::ceil(span / double(tile)));
}

constexpr double kLargestPosition = 1e15; // positions rounded to integers stay exact below this

} // namespace

bool GR_Texture_DrawTiled(int32_t index, bool htiled, bool vtiled, uint32_t colour, float xorig, float yorig, float x,
                          float y, float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                          float areaHeight, float alpha) {
    // Infinite and NaN values have to go before the rounding to integers below, which has no
    // defined result for them.
    if (!Finite(xorig, yorig, x, y, xscale, yscale, areaLeft, areaTop, areaWidth, areaHeight)) return false;
    if (std::fabs(x) > kLargestPosition || std::fabs(y) > kLargestPosition) return false;
    const TextureEntry* e = WholeTexture(index);
    if (e == nullptr) return false;
    // Tiles step by whole units but are drawn at their exact size: width 10 at xscale 1.25 steps
    // by 12 and draws 12.5 wide, so neighbours overlap slightly.
    const double tw = std::trunc(double(e->width) * double(xscale));
    const double th = std::trunc(double(e->height) * double(yscale));
    // Negative scales and tiles under one unit stop here, which also keeps a zero divisor out of
    // FirstTile.
    if (!(tw >= 1.0) || !(th >= 1.0)) return false;
    const int64_t tileW = int64_t(tw), tileH = int64_t(th);
    const int64_t sx = std::llrint(double(x)), sy = std::llrint(double(y));
    // An axis that is not tiled keeps these values: one tile at the rounded position.
    int64_t x0 = sx, columns = 1, y0 = sy, rows = 1;
    if (htiled) {
        x0 = FirstTile(sx, tileW, areaLeft);
        columns = TileCount(x0, tileW, double(areaLeft) + double(areaWidth));
    }
    if (vtiled) {
        y0 = FirstTile(sy, tileH, areaTop);
        rows = TileCount(y0, tileH, double(areaTop) + double(areaHeight));
    }
    if (columns <= 0 || rows <= 0) return true;
    // Dividing the limit avoids a product that could overflow; columns is at least 1 after the
    // check above.
    if (columns > kMaxTilesPerDraw || rows > kMaxTilesPerDraw / columns) return false;
    const uint32_t colours[4] = {colour, colour, colour, colour};
    uint32_t c[4];
    BuildCorners(colours, alpha, c);
    const float w = float(e->width) * xscale, h = float(e->height) * yscale;
    const float ox = xorig * xscale, oy = yorig * yscale;
    const UV uv = PageUV(*e, 0, 0, e->width, e->height);
    const float z = g_DrawDepth;
    for (int64_t r = 0; r < rows; ++r) {
        const float ty = float(y0 + r * tileH) - oy;
        for (int64_t col = 0; col < columns; ++col) {
            const float tx = float(x0 + col * tileW) - ox;
            // A fan needs just the four corners in ring order. If the batch refuses one, the tiles
            // already added stay there.
            auto* v = static_cast<TexVertex*>(Graphics::AllocVertices(PRIM_TRIANGLEFAN, e->native, 24, 4));
            if (v == nullptr) return false;
            v[0] = TexVertex{uv.uL, uv.vT, c[0], tx, ty, z};
            v[1] = TexVertex{uv.uR, uv.vT, c[1], tx + w, ty, z};
            v[2] = TexVertex{uv.uR, uv.vB, c[2], tx + w, ty + h, z};
            v[3] = TexVertex{uv.uL, uv.vB, c[3], tx, ty + h, z};
        }
    }
    return true;
}

bool GR_TPE_DrawTiled(uint8_t* tpe, bool htiled, bool vtiled, uint32_t colour, float xorig, float yorig, float x,
                      float y, float xscale, float yscale, float alpha) {
    if (tpe == nullptr) return false;
    if (!Finite(xorig, yorig, x, y, xscale, yscale)) return false;
    if (std::fabs(xscale) < 0.0001f || std::fabs(yscale) < 0.0001f) return false;
    const TexturePageEntryFields f = GR_Texture_ReadPageEntry(tpe);
    const TextureEntry* e = PageTexture(f);
    if (e == nullptr) return false;
    if (g_TextureDrawCalls.cameraIs3D != nullptr && g_TextureDrawCalls.cameraIs3D()) htiled = vtiled = false;
    // With neither axis tiled, the plain draw takes over and applies the origin.
    if (!htiled && !vtiled) return GR_TPE_Draw(tpe, colour, xorig, yorig, x, y, xscale, yscale, 0.0f, alpha);
    // The tile period is the original size, margins included, while each quad has only the crop
    // size. With originalWidth 64, cropWidth 40 and xOffset 10 at scale 1, the quads cover 10 to
    // 50 of each 64.
    const double sx = double(f.originalWidth) * double(xscale);
    const double sy = double(f.originalHeight) * double(yscale);
    if (sx == 0.0 || sy == 0.0) return true;
    const double left = g_CullRect[0], top = g_CullRect[1], right = g_CullRect[2], bottom = g_CullRect[3];
    // An untiled axis keeps a span of exactly one period, which gives a count of 1 below.
    double x0 = x, W = sx, y0 = y, H = sy;
    if (htiled) {
        // For a positive period the start falls less than two periods before the cull edge: left
        // 0, period 64 and x 100 give -28, x -100 gives -100. The two spare periods in W make up
        // for that. A view 640 wide gives 12 columns, reaching 740 and 668.
        x0 = std::fmod(double(x) - left, sx) + left - sx;
        W = ((sx - 1 + right - left) / sx + 2) * sx;
    }
    if (vtiled) {
        y0 = std::fmod(double(y) - top, sy) + top - sy;
        H = ((sy - 1 + bottom - top) / sy + 2) * sy;
    }
    const double wantColumns = W / sx, wantRows = H / sy;
    // Extreme inputs can overflow even in doubles, and the casts to integers below need finite
    // values.
    if (!std::isfinite(wantColumns) || !std::isfinite(wantRows) || !std::isfinite(x0) || !std::isfinite(y0))
        return false;
    if (wantColumns < 1.0 || wantRows < 1.0) return true;
    // Each count is limited while still a double, before the integer cast and before the two are
    // multiplied.
    if (wantColumns > double(kMaxTilesPerDraw) || wantRows > double(kMaxTilesPerDraw)) return false;
    const int64_t columns = int64_t(wantColumns), rows = int64_t(wantRows);
    if (columns * rows > kMaxTilesPerDraw) return false;
    uint32_t c[4];
    OneColour(colour, alpha, c);
    const UV uv = PageUV(*e, f.x, f.y, f.w, f.h);
    const float w = float(f.cropWidth) * xscale, h = float(f.cropHeight) * yscale;
    const double ox = double(f.xOffset) * xscale, oy = double(f.yOffset) * yscale;
    // Runs of whole quads, each at most one batch.
    const int64_t perRun = Graphics::MaxBatchVertices() / 6;
    const int64_t total = columns * rows;
    int64_t done = 0;
    while (done < total) {
        // The last run takes what is left: 2500 tiles at 1000 per run go out as 1000, 1000 and
        // 500. A refused run gives false and leaves earlier runs in the batch.
        const int64_t quads = total - done < perRun ? total - done : perRun;
        auto* v = static_cast<TexVertex*>(
            Graphics::AllocVertices(PRIM_TRIANGLELIST, e->native, 24, int32_t(quads * 6)));
        if (v == nullptr) return false;
        for (int64_t i = 0; i < quads; ++i) {
            const int64_t tile = done + i;
            // Tiles are numbered row by row, which lets a run end in the middle of a row: with 12
            // columns, tile 30 is row 2, column 6.
            const int64_t r = tile / columns, col = tile % columns;
            // Each position is computed from the tile number in doubles instead of by repeated
            // adding, so rounding errors do not build up across the grid.
            const float tx = float(x0 + double(col) * sx + ox), ty = float(y0 + double(r) * sy + oy);
            const Quad q{{tx, tx + w, tx + w, tx}, {ty, ty, ty + h, ty + h}};
            WriteQuad(v + 6 * i, q, uv.uL, uv.vT, uv.uR, uv.vB, c);
        }
        done += quads;
    }
    return true;
}

bool GR_Texture_DrawStretched(int32_t index, uint32_t colour, float x, float y, float width, float height,
                              float alpha) {
    const TextureEntry* e = WholeTexture(index);
    if (e == nullptr) return false;
    // One packed word serves all four corners, and no corner ids are marked here.
    const uint32_t word = (colour & 0xFFFFFFu) | uint32_t(GR_AlphaToByte(double(alpha))) << 24;
    const uint32_t c[4] = {word, word, word, word};
    const UV uv = PageUV(*e, 0, 0, e->width, e->height);
    const Quad q = Place(x, y, 0, 0, width, height, 0, kTurn);
    EmitQuad(e->native, q, uv.uL, uv.vT, uv.uR, uv.vB, c);
    return true;
}

// For callers that already hold a native texture: the colour words are used as given, alpha
// included, and the coordinates are final. Only the depth still comes from the global. False when
// the batch gives no room.
bool GR_Texture_AddQuad(GLTexture* native, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, float x0, float y0,
                        float x1, float y1, float x2, float y2, float x3, float y3, float uL, float vT, float uR,
                        float vB) {
    const uint32_t c[4] = {c0, c1, c2, c3};
    const Quad q{{x0, x1, x2, x3}, {y0, y1, y2, y3}};
    return EmitQuad(native, q, uL, vT, uR, vB, c);
}
