// Game servers over loopback: plain POSIX clients connect to a server the poll runs, write exact
// handshake bytes and read what the server sends; the networking events are checked key by key.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxServer.h"
#include "Files/Networking/qxSocket.h"
#include "support/LoopbackServers.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"
#include "support/TestClock.h"

namespace {

const Bytes& kGreeting = kGreetingBytes;
const Bytes& kAnswer = kAnswerBytes;
const Bytes& kConfirmation = kConfirmationBytes;

Bytes Text(const std::string& s) {
    return TextBytes(s);
}

ScopedFd Connect(int32_t port) {
    return ConnectLoopback(port);
}

class ServerTest : public LoopbackServerTest {
protected:
    static bool PollUntil(const std::function<bool()>& done) { return PollNetworkUntil(done); }
};

TEST_F(ServerTest, AClientIsGreetedAndARightAnswerConnectsIt) {
    const int32_t server = OpenServer(eSocketType_tcp, 10, false);
    RecordingConsoles consoles;
    ScopedFd client = Connect(PortOf(server));
    ASSERT_TRUE(PollUntil([&] { return Clients(server).size() == 1; }));
    const int32_t id = Clients(server)[0];
    EXPECT_EQ(ReadFor(client.Get(), 18, 2000), kGreeting);
    EXPECT_EQ(Socket_Get(id)->m_state, 1);
    EXPECT_EQ(consoles.Count("Client(" + std::to_string(id) + ") Connected: ::ffff:127.0.0.1\n"), 1u);
    EXPECT_TRUE(PumpNetworkEvents().empty()) << "no event before the answer";

    ASSERT_TRUE(WriteAll(client.Get(), kAnswer));
    ASSERT_TRUE(PollUntil([&] { return Socket_Get(id)->m_state == 2; }));
    EXPECT_EQ(ReadFor(client.Get(), 12, 2000), kConfirmation);
    const auto events = PumpNetworkEvents();
    ASSERT_EQ(events.size(), 1u);
    const NetworkEvent& e = events[0];
    EXPECT_EQ(e.numbers.at("type"), 1.0);
    EXPECT_EQ(e.numbers.at("id"), double(server));
    EXPECT_EQ(e.numbers.at("socket"), double(id));
    EXPECT_EQ(e.numbers.at("port"), double(PortOf(server)));
    EXPECT_EQ(e.numbers.at("other_port"), double(LocalPort(client.Get())));
    EXPECT_EQ(e.texts.at("ip"), "::ffff:127.0.0.1");

    // Framed packets then arrive as data events naming the server.
    ASSERT_TRUE(WriteAll(client.Get(), FramedPacket(Text("hello"))));
    std::vector<NetworkEvent> data;
    ASSERT_TRUE(PollUntil([&] {
        for (NetworkEvent& d : PumpNetworkEvents()) data.push_back(d);
        return !data.empty();
    }));
    EXPECT_EQ(data[0].numbers.at("type"), 3.0);
    EXPECT_EQ(data[0].numbers.at("id"), double(id));
    EXPECT_EQ(data[0].numbers.at("server"), double(server));
    EXPECT_EQ(data[0].bytes, Text("hello"));

    // Leaving after the handshake: the disconnect event with the same client id.
    client = ScopedFd();
    ASSERT_TRUE(PollUntil([&] { return Clients(server).empty(); }));
    const auto left = PumpNetworkEvents();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].numbers.at("type"), 2.0);
    EXPECT_EQ(left[0].numbers.at("socket"), double(id));
    EXPECT_EQ(left[0].numbers.at("id"), double(server));
    EXPECT_EQ(consoles.Count("Client(" + std::to_string(id) + ") Disconnected: ::ffff:127.0.0.1\n"), 1u);
    EXPECT_EQ(Server(server)->m_clientCount, 0);
}

TEST_F(ServerTest, AWrongAnswerOrAnEarlyCloseLeavesWithoutAnEvent) {
    const int32_t server = OpenServer(eSocketType_tcp, 10, false);
    RecordingConsoles consoles;
    {
        ScopedFd client = Connect(PortOf(server));
        ASSERT_TRUE(PollUntil([&] { return Clients(server).size() == 1; }));
        EXPECT_EQ(ReadFor(client.Get(), 18, 2000), kGreeting);
        // A third word of 15, and more bytes in the same write: the client goes while its read is
        // handled, and nothing after the answer is read.
        Bytes wrong = Words({kClientSignature1, kClientSignature2, 15, 0});
        const Bytes more = FramedPacket(Text("after"));
        wrong.insert(wrong.end(), more.begin(), more.end());
        ASSERT_TRUE(WriteAll(client.Get(), wrong));
        ASSERT_TRUE(PollUntil([&] { return Clients(server).empty(); }));
        EXPECT_TRUE(SeesEndOfStream(client.Get(), 2000));
        EXPECT_EQ(consoles.Count("ERROR: login failed\n"), 1u);
    }
    {
        ScopedFd client = Connect(PortOf(server));
        ASSERT_TRUE(PollUntil([&] { return Clients(server).size() == 1; }));
    }
    ASSERT_TRUE(PollUntil([&] { return Clients(server).empty(); }));
    EXPECT_TRUE(PumpNetworkEvents().empty());
    EXPECT_EQ(Server(server)->m_clientCount, 0);
}

TEST_F(ServerTest, AFullServerRefusesWithByeAndTakesTheNextOnceOneLeaves) {
    const int32_t server = OpenServer(eSocketType_tcp, 2, false);
    RecordingConsoles consoles;
    int32_t firstId = -1;
    int32_t secondId = -1;
    ScopedFd first = Handshake(server, &firstId);
    ScopedFd second = Handshake(server, &secondId);
    ScopedFd third = Connect(PortOf(server));
    ASSERT_TRUE(PollUntil([&] { return consoles.Count("Client Refused: ::ffff:127.0.0.1\n") == 1; }));
    EXPECT_EQ(ReadFor(third.Get(), 6, 2000), Text("MV:BYE"));
    EXPECT_TRUE(SeesEndOfStream(third.Get(), 2000));
    EXPECT_EQ(Server(server)->m_clientCount, 2) << "a refused client is not counted";
    EXPECT_EQ(Clients(server).size(), 2u);

    first = ScopedFd();
    ASSERT_TRUE(PollUntil([&] { return Clients(server).size() == 1; }));
    int32_t nextId = -1;
    ScopedFd next = Handshake(server, &nextId);
    EXPECT_EQ(nextId, firstId) << "the freed id is handed out again";
    EXPECT_EQ(Server(server)->m_clientCount, 2);
}

TEST_F(ServerTest, ARawServerConnectsAtAcceptWithoutAGreeting) {
    const int32_t server = OpenServer(eSocketType_tcp, 10, true);
    ScopedFd client = Connect(PortOf(server));
    ASSERT_TRUE(PollUntil([&] { return Clients(server).size() == 1; }));
    const int32_t id = Clients(server)[0];
    const auto events = PumpNetworkEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("type"), 1.0);
    EXPECT_EQ(events[0].numbers.at("socket"), double(id));
    EXPECT_TRUE(ReadFor(client.Get(), 1, 100).empty()) << "no greeting";

    ASSERT_TRUE(WriteAll(client.Get(), Text("raw bytes")));
    std::vector<NetworkEvent> data;
    ASSERT_TRUE(PollUntil([&] {
        for (NetworkEvent& d : PumpNetworkEvents()) data.push_back(d);
        return !data.empty();
    }));
    EXPECT_EQ(data[0].bytes, Text("raw bytes"));
    EXPECT_EQ(data[0].numbers.at("server"), double(server));
}

TEST_F(ServerTest, AUdpServerPostsEachDatagramUnderItsOwnId) {
    const int32_t server = OpenServer(eSocketType_udp, 10, false);
    int32_t senderPort = 0;
    ScopedFd sender = BoundUdpSocket("127.0.0.1", &senderPort);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(PortOf(server)));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const struct {
        Bytes datagram;
        Bytes delivered;
    } cases[] = {
        {Text("plain datagram"), Text("plain datagram")},
        {FramedPacket(Text("framed")), Text("framed")},
        {Words({kPacketMarker, 12, 100}), Words({kPacketMarker, 12, 100})}, // the header claims more
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sendto(sender.Get(), c.datagram.data(), c.datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(c.datagram.size()));
    }
    std::vector<NetworkEvent> events;
    ASSERT_TRUE(PollUntil([&] {
        for (NetworkEvent& d : PumpNetworkEvents()) events.push_back(d);
        return events.size() >= 3;
    }));
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].numbers.at("type"), 3.0);
        EXPECT_EQ(events[i].numbers.at("id"), double(server));
        EXPECT_EQ(events[i].bytes, cases[i].delivered) << i;
        EXPECT_EQ(events[i].texts.at("ip"), "127.0.0.1");
        EXPECT_EQ(events[i].numbers.at("port"), double(senderPort));
    }
}

TEST_F(ServerTest, FreeingAServerFreesItsClientsAndClosesTheListener) {
    const int32_t server = OpenServer(eSocketType_tcp, 10, true);
    const int32_t port = PortOf(server);
    ScopedFd a = Connect(port);
    ScopedFd b = Connect(port);
    ASSERT_TRUE(PollUntil([&] { return Clients(server).size() == 2; }));
    const std::vector<int32_t> ids = Clients(server);
    FreeSocket(server);
    for (const int32_t id : ids) EXPECT_EQ(SocketTable[id].inUse, 0) << id;
    EXPECT_EQ(SocketTable[server].inUse, 0);
    EXPECT_TRUE(SeesEndOfStream(a.Get(), 2000));
    EXPECT_TRUE(SeesEndOfStream(b.Get(), 2000));
    ScopedFd refused(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    EXPECT_NE(connect(refused.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0)
        << "the listener closed";
    EXPECT_EQ(SocketTable_Alloc(), std::min({server, ids[0], ids[1]})) << "the ids are handed out again";
}

TEST_F(ServerTest, APortInUseIsRefused) {
    const int32_t first = OpenServer(eSocketType_tcp, 10, false);
    auto* second = new qxServer{};
    qxServer_Init(second, false);
    RecordingConsoles consoles;
    EXPECT_LT(qxServer_Open(second, eSocketType_tcp, PortOf(first), 10, false), 0);
    EXPECT_EQ(consoles.Text(), "cannot bind port ");
    EXPECT_EQ(qxServer_Process(second), 0) << "no listener";
    qxServer_Close(second);
    delete second;
    auto* unknown = new qxServer{};
    qxServer_Init(unknown, false);
    EXPECT_EQ(qxServer_Open(unknown, 2, 0, 10, false), -1);
    qxServer_Close(unknown);
    delete unknown;
}

int64_t s_clock = 0;
int64_t FakeClock() {
    return s_clock;
}

TEST_F(ServerTest, AClientThatNeverAnswersIsDroppedAtTheConnectTimeOut) {
    s_clock = 0;
    TestClock_Install(&FakeClock);
    struct ClockBack {
        ~ClockBack() {
            Socket_FreeAll();
            TestClock_Remove();
        }
    } clockBack;
    g_network_connect_timeout = 300;
    const int32_t server = OpenServer(eSocketType_tcp, 1, false);
    ScopedFd silent = Connect(PortOf(server));
    ASSERT_TRUE(PollUntil([&] { return Clients(server).size() == 1; }));
    s_clock = 300000;
    Network_Poll();
    EXPECT_EQ(Clients(server).size(), 1u) << "not before the time-out has passed";
    s_clock = 300001;
    ASSERT_TRUE(PollUntil([&] { return Clients(server).empty(); }));
    EXPECT_TRUE(SeesEndOfStream(silent.Get(), 2000));
    EXPECT_TRUE(PumpNetworkEvents().empty());
    int32_t id = -1;
    ScopedFd next = Handshake(server, &id);
    EXPECT_EQ(Server(server)->m_clientCount, 1);
}

} // namespace
