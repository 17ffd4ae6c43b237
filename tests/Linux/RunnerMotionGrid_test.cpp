// A route found on a motion-planning grid and walked by the real runner: the game (games/
// qxgame_mp_grid.qxs) asks for the route round a wall, follows it with path_start and prints where
// its instance stands when the path ends, and the value of a wall cell.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace {

class RunnerMotionGridTest : public RunnerProcessFixture {};

TEST_F(RunnerMotionGridTest, AnInstanceWalksTheGridRouteRoundTheWallToTheGoal) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string game = m_root + "/mp_grid.unx";
    ChildRun made = RunChild({.argv = {m_build + "/tools/qxgame",
                                       std::string(sources) + "/Linux/games/qxgame_mp_grid.qxs", "-o", game},
                              .timeoutSeconds = 20});
    ASSERT_EQ(made.status, 0) << made.out << made.err;

    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game}, m_root, 60));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(CountOf(r.out, "found 1\n"), 1u) << r.out;
    EXPECT_EQ(CountOf(r.out, "end 80 16 wall -1\n"), 1u) << r.out;
    EXPECT_EQ(CountOf(r.out, "not available yet"), 0u);
}

} // namespace
