#include "Files/Particle/Particle_Draw.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Colour.h"
#include "Files/Base/Matrix.h"
#include "Files/Font/BuiltinImage.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr const char* kShapeImageNames[kParticleShapeCount] = {
    "pt_shape_pixel",     "pt_shape_disk",  "pt_shape_square", "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle",    "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke",  "pt_shape_snow",
};

// The blend states a draw keeps and puts back: source and destination factors, colour and alpha.
constexpr int kBlendStates[4] = {6, 7, 34, 35};
constexpr float kShapeHalf = 32.0f;
constexpr float kShapeDegToRad = 0.017453292f;
// Below this many degrees a built-in shape is not turned.
constexpr float kNoTurn = 0.0001f;

int32_t s_shapeTextures[kParticleShapeTextureCount] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                       -1, -1, -1, -1, -1, -1, -1};
int32_t s_shapeImages[kParticleShapeCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int32_t s_roomImageTexture = -1;

struct ShapeVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(ShapeVertex) == 24, "the batch reads 24-byte textured vertices");

void PutLittle32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (8 * i));
}

int32_t MakeWhiteTexture() {
    // The texture takes the block as its encoded data and frees it with itself.
    auto* image = static_cast<uint8_t*>(QX_MALLOC(kParticleWhiteImageBytes));
    std::memcpy(image, "RAW ", 4);
    PutLittle32(image + 4, 64);
    PutLittle32(image + 8, 64);
    PutLittle32(image + 12, 0);
    std::memset(image + 16, 0xFF, kParticleWhiteImageBytes - 16);
    return GR_Texture_CreateFromImageData(image, kParticleWhiteImageBytes);
}

// Puts the world matrix back when the draw ends, however it ends.
class WorldMatrixScope {
public:
    WorldMatrixScope() { Graphics::GetMatrix(MATRIX_WORLD, m_saved); }
    ~WorldMatrixScope() { Graphics::SetMatrix(MATRIX_WORLD, m_saved); }
    WorldMatrixScope(const WorldMatrixScope&) = delete;
    WorldMatrixScope& operator=(const WorldMatrixScope&) = delete;
    const float* Saved() const { return m_saved; }

private:
    float m_saved[16];
};

// Keeps the four blend states and switches between additive and normal blending as particles ask;
// the kept states come back when additive blending is left on at the end.
class BlendSwitch {
public:
    BlendSwitch() {
        for (int i = 0; i < 4; ++i) m_kept[i] = g_RenderStateManager.GetRenderState(kBlendStates[i]);
    }
    ~BlendSwitch() {
        if (m_additive) Restore();
    }
    BlendSwitch(const BlendSwitch&) = delete;
    BlendSwitch& operator=(const BlendSwitch&) = delete;

    void Set(bool additive) {
        if (additive == m_additive) return;
        if (additive) {
            GR_SetParticleBlend(1);
        } else {
            Restore();
        }
        m_additive = additive;
    }
    bool Additive() const { return m_additive; }

private:
    void Restore() {
        for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kBlendStates[i], m_kept[i]);
    }

    uint32_t m_kept[4];
    bool m_additive = false;
};

// What one particle is drawn with, looked up once per run of particles of one type.
struct TypeLook {
    int32_t typeIndex = -1;
    const ParticleType* type = nullptr;
    CSprite* sprite = nullptr;   // an existing sprite (possibly without frames)
    uint8_t* tpe = nullptr;      // the embedded image's page entry
    GLTexture* native = nullptr; // the built-in shape texture
    bool drawn = false;          // anything to draw at all
};

// Where and how one particle is drawn.
struct Pose {
    float x, y;
    float xscale, yscale;
    float angle; // degrees
    uint32_t colour;
    float alpha;
};

class SystemDraw {
public:
    SystemDraw(const ParticleSystem* system, uint32_t colour, float alpha, float ox, float oy)
        : m_system(system), m_colour(int32_t(colour & 0xFFFFFFu)), m_systemAlpha(system->alpha * alpha),
          m_ox(ox), m_oy(oy), m_depth(GR_GetDepth()) {}

    // Particles of one type next to each other with a built-in shape go into one batch reservation per
    // run; the others are drawn one by one.
    void Emitter(const ParticleEmitter* e, bool oldToNew) {
        const ::Particle* particles = e->particles;
        const int32_t step = oldToNew ? 1 : -1;
        int32_t i = oldToNew ? 0 : e->count - 1;
        for (int32_t left = e->count; left > 0;) {
            const int32_t type = particles[i].type;
            if (type != m_look.typeIndex || m_look.type == nullptr) LookUp(type);
            int32_t done = 1;
            if (m_look.native != nullptr) {
                done = ShapeRun(particles, i, step, left);
            } else if (m_look.drawn) {
                One(particles[i]);
            }
            i += done * step;
            left -= done;
        }
    }

private:
    void LookUp(int32_t typeIndex) {
        m_look = TypeLook();
        m_look.typeIndex = typeIndex;
        const ParticleType* t = ParticleType_Get(typeIndex);
        m_look.type = t;
        if (t == nullptr) return;
        m_look.sprite = Sprite_Get(t->sprite);
        if (m_look.sprite != nullptr) {
            m_look.drawn = m_look.sprite->m_frameCount > 0;
            return;
        }
        if (t->shape < 0 || t->shape >= kParticleShapeCount) return;
        if (const EmbeddedImage* image = ParticleShapes_GetImage(t->shape)) {
            // The draw writes a fixed-up crop size back into the entry, as every page-entry draw does.
            m_look.tpe = const_cast<uint8_t*>(image->tpe);
            m_look.drawn = m_look.tpe != nullptr;
            return;
        }
        m_look.native = ShapeNative(t->shape);
        m_look.drawn = m_look.native != nullptr;
    }

    GLTexture* ShapeNative(int32_t shape) {
        if (!m_nativeLooked[shape]) {
            m_nativeLooked[shape] = true;
            const int32_t texture = s_shapeTextures[shape];
            m_natives[shape] = texture >= 0 ? GR_Texture_GetNative(texture) : nullptr;
        }
        return m_natives[shape];
    }

    // A sprite or embedded-image particle.
    void One(const ::Particle& p) {
        if (p.life <= 0) return;
        const ParticleType& t = *m_look.type;
        m_blend.Set(t.additive);
        Pose q = PoseOf(p, LookOf(t));
        q.colour = Tint(&m_tint, p.colour);
        if (m_look.sprite != nullptr) {
            m_look.sprite->Draw(q.colour, p.image, q.x, q.y, q.xscale, q.yscale, q.angle, q.alpha);
        } else {
            GR_TPE_Draw(m_look.tpe, q.colour, kShapeHalf, kShapeHalf, q.x, q.y, q.xscale, q.yscale,
                        q.angle * kShapeDegToRad, q.alpha);
        }
    }

    // Draws the particles of the looked-up built-in shape type from index i on (step apart, at most
    // left of them) until the type changes, into one batch reservation; how many it went over (>= 1).
    [[gnu::noinline]] int32_t ShapeRun(const ::Particle* particles, int32_t i, int32_t step, int32_t left) {
        constexpr int32_t kChunk = 1024; // particles per reservation, well inside one batch
        const int32_t type = particles[i].type;
        // Particles without life at the head draw nothing, and so switch no blending either.
        int32_t n = 0;
        while (n < left && particles[i].type == type && particles[i].life <= 0) {
            ++n;
            i += step;
        }
        if (n == left || particles[i].type != type) return n;
        const ParticleType& t = *m_look.type;
        m_blend.Set(t.additive);
        const int32_t chunk = left - n < kChunk ? left - n : kChunk;
        auto* v = static_cast<ShapeVertex*>(Graphics::AllocTriangleList(m_look.native, 24, 6 * chunk));
        if (v == nullptr) return n + chunk;
        // The type's and the draw's values in locals: the vertex stores could otherwise alias them and
        // force a reload per particle.
        const Look look = LookOf(t);
        ShapeVertex* __restrict out = v;
        TintCache tint = m_tint;
        const ::Particle* p = particles + i;
        const ::Particle* const end = p + ptrdiff_t(chunk) * step;
        for (; p != end; p += step) {
            if (p->type != type) break;
            if (p->life <= 0) continue;
            Pose q = PoseOf(*p, look);
            q.colour = Tint(&tint, p->colour);
            WriteShape(out, q, look.depth);
            out += 6;
        }
        const int32_t k = int32_t((p - (particles + i)) * step);
        m_tint = tint;
        const int32_t unused = 6 * chunk - int32_t(out - v);
        if (unused > 0) Graphics::ReleaseVertices(unused);
        return n + k;
    }

    // What the pose of every particle of a type reads besides the particle.
    struct Look {
        bool angRelative;
        bool anyWiggle;
        float angWiggle, xWiggle, yWiggle;
        float xscale, yscale;
        float ox, oy;
        float alpha; // the system's times the draw's
        float depth;
    };
    Look LookOf(const ParticleType& t) const {
        return Look{t.ang_relative, t.ang_wiggle != 0.0f || t.size_xwiggle != 0.0f || t.size_ywiggle != 0.0f,
                    t.ang_wiggle,   t.size_xwiggle,
                    t.size_ywiggle, t.xscale,
                    t.yscale,       m_ox,
                    m_oy,           m_systemAlpha,
                    m_depth};
    }

    [[gnu::always_inline]] static Pose PoseOf(const ::Particle& p, const Look& t) {
        float angle = p.angle, xsize = p.xsize, ysize = p.ysize;
        if (t.angRelative) angle += p.direction;
        if (t.anyWiggle) [[unlikely]] {
            const WiggleTurn w = WiggleOf(p, t);
            angle += w.angle;
            xsize += w.xsize;
            ysize += w.ysize;
        }
        return Pose{p.x + t.ox, p.y + t.oy, xsize * t.xscale, ysize * t.yscale, angle, 0, p.alpha * t.alpha};
    }

    // What the wiggles add. Out of the hot loop (and returned by value, so that the pose stays in
    // registers): a wiggle of 0 adds nothing (the wave is finite), so a type without wiggles never
    // comes here.
    struct WiggleTurn {
        float angle, xsize, ysize;
    };
    [[gnu::noinline]] static WiggleTurn WiggleOf(const ::Particle& p, const Look& t) {
        WiggleTurn w = {0.0f, 0.0f, 0.0f};
        if (t.angWiggle != 0.0f) w.angle = Particle_Wiggle(Phase16(p.age, 2 * int64_t(p.seed))) * t.angWiggle;
        if (t.xWiggle != 0.0f || t.yWiggle != 0.0f) {
            const float size = Particle_Wiggle(Phase16(p.age, p.seed));
            w.xsize = t.xWiggle * size;
            w.ysize = t.yWiggle * size;
        }
        return w;
    }

    // ((age + offset) mod 16) / 4, the phase of the drawing wiggles.
    static float Phase16(int64_t age, int64_t offset) {
        const int64_t n = age + offset;
        return float(n >= 0 ? n & 15 : n % 16) * 0.25f;
    }

    // The system's colour times the particle's times the draw's; particles next to each other mostly
    // share a colour, so the last one is remembered (in a local copy inside the loops, where the
    // vertex stores would otherwise make every read go back to memory).
    struct TintCache {
        int32_t colour;
        uint32_t tint;
        bool valid;
    };
    [[gnu::always_inline]] uint32_t Tint(TintCache* cache, int32_t particleColour) const {
        if (particleColour != cache->colour || !cache->valid) {
            cache->colour = particleColour;
            cache->valid = true;
            cache->tint =
                uint32_t(Colour_Multiply(m_system->colour, Colour_Multiply(particleColour, m_colour)));
        }
        return cache->tint;
    }

    // Six vertices of a textured triangle list on the shape texture, its position on whole pixels;
    // turned ones out of line, so the loop over unturned ones stays small.
    [[gnu::always_inline]] static void WriteShape(ShapeVertex* __restrict v, const Pose& q, float z) {
        if (!(std::fabs(q.angle) < kNoTurn)) [[unlikely]] {
            WriteTurnedShape(v, q.x, q.y, q.xscale, q.yscale, q.angle, q.colour, q.alpha, z);
            return;
        }
        // Truncated as floats: a non-finite position stays what it is instead of overflowing an integer.
        const float ix = std::trunc(q.x), iy = std::trunc(q.y);
        const float hx = kShapeHalf * q.xscale, hy = kShapeHalf * q.yscale;
        const float l = ix - hx, r = ix + hx, t = iy - hy, b = iy + hy;
        uint32_t c[4];
        CornerWords(q, c);
        PutVertex(v + 0, 0.0f, 0.0f, c[0], l, t, z);
        PutVertex(v + 1, 1.0f, 0.0f, c[1], r, t, z);
        PutVertex(v + 2, 1.0f, 1.0f, c[2], r, b, z);
        PutVertex(v + 3, 1.0f, 1.0f, c[2], r, b, z);
        PutVertex(v + 4, 0.0f, 1.0f, c[3], l, b, z);
        PutVertex(v + 5, 0.0f, 0.0f, c[0], l, t, z);
    }

    // The pose comes in parts, so that the caller's stays in registers.
    [[gnu::noinline]] static void WriteTurnedShape(ShapeVertex* __restrict v, float x, float y, float xscale,
                                                   float yscale, float angle, uint32_t colour, float alpha,
                                                   float z) {
        const Pose q{x, y, xscale, yscale, angle, colour, alpha};
        const float ix = std::trunc(q.x), iy = std::trunc(q.y);
        const float hx = kShapeHalf * q.xscale, hy = kShapeHalf * q.yscale;
        const float rad = q.angle * kShapeDegToRad;
        const float c = std::cos(rad), s = std::sin(rad);
        // Each corner (cx, cy) becomes (ix + cx c + cy s, iy - cx s + cy c), for cx = -+hx, cy = -+hy.
        const float hxc = hx * c, hxs = hx * s, hyc = hy * c, hys = hy * s;
        const float x0 = ix - hxc - hys, y0 = iy + hxs - hyc; // top-left
        const float x1 = ix + hxc - hys, y1 = iy - hxs - hyc; // top-right
        const float x2 = ix + hxc + hys, y2 = iy - hxs + hyc; // bottom-right
        const float x3 = ix - hxc + hys, y3 = iy + hxs + hyc; // bottom-left
        uint32_t w[4];
        CornerWords(q, w);
        PutVertex(v + 0, 0.0f, 0.0f, w[0], x0, y0, z);
        PutVertex(v + 1, 1.0f, 0.0f, w[1], x1, y1, z);
        PutVertex(v + 2, 1.0f, 1.0f, w[2], x2, y2, z);
        PutVertex(v + 3, 1.0f, 1.0f, w[2], x2, y2, z);
        PutVertex(v + 4, 0.0f, 1.0f, w[3], x3, y3, z);
        PutVertex(v + 5, 0.0f, 0.0f, w[0], x0, y0, z);
    }

    // The renderer's four corner colours for the pose's colour and alpha.
    [[gnu::always_inline]] static void CornerWords(const Pose& q, uint32_t out[4]) {
        if (!g_CornerIdsEnabled) [[likely]] {
            // What GR_Draw_CornerColours gives without corner ids: one word for all four corners.
            const double scaled = double(q.alpha) * 255.0;
            const uint32_t a = scaled >= 255.0 ? 255u : (scaled > 0.0 ? uint32_t(scaled) : 0u);
            out[0] = out[1] = out[2] = out[3] = a << 24 | (q.colour & 0xFFFFFFu);
            return;
        }
        std::memcpy(out, GR_Draw_CornerColours(q.colour, double(q.alpha)), 4 * sizeof(uint32_t));
    }

    [[gnu::always_inline]] static void PutVertex(ShapeVertex* __restrict v, float u, float t, uint32_t colour,
                                                 float x, float y, float z) {
        v->u = u;
        v->v = t;
        v->colour = colour;
        v->x = x;
        v->y = y;
        v->z = z;
    }

    const ParticleSystem* m_system;
    int32_t m_colour;
    float m_systemAlpha; // the system's alpha times the draw's
    float m_ox, m_oy;
    float m_depth;
    TypeLook m_look;
    TintCache m_tint = {0, 0, false};
    BlendSwitch m_blend;
    GLTexture* m_natives[kParticleShapeCount] = {};
    bool m_nativeLooked[kParticleShapeCount] = {};
};

void DrawEmitters(const ParticleSystem* s, uint32_t colour, float alpha, float ox, float oy) {
    SystemDraw draw(s, colour, alpha, ox, oy);
    for (const ParticleEmitter* e : s->emitters) {
        if (e->enabled) draw.Emitter(e, s->oldtonew);
    }
}

void BuildTranslation(float* m, float x, float y) {
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m, kIdentity, sizeof kIdentity);
    m[12] = x;
    m[13] = y;
}

} // namespace

void ParticleShapes_CreateTextures() {
    for (int32_t& t : s_shapeTextures) t = -1;
    for (int32_t shape = 0; shape < kParticleShapeCount; ++shape)
        s_shapeTextures[shape] = BuiltinImage_CreateTexture(kParticleShapeFirstImage + shape);
    s_roomImageTexture = BuiltinImage_CreateTexture(kParticleRoomImage);
    s_shapeTextures[kParticleShapeCount] = MakeWhiteTexture();
}

void ParticleShapes_InitFromEmbedded() {
    for (int32_t shape = 0; shape < kParticleShapeCount; ++shape) {
        const EmbeddedImage* image = EmbeddedImage_Find(kShapeImageNames[shape], true);
        s_shapeImages[shape] = image != nullptr ? int32_t(image - g_EmbeddedImages.items) : -1;
    }
}

void ParticleShapes_FreeTextures() {
    for (int32_t& t : s_shapeTextures) {
        if (t >= 0) GR_Texture_Free(t);
        t = -1;
    }
    for (int32_t& image : s_shapeImages) image = -1;
    // Made here beside the shapes, so released here too: its data lies in the built-in table, which
    // must still be known when the texture goes.
    if (s_roomImageTexture >= 0) GR_Texture_Free(s_roomImageTexture);
    s_roomImageTexture = -1;
}

int32_t ParticleShapes_GetTexture(int32_t slot) {
    return slot >= 0 && slot < kParticleShapeTextureCount ? s_shapeTextures[slot] : -1;
}

int32_t ParticleShapes_GetRoomImageTexture() {
    return s_roomImageTexture;
}

const EmbeddedImage* ParticleShapes_GetImage(int32_t shape) {
    if (shape < 0 || shape >= kParticleShapeCount) return nullptr;
    const int32_t index = s_shapeImages[shape];
    // A table loaded again, or forgotten with its game data, may no longer hold the index.
    if (index < 0 || index >= g_EmbeddedImages.count) return nullptr;
    return &g_EmbeddedImages.items[index];
}

void ParticleSystem_Draw(int32_t index, uint32_t colour, float alpha) {
    const ParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    if (!s->global_space) {
        DrawEmitters(s, colour, alpha, s->x, s->y);
        return;
    }
    // Particles made in global space already hold world positions.
    WorldMatrixScope world;
    float identity[16];
    BuildTranslation(identity, 0.0f, 0.0f);
    Graphics::SetMatrix(MATRIX_WORLD, identity);
    DrawEmitters(s, colour, alpha, 0.0f, 0.0f);
}

void ParticleSystem_DrawIt(int32_t index) {
    const ParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    WorldMatrixScope world;
    float a[16], b[16], m[16];
    BuildTranslation(a, -s->x, -s->y);
    Matrix_BuildRotationZ(b, s->angle);
    Matrix_Multiply(m, a, b);
    BuildTranslation(a, s->x, s->y);
    Matrix_Multiply(b, m, a);
    Matrix_Multiply(m, b, world.Saved());
    Graphics::SetMatrix(MATRIX_WORLD, m);
    ParticleSystem_SetMatrix(index, m);
    ParticleSystem_Draw(index, 0xFFFFFFu, 1.0f);
}

bool ParticleSystem_GetDrawInfo(int32_t index, float* x, float* y, float* angle) {
    const ParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr || !s->automatic_draw) return false;
    *x = s->x;
    *y = s->y;
    *angle = s->angle;
    return true;
}

void ParticleSystem_DrawElement(int32_t index, const float* world, uint32_t colour, float alpha) {
    ParticleSystem_SetMatrix(index, world);
    ParticleSystem_Draw(index, colour, alpha);
}
