// The drawing builtins as a player's game uses them: a game made with qxgame runs in the real runner
// under Xvfb. Its Draw event fills a red rectangle, draws a health bar half full and a quad of a
// sprite's texture as a primitive; on its fifth step it prints the pixel under the rectangle with
// draw_getpixel_ext, saves the screen with screen_save and ends. The test decodes the PNG with its own
// reader and checks each shape's colour away from its edges.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/PngReader.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"

namespace graphics_builtins_process_test {

namespace {

std::string Num(double v) {
    return " push.d " + std::to_string(v) + "\n conv.d.v\n";
}
std::string Text(const char* text) {
    return " push.s \"" + std::string(text) + "\"\n conv.s.v\n";
}
// Calls name with the arguments (each pushed code, first argument last); the result stays on the
// stack when keep is set, else it is dropped.
std::string Call(const char* name, const std::vector<std::string>& args, bool keep = false) {
    std::string s;
    for (auto it = args.rbegin(); it != args.rend(); ++it) s += *it;
    s += " call.i " + std::string(name) + " " + std::to_string(args.size()) + "\n";
    return keep ? s : s + " popz.v\n";
}

std::string Vertex(double x, double y, double u, double v) {
    return Call("draw_vertex_texture", {Num(x), Num(y), Num(u), Num(v)});
}

std::string GameSource(const std::string& png) {
    std::string s = ".project \"graphics builtins\"\n.display \"Graphics Builtins\"\n.lastid 100001\n"
                    ".var steps global\n.varcounts 1 0 0\n.texture 32 32 file=" +
                    png + "\n.tpag 0 0 32 32 0 0 32 32 32 32 0\n.sprite spr_blue 32 32 version=3 frames=0\n";
    s += ".code Create\n" + Num(0) + " pop.v.v global.$steps$\n exit.i\n";
    s += ".code Step\n push.v global.$steps$\n" + Num(1) + " add.v.v\n pop.v.v global.$steps$\n exit.i\n";
    s += ".code Draw\n" + Call("draw_set_colour", {Num(0x0000FF)}) +
         Call("draw_rectangle", {Num(10), Num(10), Num(59), Num(59), Num(0)}) +
         Call("draw_healthbar", {Num(80), Num(10), Num(179), Num(29), Num(50), Num(0x404040), Num(0x0000FF),
                                 Num(0x00FF00), Num(0), Num(1), Num(0)}) +
         Call("draw_set_colour", {Num(0xFFFFFF)}) +
         Call("draw_primitive_begin_texture", {Num(4), Call("sprite_get_texture", {Num(0), Num(0)}, true)}) +
         Vertex(200, 10, 0, 0) + Vertex(240, 10, 1, 0) + Vertex(200, 50, 0, 1) + Vertex(240, 10, 1, 0) +
         Vertex(240, 50, 1, 1) + Vertex(200, 50, 0, 1) + Call("draw_primitive_end", {});
    s +=
        " push.v global.$steps$\n" + Num(5) + " set.v.v eq\n bf done\n" +
        Call("show_debug_message", {Text("pixel {0}"), Call("draw_getpixel_ext", {Num(30), Num(30)}, true)}) +
        Call("screen_save", {Text("shot.png")}) + Call("game_end", {}) + "done:\n exit.i\n";
    s += ".object obj_draw\n.event 0 0 Create\n.event 3 0 Step\n.event 8 0 Draw\n"
         ".room rm_main width=640 height=480 speed=60\n"
         ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
         ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0\n"
         ".layer Instances 2 2 100\n.layerelement instance 100001\n.rooms 0\n";
    return s;
}

class GraphicsBuiltinsProcessTest : public RunnerProcessFixture {};

} // namespace

TEST_F(GraphicsBuiltinsProcessTest, ShapesAHealthBarAndATexturedPrimitiveReachTheSavedScreen) {
    std::vector<uint8_t> blue;
    for (int i = 0; i < 32 * 32; ++i) blue.insert(blue.end(), {0, 0, 255, 255});
    const std::string png = m_dir.File("blue.png");
    WriteWholeFile(png, EncodePNG_RGBA(32, 32, blue));
    qxgame::Image image;
    std::string error;
    const std::string game = m_dir.File("graphics.unx");
    ASSERT_TRUE(qxgame::Assemble(GameSource(png), &image, &error)) << error;
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;

    const ChildRun run =
        RunChild(RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("pixel 4278190335\n"), std::string::npos) << run.out;

    const DecodedPng shot = DecodePNG(ReadWholeFile(m_home + "/.config/graphics builtins/shot.png"));
    ASSERT_TRUE(shot.ok) << run.out << run.err;
    EXPECT_EQ(shot.width, 640);
    EXPECT_EQ(shot.height, 480);
    const struct {
        const char* what;
        int x, y;
        uint32_t rgba; // red in the low byte
    } probes[] = {
        {"rectangle", 30, 30, 0xFF0000FFu},
        {"rectangle's far corner", 57, 57, 0xFF0000FFu},
        {"health bar's filled half: the even merge of red and green", 100, 20, 0xFF008080u},
        {"health bar's back", 165, 20, 0xFF404040u},
        {"textured quad", 220, 30, 0xFFFF0000u},
        {"background", 400, 300, 0xFF3366CCu},
        {"between the shapes", 70, 40, 0xFF3366CCu},
    };
    for (const auto& p : probes)
        EXPECT_EQ(shot.At(p.x, p.y), p.rgba) << p.what << std::hex << " " << shot.At(p.x, p.y);
}

} // namespace graphics_builtins_process_test
