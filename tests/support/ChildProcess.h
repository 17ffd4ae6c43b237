// Runs a program as a child process with a hard time limit, collecting its standard output and
// standard error, for tests of executables (the runner) and of other X clients.
//
// The child runs in a process group of its own; when the limit passes, the whole group is killed and
// the result says so, so a test never waits on a child that does not end. While the child runs, an
// optional watcher is called every few milliseconds with the output so far; it can look at the
// child from outside (xwininfo, xprop, xwd) or ask it to close its window, and it may stop the
// watching early by returning false.
//
//   ChildRun r = RunChild({.argv = {runner, "-game", path}, .cwd = dir, .env = {{"HOME", home}}});
//   EXPECT_EQ(r.status, 0);
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ChildRun {
    int status = -1;       // exit status; -1 when the child did not exit normally
    int signal = 0;        // the signal that ended it, 0 when it exited
    bool timedOut = false; // killed at the time limit
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::vector<std::string> argv; // argv[0] is the program (a path, or a name looked up on PATH)
    std::string cwd;               // "" keeps the test's directory
    // Variables to set (a value) or to remove (nullopt); the rest of the environment is inherited.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    double timeoutSeconds = 60.0;
    // Called while the child runs with its standard output so far; false stops the calls.
    std::function<bool(const std::string& out, pid_t pid)> watch;
};

ChildRun RunChild(const ChildOptions& options);

// The standard output of a short command run through the shell (standard error joined), with a
// time limit: for the X clients a test asks about a window.
std::string RunCommand(const std::string& command, double timeoutSeconds = 20.0);

// The Python interpreter the build found, for tests that run Python scripts as children: a full
// path, so that a version manager's shim ahead on PATH (a shell script that picks an interpreter
// every time, seconds on a loaded machine) stands neither between a test and its scripts nor in
// their timing; "python3" from PATH when the build named none.
const char* TestPython();

// The build's top directory (where the runner and tools/ are): the parent of the folder holding the
// running test executable, resolved; "" when it cannot be read.
std::string TestBuildDirectory();
// The environment a runner started by a test gets: HOME and DISPLAY as given. In sanitizer builds the
// runner child keeps leak detection on with the suppressions of tests/support/gl_driver_leaks.supp,
// which name only the GL driver's own frames (what the driver keeps for the process), so a leak of
// ours in the runner is still reported.
std::vector<std::pair<std::string, std::optional<std::string>>> RunnerEnvironment(const std::string& home,
                                                                                  const std::string& display);
