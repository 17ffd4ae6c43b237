/*
 * Fills in one ShaderAsset by hand, runs it through Shader_Load and checks what is left in the
 * asset for either outcome. Good sources give a program id, which the look-ups by name then use to
 * reach the linked program; a bad stage leaves the id at -1 and a message in errorText. The asset
 * belongs to the fixture and sits in no shader table, so the tests supply its sources themselves
 * and TearDown frees its message.
 */
#include "Files/Shader/Shader_Asset.h"

#include <string>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Platform/MemoryManager.h"
#include "support/RecordingConsoles.h"

namespace shader_asset_test {

namespace {

const char kVertex[] = "#version 120\n"
                       "attribute vec3 in_Position; attribute vec4 in_Colour; varying vec4 v_colour;\n"
                       "void main() { v_colour = in_Colour; gl_Position = vec4(in_Position, 1.0); }\n";
// u_unused is declared but never read, so linking can drop it. s_detail is declared before
// mv_BaseTexture, yet the test expects mv_BaseTexture at index 0 and s_detail at 1: sampler
// indices must not be taken from declaration order.
const char kFragment[] = "#version 120\n"
                         "uniform sampler2D s_detail; uniform sampler2D mv_BaseTexture;\n"
                         "uniform vec4 u_tint; uniform float u_unused; varying vec4 v_colour;\n"
                         "void main() { gl_FragColor = v_colour * u_tint * texture2D(mv_BaseTexture, vec2(0.5))"
                         " + texture2D(s_detail, vec2(0.5)); }\n";
const char kBroken[] = "#version 120\nvoid main() { gl_FragColor = missing; }\n";
const char* kAttributes[] = {"in_Position", "in_Colour"};

} // namespace

class ShaderAssetTest : public GraphicsTest {
protected:
    void TearDown() override {
        if (m_asset.errorText != nullptr) MemoryManager::Free(m_asset.errorText);
        GraphicsTest::TearDown();
    }
    ShaderAsset m_asset;
};

TEST_F(ShaderAssetTest, LoadLinksAndLooksUpByName) {
    m_asset.sources[SHADER_SOURCE_VERTEX] = kVertex;
    m_asset.sources[SHADER_SOURCE_FRAGMENT] = kFragment;
    m_asset.attributeCount = 2;
    m_asset.attributeNames = kAttributes;
    ASSERT_TRUE(Shader_Load(&m_asset));
    ASSERT_NE(m_asset.programId, -1);
    EXPECT_EQ(m_asset.errorText, nullptr);
    EXPECT_EQ(m_asset.fragmentFailed, 0);

    const ShaderProgram* p = ShaderManager_GetProgram(m_asset.programId);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->attribCount, 2);
    // Entry 1 answers to kAttributes[1], in_Colour, so the usages keep the order of the asset's
    // attribute names.
    EXPECT_EQ(p->attribUsages[1], USAGE_COLOUR);

    int32_t tint = Shader_GetUniformIndex(&m_asset, "u_tint");
    ASSERT_NE(tint, -1);
    EXPECT_STREQ(p->uniformTable[tint].name, "u_tint");
    EXPECT_EQ(Shader_GetUniformIndex(&m_asset, "u_unused"), -1) << "optimised out by the driver";
    EXPECT_EQ(Shader_GetUniformIndex(&m_asset, "u_never_declared"), -1);
    EXPECT_EQ(Shader_GetUniformIndex(&m_asset, "s_detail"), -1) << "samplers are not uniforms";
    EXPECT_EQ(Shader_GetSamplerIndex(&m_asset, "mv_BaseTexture"), 0);
    EXPECT_EQ(Shader_GetSamplerIndex(&m_asset, "s_detail"), 1);
    EXPECT_EQ(Shader_GetSamplerIndex(&m_asset, "u_tint"), -1);
}

TEST_F(ShaderAssetTest, FailedLoadKeepsTheMessageAndNoProgram) {
    struct Case {
        const char* label;
        const char* vertex;
        const char* fragment;
        uint8_t fragmentFailed;
    };
    const Case cases[] = {
        {"vertex stage", kBroken, kFragment, 0},
        {"fragment stage", kVertex, kBroken, 1},
    };
    // One asset serves both cases, so the second load starts from what the first failure left, and
    // fragmentFailed has to go from 0 to 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_asset.sources[SHADER_SOURCE_VERTEX] = c.vertex;
        m_asset.sources[SHADER_SOURCE_FRAGMENT] = c.fragment;
        RecordingSlot console(g_MainConsole);
        EXPECT_FALSE(Shader_Load(&m_asset));
        EXPECT_EQ(m_asset.programId, -1);
        ASSERT_NE(m_asset.errorText, nullptr);
        EXPECT_NE(console.Text().find("Error compiling shader:\n"), std::string::npos);
        EXPECT_NE(console.Text().find(std::string("Copying error ") + m_asset.errorText), std::string::npos);
        EXPECT_EQ(m_asset.fragmentFailed, c.fragmentFailed);
        // With programId at -1 there is no program to search, and the look-ups must answer -1 as
        // they do for an unknown name.
        EXPECT_EQ(Shader_GetUniformIndex(&m_asset, "u_tint"), -1);
        EXPECT_EQ(Shader_GetSamplerIndex(&m_asset, "mv_BaseTexture"), -1);
    }
    // Neither failed stage may leave a program registered.
    EXPECT_EQ(ShaderManager_ProgramCount(), 0);
    EXPECT_FALSE(Shader_Load(nullptr));
    EXPECT_EQ(Shader_GetUniformIndex(nullptr, "u_tint"), -1);
}

} // namespace shader_asset_test
