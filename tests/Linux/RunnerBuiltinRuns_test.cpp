// The Misc, Time and Quon families end to end: a game made with qxgame calls one builtin of each of
// their runs by name (what this runner implements and the other targets' stubs alike) from its first
// instance's Create event and prints every answer; the printed lines must equal the golden list.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"

namespace {

class RunnerBuiltinRunsTest : public RunnerProcessFixture {};

TEST_F(RunnerBuiltinRunsTest, OneBuiltinOfEachRunAnswersAsTheGoldenListSays) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string game = m_root + "/runs.unx";
    ChildRun made = RunChild({.argv = {m_build + "/tools/qxgame",
                                       std::string(sources) + "/Linux/games/qxgame_builtin_runs.qxs", "-o", game},
                              .timeoutSeconds = 20});
    ASSERT_EQ(made.status, 0) << made.out << made.err;

    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game}, m_root, 60));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string golden = ReadWholeFile(std::string(sources) + "/Linux/golden/qxgame_builtin_runs.stdout");
    ASSERT_FALSE(golden.empty());
    const size_t from = r.out.find("event_user = ");
    const std::string end = "###game_end###0\n";
    const size_t to = r.out.find(end, from == std::string::npos ? 0 : from);
    ASSERT_NE(from, std::string::npos) << r.out;
    ASSERT_NE(to, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(from, to + end.size() - from), golden);
    EXPECT_EQ(CountOf(r.out, "not available yet"), 0u);
}

} // namespace
