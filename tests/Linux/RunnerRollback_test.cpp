// A rollback sync test run by the real runner under Xvfb. The game's global code defines the player
// object and creates a two-player sync test (random input for the second player); each player object
// (managed) moves by its input and fires a managed bullet every fifth step, and each bullet flies
// eight steps and destroys itself. An unmanaged clock ends the game at rollback frame 300. Every frame
// is rerun from the state saved before it, so the managed world must come out the same; the variant
// whose clock also counts its own steps (reruns included, being unmanaged) into the players' myvar
// makes the rerun differ, and the sync test reports the frame and shows both states and their diff.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/GameAssembly.h"
#include "support/RunnerProcessFixture.h"

namespace {

using gameasm::AddTo;
using gameasm::Call;
using gameasm::CallWith;
using gameasm::Code;
using gameasm::Discard;
using gameasm::Field;
using gameasm::Push;
using gameasm::Store;

// Objects: 0 obj_player (managed), 1 obj_bullet (managed), 2 obj_clock.
std::string Game(bool clockWritesItsSteps) {
    const std::string init =
        Discard(Call("rollback_define_player", {"0"})) + Discard(Call("rollback_create_game", {"2"}));
    const std::string playerCreate = Store(Push("0"), "self.$t$") + Store(Push("0"), "self.$myvar$");
    const std::string playerStep =
        Store(Call("rollback_get_input"), "self.$inp$") +
        Store(Push("self.$x$") + Field(Push("self.$inp$"), "right") + Field(Push("self.$inp$"), "left") +
                  " sub.v.v\n add.v.v\n",
              "self.$x$") +
        Store(Push("self.$y$") + Field(Push("self.$inp$"), "down") + Field(Push("self.$inp$"), "up") +
                  " sub.v.v\n add.v.v\n",
              "self.$y$") +
        AddTo("self.$t$", "1") + Push("self.$t$") + Push("5") + " set.v.v eq\n bf hold\n" +
        Store(Push("0"), "self.$t$") +
        Discard(
            CallWith("instance_create_depth", {Push("self.$x$"), Push("self.$y$"), Push("0"), Push("1")})) +
        "hold:\n";
    const std::string bulletCreate = Store(Push("0"), "self.$age$");
    const std::string bulletStep = AddTo("self.$x$", "3") + AddTo("self.$age$", "1") + Push("self.$age$") +
                                   Push("8") + " set.v.v eq\n bf flying\n" +
                                   Discard(Call("instance_destroy")) + "flying:\n";
    std::string clockStep;
    if (clockWritesItsSteps)
        clockStep = AddTo("global.$steps$", "1") + Store(Push("global.$steps$"), "0.$myvar$");
    clockStep += Push("builtin.$rollback_current_frame$") + Push("300") + " set.v.v ge\n bf running\n" +
                 Discard(CallWith("show_debug_message",
                                  {Push("'ending at frame {0}: {1} players, {2} bullets"),
                                   Push("builtin.$rollback_current_frame$"), Call("instance_number", {"0"}),
                                   Call("instance_number", {"1"})})) +
                 Discard(Call("game_end")) + "running:\n";
    return ".project \"rollback sync test\"\n.display \"Rollback\"\n.fps 60\n.lastid 100001\n"
           ".var steps global\n.varcounts 1 0 0\n" +
           Code("Init", Store(Push("0"), "global.$steps$") + init) + Code("PlayerCreate", playerCreate) +
           Code("PlayerStep", playerStep) + Code("BulletCreate", bulletCreate) +
           Code("BulletStep", bulletStep) + Code("ClockStep", clockStep) +
           ".object obj_player managed sprite=-1\n.event 0 0 PlayerCreate\n.event 3 0 PlayerStep\n"
           ".object obj_bullet managed sprite=-1\n.event 0 0 BulletCreate\n.event 3 0 BulletStep\n"
           ".object obj_clock sprite=-1\n.event 3 0 ClockStep\n"
           ".room rm_main width=320 height=240 speed=60\n.instance 0 0 2 100001\n"
           ".layer Instances 1 2 0\n.layerelement instance 100001\n.rooms 0\n.glob Init\n";
}

class RunnerRollbackTest : public RunnerProcessFixture {
protected:
    ChildRun Run(bool clockWritesItsSteps) {
        qxgame::Image image;
        std::string error;
        const std::string game = m_dir.File("rollback.unx");
        EXPECT_TRUE(qxgame::Assemble(Game(clockWritesItsSteps), &image, &error)) << error;
        EXPECT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
        ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, 180));
        EXPECT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r;
    }
};

TEST_F(RunnerRollbackTest, ASyncTestOfManagedPlayersAndBulletsRerunsEveryFrameAlike) {
    const ChildRun r = Run(false);
    for (const char* line : {"Starting in local synctest mode, all events will fire twice.\n",
                             "Game is running! You are player 0.\n", "Creating 2 player objects in room.\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.err.find("Checksum for frame"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("============= Diff ============="), std::string::npos);
    // The game ran its 300 frames with both players firing: each player has one or two bullets in
    // flight at any time.
    const size_t end = r.out.find("ending at frame 300: ");
    ASSERT_NE(end, std::string::npos) << r.out;
    int frame = 0, players = 0, bullets = 0;
    ASSERT_EQ(
        sscanf(r.out.c_str() + end, "ending at frame %d: %d players, %d bullets", &frame, &players, &bullets),
        3);
    EXPECT_EQ(players, 2);
    EXPECT_GE(bullets, 2);
    EXPECT_LE(bullets, 4);
}

TEST_F(RunnerRollbackTest, AnUnmanagedWriteIntoAManagedInstanceIsCaughtByTheRerun) {
    const ChildRun r = Run(true);
    const size_t at = r.err.find("Checksum for frame ");
    ASSERT_NE(at, std::string::npos) << r.err;
    int frame = -1;
    unsigned a = 0, b = 0;
    ASSERT_EQ(
        sscanf(r.err.c_str() + at, "Checksum for frame %d does not match saved (%u != %u)", &frame, &a, &b),
        3)
        << r.err;
    EXPECT_GE(frame, 0);
    EXPECT_NE(a, b);
    for (const char* part : {"** state summary **", "============= Diff ============="})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out.substr(0, 4000);
    const size_t diff = r.out.find("============= Diff =============");
    ASSERT_NE(diff, std::string::npos);
    EXPECT_NE(r.out.find("varMap.myvar", diff), std::string::npos) << r.out.substr(diff, 4000);
}

} // namespace
