#include "support/PulseAudioServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ChildProcess.h"
#include "support/ChildReport.h"
#include "support/TempDir.h"

namespace {

void RestoreVariable(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
        setenv(name, saved->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Starts program with its arguments, standard output and error going to log, the environment
// changed as given; the child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log,
            const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    // Nothing else of the test's: a player or server that outlives a death test's child must not hold
    // the pipe through which the parent waits for that child.
    closefrom(3);
    for (const auto& [name, value] : env) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// True while the process exists and has not ended (a zombie has ended).
bool ProcessAlive(pid_t pid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

std::string NoteFile(const SharedTempDir& dir) {
    return dir.File("server.pid");
}

} // namespace

PulseAudioServer::PulseAudioServer() {
    m_savedServer = Variable("PULSE_SERVER");
    m_savedHome = Variable("HOME");
    const std::string home = m_dir.File("home");
    setenv("PULSE_SERVER", Address().c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    if (m_dir.Inherited()) {
        std::ifstream(NoteFile(m_dir)) >> m_pid;
        m_running = m_pid > 0;
        return;
    }
    const std::string runtime = m_dir.File("run");
    mkdir(home.c_str(), 0700);
    mkdir(runtime.c_str(), 0700);
    m_pid = Spawn(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--disable-shm",
         "--load=module-native-protocol-unix socket=" + m_dir.File("pa") + " auth-anonymous=1",
         "--load=module-null-sink sink_name=out rate=48000 format=float32le channels=2 norewinds=1"},
        m_dir.File("server.log"),
        {{"HOME", home},
         {"XDG_RUNTIME_DIR", runtime},
         {"DISPLAY", std::nullopt},
         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.File("no-bus")}});
    if (m_pid <= 0) {
        ADD_FAILURE() << "could not start the sound server";
        return;
    }
    std::ofstream(NoteFile(m_dir)) << m_pid;
    // The server needs a moment to make its socket; a server that never answers fails the test.
    for (int attempt = 0; attempt < 300 && !m_running; ++attempt) {
        m_running = RunCommand("pactl info 2>&1").find("Default Sink: out") != std::string::npos;
        if (!m_running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
    }
    if (!m_running)
        ADD_FAILURE() << "the sound server did not start:\n" << ReadWholeFile(m_dir.File("server.log"));
}

PulseAudioServer::~PulseAudioServer() {
    if (!m_dir.Inherited() && m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    RestoreVariable("PULSE_SERVER", m_savedServer);
    RestoreVariable("HOME", m_savedHome);
}

std::string PulseAudioServer::Pactl(const std::string& arguments) const {
    return RunCommand("pactl " + arguments + " 2>&1");
}

void PulseAudioServer::Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    // Only the server's parent can reap it; a death test's child waits until it has ended (a zombie
    // that its parent reaps later).
    if (!m_dir.Inherited()) {
        waitpid(m_pid, nullptr, 0);
    } else {
        while (ProcessAlive(m_pid)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_running = false;
}

PulseAudioRecorder::PulseAudioRecorder(const PulseAudioServer& server, const std::string& source)
    : m_file(server.Directory().File("recording-" + std::to_string(getpid()) + ".raw")) {
    m_pid = Spawn({"parec", "-d", source, "--rate=48000", "--format=float32le", "--channels=2", "--raw",
                   "--latency-msec=10", m_file},
                  m_file + ".log", {});
    if (m_pid <= 0) {
        ADD_FAILURE() << "could not start parec";
        return;
    }
    // A null sink renders ahead by its configured latency, two seconds while no stream asks for less,
    // and renders nothing more until the clock has caught up. Being listed by the server is not
    // enough: a recorder that joins just after such a render is fed nothing, and anything played
    // meanwhile waits unheard, for up to two seconds. Its first bytes come from the first render at
    // its own short latency; from then on what the sink plays is recorded as it plays.
    const bool fed = WaitForReal([this] {
        struct stat written {};
        if (stat(m_file.c_str(), &written) == 0 && written.st_size > 0) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
        m_pid = -1;
        return true;
    });
    if (m_pid <= 0) {
        ADD_FAILURE() << "parec ended before it recorded anything:\n" << ReadWholeFile(m_file + ".log");
    } else if (!fed) {
        ADD_FAILURE() << "parec recorded nothing from " << source << " in a minute";
    }
}

PulseAudioRecorder::~PulseAudioRecorder() {
    Stop();
}

std::vector<float> PulseAudioRecorder::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGINT);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    const std::string bytes = ReadWholeFile(m_file);
    std::vector<float> samples(bytes.size() / sizeof(float));
    // (An empty vector's data() may be null, which memcpy must not be given even for no bytes.)
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::vector<float> PulseAudioRecorder::RecordedSoFar() const {
    const std::string bytes = ReadWholeFile(m_file);
    std::vector<float> samples(bytes.size() / (2 * sizeof(float)) * 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

PulseAudioPlayer::PulseAudioPlayer(const std::string& sink, const std::string& file,
                                   const std::string& format, int rate, int channels) {
    m_pid = Spawn({"pacat", "-d", sink, "--format=" + format, "--rate=" + std::to_string(rate),
                   "--channels=" + std::to_string(channels), "--raw", file},
                  file + ".log", {});
    if (m_pid <= 0) ADD_FAILURE() << "could not start pacat";
}

PulseAudioPlayer::~PulseAudioPlayer() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

namespace RecordingAnalysis {

double ChannelRms(const std::vector<float>& stereo, int channel, size_t begin, size_t end) {
    double sum = 0.0;
    for (size_t f = begin; f < end; ++f) sum += double(stereo[f * 2 + channel]) * stereo[f * 2 + channel];
    return end > begin ? std::sqrt(sum / double(end - begin)) : 0.0;
}

double ChannelFrequency(const std::vector<float>& stereo, int channel, size_t begin, size_t end, double rate,
                        int channels) {
    // Interpolated rising crossings: the span between the first and the last, over the periods between.
    double first = -1.0;
    double last = -1.0;
    int periods = -1;
    for (size_t f = begin + 1; f < end; ++f) {
        const double a = stereo[(f - 1) * size_t(channels) + size_t(channel)];
        const double b = stereo[f * size_t(channels) + size_t(channel)];
        if (a < 0.0 && b >= 0.0) {
            const double at = double(f - 1) + a / (a - b);
            if (first < 0.0) first = at;
            last = at;
            ++periods;
        }
    }
    return periods > 0 ? rate * periods / (last - first) : 0.0;
}

std::pair<size_t, size_t> NonSilentSpan(const std::vector<float>& stereo, float threshold) {
    size_t first = 0;
    size_t last = 0;
    bool found = false;
    for (size_t f = 0; f * 2 + 1 < stereo.size(); ++f) {
        if (std::fabs(stereo[f * 2]) > threshold || std::fabs(stereo[f * 2 + 1]) > threshold) {
            if (!found) first = f;
            found = true;
            last = f + 1;
        }
    }
    return {first, last};
}

std::vector<std::pair<size_t, size_t>> SoundingRuns(const std::vector<float>& stereo, size_t minGap,
                                                    float threshold) {
    std::vector<std::pair<size_t, size_t>> runs;
    size_t silent = 0;
    for (size_t f = 0; f * 2 + 1 < stereo.size(); ++f) {
        if (std::fabs(stereo[f * 2]) <= threshold && std::fabs(stereo[f * 2 + 1]) <= threshold) {
            ++silent;
            continue;
        }
        if (runs.empty() || silent >= minGap) {
            runs.emplace_back(f, f + 1);
        } else {
            runs.back().second = f + 1;
        }
        silent = 0;
    }
    return runs;
}

double SoundingChannelRms(const std::vector<float>& stereo, int channel, size_t begin, size_t end) {
    double sum = 0.0;
    size_t frames = 0;
    for (const auto& [runBegin, runEnd] : SoundingRuns(stereo)) {
        for (size_t f = std::max(begin, runBegin); f < std::min(end, runEnd); ++f) {
            sum += double(stereo[f * 2 + size_t(channel)]) * stereo[f * 2 + size_t(channel)];
            ++frames;
        }
    }
    return frames > 0 ? std::sqrt(sum / double(frames)) : 0.0;
}

SoundingSummary Summarise(const std::vector<float>& stereo, size_t margin) {
    SoundingSummary summary;
    std::pair<size_t, size_t> longest{0, 0};
    for (const auto& run : SoundingRuns(stereo)) {
        summary.frames += run.second - run.first;
        if (run.second - run.first > longest.second - longest.first) longest = run;
    }
    summary.begin = longest.first + margin;
    summary.end = longest.second > summary.begin + margin ? longest.second - margin : summary.begin;
    return summary;
}

} // namespace RecordingAnalysis
