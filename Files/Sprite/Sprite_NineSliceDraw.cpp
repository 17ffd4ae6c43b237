// Drawing a sprite frame cut into nine cells. Both paths share the layout: the corners keep their size,
// the edges and the centre take what is left of the target (a target smaller than the borders cuts
// the columns or rows instead), and every point is placed relative to the pivot, mirrored by a negative
// target size, turned and moved. The stretched path writes its 54 vertices straight into the batch;
// the tiled path keeps its triangles on the settings and only moves them on later draws.
#include <emmintrin.h>

#include <cmath>
#include <utility>

#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"

namespace {

struct TexVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(TexVertex) == 24, "the batch reads 24-byte textured vertices");

// Where a frame's pixels lie: its content rectangle in frame pixels, and how a frame x or y becomes a
// texture coordinate.
struct FrameSource {
    GLTexture* native = nullptr;
    float contentX = 0, contentY = 0, contentW = 0, contentH = 0;
    float pageX = 0, pageY = 0;   // the content's top-left on the page
    float pagePerContentX = 1, pagePerContentY = 1; // page size over content size
    float invTextureW = 0, invTextureH = 0;
    float U(float x) const { return ((x - contentX) * pagePerContentX + pageX) * invTextureW; }
    float V(float y) const { return ((y - contentY) * pagePerContentY + pageY) * invTextureH; }
};

bool ResolveFrame(const CSprite* sprite, int32_t frame, FrameSource* out) {
    if (sprite->m_ppFrames != nullptr) {
        const uint8_t* tpe = sprite->m_ppFrames[frame];
        if (tpe == nullptr) return false;
        const TexturePageEntryFields f = GR_Texture_ReadPageEntry(tpe);
        const TextureEntry* e = GR_TPE_PageTexture(f);
        if (e == nullptr || e->native == nullptr) return false;
        out->native = e->native;
        out->contentX = f.xOffset;
        out->contentY = f.yOffset;
        out->contentW = f.cropWidth;
        out->contentH = f.cropHeight;
        out->pageX = f.x;
        out->pageY = f.y;
        // The page may hold the content scaled; an empty size on either side reads as 1:1.
        if (f.w != 0 && f.cropWidth != 0) out->pagePerContentX = float(f.w) / float(f.cropWidth);
        if (f.h != 0 && f.cropHeight != 0) out->pagePerContentY = float(f.h) / float(f.cropHeight);
        out->invTextureW = e->invTextureWidth;
        out->invTextureH = e->invTextureHeight;
        return true;
    }
    // A frame that is a texture of its own: the whole sprite, at the texture's top-left.
    const int32_t index = frame < sprite->m_textureCount ? sprite->m_pTextures[frame] : -1;
    if (!GR_Texture_EnsureLoaded(index, false, false, false, true)) return false;
    const TextureEntry* e = GR_Texture_Get(index, false, false, false, true);
    if (e == nullptr || e->native == nullptr) return false;
    out->native = e->native;
    out->contentW = float(sprite->m_width);
    out->contentH = float(sprite->m_height);
    out->invTextureW = e->invTextureWidth;
    out->invTextureH = e->invTextureHeight;
    return true;
}

// One axis of the grid: source edges in frame pixels and destination edges from the target's edge,
// both before mirroring.
struct Axis {
    float src[4];
    float dst[4];
    float scale; // of the centre
};

// Borders near and far of a frame `size` wide drawn `target` wide (target >= 0).
[[gnu::always_inline]] inline Axis LayOut(int32_t nearBorder, int32_t farBorder, int32_t size, float target) {
    const float a = float(nearBorder), b = float(farBorder);
    const float centre = float(size) - a - b;
    float kept = a, keptFar = b, scale = 0.0f;
    if (a > target) {
        kept = target;
        keptFar = 0.0f;
    } else if (target < a + b) {
        keptFar = target - a;
    } else if (centre != 0.0f) {
        // A centre of no size draws as nothing rather than dividing by it.
        scale = (target - a - b) / centre;
    }
    Axis axis;
    axis.scale = scale;
    axis.src[0] = 0.0f;
    axis.src[1] = kept;
    axis.src[2] = kept + centre;
    axis.src[3] = kept + centre + keptFar;
    axis.dst[0] = 0.0f;
    axis.dst[1] = kept;
    axis.dst[2] = kept + scale * centre;
    axis.dst[3] = axis.dst[2] + keptFar;
    return axis;
}

// Moves a point given relative to the pivot (mirroring applied) to the screen.
struct NineSlicePlacement {
    float x, y;   // the pivot
    float ox, oy; // the origin's displacement
    float c, s;   // the turn
    bool turned;
    float z;
    uint32_t colour;
    float X(float px, float py) const { return turned ? x + (px - ox) * c + (py - oy) * s : x - ox + px; }
    float Y(float px, float py) const { return turned ? y - (px - ox) * s + (py - oy) * c : y - oy + py; }
};

NineSlicePlacement MakePlacement(const CSprite* sprite, bool originApplied, float x, float y,
                                 float targetWidth, float targetHeight, float angle, float alpha,
                                 uint32_t colour) {
    const float w = std::fabs(targetWidth), h = std::fabs(targetHeight);
    const float sx = targetWidth < 0.0f ? -1.0f : 1.0f, sy = targetHeight < 0.0f ? -1.0f : 1.0f;
    NineSlicePlacement p{};
    p.x = x;
    p.y = y;
    if (originApplied) {
        p.ox = sprite->m_width != 0 ? sx * float(sprite->m_xOrigin) * w / float(sprite->m_width) : 0.0f;
        p.oy = sprite->m_height != 0 ? sy * float(sprite->m_yOrigin) * h / float(sprite->m_height) : 0.0f;
    }
    p.turned = angle != 0.0f;
    if (p.turned) {
        const float radians = angle * 3.1415927f / 180.0f;
        p.c = std::cos(radians);
        p.s = std::sin(radians);
    }
    p.z = g_DrawDepth;
    float a = std::trunc(alpha * 255.0f);
    if (!(a > 0.0f)) a = 0.0f;
    if (a > 255.0f) a = 255.0f;
    p.colour = uint32_t(a) << 24 | (colour & 0xFFFFFFu);
    return p;
}

// The six corners of a quad in drawing order: TL, TR, BL, BL, TR, BR; with exactly one size mirrored
// BL, TR, TL, BR, TR, BL, so that the winding on screen stays the same. Indices into TL, TR, BL, BR.
constexpr int32_t kQuadOrder[2][6] = {{0, 1, 2, 2, 1, 3}, {2, 1, 0, 3, 1, 2}};

bool OneMirrored(float targetWidth, float targetHeight) {
    return (targetWidth < 0.0f) != (targetHeight < 0.0f);
}

// The 54 vertices of the nine stretched cells, row by row, left to right, in each drawing order: the
// grid point (row * 4 + column) of each.
struct CellVertices {
    uint8_t point[54];
};
constexpr CellVertices MakeCellVertices(int32_t order) {
    CellVertices t{};
    const int32_t columnOf[4] = {0, 1, 0, 1}, rowOf[4] = {0, 0, 1, 1}; // TL, TR, BL, BR
    int32_t k = 0;
    for (int32_t r = 0; r < 3; ++r) {
        for (int32_t c = 0; c < 3; ++c) {
            for (int32_t q = 0; q < 6; ++q, ++k) {
                const int32_t corner = kQuadOrder[order][q];
                const int32_t i = c + columnOf[corner], j = r + rowOf[corner];
                t.point[k] = uint8_t(j * 4 + i);
            }
        }
    }
    return t;
}
constexpr CellVertices kCellVertices[2] = {MakeCellVertices(0), MakeCellVertices(1)};

float Clamp(float value, float low, float high) {
    return value < low ? low : (value > high ? high : value);
}

int32_t CellMode(const CNineSliceData* s, int32_t row, int32_t column) {
    // Corners always stretch (their destination is their natural size).
    static const int32_t kModeOf[3][3] = {{-1, 1, -1}, {0, 4, 2}, {-1, 3, -1}};
    const int32_t which = kModeOf[row][column];
    return which < 0 ? NINESLICE_STRETCH : s->m_tileMode[which];
}

} // namespace

namespace {

constexpr int32_t kCachedFloats = 6;
static_assert(kCachedFloats * sizeof(float) == sizeof(TexVertex),
              "a cached vertex is laid out as the batch's");

// Appends one quad of the cache: destination corners relative to the pivot (mirroring applied) and
// the texture rectangle, in the drawing order of the mirroring.
struct CacheWriter {
    CNineSliceData* s;
    float sx, sy;
    int32_t order;
    void Quad(float x0, float y0, float x1, float y1, float uL, float vT, float uR, float vB) {
        if (s->m_vertexCount > s->m_vertexCapacity - 6) {
            int64_t capacity = s->m_vertexCapacity > 0 ? s->m_vertexCapacity : 1;
            while (capacity < int64_t(s->m_vertexCount) + 6) capacity *= 2;
            s->m_pVertices = static_cast<float*>(
                QX_REALLOC(s->m_pVertices, uint64_t(capacity) * kCachedFloats * sizeof(float)));
            s->m_vertexCapacity = int32_t(capacity);
        }
        const float px[4] = {sx * x0, sx * x1, sx * x0, sx * x1};
        const float py[4] = {sy * y0, sy * y0, sy * y1, sy * y1};
        const float pu[4] = {uL, uR, uL, uR};
        const float pv[4] = {vT, vT, vB, vB};
        float* out = s->m_pVertices + kCachedFloats * int64_t(s->m_vertexCount);
        for (int32_t k = 0; k < 6; ++k, out += kCachedFloats) {
            const int32_t c = kQuadOrder[order][k];
            out[0] = pu[c];
            out[1] = pv[c];
            out[2] = 0.0f;
            out[3] = px[c];
            out[4] = py[c];
            out[5] = 0.0f;
        }
        s->m_vertexCount += 6;
    }
};

// One source span [a, b] laid at destination [p, q] (same scale), cut to [lo, hi] of the source: the
// destination moves with the cut. False when nothing is left.
bool CutSpan(float* a, float* b, float* p, float* q, float lo, float hi) {
    const float k = *b > *a ? (*q - *p) / (*b - *a) : 0.0f;
    if (*a < lo) {
        *p += (lo - *a) * k;
        *a = lo;
    }
    if (*b > hi) {
        *q -= (*b - hi) * k;
        *b = hi;
    }
    return *b > *a && *q > *p;
}

} // namespace

bool CNineSliceData::Draw(CSprite* sprite, int32_t frame, uint32_t colour, bool originApplied, float x,
                          float y, float targetWidth, float targetHeight, float angle, float alpha) {
    if (sprite == nullptr || sprite->m_kind != SPRITE_KIND_BITMAP || sprite->m_frameCount < 1) return false;
    if (!std::isfinite(targetWidth) || !std::isfinite(targetHeight) || !std::isfinite(x) || !std::isfinite(y))
        return false;
    if (frame < 0 || frame >= sprite->m_frameCount) {
        frame %= sprite->m_frameCount;
        if (frame < 0) frame += sprite->m_frameCount;
    }
    FrameSource source;
    if (!ResolveFrame(sprite, frame, &source)) return false;
    const float w = std::fabs(targetWidth), h = std::fabs(targetHeight);
    const float sx = targetWidth < 0.0f ? -1.0f : 1.0f, sy = targetHeight < 0.0f ? -1.0f : 1.0f;
    const int32_t order = OneMirrored(targetWidth, targetHeight) ? 1 : 0;
    const NineSlicePlacement place =
        MakePlacement(sprite, originApplied, x, y, targetWidth, targetHeight, angle, alpha, colour);

    bool stretchOnly = true;
    for (int32_t mode : m_tileMode) stretchOnly = stretchOnly && mode == NINESLICE_STRETCH;
    if (stretchOnly) {
        const Axis cols = LayOut(m_left, m_right, sprite->m_width, w);
        const Axis rows = LayOut(m_top, m_bottom, sprite->m_height, h);
        // The source edges clamped to the content; the destination follows the clamped edges.
        float ex[4], ey[4], dx[4], dy[4];
        for (int32_t i = 0; i < 4; ++i) {
            ex[i] = Clamp(cols.src[i], source.contentX, source.contentX + source.contentW);
            ey[i] = Clamp(rows.src[i], source.contentY, source.contentY + source.contentH);
        }
        dx[0] = ex[0];
        dx[1] = ex[1];
        dx[2] = dx[1] + cols.scale * (ex[2] - ex[1]);
        dx[3] = dx[2] + (ex[3] - ex[2]);
        dy[0] = ey[0];
        dy[1] = ey[1];
        dy[2] = dy[1] + rows.scale * (ey[2] - ey[1]);
        dy[3] = dy[2] + (ey[3] - ey[2]);
        // The 4 x 4 grid placed once as whole vertices; the nine cells are then only copies of them.
        const CellVertices& cells = kCellVertices[order];
        TexVertex grid[16];
        float us[4], vs[4];
        for (int32_t i = 0; i < 4; ++i) {
            us[i] = source.U(ex[i]);
            vs[i] = source.V(ey[i]);
        }
        if (place.turned) {
            for (int32_t j = 0; j < 4; ++j) {
                for (int32_t i = 0; i < 4; ++i) {
                    const float px = sx * dx[i], py = sy * dy[j];
                    grid[j * 4 + i] =
                        TexVertex{us[i], vs[j], place.colour, place.X(px, py), place.Y(px, py), place.z};
                }
            }
        } else {
            const float bx = place.x - place.ox, by = place.y - place.oy;
            for (int32_t j = 0; j < 4; ++j)
                for (int32_t i = 0; i < 4; ++i)
                    grid[j * 4 + i] =
                        TexVertex{us[i], vs[j], place.colour, bx + sx * dx[i], by + sy * dy[j], place.z};
        }
        auto* v = static_cast<TexVertex*>(Graphics::AllocTriangleList(source.native, 24, 54));
        if (v == nullptr) return false;
        for (int32_t k = 0; k < 54; ++k) v[k] = grid[cells.point[k]];
        return true;
    }

    const bool reuse = !m_dirty && m_cacheWidth == targetWidth && m_cacheHeight == targetHeight &&
                       m_cacheSprite == sprite->m_index && m_cacheFrame == frame &&
                       m_cacheOriginApplied == originApplied;
    if (!reuse) {
        m_cacheWidth = targetWidth;
        m_cacheHeight = targetHeight;
        m_cacheSprite = sprite->m_index;
        m_cacheFrame = frame;
        m_cacheOriginApplied = originApplied;
        m_vertexCount = 0;
        m_dirty = false;
        const Axis cols = LayOut(m_left, m_right, sprite->m_width, w);
        const Axis rows = LayOut(m_top, m_bottom, sprite->m_height, h);
        const float contentRight = source.contentX + source.contentW;
        const float contentBottom = source.contentY + source.contentH;
        CacheWriter out{this, sx, sy, order};
        for (int32_t r = 0; r < 3; ++r) {
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t mode = CellMode(this, r, c);
                const float srcL = cols.src[c], srcR = cols.src[c + 1], srcT = rows.src[r],
                            srcB = rows.src[r + 1];
                const float dstL = cols.dst[c], dstR = cols.dst[c + 1], dstT = rows.dst[r],
                            dstB = rows.dst[r + 1];
                const float srcW = srcR - srcL, srcH = srcB - srcT;
                if (mode == NINESLICE_HIDE || !(srcW > 0.0f) || !(srcH > 0.0f)) continue;
                if (srcR <= source.contentX || srcL >= contentRight || srcB <= source.contentY ||
                    srcT >= contentBottom)
                    continue;
                if (mode == NINESLICE_STRETCH) {
                    float a = srcL, b = srcR, p = dstL, q = dstR;
                    float at = srcT, bt = srcB, pt = dstT, qt = dstB;
                    if (!CutSpan(&a, &b, &p, &q, source.contentX, contentRight) ||
                        !CutSpan(&at, &bt, &pt, &qt, source.contentY, contentBottom))
                        continue;
                    out.Quad(p, pt, q, qt, source.U(a), source.V(at), source.U(b), source.V(bt));
                    continue;
                }
                const bool tiled = mode == NINESLICE_REPEAT || mode == NINESLICE_MIRROR;
                const double columns = tiled ? std::ceil(double(dstR - dstL) / double(srcW)) : 1.0;
                const double rowCount = tiled ? std::ceil(double(dstB - dstT) / double(srcH)) : 1.0;
                if (!(columns > 0.0) || !(rowCount > 0.0) || columns * rowCount > double(kNineSliceMaxCopies))
                    continue;
                for (int32_t j = 0; j < int32_t(rowCount); ++j) {
                    for (int32_t i = 0; i < int32_t(columns); ++i) {
                        // A copy at natural size, cut at the cell's far edges and at the content.
                        float a = srcL, b = srcR, p = dstL + float(i) * srcW, q = p + srcW;
                        float at = srcT, bt = srcB, pt = dstT + float(j) * srcH, qt = pt + srcH;
                        if (q > dstR) {
                            b -= q - dstR;
                            q = dstR;
                        }
                        if (qt > dstB) {
                            bt -= qt - dstB;
                            qt = dstB;
                        }
                        if (!CutSpan(&a, &b, &p, &q, source.contentX, contentRight) ||
                            !CutSpan(&at, &bt, &pt, &qt, source.contentY, contentBottom))
                            continue;
                        float uL = source.U(a), uR = source.U(b), vT = source.V(at), vB = source.V(bt);
                        if (mode == NINESLICE_MIRROR && (i & 1) != 0) std::swap(uL, uR);
                        if (mode == NINESLICE_MIRROR && (j & 1) != 0) std::swap(vT, vB);
                        out.Quad(p, pt, q, qt, uL, vT, uR, vB);
                    }
                }
            }
        }
    }
    if (m_vertexCount < 3) return false;
    // In runs of at most a third of the batch's triangles per reservation.
    const int32_t run = (Graphics::MaxBatchVertices() / 3 / 3) * 3;
    for (int32_t first = 0; first < m_vertexCount; first += run) {
        const int32_t n = m_vertexCount - first < run ? m_vertexCount - first : run;
        auto* v = static_cast<TexVertex*>(Graphics::AllocTriangleList(source.native, 24, n));
        if (v == nullptr) return false;
        const float* in = m_pVertices + kCachedFloats * int64_t(first);
        const float z = place.z;
        const uint32_t word = place.colour;
        if (place.turned) {
            for (int32_t k = 0; k < n; ++k, in += kCachedFloats)
                v[k] = TexVertex{in[0], in[1], word, place.X(in[3], in[4]), place.Y(in[3], in[4]), z};
            continue;
        }
        // Unturned, two vertices are three lanes of four: the pivot and the depth are added where the
        // position and the depth lie (+0 elsewhere), and the colour ored into its zero.
        const float bx = place.x - place.ox, by = place.y - place.oy;
        const __m128 add0 = _mm_setr_ps(0.0f, 0.0f, 0.0f, bx), add1 = _mm_setr_ps(by, z, 0.0f, 0.0f);
        const __m128 add2 = _mm_setr_ps(0.0f, bx, by, z);
        const __m128 or0 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, int32_t(word), 0));
        const __m128 or2 = _mm_castsi128_ps(_mm_setr_epi32(int32_t(word), 0, 0, 0));
        auto* out = reinterpret_cast<float*>(v);
        int32_t k = 0;
        for (; k + 2 <= n; k += 2, in += 2 * kCachedFloats, out += 2 * kCachedFloats) {
            _mm_storeu_ps(out, _mm_or_ps(_mm_add_ps(_mm_loadu_ps(in), add0), or0));
            _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(in + 4), add1));
            _mm_storeu_ps(out + 8, _mm_or_ps(_mm_add_ps(_mm_loadu_ps(in + 8), add2), or2));
        }
        if (k < n) v[k] = TexVertex{in[0], in[1], word, bx + in[3], by + in[4], z};
    }
    return true;
}
