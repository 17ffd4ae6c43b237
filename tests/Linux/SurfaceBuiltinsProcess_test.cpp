// Surface builtins in the real runner as a player runs it: a game made with qxgame, in its first Draw,
// makes a 64 x 64 surface, clears it red and draws a green square over its bottom-right quarter, copies
// the middle 32 x 32 of it into a second surface, saves that one as "b.png" and prints two of its
// pixels; every Draw until step 300 then draws the second surface at (100, 100) of the window. Step 300
// asks for a display reset, and step 301 prints whether the second surface still exists and ends. The
// test reads the PNG from the save area, the printed values, and the window through xwd.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/PngReader.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"
#include "support/XwdReader.h"

namespace surface_builtins_process_test {

namespace {

constexpr int kRed = 0x0000FF, kGreen = 0x00FF00;

// A 32-bit constant: colours do not fit the 16-bit immediate form.
std::string Num(int v) {
    return " push.i " + std::to_string(v) + "\n conv.i.v\n";
}
std::string Text(const std::string& s) {
    return " push.s \"" + s + "\"\n conv.s.v\n";
}
std::string Global(const std::string& name) {
    return " push.v global.$" + name + "$\n";
}
// Calls name with the arguments pushed before it (last argument first); drop throws the result away.
std::string CallTo(const std::string& name, int argc, bool drop = true) {
    return " call.i " + name + " " + std::to_string(argc) + "\n" + (drop ? " popz.v\n" : "");
}
std::string Print() {
    return CallTo("show_debug_message", 1);
}
// Jumps to label unless global.steps compares to n as kind says.
std::string UnlessSteps(const std::string& kind, int n, const std::string& label) {
    return Global("steps") + Num(n) + " set.v.v " + kind + "\n bf " + label + "\n";
}

std::string GameSource() {
    std::string s =
        ".project \"surface builtins\"\n.display \"Surface Builtins\"\n.window 160 160\n.lastid 100001\n"
        ".var steps global\n.var a global\n.var b global\n.varcounts 3 0 0\n";
    s += ".code Create\n" + Num(0) + " pop.v.v global.$steps$\n exit.i\n";
    // Step: count; at 300 ask for the reset; at 301 print whether b survived it, and end.
    s += ".code Step\n" + Global("steps") + Num(1) + " add.v.v\n pop.v.v global.$steps$\n" +
         UnlessSteps("eq", 300, "after") + Num(0) + Num(0) + CallTo("display_reset", 2) + "after:\n" +
         UnlessSteps("eq", 301, "stepped") + Text("exists") + Print() + Global("b") +
         CallTo("surface_exists", 1, false) + Print() + CallTo("game_end", 0) + "stepped:\n exit.i\n";
    // Draw: the first one makes the surfaces; every one before the reset shows b.
    s += ".code Draw\n" + UnlessSteps("eq", 1, "show") + Num(64) + Num(64) +
         CallTo("surface_create", 2, false) + " pop.v.v global.$a$\n" + Global("a") +
         CallTo("surface_set_target", 1) + Num(kRed) + CallTo("draw_clear", 1) + Num(kGreen) +
         CallTo("draw_set_colour", 1) + Num(0) + Num(63) + Num(63) + Num(32) + Num(32) +
         CallTo("draw_rectangle", 5) + CallTo("surface_reset_target", 0) + Num(32) + Num(32) +
         CallTo("surface_create", 2, false) + " pop.v.v global.$b$\n" +
         // surface_copy_part(b, 0, 0, a, 16, 16, 32, 32)
         Num(32) + Num(32) + Num(16) + Num(16) + Global("a") + Num(0) + Num(0) + Global("b") +
         CallTo("surface_copy_part", 8) + Text("b.png") + Global("b") + CallTo("surface_save", 2) +
         Text("pixels") + Print() + Num(24) + Num(24) + Global("b") + CallTo("surface_getpixel", 3, false) +
         Print() + Num(4) + Num(4) + Global("b") + CallTo("surface_getpixel", 3, false) + Print() +
         "show:\n" + UnlessSteps("lt", 300, "drawn") + Num(100) + Num(100) + Global("b") +
         CallTo("draw_surface", 3) + "drawn:\n exit.i\n";
    s += ".object obj_painter\n.event 0 0 Create\n.event 3 0 Step\n.event 8 0 Draw\n"
         ".room rm_main width=160 height=160 speed=60\n"
         ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
         ".layer Instances 1 2 100\n.layerelement instance 100001\n"
         ".rooms 0\n";
    return s;
}

// The lines printed after the line marker, up to count of them.
std::vector<std::string> LinesAfter(const std::string& out, const std::string& marker, size_t count) {
    std::vector<std::string> lines;
    size_t at = out.find("\n" + marker + "\n");
    if (at == std::string::npos) return lines;
    at += marker.size() + 2;
    while (lines.size() < count && at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

class SurfaceBuiltinsProcessTest : public RunnerProcessFixture {};

} // namespace

TEST_F(SurfaceBuiltinsProcessTest, SurfacesAreDrawnCopiedSavedReadAndShownAndADisplayResetFreesThem) {
    const std::string game = m_dir.File("surface_builtins.unx");
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(GameSource(), &image, &error)) << error;
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;

    const XwdRgb red = {255, 0, 0}, green = {0, 255, 0};
    std::string capture;
    const std::string file = m_dir.File("window.xwd");
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, 120.0);
    options.watch = [&](const std::string& out, pid_t) {
        if (out.find("\npixels\n") == std::string::npos) return true;
        capture = XwdCaptureWhen("Surface Builtins", file, [&](const std::string& bytes) {
            return XwdPixelIs(bytes, 124, 124, green) && XwdPixelIs(bytes, 104, 104, red);
        });
        return false;
    };
    const ChildRun run = RunChild(options);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // b's pixels without alpha: green where a's square was copied, red elsewhere.
    EXPECT_EQ(LinesAfter(run.out, "pixels", 2), (std::vector<std::string>{"65280", "255"})) << run.out;
    // The reset at step 300 freed every surface before the next frame ran.
    EXPECT_EQ(LinesAfter(run.out, "exists", 1), (std::vector<std::string>{"0"})) << run.out;

    // The window showed b at (100, 100): red at its top-left, green at its bottom-right quarter.
    ASSERT_FALSE(capture.empty()) << "the window never showed the surface\n" << run.out;
    for (const XwdProbe& p :
         {XwdProbe{"b's red corner", 104, 104, red}, XwdProbe{"b's copied green", 124, 124, green},
          XwdProbe{"b's red top-right", 124, 104, red}})
        EXPECT_TRUE(XwdPixelIs(capture, p.x, p.y, p.rgb)) << p.what;
    EXPECT_FALSE(XwdPixelIs(capture, 140, 140, green)) << "nothing drawn past b";

    const DecodedPng png = DecodePNG(ReadWholeFile(m_home + "/.config/surface builtins/b.png"));
    ASSERT_TRUE(png.ok) << "b.png is missing or unreadable\n" << run.out;
    EXPECT_EQ(png.width, 32);
    EXPECT_EQ(png.height, 32);
    EXPECT_EQ(png.At(4, 4), 0xFF0000FFu);
    EXPECT_EQ(png.At(24, 24), 0xFF00FF00u);
    EXPECT_EQ(png.At(24, 4), 0xFF0000FFu);
    EXPECT_EQ(png.At(15, 15), 0xFF0000FFu);
    EXPECT_EQ(png.At(16, 16), 0xFF00FF00u) << "the copy starts at a's (16, 16) unscaled";
}

} // namespace surface_builtins_process_test
