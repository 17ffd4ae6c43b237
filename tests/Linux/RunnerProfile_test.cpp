// -profiledump in the real runner under Xvfb: a game that ends itself after three seconds, profiled
// with a report every second. The report lies in the save area, is rewritten while the game runs
// (its frame count grows) and, after the exit, names the platform, the frame's phases and the builtin
// the game calls every step.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"

namespace runner_profile_test {

constexpr double kRunLimitSeconds = 60.0;

// Create: global.start = get_timer(). Each step: if (get_timer() - global.start > 3000000) game_end().
// Counted from the game's start, not the process's: a slow load does not eat the game's seconds.
const char* const kProfiledGame = R"(.project "profiled"
.code Create
    call.i get_timer 0
    pop.v.v global.$start$
    exit.i

.code Step
    call.i get_timer 0
    push.v global.$start$
    sub.v.v
    push.i 3000000
    conv.i.v
    set.v.v gt
    bf done
    call.i game_end 0
    popz.v
done:
    exit.i

.object obj_timer
.event 0 0 Create
.event 3 0 Step

.room rm_timer width=64 height=64 speed=60
.instance 0 0 0 100001
.rooms 0
)";

// The number after "Frame Count:" in a report, -1 when there is none (yet).
int FrameCount(const std::string& report) {
    const size_t at = report.find("Frame Count:");
    if (at == std::string::npos) return -1;
    return std::atoi(report.c_str() + at + 12);
}

class RunnerProfileTest : public RunnerProcessFixture {};

TEST_F(RunnerProfileTest, TheReportIsRewrittenWhileTheGameRunsAndHoldsTheFramesPhases) {
    qxgame::Image image;
    std::string error;
    const std::string game = m_root + "/g.unx";
    ASSERT_TRUE(qxgame::Assemble(kProfiledGame, &image, &error)) << error;
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
    // The save area's prefix ("%s/.config/%s//") as the runner joins it.
    const std::string report = m_home + "/.config/profiled//prof.txt";

    std::set<int> countsSeen; // the frame counts the report showed while the game ran
    ChildOptions options =
        RunnerOptions({m_runner, "-game", game, "-profiledump", "prof.txt", "1"}, m_root, kRunLimitSeconds);
    options.watch = [&](const std::string&, pid_t) {
        const int count = FrameCount(ReadWholeFile(report));
        if (count >= 0) countsSeen.insert(count);
        return true;
    };
    const ChildRun r = RunChild(options);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    EXPECT_GE(countsSeen.size(), 2u) << "rewritten at least twice while running";
    // At least once while running (the game's three seconds include its loading), and at the end.
    EXPECT_GE(CountOf(r.out, "Dumping profile data to " + report + "\n"), 2u) << r.out;
    const std::string text = ReadWholeFile(report);
    EXPECT_EQ(text.find(game + " (Linux)\n\n"), 0u) << text;
    EXPECT_GE(FrameCount(text), *countsSeen.rbegin()) << text;
    for (const char* name : {"\n[DoAStep] ", "\n[DrawRoom] ", "\n[HandleStep] ", "\nget_timer "})
        EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
}

} // namespace runner_profile_test
