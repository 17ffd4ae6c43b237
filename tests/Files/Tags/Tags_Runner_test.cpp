// The runner started as a user starts it, on a game with a TAGS chunk: a version it does not read is
// reported on the debug output and the game runs on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/GameImage.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"

namespace {

class TagsRunnerTest : public RunnerProcessFixture {};

// The global initialisation prints a line and ends the game, so the line shows the game ran past the
// chunk pass.
const char* const kGame = R"(
.project "tags runner"
.tag sprite 0 "enemy"
.tag room 0 "start" "enemy"
.code G
    push.s "the game runs"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    call.i game_end 0
    popz.v
    exit.i
.glob G
)";

TEST_F(TagsRunnerTest, AnUnknownVersionIsReportedOnTheDebugOutputAndTheGameRunsOn) {
    struct Case {
        const char* version;
        bool debugOutput;
        size_t reports;
    };
    const Case cases[] = {{"2", true, 1}, {"2", false, 0}, {"1", true, 0}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.version) + (c.debugOutput ? "d" : "");
        const std::string game = m_root + "/tags" + name + ".unx";
        WriteWholeFile(game, AssembledGameData(std::string(kGame) + ".tagversion " + c.version + "\n"));
        const std::string log = m_root + "/debug" + name + ".txt";
        std::vector<std::string> argv = {m_runner, "-game", game};
        if (c.debugOutput) argv.insert(argv.end(), {"-debugoutput", log});
        ChildRun r = RunChild(RunnerOptions(argv, m_root, 60));
        EXPECT_FALSE(r.timedOut) << name << r.out << r.err;
        EXPECT_EQ(r.status, 0) << name << r.out << r.err;
        EXPECT_EQ(CountOf(r.out, "unknown TAGS_VERSION:2 expected:1\n"), c.reports) << name << r.out;
        EXPECT_NE(r.out.find("the game runs\n"), std::string::npos) << name << r.out;
        EXPECT_EQ(CountOf(r.out, "unknown Chunk"), 0u) << name << r.out;
        if (!c.debugOutput) continue;
        EXPECT_TRUE(InOrder(r.out, {"Process Chunk: TAGS", "the game runs\n"})) << name << r.out;
        EXPECT_EQ(CountOf(ReadWholeFile(log), "unknown TAGS_VERSION:2 expected:1\n"), c.reports) << name;
    }
}

} // namespace
