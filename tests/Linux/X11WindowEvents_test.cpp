// The event handling on the real game window, with other X clients as child processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Run/Run_Game.h"
#include "Linux/PlatformServices.h"
#include "Linux/X11Clipboard.h"
#include "Linux/X11Events.h"
#include "X11WindowFixture.h"

extern char** environ;

namespace {

// The x11close tool built beside the test executables.
std::string CloseTool() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "x11close";
    std::string path(exe, size_t(n));
    return path.substr(0, path.rfind('/')) + "/../tools/x11close";
}

// Runs argv as a child and pumps the game window's events on this thread until it ends, so the
// child can talk to the window; returns the child's standard output and sets *status.
std::string RunWhilePumping(const std::vector<std::string>& args, int* status) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (rc != 0) {
        close(out[0]);
        *status = -1;
        return text;
    }
    bool open = true;
    // Bounded: a child that never ends is killed after about 20 s of pumping.
    for (int round = 0; round < 2000 && open; ++round) {
        X11Events_DrainQueue();
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) {
                text.append(buf, size_t(n));
            } else {
                open = false;
            }
        }
    }
    if (open) kill(pid, SIGKILL);
    close(out[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return text;
}

} // namespace

class X11WindowEventsTest : public X11WindowTest {
protected:
    void TearDown() override {
        GameRunning = false;
        X11WindowTest::TearDown();
    }
};

TEST_F(X11WindowEventsTest, TheHelpersCloseRequestStopsTheGame) {
    Create(64, 64, 0, "Close Me");
    GameRunning = true;
    int status = -1;
    RunWhilePumping({CloseTool(), "No Such Window"}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(GameRunning);

    CaptureStdout capture;
    RunWhilePumping({CloseTool(), "Close Me"}, &status);
    XSync(g_X11.display, False);
    X11Events_DrainQueue();
    EXPECT_EQ(status, 0);
    EXPECT_NE(capture.Finish().find("Window closed\n"), std::string::npos);
    EXPECT_FALSE(GameRunning);
}

TEST_F(X11WindowEventsTest, ANewWindowSizeIsPrinted) {
    Create(64, 64, 0, "Resize Me");
    {
        CaptureStdout quiet;
        XSync(g_X11.display, False);
        X11Events_DrainQueue();
    }
    XResizeWindow(g_X11.display, g_X11.window, 300, 200);
    XSync(g_X11.display, False);
    CaptureStdout capture;
    X11Events_DrainQueue();
    EXPECT_NE(capture.Finish().find("Window Size w=300 h=200\n"), std::string::npos);
    EXPECT_EQ(Window_GetClientWidth(), 300);
    EXPECT_EQ(Window_GetClientHeight(), 200);
}

TEST_F(X11WindowEventsTest, ClipboardTextReachesAnotherClient) {
    Create(64, 64, 0, "Clipboard Game");
    Clipboard_SetText("hi");
    int status = -1;
    std::string text = RunWhilePumping({"xclip", "-o", "-selection", "clipboard"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "hi");

    CaptureStdout capture;
    RunWhilePumping({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, &status);
    EXPECT_NE(capture.Finish().find("Unsupported clipboard format image/png requested\n"), std::string::npos);
    EXPECT_NE(status, 0);
}
