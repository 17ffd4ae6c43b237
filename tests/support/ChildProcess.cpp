#include "support/ChildProcess.h"

#include <fcntl.h>
#include <link.h>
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

#include "support/MesaDriverPin.h"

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
    // A later entry of the same name wins, so a test may override what RunnerEnvironment set.
    for (size_t i = 0; i < options.env.size(); ++i) {
        const auto& [name, value] = options.env[i];
        bool overridden = false;
        for (size_t j = i + 1; j < options.env.size(); ++j)
            overridden = overridden || options.env[j].first == name;
        if (value && !overridden) env.push_back(name + "=" + *value);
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

// g++ says it builds with the address sanitizer through __SANITIZE_ADDRESS__, clang through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QX_CHILD_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_CHILD_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(QX_CHILD_ADDRESS_SANITIZER)
namespace {

// Visits the loaded objects: the path of the library whose file name starts with the pair's first goes
// into its second.
int FindLoadedLibrary(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<std::pair<std::string, std::string>*>(data);
    const char* path = info->dlpi_name;
    const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    if (slash != nullptr && std::strncmp(slash + 1, search->first.c_str(), search->first.size()) == 0) {
        search->second = path;
        return 1;
    }
    return 0;
}

} // namespace
#endif

const char* TestPython() {
#if defined(QX_TEST_PYTHON)
    return QX_TEST_PYTHON;
#else
    return "python3";
#endif
}

std::vector<std::pair<std::string, std::optional<std::string>>> RunnerEnvironment(const std::string& home,
                                                                                  const std::string& display) {
    // No runner reaches a real sound server: the sound-server client meets a socket that is not there
    // and the other output library has only its silent driver. A test wanting either appends its own.
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"HOME", home},
        {"DISPLAY", display},
        {"PULSE_SERVER", "unix:/nonexistent/qx-test-no-sound-server"},
        {"ALSOFT_DRIVERS", "null"}};
#if defined(QX_CHILD_ADDRESS_SANITIZER)
    // Mesa unloads its driver when the display closes, before the leak check at exit: what the
    // driver keeps for the process would then be reported without a frame to name. Loaded ahead of
    // the program (after the sanitizer's runtime, which must come first), the driver stays, and
    // what it keeps stays reachable or is reported in its frames. clang links the runtime into the
    // program itself, so there is no runtime library to put first.
    std::pair<std::string, std::string> asanRuntime{"libasan.so", ""};
    dl_iterate_phdr(FindLoadedLibrary, &asanRuntime);
    const std::string driver = Mesa_SoftwareDriverPath();
    if (!driver.empty())
        env.emplace_back("LD_PRELOAD", asanRuntime.second.empty() ? driver : asanRuntime.second + " " + driver);
    const char* lsan = std::getenv("LSAN_OPTIONS");
    env.emplace_back("LSAN_OPTIONS", std::string(lsan != nullptr ? lsan : "") +
                                         ":suppressions=" QX_TEST_SUPPORT_DIR "/gl_driver_leaks.supp");
#endif
    return env;
}
