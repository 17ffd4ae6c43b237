// Game shaders for the shader tests, as qxgame source: shd_full reads every standard uniform the
// assets look up, two samplers and a few uniforms of each shape the builtins set; shd_colour paints
// u_colour where mv_Matrices[4] places it; shd_broken's fragment does not compile; shd_empty has an
// empty fragment source.
#pragma once

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Shader/Shader_Asset.h"
#include "support/GameImage.h"

namespace shader_game {

inline const char kFull[] =
    R"(.shader shd_full kind=1 attributes=in_Position:in_Colour:in_TextureCoord )"
    R"(vs="#version 120\nattribute vec3 in_Position; attribute vec4 in_Colour; attribute vec2 in_TextureCoord;)"
    R"( uniform mat4 mv_Matrices[5]; uniform vec4 mv_Lights_Direction[8]; uniform vec4 mv_Lights_PosRange[8];)"
    R"( uniform vec4 mv_Lights_Colour[8]; uniform vec4 mv_AmbientColour; uniform bool mv_LightingEnabled;)"
    R"( uniform bool mv_VS_FogEnabled; uniform float mv_FogStart; uniform float mv_RcpFogRange;)"
    R"( uniform mat4 u_mat; uniform mat4 u_mats[2];)"
    R"( varying vec4 v_colour; varying vec2 v_uv; varying float v_fog;)"
    R"( void main() { vec4 lit = mv_AmbientColour;)"
    R"( for (int i = 0; i < 8; ++i) lit += mv_Lights_Colour[i] * (mv_Lights_Direction[i].w + mv_Lights_PosRange[i].x);)"
    R"( v_colour = mv_LightingEnabled ? in_Colour * lit : in_Colour; v_uv = in_TextureCoord;)"
    R"( gl_Position = mv_Matrices[4] * u_mat * u_mats[1] * vec4(in_Position, 1.0);)"
    R"( v_fog = mv_VS_FogEnabled ? (gl_Position.z - mv_FogStart) * mv_RcpFogRange : 0.0; }" )"
    R"(fs="#version 120\nuniform sampler2D mv_BaseTexture; uniform sampler2D s_second;)"
    R"( uniform bool mv_PS_FogEnabled; uniform vec4 mv_FogColour; uniform bool mv_AlphaTestEnabled;)"
    R"( uniform float mv_AlphaRefValue; uniform vec2 u_vec2; uniform ivec3 u_ivec; uniform vec4 u_arr[4];)"
    R"( varying vec4 v_colour; varying vec2 v_uv; varying float v_fog;)"
    R"( void main() { vec4 c = v_colour * texture2D(mv_BaseTexture, v_uv) * texture2D(s_second, v_uv);)"
    R"( c += vec4(u_vec2, float(u_ivec.x + u_ivec.y + u_ivec.z), 0.0) + u_arr[0] + u_arr[1] + u_arr[2] + u_arr[3];)"
    R"( if (mv_PS_FogEnabled) c = mix(c, mv_FogColour, v_fog);)"
    R"( if (mv_AlphaTestEnabled && c.a <= mv_AlphaRefValue) discard; gl_FragColor = c; }")"
    "\n";

inline const char kColour[] =
    R"(.shader shd_colour attributes=in_Position )"
    R"(vs="#version 120\nattribute vec3 in_Position; uniform mat4 mv_Matrices[5];)"
    R"( void main() { gl_Position = mv_Matrices[4] * vec4(in_Position, 1.0); }" )"
    R"(fs="#version 120\nuniform vec4 u_colour; void main() { gl_FragColor = u_colour; }")"
    "\n";

inline const char kBroken[] =
    R"(.shader shd_broken attributes=in_Position )"
    R"(vs="#version 120\nattribute vec3 in_Position; void main() { gl_Position = vec4(in_Position, 1.0); }" )"
    R"(fs="#version 120\nvoid main() { gl_FragColor = missing_value; }")"
    "\n";

inline const char kEmpty[] =
    R"(.shader shd_empty vs="#version 120\nvoid main() { gl_Position = vec4(0.0); }" fs="")"
    "\n";

// Assembles source into image and loads its SHDR chunk: the result of SHDR_Load (false, with a test
// failure, when the source does not assemble or has no SHDR chunk).
inline bool LoadShaderChunk(TestGameImage& image, const std::string& source) {
    std::string error;
    EXPECT_TRUE(image.Load(source, &error)) << error;
    const uint32_t base = image.Chunk("SHDR");
    EXPECT_NE(base, 0u);
    if (base == 0) return false;
    uint32_t size = 0;
    memcpy(&size, image.game.data() + base - 4, 4);
    return SHDR_Load(base, size);
}

// The program of a built asset (null when it has none).
inline const ShaderProgram* ProgramOf(const ShaderAsset* asset) {
    return asset != nullptr ? ShaderManager_GetProgram(asset->programId) : nullptr;
}

// A device drawing on a 16 x 16 screen target with the shaders of a source loaded; the table is freed
// afterwards.
class ShaderGameTest : public GraphicsTest {
protected:
    // Call when Ready(): false when the device does not start or the shaders do not load.
    bool StartWithShaders(const std::string& source) {
        if (!StartOnScreenTarget(16)) return false;
        CaptureStdout quiet;
        return LoadShaderChunk(m_image, source);
    }
    void TearDown() override {
        Shader_FreeTable();
        GraphicsTest::TearDown();
    }
    TestGameImage m_image;
};

} // namespace shader_game
