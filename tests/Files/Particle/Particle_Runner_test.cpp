// Particle-system assets as a player sees them: qxgame games with PSEM and PSYS chunks run by the real
// runner under Xvfb. The first seeds the generator, makes a system from an asset (a yellow stream in
// a region of its own) and adds a script-made type whose particles die into three others, streamed
// by a script-made emitter; it prints the particle count at steps 10, 60 and 120 and the first
// emitter of particle_get_info. Two runs print the same text, the golden one, and the window shows
// the asset's particles inside its region only. The second game's two types spawn each other every
// step: each step still ends, and the game prints its count and ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/GameAssembly.h"
#include "support/GameImage.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"
#include "support/XwdReader.h"

namespace particle_runner_test {

constexpr XwdRgb kYellow = {255, 255, 0};
// The asset's region: centre (200, 150), 100 x 60; its disks reach 4 pixels beyond it.
constexpr int kLeft = 150, kRight = 250, kTop = 120, kBottom = 180, kReach = 5;

// Pushes a real ("d0.1"), else what gameasm::Push pushes.
std::string Arg(const std::string& v) {
    if (!v.empty() && v[0] == 'd') return " push.d " + v.substr(1) + "\n conv.d.v\n";
    return gameasm::Push(v);
}
std::string Call(const std::string& name, const std::vector<std::string>& args = {}) {
    std::string s;
    for (auto it = args.rbegin(); it != args.rend(); ++it) s += Arg(*it);
    return s + " call.i " + name + " " + std::to_string(args.size()) + "\n";
}
std::string Do(const std::string& name, const std::vector<std::string>& args = {}) {
    return gameasm::Discard(Call(name, args));
}
// Prints "<label> {value}" when global.steps equals step.
std::string PrintAt(int step, const std::string& label, const std::string& value, const std::string& tag) {
    return " push.v global.$steps$\n push.i " + std::to_string(step) + "\n conv.i.v\n set.v.v eq\n bf " +
           tag + "\n" + value + Arg("'" + label + " {0}") + " call.i show_debug_message 2\n popz.v\n" + tag +
           ":\n";
}

std::string Game() {
    using gameasm::Store;
    const std::string create =
        Do("random_set_seed", {"42"}) + Store(Arg("0"), "global.$steps$") +
        Store(Call("part_system_create", {"0"}), "global.$ps$") +
        Store(Call("part_type_create"), "global.$pb$") + Do("part_type_shape", {"global.$pb$", "1"}) +
        Do("part_type_size", {"global.$pb$", "d0.1", "d0.1", "0", "0"}) +
        Do("part_type_life", {"global.$pb$", "5", "10"}) + Store(Call("part_type_create"), "global.$pt$") +
        Do("part_type_shape", {"global.$pt$", "1"}) +
        Do("part_type_size", {"global.$pt$", "d0.1", "d0.1", "0", "0"}) +
        Do("part_type_life", {"global.$pt$", "20", "30"}) +
        Do("part_type_death", {"global.$pt$", "3", "global.$pb$"}) +
        Store(Call("part_emitter_create", {"global.$ps$"}), "global.$em$") +
        Do("part_emitter_region", {"global.$ps$", "global.$em$", "500", "560", "380", "440", "0", "0"}) +
        Do("part_emitter_stream", {"global.$ps$", "global.$em$", "global.$pt$", "1"});
    const std::string count = Call("part_particles_count", {"global.$ps$"});
    const std::string first = Call("json_stringify", {"global.$first$"});
    const std::string step =
        " push.v global.$steps$\n push.i 1\n conv.i.v\n add.v.v\n pop.v.v global.$steps$\n" +
        PrintAt(10, "count", count, "at10") + PrintAt(60, "count", count, "at60") +
        PrintAt(120, "count", count, "at120") +
        Store(Call("particle_get_info", {"global.$ps$"}), "global.$info$") +
        Store(Call("variable_struct_get", {"global.$info$", "'emitters"}), "global.$list$") +
        Store(Call("array_get", {"global.$list$", "0"}), "global.$first$") +
        PrintAt(120, "emitter", first, "info120") +
        " push.v global.$steps$\n push.i 120\n conv.i.v\n set.v.v eq\n bf running\n" + Do("game_end") +
        "running:\n";
    return std::string(".project \"particles\"\n.display \"Particle Assets\"\n.lastid 100001\n"
                       ".var steps global\n.var ps global\n.var pb global\n.var pt global\n.var em global\n"
                       ".var info global\n.var list global\n.var first global\n.varcounts 8 0 0\n") +
           ".psemitter spark number=2 region=200:150:100:60 pshape=1 size=0.1:0.1:0.1:0.1 life=200:200 "
           "colours=0xFF00FFFF:0xFF00FFFF:0xFF00FFFF\n"
           ".psystem fx 0\n" +
           gameasm::Code("Create", create) + gameasm::Code("Step", step) +
           ".object obj_fx\n.event 0 0 Create\n.event 3 0 Step\n"
           ".room rm_main width=640 height=480 speed=60\n"
           ".instance 0 0 0 100001 -1\n"
           ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF402010 0 1 0\n"
           ".layer Instances 3 2 100\n.layerelement instance 100001\n.rooms 0\n";
}

// Two types that spawn each other every step from one particle; the game prints its count at step 4
// and ends. The system is not drawn: millions of particles would take the software renderer minutes.
std::string SpawningGame() {
    using gameasm::Store;
    const std::string create =
        Store(Arg("0"), "global.$steps$") + Store(Call("part_system_create"), "global.$ps$") +
        Do("part_system_automatic_draw", {"global.$ps$", "0"}) +
        Store(Call("part_type_create"), "global.$a$") + Store(Call("part_type_create"), "global.$b$") +
        Do("part_type_life", {"global.$a$", "2", "2"}) + Do("part_type_life", {"global.$b$", "2", "2"}) +
        Do("part_type_step", {"global.$a$", "2", "global.$b$"}) +
        Do("part_type_step", {"global.$b$", "2", "global.$a$"}) +
        Do("part_particles_create", {"global.$ps$", "0", "0", "global.$a$", "1"});
    const std::string step =
        " push.v global.$steps$\n push.i 1\n conv.i.v\n add.v.v\n pop.v.v global.$steps$\n" +
        PrintAt(4, "count", Call("part_particles_count", {"global.$ps$"}), "at4") +
        " push.v global.$steps$\n push.i 4\n conv.i.v\n set.v.v eq\n bf running\n" + Do("game_end") +
        "running:\n";
    return std::string(
               ".project \"spawning\"\n.display \"Spawning\"\n.lastid 100001\n"
               ".var steps global\n.var ps global\n.var a global\n.var b global\n.varcounts 4 0 0\n") +
           gameasm::Code("Create", create) + gameasm::Code("Step", step) +
           ".object obj_fx\n.event 0 0 Create\n.event 3 0 Step\n"
           ".room rm_main width=64 height=64 speed=60\n.instance 0 0 0 100001 -1\n"
           ".layer Instances 3 2 100\n.layerelement instance 100001\n.rooms 0\n";
}

std::string Golden() {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    EXPECT_NE(sources, nullptr) << "QX_TEST_SOURCE_DIR is not set";
    return sources != nullptr
               ? ReadWholeFile(std::string(sources) + "/Files/Particle/golden/runner_output.txt")
               : "";
}

// The lines of the game's own output (count and emitter lines).
std::string GameLines(const std::string& out) {
    std::string lines;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind("count ", 0) == 0 || line.rfind("emitter ", 0) == 0) lines += line + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// Yellow pixels inside the asset's region (with its disks' reach) and outside it.
struct YellowCount {
    int inside = 0, outside = 0;
};
YellowCount CountYellow(const std::string& capture) {
    YellowCount c;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::vector<uint32_t> p = XwdPixel(capture, x, y);
            if (p.size() != 3 || p[0] < 200 || p[1] < 200 || p[2] > 80) continue;
            const bool in =
                x >= kLeft - kReach && x <= kRight + kReach && y >= kTop - kReach && y <= kBottom + kReach;
            (in ? c.inside : c.outside) += 1;
        }
    }
    return c;
}

class ParticleRunnerTest : public RunnerProcessFixture {};

TEST_F(ParticleRunnerTest, AnAssetsSystemAndAScriptedStreamCountAsTheGoldenTextAndDrawInTheRegion) {
    const std::string game = m_root + "/particles.unx";
    WriteWholeFile(game, AssembledGameData(Game()));
    std::string outputs[2];
    std::string capture;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ChildOptions options =
            RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0);
        if (run == 0) {
            options.watch = [&](const std::string& out, pid_t) {
                if (out.find("count ") == std::string::npos) return true;
                capture =
                    XwdCaptureWhen("Particle Assets", m_root + "/window.xwd", [](const std::string& bytes) {
                        int inside = 0;
                        for (int y = kTop; y <= kBottom; y += 2)
                            for (int x = kLeft; x <= kRight; x += 2)
                                inside += XwdPixelIs(bytes, x, y, kYellow) ? 1 : 0;
                        return inside > 20;
                    });
                return false;
            };
        }
        const ChildRun r = RunChild(options);
        EXPECT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        outputs[run] = GameLines(r.out);
    }
    EXPECT_EQ(outputs[0], Golden());
    EXPECT_EQ(outputs[1], outputs[0]);
    ASSERT_FALSE(capture.empty()) << "the asset's particles never showed";
    const YellowCount yellow = CountYellow(capture);
    EXPECT_GT(yellow.inside, 100);
    EXPECT_EQ(yellow.outside, 0);
}

TEST_F(ParticleRunnerTest, TypesThatSpawnEachOtherStillEndEveryStep) {
    const std::string game = m_root + "/spawning.unx";
    WriteWholeFile(game, AssembledGameData(SpawningGame()));
    const ChildRun r =
        RunChild(RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0));
    EXPECT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string lines = GameLines(r.out);
    EXPECT_EQ(CountOf(lines, "count "), 1u) << lines;
    ASSERT_EQ(lines.rfind("count ", 0), 0u) << lines;
    EXPECT_EQ(lines.find_first_not_of("0123456789", 6), lines.size() - 1) << lines;
    EXPECT_EQ(CountOf(r.out, "Particle spawn limit reached in one step"), 1u) << r.out;
}

} // namespace particle_runner_test
