#include <algorithm>
#include <cmath>

#include "Files/Base/Colour.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

constexpr float kTurn = 0.001f;
constexpr float kDegToRad = 0.017453292f;
constexpr uint32_t kSpace = 32;

struct GlyphVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(GlyphVertex) == 24, "the batch reads 24-byte textured vertices");

// Where a font's glyphs are cut from: the native texture, the page rectangle's origin in it, and
// texels to texture coordinates.
struct GlyphSource {
    GLTexture* native = nullptr;
    float baseX = 0.0f, baseY = 0.0f;
    float invW = 1.0f, invH = 1.0f;
    bool cached = false; // a file font: glyphs not resident in its cache draw nothing
};

// A glyph of a file font that its cache could not hold (x = y = -1): it has no pixels to show.
bool NotResident(bool cached, const FontGlyph& g) {
    return cached && g.x == -1 && g.y == -1;
}

bool SourceOf(const CFontMV* font, GlyphSource* out) {
    const TextureEntry* e = nullptr;
    if (font->pageEntry != nullptr) {
        const TexturePageEntryFields f = GR_Texture_ReadPageEntry(font->pageEntry);
        e = GR_Texture_Get(f.texture, false, false, false, true);
        out->baseX = f.x;
        out->baseY = f.y;
    } else if (font->ownTexture >= 0) {
        e = GR_Texture_Get(font->ownTexture, false, false, false, true);
    }
    if (e == nullptr || e->native == nullptr) return false;
    out->native = e->native;
    out->invW = e->invTextureWidth;
    out->invH = e->invTextureHeight;
    out->cached = font->IsFreeTypeFont();
    return true;
}

float Spread(const CFontMV* font) {
    return font->sdfEnabled ? float(font->sdfSpread) : 0.0f;
}

// The four corners, top-left first, then clockwise.
struct Corners {
    float x[4], y[4];
};

// Writes one glyph quad (six vertices) at v.
[[gnu::always_inline]] inline void WriteGlyph(GlyphVertex* v, const GlyphSource& s, const FontGlyph& g,
                                              const Corners& q, const uint32_t c[4]) {
    const float uL = (s.baseX + float(g.x) - 1.0f) * s.invW;
    const float vT = (s.baseY + float(g.y) - 1.0f) * s.invH;
    const float uR = uL + float(g.w + 2) * s.invW;
    const float vB = vT + float(g.h + 2) * s.invH;
    const float z = g_DrawDepth;
    // Written out corner by corner, every input read before the first store (the compiler cannot tell
    // that the batch does not alias them): this is the inner loop of every text drawing.
    const GlyphVertex tl{uL, vT, c[0], q.x[0], q.y[0], z}, tr{uR, vT, c[1], q.x[1], q.y[1], z};
    const GlyphVertex br{uR, vB, c[2], q.x[2], q.y[2], z}, bl{uL, vB, c[3], q.x[3], q.y[3], z};
    v[0] = tl;
    v[1] = tr;
    v[2] = br;
    v[3] = br;
    v[4] = bl;
    v[5] = tl;
}

// Writes one glyph quad; false when the batch had no room (drawing stops then).
bool EmitGlyph(const GlyphSource& s, const FontGlyph& g, const Corners& q, const uint32_t c[4]) {
    auto* v = static_cast<GlyphVertex*>(Graphics::AllocTriangleList(s.native, 24, 6));
    if (v == nullptr) return false;
    WriteGlyph(v, s, g, q, c);
    return true;
}

Corners Box(float left, float top, float width, float height) {
    const float r = left + width, b = top + height;
    return Corners{{left, r, r, left}, {top, top, b, b}};
}

// R(u, v) of the turned placement.
struct Turn {
    float cs, sn, sx, sy;
    float X(float u, float v) const { return u * sx * cs + v * sy * sn; }
    float Y(float u, float v) const { return -u * sx * sn + v * sy * cs; }
};

Corners TurnedBox(const Turn& t, float px, float py, float u, float v, float w, float h) {
    const float x0 = px + t.X(u, v), y0 = py + t.Y(u, v);
    return Corners{{x0, x0 + t.X(w, 0), x0 + t.X(w, h), x0 + t.X(0, h)},
                   {y0, y0 + t.Y(w, 0), y0 + t.Y(w, h), y0 + t.Y(0, h)}};
}

// Kerning of g drawn after the character prev (0 when g has no pair for it).
float KernOf(const FontGlyph* g, uint32_t prev) {
    return float(g->KerningAmount(int32_t(prev)));
}

// The corners of a glyph whose advance starts u into a line `total` wide: merge(c1, c2) along the
// top and merge(c4, c3) along the bottom at the fractions of its two edges, 0 (the left colours) for
// a line without width.
void GradientCorners(const uint32_t c[4], float u, float advance, float total, uint32_t out[4]) {
    float f0 = 0.0f, f1 = 0.0f;
    if (total != 0.0f && std::isfinite(total)) {
        f0 = u / total;
        f1 = (u + advance) / total;
    }
    out[0] = uint32_t(Colour_Merge(int32_t(c[0]), int32_t(c[1]), f0));
    out[1] = uint32_t(Colour_Merge(int32_t(c[0]), int32_t(c[1]), f1));
    out[2] = uint32_t(Colour_Merge(int32_t(c[3]), int32_t(c[2]), f1));
    out[3] = uint32_t(Colour_Merge(int32_t(c[3]), int32_t(c[2]), f0));
}

bool Finite(float a, float b, float c = 0.0f, float d = 0.0f, float e = 0.0f) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e);
}

// Calls f(glyph or null, code, kerning) for every character of the line, the kerning being the glyph's
// pair amount for the character before it (0 after a character without a glyph); stops when f gives
// false. Glyphs are made resident as they are met.
template <typename F> void EachGlyph(CFontMV* font, const uint32_t* line, F f) {
    const FontGlyph* prev = nullptr;
    uint32_t prevCode = 0;
    for (const uint32_t* p = line; *p != 0; ++p) {
        const FontGlyph* g = font->GetGlyph(int32_t(*p), true);
        const float kern = g != nullptr && prev != nullptr ? KernOf(g, prevCode) : 0.0f;
        if (!f(g, *p, kern)) return;
        prev = g;
        prevCode = *p;
    }
}

// The corner colours of one colour at the alpha, copied (the renderer's words change with its next call).
struct OneColour {
    uint32_t c[4];
    OneColour(uint32_t colour, float alpha) {
        const uint32_t* cc = GR_Draw_CornerColours(colour, double(alpha));
        for (int i = 0; i < 4; ++i) c[i] = cc[i];
    }
};

// The axis-aligned quad of a glyph whose pen is at (x, y): the one-pixel border outside the scaling.
bool EmitAt(const GlyphSource& s, const FontGlyph& g, float x, float y, float sx, float sy, float spread,
            const uint32_t c[4]) {
    if (g.w * g.h <= 0 || NotResident(s.cached, g)) return true;
    return EmitGlyph(s, g,
                     Box(x + (float(g.offset) - spread) * sx - 1.0f, y + (float(g.yoffset) - spread) * sy - 1.0f,
                         float(g.w + 2) * sx, float(g.h + 2) * sy),
                     c);
}

// The axis-aligned glyphs of one line, gathered with their pen positions and written into the batch
// with one reservation instead of one per glyph.
class GlyphRun {
public:
    GlyphRun(const GlyphSource& s, float top, float sx, float sy, float spread, const uint32_t c[4])
        : m_source(s), m_top(top), m_sx(sx), m_sy(sy), m_spread(spread), m_colours(c) {}
    // Adds a glyph with pixels whose pen is at x; false when the batch had no room for a full run.
    bool Add(const FontGlyph* g, float x) {
        m_glyphs[m_count] = g;
        m_x[m_count] = x;
        return ++m_count < kSize || Emit();
    }
    // Writes the gathered quads and empties the run; false when the batch had no room.
    bool Emit() {
        const int32_t n = m_count;
        m_count = 0;
        if (n == 0) return true;
        auto* v = static_cast<GlyphVertex*>(Graphics::AllocTriangleList(m_source.native, 24, 6 * n));
        if (v == nullptr) return false;
        for (int32_t k = 0; k < n; ++k, v += 6) {
            const FontGlyph& g = *m_glyphs[k];
            WriteGlyph(v, m_source, g,
                       Box(m_x[k] + (float(g.offset) - m_spread) * m_sx - 1.0f,
                           m_top + (float(g.yoffset) - m_spread) * m_sy - 1.0f, float(g.w + 2) * m_sx,
                           float(g.h + 2) * m_sy),
                       m_colours);
        }
        return true;
    }

    static constexpr int32_t kSize = 64;

private:
    const GlyphSource& m_source;
    const float m_top, m_sx, m_sy, m_spread;
    const uint32_t* m_colours;
    const FontGlyph* m_glyphs[kSize];
    float m_x[kSize];
    int32_t m_count = 0;
};

// A gradient glyph: the region (x - 1, y - 1, w + 2, h + 2) of the font's image with its top-left at
// (left, top), scaled and turned (radians).
void DrawRegion(const CFontMV* font, const FontGlyph& g, const uint32_t c[4], float left, float top, float sx, float sy,
                float angle, float alpha) {
    if (g.w * g.h <= 0 || NotResident(font->IsFreeTypeFont(), g)) return;
    const float rx = float(g.x - 1), ry = float(g.y - 1), w = float(g.w + 2), h = float(g.h + 2);
    if (font->pageEntry != nullptr)
        GR_TPE_DrawGeneral(const_cast<uint8_t*>(font->pageEntry), c[0], c[1], c[2], c[3], rx, ry, w, h, left, top, sx,
                           sy, angle, alpha);
    else if (font->ownTexture >= 0)
        GR_Texture_DrawGeneral(font->ownTexture, c[0], c[1], c[2], c[3], rx, ry, w, h, left, top, sx, sy, angle, alpha);
}

// The sprite of a sprite font; false when the font shows a sprite that is gone (nothing draws then).
bool SpriteOf(const CFontMV* font, CSprite** sprite) {
    *sprite = font->spriteIndex >= 0 ? Sprite_Get(font->spriteIndex) : nullptr;
    return font->spriteIndex < 0 || *sprite != nullptr;
}

// Truncation of a finite value; anything else counts as 0.
float Trunc(float v) {
    return std::isfinite(v) ? std::trunc(v) : 0.0f;
}

int32_t ToInt(float v) {
    return std::isfinite(v) ? int32_t(std::clamp(v, -2147483648.0f, 2147483520.0f)) : 0;
}

} // namespace

int32_t CFontMV::GetTextWidth(const uint32_t* text, float spacing) {
    float w = 0.0f;
    for (const uint32_t* p = text; p != nullptr && *p != 0; ++p) {
        w = Trunc(w + float(GetAdvance(int32_t(*p))) * scaleX);
        if (p[1] != 0) w = Trunc(w + spacing);
    }
    return ToInt(w);
}

float CFontMV::GetRunWidth(const uint32_t* text, int32_t count, float spacing) {
    if (count <= 0 || text == nullptr) return 0.0f;
    float w = 0.0f;
    for (int32_t i = 0; i < count && text[i] != 0; ++i) {
        if (i > 0) w += spacing;
        w += float(GetAdvance(int32_t(text[i]))) * scaleX;
    }
    return w;
}

int32_t CFontMV::GetTextHeight(const uint32_t*) const {
    return ToInt(Trunc(float(lineHeight) * scaleY));
}

void CFontMV::Draw(const uint32_t* line, uint32_t colour, float x, float y, float alpha) {
    CSprite* sprite = nullptr;
    if (line == nullptr || !Finite(x, y) || !SpriteOf(this, &sprite)) return;
    const float sx = scaleX, sy = scaleY;
    const float top = y - float(ascenderOffset) * sy;
    if (sprite != nullptr) {
        EachGlyph(this, line, [&](const FontGlyph* g, uint32_t code, float) {
            if (g == nullptr) return true;
            if (code != kSpace)
                sprite->Draw(colour, float(g->w), x + float(g->offset) * sx, top + float(g->yoffset) * sy, sx, sy, 0.0f,
                             alpha);
            x += float(g->shift) * sx;
            return true;
        });
        return;
    }
    GlyphSource s;
    if (!SourceOf(this, &s)) return;
    const OneColour c(colour, alpha);
    GlyphRun run(s, top, sx, sy, Spread(this), c.c);
    // As EachGlyph, with the glyphs resolved and their quads written a run at a time: a glyph that
    // must first be placed in the cache writes out the run before it, since placing it may flush
    // the batch and reuse a cell that a glyph of the run shows.
    const FontGlyph* prev = nullptr;
    uint32_t prevCode = 0;
    const FontGlyph* resolved[GlyphRun::kSize];
    for (const uint32_t* p = line; *p != 0;) {
        int32_t n = ResolveResident(p, GlyphRun::kSize, resolved);
        if (n == 0) {
            if (!run.Emit()) return;
            resolved[0] = GetGlyph(int32_t(*p), true);
            n = 1;
        }
        for (int32_t k = 0; k < n; ++k, ++p) {
            const FontGlyph* g = resolved[k];
            if (g != nullptr) {
                if (prev != nullptr && g->kerningCount > 0) x += KernOf(g, prevCode) * sx;
                if (g->w * g->h > 0 && !NotResident(s.cached, *g) && !run.Add(g, x)) return;
                x += float(g->shift) * sx;
            }
            prev = g;
            prevCode = *p;
        }
    }
    run.Emit();
}

void CFontMV::DrawTransformed(const uint32_t* line, uint32_t colour, float x, float y, float sx, float sy,
                              float degrees, float alpha) {
    CSprite* sprite = nullptr;
    if (line == nullptr || !Finite(x, y, sx, sy, degrees) || !SpriteOf(this, &sprite)) return;
    GlyphSource s;
    if (sprite == nullptr && !SourceOf(this, &s)) return;
    // Below the turning threshold the turned placement with no turn is the axis-aligned one.
    const bool turned = std::fabs(degrees) >= kTurn;
    const float a = degrees * kDegToRad;
    const Turn t{turned ? std::cos(a) : 1.0f, turned ? std::sin(a) : 0.0f, sx, sy};
    float px = x - t.X(0, float(ascenderOffset)), py = y - t.Y(0, float(ascenderOffset));
    if (sprite != nullptr) {
        if (turned) {
            // The sprite's origin, turned with the horizontal scale on both components, so that each
            // frame's top-left lands on its glyph place.
            const float ox = float(sprite->m_xOrigin), oy = float(sprite->m_yOrigin);
            px += ox * sx * t.cs + oy * sx * t.sn;
            py += -ox * sx * t.sn + oy * sx * t.cs;
        }
        EachGlyph(this, line, [&](const FontGlyph* g, uint32_t code, float) {
            if (g == nullptr) return true;
            if (code != kSpace)
                sprite->Draw(colour, float(g->w), px + t.X(float(g->offset), float(g->yoffset)),
                             py + t.Y(float(g->offset), float(g->yoffset)), sx, sy, degrees, alpha);
            px += t.X(float(g->shift), 0);
            py += t.Y(float(g->shift), 0);
            return true;
        });
        return;
    }
    const float pad = Spread(this) + 1.0f;
    const OneColour c(colour, alpha);
    EachGlyph(this, line, [&](const FontGlyph* g, uint32_t, float kern) {
        if (g == nullptr) return true;
        px += t.X(kern, 0);
        py += t.Y(kern, 0);
        if (g->w * g->h > 0 && !NotResident(s.cached, *g) &&
            !EmitGlyph(s, *g,
                       TurnedBox(t, px, py, float(g->offset) - pad, float(g->yoffset) - pad, float(g->w + 2),
                                 float(g->h + 2)),
                       c.c))
            return false;
        px += t.X(float(g->shift), 0);
        py += t.Y(float(g->shift), 0);
        return true;
    });
}

void CFontMV::DrawColour(const uint32_t* line, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x, float y,
                         float alpha) {
    CSprite* sprite = nullptr;
    if (line == nullptr || !Finite(x, y) || !SpriteOf(this, &sprite)) return;
    const float sx = scaleX, sy = scaleY;
    const float total = float(GetTextWidth(line, 0.0f));
    const uint32_t line4[4] = {c1, c2, c3, c4};
    const float top = y - float(ascenderOffset) * sy;
    const float spread = Spread(this);
    float u = 0.0f;
    EachGlyph(this, line, [&](const FontGlyph* g, uint32_t code, float kern) {
        if (g == nullptr) return true;
        const float advance = float(g->shift) * sx;
        uint32_t c[4];
        GradientCorners(line4, u, advance, total, c);
        if (sprite != nullptr) {
            if (code != kSpace)
                sprite->DrawGeneral(c[0], c[1], c[2], c[3], float(g->w), 0.0f, 0.0f, float(sprite->m_width),
                                    float(sprite->m_height), x - float(sprite->m_xOrigin) * sx + float(g->offset) * sx,
                                    top - float(sprite->m_yOrigin) * sy + float(g->yoffset) * sy, sx, sy, 0.0f, alpha);
        } else {
            x += kern * sx;
            DrawRegion(this, *g, c, x + float(g->offset) - spread - 1.0f, top + float(g->yoffset) - spread - 1.0f, sx,
                       sy, 0.0f, alpha);
        }
        x += advance;
        u += advance;
        return true;
    });
}

void CFontMV::DrawTransformedColour(const uint32_t* line, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                                    float y, float sx, float sy, float degrees, float alpha) {
    CSprite* sprite = nullptr;
    if (line == nullptr || !Finite(x, y, sx, sy, degrees) || !SpriteOf(this, &sprite)) return;
    const float a = degrees * kDegToRad;
    const Turn t{std::cos(a), std::sin(a), sx, sy};
    // Fractions along the line in the font's own units, so that the call's scale does not matter.
    const float total = float(GetTextWidth(line, 0.0f));
    const uint32_t line4[4] = {c1, c2, c3, c4};
    const float pad = Spread(this) + 1.0f;
    float px = x - t.X(0, float(ascenderOffset)), py = y - t.Y(0, float(ascenderOffset));
    if (sprite != nullptr) {
        const float ox = float(sprite->m_xOrigin), oy = float(sprite->m_yOrigin);
        px -= ox * sx * t.cs + oy * sx * t.sn;
        py -= -ox * sx * t.sn + oy * sx * t.cs;
    }
    float u = 0.0f;
    EachGlyph(this, line, [&](const FontGlyph* g, uint32_t code, float kern) {
        if (g == nullptr) return true;
        const float own = float(g->shift) * scaleX;
        uint32_t c[4];
        GradientCorners(line4, u, own, total, c);
        if (sprite != nullptr) {
            if (code != kSpace)
                sprite->DrawGeneral(c[0], c[1], c[2], c[3], float(g->w), 0.0f, 0.0f, float(sprite->m_width),
                                    float(sprite->m_height), px + t.X(float(g->offset), float(g->yoffset)),
                                    py + t.Y(float(g->offset), float(g->yoffset)), sx, sy, degrees, alpha);
        } else {
            px += t.X(kern, 0);
            py += t.Y(kern, 0);
            DrawRegion(this, *g, c, px + t.X(float(g->offset) - pad, float(g->yoffset) - pad),
                       py + t.Y(float(g->offset) - pad, float(g->yoffset) - pad), sx, sy, a, alpha);
        }
        px += t.X(float(g->shift), 0);
        py += t.Y(float(g->shift), 0);
        u += own;
        return true;
    });
}

void CFontMV::DrawLayoutLine(const uint32_t* line, uint32_t colour, const FontEffects*, bool dropFlag, float x, float y,
                             float alpha, float spacing, float gap) {
    CSprite* sprite = nullptr;
    if (line == nullptr || !Finite(x, y, spacing, gap) || !SpriteOf(this, &sprite)) return;
    const float sx = scaleX, sy = scaleY;
    if (dropFlag) y += float(lineHeight - ascenderOffset - ascender) * sy;
    if (sprite != nullptr) {
        x += float(sprite->m_xOrigin) * sx;
        y += float(sprite->m_yOrigin) * sy;
        EachGlyph(this, line, [&](const FontGlyph* g, uint32_t code, float) {
            if (g == nullptr) return true;
            if (code != kSpace)
                sprite->Draw(colour, float(g->w), x + float(g->offset) * sx, y + float(g->yoffset) * sy, sx, sy, 0.0f,
                             alpha);
            x += float(g->shift) * sx + spacing;
            return true;
        });
        return;
    }
    GlyphSource s;
    if (!SourceOf(this, &s)) return;
    const float spread = Spread(this);
    const OneColour c(colour, alpha);
    EachGlyph(this, line, [&](const FontGlyph* g, uint32_t code, float kern) {
        if (g != nullptr) {
            x += kern * sx;
            if (!EmitAt(s, *g, x, y, sx, sy, spread, c.c)) return false;
            x += float(g->shift) * sx;
        }
        x += spacing;
        if (code == kSpace) x += gap;
        return true;
    });
}
