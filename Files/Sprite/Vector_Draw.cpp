// Drawing vector sprites: a kind-1 frame walks its placed objects and keeps its clip layers in the
// stencil buffer (each mask adds one where it covers, the objects under it draw where the stencil
// equals the number of masks active, and each mask takes its one off again when it ends); a kind-3
// shape is one such object without a timeline. Every render and sampler state touched is saved first
// and put back at the end.
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "Files/Base/Matrix.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Vector_Data.h"
#include "Files/Sprite/Vector_Shape.h"

namespace {

// The render-state values the mask passes use.
constexpr uint32_t kCompareEqual = 3;
constexpr uint32_t kCompareAlways = 8;
constexpr uint32_t kStencilKeep = 1;
constexpr uint32_t kStencilIncrement = 4;
constexpr uint32_t kStencilDecrement = 5;

constexpr int kSavedRenderStates[] = {RS_STENCIL_REF,  RS_STENCIL_ENABLE, RS_STENCIL_FUNC,
                                      RS_STENCIL_PASS, RS_COLOUR_WRITE,   RS_DEPTH_WRITE};

// The states a vector draw changes, as they were before it.
class SavedStates {
public:
    SavedStates() {
        for (size_t i = 0; i < std::size(kSavedRenderStates); ++i)
            m_render[i] = g_RenderStateManager.GetRenderState(kSavedRenderStates[i]);
        m_wrapU = g_RenderStateManager.GetSamplerState(0, SS_WRAP_U);
        m_wrapV = g_RenderStateManager.GetSamplerState(0, SS_WRAP_V);
    }
    ~SavedStates() {
        for (size_t i = 0; i < std::size(kSavedRenderStates); ++i)
            g_RenderStateManager.SetRenderState(kSavedRenderStates[i], m_render[i]);
        g_RenderStateManager.SetSamplerState(0, SS_WRAP_U, m_wrapU);
        g_RenderStateManager.SetSamplerState(0, SS_WRAP_V, m_wrapV);
    }
    SavedStates(const SavedStates&) = delete;
    SavedStates& operator=(const SavedStates&) = delete;
    uint32_t ColourWrite() const { return m_render[4]; }
    uint32_t DepthWrite() const { return m_render[5]; }

private:
    uint32_t m_render[std::size(kSavedRenderStates)] = {};
    uint32_t m_wrapU = 0, m_wrapV = 0;
};

void Identity(float* m) {
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(m, kIdentity, sizeof kIdentity);
}

// translate(-origin), scale, rotate, translate(x, y).
void PlacementMatrix(float* out, float ox, float oy, float sx, float sy, float angle, float x, float y) {
    float m[16], r[16];
    Identity(m);
    m[0] = sx;
    m[5] = sy;
    m[12] = -ox * sx;
    m[13] = -oy * sy;
    Matrix_BuildRotationZ(r, angle);
    Matrix_Multiply(out, m, r);
    out[12] += x;
    out[13] += y;
}

// Ramp space: scale(1/32768) then translate(0.5, 0.5).
void GradientTextureMatrix(float* out) {
    Identity(out);
    out[0] = out[5] = 1.0f / 32768.0f;
    out[12] = out[13] = 0.5f;
}

// The draw colour with its alpha byte, and the fringe's base colour without alpha.
void DrawColours(uint32_t colour, float alpha, uint32_t* withAlpha, uint32_t* fringeBase) {
    float a = std::trunc(alpha * 255.0f);
    if (!(a > 0.0f)) a = 0.0f;
    if (a > 255.0f) a = 255.0f;
    *withAlpha = (colour & 0xFFFFFFu) | uint32_t(a) << 24;
    *fringeBase = colour & 0xFFFFFFu;
}

// The fringe width in shape units that makes `level` pixels on the screen: the points (0, 0), (1, 0)
// and (0, 1) of shape space projected to the viewport; `level` when they do not project.
float FringeWidth(const float* full, float level) {
    float wvp[16], m[16];
    Graphics::GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, wvp);
    Matrix_Multiply(m, full, wvp);
    const float z = g_DrawDepth;
    float px[3], py[3];
    const float pts[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
        const float x = pts[k][0], y = pts[k][1];
        const float cx = x * m[0] + y * m[4] + z * m[8] + m[12];
        const float cy = x * m[1] + y * m[5] + z * m[9] + m[13];
        const float cw = x * m[3] + y * m[7] + z * m[11] + m[15];
        if (cw == 0.0f) return level;
        px[k] = cx / cw * float(g_Viewport[2]);
        py[k] = cy / cw * float(g_Viewport[3]);
    }
    const float ax = px[1] - px[0], ay = py[1] - py[0], bx = px[2] - px[0], by = py[2] - py[0];
    const float s = 0.5f * std::fmax(std::sqrt(ax * ax + ay * ay), std::sqrt(bx * bx + by * by));
    if (!(s > 0.0f) || !std::isfinite(s)) return level;
    return level / s;
}

// Sets the sprite's first-frame texture and its top-left texel when a user shader is set: solid
// fills then sample that texel.
void ConstantTexel(const CSprite* sprite, VectorDrawParams* p) {
    p->textured = false;
    if (g_ShaderManager.pendingId < 0 || sprite->m_ppFrames == nullptr || p->frameEntries <= 0 ||
        sprite->m_ppFrames[0] == nullptr)
        return;
    const TexturePageEntryFields f = GR_Texture_ReadPageEntry(sprite->m_ppFrames[0]);
    const TextureEntry* e = GR_TPE_PageTexture(f);
    if (e == nullptr || e->native == nullptr) return;
    p->textured = true;
    p->texture = e->native;
    p->texelU = float(f.x) * e->invTextureWidth;
    p->texelV = float(f.y) * e->invTextureHeight;
}

// One placed object: its matrix after the frame's, its colour transform, its fringe.
void DrawObject(const CSprite* sprite, const VectorObject& o, const float* frameMatrix,
                const float* gradientMatrix, uint32_t colour, uint32_t fringeBase, bool antiAlias) {
    const auto* items = static_cast<const VectorItems*>(sprite->m_pVectorItems);
    if (o.present == 0 || items == nullptr || o.item < 0 || size_t(o.item) >= items->items.size()) return;
    const VectorItem& item = items->items[size_t(o.item)];
    if (item.type != VECTOR_ITEM_SHAPE) return;
    VectorDrawParams p;
    Matrix_Multiply(p.matrix, o.matrix, frameMatrix);
    memcpy(p.gradientMatrix, gradientMatrix, sizeof p.gradientMatrix);
    p.antiAlias = antiAlias;
    if (antiAlias) p.fringeWidth = FringeWidth(p.matrix, Vector_GetSWFAntiAliasLevel());
    p.colour = colour;
    p.fringeBase = fringeBase;
    memcpy(p.multiply, o.multiply, sizeof p.multiply);
    memcpy(p.add, o.add, sizeof p.add);
    memcpy(p.fringeAdd, o.fringeAdd, sizeof p.fringeAdd);
    p.sprite = sprite;
    p.frameEntries = items->frameEntries;
    p.items = items;
    ConstantTexel(sprite, &p);
    Vector_DrawShape(item.shape, p);
}

} // namespace

bool CSprite::LoadSWF(const VectorInput& in, float xorig, float yorig, std::string* error) {
    if (in.base == nullptr) return false;
    return Vector_ReadBlock(this, in, true, xorig, yorig, error);
}

bool CSprite::LoadSVG(const VectorInput& in, float xorig, float yorig, std::string* error) {
    if (in.base == nullptr) return false;
    return Vector_ReadBlock(this, in, false, xorig, yorig, error);
}

void CSprite::DrawSWFFrame(int32_t frame, uint32_t colour, float xorig, float yorig, float x, float y,
                           float xscale, float yscale, float angle, float alpha) {
    const auto* timeline = static_cast<const VectorTimeline*>(m_pVectorTimeline);
    const auto* items = static_cast<const VectorItems*>(m_pVectorItems);
    if (items == nullptr || timeline == nullptr || timeline->frames.empty()) return;
    // The first frame's texture-page entry gives the texture solid fills sample under a user shader.
    if (m_ppFrames == nullptr || items->frameEntries <= 0 || m_ppFrames[0] == nullptr) return;
    const SavedStates saved;
    RenderStateManager& rs = g_RenderStateManager;
    uint32_t drawColour = 0, fringeBase = 0;
    DrawColours(colour, alpha, &drawColour, &fringeBase);
    const int32_t count = int32_t(timeline->frames.size());
    const VectorFrame& f = timeline->frames[size_t(((frame % count) + count) % count)];
    float frameMatrix[16], gradientMatrix[16];
    PlacementMatrix(frameMatrix, xorig / kVectorTwip, yorig / kVectorTwip, kVectorTwip * xscale,
                    kVectorTwip * yscale, angle, x, y);
    GradientTextureMatrix(gradientMatrix);
    const bool antiAlias = Vector_GetSWFAntiAlias();

    // The masks in force, innermost last.
    std::vector<const VectorObject*> masks;
    int32_t j = 0;
    auto drawMaskPass = [&](const VectorObject* mask, uint32_t pass) {
        rs.SetRenderState(RS_STENCIL_FUNC, kCompareAlways);
        rs.SetRenderState(RS_STENCIL_PASS, pass);
        rs.SetRenderState(RS_COLOUR_WRITE, 0);
        rs.SetRenderState(RS_DEPTH_WRITE, 0);
        DrawObject(this, *mask, frameMatrix, gradientMatrix, drawColour, fringeBase, false);
    };
    auto drawUnderMasks = [&]() {
        rs.SetRenderState(RS_STENCIL_REF, uint32_t(j));
        rs.SetRenderState(RS_STENCIL_FUNC, kCompareEqual);
        rs.SetRenderState(RS_STENCIL_PASS, kStencilKeep);
        rs.SetRenderState(RS_COLOUR_WRITE, saved.ColourWrite());
        rs.SetRenderState(RS_DEPTH_WRITE, saved.DepthWrite());
    };
    for (const VectorObject& o : f.objects) {
        while (j > 0 && masks.back()->clipDepth < o.depth) {
            drawMaskPass(masks.back(), kStencilDecrement);
            masks.pop_back();
            --j;
            drawUnderMasks();
        }
        if (o.clipDepth > 0) {
            rs.SetRenderState(RS_STENCIL_ENABLE, 1);
            masks.push_back(&o);
            ++j;
            drawMaskPass(&o, kStencilIncrement);
            drawUnderMasks();
        } else {
            if (j == 0) rs.SetRenderState(RS_STENCIL_ENABLE, 0);
            DrawObject(this, o, frameMatrix, gradientMatrix, drawColour, fringeBase, antiAlias);
        }
    }
    for (const VectorObject* mask : masks) drawMaskPass(mask, kStencilDecrement);
}

void CSprite::DrawSVG(uint32_t colour, float xorig, float yorig, float x, float y, float xscale, float yscale,
                      float angle, float alpha) {
    const auto* shape = static_cast<const VectorShape*>(m_pVectorShape);
    if (shape == nullptr) return;
    const SavedStates saved;
    VectorDrawParams p;
    DrawColours(colour, alpha, &p.colour, &p.fringeBase);
    PlacementMatrix(p.matrix, xorig, yorig, xscale, yscale, angle, x, y);
    GradientTextureMatrix(p.gradientMatrix);
    p.antiAlias = Vector_GetSVGAntiAlias();
    if (p.antiAlias) p.fringeWidth = FringeWidth(p.matrix, Vector_GetSVGAntiAliasLevel());
    for (int ch = 0; ch < 4; ++ch) p.multiply[ch] = 255;
    p.sprite = this;
    p.frameEntries = shape->frameEntries;
    if (m_ppFrames != nullptr) {
        ConstantTexel(this, &p);
    } else if (g_ShaderManager.pendingId >= 0) {
        // The batch's white texture (a null texture), sampled at its first texel.
        p.textured = true;
    }
    Vector_DrawShape(*shape, p);
}
