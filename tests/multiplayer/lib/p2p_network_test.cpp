#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/LoopbackDatagramSocket.h"
#include "support/LoopbackRelay.h"
#include "support/UdpLossProxy.h"

namespace p2p_network_test {

constexpr int kFrameMs = 8;

// The silence a peer allows before it drops another, for the tests in which no peer goes away. While
// one side of a handshake already runs and the other still synchronises, the running side hears only
// the other's sync requests: one every 2 s while the last went unanswered, each crossing two lossy
// links (about a fifth lost). Ten seconds of silence, five lost in a row, came often enough (spells
// of 5.6 s were seen at this loss) to drop a peer before the game started, after which the room never
// starts; thirty seconds needs fifteen in a row.
constexpr int kHandshakeSilenceMs = 30000;

// One rollback_peer process behind its own lossy link to the relay, run on a thread of its own.
class PeerProcess {
public:
    // extra: the program's further arguments (session value, spectator port).
    PeerProcess(const LoopbackRelay& relay, int frames, uint32_t seed, int disconnectTimeoutMs = 5000,
                const std::vector<std::string>& extra = {})
        : m_proxy(0, relay.Port(), {.lossShare = 0.1, .minDelayMs = 10, .maxDelayMs = 40, .seed = seed}) {
        m_options.argv = {QX_ROLLBACK_PEER,
                          "127.0.0.1",
                          std::to_string(m_proxy.PortForA()),
                          std::to_string(frames),
                          std::to_string(seed),
                          std::to_string(kFrameMs),
                          std::to_string(disconnectTimeoutMs)};
        m_options.argv.insert(m_options.argv.end(), extra.begin(), extra.end());
        m_options.timeoutSeconds = 110;
        m_options.watch = [this](const std::string& out, pid_t pid) {
            m_pid = pid;
            if (out.find("at 300\n") != std::string::npos) m_past300 = true;
            if (m_killPast300 && m_past300) {
                kill(pid, SIGKILL);
                return false;
            }
            return true;
        };
    }
    ~PeerProcess() { Wait(); }

    bool ProxyStarted() const { return m_proxy.Started(); }
    void KillPastFrame300() { m_killPast300 = true; }
    void Start() {
        m_thread = std::thread([this] {
            m_run = RunChild(m_options);
            m_ended = true;
        });
    }
    const ChildRun& Wait() {
        if (m_thread.joinable()) m_thread.join();
        return m_run;
    }
    bool Past300() const { return m_past300; }
    // Whether the process has ended (its run is then complete).
    bool Ended() const { return m_ended; }

private:
    UdpLossProxy m_proxy;
    ChildOptions m_options;
    std::thread m_thread;
    ChildRun m_run;
    std::atomic<pid_t> m_pid{0};
    std::atomic<bool> m_past300{false};
    std::atomic<bool> m_killPast300{false};
    std::atomic<bool> m_ended{false};
};

int StatOf(const std::string& out, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(name + "=(-?[0-9]+)"))) return -1;
    return std::stoi(m[1]);
}

// Checksums two players reported for the same frame, from the relay's records.
int CompareChecksums(const LoopbackRelay& relay, int a, int b, uint32_t fromFrame, std::string* mismatch) {
    std::map<uint32_t, uint32_t> first;
    for (const auto& r : relay.Checksums(a)) first[r.frame] = r.checksum;
    int compared = 0;
    for (const auto& r : relay.Checksums(b)) {
        auto it = first.find(r.frame);
        if (r.frame < fromFrame || it == first.end()) continue;
        compared++;
        if (it->second != r.checksum) *mismatch += " frame " + std::to_string(r.frame);
    }
    return compared;
}

// The "checksum <frame> <value>" lines a peer printed, by frame.
std::map<int, uint32_t> PrintedChecksums(const std::string& out) {
    std::map<int, uint32_t> checksums;
    const std::regex line("checksum ([0-9]+) ([0-9]+)\n");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        checksums[std::stoi((*it)[1])] = uint32_t(std::stoul((*it)[2]));
    return checksums;
}

void ExpectCleanExit(const ChildRun& run, const char* who) {
    EXPECT_EQ(run.status, 0) << who << "\n" << run.out << run.err;
    EXPECT_FALSE(run.timedOut) << who;
    EXPECT_EQ(run.err.find("Assertion"), std::string::npos) << who << run.err;
}

TEST(PeerToPeerNetwork, TwoPeersThroughLossyLinksAgreeOnEveryReportedChecksum) {
    LoopbackRelay relay(2);
    ASSERT_TRUE(relay.Started());
    relay.HoldAnswersUntil(2);
    PeerProcess a(relay, 1200, 101, kHandshakeSilenceMs);
    PeerProcess b(relay, 1200, 202, kHandshakeSilenceMs);
    ASSERT_TRUE(a.ProxyStarted() && b.ProxyStarted());
    a.Start();
    b.Start();
    const ChildRun& ra = a.Wait();
    const ChildRun& rb = b.Wait();
    ExpectCleanExit(ra, "first");
    ExpectCleanExit(rb, "second");
    for (const ChildRun* r : {&ra, &rb}) {
        EXPECT_NE(r->out.find("running\n"), std::string::npos) << r->out;
        EXPECT_NE(r->out.find("at 1200\n"), std::string::npos) << r->out;
    }
    EXPECT_GT(std::max(StatOf(ra.out, "rollback_frames"), StatOf(rb.out, "rollback_frames")), 0);
    std::string mismatch;
    EXPECT_GE(CompareChecksums(relay, 0, 1, 0, &mismatch), 25);
    EXPECT_EQ(mismatch, "");
}

TEST(PeerToPeerNetwork, AThirdPeerJoinsTheRunningPairFromAStateInSlices) {
    LoopbackRelay relay(3);
    ASSERT_TRUE(relay.Started());
    relay.HoldAnswersUntil(2);
    relay.LetLateJoin(120);
    // The pair's start and the newcomer's handshake with each of them both leave one side running while
    // the other synchronises.
    PeerProcess a(relay, 1800, 303, kHandshakeSilenceMs);
    PeerProcess b(relay, 1800, 404, kHandshakeSilenceMs);
    PeerProcess c(relay, 1800, 505, kHandshakeSilenceMs);
    a.Start();
    b.Start();
    // The pair's start takes as long as its lossy handshakes do: the wait ends with the first peer's
    // frame 300 or with its process (which its own time limit ends).
    while (!a.Past300() && !a.Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!a.Past300()) {
        const ChildRun& ra = a.Wait();
        FAIL() << "the first peer did not pass frame 300\n" << ra.out << ra.err;
    }
    c.Start();
    ExpectCleanExit(a.Wait(), "first");
    ExpectCleanExit(b.Wait(), "second");
    const ChildRun& rc = c.Wait();
    ExpectCleanExit(rc, "joiner");
    const int64_t join = relay.LastJoinFrame();
    ASSERT_GT(join, 300);
    EXPECT_NE(rc.out.find("assigned 2 3 " + std::to_string(join) + "\n"), std::string::npos) << rc.out;
    EXPECT_EQ(relay.StateFrames(0), std::vector<uint32_t>{uint32_t(join)}) << "one state, of the join frame";
    std::string mismatch;
    // From the join on the joiner reports every sixtieth frame, as the others do.
    EXPECT_GE(CompareChecksums(relay, 0, 2, uint32_t(join), &mismatch), 3);
    EXPECT_GE(CompareChecksums(relay, 1, 2, uint32_t(join), &mismatch), 3);
    EXPECT_GT(CompareChecksums(relay, 0, 1, 0, &mismatch), 20);
    EXPECT_EQ(mismatch, "");
}

TEST(PeerToPeerNetwork, APeerKilledMidGameIsDisconnectedAndTheOtherRunsOn) {
    LoopbackRelay relay(2);
    ASSERT_TRUE(relay.Started());
    relay.HoldAnswersUntil(2);
    // A loaded machine can leave one peer synchronising while the other already runs, and the running
    // one then hears only its sync requests: a short timeout would drop it before the game starts.
    PeerProcess survivor(relay, 700, 606, 15000);
    PeerProcess victim(relay, 700, 707, 15000);
    victim.KillPastFrame300();
    survivor.Start();
    victim.Start();
    const ChildRun& killed = victim.Wait();
    EXPECT_EQ(killed.signal, SIGKILL) << killed.out;
    const ChildRun& run = survivor.Wait();
    ExpectCleanExit(run, "survivor");
    EXPECT_TRUE(std::regex_search(run.out, std::regex("disconnected [01]\n"))) << run.out;
    EXPECT_NE(run.out.find("at 700\n"), std::string::npos) << run.out;
}

TEST(PeerToPeerNetwork, ASpectatorBehindALossyLinkReplaysTheHostsGame) {
    constexpr int kFrames = 600;
    LoopbackRelay relay(2);
    ASSERT_TRUE(relay.Started());
    relay.HoldAnswersUntil(2);
    uint16_t spectatorPort = 0;
    {
        LoopbackDatagramSocket free; // a port nobody holds, for the spectator to bind
        spectatorPort = free.Port();
    }
    // The host's side learns its port from its first datagram: the sync request it sends the spectator
    // as it admits it.
    UdpLossProxy watchLink(0, spectatorPort,
                           {.lossShare = 0.1, .minDelayMs = 10, .maxDelayMs = 40, .seed = 31});
    ASSERT_TRUE(watchLink.Started());
    PeerProcess host(relay, kFrames, 808, kHandshakeSilenceMs, {"0", std::to_string(watchLink.PortForA())});
    PeerProcess other(relay, kFrames, 909, kHandshakeSilenceMs);
    ChildOptions watching;
    watching.argv = {QX_ROLLBACK_PEER,
                     "spectate",
                     "127.0.0.1",
                     std::to_string(watchLink.PortForB()),
                     std::to_string(spectatorPort),
                     std::to_string(kFrames),
                     std::to_string(kFrameMs)};
    watching.timeoutSeconds = 110;
    ChildRun spectatorRun;
    std::thread spectator([&] { spectatorRun = RunChild(watching); });
    host.Start();
    other.Start();
    const ChildRun& hostRun = host.Wait();
    ExpectCleanExit(hostRun, "host");
    ExpectCleanExit(other.Wait(), "other");
    spectator.join();
    ExpectCleanExit(spectatorRun, "spectator");
    EXPECT_NE(spectatorRun.out.find("running\n"), std::string::npos) << spectatorRun.out;

    const std::map<int, uint32_t> hosts = PrintedChecksums(hostRun.out);
    const std::map<int, uint32_t> watched = PrintedChecksums(spectatorRun.out);
    EXPECT_EQ(watched.size(), size_t(kFrames)) << spectatorRun.out;
    std::string mismatch;
    for (const auto& [frame, checksum] : watched) {
        const auto it = hosts.find(frame);
        if (it == hosts.end() || it->second != checksum) mismatch += " frame " + std::to_string(frame);
    }
    EXPECT_EQ(mismatch, "");
}

} // namespace p2p_network_test
