// Layers made, moved, listed and destroyed by a game's room code in the runner as a user starts it:
// the lines the game prints come out in order and the game ends by itself with status 0.
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"

namespace {

class RunnerLayersTest : public RunnerProcessFixture {};

TEST_F(RunnerLayersTest, RoomCodeMakesMovesListsAndDestroysLayers) {
    const std::string game = AssembleGame("qxgame_layers");
    ASSERT_FALSE(game.empty());
    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game}, m_root, 60));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string expected = "name hud\n"
                                 "depth 50\n"
                                 "count 3\n"
                                 "layer Instances\n"
                                 "layer hud\n"
                                 "layer Background\n"
                                 "exists 0\n";
    const size_t at = r.out.find("name hud\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at, expected.size()), expected) << r.out;
    EXPECT_EQ(r.out.find("not available yet"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

} // namespace
