// Physics rooms drawn by the real runner under Xvfb, their windows captured with xwd while the games
// run: a world's debug drawing with a ray cast through both of its boxes, and a water group poured
// into a cup and drawn every frame with a sprite per particle.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"
#include "support/XwdReader.h"

namespace physics_draw_process_test {

namespace {

// The assembler's text of a number argument: a 16-bit immediate, a 32-bit integer or a real.
std::string Number(double v) {
    char text[64];
    if (v == double(int64_t(v)) && v >= -32768 && v < 32768)
        std::snprintf(text, sizeof text, " push.i.e %lld\n conv.i.v\n", static_cast<long long>(v));
    else if (v == double(int32_t(v)))
        std::snprintf(text, sizeof text, " push.i %lld\n conv.i.v\n", static_cast<long long>(v));
    else
        std::snprintf(text, sizeof text, " push.d %.17g\n conv.d.v\n", v);
    return text;
}
std::string Global(const char* name) {
    return std::string(" push.v global.$") + name + "$\n";
}
// A builtin call with its arguments (first to last); its result stays on the stack when kept.
std::string CallOf(const char* name, const std::vector<std::string>& args, bool keep = false) {
    std::string s;
    for (size_t i = args.size(); i-- > 0;) s += args[i];
    s += std::string(" call.i ") + name + " " + std::to_string(args.size()) + "\n";
    if (!keep) s += " popz.v\n";
    return s;
}
std::string Numbers(const char* name, std::initializer_list<double> values) {
    std::vector<std::string> args;
    for (double v : values) args.push_back(Number(v));
    return CallOf(name, args);
}
// global.f = physics_fixture_create(); a box of those half extents (room units) and density.
std::string BoxFixture(double halfWidth, double halfHeight, double density) {
    return CallOf("physics_fixture_create", {}, true) + " pop.v.v global.$f$\n" +
           CallOf("physics_fixture_set_box_shape", {Global("f"), Number(halfWidth), Number(halfHeight)}) +
           CallOf("physics_fixture_set_density", {Global("f"), Number(density)});
}
std::string BindSelf(double x, double y) {
    return CallOf("physics_fixture_bind_ext", {Global("f"), Number(-1), Number(x), Number(y)});
}
// global.steps += 1, then the lines of code when it equals frame.
std::string CountSteps() {
    return Global("steps") + Number(1) + " add.v.v\n pop.v.v global.$steps$\n";
}
std::string AtFrame(int frame, const std::string& label, const std::string& code) {
    return Global("steps") + Number(frame) + " set.v.v eq\n bf " + label + "\n" + code + label + ":\n";
}

// The room's colour layer: 0x3366CC, red in the low byte.
constexpr XwdRgb kBackground = {0xCC, 0x66, 0x33};
const char kRoom[] = ".room rm_main width=320 height=240 speed=60 physics gravity=\"0,10\" ptm=0.1\n";
const char kBackgroundLayer[] =
    ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0\n";

// A static box 120 x 20 centred on (160, 200) and a dynamic 20 x 20 box resting on it, centred on
// (160, 180). The controller draws the world's shapes every frame; at frame 30 it casts a ray down
// the room's middle through both boxes and prints every hit; the game ends at frame 240.
std::string DebugGameSource() {
    return ".project \"physics debug\"\n.display \"Physics Debug\"\n.window 320 240\n.lastid 100003\n"
           ".var steps global\n.var f global\n.varcounts 2 0 0\n"
           ".code GroundCreate\n" +
           BoxFixture(60, 10, 0) + BindSelf(0, 0) +
           " exit.i\n"
           ".code BoxCreate\n" +
           BoxFixture(10, 10, 1) + BindSelf(0, 0) +
           " exit.i\n"
           ".code CtrlCreate\n" +
           Number(0) +
           " pop.v.v global.$steps$\n exit.i\n"
           ".code CtrlStep\n" +
           CountSteps() +
           AtFrame(30, "cast",
                   CallOf("physics_raycast",
                          {Number(160), Number(0), Number(160), Number(240), Number(-3), Number(1)}, true) +
                       " push.s \"hits {0}\"\n conv.s.v\n call.i show_debug_message 2\n popz.v\n") +
           AtFrame(240, "end", CallOf("game_end", {})) +
           " exit.i\n"
           ".code CtrlDraw\n" +
           Numbers("physics_world_draw_debug", {1}) +
           " exit.i\n"
           ".object obj_ground\n.event 0 0 GroundCreate\n"
           ".object obj_box\n.event 0 0 BoxCreate\n"
           ".object obj_ctrl\n.event 0 0 CtrlCreate\n.event 3 0 CtrlStep\n.event 8 0 CtrlDraw\n" +
           kRoom +
           ".instance 160 200 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
           ".instance 160 180 1 100002 -1 1 1 0 0 0xFFFFFFFF 0\n"
           ".instance 0 0 2 100003 -1 1 1 0 0 0xFFFFFFFF 0\n" +
           kBackgroundLayer +
           ".layer Instances 3 2 100\n.layerelement instance 100001\n.layerelement instance 100002\n"
           ".layerelement instance 100003\n.rooms 0\n";
}

// A static cup on (160, 200): a floor 120 x 10 and two walls 10 x 70 whose inner faces lie at x 110
// and 210, so its inside spans x 110 to 210 above the floor's top at y 195, up to y 130. The
// controller pours a 60 x 30 water group of radius 2 from (160, 100) and draws it every frame with
// the 4 x 4 red sprite (origin at its centre); it prints "frame 300" then and ends the game at 420.
std::string WaterGameSource(const std::string& png) {
    return ".project \"physics water\"\n.display \"Physics Water\"\n.window 320 240\n.lastid 100002\n"
           ".var steps global\n.var f global\n.varcounts 2 0 0\n"
           ".texture 4 4 file=" +
           png +
           "\n.tpag 0 0 4 4 0 0 4 4 4 4 0\n"
           ".sprite spr_red 4 4 version=3 frames=0 origin=2:2\n"
           ".code CupCreate\n" +
           BoxFixture(60, 5, 0) + BindSelf(0, 0) + BoxFixture(5, 35, 0) + BindSelf(-55, -35) +
           BindSelf(55, -35) +
           " exit.i\n"
           ".code CtrlCreate\n" +
           Number(0) + " pop.v.v global.$steps$\n" + Numbers("physics_particle_set_radius", {2}) +
           Numbers("physics_particle_group_begin", {0, 0, 160, 100, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0}) +
           Numbers("physics_particle_group_box", {30, 15}) + CallOf("physics_particle_group_end", {}) +
           " exit.i\n"
           ".code CtrlStep\n" +
           CountSteps() +
           AtFrame(300, "show", " push.s \"frame 300\"\n conv.s.v\n call.i show_debug_message 1\n popz.v\n") +
           AtFrame(420, "end", CallOf("game_end", {})) +
           " exit.i\n"
           ".code CtrlDraw\n" +
           Numbers("physics_particle_draw", {0, 0, 0, 0}) +
           " exit.i\n"
           ".object obj_cup sprite=-1\n.event 0 0 CupCreate\n"
           ".object obj_ctrl\n.event 0 0 CtrlCreate\n.event 3 0 CtrlStep\n.event 8 0 CtrlDraw\n" +
           kRoom +
           ".instance 160 200 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
           ".instance 0 0 1 100002 -1 1 1 0 0 0xFFFFFFFF 0\n" +
           kBackgroundLayer +
           ".layer Instances 3 2 100\n.layerelement instance 100001\n.layerelement instance 100002\n"
           ".rooms 0\n";
}

bool IsRed(const std::vector<uint32_t>& p) {
    return p.size() == 3 && p[0] > 200 && p[1] < 60 && p[2] < 60;
}

class PhysicsDrawProcessTest : public RunnerProcessFixture {};

} // namespace

// The ray meets the upper box first; the debug drawing fills the static box in the engine's static
// colour (0.5, 0.9, 0.5), which the colour rule makes (128, 230, 128), draws the dynamic box above it
// in a colour of its own, and leaves the background elsewhere.
TEST_F(PhysicsDrawProcessTest, DebugDrawingShowsBothBoxesAndTheRayFindsTheUpperOneFirst) {
    ChildRun run;
    const std::string capture = RunAndCaptureWindow(
        DebugGameSource(), "debug", "Physics Debug", "Entering main loop.\n",
        [](const std::string& bytes) {
            return XwdPixelIs(bytes, 160, 200, {128, 230, 128});
        },
        &run);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    const size_t at = run.out.find("hits ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    double fraction[2] = {-1, -1};
    for (const int id : {100001, 100002}) {
        const size_t member = line.find("instance : " + std::to_string(id));
        ASSERT_NE(member, std::string::npos) << id << " in " << line;
        // The hit's own struct: from its opening brace to its closing one.
        const size_t open = line.rfind('{', member), close = line.find('}', member);
        const std::string hit = line.substr(open, close - open);
        const size_t f = hit.find("fraction : ");
        ASSERT_NE(f, std::string::npos) << hit;
        fraction[id - 100001] = std::stod(hit.substr(f + 11));
        EXPECT_GT(fraction[id - 100001], 0.0) << hit;
        EXPECT_LT(fraction[id - 100001], 1.0) << hit;
    }
    EXPECT_LT(fraction[1], fraction[0]) << "the upper box is met first: " << line;

    ASSERT_FALSE(capture.empty()) << "the boxes never showed:\n" << run.out << run.err;
    EXPECT_TRUE(XwdPixelIs(capture, 110, 195, {128, 230, 128})) << "the static box is filled";
    EXPECT_TRUE(XwdPixelIs(capture, 20, 20, kBackground));
    EXPECT_TRUE(XwdPixelIs(capture, 300, 120, kBackground));
    const std::vector<uint32_t> box = XwdPixel(capture, 160, 180);
    ASSERT_EQ(box.size(), 3u);
    EXPECT_FALSE(XwdPixelIs(capture, 160, 180, kBackground)) << "the dynamic box is drawn";
    EXPECT_FALSE(XwdPixelIs(capture, 160, 180, {128, 230, 128})) << "in a colour of its own";
    EXPECT_TRUE(XwdPixelIs(capture, 160, 165, kBackground)) << "nothing above the dynamic box";
}

// At frame 300 the water lies in the cup: red pixels inside it, none further outside it than the
// sprite's half width.
TEST_F(PhysicsDrawProcessTest, WaterPouredIntoACupStaysInIt) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {255, 0, 0, 255});
    const std::string png = m_dir.File("red.png");
    WriteWholeFile(png, EncodePNG_RGBA(4, 4, rgba));
    ChildRun run;
    const std::string capture = RunAndCaptureWindow(
        WaterGameSource(png), "water", "Physics Water", "frame 300\n",
        [](const std::string&) { return true; }, &run);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_FALSE(capture.empty()) << "the water never showed:\n" << run.out << run.err;
    const int half = 2;
    int inside = 0, outside = 0;
    std::ostringstream strays;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            if (!IsRed(XwdPixel(capture, x, y))) continue;
            if (x >= 110 && x < 210 && y >= 130 && y < 195) ++inside;
            if (x < 110 - half || x >= 210 + half || y < 130 - half || y >= 195 + half) {
                if (outside++ < 5) strays << " (" << x << ", " << y << ")";
            }
        }
    }
    EXPECT_GT(inside, 100) << "the water is in the cup";
    EXPECT_EQ(outside, 0) << "red outside the cup at" << strays.str();
}

} // namespace physics_draw_process_test
