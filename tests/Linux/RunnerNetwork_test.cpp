// The runner's networking as a game uses it: a game made with qxgame creates a TCP server on a free
// port the test chose and a socket in its global initialisation code, connects the socket to the
// server of its own process, sends a 6-byte packet and prints each result. Standard output is
// compared with a golden text (the handshake's "t=" times masked). In live-wallpaper mode the same
// game runs its room while a stand-in wallpaper host (a Python peer on the host's fixed port) waits
// for the runner's ping frame. The runner runs under Xvfb with a temporary HOME.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace {

constexpr int kWallpaperHostPort = 38183;

// The game's source with the port in place and the game ended in its global initialisation or not.
std::string NetworkGameSource(int port, bool endsAtOnce) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    std::string source = ReadWholeFile(std::string(sources != nullptr ? sources : "") + "/Linux/games/qxgame_network.qxs");
    const std::string portMark = "0 ; @PORT@";
    for (size_t at = source.find(portMark); at != std::string::npos; at = source.find(portMark, at))
        source.replace(at, portMark.size(), std::to_string(port));
    const std::string endMark = "; @END@";
    const size_t end = source.find(endMark);
    if (end != std::string::npos && endsAtOnce) source.replace(end, endMark.size(), "call.i game_end 0\n    popz.v");
    return source;
}

// The handshake's start times and the game start's pair timing differ from run to run.
std::string WithoutTimes(const std::string& out) {
    const std::string in = WithoutPairTimes(out);
    std::string masked;
    for (size_t i = 0; i < in.size();) {
        const bool wordStart = i == 0 || !(std::isalnum(static_cast<unsigned char>(in[i - 1])) || in[i - 1] == '_');
        size_t digits = i + 2;
        while (digits < in.size() && std::isdigit(static_cast<unsigned char>(in[digits]))) ++digits;
        if (wordStart && in.compare(i, 2, "t=") == 0 && digits > i + 2) {
            masked += "t=<time>";
            i = digits;
        } else {
            masked += in[i++];
        }
    }
    return masked;
}

bool PortFree(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return bound;
}

// tests/Linux/wallpaper_host.py as a child with pipes on its standard input and output; stopped (by
// its own process id) when the object goes.
class WallpaperHost {
public:
    explicit WallpaperHost(const std::string& script) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        const char* python = TestPython();
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execlp(python, python, script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        fcntl(m_out, F_SETFL, O_NONBLOCK);
    }
    ~WallpaperHost() {
        if (m_in >= 0) close(m_in);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    WallpaperHost(const WallpaperHost&) = delete;
    WallpaperHost& operator=(const WallpaperHost&) = delete;

    // What it printed so far.
    const std::string& Output() {
        char bytes[4096];
        for (ssize_t n; m_out >= 0 && (n = read(m_out, bytes, sizeof bytes)) > 0;) m_text.append(bytes, size_t(n));
        return m_text;
    }
    // Waits until its first line ("listening" or "busy") came, or it ended.
    std::string FirstLine() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            const std::string& text = Output();
            const size_t newline = text.find('\n');
            if (newline != std::string::npos) return text.substr(0, newline);
            if (m_pid <= 0 || waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return "";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_text;
};

class RunnerNetworkTest : public RunnerProcessFixture {
protected:
    std::string MakeGame(int port, bool endsAtOnce) {
        qxgame::Image image;
        std::string error;
        EXPECT_TRUE(qxgame::Assemble(NetworkGameSource(port, endsAtOnce), &image, &error)) << error;
        const std::string game = m_dir.File(endsAtOnce ? "network.unx" : "network_room.unx");
        EXPECT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
        return game;
    }
};

TEST_F(RunnerNetworkTest, AGameConnectsToItsOwnServerSendsAPacketAndPrintsItsGoldenOutput) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string game = MakeGame(ClosedLoopbackPort(), true);
    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game}, m_dir.Path(), 120));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const size_t at = r.out.find("Variable_Global_Init()\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(WithoutAudioStartLines(WithoutTimes(r.out.substr(at))),
              ReadWholeFile(std::string(sources) + "/Linux/golden/qxgame_network.stdout"));
}

TEST_F(RunnerNetworkTest, InWallpaperModeTheHostGetsThePingFrame) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    if (!PortFree(kWallpaperHostPort)) GTEST_SKIP() << "port 38183 is in use here";
    WallpaperHost host(std::string(sources) + "/Linux/wallpaper_host.py");
    const std::string first = host.FirstLine();
    if (first == "busy") GTEST_SKIP() << "port 38183 is in use here";
    ASSERT_EQ(first, "listening") << host.Output();

    // The length word 16 and {"type": "ping"}, as hex.
    const std::string ping = "10000000" "7b2274797065223a202270696e67227d";
    const std::string game = MakeGame(ClosedLoopbackPort(), false);
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-wallpaper"}, m_dir.Path(), 120);
    bool pinged = false;
    options.watch = [&](const std::string&, pid_t pid) {
        if (host.Output().find(ping) == std::string::npos) return true;
        pinged = true;
        kill(pid, SIGINT);
        return false;
    };
    ChildRun r = RunChild(options);
    EXPECT_FALSE(r.timedOut) << r.out << r.err << host.Output();
    EXPECT_TRUE(pinged) << host.Output();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(InOrder(r.out, {"Connecting to 127.0.0.1:38183...\n", "0\n1\n", "0\n18\n", "Entering main loop.\n"}));
}

} // namespace
