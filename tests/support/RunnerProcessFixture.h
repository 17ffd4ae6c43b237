// A fixture for tests that start this build's runner executable as a user would: a private X server
// for the suite, and for each test a temporary directory (its real path, links resolved) holding an
// empty home directory for the child.
//
//   TEST_F(MySuite, X) { ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game}, m_root, 60)); ... }
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/XvfbSession.h"

// The path with its links resolved; "" when it does not exist.
std::string RealPath(const std::string& path);

class RunnerProcessFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_session = new XvfbSession("1280x1024x24"); }
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
    }
    // Fails (or skips, run by hand) without a display; the runner must have been built.
    void SetUp() override;

    // argv (the runner or a copy of it first) started in cwd with HOME at the test's home and the
    // suite's display (or display when given); no watcher and a limit of timeoutSeconds.
    ChildOptions RunnerOptions(const std::vector<std::string>& argv, const std::string& cwd, double timeoutSeconds,
                               const std::string& display = "") const;

    // tests/Linux/games/<name>.qxs assembled by the built qxgame into <name>.unx in the test's root: its
    // path, or "" after a failure the test has been told of.
    std::string AssembleGame(const std::string& name) const;

    // source assembled (in the process) into <name>.unx in the test's root and run (-headless, -noaudio);
    // once the output holds cue, the first capture of the window titled title for which ready holds,
    // "" when none was taken while the game ran. The game must end itself.
    std::string RunAndCaptureWindow(const std::string& source, const std::string& name,
                                    const std::string& title, const std::string& cue,
                                    const std::function<bool(const std::string&)>& ready,
                                    ChildRun* run) const;

    // The runner started on game (-noaudio) in the test's root; once its main loop runs, script (shell
    // commands, with DISPLAY set to the suite's display) drives the window as a player would, with
    // xdotool, and *driven receives what the script printed. The game must end itself.
    ChildRun RunDrivenByScript(const std::string& game, const std::string& script, std::string* driven,
                               double timeoutSeconds = 120) const;

    static inline XvfbSession* s_session = nullptr;
    TempDir m_dir;
    std::string m_build, m_runner, m_root, m_home;
};
