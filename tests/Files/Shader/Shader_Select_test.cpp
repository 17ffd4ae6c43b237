// Selecting game shaders on a device: handles checked, a switch made only on a change, and the new
// program given the device's matrices, the lights, the ambient colour and the lighting switch (read
// back from GL); the uniform setters reaching a program made pending just before; the clear by
// drawing keeping the game's shader; texture stages bound from texture values.
#include "Files/Shader/Shader_Select.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics/Surface.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Shader/Shader_Asset.h"
#include "ShaderGame.h"
#include "support/GLReadback.h"
#include "support/GameImage.h"
#include "support/ScriptErrors.h"

using namespace shader_game;

namespace {

class ShaderSelectTest : public ShaderGameTest {
protected:
    void SetUp() override {
        ShaderGameTest::SetUp();
        if (!Ready()) return;
        ASSERT_TRUE(StartWithShaders(std::string(kColour) + kBroken + kFull));
        m_colour = Shader_Get(0);
        m_broken = Shader_Get(1);
        m_full = Shader_Get(2);
        ASSERT_NE(m_colour->programId, -1);
        ASSERT_NE(m_full->programId, -1);
    }
    void TearDown() override {
        g_LightAmbientWord = 0xFF000000u;
        g_LightingSwitch = false;
        g_bIntelClear = false;
        ShaderGameTest::TearDown();
    }
    // The floats of a uniform of the asset's program, read from GL.
    std::vector<float> Floats(const ShaderAsset* asset, const char* name, size_t count) const {
        std::vector<float> out(count, -99.0f);
        const ShaderProgram* p = ProgramOf(asset);
        const GLint location = glGetUniformLocation(p->program, name);
        EXPECT_NE(location, -1) << name;
        if (location != -1) glGetUniformfv(p->program, location, out.data());
        return out;
    }
    int32_t Int(const ShaderAsset* asset, const char* name) const {
        GLint v = -99;
        const ShaderProgram* p = ProgramOf(asset);
        glGetUniformiv(p->program, glGetUniformLocation(p->program, name), &v);
        return v;
    }
    int32_t Uniform(const ShaderAsset* asset, const char* name) const {
        return Shader_GetUniformIndex(asset, name);
    }
    // The program's mv_Matrices hold the device's five matrices (GL reads an array element at a time).
    void ExpectDeviceMatrices(const ShaderAsset* asset) const {
        for (int32_t m = 0; m < MATRIX_COUNT; ++m) {
            const std::string name = "mv_Matrices[" + std::to_string(m) + "]";
            const float* device = Graphics::MatrixSlot(m);
            EXPECT_EQ(Floats(asset, name.c_str(), 16), std::vector<float>(device, device + 16)) << name;
        }
    }

    ShaderAsset* m_colour = nullptr;
    ShaderAsset* m_broken = nullptr;
    ShaderAsset* m_full = nullptr;
};

std::vector<float> Row(const float* m, size_t n) {
    return std::vector<float>(m, m + n);
}

} // namespace

TEST_F(ShaderSelectTest, AHandleOutsideTheTableRaisesAndChangesNothing) {
    ASSERT_TRUE(Shader_Set(2));
    for (int32_t index : {3, 5, -2, INT32_MIN}) {
        EXPECT_EQ(CaptureScriptError([&] { EXPECT_FALSE(Shader_Set(index)); }), "Illegal shader handle")
            << index;
        EXPECT_EQ(g_PendingShader, m_full);
        EXPECT_EQ(g_ActiveShader, m_full);
        EXPECT_EQ(g_ShaderManager.activeId, m_full->programId);
    }
    // -1 and the edges of the table are fine.
    EXPECT_TRUE(Shader_Set(0));
    EXPECT_EQ(g_ActiveShader, m_colour);
    EXPECT_TRUE(Shader_Set(-1));
    EXPECT_EQ(g_ActiveShader, nullptr);
    EXPECT_EQ(g_ShaderManager.activeId, -1);
}

TEST_F(ShaderSelectTest, ASwitchHappensAtOnceAndOnlyOnAChange) {
    ASSERT_NE(Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3), nullptr);
    const int32_t drawn = g_Batch.batchesDrawn;
    ASSERT_TRUE(Shader_Set(2));
    EXPECT_EQ(g_Batch.batchesDrawn, drawn + 1) << "the vertices before the switch are sent first";
    EXPECT_EQ(g_ShaderManager.activeId, m_full->programId);
    EXPECT_FALSE(g_ShaderChangePending);

    ASSERT_NE(Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3), nullptr);
    ASSERT_TRUE(Shader_Set(2));
    EXPECT_EQ(g_Batch.count, 3) << "setting the shader in use does not flush";
    EXPECT_EQ(g_Batch.batchesDrawn, drawn + 1);

    // Asked for and taken back before anything applied it: no change, no flush.
    Shader_SetPending(m_colour);
    EXPECT_TRUE(g_ShaderChangePending);
    Shader_SetPending(m_full);
    EXPECT_FALSE(g_ShaderChangePending);
    EXPECT_EQ(g_Batch.count, 3);
}

TEST_F(ShaderSelectTest, TheBaseTextureStageFollowsTheActiveShader) {
    const struct {
        int32_t index;
        int32_t stage;
    } cases[] = {{2, 0}, {0, -1}, {1, -1}, {-1, 0}, {0, -1}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Shader_Set(c.index));
        EXPECT_EQ(g_BaseTextureStage, c.stage) << c.index;
    }
    Shader_Reset();
    EXPECT_EQ(g_BaseTextureStage, 0);
    EXPECT_EQ(g_PendingShader, nullptr);
    // A shader that did not build draws with the default programs.
    ASSERT_TRUE(Shader_Set(1));
    EXPECT_EQ(g_ActiveShader, m_broken);
    EXPECT_EQ(g_ShaderManager.activeId, -1);
}

TEST_F(ShaderSelectTest, ASwitchUploadsTheMatricesAndTheLights) {
    const float world[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1};
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, 0, 1};
    Graphics::SetMatrices(world, view, nullptr);
    Light_DefineDirection(0, 0x0000FF, 0.5f, -1.0f, 0.25f);
    Light_DefinePoint(3, 0x00FF00, 10.0f, 20.0f, 30.0f, 40.0f);
    Light_DefinePoint(7, 0xFF0000, 1.0f, 2.0f, 3.0f, -5.0f);
    ASSERT_TRUE(Shader_Set(2));

    ExpectDeviceMatrices(m_full);
    EXPECT_EQ(Floats(m_full, "mv_AmbientColour", 4), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(Int(m_full, "mv_LightingEnabled"), 0);
    for (int32_t i = 0; i < kLightSlots; ++i) {
        SCOPED_TRACE(i);
        const std::string at = "[" + std::to_string(i) + "]";
        const float* p = g_Lights.position[i];
        const std::vector<float> placed = {p[0], p[1], p[2], p[3] * g_Lights.range[i]};
        EXPECT_EQ(Floats(m_full, ("mv_Lights_Direction" + at).c_str(), 4), placed);
        EXPECT_EQ(Floats(m_full, ("mv_Lights_PosRange" + at).c_str(), 4), placed);
        EXPECT_EQ(Floats(m_full, ("mv_Lights_Colour" + at).c_str(), 4), Row(g_Lights.colour[i], 4));
    }
    EXPECT_EQ(Floats(m_full, "mv_Lights_PosRange[3]", 4), (std::vector<float>{10, 20, 30, 40}));
    EXPECT_EQ(Floats(m_full, "mv_Lights_Direction[0]", 4), (std::vector<float>{0.5f, -1.0f, 0.25f, 0.0f}));

    // Lighting on and another ambient colour reach the program at the next switch to it.
    g_LightingSwitch = true;
    g_LightAmbientWord = 0x80FF3300u;
    ASSERT_TRUE(Shader_Set(0));
    ASSERT_TRUE(Shader_Set(2));
    EXPECT_EQ(Int(m_full, "mv_LightingEnabled"), 1);
    EXPECT_EQ(Floats(m_full, "mv_AmbientColour", 4),
              (std::vector<float>{0.0f, float(0x33) / 255.0f, 1.0f, float(0x80) / 255.0f}));
}

TEST_F(ShaderSelectTest, SettersReachAProgramMadePendingJustBefore) {
    // The default programs are active; the program asked for becomes active in the setter's flush,
    // and the value belongs to it (the index means nothing to the programs before).
    ASSERT_EQ(g_ShaderManager.activeId, -1);
    const int32_t ivec = Uniform(m_full, "u_ivec");
    const int32_t mat = Uniform(m_full, "u_mat");
    ASSERT_NE(ivec, -1);
    ASSERT_NE(mat, -1);
    ShaderManager_SetPending(m_full->programId);
    const double values[3] = {1.9, -2.9, 7.0};
    EXPECT_TRUE(Shader_SetUniformI(ivec, 3, values));
    GLint back[3] = {};
    const ShaderProgram* p = ProgramOf(m_full);
    glGetUniformiv(p->program, glGetUniformLocation(p->program, "u_ivec"), back);
    EXPECT_EQ(std::vector<GLint>(back, back + 3), (std::vector<GLint>{1, -2, 7}));

    ShaderManager_SetPending(-1);
    Graphics::FlushBatch();
    ShaderManager_SetPending(m_full->programId);
    const float m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(Shader_SetUniformMatrixArray(mat, 1, m));
    EXPECT_EQ(Floats(m_full, "u_mat", 16), Row(m, 16));
}

TEST_F(ShaderSelectTest, TheClearByDrawingKeepsTheGamesShader) {
    g_bIntelClear = true;
    ASSERT_TRUE(Shader_Set(0));
    const int32_t colour = Uniform(m_colour, "u_colour");
    const float magenta[4] = {1, 0, 1, 1};
    ASSERT_TRUE(Shader_SetUniformF(colour, 4, magenta));
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 0, 1};
    Graphics::SetMatrix(MATRIX_WORLD, world);

    Graphics::Clear(0xFF0000FFu, 0, CLEAR_COLOUR, 1.0f);
    const std::vector<uint32_t> pixels = GL_ReadOpaquePixels(16, 16);
    EXPECT_EQ(pixels[0], 0xFF0000FFu) << "the clear draws with the default programs";
    EXPECT_EQ(pixels[255], 0xFF0000FFu);

    EXPECT_EQ(g_PendingShader, m_colour);
    EXPECT_EQ(g_ActiveShader, m_colour);
    EXPECT_FALSE(g_ShaderChangePending);
    EXPECT_EQ(g_ShaderManager.activeId, m_colour->programId);
    EXPECT_EQ(g_BaseTextureStage, -1);
    ExpectDeviceMatrices(m_colour);
    EXPECT_EQ(Floats(m_colour, "u_colour", 4), Row(magenta, 4));
}

TEST_F(ShaderSelectTest, TheApplicationSurfaceDrawsWithTheDefaultProgramsOnlyWhenItResetsStates) {
    const int32_t surface = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_GE(surface, 0);
    // The room drawing reaches the game's shaders through the calls the shader side installed;
    // without them the surface draws with the shader in use.
    const ShaderSelectCalls installed = g_ShaderSelectCalls;
    ASSERT_NE(installed.pending, nullptr);
    ASSERT_NE(installed.select, nullptr);
    EXPECT_EQ(g_RoomDrawCalls.setLayerShader, &Shader_Set);
    EXPECT_EQ(g_RoomDrawCalls.resetShader, &Shader_Reset);
    const ShaderSelectCalls noShaders = {};
    const struct {
        bool resetStates;
        uint32_t pixel; // the surface's own black, or the game shader's magenta
        bool shaderCalls = true;
    } cases[] = {{true, 0xFF000000u}, {false, 0xFFFF00FFu}, {true, 0xFFFF00FFu, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resetStates);
        SCOPED_TRACE(c.shaderCalls);
        g_ShaderSelectCalls = c.shaderCalls ? installed : noShaders;
        ASSERT_TRUE(Shader_Set(0));
        const float magenta[4] = {1, 0, 1, 1};
        ASSERT_TRUE(Shader_SetUniformF(Uniform(m_colour, "u_colour"), 4, magenta));
        Room_DrawApplicationSurface(surface, 0, 0, 16, 16, false, c.resetStates);
        const std::vector<uint32_t> pixels = GL_ReadOpaquePixels(16, 16);
        EXPECT_EQ(pixels[8 * 16 + 8], c.pixel);
        // The game's shader is in use again afterwards, with the device's matrices.
        EXPECT_EQ(g_PendingShader, m_colour);
        EXPECT_EQ(g_ActiveShader, m_colour);
        EXPECT_EQ(g_ShaderManager.activeId, m_colour->programId);
        ExpectDeviceMatrices(m_colour);
        Shader_Reset();
    }
    g_ShaderSelectCalls = installed;
    GR_Surface_Free(surface, true);
}

TEST_F(ShaderSelectTest, TextureStagesBindPagesOrTheWhiteTexture) {
    const uint32_t pixels[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
    const int32_t page = GR_Texture_CreateFromPixels(2, 2, pixels, sizeof pixels, 6, 0);
    ASSERT_GE(page, 0);
    const int32_t freed = GR_Texture_CreateFromPixels(2, 2, pixels, sizeof pixels, 6, 0);
    ASSERT_GT(freed, page);
    GR_Texture_Free(freed);
    GLTexture* native = GR_Texture_GetNative(page);
    ASSERT_NE(native, nullptr);
    GLTexture* white = g_GraphicsDevice.whiteTexture;
    // A page entry the table knows stands for its page; the same bytes unregistered are just a number.
    uint8_t entry[22] = {}, unknown[22] = {};
    const int16_t texture = int16_t(page);
    memcpy(entry + 20, &texture, 2);
    memcpy(unknown + 20, &texture, 2);
    GR_Texture_RegisterPageEntry(entry);
    const int64_t known = int64_t(reinterpret_cast<intptr_t>(entry));
    const int64_t stranger = int64_t(reinterpret_cast<intptr_t>(unknown));
    const struct {
        int32_t stage;
        int64_t value;
        GLTexture* bound;
    } cases[] = {
        {3, page, native},      {3, -1, white},        {5, page, native}, {5, freed, white},
        {2, 0x7FFFFFFF, white}, {2, INT64_MIN, white}, {7, page, native}, {0, page, native},
        {4, known, native},     {4, stranger, white},
    };
    for (const auto& c : cases) {
        Shader_SetTextureStage(c.stage, c.value);
        EXPECT_EQ(g_TextureStages.texture[c.stage], c.bound) << c.stage << " " << c.value;
    }
    // Stages outside 0..7 bind nothing.
    const TextureStageState before = g_TextureStages;
    Shader_SetTextureStage(8, page);
    Shader_SetTextureStage(-1, page);
    for (int32_t s = 0; s < kTextureStages; ++s) EXPECT_EQ(g_TextureStages.texture[s], before.texture[s]);
    GR_Texture_UnregisterPageEntry(entry);
}
