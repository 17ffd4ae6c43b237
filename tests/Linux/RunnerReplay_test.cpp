// Input replay end to end: the runner records what xdotool types into a qxgame game under Xvfb, then
// plays it back with no input at all, and the game prints the same lines with the same random
// numbers; once through the script-driven recorder, once through -record and -playback.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"

namespace runner_replay_test {

namespace {

// Create-code forms put in place of @CREATE@.
const char* const kRecordForm = "    call.i randomise 0\n    popz.v\n"
                                "    push.i.e 4\n    conv.i.v\n    call.i debug_input_record 1\n    popz.v\n"
                                "    push.i.e 1\n    conv.i.v\n    pop.v.v global.$endAtAbc$\n"
                                "    push.i.e 1\n    conv.i.v\n    pop.v.v global.$save$\n";
// This form also randomises, so it fixes no seed of its own: when its step lines equal the
// recorded ones, the random numbers have come back through the replay. Unlike the recording form
// it sets neither global, so abc is not asked for as its end.
const char* const kPlayForm = "    call.i randomise 0\n    popz.v\n"
                              "    push.s \"replay.qxr\"\n    conv.s.v\n    call.i debug_input_playback 1\n"
                              "    popz.v\n";
// A constant seed of 7 gives both raw runs the same random numbers, and endAtAbc is set in both
// because one game file serves the recording and the playback.
const char* const kPlainForm = "    push.i.e 7\n    conv.i.v\n    call.i random_set_seed 1\n    popz.v\n"
                               "    push.i.e 1\n    conv.i.v\n    pop.v.v global.$endAtAbc$\n";

// Types "abc" into the game's window once its main loop runs.
std::string TypeScript(const std::string& display) {
    // With set -e, "done" is printed only if the steps before it succeed, which is what the tests
    // compare against. The focus step matters because xdotool type without a window sends its keys
    // to whichever window has the focus.
    return "{\nset -e\n"
           "export DISPLAY=" + display + "\n"
           "W=$(xdotool search --sync --onlyvisible --name '^qxgame replay$' | head -n 1)\n"
           "xdotool windowfocus --sync \"$W\"\n"
           "sleep 0.3\n"
           "xdotool type --delay 120 abc\n"
           "echo done\n}";
}

// The "step" lines of a run's output, in order.
std::vector<std::string> StepLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    // Each search resumes at the newline that ended the last match. If the final line has no
    // newline, end is npos: substr takes the rest, and the next find from npos ends the loop.
    while ((at = out.find("step ", at)) != std::string::npos) {
        const size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end;
    }
    return lines;
}

class RunnerReplayTest : public RunnerProcessFixture {
protected:
    // The game with the Create form, written as name in the test's root.
    std::string Game(const char* form, const std::string& name) {
        const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
        // ASSERT macros cannot be used in a function that returns a value, so each failure here is
        // recorded and an empty path returned; callers must check for it before running anything.
        if (sources == nullptr) {
            ADD_FAILURE() << "QX_TEST_SOURCE_DIR is not set";
            return "";
        }
        std::string source = ReadWholeFile(std::string(sources) + "/Linux/games/qxgame_replay.qxs");
        const size_t at = source.find("; @CREATE@\n");
        if (at == std::string::npos) {
            ADD_FAILURE() << "qxgame_replay.qxs has no \"; @CREATE@\" line";
            return "";
        }
        // 11 is the length of "; @CREATE@\n" with its newline: 2 + 8 + 1. The forms end in a
        // newline themselves, so the following source line stays separate.
        source.replace(at, 11, form);
        qxgame::Image image;
        std::string error;
        const std::string game = m_root + "/" + name;
        if (!qxgame::Assemble(source, &image, &error) || !qxgame::WriteFile(game, image.game, &error)) {
            ADD_FAILURE() << error;
            return "";
        }
        return game;
    }
    // A run of the game while xdotool types "abc" into it.
    ChildRun RunTyped(const std::vector<std::string>& argv, std::string* driven) {
        ChildOptions options = RunnerOptions(argv, m_root, 120);
        // Returns true until the main loop's line appears, then types once and returns false. If
        // that line never comes, driven stays empty and the caller's "done" check fails.
        options.watch = [&](const std::string& out, pid_t) {
            if (out.find("Entering main loop.\n") == std::string::npos) return true;
            *driven = RunCommand(TypeScript(s_session->Display()), 60.0);
            return false;
        };
        return RunChild(options);
    }
};

} // namespace

TEST_F(RunnerReplayTest, ARecordingPlaysBackTheSameStepsAndRandomNumbers) {
    ASSERT_EQ(access("/usr/bin/xdotool", X_OK), 0) << "xdotool is missing (scripts/setup.sh installs it)";
    const std::string record = Game(kRecordForm, "record.unx");
    const std::string play = Game(kPlayForm, "play.unx");
    ASSERT_FALSE(record.empty() || play.empty());

    std::string driven;
    const ChildRun first = RunTyped({m_runner, "-game", record}, &driven);
    ASSERT_FALSE(first.timedOut) << first.out << first.err << driven;
    EXPECT_EQ(driven, "done\n");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::vector<std::string> steps = StepLines(first.out);
    // An empty list would make steps.back() undefined, and would also let two runs that printed no
    // steps compare as equal.
    ASSERT_FALSE(steps.empty()) << first.out;
    EXPECT_NE(steps.back().find(": abc "), std::string::npos) << first.out;

    // No input at all: the replay types it.
    const ChildRun second = RunChild(RunnerOptions({m_runner, "-game", play}, m_root, 120));
    ASSERT_FALSE(second.timedOut) << second.out << second.err;
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(StepLines(second.out), steps) << second.out;
    EXPECT_TRUE(InOrder(second.out, {"Found input playback of ", "step ", ": abc ",
                                     "Ending playback as we have reached the end of the buffer ",
                                     "async ReplayPlaybackStopped\n"}))
        << second.out;
}

TEST_F(RunnerReplayTest, ARawRecordingPlaysBackTheSameSteps) {
    ASSERT_EQ(access("/usr/bin/xdotool", X_OK), 0) << "xdotool is missing (scripts/setup.sh installs it)";
    const std::string game = Game(kPlainForm, "plain.unx");
    ASSERT_FALSE(game.empty());
    const std::string raw = m_root + "/raw.bin";

    std::string driven;
    const ChildRun first = RunTyped({m_runner, "-game", game, "-record", raw}, &driven);
    ASSERT_FALSE(first.timedOut) << first.out << first.err << driven;
    EXPECT_EQ(driven, "done\n");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::vector<std::string> steps = StepLines(first.out);
    ASSERT_FALSE(steps.empty()) << first.out;
    EXPECT_NE(steps.back().find(": abc "), std::string::npos) << first.out;
    const size_t size = ReadWholeFile(raw).size();
    // Needed beside the remainder check, since an empty file also gives 0 % 5146 == 0. A size of
    // 10292 passes as two whole pieces, while 10000 leaves 4854 and fails.
    EXPECT_GT(size, 0u);
    EXPECT_EQ(size % 5146, 0u) << size;

    // Only the option differs from the first run: the same game file now gets -playback with the
    // file that -record wrote.
    const ChildRun second = RunChild(RunnerOptions({m_runner, "-game", game, "-playback", raw}, m_root, 120));
    ASSERT_FALSE(second.timedOut) << second.out << second.err;
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(StepLines(second.out), steps) << second.out;
}

} // namespace runner_replay_test
