// The sprite draw operations: each selects the frame, culls the full and simple draws against the
// view frustum, and hands the frame to the drawing of its kind: texture-page entries (or the
// sprite's own textures) for bitmaps, the vector, skeleton and nine-slice entry points for the rest.
// Nothing here builds vertices itself, and a culled sprite reserves none.
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Value/Error.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

float Radians(float degrees) {
    return degrees * kPi / 180.0f;
}

const char* NameOf(const CSprite* s) {
    return s->m_pName != nullptr ? s->m_pName : "";
}

void NotLoaded(const CSprite* s) {
    g_MainConsole->Output("Error: Texture page for %s is not loaded\n", NameOf(s));
}

void Failed(const char* format, const CSprite* s) {
    g_MainConsole->Output(format, NameOf(s));
}

// floor(subimg) taken modulo count into [0, count), in floating point so that no value out of the
// int range is converted; a non-finite subimg is frame 0. A subimg already in range (the usual case)
// is its own floor.
int32_t WrapFrame(float subimg, int32_t count) {
    if (subimg >= 0.0f && subimg < float(count)) return int32_t(subimg);
    if (!std::isfinite(subimg)) return 0;
    double r = std::fmod(std::floor(double(subimg)), double(count));
    if (r < 0.0) r += double(count);
    if (!(r < double(count))) r = 0.0;
    return int32_t(r);
}

// subimg truncated towards zero, reduced modulo count (keeping its sign) when it is out of range:
// what the vector drawing wraps against its own frame count.
int32_t TruncatedFrame(float subimg, int32_t count) {
    if (!std::isfinite(subimg)) return 0;
    double t = std::trunc(double(subimg));
    if (std::fabs(t) >= double(count)) t = std::fmod(t, double(count));
    return int32_t(t);
}

// Steps 1 and 2 of every draw: a sprite without frames, or a negative subimg on a sprite driven by a
// sequence, draws nothing.
bool Drawable(const CSprite* s, float subimg, bool sequenceTest) {
    if (s->m_frameCount < 1) return false;
    return !(sequenceTest && s->m_pSequence != nullptr && subimg < 0.0f);
}

bool NineSliceOn(const CSprite* s) {
    return s->m_kind == SPRITE_KIND_BITMAP && s->m_pNineSlice != nullptr && s->m_pNineSlice->m_enabled;
}

void RefuseNineSlice() {
    QxError_NoArgs("This function can't be used to draw sprites that have nine-slice drawing enabled");
}

// The larger of a and b as fmax gives it (a NaN loses to a number), without the library call.
float Larger(float a, float b) {
    return a < b || a != a ? b : a;
}

// The largest scale of a draw, for its bounding radius.
float LargerScale(float xscale, float yscale) {
    return Larger(std::fabs(xscale), std::fabs(yscale));
}

// Whether a sphere of radius (before the world matrix's scale) about (x, y) at the draw depth lies
// outside the view frustum. Always false while sprite culling is off.
bool Culled(float x, float y, float radius) {
    if (!g_SpriteCullEnabled) return false;
    const float* m = g_GraphicsDevice.matrices[MATRIX_WORLD];
    // The largest column length, with one square root: the largest squared length's. A NaN length
    // loses to the others.
    const float k0 = m[0] * m[0] + m[4] * m[4] + m[8] * m[8];
    const float k1 = m[1] * m[1] + m[5] * m[5] + m[9] * m[9];
    const float k2 = m[2] * m[2] + m[6] * m[6] + m[10] * m[10];
    const float k = std::sqrt(Larger(Larger(k0, k1), k2));
    const float z = g_DrawDepth;
    const float cx = x * m[0] + y * m[4] + z * m[8] + m[12];
    const float cy = x * m[1] + y * m[5] + z * m[9] + m[13];
    const float cz = x * m[2] + y * m[6] + z * m[10] + m[14];
    // The planes are rebuilt only after the view or projection changed.
    const float* planes = g_GraphicsDevice.frustumDirty ? GR_D3D_GetFrustum() : &g_FrustumPlanes[0][0];
    return !Frustum_SphereVisible(planes, cx, cy, cz, k * radius);
}

int32_t TextureOf(const CSprite* s, int32_t frame) {
    return frame < s->m_textureCount ? s->m_pTextures[frame] : -1;
}

// Clears the current skeleton instance however the draw ends.
class SkeletonInstanceScope {
public:
    explicit SkeletonInstanceScope(CInstance* instance) { g_SkeletonCurrentInstance = instance; }
    ~SkeletonInstanceScope() { g_SkeletonCurrentInstance = nullptr; }
    SkeletonInstanceScope(const SkeletonInstanceScope&) = delete;
    SkeletonInstanceScope& operator=(const SkeletonInstanceScope&) = delete;
};

// The instance's unwrapped animation position for its skeleton; the wrap offset is used up.
float TakeSkeletonFrame(CInstance* instance) {
    const float frame = instance->GetImageIndex() + instance->m_wrappedFrames;
    instance->m_wrappedFrames = 0.0f;
    return frame;
}

// Copies of one vector image covering the area: the frame of a vector sprite, or (shape) the
// shape of a vector-shape sprite.
void TileVector(CSprite* s, bool shape, int32_t frame, uint32_t colour, bool htiled, bool vtiled, float x, float y,
                float xscale, float yscale, float left, float top, float areaWidth, float areaHeight, float alpha) {
    if (xscale == 0.0f || yscale == 0.0f) return;
    const float w = std::fabs(xscale) * float(s->m_width);
    const float h = std::fabs(yscale) * float(s->m_height);
    const float xo = float(s->m_xOrigin), yo = float(s->m_yOrigin);
    float ox = xo * xscale;
    if (ox < 0.0f) ox += w;
    float oy = yo * yscale;
    if (oy < 0.0f) oy += h;
    if (!htiled) left = 0.0f;
    if (!vtiled) top = 0.0f;
    float sx = x - left - ox;
    if (w > 0.0f && (sx < 0.0f || sx >= w)) sx = std::fmod(std::fmod(sx, w) + w, w);
    float sy = y - top - oy;
    if (h > 0.0f && (sy < 0.0f || sy >= h)) sy = std::fmod(std::fmod(sy, h) + h, h);
    const double columns = htiled ? std::ceil(double(areaWidth) / double(w)) + 1.0 : 1.0;
    const double rows = vtiled ? std::ceil(double(areaHeight) / double(h)) + 1.0 : 1.0;
    // NaN counts fail both tests; a tiling past the per-draw limit draws nothing.
    if (!(columns > 0.0) || !(rows > 0.0) || columns * rows > double(kMaxTilesPerDraw)) return;
    const float x0 = left + ox + (sx > 0.0f ? sx - w : sx);
    const float y0 = top + oy + (sy > 0.0f ? sy - h : sy);
    for (int32_t r = 0; r < int32_t(rows); ++r) {
        for (int32_t c = 0; c < int32_t(columns); ++c) {
            const float px = x0 + float(c) * w, py = y0 + float(r) * h;
            if (shape)
                g_SpriteKindCalls.drawSVG(s, colour, xo, yo, px, py, xscale, yscale, 0.0f, alpha);
            else
                g_SpriteKindCalls.drawSWFFrame(s, frame, colour, xo, yo, px, py, xscale, yscale, 0.0f, alpha);
        }
    }
}

// The transformed draw of a frame shared by Draw and DrawInstance once skeletons are handled: culling,
// then the kind's own drawing; the two messages name a failed page-entry and texture draw.
void DrawTransformed(CSprite* s, float subimg, uint32_t colour, float x, float y, float xscale, float yscale,
                     float angle, float alpha, const char* entryFailed, const char* textureFailed) {
    if (Culled(x, y, float(s->m_radius) * LargerScale(xscale, yscale))) return;
    const int32_t frame = WrapFrame(subimg, s->m_frameCount);
    const float xo = float(s->m_xOrigin), yo = float(s->m_yOrigin);
    if (NineSliceOn(s)) {
        g_SpriteKindCalls.drawNineSlice(s->m_pNineSlice, s, frame, colour, true, x, y,
                                        float(s->m_width) * xscale, float(s->m_height) * yscale, angle, alpha);
    } else if (s->m_kind == SPRITE_KIND_VECTOR) {
        g_SpriteKindCalls.drawSWFFrame(s, frame, colour, xo, yo, x, y, xscale, yscale, angle, alpha);
    } else if (s->m_kind == SPRITE_KIND_VECTOR_SHAPE) {
        g_SpriteKindCalls.drawSVG(s, colour, xo, yo, x, y, xscale, yscale, angle, alpha);
    } else if (s->m_ppFrames != nullptr) {
        uint8_t* tpe = s->m_ppFrames[frame];
        if (tpe == nullptr) return NotLoaded(s);
        if (!GR_TPE_Draw(tpe, colour, xo, yo, x, y, xscale, yscale, Radians(angle), alpha)) Failed(entryFailed, s);
    } else if (!GR_Texture_Draw(TextureOf(s, frame), colour, xo, yo, x, y, xscale, yscale, Radians(angle),
                                alpha)) {
        Failed(textureFailed, s);
    }
}

} // namespace

void CSprite::Draw(uint32_t colour, float subimg, float x, float y, float xscale, float yscale, float angle,
                   float alpha) {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_SPRITE_DRAW);
    if (!Drawable(this, subimg, true)) return;
    if (m_kind == SPRITE_KIND_SKELETON) {
        g_SpriteKindCalls.drawSkeleton(m_pSkeleton, colour, this, subimg, x, y, xscale, yscale, angle, alpha);
        return;
    }
    DrawTransformed(this, subimg, colour, x, y, xscale, yscale, angle, alpha, "Error attempting to draw sprite %s\n",
                    "Error attempting to draw sprite %s\n");
}

void CSprite::DrawInstance(CInstance* inst) {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_SPRITE_DRAW);
    const float subimg = inst->GetImageIndex();
    if (!Drawable(this, subimg, false)) return;
    const float x = inst->m_x, y = inst->m_y;
    const float xscale = inst->m_imageXScale, yscale = inst->m_imageYScale;
    const float angle = inst->m_imageAngle, alpha = inst->m_imageAlpha;
    const uint32_t colour = uint32_t(inst->m_imageBlend);
    if (m_kind == SPRITE_KIND_SKELETON) {
        const float frame = TakeSkeletonFrame(inst);
        SkeletonInstanceScope current(inst);
        g_SpriteKindCalls.drawSkeleton(m_pSkeleton, colour, this, frame, x, y, xscale, yscale, angle, alpha);
        return;
    }
    DrawTransformed(this, subimg, colour, x, y, xscale, yscale, angle, alpha,
                    "Error attempting to draw sprite (3) %s\n", "Error attempting to draw sprite (4) %s\n");
}

namespace {

// The simple draws share everything but the skeleton frame and the messages.
void DrawSimpleAt(CSprite* s, int32_t frame, float x, float y, const char* entryError,
                  const char* textureError) {
    const float xo = float(s->m_xOrigin), yo = float(s->m_yOrigin);
    if (NineSliceOn(s)) {
        g_SpriteKindCalls.drawNineSlice(s->m_pNineSlice, s, frame, kWhite, true, x, y, float(s->m_width),
                                        float(s->m_height), 0.0f, 1.0f);
    } else if (s->m_kind == SPRITE_KIND_VECTOR) {
        g_SpriteKindCalls.drawSWFFrame(s, frame, kWhite, xo, yo, x, y, 1.0f, 1.0f, 0.0f, 1.0f);
    } else if (s->m_kind == SPRITE_KIND_VECTOR_SHAPE) {
        g_SpriteKindCalls.drawSVG(s, kWhite, xo, yo, x, y, 1.0f, 1.0f, 0.0f, 1.0f);
    } else if (s->m_ppFrames != nullptr) {
        uint8_t* tpe = s->m_ppFrames[frame];
        if (tpe == nullptr) return NotLoaded(s);
        if (!GR_TPE_DrawSimple(tpe, x - xo, y - yo)) Failed(entryError, s);
    } else if (!GR_Texture_DrawSimple(TextureOf(s, frame), x - xo, y - yo)) {
        Failed(textureError, s);
    }
}

} // namespace

void CSprite::DrawSimple(float subimg, float x, float y) {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_SPRITE_DRAW_SIMPLE);
    if (!Drawable(this, subimg, true)) return;
    if (m_kind == SPRITE_KIND_SKELETON) {
        g_SpriteKindCalls.drawSkeleton(m_pSkeleton, kWhite, this, subimg, x, y, 1.0f, 1.0f, 0.0f, 1.0f);
        return;
    }
    if (Culled(x, y, float(m_radius))) return;
    DrawSimpleAt(this, WrapFrame(subimg, m_frameCount), x, y, "Error attempting to draw sprite (7) %s\n",
                 "Error attempting to draw sprite (6) %s\n");
}

void CSprite::DrawInstanceSimple(CInstance* inst) {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_SPRITE_DRAW_SIMPLE);
    const float subimg = inst->GetImageIndex();
    if (!Drawable(this, subimg, false)) return;
    const float x = inst->m_x, y = inst->m_y;
    if (m_kind == SPRITE_KIND_SKELETON) {
        const float frame = TakeSkeletonFrame(inst);
        SkeletonInstanceScope current(inst);
        g_SpriteKindCalls.drawSkeleton(m_pSkeleton, kWhite, this, frame, x, y, 1.0f, 1.0f, 0.0f, 1.0f);
        return;
    }
    if (Culled(x, y, float(m_radius))) return;
    DrawSimpleAt(this, WrapFrame(subimg, m_frameCount), x, y, "Error attempting to draw sprite (9) %s\n",
                 "Error attempting to draw sprite (8) %s\n");
}

void CSprite::DrawPos(uint32_t colour, float subimg, float x1, float y1, float x2, float y2, float x3,
                      float y3, float x4, float y4, float alpha) {
    if (!Drawable(this, subimg, true)) return;
    if (NineSliceOn(this)) return RefuseNineSlice();
    // Whatever the kind, only a sprite with texture-page entries is drawn here.
    if (m_ppFrames == nullptr) return;
    uint8_t* tpe = m_ppFrames[WrapFrame(subimg, m_frameCount)];
    if (tpe == nullptr) return NotLoaded(this);
    if (!GR_TPE_DrawPos(tpe, colour, x1, y1, x2, y2, x3, y3, x4, y4, alpha))
        Failed("Error attempting to draw sprite (5) %s\n", this);
}

void CSprite::DrawStretched(uint32_t colour, float subimg, float x, float y, float w, float h, float alpha) {
    if (!Drawable(this, subimg, true)) return;
    if (!(w > 0.0f) || !(h > 0.0f) || m_width <= 0 || m_height <= 0) return;
    const float xscale = w / float(m_width), yscale = h / float(m_height);
    const int32_t frame = WrapFrame(subimg, m_frameCount);
    if (NineSliceOn(this)) {
        g_SpriteKindCalls.drawNineSlice(m_pNineSlice, this, frame, colour, false, x, y, w, h, 0.0f, alpha);
    } else if (m_kind == SPRITE_KIND_VECTOR) {
        g_SpriteKindCalls.drawSWFFrame(this, TruncatedFrame(subimg, m_frameCount), colour, 0.0f, 0.0f, x, y,
                                       xscale, yscale, 0.0f, alpha);
    } else if (m_kind == SPRITE_KIND_VECTOR_SHAPE) {
        g_SpriteKindCalls.drawSVG(this, colour, 0.0f, 0.0f, x, y, xscale, yscale, 0.0f, alpha);
    } else if (m_ppFrames != nullptr) {
        // Skeleton sprites have no branch of their own here: their frames draw as a bitmap's.
        uint8_t* tpe = m_ppFrames[frame];
        if (tpe == nullptr) return NotLoaded(this);
        if (!GR_TPE_Draw(tpe, colour, 0.0f, 0.0f, x, y, xscale, yscale, 0.0f, alpha))
            Failed("Error attempting to draw sprite (10) %s\n", this);
    } else if (!GR_Texture_Draw(TextureOf(this, frame), colour, 0.0f, 0.0f, x, y, xscale, yscale, 0.0f,
                                alpha)) {
        Failed("Error attempting to draw sprite (11) %s\n", this);
    }
}

void CSprite::DrawPart(uint32_t colour, float subimg, float left, float top, float width, float height,
                       float x, float y, float xscale, float yscale, float alpha) {
    if (!Drawable(this, subimg, true)) return;
    if (NineSliceOn(this)) return RefuseNineSlice();
    if (m_kind != SPRITE_KIND_BITMAP) return;
    const int32_t frame = WrapFrame(subimg, m_frameCount);
    if (m_ppFrames != nullptr) {
        uint8_t* tpe = m_ppFrames[frame];
        if (tpe == nullptr) return NotLoaded(this);
        if (!GR_TPE_DrawPart(tpe, colour, left, top, width, height, x, y, xscale, yscale, 0.0f, alpha))
            Failed("Error attempting to draw sprite (12) %s\n", this);
    } else if (!GR_Texture_DrawPart(TextureOf(this, frame), colour, left, top, width, height, x, y, xscale,
                                    yscale, 0.0f, alpha)) {
        Failed("Error attempting to draw sprite (13) %s\n", this);
    }
}

void CSprite::DrawGeneral(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float subimg, float left,
                          float top, float width, float height, float x, float y, float xscale, float yscale,
                          float angle, float alpha) {
    if (!Drawable(this, subimg, true)) return;
    if (NineSliceOn(this)) return RefuseNineSlice();
    if (m_kind != SPRITE_KIND_BITMAP) return;
    // The part's own box, turned about its top-left corner, decides the culling.
    const float w = width * xscale, h = height * yscale;
    const float theta = Radians(angle);
    const float c = std::cos(theta), s = std::sin(theta);
    if (Culled(x + (w * c + h * s) / 2.0f, y + (h * c - w * s) / 2.0f, std::sqrt(w * w + h * h) / 2.0f))
        return;
    const int32_t frame = WrapFrame(subimg, m_frameCount);
    if (m_ppFrames != nullptr) {
        uint8_t* tpe = m_ppFrames[frame];
        if (tpe == nullptr) return NotLoaded(this);
        if (!GR_TPE_DrawGeneral(tpe, c1, c2, c3, c4, left, top, width, height, x, y, xscale, yscale, theta,
                                alpha))
            Failed("Error attempting to draw sprite (14) %s\n", this);
    } else if (!GR_Texture_DrawGeneral(TextureOf(this, frame), c1, c2, c3, c4, left, top, width, height, x, y,
                                       xscale, yscale, theta, alpha)) {
        Failed("Error attempting to draw sprite (15) %s\n", this);
    }
}

void CSprite::DrawTiled(bool htiled, bool vtiled, uint32_t colour, float subimg, float x, float y,
                        float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                        float areaHeight, float alpha) {
    if (!Drawable(this, subimg, true)) return;
    if (NineSliceOn(this)) return RefuseNineSlice();
    if (m_kind == SPRITE_KIND_VECTOR) {
        DrawSWFFrameTiled(htiled, vtiled, TruncatedFrame(subimg, m_frameCount), colour, x, y, xscale, yscale,
                          areaLeft, areaTop, areaWidth, areaHeight, alpha);
        return;
    }
    if (m_kind == SPRITE_KIND_VECTOR_SHAPE) {
        DrawSVGTiled(htiled, vtiled, colour, x, y, xscale, yscale, areaLeft, areaTop, areaWidth, areaHeight,
                     alpha);
        return;
    }
    const int32_t frame = WrapFrame(subimg, m_frameCount);
    const float xo = float(m_xOrigin), yo = float(m_yOrigin);
    if (m_ppFrames != nullptr) {
        // Page entries tile over the renderer's culling rectangle, not the given area.
        uint8_t* tpe = m_ppFrames[frame];
        if (tpe == nullptr) return NotLoaded(this);
        if (!GR_TPE_DrawTiled(tpe, htiled, vtiled, colour, xo, yo, x, y, xscale, yscale, alpha))
            Failed("Error attempting to draw sprite (16) %s\n", this);
    } else if (!GR_Texture_DrawTiled(TextureOf(this, frame), htiled, vtiled, colour, xo, yo, x, y, xscale,
                                     yscale, areaLeft, areaTop, areaWidth, areaHeight, alpha)) {
        Failed("Error attempting to draw sprite (17) %s\n", this);
    }
}

void CSprite::DrawSWFFrameTiled(bool htiled, bool vtiled, int32_t frame, uint32_t colour, float x, float y,
                                float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                                float areaHeight, float alpha) {
    TileVector(this, false, frame, colour, htiled, vtiled, x, y, xscale, yscale, areaLeft, areaTop, areaWidth,
               areaHeight, alpha);
}

void CSprite::DrawSVGTiled(bool htiled, bool vtiled, uint32_t colour, float x, float y, float xscale,
                           float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                           float alpha) {
    TileVector(this, true, 0, colour, htiled, vtiled, x, y, xscale, yscale, areaLeft, areaTop, areaWidth,
               areaHeight, alpha);
}
