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
    "pt_shape_pixel", "pt_shape_disk",      "pt_shape_square", "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring",     "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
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
    CSprite* sprite = nullptr;           // an existing sprite (possibly without frames)
    uint8_t* tpe = nullptr;              // the embedded image's page entry
    GLTexture* native = nullptr;         // the built-in shape texture
    bool drawn = false;                  // anything to draw at all
};

class SystemDraw {
public:
    SystemDraw(const ParticleSystem* system, uint32_t colour, float alpha, float ox, float oy)
        : m_system(system), m_colour(int32_t(colour & 0xFFFFFFu)), m_alpha(alpha), m_ox(ox), m_oy(oy),
          m_depth(GR_GetDepth()) {}

    void Emitter(const ParticleEmitter* e, bool oldToNew) {
        if (oldToNew) {
            for (int32_t i = 0; i < e->count; ++i) Particle(e->particles[i]);
        } else {
            for (int32_t i = e->count - 1; i >= 0; --i) Particle(e->particles[i]);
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

    void Particle(const ::Particle& p) {
        if (p.life <= 0) return;
        if (p.type != m_look.typeIndex || m_look.type == nullptr) LookUp(p.type);
        if (!m_look.drawn) return;
        const ParticleType& t = *m_look.type;
        m_blend.Set(t.additive);

        const int64_t age = p.age, seed = p.seed;
        float angle = p.angle;
        if (t.ang_relative) angle += p.direction;
        angle += Particle_Wiggle(float((age + 2 * seed) % 16) * 0.25f) * t.ang_wiggle;
        const float w = Particle_Wiggle(float((age + seed) % 16) * 0.25f);
        const float xscale = (t.size_xwiggle * w + p.xsize) * t.xscale;
        const float yscale = (t.size_ywiggle * w + p.ysize) * t.yscale;
        const uint32_t colour = uint32_t(Colour_Multiply(m_system->colour, Colour_Multiply(p.colour, m_colour)));
        const float alpha = p.alpha * m_system->alpha * m_alpha;
        const float x = p.x + m_ox, y = p.y + m_oy;

        if (m_look.sprite != nullptr) {
            m_look.sprite->Draw(colour, p.image, x, y, xscale, yscale, angle, alpha);
        } else if (m_look.tpe != nullptr) {
            GR_TPE_Draw(m_look.tpe, colour, kShapeHalf, kShapeHalf, x, y, xscale, yscale, angle * kShapeDegToRad,
                        alpha);
        } else {
            Shape(x, y, xscale, yscale, angle, colour, alpha);
        }
    }

    // Six vertices of a textured triangle list on the shape texture, its position on whole pixels.
    void Shape(float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha) {
        auto* v = static_cast<ShapeVertex*>(Graphics::AllocTriangleList(m_look.native, 24, 6));
        if (v == nullptr) return;
        // Truncated as floats: a non-finite position stays what it is instead of overflowing an integer.
        const float ix = std::trunc(x), iy = std::trunc(y);
        const float l = -kShapeHalf * xscale, r = kShapeHalf * xscale;
        const float t = -kShapeHalf * yscale, b = kShapeHalf * yscale;
        float qx[4], qy[4]; // top-left, top-right, bottom-right, bottom-left
        if (std::fabs(angle) < kNoTurn) {
            qx[0] = qx[3] = ix + l;
            qx[1] = qx[2] = ix + r;
            qy[0] = qy[1] = iy + t;
            qy[2] = qy[3] = iy + b;
        } else {
            const float rad = angle * kShapeDegToRad;
            const float c = std::cos(rad), s = std::sin(rad);
            const float cx[4] = {l, r, r, l}, cy[4] = {t, t, b, b};
            for (int k = 0; k < 4; ++k) {
                qx[k] = ix + cx[k] * c + cy[k] * s;
                qy[k] = iy - cx[k] * s + cy[k] * c;
            }
        }
        const uint32_t* corners = GR_Draw_CornerColours(colour, double(alpha));
        const uint32_t c0 = corners[0], c1 = corners[1], c2 = corners[2], c3 = corners[3];
        const float z = m_depth;
        v[0] = {0.0f, 0.0f, c0, qx[0], qy[0], z};
        v[1] = {1.0f, 0.0f, c1, qx[1], qy[1], z};
        v[2] = {1.0f, 1.0f, c2, qx[2], qy[2], z};
        v[3] = {1.0f, 1.0f, c2, qx[2], qy[2], z};
        v[4] = {0.0f, 1.0f, c3, qx[3], qy[3], z};
        v[5] = {0.0f, 0.0f, c0, qx[0], qy[0], z};
    }

    const ParticleSystem* m_system;
    int32_t m_colour;
    float m_alpha;
    float m_ox, m_oy;
    float m_depth;
    TypeLook m_look;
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
