/*
 * Turns simple shapes, from points and lines to buttons and health bars, into coloured vertices
 * written straight into memory from Graphics::AllocVertices. A shape computes its corners,
 * reserves a vertex count for one primitive type and fills it, or draws nothing when the
 * reservation returns null. Vertices take their z from g_DrawDepth, and colours passed by callers
 * mostly get the alpha of g_DrawAlpha on the way. Many functions are thin wrappers that supply
 * g_DrawColour or reshape their arguments for a more general one. Clears flush the batch before
 * they reach the device.
 */
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"

#include <algorithm>
#include <cmath>

#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Platform/MemoryManager.h"

namespace {

// Moves coordinates off whole numbers, so 10 becomes 10.01. An edge lying exactly on a sampling
// position is where rounding can tip a pixel in or out.
constexpr float kNudge = 0.01f;

struct PlainVertex {
    float x, y, z;
    uint32_t colour;
};
struct TexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// The strides 16 and 24 are passed as plain numbers below; a new field or padding would shift
// every vertex after the first.
static_assert(sizeof(PlainVertex) == 16 && sizeof(TexturedVertex) == 24);

// May return null, which callers must test before writing. The memory belongs to the batch and is
// not freed here.
PlainVertex* Plain(int32_t type, int32_t n) {
    return static_cast<PlainVertex*>(Graphics::AllocVertices(type, g_WhitePixelGLTexture, 16, n));
}
TexturedVertex* Textured(int32_t type, int32_t n) {
    return static_cast<TexturedVertex*>(Graphics::AllocVertices(type, g_WhitePixelGLTexture, 24, n));
}
PlainVertex PV(float x, float y, uint32_t colour) {
    // The depth is fixed when the vertex is built, so a later GR_SetDepth does not move shapes
    // already queued.
    return PlainVertex{x, y, g_DrawDepth, colour};
}
TexturedVertex TV(float x, float y, uint32_t colour) {
    // The texture is a single white pixel, so one texture coordinate serves all corners and the
    // vertex colour comes through unchanged.
    return TexturedVertex{0.0f, 0.0f, colour, x, y, g_DrawDepth};
}

uint32_t WithDrawAlpha(uint32_t colour) {
    return GR_ColourWithAlpha(colour, g_DrawAlpha);
}

bool Whole(float v) {
    return std::floor(v) == v;
}

void Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth) {
    // Shapes queued earlier must reach the target before the clear, or they would appear on top of
    // the cleared buffer.
    Graphics::FlushBatch();
    Graphics::Clear(colour, stencil, flags, depth);
}

// The point list of a rounded rectangle: n + 5 points (four quarter arcs with both ends, then the
// first again), written into xy (2 (n + 6) floats).
int32_t RoundRectPoints(float x1, float y1, float x2, float y2, float cw, float ch, float* xy) {
    const int32_t n = g_CirclePrecision;
    float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    float w = x2 - x1, h = y2 - y1;
    // The corner sizes are full diameters, capped at the rectangle's own size. A corner width of
    // 50 on a rectangle 30 wide becomes 30, ex becomes 0, and the left and right arcs meet in the
    // middle.
    cw = std::min(cw, w);
    ch = std::min(ch, h);
    float ex = w / 2.0f - cw / 2.0f, ey = h / 2.0f - ch / 2.0f;
    // Listed in the order of the quarter turns: the first quarter has positive cosine and sine, so
    // it belongs to the corner with the largest x and y.
    const float centres[4][2] = {{cx + ex, cy + ey}, {cx - ex, cy + ey}, {cx - ex, cy - ey}, {cx + ex, cy - ey}};
    int32_t count = 0;
    for (int q = 0; q < 4; ++q) {
        // Both ends are included, so neighbouring arcs share a table index but use different
        // centres; the step between them forms the straight side. The four ranges always add up to
        // n + 4 points, even when n is not a multiple of 4, and the closing point makes n + 5. The
        // tables must therefore hold an entry at index n.
        for (int32_t k = q * n / 4; k <= (q + 1) * n / 4; ++k) {
            xy[2 * count] = centres[q][0] + g_CircleCos[k] * cw / 2.0f;
            xy[2 * count + 1] = centres[q][1] + g_CircleSin[k] * ch / 2.0f;
            ++count;
        }
    }
    xy[2 * count] = xy[0];
    xy[2 * count + 1] = xy[1];
    return count + 1;
}

void SortRoundRect(float* x1, float* y1, float* x2, float* y2) {
    // RoundRectPoints caps the corners by width and height, so these must not be negative: the
    // corners are sorted first.
    float l = std::min(*x1, *x2), r = std::max(*x1, *x2), t = std::min(*y1, *y2), b = std::max(*y1, *y2);
    if (Whole(r)) r += kNudge;
    if (Whole(b)) b += kNudge;
    *x1 = l;
    *y1 = t;
    *x2 = r;
    *y2 = b;
}

void RoundRect(uint32_t colour1, uint32_t colour2, bool outline, float x1, float y1, float x2, float y2, float cw,
               float ch) {
    const int32_t n = g_CirclePrecision;
    // The points are kept in a temporary buffer because the filled shape uses most of them twice,
    // as the end of one triangle and the start of the next. Neither branch returns early, so the
    // buffer is freed even when no vertices could be reserved.
    auto* xy = static_cast<float*>(QX_MALLOC(sizeof(float) * 2 * static_cast<size_t>(n + 6)));
    const int32_t points = RoundRectPoints(x1, y1, x2, y2, cw, ch, xy);
    if (outline) {
        // An outline uses only colour2; a filled shape blends from colour1 at the centre to
        // colour2 at the rim.
        if (TexturedVertex* v = Textured(PRIM_LINESTRIP, points))
            for (int32_t i = 0; i < points; ++i) v[i] = TV(xy[2 * i], xy[2 * i + 1], colour2);
    } else {
        float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
        // One triangle per step between points. With n = 24 there are 29 points, so 28 triangles
        // and 84 vertices; the repeated first point closes the ring without a wrap-around case.
        if (TexturedVertex* v = Textured(PRIM_TRIANGLELIST, 3 * (points - 1))) {
            for (int32_t i = 0; i + 1 < points; ++i) {
                v[3 * i] = TV(cx, cy, colour1);
                v[3 * i + 1] = TV(xy[2 * i], xy[2 * i + 1], colour2);
                v[3 * i + 2] = TV(xy[2 * i + 2], xy[2 * i + 3], colour2);
            }
        }
    }
    QX_FREE(xy);
}

void ThickLine(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float width) {
    x1 += kNudge;
    y1 += kNudge;
    x2 += kNudge;
    y2 += kNudge;
    float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // Coinciding ends have no direction to be thick across.
    if (!(len > 0.0f)) return;
    float h = width / 2.0f;
    // The line's direction turned by a right angle and scaled to half the width. From (0, 0) to
    // (10, 0) with width 4, ox is 0 and oy is 2, so the corners lie 2 above and 2 below the line,
    // before the nudge.
    float ox = (y2 - y1) * h / len, oy = (x2 - x1) * h / len;
    PlainVertex* v = Plain(PRIM_TRIANGLELIST, 6);
    if (v == nullptr) return;
    PlainVertex a = PV(x1 - ox, y1 + oy, c1), b = PV(x2 - ox, y2 + oy, c2), c = PV(x2 + ox, y2 - oy, c2),
                d = PV(x1 + ox, y1 - oy, c1);
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = c;
    v[4] = d;
    v[5] = a;
}

} // namespace

void GR_Draw_Clear(uint32_t colour) {
    // Drawing into a surface whose texture is larger than it clears only the surface's part; that
    // comes with the surfaces.
    Clear(colour, 0, CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, 1.0f);
}

void GR_Draw_ClearAlpha(uint32_t colour, double alpha) {
    GR_Draw_Clear(GR_ColourWithAlpha(colour, GR_AlphaToByte(alpha)));
}

void GR_Draw_ClearStencil(int32_t value) {
    Clear(0, value, CLEAR_STENCIL, 0.0f);
}

void GR_Draw_ClearDepth(float depth) {
    Clear(0, 0, CLEAR_DEPTH, depth);
}

void GR_Draw_ClearExt(bool clearColour, uint32_t colour, bool clearDepth, bool clearStencil, int32_t stencil,
                      float depth) {
    // With nothing selected the flags are 0, but the batch is still flushed.
    uint32_t flags = (clearColour ? CLEAR_COLOUR : 0u) | (clearDepth ? CLEAR_DEPTH : 0u) |
                     (clearStencil ? CLEAR_STENCIL : 0u);
    Clear(colour, stencil, flags, depth);
}

void GR_Draw_Point(float x, float y) {
    if (PlainVertex* v = Plain(PRIM_POINTLIST, 1)) v[0] = PV(x + kNudge, y + kNudge, g_DrawColour);
}

void GR_Draw_PointColour(uint32_t colour, float x, float y) {
    if (PlainVertex* v = Plain(PRIM_POINTLIST, 1)) v[0] = PV(x + kNudge, y + kNudge, WithDrawAlpha(colour));
}

void GR_Draw_Line(float x1, float y1, float x2, float y2) {
    GR_Draw_LineColour(g_DrawColour, g_DrawColour, x1, y1, x2, y2);
}

void GR_Draw_LineColour(uint32_t colour1, uint32_t colour2, float x1, float y1, float x2, float y2) {
    PlainVertex* v = Plain(PRIM_LINELIST, 2);
    if (v == nullptr) return;
    v[0] = PV(x1 + kNudge, y1 + kNudge, WithDrawAlpha(colour1));
    v[1] = PV(x2 + kNudge, y2 + kNudge, WithDrawAlpha(colour2));
}

void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
    ThickLine(g_DrawColour, g_DrawColour, x1, y1, x2, y2, width);
}

void GR_Draw_LineWidthColour(uint32_t colour1, uint32_t colour2, float x1, float y1, float x2, float y2,
                             float width) {
    ThickLine(WithDrawAlpha(colour1), WithDrawAlpha(colour2), x1, y1, x2, y2, width);
}

void GR_Draw_Triangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3) {
    GR_Draw_TriangleColour(g_DrawColour, g_DrawColour, g_DrawColour, outline, x1, y1, x2, y2, x3, y3);
}

void GR_Draw_TriangleColour(uint32_t colour1, uint32_t colour2, uint32_t colour3, bool outline, float x1, float y1,
                            float x2, float y2, float x3, float y3) {
    TexturedVertex a = TV(x1 + kNudge, y1 + kNudge, WithDrawAlpha(colour1));
    TexturedVertex b = TV(x2 + kNudge, y2 + kNudge, WithDrawAlpha(colour2));
    TexturedVertex c = TV(x3 + kNudge, y3 + kNudge, WithDrawAlpha(colour3));
    // A line strip does not close itself, so the outline needs the first corner again as a fourth
    // vertex.
    TexturedVertex* v = Textured(outline ? PRIM_LINESTRIP : PRIM_TRIANGLELIST, outline ? 4 : 3);
    if (v == nullptr) return;
    v[0] = a;
    v[1] = b;
    v[2] = c;
    if (outline) v[3] = a;
}

void GR_Draw_Rectangle(bool outline, float x1, float y1, float x2, float y2) {
    GR_Draw_RectangleColour(g_DrawColour, g_DrawColour, g_DrawColour, g_DrawColour, outline, x1, y1, x2, y2);
}

void GR_Draw_RectangleColour(uint32_t colour1, uint32_t colour2, uint32_t colour3, uint32_t colour4, bool outline,
                             float x1, float y1, float x2, float y2) {
    if (outline) {
        x1 += kNudge;
        y1 += kNudge;
        x2 += kNudge;
        y2 += kNudge;
    } else {
        // Makes the far corner inclusive. A filled rectangle from 10 to 19 ends at 20, which is
        // whole and so becomes 20.01 below, and covers ten pixels. An outline over the same range
        // runs from 10.01 to 19.01.
        x2 += 1.0f;
        y2 += 1.0f;
    }
    float left = std::min(x1, x2), right = std::max(x1, x2), top = std::min(y1, y2), bottom = std::max(y1, y2);
    if (Whole(right)) right += kNudge;
    if (Whole(bottom)) bottom += kNudge;
    // The colours go clockwise from the top left of the sorted rectangle, not by which corner the
    // caller gave first.
    TexturedVertex lt = TV(left, top, WithDrawAlpha(colour1)), rt = TV(right, top, WithDrawAlpha(colour2)),
                   rb = TV(right, bottom, WithDrawAlpha(colour3)), lb = TV(left, bottom, WithDrawAlpha(colour4));
    if (!outline) {
        TexturedVertex* v = Textured(PRIM_TRIANGLELIST, 6);
        if (v == nullptr) return;
        v[0] = lt;
        v[1] = rt;
        v[2] = rb;
        v[3] = rb;
        v[4] = lb;
        v[5] = lt;
        return;
    }
    if (TexturedVertex* v = Textured(PRIM_LINESTRIP, 5)) {
        v[0] = lt;
        v[1] = rt;
        v[2] = rb;
        v[3] = lb;
        v[4] = lt;
    }
    // The corners themselves, which a line strip may leave out.
    if (TexturedVertex* v = Textured(PRIM_POINTLIST, 4)) {
        v[0] = lt;
        v[1] = rt;
        v[2] = rb;
        v[3] = lb;
    }
}

// Uses both colours as given, alpha included; callers that want the draw alpha go through
// GR_Draw_EllipseColour2.
void GR_Draw_EllipseColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2) {
    const int32_t n = g_CirclePrecision;
    float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    // The absolute values let the two corners come in any order.
    float rx = std::fabs(x1 - x2) / 2.0f, ry = std::fabs(y1 - y2) / 2.0f;
    auto point = [&](int32_t k, uint32_t colour) {
        // k runs up to n, so the ring closes only if the last table entry repeats the first.
        return PV(cx + g_CircleCos[k] * rx, cy + g_CircleSin[k] * ry, colour);
    };
    if (outline) {
        if (PlainVertex* v = Plain(PRIM_LINESTRIP, n + 1))
            for (int32_t k = 0; k <= n; ++k) v[k] = point(k, edge);
        return;
    }
    PlainVertex* v = Plain(PRIM_TRIANGLELIST, 3 * n);
    if (v == nullptr) return;
    for (int32_t k = 0; k < n; ++k) {
        v[3 * k] = PV(cx, cy, centre);
        v[3 * k + 1] = point(k, edge);
        v[3 * k + 2] = point(k + 1, edge);
    }
}

void GR_Draw_Ellipse(bool outline, float x1, float y1, float x2, float y2) {
    GR_Draw_EllipseColour(g_DrawColour, g_DrawColour, outline, x1, y1, x2, y2);
}

void GR_Draw_EllipseColour2(uint32_t colour1, uint32_t colour2, bool outline, float x1, float y1, float x2,
                            float y2) {
    GR_Draw_EllipseColour(WithDrawAlpha(colour1), WithDrawAlpha(colour2), outline, x1, y1, x2, y2);
}

void GR_Draw_Circle(bool outline, float x, float y, float r) {
    // A negative radius draws the same circle, since the ellipse takes absolute sizes.
    GR_Draw_EllipseColour(g_DrawColour, g_DrawColour, outline, x - r, y - r, x + r, y + r);
}

void GR_Draw_CircleColour(uint32_t colour1, uint32_t colour2, bool outline, float x, float y, float r) {
    GR_Draw_EllipseColour2(colour1, colour2, outline, x - r, y - r, x + r, y + r);
}

void GR_Draw_RoundRect(bool outline, float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight) {
    SortRoundRect(&x1, &y1, &x2, &y2);
    RoundRect(g_DrawColour, g_DrawColour, outline, x1, y1, x2, y2, cornerWidth, cornerHeight);
}

void GR_Draw_RoundRectColour(uint32_t colour1, uint32_t colour2, bool outline, float x1, float y1, float x2,
                             float y2, float cornerWidth, float cornerHeight) {
    SortRoundRect(&x1, &y1, &x2, &y2);
    RoundRect(WithDrawAlpha(colour1), WithDrawAlpha(colour2), outline, x1, y1, x2, y2, cornerWidth, cornerHeight);
}

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float headSize) {
    float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (!(len > 0.0f)) return;
    const uint32_t c = g_DrawColour;
    if (PlainVertex* v = Plain(PRIM_LINELIST, 2)) {
        v[0] = PV(x1 + kNudge, y1 + kNudge, c);
        v[1] = PV(x2 + kNudge, y2 + kNudge, c);
    }
    // The head is never longer than the line itself.
    float s = std::min(headSize, len);
    // (a, b) is the step back from the tip along the line, and a third of it turned sideways gives
    // the two wings. From (0, 0) to (30, 0) with a head of 12, a is 12 and b is 0, so the wings
    // are at (18, 4) and (18, -4), before the nudge.
    float a = (x2 - x1) * s / len, b = (y2 - y1) * s / len;
    if (TexturedVertex* v = Textured(PRIM_TRIANGLELIST, 3)) {
        v[0] = TV(x2 - a - b / 3.0f + kNudge, y2 - b + a / 3.0f + kNudge, c);
        v[1] = TV(x2 + kNudge, y2 + kNudge, c);
        v[2] = TV(x2 - a + b / 3.0f + kNudge, y2 - b - a / 3.0f + kNudge, c);
    }
}

void GR_Draw_Button(bool up, float x1, float y1, float x2, float y2) {
    const uint32_t white = WithDrawAlpha(0xFFFFFFu), grey = WithDrawAlpha(0x808080u);
    // A raised button is light along its top and left and dark along its bottom and right; a
    // pressed one swaps the two.
    const uint32_t first = up ? white : grey, second = up ? grey : white;
    if (TexturedVertex* v = Textured(PRIM_TRIANGLELIST, 6)) {
        v[0] = TV(x1 + kNudge, y1 + kNudge, first);
        v[1] = TV(x2 + kNudge, y1 + kNudge, first);
        v[2] = TV(x1 + kNudge, y2 + kNudge, first);
        v[3] = TV(x1 + kNudge, y2 + kNudge, second);
        v[4] = TV(x2 + kNudge, y1 + kNudge, second);
        v[5] = TV(x2 + kNudge, y2 + kNudge, second);
    }
    // Drawn after the two triangles so that it covers their middle and leaves only a bevel
    // showing.
    GR_Draw_RectangleColour(g_DrawColour, g_DrawColour, g_DrawColour, g_DrawColour, false, x1 + 2.0f, y1 + 2.0f,
                            x2 - 2.0f, y2 - 2.0f);
}

void GR_Draw_Healthbar(uint32_t backColour, uint32_t lowColour, uint32_t middleColour, uint32_t highColour,
                       int32_t direction, bool showBack, float x1, float y1, float x2, float y2, double amount,
                       bool showBorder) {
    if (showBack) {
        GR_Draw_RectangleColour(backColour, backColour, backColour, backColour, false, x1, y1, x2, y2);
        if (showBorder) GR_Draw_RectangleColour(0, 0, 0, 0, true, x1, y1, x2, y2);
    }
    // Written this way round so that NaN stops here too, along with zero and negative amounts. The
    // back, if asked for, has already been drawn.
    if (!(amount > 0.0)) return;
    if (amount > 100.0) amount = 100.0;
    const float part = static_cast<float>(amount / 100.0);
    // Any direction but 1, 2 and 3 fills from the left.
    switch (direction) {
    // Each case moves one edge and leaves the opposite one fixed. For x from 0 to 200 and an
    // amount of 25, direction 1 moves x1 to 150 and the default moves x2 to 50; 2 fills from y1
    // and 3 from y2.
    case 1: x1 = x2 - (x2 - x1) * part; break;
    case 2: y2 = y1 + (y2 - y1) * part; break;
    case 3: y1 = y2 - (y2 - y1) * part; break;
    default:
        x2 = x1 + (x2 - x1) * part;
        break;
    }
    // Two blends meet at the middle colour: 25 is halfway from low to middle, 75 halfway from
    // middle to high.
    const uint32_t colour = amount > 50.0 ? GR_MergeColour(middleColour, highColour, (amount - 50.0) / 50.0)
                                          : GR_MergeColour(lowColour, middleColour, amount / 50.0);
    GR_Draw_RectangleColour(colour, colour, colour, colour, false, x1, y1, x2, y2);
    // The coordinates now describe the filled part, so this border surrounds that part and not the
    // whole bar.
    if (showBorder) GR_Draw_RectangleColour(0, 0, 0, 0, true, x1, y1, x2, y2);
}
