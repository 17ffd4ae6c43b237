// The gpu builtins as a player sees them: a game made with qxgame runs in the real runner under Xvfb
// and switches a colour channel off in its Create event; the window, captured with xwd, shows the
// background layer without that channel.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/XwdReader.h"

namespace gpu_state_process_test {

namespace {

// The background layer's colour 0x3366CC (red in the low byte) with green no longer written.
constexpr XwdRgb kWithoutGreen = {0xCC, 0, 0x33};

// One 640 x 480 room with a background layer of 0x3366CC and an instance whose Create event calls
// gpu_set_colourwriteenable(true, false, true, true); the Step event ends the game after 120 steps.
std::string GameSource() {
    return ".project \"gpu state\"\n.display \"Gpu State\"\n.lastid 100001\n.var steps global\n"
           ".varcounts 1 0 0\n"
           ".code Create\n push.i.e 0\n conv.i.v\n pop.v.v global.$steps$\n"
           " push.i.e 1\n conv.i.v\n push.i.e 1\n conv.i.v\n push.i.e 0\n conv.i.v\n push.i.e 1\n conv.i.v\n"
           " call.i gpu_set_colourwriteenable 4\n popz.v\n exit.i\n"
           ".code Step\n push.v global.$steps$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v global.$steps$\n"
           " push.v global.$steps$\n push.i.e 120\n conv.i.v\n set.v.v eq\n bf done\n call.i game_end 0\n"
           " popz.v\ndone:\n exit.i\n"
           ".object obj_state\n.event 0 0 Create\n.event 3 0 Step\n"
           ".room rm_main width=640 height=480 speed=60\n"
           ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
           ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0\n"
           ".layer Instances 3 2 100\n.layerelement instance 100001\n"
           ".rooms 0\n";
}

class GpuStateProcessTest : public RunnerProcessFixture {};

TEST_F(GpuStateProcessTest, AColourChannelSwitchedOffInCreateIsMissingFromTheWindow) {
    qxgame::Image image;
    std::string error;
    const std::string game = m_dir.File("gpu_state.unx");
    ASSERT_TRUE(qxgame::Assemble(GameSource(), &image, &error)) << error;
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
    std::string capture;
    const std::string file = m_dir.File("gpu_state.xwd");
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0);
    options.watch = [&](const std::string& out, pid_t) {
        if (out.find("Entering main loop.\n") == std::string::npos) return true;
        capture = XwdCaptureWhen("Gpu State", file, [](const std::string& bytes) {
            const std::vector<uint32_t> p = XwdPixel(bytes, 320, 240);
            return p.size() == 3 && (p[0] != 0 || p[2] != 0); // the room has been drawn
        });
        return false;
    };
    const ChildRun run = RunChild(options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_FALSE(capture.empty()) << "the room never showed:\n" << run.out << run.err;
    const std::vector<uint32_t> got = XwdPixel(capture, 320, 240);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(XwdPixelIs(capture, 320, 240, kWithoutGreen)) << got[0] << "," << got[1] << "," << got[2];
}

} // namespace

} // namespace gpu_state_process_test
