// Game shaders in the real runner as a player sees them: a game made with qxgame carries a colour
// shader, one whose fragment does not compile and one without a fragment; its Draw event stretches a
// red sprite three times, through the colour shader (painted magenta by its uniform), through the
// default programs after shader_reset, and through the broken shader (which draws with the default
// programs). The window, captured with xwd while the game runs, shows each rectangle in its colour
// on the background layer, and the output reports the three compile states and both failures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"
#include "support/XwdReader.h"

namespace shader_process_test {

namespace {

using Rgb = XwdRgb;
constexpr Rgb kRed = {255, 0, 0}, kMagenta = {255, 0, 255};
// The background layer's colour 0x3366CC (red in the low byte).
constexpr Rgb kBackground = {0xCC, 0x66, 0x33};

std::string RedPng() {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {255, 0, 0, 255});
    return EncodePNG_RGBA(4, 4, rgba);
}

// A call of draw_sprite_stretched of sprite 0 at (x, y), 120 x 80.
std::string StretchedAt(int x, int y) {
    std::string code;
    for (int v : {80, 120, y, x, 0, 0}) code += " push.i.e " + std::to_string(v) + "\n conv.i.v\n";
    return code + " call.i draw_sprite_stretched 6\n popz.v\n";
}

std::string Number(int v) {
    return " push.i.e " + std::to_string(v) + "\n conv.i.v\n";
}

std::string GameSource(const std::string& png) {
    std::string s =
        ".project \"shader draw\"\n.display \"Shader Draw\"\n.lastid 100001\n.var steps global\n"
        ".varcounts 1 0 0\n.texture 4 4 file=" +
        png +
        "\n.tpag 0 0 4 4 0 0 4 4 4 4 0\n"
        ".sprite spr_red 4 4 version=3 frames=0 origin=0:0\n"
        R"(.shader shd_colour attributes=in_Position )"
        R"(vs="#version 120\nattribute vec3 in_Position; uniform mat4 mv_Matrices[5];)"
        R"( void main() { gl_Position = mv_Matrices[4] * vec4(in_Position, 1.0); }" )"
        R"(fs="#version 120\nuniform vec4 u_colour; void main() { gl_FragColor = u_colour; }")"
        "\n"
        R"(.shader shd_broken attributes=in_Position )"
        R"(vs="#version 120\nattribute vec3 in_Position; void main() { gl_Position = vec4(in_Position, 1.0); }" )"
        R"(fs="#version 120\nvoid main() { gl_FragColor = missing_value; }")"
        "\n"
        R"(.shader shd_empty vs="#version 120\nvoid main() { gl_Position = vec4(0.0); }")"
        "\n";
    // Create: steps = 0; show_debug_message(string_concat(compiled(0), " ", compiled(1), " ", compiled(2))).
    s += ".code Create\n" + Number(0) + " pop.v.v global.$steps$\n";
    for (int shader : {2, 1, 0}) {
        s += Number(shader) + " call.i shader_is_compiled 1\n";
        if (shader != 0) s += " push.s \" \"\n conv.s.v\n";
    }
    s += " call.i string_concat 5\n call.i show_debug_message 1\n popz.v\n exit.i\n";
    // Step: game_end after 120 steps.
    s += ".code Step\n push.v global.$steps$\n" + Number(1) +
         " add.v.v\n pop.v.v global.$steps$\n push.v global.$steps$\n" + Number(120) +
         " set.v.v eq\n bf done\n call.i game_end 0\n popz.v\ndone:\n exit.i\n";
    // Draw: magenta through shd_colour, red after shader_reset, red through shd_broken.
    s += ".code Draw\n" + Number(0) + " call.i shader_set 1\n popz.v\n" + Number(1) + Number(1) + Number(0) +
         Number(1) + " push.s \"u_colour\"\n conv.s.v\n" + Number(0) +
         " call.i shader_get_uniform 2\n call.i shader_set_uniform_f 5\n popz.v\n" + StretchedAt(40, 40) +
         " call.i shader_reset 0\n popz.v\n" + StretchedAt(200, 40) + Number(1) +
         " call.i shader_set 1\n popz.v\n" + StretchedAt(360, 40) +
         " call.i shader_reset 0\n popz.v\n exit.i\n";
    s += ".object obj_draw\n.event 0 0 Create\n.event 3 0 Step\n.event 8 0 Draw\n"
         ".room rm_main width=640 height=480 speed=60\n"
         ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
         ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0\n"
         ".layer Instances 3 2 100\n.layerelement instance 100001\n"
         ".rooms 0\n";
    return s;
}

// Inside each rectangle (40..159, 200..319, 360..479 across, 40..119 down), and just outside.
const XwdProbe kProbes[] = {
    {"through the colour shader", 100, 80, kMagenta}, {"its top-left inside", 42, 42, kMagenta},
    {"its bottom-right inside", 157, 117, kMagenta},  {"after shader_reset", 260, 80, kRed},
    {"through the broken shader", 420, 80, kRed},     {"left of the first", 37, 80, kBackground},
    {"below the first", 100, 122, kBackground},       {"above the second", 260, 37, kBackground},
    {"right of the third", 482, 80, kBackground},     {"corner", 639, 479, kBackground},
};

class ShaderProcessTest : public RunnerProcessFixture {};

} // namespace

TEST_F(ShaderProcessTest, AGameShaderPaintsItsRectangleAndTheOthersDrawWithTheDefaultPrograms) {
    const std::string png = m_dir.File("red.png");
    WriteWholeFile(png, RedPng());
    qxgame::Image image;
    std::string error;
    const std::string game = m_dir.File("shaders.unx");
    ASSERT_TRUE(qxgame::Assemble(GameSource(png), &image, &error)) << error;
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;

    std::string capture;
    const std::string file = m_dir.File("shaders.xwd");
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0);
    options.watch = [&](const std::string& out, pid_t) {
        if (out.find("Entering main loop.\n") == std::string::npos) return true;
        capture = XwdCaptureWhen("Shader Draw", file, [](const std::string& bytes) {
            return XwdPixelIs(bytes, 639, 479, kBackground) && XwdPixelIs(bytes, 420, 80, kRed);
        });
        return false;
    };
    const ChildRun run = RunChild(options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\n1 0 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Error compiling shader:\n"), std::string::npos) << run.out;
    EXPECT_NE(
        run.out.find("Invalid shader (is it marked as incompatible type for this target?) \"shd_empty\":\n"),
        std::string::npos)
        << run.out;
    ASSERT_FALSE(capture.empty()) << "the room never showed:\n" << run.out << run.err;
    for (const XwdProbe& p : kProbes) {
        const std::vector<uint32_t> got = XwdPixel(capture, p.x, p.y);
        ASSERT_EQ(got.size(), 3u) << p.what;
        EXPECT_TRUE(XwdPixelIs(capture, p.x, p.y, p.rgb))
            << p.what << " at " << p.x << "," << p.y << " is " << got[0] << "," << got[1] << "," << got[2];
    }
}

} // namespace shader_process_test
