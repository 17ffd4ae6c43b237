/*
 * Checks how numeric render states become OpenGL state on a live context. The tests pass an index
 * and a value to ApplyRenderState, then read the outcome back through GL queries or from
 * g_GLRenderValues, where the renderer keeps the values it was given. Several cases send values
 * outside the known range to pin down the fallback. The fixture starts a device before a test body
 * runs, and states that share one GL call are set in a chosen order to show that changing one
 * keeps the others.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "GraphicsFixture.h"

namespace graphics_states_render_test {

namespace {

GLint GetInt(GLenum name) {
    // Starts at 0 because a rejected glGetIntegerv writes nothing, and the caller would otherwise
    // compare an uninitialised value.
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

// Copies the bit pattern without converting the number, since float states travel as uint32_t:
// 1.0f becomes 0x3F800000, not 1. Using memcpy avoids the undefined behaviour of reading a float
// through an integer pointer.
uint32_t FloatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

} // namespace

class GLRenderStateTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be tested here before a device is started.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
    }
};

TEST_F(GLRenderStateTest, BlendFactorsKeepTheOtherPair) {
    // The alpha pair is set first so that the colour pair set afterwards has something to
    // overwrite. GL takes all four factors in one glBlendFuncSeparate call, so a change to one has
    // to send the other three again unchanged.
    Graphics::ApplyRenderState(RS_SRC_BLEND_ALPHA, 2);  // GL_ONE
    Graphics::ApplyRenderState(RS_DEST_BLEND_ALPHA, 7); // GL_DST_ALPHA
    Graphics::ApplyRenderState(RS_SRC_BLEND, 5);
    Graphics::ApplyRenderState(RS_DEST_BLEND, 6);
    EXPECT_EQ(GetInt(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(GetInt(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(GetInt(GL_BLEND_SRC_ALPHA), GL_ONE);
    EXPECT_EQ(GetInt(GL_BLEND_DST_ALPHA), GL_DST_ALPHA);

    // Alpha factors take the alpha counterparts of colour factors.
    Graphics::ApplyRenderState(RS_SRC_BLEND_ALPHA, 3);
    Graphics::ApplyRenderState(RS_DEST_BLEND_ALPHA, 10);
    EXPECT_EQ(GetInt(GL_BLEND_SRC_ALPHA), GL_SRC_ALPHA);
    EXPECT_EQ(GetInt(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_DST_ALPHA);
    // Still the colour factor from the first part, so the two alpha changes above did not leak
    // into the colour pair.
    EXPECT_EQ(GetInt(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);

    // Values without a factor give GL_ZERO.
    Graphics::ApplyRenderState(RS_SRC_BLEND, 12);
    Graphics::ApplyRenderState(RS_DEST_BLEND, 1000);
    EXPECT_EQ(GetInt(GL_BLEND_SRC_RGB), GL_ZERO);
    EXPECT_EQ(GetInt(GL_BLEND_DST_RGB), GL_ZERO);
}

TEST_F(GLRenderStateTest, ColourMaskBitsAreRedGreenBlueAlpha) {
    struct Case {
        uint32_t value;
        bool rgba[4];
    };
    // Bit 0 is red, bit 1 green, bit 2 blue and bit 3 alpha. So 5 (binary 0101) writes red and
    // blue, and 10 (binary 1010) writes green and alpha.
    const Case cases[] = {
        {5, {true, false, true, false}}, {10, {false, true, false, true}}, {15, {true, true, true, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Graphics::ApplyRenderState(RS_COLOUR_WRITE, c.value);
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(mask[i] != 0, c.rgba[i]) << i;
        EXPECT_EQ(g_GLRenderValues.colourWriteMask, c.value);
    }
}

TEST_F(GLRenderStateTest, DepthFunctionTable) {
    // Values 1 to 7 pick a comparison each. 0, 8 and 0xFFFFFFFF all give GL_ALWAYS, so a value
    // past the table must fall back rather than index out of it.
    const std::pair<uint32_t, GLenum> cases[] = {
        {0, GL_ALWAYS},  {1, GL_NEVER},    {2, GL_LESS},   {3, GL_EQUAL},  {4, GL_LEQUAL},
        {5, GL_GREATER}, {6, GL_NOTEQUAL}, {7, GL_GEQUAL}, {8, GL_ALWAYS}, {0xFFFFFFFF, GL_ALWAYS}};
    for (auto [value, expected] : cases) {
        SCOPED_TRACE(value);
        Graphics::ApplyRenderState(RS_DEPTH_FUNC, value);
        EXPECT_EQ(GetInt(GL_DEPTH_FUNC), static_cast<GLint>(expected));
    }
}

TEST_F(GLRenderStateTest, CullingFrontFaceFollowsTheTarget) {
    struct Case {
        uint32_t value;
        int32_t orientation;
        bool enabled;
        GLenum front;
    };
    // Values 1 and 2 ask for opposite windings, and an orientation of -1 swaps them: value 1 gives
    // GL_CCW at orientation 1 but GL_CW at -1. Values 0 and 3 turn culling off, so their front
    // entry is a filler that is not compared.
    const Case cases[] = {
        {1, 1, true, GL_CCW},  {1, -1, true, GL_CW}, {2, 1, true, GL_CW},
        {2, -1, true, GL_CCW}, {0, 1, false, 0},     {3, -1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " on " << c.orientation);
        // Set before the state is applied, because the expected winding is worked out from the
        // orientation in force at that call.
        g_GLTarget.orientation = c.orientation;
        Graphics::ApplyRenderState(RS_CULL_MODE, c.value);
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE) != 0, c.enabled);
        if (c.enabled) {
            EXPECT_EQ(GetInt(GL_FRONT_FACE), static_cast<GLint>(c.front));
        }
        EXPECT_EQ(g_GLRenderValues.cullMode, c.value);
    }
}

TEST_F(GLRenderStateTest, BlendEquationsAreSeparate) {
    // Alpha goes first, so the colour equation set next would overwrite it if both were sent as
    // one. Colour value 3 gives GL_MIN while alpha value 4 stays GL_MAX.
    Graphics::ApplyRenderState(RS_BLEND_OP_ALPHA, 4);
    Graphics::ApplyRenderState(RS_BLEND_OP, 3);
    EXPECT_EQ(GetInt(GL_BLEND_EQUATION_RGB), GL_MIN);
    EXPECT_EQ(GetInt(GL_BLEND_EQUATION_ALPHA), GL_MAX);
    // 9 names no equation and falls back to addition.
    Graphics::ApplyRenderState(RS_BLEND_OP, 9);
    EXPECT_EQ(GetInt(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
    Graphics::ApplyRenderState(RS_BLEND_OP, 1);
    Graphics::ApplyRenderState(RS_BLEND_OP_ALPHA, 2);
    EXPECT_EQ(GetInt(GL_BLEND_EQUATION_RGB), GL_FUNC_REVERSE_SUBTRACT);
    EXPECT_EQ(GetInt(GL_BLEND_EQUATION_ALPHA), GL_FUNC_SUBTRACT);
}

TEST_F(GLRenderStateTest, SwitchesAndMasks) {
    struct Case {
        int state;
        GLenum cap;
    };
    const Case cases[] = {
        {RS_DEPTH_TEST, GL_DEPTH_TEST}, {RS_BLEND_ENABLE, GL_BLEND}, {RS_STENCIL_ENABLE, GL_STENCIL_TEST}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // 7 shows that a nonzero value other than 1 also turns the switch on.
        Graphics::ApplyRenderState(c.state, 7);
        EXPECT_TRUE(glIsEnabled(c.cap));
        Graphics::ApplyRenderState(c.state, 0);
        EXPECT_FALSE(glIsEnabled(c.cap));
    }
    Graphics::ApplyRenderState(RS_DEPTH_WRITE, 0);
    // Starts as GL_TRUE so that a query which wrote nothing would fail the check below instead of
    // passing it.
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_FALSE(depthMask);
    Graphics::ApplyRenderState(RS_STENCIL_WRITE_MASK, 0x0F);
    // Compares the low eight bits only, so any higher bits the driver reports in the mask do not
    // matter.
    EXPECT_EQ(GetInt(GL_STENCIL_WRITEMASK) & 0xFF, 0x0F);
}

TEST_F(GLRenderStateTest, StencilOperationsAndFunction) {
    Graphics::ApplyRenderState(RS_STENCIL_FAIL, 7);       // increment (wrapping kind) -> GL_INCR
    Graphics::ApplyRenderState(RS_STENCIL_DEPTH_FAIL, 6); // invert
    Graphics::ApplyRenderState(RS_STENCIL_PASS, 8);       // decrement (wrapping kind) -> GL_DECR
    EXPECT_EQ(GetInt(GL_STENCIL_FAIL), GL_INCR);
    EXPECT_EQ(GetInt(GL_STENCIL_PASS_DEPTH_FAIL), GL_INVERT);
    EXPECT_EQ(GetInt(GL_STENCIL_PASS_DEPTH_PASS), GL_DECR);
    // 99 names no operation and falls back to GL_KEEP. glStencilOp takes all three operations
    // together, so the fail operation is read again to show it was sent along unchanged.
    Graphics::ApplyRenderState(RS_STENCIL_PASS, 99);
    EXPECT_EQ(GetInt(GL_STENCIL_PASS_DEPTH_PASS), GL_KEEP);
    EXPECT_EQ(GetInt(GL_STENCIL_FAIL), GL_INCR);

    // Function, reference and read mask share one GL call. Setting them one after another shows
    // that the later two do not reset the function chosen first.
    Graphics::ApplyRenderState(RS_STENCIL_FUNC, 3);
    Graphics::ApplyRenderState(RS_STENCIL_REF, 5);
    Graphics::ApplyRenderState(RS_STENCIL_READ_MASK, 0x3C);
    EXPECT_EQ(GetInt(GL_STENCIL_FUNC), GL_EQUAL);
    EXPECT_EQ(GetInt(GL_STENCIL_VALUE_MASK) & 0xFF, 0x3C);
    EXPECT_EQ(g_GLRenderValues.stencilRef, 5u);
}

TEST_F(GLRenderStateTest, ShaderSideValuesAreOnlyStored) {
    Graphics::ApplyRenderState(RS_ALPHA_TEST, 1);
    Graphics::ApplyRenderState(RS_ALPHA_REF, 128);
    Graphics::ApplyRenderState(RS_FOG_ENABLE, 1);
    Graphics::ApplyRenderState(RS_LIGHTING, 1);
    // Red sits in the lowest byte. The top byte 0xAA is not used as alpha, which is expected to be
    // 1.0 below; green is 0x66 / 255 = 0.4 and blue 0x33 / 255 = 0.2.
    Graphics::ApplyRenderState(RS_FOG_COLOUR, 0xAA3366FF); // red 0xFF, green 0x66, blue 0x33
    Graphics::ApplyRenderState(RS_FOG_START, FloatBits(10.5f));
    Graphics::ApplyRenderState(RS_FOG_END, FloatBits(-2.0f));
    const GLRenderValues& r = g_GLRenderValues;
    EXPECT_TRUE(r.alphaTest);
    EXPECT_EQ(r.alphaRef, 128);
    EXPECT_TRUE(r.fog);
    EXPECT_TRUE(r.lighting);
    EXPECT_FLOAT_EQ(r.fogColour[0], 1.0f);
    EXPECT_FLOAT_EQ(r.fogColour[1], 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(r.fogColour[2], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(r.fogColour[3], 1.0f);
    // Exact comparison is right here, since the bits go in and come out without arithmetic.
    EXPECT_EQ(r.fogStart, 10.5f);
    EXPECT_EQ(r.fogEnd, -2.0f);
    // GL keeps an error flag until it is read, so this one check covers the calls made earlier in
    // the test too.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Indices with no GL meaning here leave every state as it was.
TEST_F(GLRenderStateTest, UnhandledIndicesDoNothing) {
    Graphics::ApplyRenderState(RS_DEPTH_FUNC, 2);
    // A copy, not a reference, since the comparison below needs the values from before the loop.
    GLRenderValues before = g_GLRenderValues;
    // Mixes gaps inside the table with indices outside it: 38 is the first past the end, and -1
    // and 1000 lie far from any entry. If one of them reached the depth function, the value 1
    // would give GL_NEVER instead of GL_LESS.
    for (int s : {0, 2, 3, 11, 14, 16, 19, 20, 22, 23, 33, 38, -1, 1000}) {
        Graphics::ApplyRenderState(s, 1);
    }
    EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GL_LESS);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    const GLRenderValues& after = g_GLRenderValues;
    EXPECT_EQ(before.depthTest, after.depthTest);
    EXPECT_EQ(before.alphaTest, after.alphaTest);
    EXPECT_EQ(before.fog, after.fog);
    EXPECT_EQ(before.lighting, after.lighting);
    EXPECT_EQ(before.srcBlend, after.srcBlend);
    EXPECT_EQ(before.destBlend, after.destBlend);
    EXPECT_EQ(before.blendOp, after.blendOp);
    EXPECT_EQ(before.colourWriteMask, after.colourWriteMask);
    EXPECT_EQ(before.stencilFunc, after.stencilFunc);
    EXPECT_EQ(before.cullMode, after.cullMode);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace graphics_states_render_test
