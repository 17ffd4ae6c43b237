// Game servers over loopback: plain POSIX clients connect to a server the poll runs, write exact
// handshake bytes and read what the server sends; the networking events are checked key by key.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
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
#include "support/Watchdog.h"

namespace server_test {

namespace {

// The names refer to the shared handshake bytes instead of copying them, so a change to those
// bytes in the support code reaches every comparison below.
const Bytes& kGreeting = kGreetingBytes;
const Bytes& kAnswer = kAnswerBytes;
const Bytes& kConfirmation = kConfirmationBytes;

Bytes Text(const std::string& s) {
    return TextBytes(s);
}

ScopedFd Connect(int32_t port) {
    return ConnectLoopback(port);
}

// Wraps the loopback fixture with two helpers. PollUntil is what drives the server: nothing is
// accepted, read or dropped in these tests until the network is polled, so each wait for a
// server-side change has to go through it or through Network_Poll.
class ServerTest : public LoopbackServerTest {
protected:
    static bool PollUntil(const std::function<bool()>& done) { return PollNetworkUntil(done); }

    // A client connected to the server and, unless it is to stay silent, past its handshake (none on
    // raw servers): its descriptor, and its server-side id in *id.
    ScopedFd Join(int32_t server, bool silent, int32_t* id) {
        if (Server(server)->m_raw == 0 && !silent) return Handshake(server, id);
        // The count is taken before connecting, so the wait below works however many clients are
        // already there: with two present it ends at three.
        const size_t before = Clients(server).size();
        ScopedFd client = Connect(PortOf(server));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // must return a descriptor.
        EXPECT_TRUE(PollUntil([&] { return Clients(server).size() == before + 1; }));
        for (const int32_t candidate : Clients(server)) {
            // The new client is found by matching ports, since the remote port the server sees is
            // the local port of this end. That does not depend on the order of the client list.
            // Without a match *id keeps the caller's value, which is why callers start it at -1.
            if (Socket_Get(candidate)->m_otherPort == LocalPort(client.Get())) *id = candidate;
        }
        return client;
    }
};

// The descriptor the server reads a client on.
int ServerSide(int32_t id) {
    // The id must belong to a live socket, because the lookup result is dereferenced unchecked.
    return Socket_Get(id)->m_socket;
}

// The data events of one client among the events.
std::vector<Bytes> DataOf(const std::vector<NetworkEvent>& events, int32_t id) {
    std::vector<Bytes> out;
    for (const NetworkEvent& e : events) {
        // Type 3 is a data event, and only then is "id" the client. Testing the type first
        // matters, because in connect and disconnect events the same key holds the server's id.
        if (e.numbers.at("type") == 3.0 && e.numbers.at("id") == double(id)) out.push_back(e.bytes);
    }
    return out;
}

TEST_F(ServerTest, AClientIsGreetedAndARightAnswerConnectsIt) {
    const int32_t server = OpenServer(eSocketType_tcp, 10, false);
    RecordingConsoles consoles;
    ScopedFd client = Connect(PortOf(server));
    // The client is listed as soon as it is accepted, before it has answered, so its id can be
    // used to watch the handshake.
    ASSERT_TRUE(PollUntil([&] { return Clients(server).size() == 1; }));
    const int32_t id = Clients(server)[0];
    EXPECT_EQ(ReadFor(client.Get(), 18, 2000), kGreeting);
    // The state is 1 while the server waits for the answer and becomes 2 once the right answer has
    // been handled.
    EXPECT_EQ(Socket_Get(id)->m_state, 1);
    // An IPv4 client of the TCP server is reported in its IPv4-mapped IPv6 form. The UDP test
    // below expects the plain dotted form instead.
    EXPECT_EQ(consoles.Count("Client(" + std::to_string(id) + ") Connected: ::ffff:127.0.0.1\n"), 1u);
    EXPECT_TRUE(PumpNetworkEvents().empty()) << "no event before the answer";

    ASSERT_TRUE(WriteAll(client.Get(), kAnswer));
    ASSERT_TRUE(PollUntil([&] { return Socket_Get(id)->m_state == 2; }));
    EXPECT_EQ(ReadFor(client.Get(), 12, 2000), kConfirmation);
    const auto events = PumpNetworkEvents();
    ASSERT_EQ(events.size(), 1u);
    const NetworkEvent& e = events[0];
    EXPECT_EQ(e.numbers.at("type"), 1.0);
    // In a connect event "id" is the server and "socket" the client. In the data event further
    // down "id" is the client and "server" the server.
    EXPECT_EQ(e.numbers.at("id"), double(server));
    EXPECT_EQ(e.numbers.at("socket"), double(id));
    EXPECT_EQ(e.numbers.at("port"), double(PortOf(server)));
    EXPECT_EQ(e.numbers.at("other_port"), double(LocalPort(client.Get())));
    EXPECT_EQ(e.texts.at("ip"), "::ffff:127.0.0.1");

    // Framed packets then arrive as data events naming the server.
    ASSERT_TRUE(WriteAll(client.Get(), FramedPacket(Text("hello"))));
    std::vector<NetworkEvent> data;
    ASSERT_TRUE(PollUntil([&] {
        // Pumping takes the events away, so each round's events are kept in the outer vector. The
        // check after the loop would otherwise have nothing to look at.
        for (NetworkEvent& d : PumpNetworkEvents()) data.push_back(d);
        return !data.empty();
    }));
    EXPECT_EQ(data[0].numbers.at("type"), 3.0);
    EXPECT_EQ(data[0].numbers.at("id"), double(id));
    EXPECT_EQ(data[0].numbers.at("server"), double(server));
    EXPECT_EQ(data[0].bytes, Text("hello"));

    // Leaving after the handshake: the disconnect event with the same client id.
    client = ScopedFd();
    // Assigning an empty ScopedFd has closed the client's end. The server notices only when it is
    // polled, so the disconnect event is looked for after the client has left the list.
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
        // A complete, valid packet follows the wrong answer, so if the server went on reading
        // after the failed login, a data event would show up in the pump at the end of the test.
        const Bytes more = FramedPacket(Text("after"));
        wrong.insert(wrong.end(), more.begin(), more.end());
        ASSERT_TRUE(WriteAll(client.Get(), wrong));
        ASSERT_TRUE(PollUntil([&] { return Clients(server).empty(); }));
        EXPECT_TRUE(SeesEndOfStream(client.Get(), 2000));
        EXPECT_EQ(consoles.Count("ERROR: login failed\n"), 1u);
    }
    {
        ScopedFd client = Connect(PortOf(server));
        // The early close must come from a client the server has already accepted, hence the wait
        // before the scope ends and closes the descriptor.
        ASSERT_TRUE(PollUntil([&] { return Clients(server).size() == 1; }));
    }
    ASSERT_TRUE(PollUntil([&] { return Clients(server).empty(); }));
    // One check covers both clients: neither finished the handshake, so neither a connect nor a
    // disconnect event may have been posted for them.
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
    // The wait is on the console line because a refused client never changes the client count,
    // which stays at 2 throughout.
    ASSERT_TRUE(PollUntil([&] { return consoles.Count("Client Refused: ::ffff:127.0.0.1\n") == 1; }));
    EXPECT_EQ(ReadFor(third.Get(), 6, 2000), Text("MV:BYE"));
    EXPECT_TRUE(SeesEndOfStream(third.Get(), 2000));
    EXPECT_EQ(Server(server)->m_clientCount, 2) << "a refused client is not counted";
    EXPECT_EQ(Clients(server).size(), 2u);

    first = ScopedFd();
    // The server has to see the first client leave before the next one connects. Until then both
    // places are taken and the newcomer would be refused like the third.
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
    // The connect event is there although the client has written nothing: on a raw server being
    // accepted is enough.
    const auto events = PumpNetworkEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("type"), 1.0);
    EXPECT_EQ(events[0].numbers.at("socket"), double(id));
    // The wait is short because it runs to its end whenever the server behaves as expected and
    // sends nothing.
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
    // The sender is bound first so that its port is known and can be compared with the one in the
    // events.
    ScopedFd sender = BoundUdpSocket("127.0.0.1", &senderPort);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(PortOf(server)));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // A datagram without a header is delivered whole, and one with a fitting header loses that
    // header. The last claims 100 bytes of payload that it does not carry, and is passed on
    // unchanged instead of being held back for more.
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
    // The loop ends at three or more events, so this exact count catches a datagram that was
    // posted twice.
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].numbers.at("type"), 3.0);
        // A UDP sender gets no client id, so the data event carries the server's own id, and the
        // sender is told apart only by "ip" and "port".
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
    // The ids and the port are copied out beforehand, since neither can be asked of the server
    // once it is freed.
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
    // Allocation is expected to give the lowest free slot. If the server had 0 and the clients 1
    // and 2, the next id would be 0.
    EXPECT_EQ(SocketTable_Alloc(), std::min({server, ids[0], ids[1]})) << "the ids are handed out again";
}

TEST_F(ServerTest, APortInUseIsRefused) {
    const int32_t first = OpenServer(eSocketType_tcp, 10, false);
    // This server is made by hand so that the result of the open call can be checked. The test
    // owns it and therefore closes and deletes it itself, also after a failed open.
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

// The fake time lives at namespace scope because the clock is installed as a plain function
// pointer, which cannot carry captured state.
int64_t s_clock = 0;
int64_t FakeClock() {
    return s_clock;
}

TEST_F(ServerTest, AClientThatNeverAnswersIsDroppedAtTheConnectTimeOut) {
    s_clock = 0;
    TestClock_Install(&FakeClock);
    // The destructor runs even when an ASSERT leaves the test early. It frees the sockets while
    // the fake clock is still installed and only then removes it, so no socket started on fake
    // time is left to be measured against the real clock.
    struct ClockBack {
        ~ClockBack() {
            Socket_FreeAll();
            TestClock_Remove();
        }
    } clockBack;
    g_network_connect_timeout = 300;
    // With room for a single client, the handshake at the end can succeed only if the dropped
    // client has given its place back.
    const int32_t server = OpenServer(eSocketType_tcp, 1, false);
    ScopedFd silent = Connect(PortOf(server));
    ASSERT_TRUE(PollUntil([&] { return Clients(server).size() == 1; }));
    // The clock runs in thousandths of the time-out's unit: 300 becomes 300000. Exactly at that
    // value the client stays, and one tick later it is dropped.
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

TEST_F(ServerTest, SilentAndHalfPacketClientsNeverHoldUpTheNextStepForAnActiveClient) {
    const struct {
        const char* name;
        bool raw;
        Bytes whole;   // what the half-packet client means to send
        size_t halfAt; // where it stops for a while
    } cases[] = {
        {"framed", false, FramedPacket(Text("halfway there")), 15},
        {"raw", true, Text("halfway there"), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run in one test body, so the sockets and requests of the previous case are
        // cleared before the next server opens.
        Socket_FreeAll();
        Async_FreeAll();
        const int32_t server = OpenServer(eSocketType_tcp, 10, c.raw);
        int32_t silentId = -1;
        int32_t halfId = -1;
        int32_t activeId = -1;
        ScopedFd silent = Join(server, true, &silentId);
        ScopedFd half = Join(server, false, &halfId);
        ScopedFd active = Join(server, false, &activeId);
        ASSERT_EQ(Clients(server).size(), 3u);
        // Discards the connect events of the joins, leaving only what the steps below produce.
        PumpNetworkEvents();
        for (const int32_t id : Clients(server)) {
            EXPECT_NE(fcntl(ServerSide(id), F_GETFL) & O_NONBLOCK, 0) << "client " << id << " blocks";
        }
        // If a step blocks for too long, the watchdog shuts the three server-side descriptors
        // down. That wakes a blocked read, so the test fails on Fired instead of hanging. It is
        // set up after the joins because it needs their descriptors.
        Watchdog watchdog(20000,
                          ShutDownDescriptors({ServerSide(silentId), ServerSide(halfId), ServerSide(activeId)}));

        // In the raw case the cut at 7 gives "halfway" and " there". In the framed case the 15
        // bytes are counted from the start of the packet, header included.
        const Bytes start(c.whole.begin(), c.whole.begin() + std::ptrdiff_t(c.halfAt));
        const Bytes rest(c.whole.begin() + std::ptrdiff_t(c.halfAt), c.whole.end());
        const Bytes activePacket = c.raw ? Text("active") : FramedPacket(Text("active"));
        ASSERT_TRUE(WriteAll(half.Get(), start));
        ASSERT_TRUE(WriteAll(active.Get(), activePacket));
        // Once the bytes wait at the server, one step delivers the active client's packet.
        ASSERT_TRUE(WaitReadable(ServerSide(halfId), int32_t(start.size()), 2000));
        ASSERT_TRUE(WaitReadable(ServerSide(activeId), int32_t(activePacket.size()), 2000));
        // A single poll, not PollUntil: repeated polling would hide a step in which the active
        // client had to wait for the others.
        Network_Poll();
        auto events = PumpNetworkEvents();
        EXPECT_EQ(DataOf(events, activeId), std::vector<Bytes>{Text("active")});
        const std::vector<Bytes> halfBefore = DataOf(events, halfId);
        if (c.raw) {
            EXPECT_EQ(halfBefore, std::vector<Bytes>{start}) << "raw bytes go as they come";
        } else {
            EXPECT_TRUE(halfBefore.empty()) << "half a packet waits for the rest";
        }

        // The rest completes the half packet in the step after it arrives; nobody was dropped.
        ASSERT_TRUE(WriteAll(half.Get(), rest));
        ASSERT_TRUE(WaitReadable(ServerSide(halfId), int32_t(rest.size()), 2000));
        Network_Poll();
        events = PumpNetworkEvents();
        // The framed client gets one event with the whole text. The raw client gets only " there",
        // as its first part was delivered a step earlier.
        EXPECT_EQ(DataOf(events, halfId), std::vector<Bytes>{c.raw ? rest : Text("halfway there")});
        EXPECT_EQ(Clients(server).size(), 3u);
        // The silent client is still unanswered at 1 on the framed server, while on the raw server
        // it has counted as connected since it was accepted.
        EXPECT_EQ(Socket_Get(silentId)->m_state, c.raw ? 2 : 1);
        EXPECT_FALSE(watchdog.Fired()) << "a step waited on a client";
    }
}

// The most the system may hold for one loopback connection, both ends together.
int64_t LoopbackBufferLimit() {
    int64_t total = 0;
    for (const char* path : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"}) {
        std::ifstream in(path);
        int64_t low = 0;
        int64_t initial = 0;
        int64_t most = 0;
        // Each file holds a minimum, a default and a maximum, and only the maximum counts here. A
        // file that cannot be read adds nothing. If both fail, the result is 16 << 20, or 16777216
        // bytes.
        if (in >> low >> initial >> most) total += most;
    }
    return total > 0 ? total : int64_t(16) << 20;
}

TEST_F(ServerTest, ASendToAClientThatReadsNothingGivesWhatWentWithoutWaitingForIt) {
    const int32_t server = OpenServer(eSocketType_tcp, 10, true);
    int32_t id = -1;
    ScopedFd idle = Join(server, false, &id);
    qxSocket* client = Socket_Get(id);
    // No time-out: a blocking descriptor would wait for the client until it read.
    client->SetTimeouts(0, 0);
    // The data must be more than both ends can buffer, or the send could finish without the client
    // reading. With maxima of 4 and 6 MiB, twice the sum is 20 MiB, so the floor of 32 MiB
    // applies.
    const Bytes data(size_t(std::max<int64_t>(LoopbackBufferLimit() * 2, int64_t(32) << 20)), 0x5A);
    Watchdog watchdog(20000, ShutDownDescriptors({ServerSide(id)}));
    const int32_t sent = qxSocket_Send(client, data.data(), int32_t(data.size()));
    EXPECT_FALSE(watchdog.Fired()) << "the send waited for a client that reads nothing";
    // Some bytes must go, since the buffers start out empty, but fewer than were given. The return
    // value is how the caller learns where the send stopped.
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, int32_t(data.size()));
}

} // namespace

} // namespace server_test
