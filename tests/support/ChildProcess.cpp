#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : options.env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : options.env) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

// Reads what is ready on fd into text; false at end of file (or an error).
bool ReadReady(int fd, std::string* text) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        text->append(buf, size_t(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

} // namespace

ChildRun RunChild(const ChildOptions& options) {
    ChildRun result;
    int out[2], err[2];
    if (options.argv.empty() || pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that the time limit ends whatever the child started too.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argStrings = options.argv;
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = ChildEnvironment(options);
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return result;
    }

    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000));
    bool watching = static_cast<bool>(options.watch);
    bool outOpen = true, errOpen = true, exited = false;
    int wstatus = 0;
    while (outOpen || errOpen || !exited) {
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        int ready = poll(p, 2, 10);
        if (ready > 0) {
            if (outOpen && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) outOpen = ReadReady(out[0], &result.out);
            if (errOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) errOpen = ReadReady(err[0], &result.err);
        }
        if (!exited) {
            // Looked at without reaping, so that the group id stays the child's while whatever it
            // left running in its group is ended with it.
            siginfo_t info = {};
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
                kill(-pid, SIGKILL);
                waitpid(pid, &wstatus, 0);
                exited = true;
            }
        }
        if (watching && !exited) watching = options.watch(result.out, pid);
    }
    close(out[0]);
    close(err[0]);
    if (!exited) {
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}

std::string RunCommand(const std::string& command, double timeoutSeconds) {
    ChildOptions options;
    options.argv = {"/bin/sh", "-c", command + " 2>&1"};
    options.timeoutSeconds = timeoutSeconds;
    return RunChild(options).out;
}

std::string TestBuildDirectory() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? size_t(n) : 0);
    path = path.substr(0, path.rfind('/')) + "/..";
    char* real = realpath(path.c_str(), nullptr);
    std::string out = real != nullptr ? real : "";
    std::free(real);
    return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> RunnerEnvironment(const std::string& home,
                                                                                  const std::string& display) {
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"HOME", home}, {"DISPLAY", display}};
#if defined(__SANITIZE_ADDRESS__)
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
#endif
    return env;
}
