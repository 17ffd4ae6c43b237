// Sequence elements in the runner as a user starts it: a room with a sequence element and a record
// that lists a sequence runs 30 frames and ends by itself, with an instance made for each element and
// no complaint that one could not be made.
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"

namespace {

class RunnerSequencesTest : public RunnerProcessFixture {};

TEST_F(RunnerSequencesTest, ARoomWithSequenceElementsRunsThirtyFramesAndEndsClean) {
    const std::string game = AssembleGame("qxgame_sequences");
    ASSERT_FALSE(game.empty());
    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, 60));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("sequence elements 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames 30\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Couldn't create new sequence instance"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

} // namespace
