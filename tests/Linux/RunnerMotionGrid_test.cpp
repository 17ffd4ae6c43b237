// A route found on a motion-planning grid and walked by the real runner: the game (games/
// qxgame_mp_grid.qxs) asks for the route round a wall, follows it with path_start and prints where
// its instance stands when the path ends, the steps it took, and the value of a wall cell.
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace {

class RunnerMotionGridTest : public RunnerProcessFixture {};

TEST_F(RunnerMotionGridTest, AnInstanceWalksTheGridRouteRoundTheWallToTheGoal) {
    const std::string game = AssembleGame("qxgame_mp_grid");
    ASSERT_NE(game, "");
    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game}, m_root, 60));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(CountOf(r.out, "found 1\n"), 1u) << r.out;
    // 192 pixels round the wall at 8 a step; straight through it would have taken 8 steps.
    EXPECT_EQ(CountOf(r.out, "end 80 16 steps 24 wall -1\n"), 1u) << r.out;
    EXPECT_EQ(CountOf(r.out, "not available yet"), 0u);
}

} // namespace
