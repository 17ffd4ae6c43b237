// Physics rooms of games run by the real runner: a body falling (games/qxgame_physics.qxs binds a box
// to its instance and prints, in the End Step of the 60th frame, how far the world has moved it and
// its image_angle), and a stack of boxes coming to rest on the ground through the collision
// categories of their objects' Collision events (games/qxgame_physics_stack.qxs).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

TEST_F(RunnerPhysicsTest, FiveBoxesComeToRestStackedOnTheGround) {
    const std::string game = AssembleGame("qxgame_physics_stack");
    ASSERT_NE(game, "");
    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game}, m_root, 60));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("collisions ground 1 box 1"), std::string::npos) << r.out;
    std::vector<double> ys;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        double x = 0, y = 0, angle = 0;
        if (std::sscanf(line.c_str(), "box %lf %lf %lf", &x, &y, &angle) != 3) continue;
        EXPECT_NEAR(x, 160.0, 1.0) << line;
        EXPECT_LT(std::fabs(angle), 1.0) << line;
        ys.push_back(y);
    }
    ASSERT_EQ(ys.size(), 5u) << r.out;
    std::sort(ys.begin(), ys.end(), std::greater<double>());
    // The ground's top is at y 200: the lowest box rests on it, each other on the one below.
    EXPECT_NEAR(ys[0], 195.0, 1.0) << r.out;
    for (size_t i = 1; i < ys.size(); ++i) EXPECT_NEAR(ys[i - 1] - ys[i], 10.0, 1.0) << r.out;
}

} // namespace
