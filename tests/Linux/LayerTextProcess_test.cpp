// Text on layers and SDF text in the real runner as a player sees them: a game made with qxgame has a
// room whose creation code puts "Hi" on an asset layer with layer_text_create and doubles its width
// with layer_text_xscale, and an object that draws one glyph of an SDF font (a FONT record with a
// spread) with draw_text. The game carries a "__qx_sdf_shader" that paints the glyph's inside with its
// mv_SDF_Dist_UV uniform as colour. The window, captured with xwd while the game runs, shows text
// pixels only inside the scaled text box, and the glyph in the colour the uniform gives.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"
#include "support/XwdReader.h"

namespace layer_text_process_test {

namespace {

using Rgb = XwdRgb;
// The background layer's colour 0x3366CC (red in the low byte).
constexpr Rgb kBackground = {0xCC, 0x66, 0x33};
constexpr int kWidth = 320, kHeight = 240;

// 64 x 64 white: the glyph's box is (4, 4)-(19, 19), its inside (where the field is above the middle)
// the square 9..15 across and down.
std::string FieldPng() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 9 && x <= 15 && y >= 9 && y <= 15;
            rgba.insert(rgba.end(), {255, 255, 255, uint8_t(inside ? 255 : 0)});
        }
    return EncodePNG_RGBA(64, 64, rgba);
}

std::string Number(int v) {
    return " push.i.e " + std::to_string(v) + "\n conv.i.v\n";
}
std::string Text(const char* s) {
    return std::string(" push.s \"") + s + "\"\n conv.s.v\n";
}

// Spread 4 on a 64 x 64 texture: mv_SDF_Dist_UV = (64 x 0.4 / 4, the same) = (6.4, 6.4), which the
// shader shows as (0.5, 0.5, 0); an unset uniform would show black.
const char kUniformShader[] =
    R"(.shader __qx_sdf_shader attributes=in_Position:in_Colour:in_TextureCoord )"
    R"(vs="#version 120\nattribute vec3 in_Position; attribute vec4 in_Colour; attribute vec2 in_TextureCoord;)"
    R"( uniform mat4 mv_Matrices[5]; varying vec2 v_uv;)"
    R"( void main() { gl_Position = mv_Matrices[4] * vec4(in_Position, 1.0); v_uv = in_TextureCoord; }" )"
    R"(fs="#version 120\nuniform sampler2D mv_BaseTexture; uniform vec2 mv_SDF_Dist_UV; varying vec2 v_uv;)"
    R"( void main() { if (texture2D(mv_BaseTexture, v_uv).a < 0.5) discard;)"
    R"( gl_FragColor = vec4(mv_SDF_Dist_UV / 12.8, 0.0, 1.0); }")"
    "\n";

std::string GameSource(const std::string& png) {
    std::string s = ".project \"layer text\"\n.display \"Layer Text\"\n.lastid 100001\n.var steps global\n"
                    ".var element global\n.varcounts 2 0 0\n.window 320 240\n.texture 64 64 file=" +
                    png + "\n.tpag 0 0 64 64 0 0 64 64 64 64 0\n" + kUniformShader +
                    ".font fnt_field \"Field\" 16 entry=0 spread=4 lineheight=16\n.glyph 65 4 4 16 16 16 0\n";
    // Room creation: element = layer_text_create("Words", 20, 20, -1, "Hi"); layer_text_xscale(element, 2);
    // show_debug_message(string_concat("box ", string_width("Hi"), " ", string_height("Hi"))).
    s += ".code RoomCreate\n" + Number(0) + " pop.v.v global.$steps$\n" + Text("Hi") + Number(-1) +
         Number(20) + Number(20) + Text("Words") +
         " call.i layer_text_create 5\n pop.v.v global.$element$\n" + Number(2) +
         " push.v global.$element$\n call.i layer_text_xscale 2\n popz.v\n" + Text("Hi") +
         " call.i string_height 1\n" + Text(" ") + Text("Hi") + " call.i string_width 1\n" + Text("box ") +
         " call.i string_concat 4\n call.i show_debug_message 1\n popz.v\n exit.i\n";
    s += ".code Step\n push.v global.$steps$\n" + Number(1) +
         " add.v.v\n pop.v.v global.$steps$\n push.v global.$steps$\n" + Number(120) +
         " set.v.v eq\n bf done\n call.i game_end 0\n popz.v\ndone:\n exit.i\n";
    // Draw: draw_set_font(fnt_field); draw_text(100, 100, "A").
    s += ".code Draw\n" + Number(0) + " call.i draw_set_font 1\n popz.v\n" + Text("A") + Number(100) +
         Number(100) + " call.i draw_text 3\n popz.v\n" + Number(-1) +
         " call.i draw_set_font 1\n popz.v\n exit.i\n";
    s += ".object obj_field\n.event 3 0 Step\n.event 8 0 Draw\n"
         ".room rm_main width=320 height=240 speed=60 code=RoomCreate\n"
         ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
         ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0\n"
         ".layer Words 2 3 200\n"
         ".layer Instances 3 2 100\n.layerelement instance 100001\n"
         ".rooms 0\n";
    return s;
}

bool IsBackground(const std::string& capture, int x, int y) {
    return XwdPixelIs(capture, x, y, kBackground);
}

// The glyph's inside is drawn at 101..107 (texel t lands on 92 + t: the quad starts one pixel and the
// spread left of the pen at 100).
bool GlyphShowsTheUniform(const std::string& capture) {
    const std::vector<uint32_t> c = XwdPixel(capture, 104, 104);
    return c.size() == 3 && c[0] >= 120 && c[0] <= 136 && c[1] >= 120 && c[1] <= 136 && c[2] <= 8;
}

class LayerTextProcessTest : public RunnerProcessFixture {};

} // namespace

TEST_F(LayerTextProcessTest, ScaledTextElementAndSDFGlyphShowWhereAndHowTheyShould) {
    const std::string png = m_dir.File("field.png");
    WriteWholeFile(png, FieldPng());
    qxgame::Image image;
    std::string error;
    const std::string game = m_dir.File("layertext.unx");
    ASSERT_TRUE(qxgame::Assemble(GameSource(png), &image, &error)) << error;
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;

    std::string capture;
    const std::string file = m_dir.File("layertext.xwd");
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0);
    options.watch = [&](const std::string& out, pid_t) {
        if (out.find("Entering main loop.\n") == std::string::npos) return true;
        capture = XwdCaptureWhen("Layer Text", file, [](const std::string& bytes) {
            return IsBackground(bytes, kWidth - 1, kHeight - 1) && GlyphShowsTheUniform(bytes);
        });
        return false;
    };
    const ChildRun run = RunChild(options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    int width = 0, height = 0;
    const size_t at = run.out.find("box ");
    ASSERT_NE(at, std::string::npos) << run.out;
    ASSERT_EQ(sscanf(run.out.c_str() + at, "box %d %d", &width, &height), 2) << run.out;
    ASSERT_GT(width, 5);
    ASSERT_GT(height, 5);
    ASSERT_FALSE(capture.empty()) << "the glyph never showed its uniform:\n" << run.out << run.err;

    // Every text pixel of the top band lies in the box the element's text covers at twice its width
    // (one pixel of the glyphs' border either way); some lie beyond the unscaled width.
    const int left = 20 - 2, right = 20 + 2 * width + 2, top = 20 - 1, bottom = 20 + height + 1;
    int lit = 0, beyondUnscaled = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (IsBackground(capture, x, y)) continue;
            ++lit;
            EXPECT_TRUE(x >= left && x <= right && y >= top && y <= bottom)
                << "text pixel at " << x << "," << y;
            if (x > 20 + width + 2) ++beyondUnscaled;
        }
    EXPECT_GT(lit, 10);
    EXPECT_GT(beyondUnscaled, 0);

    // The glyph: its inside shows the uniform, its outside (discarded by the shader) the background.
    const XwdProbe outside[] = {{"left of the glyph", 98, 104, kBackground},
                                {"above the glyph", 104, 98, kBackground},
                                {"right of the glyph", 110, 104, kBackground},
                                {"below the glyph", 104, 110, kBackground}};
    EXPECT_TRUE(GlyphShowsTheUniform(capture));
    for (const XwdProbe& p : outside) EXPECT_TRUE(XwdPixelIs(capture, p.x, p.y, p.rgb)) << p.what;
}

} // namespace layer_text_process_test
