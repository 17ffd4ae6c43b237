// A skeleton sprite as a player sees it: a qxgame game run by the real runner under Xvfb, whose one
// instance shows a skeleton with a red and a green region and a bounding triangle. The window shows
// each region's colour where the pose puts it; the animation's event key reaches Other 59 once per
// loop; the Step event switches animation and prints the bounding polygon; collision_point asks the
// triangle, not its box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/GameImage.h"
#include "support/PngWriter.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"
#include "support/XwdReader.h"

namespace skeleton_draw_runner_test {

namespace {

constexpr XwdRgb kRed = {255, 0, 0}, kGreen = {0, 255, 0};
constexpr XwdRgb kBackground = {0xCC, 0x66, 0x33};

// The page: its left half red, its right half green.
std::string PagePng() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const XwdRgb c = x < 16 ? kRed : kGreen;
            rgba.insert(rgba.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255});
        }
    return EncodePNG_RGBA(32, 32, rgba);
}

// Red 16 x 32 at 24 left of the root, green at 24 right, the triangle (0, 0), (40, 0), (0, 40) up and
// right of it. Both animations last one second with the "step" key half way.
const char* const kJson =
    R"({"bones":[{"name":"root"}],)"
    R"("slots":[{"name":"red","bone":"root","attachment":"r"},{"name":"green","bone":"root","attachment":"g"},)"
    R"({"name":"hit","bone":"root","attachment":"tri"}],)"
    R"("skins":[{"name":"default","attachments":{"red":{"r":{"x":-24,"width":16,"height":32}},)"
    R"("green":{"g":{"x":24,"width":16,"height":32}},)"
    R"("hit":{"tri":{"type":"boundingbox","vertexCount":3,"vertices":[0,0,40,0,0,40]}}}}],)"
    R"("events":{"step":{}},)"
    R"("animations":{"idle":{"bones":{"root":{"rotate":[{"value":0},{"time":1,"value":0}]}},)"
    R"("events":[{"time":0.5,"name":"step"}]},)"
    R"("run":{"bones":{"root":{"rotate":[{"value":0},{"time":1,"value":0}]}},)"
    R"("events":[{"time":0.5,"name":"step"}]}}})";
const char* const kAtlas = "page.png\nsize: 32, 32\nr\n\tbounds: 0, 0, 16, 32\ng\n\tbounds: 16, 0, 16, 32\n";

// Step 1 sets "run" and prints the first polygon; step 2 prints collision_point inside the triangle
// and inside its box beyond the triangle; step 120 ends the game. Other 59 prints the key's name.
const char* const kGame = R"(
.project "skeleton draw"
.display "Skeleton Draw"
.lastid 100001
.var steps global
.varcounts 1 0 0
.texture 32 32 file=@PNG
.tpag 0 0 32 32 0 0 32 32 32 32 0

.code Create
    push.i.e 0
    conv.i.v
    pop.v.v global.$steps$
    exit.i

.code Step
    push.v global.$steps$
    push.i.e 1
    conv.i.v
    add.v.v
    pop.v.v global.$steps$
    push.v global.$steps$
    push.i.e 1
    conv.i.v
    set.v.v eq
    bf notfirst
    push.s "run"
    conv.s.v
    call.i skeleton_animation_set 1
    popz.v
    push.i.e 0
    conv.i.v
    call.i skeleton_get_bounds 1
    push.s "bounds {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
notfirst:
    push.v global.$steps$
    push.i.e 2
    conv.i.v
    set.v.v eq
    bf notsecond
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 95
    conv.i.v
    push.i.e 105
    conv.i.v
    call.i collision_point 5
    push.s "inside {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 65
    conv.i.v
    push.i.e 135
    conv.i.v
    call.i collision_point 5
    push.s "beyond {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
notsecond:
    push.v global.$steps$
    push.i.e 120
    conv.i.v
    set.v.v eq
    bf done
    call.i game_end 0
    popz.v
done:
    exit.i

.code Key
    push.s "name"
    conv.s.v
    push.v builtin.$event_data$
    call.i ds_map_find_value 2
    push.s "key {0}"
    conv.s.v
    call.i show_debug_message 2
    popz.v
    exit.i

.sprite spr_skel 64 64 version=3 kind=2 speed=60 maskkind=3 frames=0 skeleton=@SKELETON pages=32:32

.object obj_skel sprite=0
.event 0 0 Create
.event 3 0 Step
.event 7 59 Key

.room rm_main width=640 height=480 speed=60
.instance 100 100 0 100001 -1 1 1 1 0 0xFFFFFFFF 0
.layer Background 1 1 300
.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0
.layer Instances 3 2 100
.layerelement instance 100001
.rooms 0
)";

class SkeletonDrawRunnerTest : public RunnerProcessFixture {};

TEST_F(SkeletonDrawRunnerTest, AnInstanceDrawsCollidesAndRaisesItsKeysThroughItsSkeleton) {
    WriteWholeFile(m_root + "/page.png", PagePng());
    WriteWholeFile(m_root + "/skel.json", kJson);
    WriteWholeFile(m_root + "/skel.atlas", kAtlas);
    std::string source = kGame;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"@PNG", m_root + "/page.png"}, {"@SKELETON", m_root + "/skel.json:" + m_root + "/skel.atlas"}};
    for (const auto& [mark, path] : files)
        for (size_t at; (at = source.find(mark)) != std::string::npos;) source.replace(at, mark.size(), path);
    const std::string game = m_root + "/skeleton.unx";
    WriteWholeFile(game, AssembledGameData(source));

    std::string capture;
    const std::string file = m_root + "/window.xwd";
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0);
    options.watch = [&](const std::string& out, pid_t) {
        if (out.find("Entering main loop.\n") == std::string::npos) return true;
        capture = XwdCaptureWhen("Skeleton Draw", file, [](const std::string& bytes) {
            return XwdPixelIs(bytes, 0, 0, kBackground) && XwdPixelIs(bytes, 76, 100, kRed);
        });
        return false;
    };
    const ChildRun r = RunChild(options);
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(capture.empty()) << "the skeleton never showed:\n" << r.out << r.err;
    // Red spans 68..83 and green 116..131 across, both 84..115 down; the root at (100, 100) between.
    const XwdProbe probes[] = {
        {"red region", 76, 100, kRed},
        {"red region, top", 76, 86, kRed},
        {"green region", 124, 100, kGreen},
        {"green region, bottom", 124, 113, kGreen},
        {"between the regions", 100, 100, kBackground},
        {"above the red region", 76, 80, kBackground},
        {"beyond the green region", 136, 100, kBackground},
    };
    for (const XwdProbe& p : probes) {
        const std::vector<uint32_t> got = XwdPixel(capture, p.x, p.y);
        ASSERT_EQ(got.size(), 3u) << p.what;
        EXPECT_TRUE(XwdPixelIs(capture, p.x, p.y, p.rgb))
            << p.what << " at " << p.x << "," << p.y << " is " << got[0] << "," << got[1] << "," << got[2];
    }
    // 120 steps of a 60-frame loop whose key lies at frame 30: two loops reach it.
    EXPECT_EQ(CountOf(r.out, "key step\n"), 2u) << r.out;
    EXPECT_EQ(CountOf(r.out, "key "), 2u) << r.out;
    EXPECT_TRUE(InOrder(r.out, {"bounds [ 3,\"tri\",100,100,140,100,100,60 ]\n",
                                "inside ref instance 100001\n", "beyond ref instance -4\n"}))
        << r.out;
}

} // namespace

} // namespace skeleton_draw_runner_test
