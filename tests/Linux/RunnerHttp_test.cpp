// The runner fetching over HTTP as a game does: a game made with qxgame asks a local web server (a
// python3 http.server on an ephemeral loopback port, started here) for a file in its Create event and
// prints the id it got, then prints the result map's "id", "status", "http_status" and "result" in its
// Async HTTP event and ends. The runner runs under Xvfb with a temporary HOME.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunnerProcessFixture.h"

namespace {

bool Accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

// "python3 -m http.server" serving a directory on 127.0.0.1, stopped (by its own process id) when the
// object goes.
class PythonHttpServer {
public:
    explicit PythonHttpServer(const std::string& directory) {
        m_port = ClosedLoopbackPort();
        const std::string port = std::to_string(m_port);
        const char* python = TestPython();
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            execlp(python, python, "-m", "http.server", port.c_str(), "--bind", "127.0.0.1", "--directory",
                   directory.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (m_pid > 0 && std::chrono::steady_clock::now() < end) {
            if (Accepts(m_port)) {
                m_ready = true;
                break;
            }
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PythonHttpServer() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    PythonHttpServer(const PythonHttpServer&) = delete;
    PythonHttpServer& operator=(const PythonHttpServer&) = delete;

    bool Ready() const { return m_ready; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    bool m_ready = false;
};

using RunnerHttpTest = RunnerProcessFixture;

TEST_F(RunnerHttpTest, AGameGetsAFileFromALocalServerAndPrintsItsResultMap) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string served = m_dir.File("served");
    ASSERT_EQ(mkdir(served.c_str(), 0755), 0);
    WriteWholeFile(served + "/hello.txt", "served over http");
    PythonHttpServer server(served);
    ASSERT_TRUE(server.Ready()) << "python3 -m http.server did not start";

    std::string source = ReadWholeFile(std::string(sources) + "/Linux/games/qxgame_http.qxs");
    ASSERT_FALSE(source.empty());
    for (size_t at = source.find("@URL@"); at != std::string::npos; at = source.find("@URL@", at))
        source.replace(at, 5, server.Url("/hello.txt"));
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
    const std::string game = m_dir.File("http.unx");
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;

    // The game ends itself once its event has run; nobody closes its window.
    ChildRun r = RunChild(RunnerOptions({m_runner, "-game", game}, m_dir.Path(), 120));
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The id from the Create event, then the map: the same id, status 0, code 200 and the file.
    // The first line after the room starts is the id; the map repeats it.
    const std::string marker = "About to startroom\n";
    const size_t started = r.out.find(marker);
    ASSERT_NE(started, std::string::npos) << r.out;
    const size_t idStart = started + marker.size();
    const size_t idEnd = r.out.find('\n', idStart);
    ASSERT_NE(idEnd, std::string::npos) << r.out;
    const std::string id = r.out.substr(idStart, idEnd - idStart);
    ASSERT_FALSE(id.empty()) << r.out;
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n" + id + "\n0\n200\nserved over http\n", idEnd), std::string::npos) << r.out;
}

} // namespace
