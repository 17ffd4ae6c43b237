/*
 * Starts programs from argument vectors and exchanges text with them over pipes that do not block
 * the caller. A started process lives in s_processes under its id; polling, writing, reading and
 * releasing look it up through Find, which reaps first, so a record can vanish in such a call once
 * its process has finished and its input and output are closed. Detached programs go through
 * SpawnDetached instead and leave no record. The table, the id counter and the read buffer are
 * plain globals shared by the calls.
 */
#include "compiled_game/xprocess/xprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Process {
    pid_t pid = -1;
    int input = -1;  // our end of its standard input
    int output = -1; // our ends of its standard output and error
    int error = -1;
    bool finished = false;
};

std::map<int, Process> s_processes;
int s_nextId = 1;
std::string s_read;

void CloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Reaps every finished process; a record whose streams are released too is forgotten.
void ReapFinished() {
    for (auto it = s_processes.begin(); it != s_processes.end();) {
        Process& p = it->second;
        // A pid is waited for only until it is reaped, because the system may then give the same
        // number to another process.
        if (!p.finished && waitpid(p.pid, nullptr, WNOHANG) == p.pid) p.finished = true;
        // The error pipe needs no test of its own, as it is released together with the output.
        if (p.finished && p.input < 0 && p.output < 0) {
            it = s_processes.erase(it);
        } else {
            ++it;
        }
    }
}

Process* Find(double id) {
    ReapFinished();
    // The range is tested before the cast, so NaN and huge values never reach int(id), where the
    // conversion would be undefined. A fraction is cut off: 2.7 finds process 2.
    if (!(id >= 1 && id <= double(s_nextId))) return nullptr;
    auto it = s_processes.find(int(id));
    return it != s_processes.end() ? &it->second : nullptr;
}

// The words of a command line: a leading double-quoted word, then blank-separated words.
std::vector<std::string> SplitCommandLine(const char* line) {
    std::vector<std::string> words;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    // Quotes count only around the first word: "/opt/a b/run" -x gives /opt/a b/run and -x, but
    // run "a b" gives run, "a and b" with the quote marks kept. A missing closing quote takes the
    // rest of the line.
    if (*p == '"') {
        std::string word;
        for (++p; *p != '\0' && *p != '"'; ++p) {
            if (*p == '\\' && (p[1] == '\\' || p[1] == '"')) ++p;
            word += *p;
        }
        if (*p == '"') ++p;
        words.push_back(word);
    }
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0') break;
        const char* start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
        words.emplace_back(start, p);
    }
    return words;
}

// The pointers lead into the strings of words, which must outlive the result and stay unchanged
// while it is in use. The closing null is the end mark that the spawn call looks for.
std::vector<char*> Argv(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs the argument vector detached: an intermediate child makes a new session, starts the program
// with every other descriptor closed and ends at once, so the program belongs to no one here. Only
// the intermediate child is waited for.
bool SpawnDetached(std::vector<std::string> words) {
    if (words.empty() || words[0].empty()) return false;
    std::vector<char*> argv = Argv(words);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attributes);
    // The flag acts on the spawned program, which becomes the leader of a new session.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        pid_t program = -1;
        const int failed = posix_spawnp(&program, argv[0], &actions, &attributes, argv.data(), environ);
        // _exit skips exit handlers and stdio flushing, which in this copy of the runner would
        // repeat work that belongs to the parent.
        _exit(failed == 0 ? 0 : 127);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (intermediate < 0) return false;
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

extern "C" {

double ProcessExecuteAsync(const char* commandLine) {
    ReapFinished();
    if (commandLine == nullptr) return -1;
    std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty() || words[0].empty()) return -1;
    std::vector<char*> argv = Argv(words);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // The test stops at the first failure, leaving later pairs at -1, which CloseFd passes over.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) CloseFd(fd);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies come before the closing of everything from 3 up, which would otherwise take their
    // sources away. dup2 also leaves the copies without the close-on-exec mark, so they survive
    // into the program.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must go from this process: while out[1] stayed open here a read would never
    // see the end of the output, and while in[0] did a write would never learn that the reader is
    // gone.
    CloseFd(&in[0]);
    CloseFd(&out[1]);
    CloseFd(&err[1]);
    if (failed != 0) {
        for (int* fd : {&in[1], &out[0], &err[0]}) CloseFd(fd);
        return -1;
    }
    for (int fd : {in[1], out[0], err[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int id = s_nextId++;
    s_processes[id] = Process{pid, in[1], out[0], err[0], false};
    return id;
}

double CompletionStatusFromExecutedProcess(double id) {
    const Process* p = Find(id);
    return p == nullptr || p->finished ? 1 : 0;
}

double ExecutedProcessWriteToStandardInput(double id, const char* text) {
    Process* p = Find(id);
    if (p == nullptr || p->input < 0 || text == nullptr) return -1;
    // A reader that has gone raises SIGPIPE: held back for the write and taken if it came.
    sigset_t pipeSignal, saved;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    const size_t length = strlen(text);
    size_t written = 0;
    bool broken = false;
    while (written < length) {
        const ssize_t n = write(p->input, text + written, length - written);
        if (n > 0) {
            written += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A full pipe also ends the loop, but with EAGAIN, so broken stays false and the count
            // so far, perhaps 0, is returned for the caller to go on from.
            broken = n < 0 && errno == EPIPE;
            break;
        }
    }
    if (broken) {
        // The zero timeout takes a pending signal without waiting. Left pending, it would be
        // delivered when the mask is restored, and its default action ends the process.
        const timespec now{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return broken && written == 0 ? -1 : double(written);
}

const char* ExecutedProcessReadFromStandardOutput(double id) {
    s_read.clear();
    Process* p = Find(id);
    if (p == nullptr || p->output < 0) return s_read.c_str();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(p->output, buffer, sizeof buffer);
        if (n > 0) {
            s_read.append(buffer, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // An empty pipe and the end of the output both stop here and look alike to the caller;
            // CompletionStatusFromExecutedProcess tells whether the process is done.
            break;
        }
    }
    return s_read.c_str();
}

double FreeExecutedProcessStandardInput(double id) {
    Process* p = Find(id);
    if (p == nullptr || p->input < 0) return -1;
    CloseFd(&p->input);
    return 1;
}

double FreeExecutedProcessStandardOutput(double id) {
    Process* p = Find(id);
    if (p == nullptr || p->output < 0) return -1;
    CloseFd(&p->output);
    CloseFd(&p->error);
    // This can erase the record p points to, so p must not be used after it.
    ReapFinished();
    return 1;
}

double execute_shell_simple_raw(const char* file, const char* arguments, const char* verb, double show) {
    if (file == nullptr || *file == '\0' || verb == nullptr || strcmp(verb, "open") != 0) return -1;
    return SpawnDetached({"xdg-open", file}) ? 1 : -1;
}

double linux_shell_execute(const char* program, const char* argument) {
    if (program == nullptr || *program == '\0') return -1;
    std::vector<std::string> words{program};
    if (argument != nullptr && *argument != '\0') words.emplace_back(argument);
    return SpawnDetached(words) ? 1 : -1;
}
}

namespace {

// The finaliser: every pipe still held is closed, and what has finished is reaped.
__attribute__((destructor)) void CloseEveryPipe() {
    for (auto& entry : s_processes) {
        CloseFd(&entry.second.input);
        CloseFd(&entry.second.output);
        CloseFd(&entry.second.error);
    }
    ReapFinished();
}

} // namespace
