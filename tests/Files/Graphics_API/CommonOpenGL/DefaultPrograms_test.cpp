/*
 * Builds the default shader programs in a live GL context and checks which one is selected for a
 * vertex layout and a set of render states, and which uniform values reach it. The fixture starts
 * the device, keeps the build's log, sets the matrices to identity and zeroes the GL call counters
 * before a test body runs. A test then sets fog, alpha test or lights, calls
 * Graphics::SelectProgram and reads the result back from GL, from the call counters or from drawn
 * pixels. SelectProgram leaves attribute arrays enabled, so a selection is followed by
 * Graphics::DisableAttributes before the next one. Fog, alpha, light and matrix values are global
 * state shared with the renderer, so the order of the setter calls before a selection matters.
 */
#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLLights.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "GLCallSeam.h"
#include "GraphicsFixture.h"
#include "support/RecordingConsoles.h"

namespace {

uint32_t FloatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

// The same in row-major and column-major order, so a test using it does not depend on the matrix
// convention.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The vertex layouts drawn here: stride 16 (position, colour), 24 (+ texture coordinate) and 36
// (+ normal).
struct Vertex16 {
    float x, y, z;
    uint8_t rgba[4];
};
struct Vertex24 {
    float x, y, z;
    uint8_t rgba[4];
    float u, v;
};
struct Vertex36 {
    float x, y, z;
    float nx, ny, nz;
    uint8_t rgba[4];
    float u, v;
};
// The size of a layout serves as its stride, as the layout number given to SelectProgram and as
// the test for which members exist, so padding or a new member would break all three.
static_assert(sizeof(Vertex16) == 16 && sizeof(Vertex24) == 24 && sizeof(Vertex36) == 36);

// Points the program's standard attributes at a strip of four vertices of the layout.
template <class V> void PointAttributes(const ShaderProgram* p, const V* v) {
    GLsizei stride = sizeof(V);
    // The last argument is an address in client memory. GL reads it that way only while no buffer
    // is bound to GL_ARRAY_BUFFER, and it reads at draw time, so the vertices must still exist
    // then.
    glVertexAttribPointer(p->attribPosition, 3, GL_FLOAT, GL_FALSE, stride, &v->x);
    // A location of -1 means the program has no such active attribute, and it must not be passed
    // on as an index. GL_TRUE scales the bytes, so 255 arrives in the shader as 1.0.
    if (p->attribColour != -1) glVertexAttribPointer(p->attribColour, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, v->rgba);
    // Must be if constexpr: Vertex16 has no member u, and the discarded branch is not instantiated
    // for it.
    if constexpr (sizeof(V) >= 24) {
        if (p->attribTexCoord != -1) glVertexAttribPointer(p->attribTexCoord, 2, GL_FLOAT, GL_FALSE, stride, &v->u);
    }
    if constexpr (sizeof(V) == 36) {
        if (p->attribNormal != -1) glVertexAttribPointer(p->attribNormal, 3, GL_FLOAT, GL_FALSE, stride, &v->nx);
    }
}

// Reads from the framebuffer bound at the time, with y counted from the bottom. The bytes are
// widened to int so that a failure prints numbers instead of characters.
std::vector<int> PixelAt(int x, int y) {
    uint8_t p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
}

// Red, green and blue within 1 (the window's visual may keep no alpha).
void ExpectPixelNear(const std::vector<int>& got, const std::vector<int>& want) {
    // The fourth wanted value is never compared; callers give it only to complete the colour.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1) << "channel " << i;
}

// Vertex formats the tests install through the lookup hook.
const VertexFormatUsage kPositionOnly[] = {{USAGE_POSITION, 0}};
const VertexFormatUsage kTwoColours[] = {{USAGE_POSITION, 0}, {USAGE_COLOUR, 0}, {USAGE_COLOUR, 1}};
constexpr int32_t kPositionOnlyFormat = kVertexFormatBit | 1;
constexpr int32_t kTwoColoursFormat = kVertexFormatBit | 2;

// The outputs are written only when the id is known, so a caller must look at them only after
// true.
bool TestFormats(int32_t id, const VertexFormatUsage** elements, int32_t* count) {
    if (id == kPositionOnlyFormat) {
        *elements = kPositionOnly;
        *count = 1;
        return true;
    }
    if (id == kTwoColoursFormat) {
        *elements = kTwoColours;
        *count = 3;
        return true;
    }
    return false;
}

} // namespace

class DefaultProgramsTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // A fatal failure or skip in the base SetUp returns from that function alone, so it has to
        // be looked for here before the device is touched.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
        // Stands in for the main console while the programs are built, so that compile and link
        // messages can be checked later through m_buildLog.
        RecordingSlot console(g_MainConsole);
        DefaultPrograms_Build();
        m_buildLog = console.Text();
        // As a game without interpolation starts: point filtering, sent by the matrices' flush.
        g_RenderStateManager.SetAllSamplerFilters(false);
        for (int i = 0; i < 3; ++i) Graphics::SetMatrix(i, kIdentity);
        // Drops the calls made by the set-up itself, so the counts in a test start at zero.
        GLCallSeam::Reset();
    }
    void TearDown() override {
        Graphics::DisableAttributes();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The textures go before the base TearDown runs, while the GL context they belong to is
        // still there.
        for (GLTexture* t : m_textures) GLTexture::Free(t);
        GLCallSeam::Reset();
        GraphicsTest::TearDown();
    }

    static float Uniform(const ShaderProgram* p, const char* name, int component = 0) {
        // glGetUniformfv writes the whole uniform, 16 floats for a mat4, so a smaller buffer would
        // be overrun. For a name that is not active GL records an error and writes nothing, and
        // the result is 0.
        float v[16] = {};
        glGetUniformfv(p->program, glGetUniformLocation(p->program, name), v);
        return v[component];
    }
    static std::vector<float> Uniform4(const ShaderProgram* p, const char* name) {
        // Filled with -9 so that a uniform the program lacks cannot pass for a black or zero one.
        float v[4] = {-9, -9, -9, -9};
        glGetUniformfv(p->program, glGetUniformLocation(p->program, name), v);
        return {v[0], v[1], v[2], v[3]};
    }
    // Looks in the program's own uniform table and not in GL; -1 means the name is not listed
    // there.
    static int32_t ArraySize(const ShaderProgram* p, const std::string& name) {
        for (int32_t i = 0; i < p->uniformCount; ++i)
            if (name == p->uniformTable[i].name) return p->uniformTable[i].arraySize;
        return -1;
    }

    // Draws a full-window strip at depth z through the program chosen for the layout.
    template <class V> ShaderProgram* DrawQuad(float z, const uint8_t rgba[4]) {
        // Static because GL keeps the addresses given to it by PointAttributes after this function
        // has returned. Each layout has its own array, refilled on every call.
        static V v[4];
        const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            v[i] = V{};
            v[i].x = corners[i][0];
            v[i].y = corners[i][1];
            v[i].z = z;
            std::memcpy(v[i].rgba, rgba, 4);
            if constexpr (sizeof(V) >= 24) {
                // Across the 64 pixels of the window u runs from 0.25 to 0.75. At the centre of
                // pixel 8 it is 0.25 + 0.5 * 8.5 / 64, about 0.32, and at pixel 56 about 0.69, so
                // in a texture two texels wide these pixels fall on different texels.
                v[i].u = corners[i][0] < 0 ? 0.25f : 0.75f;
                v[i].v = 0.5f;
            }
            if constexpr (sizeof(V) == 36) v[i].nz = 1.0f;
        }
        // Selection comes first because the attribute locations belong to the program it returns.
        // With no program nothing is drawn and the caller gets null; otherwise the returned
        // pointer lets the test check which variant drew.
        ShaderProgram* p = Graphics::SelectProgram(static_cast<int32_t>(sizeof(V)));
        if (p == nullptr) return nullptr;
        PointAttributes(p, v);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        Graphics::DisableAttributes();
        glFinish();
        return p;
    }

    // Draws go to the 64 x 64 screen texture from here on, cleared to (r, g, b).
    void ClearTo(float r, float g, float b) {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GraphicsDevice.screenTexture->framebuffer));
        glViewport(0, 0, 64, 64);
        // glClear obeys the scissor box when the scissor test is on, so the box is widened to the
        // whole target before clearing.
        glScissor(0, 0, 64, 64);
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    std::string m_buildLog;
    std::vector<GLTexture*> m_textures;
};

TEST_F(DefaultProgramsTest, AllVariantsBuildWithTheirPrefixAndDefines) {
    EXPECT_EQ(m_buildLog.find("Error compiling shader"), std::string::npos) << m_buildLog;
    EXPECT_EQ(m_buildLog.find("Error linking program"), std::string::npos) << m_buildLog;
    std::set<int32_t> ids;
    const std::string vertexPrefix = "#version 120\n#define LOWPREC \n";
    // GLSL wants #version ahead of everything but comments and blank space, so the defines follow
    // it. Defining a precision word as nothing makes it vanish from the source.
    const std::string fragmentPrefix = "#version 120\n#define HIGHPREC \n#define LOWPREC \n";
    for (int32_t f = 0; f < DEFAULT_FAMILY_COUNT; ++f) {
        for (int32_t v = 0; v < kDefaultVariants[f]; ++v) {
            SCOPED_TRACE("family " + std::to_string(f) + " variant " + std::to_string(v));
            int32_t id = *DefaultPrograms_Slot(static_cast<DefaultFamily>(f), v);
            ASSERT_NE(id, -1);
            ids.insert(id);
            const ShaderProgram* p = ShaderManager_GetProgram(id);
            ASSERT_NE(p, nullptr);
            std::string defines;
            if (v & DEFAULT_VARIANT_FOG) defines += "#define USE_FOG\n";
            if (v & DEFAULT_VARIANT_ALPHATEST) defines += "#define USE_ALPHATEST\n";
            // The bits above fog and alpha test give the light array size as a power of two:
            // variant 4 has 1 << 1 = 2 entries and variant 15 has 1 << 3 = 8.
            if (f == DEFAULT_LIT) defines += "#define MAX_VS_LIGHTS " + std::to_string(1 << (v >> 2)) + "\n";
            // rfind with position 0 can match only at the start, so this is a starts-with test.
            // The order of the defines counts too: fog, alpha test, then lights.
            EXPECT_EQ(std::string(p->vertexSource).rfind(vertexPrefix + defines, 0), 0u) << p->vertexSource;
            EXPECT_EQ(std::string(p->fragmentSource).rfind(fragmentPrefix + defines, 0), 0u);
            EXPECT_NE(p->attribPosition, -1);
            EXPECT_NE(p->uniforms[SU_MATRICES], -1);
            // GL reports no location for an attribute that does not affect the output, so the
            // normal is expected in the lit family alone.
            EXPECT_EQ(p->attribNormal != -1, f == DEFAULT_LIT);
            EXPECT_EQ(p->attribTexCoord != -1, f != DEFAULT_UNTEXTURED);
        }
    }
    // A set drops duplicates, so two slots sharing one program would leave fewer than 28 ids.
    EXPECT_EQ(ids.size(), 28u);
    EXPECT_EQ(DefaultPrograms_Slot(DEFAULT_TEXTURED, 4), nullptr);
    EXPECT_EQ(DefaultPrograms_Slot(DEFAULT_LIT, -1), nullptr);

    // Building again builds nothing; after a reset everything is built anew.
    int32_t programs = ShaderManager_ProgramCount();
    DefaultPrograms_Build();
    EXPECT_EQ(ShaderManager_ProgramCount(), programs);
    DefaultPrograms_Reset();
    // The last lit slot is back to -1, the mark of a variant not yet built.
    EXPECT_EQ(g_DefaultPrograms.lit[15], -1);
    DefaultPrograms_Build();
    // The count grows by 28 instead of staying level: the reset clears the default slots but does
    // not take the earlier programs off the manager's count.
    EXPECT_EQ(ShaderManager_ProgramCount(), programs + 28);
}

TEST_F(DefaultProgramsTest, SelectionFollowsLayoutAndStates) {
    struct Case {
        const char* label;
        int32_t layout;
        bool fog, alphaTest, lighting;
        int pointLights, directionalLights;
        const int32_t* expected; // the id slot, or null for no program
        int32_t lightArraySize;  // of a lit variant
    };
    // The cases hold pointers to the slots, so the ids are read at the comparison and not copied
    // into the table.
    const DefaultProgramIds& d = g_DefaultPrograms;
    // The index is 1 for fog plus 2 for alpha test, and for lit variants 4 more for each doubling
    // of the light arrays. The larger of the point and directional counts is rounded up to 1, 2, 4
    // or 8: three point lights and one directional need 3, so size 4 and lit[8]; five point lights
    // with alpha test need size 8, so lit[2 + 12].
    const Case cases[] = {
        {"stride 16, alpha test", 16, false, true, false, 0, 0, &d.untextured[2], 0},
        {"stride 24, fog", 24, true, false, false, 0, 0, &d.textured[1], 0},
        {"stride 24, fog and alpha test", 24, true, true, false, 0, 0, &d.textured[3], 0},
        {"stride 36, lighting off", 36, false, false, false, 0, 0, &d.texturedNormal[0], 0},
        {"stride 36, lit without lights", 36, false, false, true, 0, 0, &d.lit[0], 1},
        {"stride 36, two lights", 36, true, false, true, 2, 0, &d.lit[1 + 4], 2},
        {"stride 36, 3 point and 1 directional", 36, false, false, true, 3, 1, &d.lit[8], 4},
        {"stride 36, 5 lights", 36, false, true, true, 5, 0, &d.lit[2 + 12], 8},
        {"another built-in stride takes all four", 40, false, false, false, 0, 0, &d.texturedNormal[0], 0},
        {"a format id that names no format", kVertexFormatBit | 77, false, false, false, 0, 0, nullptr, 0},
        {"a format of position only", kPositionOnlyFormat, false, false, false, 0, 0, nullptr, 0},
        {"a format of position and colours", kTwoColoursFormat, false, true, false, 0, 0, &d.untextured[2], 0},
    };
    g_VertexFormatUsages = TestFormats;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Lights are global, so those of the previous case have to go before this case's are
        // counted.
        Light_Reset();
        for (int i = 0; i < c.pointLights; ++i) {
            Light_DefinePoint(i, 0xFFFFFF, 0, 0, 0, 10);
            Light_Enable(i, true);
        }
        for (int i = 0; i < c.directionalLights; ++i) {
            // Directional lights are placed from slot 7 downwards and point lights from 0 upwards,
            // so the two kinds do not overwrite each other in these cases.
            Light_DefineDirection(7 - i, 0xFFFFFF, 0, 0, 1);
            Light_Enable(7 - i, true);
        }
        g_GLRenderValues.fog = c.fog;
        g_GLRenderValues.alphaTest = c.alphaTest;
        g_GLRenderValues.lighting = c.lighting;
        ShaderProgram* p = Graphics::SelectProgram(c.layout);
        if (c.expected == nullptr) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, ShaderManager_GetProgram(*c.expected));
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(static_cast<uint32_t>(current), p->program);
        if (c.lightArraySize > 0) {
            // GL names an array uniform after its first element, hence the [0] in the lookup.
            EXPECT_EQ(ArraySize(p, "u_LightEnv.m_pointLights_posrange[0]"), c.lightArraySize);
            EXPECT_EQ(ArraySize(p, "u_LightEnv.m_dirLights_diffusecol[0]"), c.lightArraySize);
        }
        Graphics::DisableAttributes();
    }
}

TEST_F(DefaultProgramsTest, LitWithoutLightsGetsNeutralEntries) {
    g_GLRenderValues.lighting = true;
    Light_DefineAmbient(0x336699);
    ShaderProgram* p = Graphics::SelectProgram(36);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, ShaderManager_GetProgram(g_DefaultPrograms.lit[0]));
    // The smallest lit variant still has one entry per light array. With no light enabled it is
    // filled with a unit vector and a 1 in the fourth place, while the black diffuse colour keeps
    // it from adding light.
    const std::vector<float> neutral = {0, 1, 0, 1};
    const std::vector<float> black = {0, 0, 0, 0};
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_dirLights_dir[0]"), neutral);
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_pointLights_posrange[0]"), neutral);
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_dirLights_diffusecol[0]"), black);
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_pointLights_diffusecol[0]"), black);
    std::vector<float> ambient = Uniform4(p, "u_LightEnv.ambientcol");
    // Red is the lowest byte of a colour: 0x336699 has red 0x99, green 0x66 and blue 0x33.
    EXPECT_FLOAT_EQ(ambient[0], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(ambient[2], 0x33 / 255.0f);
}

TEST_F(DefaultProgramsTest, LightsFillTheirTypeInSlotOrder) {
    g_GLRenderValues.lighting = true;
    Light_DefinePoint(2, 0x0000FF, 1, 2, 3, 0);     // range 0 stored as 0.001
    Light_DefineDirection(9, 0x00FF00, 0, 0, -1);   // index 9 is slot 1
    Light_DefinePoint(5, 0xFF0000, 4, 5, 6, 50);
    // Enabled out of order on purpose: the uniform arrays are expected in slot order, with each
    // type packed from entry 0. Slots 2 and 5 become point entries 0 and 1, and slot 1 becomes
    // directional entry 0.
    for (int i : {2, 9, 5}) Light_Enable(i, true);
    EXPECT_FLOAT_EQ(g_Lights.range[2], 0.001f);
    // A directional light has no range of its own; this large one is stored instead and turns up
    // as the fourth component of its direction below.
    EXPECT_FLOAT_EQ(g_Lights.range[1], 1000000.0f);
    EXPECT_EQ(g_Lights.type[1], LIGHT_DIRECTIONAL);
    EXPECT_EQ(g_Lights.enableMask, (1 << 1) | (1 << 2) | (1 << 5));
    EXPECT_EQ(g_Lights.pointCount, 2);
    EXPECT_EQ(g_Lights.directionalCount, 1);
    // The larger of the two counts, max(2, 1), and not their sum, because both arrays of a variant
    // have the same size. It leads to lit[4], with two entries each.
    EXPECT_EQ(g_Lights.lightsNeeded, 2);

    ShaderProgram* p = Graphics::SelectProgram(36);
    ASSERT_EQ(p, ShaderManager_GetProgram(g_DefaultPrograms.lit[4]));
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_pointLights_posrange[0]"), (std::vector<float>{1, 2, 3, 0.001f}));
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_pointLights_diffusecol[0]"), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_pointLights_posrange[1]"), (std::vector<float>{4, 5, 6, 50}));
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_pointLights_diffusecol[1]"), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_dirLights_dir[0]"), (std::vector<float>{0, 0, -1, 1000000}));
    // There is one directional light for two entries, so the spare one gets the neutral value.
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_dirLights_dir[1]"), (std::vector<float>{0, 1, 0, 1}));
    Graphics::DisableAttributes();

    // A type change of an enabled light counts only at the next Light_Enable (kept as the runner
    // has always done it). Until then three point lights meet a count of two: the third is not
    // written anywhere.
    Light_DefinePoint(1, 0xFFFFFF, 7, 8, 9, 5);
    EXPECT_EQ(g_Lights.directionalCount, 1);
    EXPECT_EQ(g_Lights.lightsNeeded, 2);
    p = Graphics::SelectProgram(36);
    ASSERT_EQ(p, ShaderManager_GetProgram(g_DefaultPrograms.lit[4]));
    // Slot 1 is now a point light and comes before slot 2, which moves to entry 1. Slot 5 is the
    // one that no longer fits.
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_pointLights_posrange[0]"), (std::vector<float>{7, 8, 9, 5}));
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_pointLights_posrange[1]"), (std::vector<float>{1, 2, 3, 0.001f}));
    // No directional light is left although the count still says 1, so the entry is neutral and
    // does not keep the old direction.
    EXPECT_EQ(Uniform4(p, "u_LightEnv.m_dirLights_dir[0]"), (std::vector<float>{0, 1, 0, 1}));
    Graphics::DisableAttributes();
    // Enabling a light that is already on makes the counts follow its new type.
    Light_Enable(1, true);
    EXPECT_EQ(g_Lights.pointCount, 3);
    EXPECT_EQ(g_Lights.directionalCount, 0);
    EXPECT_EQ(g_Lights.lightsNeeded, 3);
    // The low three bits of the index choose the slot: -7 ends in binary 001, as 9 does. The
    // remainder operator would give -7 here.
    Light_Enable(-7, false); // -7 is slot 1
    EXPECT_EQ(g_Lights.pointCount, 2);
}

TEST_F(DefaultProgramsTest, FogAndAlphaValuesReachTheProgram) {
    Graphics::ApplyRenderState(RS_FOG_ENABLE, 1);
    Graphics::ApplyRenderState(RS_FOG_COLOUR, 0xAA336699);
    Graphics::ApplyRenderState(RS_FOG_START, FloatBits(10.0f));
    // Equal to the start, so the reciprocal of the range would divide by zero; the program is
    // expected to get 1 instead.
    Graphics::ApplyRenderState(RS_FOG_END, FloatBits(10.0f));
    Graphics::ApplyRenderState(RS_ALPHA_TEST, 1);
    Graphics::ApplyRenderState(RS_ALPHA_REF, 51);
    ShaderProgram* p = Graphics::SelectProgram(24);
    ASSERT_EQ(p, ShaderManager_GetProgram(g_DefaultPrograms.textured[3]));
    EXPECT_FLOAT_EQ(Uniform(p, "mv_RcpFogRange"), 1.0f) << "start = end";
    EXPECT_FLOAT_EQ(Uniform(p, "mv_FogStart"), 10.0f);
    std::vector<float> colour = Uniform4(p, "mv_FogColour");
    EXPECT_FLOAT_EQ(colour[0], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(colour[1], 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(colour[2], 0x33 / 255.0f);
    // The top byte 0xAA of the fog colour is not used as alpha; the uniform gets 1.
    EXPECT_FLOAT_EQ(colour[3], 1.0f);
    EXPECT_FLOAT_EQ(Uniform(p, "mv_AlphaRefValue"), 51 / 255.0f);
    Graphics::DisableAttributes();

    Graphics::ApplyRenderState(RS_FOG_END, FloatBits(14.0f));
    p = Graphics::SelectProgram(24);
    // 1 / (14 - 10) = 0.25.
    EXPECT_FLOAT_EQ(Uniform(p, "mv_RcpFogRange"), 0.25f);
    Graphics::DisableAttributes();

    // Fog and alpha test off: the fog-free variant, and the uniforms of the fogged one untouched.
    Graphics::ApplyRenderState(RS_FOG_ENABLE, 0);
    Graphics::ApplyRenderState(RS_ALPHA_TEST, 0);
    // If this reached the fogged program, its reciprocal range would become 1 / (20 - 10) = 0.1.
    // The last check still finds 0.25.
    Graphics::ApplyRenderState(RS_FOG_END, FloatBits(20.0f));
    // Placed after the state changes, so that only calls made by the selection are counted.
    GLCallSeam::Reset();
    ShaderProgram* plain = Graphics::SelectProgram(24);
    EXPECT_EQ(plain, ShaderManager_GetProgram(g_DefaultPrograms.textured[0]));
    // Matrix uploads are left out of the sum, since a program selected for the first time still
    // needs its matrices.
    EXPECT_EQ(GLCallSeam::Count("glUniform1f") + GLCallSeam::Count("glUniform1i") + GLCallSeam::Count("glUniform4fv"), 0);
    EXPECT_FLOAT_EQ(Uniform(p, "mv_RcpFogRange"), 0.25f);
}

TEST_F(DefaultProgramsTest, MatricesAreUploadedOnlyAfterTheyChange) {
    const float scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    Graphics::SetMatrix(MATRIX_WORLD, scale);
    GLCallSeam::Reset();
    ShaderProgram* p = Graphics::SelectProgram(16);
    ASSERT_NE(p, nullptr);
    Graphics::DisableAttributes();
    // Nothing has changed since the first selection, so this one must not add an upload.
    Graphics::SelectProgram(16);
    Graphics::DisableAttributes();
    // One call sends the whole mv_Matrices array, so a changed world matrix and the product in
    // entry 4 arrive together.
    EXPECT_EQ(GLCallSeam::Count("glUniformMatrix4fv"), 1);
    EXPECT_FLOAT_EQ(Uniform(p, "mv_Matrices[2]", 0), 2.0f);
    // View and projection are identity, so the product has the world matrix's scale of 2.
    EXPECT_FLOAT_EQ(Uniform(p, "mv_Matrices[4]", 0), 2.0f) << "world-view-projection";

    Graphics::SetMatrix(MATRIX_WORLD, kIdentity);
    Graphics::SelectProgram(16);
    Graphics::DisableAttributes();
    EXPECT_EQ(GLCallSeam::Count("glUniformMatrix4fv"), 2);
    EXPECT_FLOAT_EQ(Uniform(p, "mv_Matrices[2]", 0), 1.0f);
    // Counted over the three selections since the reset: a matrix change must not make the program
    // current again.
    EXPECT_EQ(GLCallSeam::Count("glUseProgram"), 1) << "the same program is made current once";
}

TEST_F(DefaultProgramsTest, AttributeArraysAreEnabledAndDisabledAgain) {
    auto enabled = [](int32_t location) {
        GLint on = 0;
        glGetVertexAttribiv(static_cast<GLuint>(location), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
        return on != 0;
    };
    // Lighting is on because the lit variant is the one that uses the normal, so the four
    // locations can be checked together.
    g_GLRenderValues.lighting = true;
    ShaderProgram* p = Graphics::SelectProgram(36);
    ASSERT_NE(p, nullptr);
    std::vector<int32_t> locations = {p->attribPosition, p->attribNormal, p->attribColour, p->attribTexCoord};
    for (int32_t l : locations) {
        ASSERT_NE(l, -1);
        EXPECT_TRUE(enabled(l)) << l;
    }
    Graphics::DisableAttributes();
    for (int32_t l : locations) EXPECT_FALSE(enabled(l)) << l;

    // A user program with an attribute table: only attributes some element feeds by (usage,
    // usage index) are enabled.
    const char vertex[] = "#version 120\n"
                          "attribute vec3 in_Position; attribute vec4 in_Colour; attribute vec4 in_Colour1;"
                          "attribute vec2 in_TextureCoord; varying vec4 v;\n"
                          "void main() { v = in_Colour + in_Colour1 + vec4(in_TextureCoord, 0.0, 0.0);"
                          " gl_Position = vec4(in_Position, 1.0); }\n";
    const char fragment[] = "#version 120\nvarying vec4 v;\nvoid main() { gl_FragColor = v; }\n";
    // The order here is the order of attribLocations, which the loops below index with i.
    const char* names[] = {"in_Position", "in_Colour", "in_Colour1", "in_TextureCoord"};
    int32_t id = ShaderManager_CreateProgram(vertex, fragment, nullptr, nullptr, 4, names);
    ASSERT_NE(id, -1);
    // Setting a program pending does not yet put it in use; ApplyPending has to follow before the
    // selection.
    ShaderManager_SetPending(id);
    ShaderManager_ApplyPending();
    g_VertexFormatUsages = TestFormats;
    ShaderProgram* user = Graphics::SelectProgram(kTwoColoursFormat);
    ASSERT_EQ(user, ShaderManager_GetProgram(id));
    // The format feeds position, colour 0 and colour 1, which are the first three names. It has no
    // texture coordinate, so the fourth array must stay off.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(enabled(user->attribLocations[i]), i < 3) << names[i];
    Graphics::DisableAttributes();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(enabled(user->attribLocations[i])) << names[i];
}

TEST_F(DefaultProgramsTest, FogMixesTowardTheFogColourByViewDepth) {
    const float z = 0.25f;
    const float start = -0.5f, end = 1.5f;
    // (0.25 + 0.5) / 2 = 0.375. With identity matrices the view depth is z itself, which also lies
    // inside the clip range.
    const float f = (z - start) / (end - start);
    Graphics::ApplyRenderState(RS_FOG_ENABLE, 1);
    Graphics::ApplyRenderState(RS_FOG_COLOUR, 0x0000FF); // red
    Graphics::ApplyRenderState(RS_FOG_START, FloatBits(start));
    Graphics::ApplyRenderState(RS_FOG_END, FloatBits(end));
    ClearTo(0, 0, 0);
    const uint8_t white[4] = {255, 255, 255, 255};
    ASSERT_EQ(DrawQuad<Vertex16>(z, white), ShaderManager_GetProgram(g_DefaultPrograms.untextured[1]));
    // White mixed with red keeps its red at 255, while green and blue fall to 255 * 0.625 =
    // 159.375, rounded to 159.
    int mixed = static_cast<int>(std::lround(255.0f * (1.0f - f)));
    ExpectPixelNear(PixelAt(32, 32), {255, mixed, mixed, 255});
}

TEST_F(DefaultProgramsTest, AlphaTestDiscardsTexelsAtOrBelowTheReference) {
    // Two texels: alpha 99 on the left, 101 on the right; nearest filtering. (At exactly the
    // reference the comparison is left to the driver's byte-to-float conversion: llvmpipe turns
    // byte 100 into a float a little above 100 / 255.)
    GLTexture* t = Graphics::AllocTexture(2, 1, 1, 0, GLFORMAT_RGBA8);
    const uint8_t texels[8] = {0, 255, 0, 99, 0, 255, 0, 101};
    std::memcpy(t->pixels, texels, sizeof texels);
    GLTexture::Upload(t, true, 0);
    m_textures.push_back(t);
    Graphics::SetTexture(0, t);
    Graphics::ApplyRenderState(RS_ALPHA_TEST, 1);
    Graphics::ApplyRenderState(RS_ALPHA_REF, 100);
    // The texel that passes is written as it is, not blended.
    g_RenderStateManager.SetRenderState(RS_BLEND_ENABLE, 0);
    // Render states set through the manager are held back until a flush, so without this the draw
    // could still blend.
    Graphics::FlushBatch();
    // Blue, so that a discarded pixel can be told from the green of both texels.
    ClearTo(0, 0, 1);
    const uint8_t white[4] = {255, 255, 255, 255};
    ASSERT_EQ(DrawQuad<Vertex24>(0.0f, white), ShaderManager_GetProgram(g_DefaultPrograms.textured[2]));
    // The left texel's alpha of 99 is below the reference of 100, so the clear colour must still
    // be there.
    ExpectPixelNear(PixelAt(8, 32), {0, 0, 255, 255});
    ExpectPixelNear(PixelAt(56, 32), {0, 255, 0, 101});
}

TEST_F(DefaultProgramsTest, LitWithoutLightsShowsTheAmbientColourOnly) {
    Graphics::SetTexture(0, nullptr); // white
    g_GLRenderValues.lighting = true;
    Light_DefineAmbient(0x996633);
    ClearTo(0, 0, 0);
    // Not white, so that a vertex colour multiplied into the ambient light would show: red 0x33 =
    // 51 would drop to 40.
    const uint8_t grey[4] = {200, 200, 200, 255};
    ASSERT_EQ(DrawQuad<Vertex36>(0.0f, grey), ShaderManager_GetProgram(g_DefaultPrograms.lit[0]));
    ExpectPixelNear(PixelAt(32, 32), {0x33, 0x66, 0x99, 255});
}

TEST_F(DefaultProgramsTest, AUserProgramIsDrawnWithAndGetsTheFogValues) {
    const char vertex[] = "#version 120\nattribute vec3 in_Position;\nuniform mat4 mv_Matrices[5];\n"
                          "void main() { gl_Position = mv_Matrices[4] * vec4(in_Position, 1.0); }\n";
    // Both uniforms feed the output colour; otherwise the linker could drop them and they would
    // have no location to fill.
    const char fragment[] = "#version 120\nuniform float mv_FogStart; uniform bool mv_PS_FogEnabled;\n"
                            "void main() { gl_FragColor = vec4(mv_FogStart, mv_PS_FogEnabled ? 1.0 : 0.0, 0.0, 1.0); }\n";
    // No attribute table is given here, unlike the user program with named attributes above.
    int32_t id = ShaderManager_CreateProgram(vertex, fragment, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(id, -1);
    ShaderManager_SetPending(id);
    ShaderManager_ApplyPending();
    Graphics::ApplyRenderState(RS_FOG_ENABLE, 1);
    Graphics::ApplyRenderState(RS_FOG_START, FloatBits(0.5f));
    // Together with layout 36 this would select a lit default program, so getting the user program
    // back shows that it takes precedence.
    g_GLRenderValues.lighting = true;
    ShaderProgram* p = Graphics::SelectProgram(36);
    ASSERT_EQ(p, ShaderManager_GetProgram(id));
    EXPECT_FLOAT_EQ(Uniform(p, "mv_FogStart"), 0.5f);
    // The shader reads only entry 4, but the whole array is uploaded, so entry 0 holds the
    // identity as well.
    EXPECT_FLOAT_EQ(Uniform(p, "mv_Matrices[0]", 0), 1.0f);
    Graphics::DisableAttributes();
}
