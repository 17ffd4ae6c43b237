/*
 * Starts sh with posix_spawnp and reaps it once. m_pid is above zero only while a child is still
 * to be waited for, so a second Wait, or the destructor after one, returns the stored status.
 */
#include "support/BackgroundShell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

std::string ClickWhenViewableScript(unsigned long window, int x, int y) {
    const std::string id = std::to_string(window);
    // The 601st failed look exits with 3, after 600 sleeps of 0.05 s, which make the 30 s.
    return "i=0; until xwininfo -id " + id +
           " 2>/dev/null | grep -q IsViewable; do i=$((i+1)); [ $i -gt 600 ] && exit 3; sleep 0.05; done; "
           "xdotool mousemove --window " +
           id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1";
}

BackgroundShell::BackgroundShell(const std::string& script) {
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) m_pid = pid;
}

BackgroundShell::~BackgroundShell() {
    Wait();
}

int BackgroundShell::Wait() {
    if (m_pid <= 0) return m_status;
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) {
            m_pid = -1;
            return m_status;
        }
    }
    m_pid = -1;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
}
