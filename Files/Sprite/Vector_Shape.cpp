// Vector_DrawShape: one matrix transform per vertex into the scratch arrays, one colour per vertex,
// then triangle lists copied into the batch in runs that fit it. The reader has checked every index
// against its vertex count, so nothing here checks again.
#include "Files/Sprite/Vector_Shape.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Vector_Data.h"

namespace {

// The anti-aliasing settings.
bool g_SWFAntiAlias = false;
// Vector_DrawShape does not read these four settings. It goes by the antiAlias and fringeWidth of
// its params, so a change here reaches a draw only through whoever fills those in.
bool g_SVGAntiAlias = false;
float g_SWFAntiAliasLevel = 1.0f;
float g_SVGAntiAliasLevel = 1.0f;

float ClampLevel(float level) {
    // Written as a negated test so that NaN, which fails every comparison, also ends up as 0.
    if (!(level > 0.0f)) return 0.0f;
    return level < 1.0f ? level : 1.0f;
}

// The scratch arrays: transformed inner and outer (fringe) positions and their colours.
struct Scratch {
    // Positions are x, y pairs, so vertex i sits at 2 * i and 2 * i + 1. The arrays never grow, so
    // vertex counts have to be held to kVectorMaxPartVertices before anything is written.
    std::vector<float> inner, outer;
    std::vector<uint32_t> innerColours, outerColours;
    Scratch()
        : inner(size_t(kVectorMaxPartVertices) * 2), outer(size_t(kVectorMaxPartVertices) * 2),
          innerColours(kVectorMaxPartVertices), outerColours(kVectorMaxPartVertices) {}
};
// Built on the first draw and kept afterwards. Each fill or line overwrites what the one before
// left, so its vertices must be copied into the batch before the next Transform.
Scratch& TheScratch() {
    static Scratch s;
    return s;
}

// A 2D affine map taken from a row-vector 4 x 4 matrix: x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
// Only the x and y terms are taken; depth comes from g_DrawDepth instead of the matrix.
Affine AffineOf(const float* m) {
    return Affine{m[0], m[1], m[4], m[5], m[12], m[13]};
}
// First p, then q.
Affine Then(const Affine& p, const Affine& q) {
    // Order matters, because p's translation also goes through q: Translate(3, 0) then Scale(2, 2)
    // gives tx = 6, while the scale followed by the translation gives tx = 3.
    return Affine{p.a * q.a + p.b * q.c, p.a * q.b + p.b * q.d,          p.c * q.a + p.d * q.c,
                  p.c * q.b + p.d * q.d, p.tx * q.a + p.ty * q.c + q.tx, p.tx * q.b + p.ty * q.d + q.ty};
}
Affine Scale(float sx, float sy) {
    return Affine{sx, 0, 0, sy, 0, 0};
}
Affine Translate(float x, float y) {
    return Affine{1, 0, 0, 1, x, y};
}

// Takes a signed 64-bit value so that a negative sum from the add term clamps to 0 instead of
// wrapping.
uint8_t Clamp255(int64_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A solid colour through the draw colour and the colour transform.
uint32_t SolidColour(uint32_t style, uint32_t draw, const int32_t* multiply, const int32_t* add) {
    uint32_t out = 0;
    for (int ch = 0; ch < 4; ++ch) {
        const int64_t s = (style >> (8 * ch)) & 0xFF, d = (draw >> (8 * ch)) & 0xFF;
        // Each product is shifted down on its own, so fractions are dropped twice: 255 by 255
        // gives 65025 >> 8 = 254, and a multiply of 256 keeps it at 254 before add is applied.
        out |= uint32_t(Clamp255((((s * d) >> 8) * multiply[ch] >> 8) + add[ch])) << (8 * ch);
    }
    return out;
}

// The one colour of a textured fill.
uint32_t TexturedColour(uint32_t draw, const int32_t* multiply, const int32_t* add) {
    uint32_t out = 0;
    for (int ch = 0; ch < 4; ++ch) {
        const int64_t d = (draw >> (8 * ch)) & 0xFF;
        // No style colour enters here, so there is one division: a channel of 255 with a multiply
        // of 256 stays 255, and with 128 becomes 127.
        out |= uint32_t(Clamp255(int64_t(multiply[ch]) * d / 256 + add[ch])) << (8 * ch);
    }
    return out;
}

struct V16 {
    float x, y, z;
    uint32_t colour;
};
// Texture coordinates and colour come ahead of the position here, unlike in V16. The assertion
// below checks sizes only, so swapping two fields would still compile and scramble the vertices.
struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(V16) == 16 && sizeof(V24) == 24, "the batch's untextured and textured layouts");

// Where one run of triangles takes its vertices from.
struct Source {
    // Borrowed pointers into the scratch arrays, good only until those are refilled.
    const float* inner = nullptr; // transformed positions
    const float* outer = nullptr;
    const uint32_t* innerColours = nullptr; // per vertex, or null for the single colours
    const uint32_t* outerColours = nullptr;
    uint32_t innerColour = 0, outerColour = 0;
    // Texture coordinates: a constant texel, or the map applied to the untransformed vertex (plus its
    // offset times the fringe width for outer vertices).
    bool uvFromVertex = false;
    Affine uv;
    const float* raw = nullptr;
    const float* offsets = nullptr;
    float fringeWidth = 0.0f;
    float texelU = 0.0f, texelV = 0.0f;
    float z = 0.0f;
};

// The type of dst picks the overload; this one has no room for texture coordinates and ignores
// those fields of the Source.
template <bool Outer> inline void Put(V16* dst, const Source& s, uint32_t i) {
    const float* p = Outer ? s.outer : s.inner;
    const uint32_t* cs = Outer ? s.outerColours : s.innerColours;
    dst->x = p[2 * i];
    dst->y = p[2 * i + 1];
    dst->z = s.z;
    dst->colour = cs != nullptr ? cs[i] : (Outer ? s.outerColour : s.innerColour);
}

template <bool Outer> inline void Put(V24* dst, const Source& s, uint32_t i) {
    const float* p = Outer ? s.outer : s.inner;
    const uint32_t* cs = Outer ? s.outerColours : s.innerColours;
    dst->x = p[2 * i];
    dst->y = p[2 * i + 1];
    dst->z = s.z;
    dst->colour = cs != nullptr ? cs[i] : (Outer ? s.outerColour : s.innerColour);
    if (s.uvFromVertex) {
        // The map starts from shape space, so it needs the vertex as stored, not the position
        // already turned by the draw matrix.
        float x = s.raw[2 * i], y = s.raw[2 * i + 1];
        if (Outer) {
            // The same offset and width that TransformOuter uses, so the texture carries on into
            // the fringe at the fill's own scale.
            x += s.offsets[2 * i] * s.fringeWidth;
            y += s.offsets[2 * i + 1] * s.fringeWidth;
        }
        dst->u = s.uv.a * x + s.uv.c * y + s.uv.tx;
        dst->v = s.uv.b * x + s.uv.d * y + s.uv.ty;
    } else {
        dst->u = s.texelU;
        dst->v = s.texelV;
    }
}

// count items of PerItem vertices each, in runs that fit the batch; write(v, item) fills one item.
template <class Vertex, size_t PerItem, class Write>
void EmitRuns(size_t count, GLTexture* texture, Write write) {
    // Rounded down to whole items, so no triangle or fringe quad is split between two allocations:
    // a limit of 100 vertices with 6 per item gives runs of 16 items, 96 vertices. The limit must
    // be at least PerItem, or first would not advance.
    const size_t run = size_t(Graphics::MaxBatchVertices()) / PerItem;
    for (size_t first = 0; first < count; first += run) {
        // The last run takes what is left: 40 items in runs of 16 go out as 16, 16 and 8.
        const size_t n = std::min(run, count - first);
        auto* v = static_cast<Vertex*>(
            Graphics::AllocTriangleList(texture, int32_t(sizeof(Vertex)), int32_t(n * PerItem)));
        // A refused allocation drops this run and the ones after it; earlier runs have already
        // been written.
        if (v == nullptr) return;
        for (size_t item = first; item < first + n; ++item, v += PerItem) write(v, item);
    }
}

// Fringe edges (a, b): (inner a, inner b, outer a) and (outer a, inner b, outer b).
template <class Vertex>
void EmitFringe(const std::vector<uint16_t>& edges, GLTexture* texture, const Source& s) {
    EmitRuns<Vertex, 6>(edges.size() / 2, texture, [&](Vertex* v, size_t e) {
        // The two triangles share the diagonal from outer a to inner b, so together they cover the
        // strip between the inner and the outer edge.
        const uint32_t a = edges[2 * e], b = edges[2 * e + 1];
        Put<false>(v, s, a);
        Put<false>(v + 1, s, b);
        Put<true>(v + 2, s, a);
        Put<true>(v + 3, s, a);
        Put<false>(v + 4, s, b);
        Put<true>(v + 5, s, b);
    });
}

template <class Vertex>
void EmitTriangles(const std::vector<uint16_t>& indices, GLTexture* texture, const Source& s) {
    // Each three indices make one triangle, and all its corners are inner vertices; outer ones
    // appear only in the fringe.
    EmitRuns<Vertex, 3>(indices.size() / 3, texture, [&](Vertex* v, size_t t) {
        const uint16_t* idx = indices.data() + 3 * t;
        Put<false>(v, s, idx[0]);
        Put<false>(v + 1, s, idx[1]);
        Put<false>(v + 2, s, idx[2]);
    });
}

template <class Vertex>
void EmitWithFringe(const std::vector<uint16_t>& edges, const std::vector<uint16_t>& triangles, bool fringe,
                    GLTexture* texture, const Source& s) {
    // The fringe enters the batch ahead of the body, and both read the same Source.
    if (fringe) EmitFringe<Vertex>(edges, texture, s);
    EmitTriangles<Vertex>(triangles, texture, s);
}

void Emit(const std::vector<uint16_t>& edges, const std::vector<uint16_t>& triangles, bool fringe, bool wide,
          GLTexture* texture, const Source& s) {
    // The vertex format is settled once here, so the loops below are compiled per format and test
    // nothing per vertex.
    if (wide) {
        EmitWithFringe<V24>(edges, triangles, fringe, texture, s);
    } else {
        EmitWithFringe<V16>(edges, triangles, fringe, texture, s);
    }
}

void Transform(const Affine& m, const float* in, size_t n, float* out) {
    for (size_t i = 0; i < n; ++i) {
        const float x = in[2 * i], y = in[2 * i + 1];
        out[2 * i] = m.a * x + m.c * y + m.tx;
        out[2 * i + 1] = m.b * x + m.d * y + m.ty;
    }
}

// Outer fringe vertex i: transformed vertex i plus offset i, scaled by the fringe width and turned
// by the matrix without its translation.
void TransformOuter(const Affine& m, const float* inner, const float* offsets, size_t n, float width,
                    float* out) {
    // Needs inner already filled by Transform with the same matrix, which is why the translation
    // is left out here. With inner x at 10, an offset of (1, 0), a width of 2 and a matrix that
    // scales by 3, outer x is 10 + 3 * 2 = 16.
    for (size_t i = 0; i < n; ++i) {
        const float dx = offsets[2 * i] * width, dy = offsets[2 * i + 1] * width;
        out[2 * i] = inner[2 * i] + m.a * dx + m.c * dy;
        out[2 * i + 1] = inner[2 * i + 1] + m.b * dx + m.d * dy;
    }
}

// A texture fills sample: the native texture, and the page's place on it.
struct FillTexture {
    GLTexture* native = nullptr;
    float textureWidth = 1, textureHeight = 1; // of the native texture
    bool page = false;
    TexturePageEntryFields fields{};
};

bool ResolvePage(const CSprite* sprite, int32_t frameEntries, int32_t index, FillTexture* out) {
    if (sprite == nullptr || sprite->m_ppFrames == nullptr || index < 0 || index >= frameEntries)
        return false;
    const uint8_t* tpe = sprite->m_ppFrames[index];
    if (tpe == nullptr) return false;
    out->fields = GR_Texture_ReadPageEntry(tpe);
    const TextureEntry* e = GR_TPE_PageTexture(out->fields);
    // Zero inverse sizes are refused because their reciprocals are taken just below: an inverse of
    // 1/1024 gives a width of 1024.
    if (e == nullptr || e->native == nullptr || e->invTextureWidth == 0.0f || e->invTextureHeight == 0.0f)
        return false;
    out->native = e->native;
    out->textureWidth = 1.0f / e->invTextureWidth;
    out->textureHeight = 1.0f / e->invTextureHeight;
    out->page = true;
    return true;
}

bool ResolveOwn(int32_t index, FillTexture* out) {
    if (index < 0) return false;
    const TextureEntry* e = GR_Texture_Get(index, false, false, false, true);
    if (e == nullptr || e->native == nullptr) return false;
    out->native = e->native;
    out->textureWidth = float(e->textureWidth);
    out->textureHeight = float(e->textureHeight);
    return true;
}

void SetAddressing(uint32_t mode) {
    g_RenderStateManager.SetSamplerState(0, SS_WRAP_U, mode);
    g_RenderStateManager.SetSamplerState(0, SS_WRAP_V, mode);
}

// The texture and texture-coordinate map of a gradient or bitmap fill; false when it draws nothing.
bool TexturedFill(const VectorFillStyle& f, const VectorDrawParams& p, FillTexture* tex, Affine* uv) {
    const Affine own = AffineOf(f.matrix);
    if (f.kind == VECTOR_FILL_GRADIENT) {
        // Vertices go through the fill's own matrix into gradient space, then through the gradient
        // matrix to ramp coordinates.
        const Affine toRamp = Then(own, AffineOf(p.gradientMatrix));
        if (f.pageEntry >= 0) {
            if (!ResolvePage(p.sprite, p.frameEntries, f.pageEntry, tex)) return false;
            // One texel less than the entry's size, so that the end of the ramp stays on its own
            // last texel and off its neighbour on the page. For x = 64, w = 256 on a page 1024
            // wide, ramp 0 maps to 64 / 1024 and ramp 1 to 319 / 1024.
            const TexturePageEntryFields& e = tex->fields;
            *uv = Then(Then(toRamp, Scale((float(e.w) - 1.0f) / tex->textureWidth,
                                          (float(e.h) - 1.0f) / tex->textureHeight)),
                       Translate(float(e.x) / tex->textureWidth, float(e.y) / tex->textureHeight));
        } else {
            if (!ResolveOwn(f.rampTexture, tex)) return false;
            *uv = toRamp;
        }
        // Set only once the texture is found, so a fill that draws nothing leaves the sampler as
        // it was.
        SetAddressing(1);
        return true;
    }
    // A bitmap fill.
    if (p.items == nullptr || f.bitmapItem < 0 || size_t(f.bitmapItem) >= p.items->items.size()) return false;
    const VectorBitmap& b = p.items->items[size_t(f.bitmapItem)].bitmap;
    if (b.pageEntry >= 0) {
        if (!ResolvePage(p.sprite, p.frameEntries, b.pageEntry, tex)) return false;
        const TexturePageEntryFields& e = tex->fields;
        // These sizes are divisors in the map below.
        if (e.w == 0 || e.h == 0 || b.width == 0 || b.height == 0) return false;
        // The page may hold the bitmap at another size, so the entry's origin is first expressed
        // in bitmap pixels and the sum scaled back. With b.width 200, e.w 100 and e.x 50, bitmap x
        // 200 becomes 200 + 100 = 300, then 300 * 100 / 200 = 150 page texels, the entry's right
        // edge.
        const float bw = float(b.width), bh = float(b.height);
        *uv = Then(Then(own, Translate(float(e.x) * bw / float(e.w), float(e.y) * bh / float(e.h))),
                   Scale(float(e.w) / bw / tex->textureWidth, float(e.h) / bh / tex->textureHeight));
    } else {
        if (!ResolveOwn(b.texture, tex)) return false;
        *uv = Then(own, Scale(1.0f / tex->textureWidth, 1.0f / tex->textureHeight));
    }
    SetAddressing(f.bitmapFillKind == 0 || f.bitmapFillKind == 2 ? 0u : 1u);
    return true;
}

void DrawFill(const VectorPart& part, const VectorFillStyle& f, const VectorDrawParams& p, bool fringe,
              Scratch& sc) {
    // At most kVectorMaxPartVertices, as Vector_DrawShape has checked; it has also filled the
    // scratch positions used here.
    const size_t nV = part.fillVertices.size() / 2;
    Source s;
    s.inner = sc.inner.data();
    s.outer = sc.outer.data();
    s.z = g_DrawDepth;
    s.texelU = p.texelU;
    s.texelV = p.texelV;
    GLTexture* texture = p.texture;
    bool wide = p.textured;
    if (f.kind == VECTOR_FILL_SOLID) {
        s.innerColour = SolidColour(f.colour, p.colour, p.multiply, p.add);
        // With the default params the outer alpha works out as 0 while red, green and blue match
        // the inner colour, so the edge fades out across the fringe without changing hue.
        s.outerColour = SolidColour(f.colour, p.fringeBase, p.multiply, p.fringeAdd);
    } else if (f.kind == VECTOR_FILL_GRADIENT && part.fillColours.size() >= nV) {
        // Taken only when there is a colour for every vertex; a gradient with fewer falls through
        // to its ramp texture. Outer colours stay stale without a fringe, which is fine since
        // nothing then reads them.
        for (size_t i = 0; i < nV; ++i) {
            sc.innerColours[i] = SolidColour(part.fillColours[i], p.colour, p.multiply, p.add);
            if (fringe)
                sc.outerColours[i] = SolidColour(part.fillColours[i], p.fringeBase, p.multiply, p.fringeAdd);
        }
        s.innerColours = sc.innerColours.data();
        s.outerColours = sc.outerColours.data();
    } else if (f.kind == VECTOR_FILL_GRADIENT || f.kind == VECTOR_FILL_BITMAP) {
        FillTexture tex;
        // Only the fill and its fringe are dropped here; the part's line is still drawn.
        if (!TexturedFill(f, p, &tex, &s.uv)) return;
        texture = tex.native;
        // Forced on even without a user shader, because the 16-byte format cannot carry texture
        // coordinates.
        wide = true;
        s.uvFromVertex = true;
        s.raw = part.fillVertices.data();
        s.offsets = part.fillFringeOffsets.data();
        s.fringeWidth = p.fringeWidth;
        s.innerColour = TexturedColour(p.colour, p.multiply, p.add);
        s.outerColour = TexturedColour(p.fringeBase, p.multiply, p.fringeAdd);
    } else {
        return;
    }
    Emit(part.fillFringeEdges, part.fillTriangles, fringe, wide, wide ? texture : nullptr, s);
}

void DrawLine(const VectorPart& part, uint32_t colour, const VectorDrawParams& p, const Affine& m,
              Scratch& sc) {
    const size_t nLV = std::min<size_t>(part.lineVertices.size() / 2, kVectorMaxPartVertices);
    // Overwrites the positions of the part's fill, which DrawFill has already copied into the
    // batch.
    Transform(m, part.lineVertices.data(), nLV, sc.inner.data());
    const bool fringe = p.antiAlias && !part.lineFringeOffsets.empty() && !part.lineFringeEdges.empty();
    if (fringe) {
        // An outer vertex is built on the inner one of the same index, so offsets beyond the
        // line's vertices are left out.
        const size_t nO =
            std::min(std::min<size_t>(part.lineFringeOffsets.size() / 2, kVectorMaxPartVertices), nLV);
        TransformOuter(m, sc.inner.data(), part.lineFringeOffsets.data(), nO, p.fringeWidth, sc.outer.data());
    }
    Source s;
    s.inner = sc.inner.data();
    s.outer = sc.outer.data();
    s.z = g_DrawDepth;
    s.texelU = p.texelU;
    s.texelV = p.texelV;
    s.innerColour = SolidColour(colour, p.colour, p.multiply, p.add);
    s.outerColour = SolidColour(colour, p.fringeBase, p.multiply, p.fringeAdd);
    Emit(part.lineFringeEdges, part.lineTriangles, fringe, p.textured, p.textured ? p.texture : nullptr, s);
}

} // namespace

void Vector_DrawShape(const VectorShape& shape, const VectorDrawParams& p) {
    Scratch& sc = TheScratch();
    const Affine m = AffineOf(p.matrix);
    for (const VectorSubshape& sub : shape.subshapes) {
        for (const VectorPart& part : sub.parts) {
            // A style index that is negative or past the list means no fill, and the part may
            // still have a line.
            const bool hasFill = part.fillStyle >= 0 && size_t(part.fillStyle) < sub.fillStyles.size() &&
                                 !part.fillTriangles.empty();
            if (hasFill) {
                const size_t nV = part.fillVertices.size() / 2;
                if (nV > size_t(kVectorMaxPartVertices)) {
                    g_MainConsole->Output("SWF/Vector subshape has too many verts!!\n");
                    continue;
                }
                // The offset count matters only with anti-aliasing on, since the outer array is
                // not written otherwise.
                const size_t nO = part.fillFringeOffsets.size() / 2;
                const bool fringe = p.antiAlias && nO != 0;
                if (fringe && nO > size_t(kVectorMaxPartVertices)) {
                    g_MainConsole->Output("SWF/Vector subshape has too many aa verts!!\n");
                    continue;
                }
                // Has to come before TransformOuter, which adds its offsets to these results.
                Transform(m, part.fillVertices.data(), nV, sc.inner.data());
                if (fringe)
                    TransformOuter(m, sc.inner.data(), part.fillFringeOffsets.data(), std::min(nO, nV),
                                   p.fringeWidth, sc.outer.data());
                DrawFill(part, sub.fillStyles[size_t(part.fillStyle)], p,
                         fringe && !part.fillFringeEdges.empty(), sc);
            }
            // Comes after the fill, so the line follows it in the batch, and both share the
            // scratch arrays in turn.
            if (part.lineStyle >= 0 && size_t(part.lineStyle) < sub.lineColours.size() &&
                !part.lineTriangles.empty())
                DrawLine(part, sub.lineColours[size_t(part.lineStyle)], p, m, sc);
        }
    }
}

void Vector_SetSWFAntiAlias(bool on) {
    g_SWFAntiAlias = on;
}
bool Vector_GetSWFAntiAlias() {
    return g_SWFAntiAlias;
}
void Vector_SetSVGAntiAlias(bool on) {
    g_SVGAntiAlias = on;
}
bool Vector_GetSVGAntiAlias() {
    return g_SVGAntiAlias;
}
// The getter returns the clamped value, so a level set to 2.5 reads back as 1.
void Vector_SetSWFAntiAliasLevel(float level) {
    g_SWFAntiAliasLevel = ClampLevel(level);
}
float Vector_GetSWFAntiAliasLevel() {
    return g_SWFAntiAliasLevel;
}
// Leaves the on/off flag alone: a level of 0 does not make Vector_GetSVGAntiAlias return false.
void Vector_SetSVGAntiAliasLevel(float level) {
    g_SVGAntiAliasLevel = ClampLevel(level);
}
float Vector_GetSVGAntiAliasLevel() {
    return g_SVGAntiAliasLevel;
}
