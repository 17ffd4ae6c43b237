// The tint-black colour of skeleton drawing under a game shader that declares mv_SpineTintBlackColour:
// each slot's dark colour (none: black) times the draw colour, with the draw alpha, reaches the
// uniform before the slot's triangles are drawn, and the batch is cut only where the value changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Shader/ShaderGame.h"
#include "Files/Animation/SkeletonDraw.h"
#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Shader/Shader_Select.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/SkeletonSprites.h"

using namespace shader_game;

namespace {

const char kTint[] =
    R"(.shader shd_tint attributes=in_Position )"
    R"(vs="#version 120\nattribute vec3 in_Position; uniform mat4 mv_Matrices[5];)"
    R"( void main() { gl_Position = mv_Matrices[4] * vec4(in_Position, 1.0); }" )"
    R"(fs="#version 120\nuniform vec4 mv_SpineTintBlackColour; void main() { gl_FragColor = mv_SpineTintBlackColour; }")"
    "\n";

// Slot "dark" has the dark colour 204060; "plain" and "plain2" have none.
const char* const kJson =
    R"({"bones":[{"name":"root"}],"slots":[)"
    R"({"name":"dark","bone":"root","attachment":"sq","dark":"204060"},)"
    R"({"name":"plain","bone":"root","attachment":"sq"},{"name":"plain2","bone":"root","attachment":"sq"}],)"
    R"("skins":[{"name":"default","attachments":{"dark":{"sq":{"width":2,"height":2}},)"
    R"("plain":{"sq":{"width":2,"height":2}},"plain2":{"sq":{"width":2,"height":2}}}}]})";
const char* const kAtlas = "p.png\nsize: 16, 16\nsq\n\tbounds: 0, 0, 2, 2\n";

// Each draw: its vertex count and the tint uniform as GL holds it then.
struct Drawn {
    int32_t count;
    std::vector<float> tint;
};
std::vector<Drawn> g_drawn;

void RecordTint(int32_t, int32_t count, int32_t, const void*, int32_t) {
    const ShaderProgram* p = ProgramOf(g_ActiveShader);
    std::vector<float> tint(4, -1.0f);
    if (p != nullptr)
        glGetUniformfv(p->program, glGetUniformLocation(p->program, "mv_SpineTintBlackColour"), tint.data());
    g_drawn.push_back({count, tint});
}

class SkeletonTintGLTest : public ShaderGameTest {};

TEST_F(SkeletonTintGLTest, EachSlotsDarkColourReachesTheUniformAndOnlyChangesCutTheBatch) {
    if (!Ready()) return;
    ASSERT_TRUE(StartWithShaders(kTint));
    ASSERT_NE(Shader_Get(0)->programId, -1);
    SkeletonSpriteScope sprites;
    const int32_t sprite = sprites.Add(kJson, kAtlas);
    ASSERT_TRUE(Shader_Set(0));
    g_drawn.clear();
    g_BatchCalls = BatchCalls{RecordTint};
    // Draw colour (255, 128, 0), alpha 0.5.
    SkeletonAnimation_DrawSprite(SkeletonSpriteScope::Data(sprite), 0x0080FF, Sprite_Get(sprite), 0.0f, 8.0f,
                                 8.0f, 1.0f, 1.0f, 0.0f, 0.5f);
    Graphics::FlushBatch();
    Batch_ResetCalls();
    Shader_Reset();
    ASSERT_EQ(g_drawn.size(), 2u);
    EXPECT_EQ(g_drawn[0].count, 6);
    const float g = 0x40 / 255.0f * (128.0f / 255.0f);
    EXPECT_FLOAT_EQ(g_drawn[0].tint[0], 0x20 / 255.0f);
    EXPECT_FLOAT_EQ(g_drawn[0].tint[1], g);
    EXPECT_FLOAT_EQ(g_drawn[0].tint[2], 0.0f);
    EXPECT_FLOAT_EQ(g_drawn[0].tint[3], 0.5f);
    // The two slots without a dark colour share one tint and one draw.
    EXPECT_EQ(g_drawn[1].count, 12);
    EXPECT_EQ(g_drawn[1].tint, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.5f}));
}

} // namespace
