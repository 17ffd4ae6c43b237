// Runs a shell script in a child process beside the test, for work that must happen while the test's
// own thread is blocked (a modal dialog waiting for a click). The destructor waits for the script.
//
//   BackgroundShell click("until xwininfo -id 0x400001 | grep -q IsViewable; do sleep 0.05; done; "
//                         "xdotool mousemove --window 0x400001 240 210 click 1");
//   X11Dialog_Message("T", "Hello", nullptr, true); // returns once the click closed it
#pragma once

#include <sys/types.h>

#include <string>

// A script for a BackgroundShell that waits (for at most about 30 s, then exits 3) until the X window
// is viewable and clicks its point (x, y) with xdotool: how a test answers a modal dialog.
std::string ClickWhenViewableScript(unsigned long window, int x, int y);

class BackgroundShell {
public:
    explicit BackgroundShell(const std::string& script);
    ~BackgroundShell();
    BackgroundShell(const BackgroundShell&) = delete;
    BackgroundShell& operator=(const BackgroundShell&) = delete;

    bool Started() const { return m_pid > 0; }
    // Waits for the script; its exit status (-1 when it did not start or did not exit normally).
    int Wait();

private:
    pid_t m_pid = -1;
    int m_status = -1;
};
