// Reliable UDP over loopback: runtime sockets with the reliable layer on talk to each other and to
// plain test sockets, whose wire bytes are checked against zlib's CRC-32 (inverted back, as the
// layer's checksum keeps no final inversion). The runner's clock is a test clock moved by hand.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxSocket.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"
#include "support/TestClock.h"

namespace rely_test {

namespace {

using Bytes = std::vector<uint8_t>;

int64_t s_clock = 0;
int64_t FakeClock() {
    return s_clock;
}
void SetSeconds(double seconds) {
    s_clock = int64_t(seconds * 1000000.0 + 0.5);
}

uint32_t ReadU32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The checksum as an independent library computes it.
uint32_t WireCrc(const Bytes& datagram) {
    const uLong crc = crc32(0L, datagram.data() + 4, uInt(datagram.size() - 4));
    return uint32_t(crc) ^ 0xFFFFFFFFu;
}

// A datagram of the type and id (the id word left out for type 0) with a correct checksum.
Bytes Datagram(uint32_t type, uint32_t id, const Bytes& payload) {
    Bytes out = type == 0 ? Words({0, type}) : Words({0, type, id});
    out.insert(out.end(), payload.begin(), payload.end());
    const Bytes crc = Words({WireCrc(out)});
    std::copy(crc.begin(), crc.end(), out.begin());
    return out;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string Format(const char* format, const std::string& host, int32_t port) {
    char line[256];
    snprintf(line, sizeof line, format, host.c_str(), port);
    return line;
}

// A buffer holding the bytes; its index.
int32_t BufferWith(const Bytes& bytes) {
    const int32_t index = Buffer_Create(int32_t(bytes.size()), BUFFER_FIXED, 1);
    IBuffer* buffer = Buffer_Get(index);
    memcpy(buffer->m_pData, bytes.data(), bytes.size());
    buffer->m_usedSize = int32_t(bytes.size());
    return index;
}

std::vector<const RelyPending*> PendingRecords() {
    std::vector<const RelyPending*> out;
    for (const RelyPending* r = Rely_FirstPending(); r != nullptr; r = r->next) out.push_back(r);
    return out;
}

// Every send the layer makes, recorded; the result is what the test chooses (the real send when
// pass is set).
struct SendLog {
    struct Sent {
        Bytes bytes;
        sockaddr_in6 to;
    };
    std::vector<Sent> sends;
    bool pass = true;
    ssize_t result = 0;
    int error = 0;
};
SendLog* s_log = nullptr;

ssize_t RecordingSendTo(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                        socklen_t toLength) {
    SendLog::Sent sent;
    sent.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    memcpy(&sent.to, to, sizeof sent.to);
    s_log->sends.push_back(sent);
    if (s_log->pass) return ::sendto(fd, data, length, flags, to, toLength);
    errno = s_log->error;
    return s_log->result;
}

class RelyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = DualStackUnavailableReason();
        if (!why.empty()) FAIL() << "loopback UDP cannot start: " << why;
        Socket_FreeAll();
        Async_FreeAll();
        s_clock = 0;
        TestClock_Install(&FakeClock);
    }
    void TearDown() override {
        Socket_FreeAll();
        Async_FreeAll();
        SocketCalls_Reset();
        s_log = nullptr;
        TestClock_Remove();
    }

    // A reliable runtime UDP socket bound to [::]:0 in a new slot: its id.
    int32_t ReliableSocket() {
        auto* socket = new qxSocket(eSocketType_udp);
        EXPECT_GE(socket->Init(), 0);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        EXPECT_EQ(socket->Bind(reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
        socket->AllocReceiveBuffer(kSocketReceiveBufferSize);
        socket->m_reliable = 1;
        const int32_t id = SocketTable_Alloc();
        socket->m_id = id;
        SocketTable[id].socket = socket;
        return id;
    }
    int32_t PortOf(int32_t id) { return LocalPort(Socket_Get(id)->m_socket); }

    void Record(bool pass, ssize_t result = 0, int error = 0) {
        m_log = SendLog{};
        m_log.pass = pass;
        m_log.result = result;
        m_log.error = error;
        s_log = &m_log;
        g_SocketCalls.sendTo = &RecordingSendTo;
    }

    // Polls until the runtime socket has nothing waiting (at most a few rounds). Loopback datagrams
    // are queued by the time sendto returns; the first wait only covers a slow machine.
    void PollDrained(int32_t id) {
        WaitReadable(Socket_Get(id)->m_socket, 1, 20);
        for (int i = 0; i < 50; ++i) {
            Network_Poll();
            if (Socket_Get(id)->BytesAvailable() == 0 && !WaitReadable(Socket_Get(id)->m_socket, 1, 5)) break;
        }
    }

    // Events delivered for the socket, as payload texts.
    std::vector<Bytes> Delivered(int32_t id) {
        std::vector<Bytes> out;
        for (const NetworkEvent& e : PumpNetworkEvents()) {
            if (e.numbers.count("id") != 0 && e.numbers.at("id") == double(id)) out.push_back(e.bytes);
        }
        return out;
    }

    SendLog m_log;
};

TEST_F(RelyTest, FirstReliableDatagramCarriesItsHeaderAndStaysPending) {
    const int32_t a = ReliableSocket();
    int32_t port = 0;
    ScopedFd peer = BoundUdpSocket("::", &port);
    const Bytes payload = Text("0123456789");
    const int32_t buffer = BufferWith(payload);
    const uint32_t id = Rely_NextId();
    ASSERT_GE(id, 1u);
    EXPECT_EQ(Rely_SendReliable(a, "127.0.0.1", port, buffer, 10), 10);
    EXPECT_EQ(Rely_NextId(), id + 1);

    Bytes wire;
    ASSERT_TRUE(RecvDatagram(peer.Get(), 2000, &wire));
    ASSERT_EQ(wire.size(), 22u);
    EXPECT_EQ(ReadU32(wire, 0), WireCrc(wire));
    EXPECT_EQ(ReadU32(wire, 4), 1u);
    EXPECT_EQ(ReadU32(wire, 8), id);
    EXPECT_EQ(Bytes(wire.begin() + 12, wire.end()), payload);

    const auto pending = PendingRecords();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]->id, int32_t(id));
    EXPECT_EQ(pending[0]->socket, a);
    EXPECT_EQ(pending[0]->port, port);
    EXPECT_STREQ(pending[0]->host, "127.0.0.1");
    IBuffer* kept = Buffer_Get(pending[0]->buffer);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->m_type, int32_t(BUFFER_FAST));
    EXPECT_EQ(Bytes(kept->m_pData, kept->m_pData + kept->m_usedSize), wire);
}

TEST_F(RelyTest, SendResultsMapAndTheRecordStaysWhateverTheSendGave) {
    const int32_t a = ReliableSocket();
    const int32_t buffer = BufferWith(Text("0123456789"));
    const struct {
        ssize_t sent;
        int32_t expected;
    } cases[] = {{22, 10}, {13, 1}, {12, -4}, {5, -4}, {0, -4}, {-1, -2}};
    RecordingConsoles consoles;
    for (const auto& c : cases) {
        Record(false, c.sent, ENOBUFS);
        const int32_t before = Rely_PendingCount();
        EXPECT_EQ(Rely_SendReliable(a, "127.0.0.1", 9, buffer, 10), c.expected) << "sent " << c.sent;
        EXPECT_EQ(Rely_PendingCount(), before + 1) << "sent " << c.sent;
        EXPECT_EQ(m_log.sends.size(), 1u);
    }
    EXPECT_EQ(consoles.Count(std::string("Error sending UDP packet: ") + strerror(ENOBUFS) + "\n"), 1u);
}

TEST_F(RelyTest, SizesAreClampedToTheBufferAndNegativeSizesSendNothing) {
    const int32_t a = ReliableSocket();
    const int32_t buffer = BufferWith(Text("0123456789"));
    Record(false, 1000);
    EXPECT_EQ(Rely_SendReliable(a, "127.0.0.1", 9, buffer, 1000), 1000 - 12);
    ASSERT_EQ(m_log.sends.size(), 1u);
    EXPECT_EQ(m_log.sends[0].bytes.size(), 22u) << "at most the buffer's 10 bytes are copied";

    const int32_t before = Rely_PendingCount();
    EXPECT_EQ(Rely_SendReliable(a, "127.0.0.1", 9, buffer, -1), -1);
    EXPECT_EQ(Rely_SendReliable(a, "127.0.0.1", 9, buffer + 1000, 4), -1) << "no such buffer";
    EXPECT_EQ(m_log.sends.size(), 1u);
    EXPECT_EQ(Rely_PendingCount(), before);
}

TEST_F(RelyTest, ReceivingChecksEachDatagram) {
    const int32_t a = ReliableSocket();
    const std::string host = "127.0.0.1";
    const int32_t port = 40000;
    const uint32_t id = 0x7F000001u; // far from any id this process sends
    Bytes changed = Datagram(1, id, Text("payload"));
    changed[13] ^= 0x20;
    Bytes shortType0 = Datagram(0, 0, {});
    shortType0.resize(6);
    const Bytes crc6 = Words({WireCrc(shortType0)});
    std::copy(crc6.begin(), crc6.end(), shortType0.begin());
    Bytes shortData = Datagram(1, id, {});
    shortData.resize(10);
    const Bytes crc10 = Words({WireCrc(shortData)});
    std::copy(crc10.begin(), crc10.end(), shortData.begin());
    Bytes shortAck = shortData;
    shortAck[4] = 2;
    const Bytes crcAck = Words({WireCrc(shortAck)});
    std::copy(crcAck.begin(), crcAck.end(), shortAck.begin());

    const std::string crcLine =
        Format("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", host, port);
    const std::string shortLine =
        Format("RELY: malformed packet from %s:%d (too short).  discarding!\n", host, port);
    const std::string unknownLine =
        Format("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", host, port);
    const struct {
        const char* name;
        Bytes datagram;
        std::string line;
    } cases[] = {
        {"changed byte", changed, crcLine},           {"three bytes", Bytes{1, 2, 3}, shortLine},
        {"type 0 of 6 bytes", shortType0, shortLine}, {"type 1 of 10 bytes", shortData, shortLine},
        {"type 2 of 10 bytes", shortAck, shortLine},  {"type 7", Datagram(7, id, Text("x")), unknownLine},
    };
    for (const auto& c : cases) {
        RecordingConsoles consoles;
        // An exactly sized heap copy: a read past its end is caught under AddressSanitizer.
        std::vector<uint8_t> exact(c.datagram);
        const uint8_t* payload = reinterpret_cast<const uint8_t*>(1);
        int32_t length = -1;
        EXPECT_FALSE(
            Rely_Receive(a, exact.data(), int32_t(exact.size()), host.c_str(), port, &payload, &length))
            << c.name;
        EXPECT_EQ(consoles.Text(), c.line) << c.name;
    }
    EXPECT_EQ(Rely_PeerCount(), 0) << "no bad datagram made a peer";
}

TEST_F(RelyTest, DuplicatesAreDeliveredOnceAndTypeZeroWithoutAcknowledgement) {
    const int32_t a = ReliableSocket();
    const uint32_t id = 0x7F000002u;
    const Bytes data = Datagram(1, id, Text("once"));
    const uint8_t* payload = nullptr;
    int32_t length = 0;
    RecordingConsoles consoles;
    ASSERT_TRUE(Rely_Receive(a, data.data(), int32_t(data.size()), "127.0.0.1", 40001, &payload, &length));
    EXPECT_EQ(Bytes(payload, payload + length), Text("once"));
    EXPECT_FALSE(Rely_Receive(a, data.data(), int32_t(data.size()), "127.0.0.1", 40001, &payload, &length));
    EXPECT_EQ(consoles.Text(),
              "Already received packet " + std::to_string(int32_t(id)) + " from 127.0.0.1:40001\n");

    const Bytes plain = Datagram(0, 0, Text("plain"));
    ASSERT_TRUE(Rely_Receive(a, plain.data(), int32_t(plain.size()), "127.0.0.1", 40002, &payload, &length));
    EXPECT_EQ(Bytes(payload, payload + length), Text("plain"));
    EXPECT_EQ(Rely_PeerCount(), 1) << "a type-0 datagram is not noted";
}

TEST_F(RelyTest, ThreeDatagramsWithinASecondGetOneAcknowledgementJustAfterIt) {
    const int32_t a = ReliableSocket();
    int32_t peerPort = 0;
    ScopedFd peer = BoundUdpSocket("::", &peerPort);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
    to.sin6_port = htons(uint16_t(PortOf(a)));
    const uint32_t ids[] = {0x7F000010u, 0x7F000005u, 0x7F000020u};
    const double times[] = {0.0, 0.4, 0.9};
    for (int i = 0; i < 3; ++i) {
        SetSeconds(times[i]);
        const Bytes d = Datagram(1, ids[i], Words({uint32_t(i)}));
        ASSERT_EQ(
            sendto(peer.Get(), d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            ssize_t(d.size()));
        PollDrained(a);
    }
    EXPECT_EQ(Delivered(a).size(), 3u);
    SetSeconds(1.0);
    Network_Poll();
    Bytes wire;
    EXPECT_FALSE(RecvDatagram(peer.Get(), 50, &wire)) << "one second is not more than one second";
    SetSeconds(1.001);
    const uint32_t ackId = Rely_NextId();
    Network_Poll();
    ASSERT_TRUE(RecvDatagram(peer.Get(), 2000, &wire));
    ASSERT_EQ(wire.size(), 24u);
    EXPECT_EQ(ReadU32(wire, 0), WireCrc(wire));
    EXPECT_EQ(ReadU32(wire, 4), 2u);
    EXPECT_EQ(ReadU32(wire, 8), ackId);
    EXPECT_EQ(ReadU32(wire, 12), ids[0]);
    EXPECT_EQ(ReadU32(wire, 16), ids[1]);
    EXPECT_EQ(ReadU32(wire, 20), ids[2]);
    SetSeconds(1.5);
    Network_Poll();
    EXPECT_FALSE(RecvDatagram(peer.Get(), 50, &wire)) << "one acknowledgement only";

    const auto pending = PendingRecords();
    ASSERT_EQ(pending.size(), 1u) << "the acknowledgement waits for its own";
    EXPECT_EQ(pending[0]->id, int32_t(ackId));
    EXPECT_EQ(pending[0]->type, kRelyAck);
    const int32_t ackBuffer = pending[0]->buffer;

    // The peer acknowledges it: the record goes.
    const Bytes ack = Datagram(2, 0x7F000030u, Words({ackId}));
    ASSERT_EQ(
        sendto(peer.Get(), ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
        ssize_t(ack.size()));
    PollDrained(a);
    EXPECT_EQ(Rely_PendingCount(), 0);
    EXPECT_EQ(Buffer_Get(ackBuffer), nullptr);
}

TEST_F(RelyTest, UnacknowledgedDatagramsGoAgainWholeEveryThreeSeconds) {
    const int32_t a = ReliableSocket();
    int32_t port = 0;
    ScopedFd peer = BoundUdpSocket("::", &port);
    const int32_t first = BufferWith(Text("first"));
    const int32_t second = BufferWith(Text("second"));
    ASSERT_EQ(Rely_SendReliable(a, "localhost", port, first, 5), 5);
    ASSERT_EQ(Rely_SendReliable(a, "localhost", port, second, 6), 6);
    Bytes original1;
    Bytes original2;
    ASSERT_TRUE(RecvDatagram(peer.Get(), 2000, &original1));
    ASSERT_TRUE(RecvDatagram(peer.Get(), 2000, &original2));

    const struct {
        double at;
        size_t resent;
    } steps[] = {{3.0, 0}, {3.1, 2}, {3.2, 0}, {6.1, 0}, {6.2, 2}, {9.0, 0}};
    for (const auto& step : steps) {
        SetSeconds(step.at);
        Record(true);
        Network_Poll();
        EXPECT_EQ(m_log.sends.size(), step.resent) << "at " << step.at << " s, each due record goes once";
        for (size_t i = 0; i < step.resent; ++i) {
            Bytes again;
            ASSERT_TRUE(RecvDatagram(peer.Get(), 2000, &again));
            EXPECT_EQ(again, i == 0 ? original1 : original2) << "sent again unchanged";
        }
        s_log = nullptr;
        SocketCalls_Reset();
    }
    EXPECT_EQ(Rely_PendingCount(), 2);
}

TEST_F(RelyTest, AFailedResendOrADeletedBufferDropsTheRecord) {
    const int32_t a = ReliableSocket();
    int32_t port = 0;
    ScopedFd peer = BoundUdpSocket("::", &port);
    const int32_t buffer = BufferWith(Text("payload"));
    ASSERT_EQ(Rely_SendReliable(a, "127.0.0.1", port, buffer, 7), 7);
    ASSERT_EQ(Rely_SendReliable(a, "127.0.0.1", port, buffer, 7), 7);
    const auto pending = PendingRecords();
    ASSERT_EQ(pending.size(), 2u);
    const int32_t failing = pending[0]->buffer;
    const int32_t deleted = pending[1]->buffer;
    Buffer_Free(deleted); // a script deleted it
    SetSeconds(3.1);
    Record(false, -1, ENETUNREACH);
    RecordingConsoles consoles;
    Rely_Update();
    EXPECT_EQ(m_log.sends.size(), 1u) << "the deleted buffer gives -1 without a send";
    EXPECT_EQ(Rely_PendingCount(), 0);
    EXPECT_EQ(Buffer_Get(failing), nullptr);
    EXPECT_EQ(consoles.Count("Error sending UDP packet: "), 1u);
}

TEST_F(RelyTest, FiftyDatagramsEndToEndAreDeliveredOnceAndEveryRecordEnds) {
    const int32_t a = ReliableSocket();
    const int32_t b = ReliableSocket();
    const int32_t portB = PortOf(b);
    std::vector<int32_t> sentBuffers;
    for (uint32_t i = 0; i < 50; ++i) {
        const int32_t buffer = BufferWith(FramedPacket(Words({i})));
        EXPECT_EQ(Rely_SendReliable(a, "127.0.0.1", portB, buffer, 16), 16);
        Buffer_Free(buffer);
    }
    for (const RelyPending* r : PendingRecords()) sentBuffers.push_back(r->buffer);
    ASSERT_EQ(sentBuffers.size(), 50u);
    PollDrained(b);
    std::multiset<uint32_t> got;
    for (const Bytes& payload : Delivered(b)) {
        ASSERT_EQ(payload.size(), 4u) << "the packet header is taken off as for any datagram";
        got.insert(ReadU32(payload, 0));
    }
    EXPECT_EQ(got.size(), 50u);
    for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(got.count(i), 1u) << i;

    for (const double t : {1.1, 1.1, 2.3, 2.3, 2.3}) {
        SetSeconds(t);
        Network_Poll();
        WaitReadable(Socket_Get(a)->m_socket, 1, 20);
        WaitReadable(Socket_Get(b)->m_socket, 1, 20);
    }
    EXPECT_EQ(Rely_PendingCount(), 0) << "the acknowledgement was acknowledged in turn";
    for (const int32_t buffer : sentBuffers) EXPECT_EQ(Buffer_Get(buffer), nullptr);
    EXPECT_TRUE(Delivered(b).empty());
    // Nothing goes on: no acknowledgement answers the last one.
    for (const double t : {3.5, 4.7, 8.0}) {
        SetSeconds(t);
        Record(true);
        Network_Poll();
        EXPECT_TRUE(m_log.sends.empty()) << "at " << t;
        s_log = nullptr;
        SocketCalls_Reset();
    }
}

TEST_F(RelyTest, SixHundredDatagramsInOnePeriodAreAllAcknowledgedAndDeliveredOnce) {
    const int32_t a = ReliableSocket();
    const int32_t b = ReliableSocket();
    const int32_t portB = PortOf(b);
    std::multiset<uint32_t> got;
    RecordingConsoles consoles;
    for (uint32_t i = 0; i < 600; ++i) {
        const int32_t buffer = BufferWith(Words({i}));
        EXPECT_EQ(Rely_SendReliable(a, "127.0.0.1", portB, buffer, 4), 4);
        Buffer_Free(buffer);
        if (i % 50 == 49) {
            PollDrained(b);
            PollDrained(a);
        }
    }
    for (const double t : {1.1, 1.1, 2.3, 2.3, 2.3, 3.5, 3.5, 4.7, 4.7, 7.0, 7.0}) {
        SetSeconds(t);
        PollDrained(b);
        PollDrained(a);
    }
    for (const Bytes& payload : Delivered(b)) got.insert(ReadU32(payload, 0));
    EXPECT_EQ(got.size(), 600u);
    for (uint32_t i = 0; i < 600; ++i) EXPECT_EQ(got.count(i), 1u) << i;
    EXPECT_EQ(consoles.Count("Already received packet"), 0u) << "nothing was sent again";
    for (const RelyPending* r : PendingRecords()) EXPECT_NE(r->type, kRelyData) << "id " << r->id << " waits";
    EXPECT_EQ(Rely_PendingCount(), 0);
}

TEST_F(RelyTest, AnAcknowledgementRemovesOnlyRecordsSentToItsSender) {
    const int32_t a = ReliableSocket();
    const int32_t portA = PortOf(a);
    int32_t port1 = 0;
    int32_t port3 = 0;
    ScopedFd destination = BoundUdpSocket("::", &port1);
    ScopedFd third = BoundUdpSocket("::", &port3);
    const int32_t buffer = BufferWith(Text("data"));
    ASSERT_EQ(Rely_SendReliable(a, "localhost", port1, buffer, 4), 4);
    ASSERT_EQ(Rely_PendingCount(), 1);
    const int32_t id = PendingRecords()[0]->id;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
    to.sin6_port = htons(uint16_t(portA));

    const Bytes forged = Datagram(2, 0x7F000100u, Words({uint32_t(id)}));
    ASSERT_EQ(sendto(third.Get(), forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
              ssize_t(forged.size()));
    PollDrained(a);
    EXPECT_EQ(Rely_PendingCount(), 1) << "the same id from a third port removes nothing";

    // From the destination, "localhost" and 127.0.0.1 are one address; a 17-byte acknowledgement
    // names one id.
    Bytes real = Datagram(2, 0x7F000101u, Words({uint32_t(id)}));
    real.push_back(0xEE);
    const Bytes crc = Words({WireCrc(real)});
    std::copy(crc.begin(), crc.end(), real.begin());
    ASSERT_EQ(sendto(destination.Get(), real.data(), real.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
              ssize_t(real.size()));
    PollDrained(a);
    EXPECT_EQ(Rely_PendingCount(), 0);
}

TEST_F(RelyTest, ThePeerListStaysAtItsCapAndAnEvictedPeerIsAcknowledgedFirst) {
    const int32_t a = ReliableSocket();
    Record(false, 1000);
    const uint8_t* payload = nullptr;
    int32_t length = 0;
    for (int32_t i = 0; i < 5000; ++i) {
        SetSeconds(0.0001 * i);
        const Bytes d = Datagram(1, 0x7F100000u + uint32_t(i), Text("x"));
        ASSERT_TRUE(Rely_Receive(a, d.data(), int32_t(d.size()), "127.0.0.1", 10000 + i, &payload, &length));
        ASSERT_LE(Rely_PeerCount(), kRelyMaxPeers);
    }
    EXPECT_EQ(Rely_PeerCount(), kRelyMaxPeers);
    // The first 3,976 peers went, each after its acknowledgement; the newest stay.
    ASSERT_EQ(m_log.sends.size(), size_t(5000 - kRelyMaxPeers));
    for (size_t i = 0; i < m_log.sends.size(); ++i) {
        const SendLog::Sent& s = m_log.sends[i];
        ASSERT_EQ(s.bytes.size(), 16u);
        EXPECT_EQ(ReadU32(s.bytes, 4), 2u);
        EXPECT_EQ(ReadU32(s.bytes, 12), 0x7F100000u + uint32_t(i));
        EXPECT_EQ(ntohs(s.to.sin6_port), 10000 + i);
    }
    EXPECT_EQ(Rely_FirstPeer()->port, 10000 + 5000 - kRelyMaxPeers);
}

TEST_F(RelyTest, FreeingASocketDropsItsRecordsAndPeers) {
    const int32_t a = ReliableSocket();
    const int32_t other = ReliableSocket();
    int32_t port = 0;
    ScopedFd peer = BoundUdpSocket("::", &port);
    const int32_t buffer = BufferWith(Text("data"));
    ASSERT_EQ(Rely_SendReliable(a, "127.0.0.1", port, buffer, 4), 4);
    ASSERT_EQ(Rely_SendReliable(other, "127.0.0.1", port, buffer, 4), 4);
    const uint8_t* payload = nullptr;
    int32_t length = 0;
    const Bytes d = Datagram(1, 0x7F000200u, Text("x"));
    ASSERT_TRUE(Rely_Receive(a, d.data(), int32_t(d.size()), "127.0.0.1", port, &payload, &length));
    const int32_t recordBuffer = PendingRecords()[0]->buffer;
    ASSERT_EQ(Rely_PeerCount(), 1);

    FreeSocket(a);
    EXPECT_EQ(Buffer_Get(recordBuffer), nullptr);
    EXPECT_EQ(Rely_PeerCount(), 0);
    ASSERT_EQ(Rely_PendingCount(), 1);
    EXPECT_EQ(PendingRecords()[0]->socket, other);

    // The next socket in the slot sends nothing of the old one's.
    const int32_t again = ReliableSocket();
    ASSERT_EQ(again, a);
    SetSeconds(3.1);
    Record(false, 1000);
    Network_Poll();
    ASSERT_EQ(m_log.sends.size(), 1u);
    EXPECT_EQ(Rely_PendingCount(), 1);
}

TEST_F(RelyTest, FreeingEverySocketEmptiesTheStateAndTheCounterRunsOn) {
    const int32_t a = ReliableSocket();
    int32_t port = 0;
    ScopedFd peer = BoundUdpSocket("::", &port);
    const int32_t buffer = BufferWith(Text("data"));
    ASSERT_EQ(Rely_SendReliable(a, "127.0.0.1", port, buffer, 4), 4);
    const uint8_t* payload = nullptr;
    int32_t length = 0;
    const Bytes d = Datagram(1, 0x7F000300u, Text("x"));
    ASSERT_TRUE(Rely_Receive(a, d.data(), int32_t(d.size()), "127.0.0.1", port, &payload, &length));
    const int32_t recordBuffer = PendingRecords()[0]->buffer;
    const uint32_t next = Rely_NextId();
    Socket_FreeAll();
    EXPECT_EQ(Rely_PendingCount(), 0);
    EXPECT_EQ(Rely_PeerCount(), 0);
    EXPECT_EQ(Buffer_Get(recordBuffer), nullptr);
    EXPECT_EQ(Rely_NextId(), next);
}

} // namespace

} // namespace rely_test
