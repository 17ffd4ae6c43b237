/*
 * Runs the built runner as a child process against games made for the test, all inside a temporary
 * directory. SetUp resolves the paths the other methods rely on; a game is then assembled, either
 * by the qxgame tool from a source file or in process from a string, and RunnerOptions prepares
 * the child's environment. The two run methods act on the window through a watch callback that
 * waits for a cue in the child's output.
 */
#include "support/RunnerProcessFixture.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qxgame/QxGame.h"
#include "support/DisplayRequirement.h"
#include "support/XwdReader.h"

std::string RealPath(const std::string& path) {
    // With a null buffer realpath allocates the result, so it is freed here. A path that does not
    // resolve gives null, returned as an empty string.
    char* r = realpath(path.c_str(), nullptr);
    std::string out = r != nullptr ? r : "";
    std::free(r);
    return out;
}

void RunnerProcessFixture::SetUp() {
    // Without a display the paths below stay unset.
    if (!DisplayAvailable(s_session->Running(), s_session->Problem())) return;
    m_build = TestBuildDirectory();
    m_runner = m_build + "/runner";
    ASSERT_EQ(access(m_runner.c_str(), X_OK), 0) << m_runner;
    m_root = RealPath(m_dir.Path());
    m_home = m_root + "/home";
    // mkdir also fails when the directory exists, so each test needs a fresh root.
    ASSERT_EQ(mkdir(m_home.c_str(), 0755), 0) << m_home;
}

std::string RunnerProcessFixture::AssembleGame(const std::string& name) const {
    const char* sources = getenv("QX_TEST_SOURCE_DIR");
    if (sources == nullptr) {
        ADD_FAILURE() << "QX_TEST_SOURCE_DIR is not set";
        return "";
    }
    const std::string game = m_root + "/" + name + ".unx";
    const ChildRun made =
        RunChild({.argv = {m_build + "/tools/qxgame", std::string(sources) + "/Linux/games/" + name + ".qxs",
                           "-o", game},
                  .timeoutSeconds = 20});
    // Callers get the game's path only when the tool exits with 0; otherwise the test is marked
    // failed and the path is empty.
    if (made.status == 0) return game;
    ADD_FAILURE() << name << " did not assemble:\n" << made.out << made.err;
    return "";
}

std::string RunnerProcessFixture::RunAndCaptureWindow(const std::string& source, const std::string& name,
                                                      const std::string& title, const std::string& cue,
                                                      const std::function<bool(const std::string&)>& ready,
                                                      ChildRun* run) const {
    qxgame::Image image;
    std::string error;
    const std::string game = m_root + "/" + name + ".unx";
    EXPECT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
    EXPECT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
    std::string capture;
    const std::string file = m_root + "/" + name + ".xwd";
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-headless", "-noaudio"}, m_root, 120.0);
    // Answers true until the cue appears, then takes the capture and answers false. It holds
    // references to this function's locals, which is valid because RunChild is called before they
    // go.
    options.watch = [&](const std::string& out, pid_t) {
        if (out.find(cue) == std::string::npos) return true;
        capture = XwdCaptureWhen(title, file, ready);
        return false;
    };
    *run = RunChild(options);
    // Still empty when the cue never appeared.
    return capture;
}

ChildOptions RunnerProcessFixture::RunnerOptions(const std::vector<std::string>& argv, const std::string& cwd,
                                                 double timeoutSeconds, const std::string& display) const {
    ChildOptions options;
    options.argv = argv;
    options.cwd = cwd;
    // An empty display name selects the session's own display.
    options.env = RunnerEnvironment(m_home, display.empty() ? s_session->Display() : display);
    options.timeoutSeconds = timeoutSeconds;
    return options;
}

ChildRun RunnerProcessFixture::RunDrivenByScript(const std::string& game, const std::string& script,
                                                 std::string* driven, double timeoutSeconds) const {
    // xdotool comes with the install script; without it no test can drive the window.
    EXPECT_EQ(access("/usr/bin/xdotool", X_OK), 0) << "xdotool is missing (scripts/setup.sh installs it)";
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, timeoutSeconds);
    // set -e ends the script at its first failing command. The line break before the closing brace
    // lets the script end without a semicolon.
    const std::string wrapped = "{\nset -e\nexport DISPLAY=" + s_session->Display() + "\n" + script + "\n}";
    options.watch = [&](const std::string& out, pid_t) {
        // The script must not start before the main loop is entered, so earlier output leaves the
        // watch waiting.
        if (out.find("Entering main loop.\n") == std::string::npos) return true;
        *driven = RunCommand(wrapped, 60.0);
        return false;
    };
    return RunChild(options);
}
