// Particles drawn on a real GL context (Xvfb, llvmpipe) and read back with glReadPixels: the shape
// textures as made at start-up, the system's tint and alpha, and part_system_drawit's transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Base/Random.h"
#include "Files/Font/BuiltinImage.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"

namespace particle_draw_gl_test {

constexpr int kSide = 64;

struct Rgb {
    int r, g, b;
};

class ParticleDrawGLTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        GR_Texture_ClearTable();
        ASSERT_TRUE(BuiltinImage_InitTable(g_BuiltinImageTable, g_BuiltinImageTableSize));
        ParticleShapes_CreateTextures();
        ParticleTypes_Reset();
        Random_SetSeed(5);
        m_system = ParticleSystem_CreateForElement(-1, true, nullptr);
        Black();
    }
    void TearDown() override {
        ParticleTypes_Reset();
        if (m_gl && m_gl->Current()) {
            Batch_Reset();
            ParticleShapes_FreeTextures();
            GR_Texture_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        BuiltinImage_InitTable(nullptr, 0);
        GR_Draw_ResetState();
        g_DeviceWidth = g_DeviceHeight = 0;
        GraphicsTest::TearDown();
    }

    static void Black() { Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f); }
    // A type of the shape, white, at alpha 1 unless given, living long.
    static int32_t Type(int32_t shape, float alpha = 1.0f) {
        const int32_t t = ParticleType_Create();
        ParticleType_SetShape(t, shape);
        ParticleType_SetLife(t, 1000, 1000);
        ParticleType_SetAlpha1(t, alpha);
        return t;
    }
    // The target's pixels; row 0 is the room's top.
    std::vector<uint8_t> Read() {
        Graphics::FlushBatch();
        std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4);
        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }
    static Rgb At(const std::vector<uint8_t>& rgba, int x, int y) {
        const size_t i = (size_t(y) * kSide + size_t(x)) * 4;
        return Rgb{rgba[i], rgba[i + 1], rgba[i + 2]};
    }

    int32_t m_system = -1;
};

TEST_F(ParticleDrawGLTest, TheShapeTexturesHoldTheirShapesInTheAlphaAndTheFifteenthIsWhite) {
    if (!Ready()) return;
    struct Case {
        int32_t slot;
        int x, y; // a pixel of the 64 x 64 image
        bool lit;
    };
    const Case cases[] = {
        {0, 32, 32, true},      {0, 40, 32, false},      // one pixel
        {1, 32 + 20, 32, true}, {1, 32 + 31, 32, false}, // disk of radius 24
        {2, 5, 5, true},        {2, 1, 1, false},        // square over 4..59
        {5, 32, 32, false},     {5, 32 + 24, 32, true},  // outline circle
        {13, 32, 32, true},     {13, 0, 0, false},       // snow flake body
        {14, 0, 0, true},       {14, 63, 63, true},      // all white
    };
    for (const Case& c : cases) {
        Black();
        ASSERT_GE(ParticleShapes_GetTexture(c.slot), 0) << c.slot;
        GR_Texture_DrawSimple(ParticleShapes_GetTexture(c.slot), 0, 0);
        const Rgb p = At(Read(), c.x, c.y);
        if (c.lit) {
            EXPECT_GT(p.r, 150) << c.slot << " at " << c.x << "," << c.y;
        } else {
            EXPECT_EQ(p.r, 0) << c.slot << " at " << c.x << "," << c.y;
        }
    }
}

TEST_F(ParticleDrawGLTest, TheSystemsColourTintsAndItsAlphaMultipliesTheParticles) {
    if (!Ready()) return;
    struct Case {
        int32_t systemColour;
        float systemAlpha, particleAlpha;
        Rgb expected;
    };
    const Case cases[] = {
        {0x0000FF, 1.0f, 1.0f, {255, 0, 0}}, // red in the low byte
        {0xFF0000, 1.0f, 1.0f, {0, 0, 255}},
        {0xFFFFFF, 0.5f, 0.5f, {64, 64, 64}}, // a quarter over black
    };
    for (const Case& c : cases) {
        Black();
        ParticleSystem_ClearParticles(m_system);
        ParticleSystem_SetColour(m_system, c.systemColour, c.systemAlpha);
        ParticleSystem_CreateParticles(m_system, Type(2, c.particleAlpha), 1, 32.0f, 32.0f);
        ParticleSystem_Draw(m_system, 0xFFFFFF, 1.0f);
        const std::vector<uint8_t> rgba = Read();
        const Rgb p = At(rgba, 32, 32);
        EXPECT_NEAR(p.r, c.expected.r, 1) << std::hex << c.systemColour;
        EXPECT_NEAR(p.g, c.expected.g, 1) << std::hex << c.systemColour;
        EXPECT_NEAR(p.b, c.expected.b, 1) << std::hex << c.systemColour;
        // Outside the square nothing was drawn.
        EXPECT_EQ(At(rgba, 1, 1).r + At(rgba, 1, 1).g + At(rgba, 1, 1).b, 0);
    }
}

TEST_F(ParticleDrawGLTest, DrawItTurnsTheSystemAboutItsPositionUnderTheWorldMatrixAndPutsItBack) {
    if (!Ready()) return;
    // A world matrix that moves everything 4 pixels right.
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 0, 0, 1};
    Graphics::SetMatrix(MATRIX_WORLD, world);
    // A horizontal bar (rows 27..37 of its image) at the system's position, turned upright.
    ParticleSystem_CreateParticles(m_system, Type(3), 1, 0.0f, 0.0f);
    ParticleSystem_SetPosition(m_system, 32.0f, 32.0f);
    ParticleSystem_SetAngle(m_system, 90.0f);
    ParticleSystem_DrawIt(m_system);
    const std::vector<uint8_t> rgba = Read();
    EXPECT_GT(At(rgba, 36, 10).r, 200);
    EXPECT_GT(At(rgba, 36, 54).r, 200);
    EXPECT_EQ(At(rgba, 10, 32).r, 0);
    EXPECT_EQ(At(rgba, 54, 32).r, 0);

    float after[16];
    Graphics::GetMatrix(MATRIX_WORLD, after);
    EXPECT_EQ(std::memcmp(after, world, sizeof world), 0);
    // The stored matrix keeps the pivot (moved by the world matrix) and turns a point 10 away from it
    // a quarter round.
    const float* m = ParticleSystem_Get(m_system)->matrix;
    auto apply = [m](float x, float y, float* ox, float* oy) {
        *ox = x * m[0] + y * m[4] + m[12];
        *oy = x * m[1] + y * m[5] + m[13];
    };
    float x = 0, y = 0;
    apply(32.0f, 32.0f, &x, &y);
    EXPECT_NEAR(x, 36.0f, 1e-4);
    EXPECT_NEAR(y, 32.0f, 1e-4);
    apply(42.0f, 32.0f, &x, &y);
    EXPECT_NEAR(x, 36.0f, 1e-4);
    EXPECT_NEAR(std::fabs(y - 32.0f), 10.0f, 1e-4);
}

TEST_F(ParticleDrawGLTest, AGlobalSystemDrawsUnderTheIdentityAndPutsTheWorldMatrixBack) {
    if (!Ready()) return;
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 20, 20, 0, 1};
    Graphics::SetMatrix(MATRIX_WORLD, world);
    ParticleSystem_SetGlobalSpace(m_system, true);
    ParticleSystem_CreateParticles(m_system, Type(0), 1, 10.0f, 10.0f);
    ParticleSystem_Draw(m_system, 0xFFFFFF, 1.0f);
    const std::vector<uint8_t> rgba = Read();
    EXPECT_EQ(At(rgba, 10, 10).r, 255);
    EXPECT_EQ(At(rgba, 30, 30).r, 0);
    float after[16];
    Graphics::GetMatrix(MATRIX_WORLD, after);
    EXPECT_EQ(std::memcmp(after, world, sizeof world), 0);
}

} // namespace particle_draw_gl_test
