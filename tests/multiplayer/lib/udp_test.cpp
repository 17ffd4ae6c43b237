/*
 * Tests the rollback UDP transport over real loopback sockets: binding, sending, draining, telling
 * relay datagrams from peer ones, the traffic counters and the exact log text. A Transport bundles
 * a poll list, a recording callback object and a Udp, and initialises the Udp while capturing what
 * it logs. For the receive path a test sends from a TestSocket to the transport's own port, waits
 * until the socket is readable, then polls; the callbacks append to recorder.got, which the
 * assertions read in arrival order. The send path runs the other way, from SendTo to a peer
 * socket.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "multiplayer/lib/network/udp.h"
#include "support/LoopbackDatagramSocket.h"
#include "support/RollbackLibrary.h"

namespace udp_test {

using namespace rollback;
using Bytes = std::vector<uint8_t>;

using TestSocket = LoopbackDatagramSocket;

struct Received {
    bool relay;
    int32_t length;
    Bytes bytes; // peer messages
    RelayMsg relayMsg;
    uint16_t fromPort;
};

class Recorder : public Udp::Callbacks {
public:
    void OnPeerMessage(const sockaddr_in& from, const uint8_t* bytes, int32_t length) override {
        // The bytes are copied into the record, so the checks made after the poll do not depend on
        // the pointer passed to the callback.
        got.push_back({false, length, Bytes(bytes, bytes + length), RelayMsg(), ntohs(from.sin_port)});
    }
    void OnRelayMessage(const sockaddr_in& from, const RelayMsg& msg, int32_t length) override {
        got.push_back({true, length, {}, msg, ntohs(from.sin_port)});
    }
    std::vector<Received> got;
};

// A transport on an ephemeral port of this process, with its callbacks and poll list.
struct Transport {
    // The poll list and recorder are declared before udp, which is given their addresses: members
    // are built in this order and destroyed in reverse, so both outlive it.
    PollList poll;
    Recorder recorder;
    Udp udp;
    std::string initLines;
    Transport(uint16_t port = 0) {
        initLines = RollbackLogLines([&] { udp.Init(port, &poll, &recorder); });
    }
    // The cast is unchecked and holds only for a transport set up by Init; after InitWithoutSocket
    // the backend is null.
    UdpSocket* Socket() const { return static_cast<UdpSocket*>(udp.Backend()); }
    // Waits (up to five seconds) until a datagram is waiting on the transport's socket.
    bool WaitReadable() const {
        // A timeout gives 0 and an error -1, so both come back as false. poll() ignores a negative
        // descriptor, so a transport that failed to bind would wait the full five seconds.
        pollfd p{Socket()->Descriptor(), POLLIN, 0};
        return ::poll(&p, 1, 5000) == 1;
    }
};

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(RollbackUdp, InitBindsAnEphemeralPortAndLogsItInHostOrder) {
    Transport t;
    ASSERT_NE(t.Socket()->Descriptor(), -1);
    const uint16_t port = t.Socket()->LocalPort();
    EXPECT_NE(port, 0);
    EXPECT_EQ(t.initLines, "UDP bound to port " + std::to_string(port) + ".\n");
    EXPECT_EQ(t.poll.Size(), 1u);

    // Reachable on loopback: a datagram sent to that port arrives from the sender's port.
    TestSocket peer;
    peer.SendTo(port, Text("hello"));
    ASSERT_TRUE(t.WaitReadable());
    // Pumping the list instead of calling udp.Poll() also shows that Init registered the transport
    // there.
    t.poll.Pump();
    ASSERT_EQ(t.recorder.got.size(), 1u);
    EXPECT_EQ(t.recorder.got[0].bytes, Text("hello"));
    EXPECT_EQ(t.recorder.got[0].fromPort, peer.Port());
}

// A port another socket holds without SO_REUSEADDR cannot be bound: the transport stays in place and
// silent, its sends failing with a log line and its polls finding nothing.
TEST(RollbackUdp, APortHeldElsewhereLeavesASilentTransport) {
    TestSocket holder(false, INADDR_ANY);
    const uint16_t port = holder.Port();
    Transport t(port);
    EXPECT_EQ(t.initLines, "UDP could not bind to port " + std::to_string(port) + ".\n");
    EXPECT_EQ(t.Socket()->Descriptor(), -1);

    TestSocket peer;
    const Bytes bytes = Text("ping");
    const sockaddr_in to = TestSocket::Address(peer.Port());
    const std::string sent = RollbackLogLines(
        [&] { t.udp.SendTo(bytes.data(), 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to); });
    // The descriptor is -1, so sendto fails with EBADF. The failure logs two lines: the error,
    // then the usual packet line with ret:-1.
    EXPECT_EQ(sent, "unknown error in sendto (erro: -1  wsaerr: " + std::to_string(EBADF) +
                        ").\nsent packet length 4 to 127.0.0.1:" + std::to_string(peer.Port()) +
                        " (ret:-1).\n");
    // The counters record attempts, not deliveries: the failed send still adds one packet and its
    // 4 bytes.
    EXPECT_EQ(t.udp.packets_sent, 1u);
    EXPECT_EQ(t.udp.bytes_sent, 4u);

    sockaddr_in from{};
    uint8_t buffer[16];
    EXPECT_EQ(t.Socket()->RecvFrom(buffer, &from, sizeof buffer), -1);
    const std::string polled = RollbackLogLines([&] { EXPECT_TRUE(t.udp.Poll()); });
    EXPECT_EQ(polled, "");
    EXPECT_EQ(t.udp.packets_received, 0u);
}

// One poll takes every waiting datagram: relay ones (the magic in the first eight bytes) decoded,
// every other one raw, a long one cut to the receive buffer.
TEST(RollbackUdp, OnePollDrainsEveryDatagramAndTellsRelayFromPeerMessages) {
    Transport t;
    const uint16_t port = t.Socket()->LocalPort();
    Bytes relayPing = Text("zenrelay");
    // Sixteen bytes follow the eight of magic, 24 in all: version 1, 9, 0, the type, message id 7
    // in four little-endian bytes, then the time 0x2A in eight.
    relayPing.insert(relayPing.end(), {1, 9, 0, kRelayPing, 7, 0, 0, 0, 0x2A, 0, 0, 0, 0, 0, 0, 0});
    const struct {
        Bytes datagram;
        bool relay;
        int32_t length; // as the callback gets it
    } cases[] = {
        {Text("zenrelay"), true, 8},
        {relayPing, true, 24},
        {Text("zenrelay and then anything"), true, 26},
        {Text("zenrela"), false, 7},
        {Text("Zenrelay"), false, 8},
        {{}, false, 0},
        {Bytes(1500, 0x77), false, 1200},
        {Bytes(1200, 0x66), false, 1200},
    };
    TestSocket peer;
    uint32_t bytes = 0;
    for (const auto& c : cases) {
        peer.SendTo(port, c.datagram);
        // Sums the delivered lengths, not the sent ones: 8 + 24 + 26 + 7 + 8 + 0 + 1200 + 1200 =
        // 2473, with the 1500-byte datagram counted as 1200.
        bytes += uint32_t(c.length);
    }
    ASSERT_TRUE(t.WaitReadable());
    const std::string lines = RollbackLogLines([&] { EXPECT_TRUE(t.udp.Poll()); });

    // Must stop the test on a mismatch, since the loop below indexes got by case number.
    ASSERT_EQ(t.recorder.got.size(), std::size(cases)) << lines;
    EXPECT_EQ(t.udp.packets_received, uint32_t(std::size(cases)));
    EXPECT_EQ(t.udp.bytes_received, bytes);
    for (size_t i = 0; i < std::size(cases); i++) {
        const Received& r = t.recorder.got[i];
        EXPECT_EQ(r.relay, cases[i].relay) << i;
        EXPECT_EQ(r.length, cases[i].length) << i;
        EXPECT_EQ(r.fromPort, peer.Port()) << i;
        if (!r.relay) {
            EXPECT_EQ(r.bytes, Bytes(cases[i].datagram.begin(), cases[i].datagram.begin() + r.length)) << i;
        }
    }
    // The magic alone carries no header, yet it decodes to version 1, 8, 0 with type and id zero;
    // the ping below keeps the 9 it was sent with.
    const RelayMsg& bare = t.recorder.got[0].relayMsg;
    EXPECT_EQ(bare.type, 0);
    EXPECT_EQ(bare.message_id, 0u);
    EXPECT_EQ(bare.version[0], 1);
    EXPECT_EQ(bare.version[1], 8);
    EXPECT_EQ(bare.version[2], 0);
    const RelayMsg& ping = t.recorder.got[1].relayMsg;
    EXPECT_EQ(ping.type, kRelayPing);
    EXPECT_EQ(ping.version[1], 9);
    EXPECT_EQ(ping.message_id, 7u);
    EXPECT_EQ(ping.ping.time, 0x2Au);

    const std::string from = "from:127.0.0.1:" + std::to_string(peer.Port()) + ").\n";
    // An empty datagram is a received packet of length 0, not the end of the queue: the cases
    // after it still arrive.
    EXPECT_NE(lines.find("recvfrom returned (len:0  " + from), std::string::npos) << lines;
    EXPECT_NE(lines.find("recvfrom returned (len:1200  " + from), std::string::npos) << lines;
    // The poll ended at "nothing waiting", which is not logged.
    EXPECT_EQ(lines.find("WSAGetLastError"), std::string::npos) << lines;
}

TEST(RollbackUdp, EverySendIsCountedAndLogged) {
    Transport t;
    TestSocket peer;
    const sockaddr_in to = TestSocket::Address(peer.Port());
    const Bytes first = Text("first"), second(300, 0x42);
    const std::string lines = RollbackLogLines([&] {
        t.udp.SendTo(first.data(), int32_t(first.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
        t.udp.SendTo(second.data(), int32_t(second.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
    });
    const std::string dest = " to 127.0.0.1:" + std::to_string(peer.Port());
    EXPECT_EQ(lines,
              "sent packet length 5" + dest + " (ret:5).\nsent packet length 300" + dest + " (ret:300).\n");
    EXPECT_EQ(t.udp.packets_sent, 2u);
    // 5 bytes of "first" plus the 300 of the second send.
    EXPECT_EQ(t.udp.bytes_sent, 305u);
    EXPECT_EQ(peer.Receive(), first);
    EXPECT_EQ(peer.Receive(), second);
}

TEST(RollbackUdp, APollWithNothingWaitingLogsNothing) {
    Transport t;
    const std::string lines = RollbackLogLines([&] {
        EXPECT_TRUE(t.udp.Poll());
        EXPECT_TRUE(t.udp.Poll());
    });
    EXPECT_EQ(lines, "");
    EXPECT_TRUE(t.recorder.got.empty());
}

TEST(RollbackUdp, WithoutASocketSendsAreCountedAndPollsFindNothing) {
    PollList poll;
    Recorder recorder;
    Udp udp;
    udp.InitWithoutSocket(&poll, &recorder);
    EXPECT_EQ(udp.Backend(), nullptr);
    const uint8_t byte = 1;
    // With no socket a null address is accepted, and the send is still counted.
    udp.SendTo(&byte, 1, 0, nullptr, 0);
    EXPECT_EQ(udp.packets_sent, 1u);
    poll.Pump();
    EXPECT_TRUE(recorder.got.empty());
}

} // namespace udp_test
