// A body falling in a physics room of a game run by the real runner: the game (games/
// qxgame_physics.qxs) binds a box to its instance and prints, in the End Step of the 60th frame, how
// far the world has moved it and its image_angle.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace {

class RunnerPhysicsTest : public RunnerProcessFixture {};

TEST_F(RunnerPhysicsTest, ABoxFallsSixtyStepsUnderTheRoomsGravity) {
    const std::string game = AssembleGame("qxgame_physics");
    ASSERT_NE(game, "");
    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game}, m_root, 60));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const size_t at = r.out.find("fell ");
    ASSERT_NE(at, std::string::npos) << r.out;
    double fell = 0.0, angle = -1.0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "fell %lf angle %lf", &fell, &angle), 2) << r.out;
    // 10 m/s² x 1830 / 3600 s² = 5.083 m at 0.1 m a pixel.
    EXPECT_NEAR(fell, 50.83, 0.1) << r.out;
    EXPECT_EQ(angle, 0.0) << r.out;
}

} // namespace
