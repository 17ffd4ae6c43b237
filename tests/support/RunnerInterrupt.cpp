/*
 * Polls a child process until it exits or its time runs out, rereading its output file on each
 * pass. Every main loop entry not yet answered gets one SIGINT, so the count of interrupts sent
 * follows the count of entries printed.
 */
#include "support/RunnerInterrupt.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

size_t MainLoopEntries(const std::string& outFile) {
    std::ifstream in(outFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string out = text.str();
    const std::string line = "Entering main loop.\n";
    size_t n = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
}

double SecondsSince(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative and the sum still holds: from 5.9 s to 6.1 s is 1
    // - 0.8 = 0.2.
    return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

} // namespace

int WaitInterruptingEachMainLoop(pid_t pid, const std::string& outFile, int timeoutSeconds) {
    // Zero or a negative pid would make waitpid and kill address groups of processes instead of
    // one child.
    if (pid <= 0) return -1;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    size_t interrupted = 0;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (SecondsSince(start) > timeoutSeconds) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay behind as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        // Only once the main loop is entered does the interrupt end the pass rather than the process.
        for (const size_t entries = MainLoopEntries(outFile); interrupted < entries; ++interrupted) kill(pid, SIGINT);
        usleep(10000);
    }
}
