// Packets over loopback: a peer of plain sockets writes exact bytes, the runtime side reads them in
// the poll, and the networking events the pump delivers are checked key by key.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Value/RValue.h"
#include "Platform/Timing.h"
#include "support/FakeResolver.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"

namespace socket_packets_test {

namespace {

using Bytes = std::vector<uint8_t>;

// The terminating zero of the string is not included, so Text("first") is 5 bytes.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Glues parts into one buffer so that a single write can carry several packets, or a bad header
// with bytes behind it.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::string kWarning = "WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network "
                             "APIs?\n";

// Fills the socket id into the format text. The trailing newline stays, because the tests compare
// the console output character for character.
std::string WarningFor(int32_t id) {
    std::string text = kWarning;
    text.replace(text.find("%d"), 2, std::to_string(id));
    return text;
}

// Every event is a data event whose map holds only reals, the buffer and the address text.
void ExpectDataEventShape(const NetworkEvent& e) {
    EXPECT_EQ(e.subtype, ASYNC_EVENT_NETWORKING);
    EXPECT_EQ(e.numbers.at("type"), 3.0);
    EXPECT_TRUE(e.hasBuffer);
    EXPECT_EQ(e.bufferRefType, REFTYPE_BUFFER);
    // Map numbers are doubles, so the byte count is converted before the comparison. The tests
    // look at the copy in e.bytes, since the buffer index no longer resolves once the pump has
    // returned.
    EXPECT_EQ(e.numbers.at("size"), double(e.bytes.size()));
    EXPECT_EQ(e.texts.size(), 1u) << "only \"ip\" is text";
    EXPECT_EQ(e.texts.count("ip"), 1u);
    EXPECT_FALSE(e.Has("server")) << "not a server's client";
    EXPECT_FALSE(e.Has("message_type")) << "not a WebSocket";
    EXPECT_EQ(Buffer_Get(e.bufferIndex), nullptr) << "the buffer goes with the event";
}

// The socket table, the async requests and the debug and time-out settings are globals shared by
// all tests in the process. They are therefore put back both before and after each test, so a test
// that stops at a failed assertion leaves nothing behind for the next one.
class NetworkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = DualStackUnavailableReason();
        // GTEST_SKIP returns from this function alone. A derived SetUp has to ask IsSkipped()
        // before it goes on.
        if (!why.empty()) GTEST_SKIP() << why;
        Socket_FreeAll();
        Async_FreeAll();
        g_bNetworkDebug = false;
        // Counted in milliseconds: SilenceTimesOut sets 200 and expects more than 200000
        // microseconds to have passed.
        g_network_connect_timeout = 50000;
    }
    void TearDown() override {
        Socket_FreeAll();
        Async_FreeAll();
        // Takes out the send functions that SendToHostReportsErrorsAndShortSends plugs in, also
        // when that test ends early.
        SocketCalls_Reset();
        g_bNetworkDebug = false;
        g_network_connect_timeout = 50000;
    }

    // Puts the socket into a new slot.
    int32_t Adopt(qxSocket* socket) {
        const int32_t id = SocketTable_Alloc();
        // Socket and slot must agree on the number, since events and warnings are matched against
        // it. From here on the table owns the socket, and Socket_FreeAll in TearDown releases it.
        socket->m_id = id;
        SocketTable[id].socket = socket;
        return id;
    }
};

// Holds both ends of one real TCP connection: m_peer is a bare descriptor the test writes to,
// m_socket the runtime's end, already in the table. m_socket is a borrowed pointer and dangles
// once its slot is freed.
class StreamTest : public NetworkFixture {
protected:
    void SetUp() override {
        NetworkFixture::SetUp();
        if (IsSkipped()) return;
        ScopedFd accepted;
        ASSERT_TRUE(MakeTcpPair(&m_peer, &accepted));
        // Release hands the descriptor over, so that the ScopedFd does not close it when SetUp
        // returns.
        m_socket = new qxSocket(accepted.Release(), eSocketType_tcp, true);
        m_socket->ReadPeerName();
        // An arbitrary port that differs from the peer's real one. The first test expects 4321 in
        // the event, which shows that a stream event reports m_port and not m_otherPort.
        m_socket->m_port = 4321;
        m_id = Adopt(m_socket);
    }

    // The peer writes; returns once the runtime side can read all of it.
    void PeerWrites(const Bytes& bytes) {
        // A failed ASSERT leaves this helper but not the calling test, which then goes on to its
        // own event checks.
        ASSERT_TRUE(WriteAll(m_peer.Get(), bytes));
        ASSERT_TRUE(WaitReadable(m_socket->m_socket, int32_t(bytes.size()), 5000));
    }
    std::vector<NetworkEvent> PollAndPump() {
        // The poll reads the descriptor and queues events, the pump delivers them. One poll is
        // enough here because PeerWrites has already waited for the bytes to arrive.
        Network_Poll();
        return PumpNetworkEvents();
    }

    ScopedFd m_peer;
    qxSocket* m_socket = nullptr;
    int32_t m_id = -1;
};

TEST_F(StreamTest, TwoPacketsInOneWriteGiveTwoEventsInOrder) {
    // 12 header bytes come before each payload, so this write is 17 + 25 = 42 bytes and the reader
    // has to find the boundary from the first header's length.
    PeerWrites(Join({FramedPacket(Text("first")), FramedPacket(Text("second packet"))}));
    const auto events = PollAndPump();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, Text("first"));
    EXPECT_EQ(events[1].bytes, Text("second packet"));
    for (const NetworkEvent& e : events) {
        ExpectDataEventShape(e);
        EXPECT_EQ(e.numbers.at("id"), double(m_id));
        // The IPv6 descriptor sees an IPv4 peer in mapped form, and stream events pass that on
        // unchanged. Datagram events give the plain IPv4 text instead.
        EXPECT_EQ(e.texts.at("ip"), "::ffff:127.0.0.1");
        EXPECT_EQ(e.numbers.at("port"), 4321.0);
    }
}

TEST_F(StreamTest, APacketSplitOverThreeWritesGivesOneEventAfterTheThird) {
    Bytes payload(300);
    // Multiplying by 7 walks through all 256 byte values before repeating, so lost, doubled or
    // swapped pieces would show in the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
    const Bytes packet = FramedPacket(payload);
    // The packet is 312 bytes. The first cut falls inside the header's second word, the second
    // leaves a whole header with 88 of the 300 payload bytes, and the last write brings the
    // remaining 212.
    const size_t cuts[] = {0, 5, 100, packet.size()};
    for (int part = 0; part < 3; ++part) {
        PeerWrites(Bytes(packet.begin() + long(cuts[part]), packet.begin() + long(cuts[part + 1])));
        const auto events = PollAndPump();
        if (part < 2) {
            EXPECT_TRUE(events.empty()) << "after write " << part + 1;
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].bytes, payload);
            ExpectDataEventShape(events[0]);
        }
    }
}

TEST_F(StreamTest, AnEmptyPayloadGivesAnEmptyBuffer) {
    // Twelve header bytes with a length of zero are a complete packet, so an event is due although
    // there is nothing to copy.
    PeerWrites(FramedPacket({}));
    const auto events = PollAndPump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].hasBuffer);
    EXPECT_TRUE(events[0].bytes.empty());
    EXPECT_EQ(events[0].numbers.at("size"), 0.0);
}

TEST_F(StreamTest, TheDebuggerFormIsDeliveredWholeWithItsHeader) {
    // In this form the third word is the total including the 44-byte header, whereas in the
    // ordinary form it counts the payload alone. The three words fill 12 bytes and the resize pads
    // them to the announced 50.
    Bytes packet = Words({0xBE11C0DEu, 44u, 50u});
    packet.resize(50, 0x5A);
    PeerWrites(packet);
    const auto events = PollAndPump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, packet);
}

TEST_F(StreamTest, ARawSocketDeliversEachReadWhole) {
    m_socket->m_raw = 1;
    // The framed item in the middle shows that a raw socket does not interpret headers: all 14
    // bytes arrive. Polling after each write keeps the three writes from merging into one read.
    for (const Bytes& read : {Text("abc"), FramedPacket(Text("xy")), Text("0123456789")}) {
        PeerWrites(read);
        const auto events = PollAndPump();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].bytes, read);
    }
}

TEST_F(StreamTest, BytesWithNeitherMarkerAreDroppedWithTheirRead) {
    RecordingSlot main(g_MainConsole);
    // The valid packet sits behind the bad bytes in the same read. No search for the next marker
    // takes place, so it is lost as well, with a single warning for the whole read.
    PeerWrites(Join({Text("GET / HTTP/1.1\r\n\r\n"), FramedPacket(Text("hidden"))}));
    EXPECT_TRUE(PollAndPump().empty());
    EXPECT_EQ(main.Text(), WarningFor(m_id));
    // A dropped read must not leave the stream out of step: the next one is parsed from its first
    // byte.
    PeerWrites(FramedPacket(Text("next")));
    const auto events = PollAndPump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, Text("next"));
}

TEST_F(StreamTest, ImpossibleLengthsAreMalformedAndThePollReturns) {
    const uint32_t maxPacket = uint32_t(kMaxPacketSize);
    // Each length sits at an edge where careless arithmetic would let it through. 0x80000000 is
    // negative as a signed 32-bit number, 0xFFFFFFF8 + 12 wraps to 4, which would look like a
    // packet already complete, and 43 is one less than the debugger header itself. A total of 0
    // would advance the parser by nothing, hence the poll that has to return.
    const struct {
        const char* name;
        Bytes header;
    } cases[] = {
        {"payload of 2^31", Words({0xDEADC0DEu, 12u, 0x80000000u})},
        {"payload above the maximum", Words({0xDEADC0DEu, 12u, maxPacket + 1})},
        {"payload that would wrap 32 bits", Words({0xDEADC0DEu, 12u, 0xFFFFFFF8u})},
        {"debugger total 0", Words({0xBE11C0DEu, 44u, 0u})},
        {"debugger total below its header", Words({0xBE11C0DEu, 44u, 43u})},
        {"debugger total above the maximum", Words({0xBE11C0DEu, 44u, maxPacket + 1})},
    };
    for (const auto& c : cases) {
        // A new recorder for each case, so the text holds this case's warning and no earlier one.
        RecordingSlot main(g_MainConsole);
        // With 32 bytes behind the 12, even the 44-byte debugger header is fully present. The
        // rejection thus comes from the length and not from missing data.
        PeerWrites(Join({c.header, Bytes(32, 0xAB)}));
        EXPECT_TRUE(PollAndPump().empty()) << c.name;
        EXPECT_EQ(main.Text(), WarningFor(m_id)) << c.name;
        // Nothing of the rejected read may be kept, or it would be put in front of the good packet
        // that follows.
        EXPECT_EQ(m_socket->m_carryLen, 0) << c.name;
        PeerWrites(FramedPacket(Text("ok")));
        const auto events = PollAndPump();
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].bytes, Text("ok")) << c.name;
    }
}

TEST_F(StreamTest, AHeaderCutBeforeItsLengthIsJudgedOnceComplete) {
    RecordingSlot main(g_MainConsole);
    const Bytes header = Words({0xDEADC0DEu, 12u, 0x90000000u});
    // Six bytes hold the marker and half of the next word. That is a valid beginning, so it has to
    // be carried over without a warning.
    PeerWrites(Bytes(header.begin(), header.begin() + 6));
    EXPECT_TRUE(PollAndPump().empty());
    EXPECT_EQ(main.Text(), "");
    // The length word arrives now. The carried bytes and the new ones are judged together and
    // dropped together, leaving the carry empty.
    PeerWrites(Join({Bytes(header.begin() + 6, header.end()), Bytes(10, 1)}));
    EXPECT_TRUE(PollAndPump().empty());
    EXPECT_EQ(main.Text(), WarningFor(m_id));
    EXPECT_EQ(m_socket->m_carryLen, 0);
}

TEST_F(StreamTest, APeerThatClosesMidPacketLeavesNoEvent) {
    const Bytes packet = FramedPacket(Bytes(1000, 9));
    PeerWrites(Bytes(packet.begin(), packet.begin() + 400));
    // Assigning an empty ScopedFd closes the peer's end, 400 bytes into a packet of 1012.
    m_peer = ScopedFd();
    EXPECT_TRUE(PollAndPump().empty());
    // The carry counts raw stream bytes, so the 12 header bytes are part of the 400.
    EXPECT_EQ(m_socket->m_carryLen, 400);
    // m_socket must not be used after this line. TearDown is unaffected, since it goes through the
    // table, where the slot is now free.
    FreeSocket(m_id); // the carry goes with the socket (LeakSanitizer checks)
    EXPECT_TRUE(PumpNetworkEvents().empty());
}

TEST_F(StreamTest, RandomBytesAndCutHeadersGiveOnlyWarnings) {
    // The fixed seed makes each run send the same bytes, so a failure can be repeated.
    std::mt19937 random(75);
    RecordingSlot main(g_MainConsole);
    size_t sent = 0;
    size_t events = 0;
    const Bytes header = FramedPacket({});
    while (sent < 16u * 1024 * 1024) {
        // Between 1 and 65536 bytes. The whole piece must fit into the kernel's socket buffers,
        // because PeerWrites finishes before the poll on this same thread starts to read.
        Bytes piece(1 + random() % 65536);
        for (uint8_t& b : piece) b = uint8_t(random());
        if (random() % 2 == 0) {
            // A header cut inside its size field, so what follows never makes it whole.
            const size_t keep = 4 + random() % 4;
            std::copy(header.begin(), header.begin() + long(keep), piece.begin());
            piece[keep] = 0x77;
        }
        piece[0] = piece[0] == 0xDE || piece[0] == 0xBE ? 0x11 : piece[0];
        if (random() % 3 == 0) piece[0] = 0xDE, piece[1] = 0xC0, piece[2] = 0xAD, piece[3] = 0xDE;
        PeerWrites(piece);
        events += PollAndPump().size();
        sent += piece.size();
        // At most one packet of the largest size plus its 12-byte header may ever be held back,
        // whatever lengths the stream claims.
        ASSERT_LE(m_socket->m_carryCap, kMaxPacketSize + 12);
        ASSERT_LE(m_socket->m_recvSize, 8 * 1024 * 1024) << "the receive buffer stays bounded";
    }
    EXPECT_EQ(events, 0u);
    EXPECT_GT(main.Count(WarningFor(m_id)), 0u);
    // If the total length equals the number of warnings times the length of one, no other text can
    // have been printed in between.
    EXPECT_EQ(main.Text().size(), main.Count(WarningFor(m_id)) * WarningFor(m_id).size()) << "only warnings";
}

TEST_F(StreamTest, ThePollReadsNothingWhileTheRunnerHandshakeWaits) {
    // The poll drives the handshake instead of reading: sixteen bytes are not yet the eighteen of a
    // greeting, so they stay unread until the handshake is no longer under way.
    PeerWrites(FramedPacket(Text("held")));
    // The fields are set by hand to the state that a first ProcessMVSHandshake call leaves,
    // waiting for the greeting. The start time has to be current, or the handshake would count as
    // timed out at the first poll.
    m_socket->m_handshakeRequested = 1;
    m_socket->m_handshakeState = 1;
    m_socket->m_handshakeStart = Timing_NowMicros();
    m_socket->m_handshaking = 1;
    EXPECT_TRUE(PollAndPump().empty());
    EXPECT_EQ(m_socket->BytesAvailable(), 16) << "nothing was read";
    EXPECT_EQ(m_socket->m_handshaking, 1);
    // Clearing this one flag is enough for the poll to read again. The 16 waiting bytes, 12 of
    // header and 4 of payload, then come out as a normal packet.
    m_socket->m_handshaking = 0;
    const auto events = PollAndPump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, Text("held"));
}

TEST_F(StreamTest, SendPacketWritesTheHeaderThenThePayload) {
    // 70000 is 0x11170, so its length bytes are 70 11 01 00 and the third one is used too. The
    // empty payload still sends a bare header.
    for (const Bytes& payload : {Bytes{}, Text("x"), Bytes(70000, 0x42)}) {
        // The result counts the header as well, so a caller comparing it with the payload size has
        // to allow for 12 more.
        ASSERT_EQ(m_socket->SendPacket(payload.data(), int32_t(payload.size())), int32_t(payload.size() + 12));
        const Bytes got = ReadFor(m_peer.Get(), payload.size() + 12, 5000);
        const uint32_t n = uint32_t(payload.size());
        // Header words go out in little-endian order: marker, header size 12, payload size. The
        // bytes are spelled out here instead of using FramedPacket, so the wire format is pinned
        // independently of that helper.
        const Bytes expected = Join({Bytes{0xDE, 0xC0, 0xAD, 0xDE, 0x0C, 0, 0, 0, uint8_t(n), uint8_t(n >> 8),
                                           uint8_t(n >> 16), uint8_t(n >> 24)},
                                     payload});
        EXPECT_EQ(got, expected);
    }
}

TEST_F(StreamTest, NetworkDebugDumpsWhatIsSentAndReceived) {
    g_bNetworkDebug = true;
    // Twenty bytes fill one dump row of 16 and start a second with 4, which covers the short last
    // row and its offset 00000010.
    const Bytes payload = Text("Hello, world! 12345.");
    ASSERT_EQ(payload.size(), 20u);
    RecordingSlot main(g_MainConsole);
    m_socket->SendPacket(payload.data(), 20);
    PeerWrites(FramedPacket(payload));
    ASSERT_EQ(PollAndPump().size(), 1u);
    // In the text column the comma, the exclamation mark and the spaces all appear as dots. The
    // same dump serves both directions, so the 12 header bytes are printed neither on sending nor
    // on receiving.
    const std::string dump = "00000000 ::  48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 20 31 32\t H e l l o . . w o r l "
                             "d . . 1 2\n"
                             "00000010 ::  33 34 35 2e\t 3 4 5 .\n";
    EXPECT_EQ(main.Text(), "WRI : " + dump + "RCV : " + dump);
}

// ---- The client side of the handshake ----

class HandshakeTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        if (IsSkipped()) return;
        // Without this flag ProcessMVSHandshake reports completion on its first call and no
        // exchange takes place.
        m_socket->m_handshakeRequested = 1;
    }
    // Calls the handshake until it leaves "in progress" or the state moves on from from.
    int32_t Drive(int32_t fromState, int timeoutMs = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Results are 0 for failed, 1 for in progress and 2 for completed. When the deadline
        // passes, the last 1 is returned, so a stuck handshake shows up in the caller's check of
        // result or state.
        int32_t result = 1;
        while (std::chrono::steady_clock::now() < deadline) {
            result = ProcessMVSHandshake(m_socket);
            if (result != 1 || m_socket->m_handshakeState != fromState) return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return result;
    }
    std::string Id() const { return std::to_string(m_id); }
};

// Eighteen bytes, as the terminating zero is part of the greeting. AWrongGreetingFails replaces
// exactly that last byte.
const Bytes kGreeting = {'M', 'V', ':', 'A', 't', 'r', 'i', 'u', 'm', '-', 'C', 'o', 'n', 'n', 'e', 'c', 't', 0};

TEST_F(HandshakeTest, AGreetingAndConfirmationComplete) {
    RecordingSlot main(g_MainConsole);
    // The first call reads no greeting yet: it notes the start time, prints the starting line and
    // moves from state 0 to 1.
    EXPECT_EQ(ProcessMVSHandshake(m_socket), 1);
    EXPECT_EQ(m_socket->m_handshakeState, 1);
    PeerWrites(kGreeting);
    EXPECT_EQ(Drive(1), 1);
    EXPECT_EQ(m_socket->m_handshakeState, 3);
    const Bytes answer = ReadFor(m_peer.Get(), 16, 5000);
    ASSERT_EQ(answer.size(), 16u);
    // The first three of the answer's four words are fixed: two signatures and the answer's own
    // size of 16. The fourth is left unchecked.
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 12), Words({kClientSignature1, kClientSignature2, 16u}));
    PeerWrites(Words({kServerSignature1, kServerSignature2, 12u}));
    EXPECT_EQ(Drive(3), 2);
    const std::string text = main.Text();
    EXPECT_EQ(text.rfind("Starting MVS handshake for socket(" + Id() + ") at t=", 0), 0u) << text;
    // The first line contains a time that differs on each run, so just its beginning is compared
    // and the rest is checked from the second line on.
    const std::string rest = text.substr(text.find('\n') + 1);
    EXPECT_EQ(rest, "Socket(" + Id() + "): Handshake step 1 completed.\nProcessMVSHandshakeData2 returning true " +
                        Id() + "\nSocket(" + Id() + "): Handshake completed.\n");
}

TEST_F(HandshakeTest, AWrongGreetingFails) {
    EXPECT_EQ(ProcessMVSHandshake(m_socket), 1);
    Bytes wrong = kGreeting;
    wrong[17] = '!';
    PeerWrites(wrong);
    // Recording begins after the first call, which keeps the starting line with its changing time
    // out of the text.
    RecordingSlot main(g_MainConsole);
    EXPECT_EQ(Drive(1), 0);
    EXPECT_EQ(main.Text(), "Socket(" + Id() + "): Handshake step 1 failed (format mismatch).\n");
}

TEST_F(HandshakeTest, AWrongConfirmationFailsStepTwo) {
    EXPECT_EQ(ProcessMVSHandshake(m_socket), 1);
    PeerWrites(kGreeting);
    EXPECT_EQ(Drive(1), 1);
    // Takes the client's 16-byte answer off the connection before the reply is sent.
    ReadFor(m_peer.Get(), 16, 5000);
    // Only the second signature is wrong. The failure line prints the words as signed numbers, so
    // 0xFFFFFFFE appears as -2.
    PeerWrites(Words({kServerSignature1, 0xFFFFFFFEu, 12u}));
    RecordingSlot main(g_MainConsole);
    EXPECT_EQ(Drive(3), 0);
    EXPECT_EQ(main.Text(), "ProcessMVSHandshakeData2 failed SIG1 " + std::to_string(int32_t(kServerSignature1)) +
                               " SIG2 -2 Size 12\nSocket(" + Id() + "): Handshake step 2 failed (format mismatch).\n");
}

TEST_F(HandshakeTest, SilenceTimesOut) {
    g_network_connect_timeout = 200;
    EXPECT_EQ(ProcessMVSHandshake(m_socket), 1);
    // Read before the failure, to be compared with the start value that the message prints.
    const int64_t start = m_socket->m_handshakeStart;
    RecordingSlot main(g_MainConsole);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Drive(1), 0);
    // Measuring begins after the handshake's own start time was taken, so slightly less than 200
    // ms may be seen here. The lower limit of 150 leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(150));
    const std::string prefix = "Socket(" + Id() + "): Handshake step 1 timed out (start=" + std::to_string(start) + ", now=";
    const std::string text = main.Text();
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    // stoll stops at the closing parenthesis, so the rest of the line needs no trimming. Both
    // times are in microseconds, hence 200000 for 200 ms.
    const long long now = std::stoll(text.substr(prefix.size()));
    EXPECT_GT(now - start, 200000);
    EXPECT_EQ(text.substr(text.size() - 3), ").\n");
}

TEST_F(HandshakeTest, WithoutARequestItCompletesAtOnce) {
    m_socket->m_handshakeRequested = 0;
    RecordingSlot main(g_MainConsole);
    EXPECT_EQ(ProcessMVSHandshake(m_socket), 2);
    EXPECT_EQ(main.Text(), "ProcessMVSHandshake shouldn't happen " + Id() + "\n");
}

// ---- Datagrams ----

class DatagramTest : public NetworkFixture {
protected:
    void SetUp() override {
        NetworkFixture::SetUp();
        if (IsSkipped()) return;
        m_socket = new qxSocket(eSocketType_udp);
        m_socket->AllocReceiveBuffer(kSocketReceiveBufferSize);
        ASSERT_EQ(m_socket->Init(), 0);
        // The zeroed port lets the system choose a free one, which LocalPort reads back for the
        // peers. Binding to the IPv6 wildcard address also takes IPv4 senders, since the
        // descriptor is dual-stack.
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        ASSERT_EQ(m_socket->Bind(reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
        m_port = LocalPort(m_socket->m_socket);
        m_id = Adopt(m_socket);
    }
    void PeerSends(int fd, const char* to, const Bytes& bytes) {
        sockaddr_storage a{};
        socklen_t length;
        // A colon occurs in IPv6 literals but not in IPv4 ones, so it selects the address family.
        // The text must be a numeric address, because inet_pton looks up no names.
        if (strchr(to, ':') == nullptr) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(uint16_t(m_port));
            inet_pton(AF_INET, to, &v4->sin_addr);
            length = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(uint16_t(m_port));
            inet_pton(AF_INET6, to, &v6->sin6_addr);
            length = sizeof *v6;
        }
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), length),
                  ssize_t(bytes.size()));
    }
    // Polls until count events arrived (datagrams over loopback are quick, but not instant).
    std::vector<NetworkEvent> PollFor(size_t count) {
        std::vector<NetworkEvent> all;
        // About one second at most, 500 rounds of 2 ms. Fewer events than asked for may come back,
        // so callers check the size before indexing; one pump can also bring more than were asked
        // for.
        for (int i = 0; i < 500 && all.size() < count; ++i) {
            Network_Poll();
            for (NetworkEvent& e : PumpNetworkEvents()) all.push_back(std::move(e));
            if (all.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return all;
    }

    qxSocket* m_socket = nullptr;
    int32_t m_port = 0;
    int32_t m_id = -1;
};

TEST_F(DatagramTest, FramedAndBareDatagramsAndTheReply) {
    int32_t peerPort = 0;
    ScopedFd peer = BoundUdpSocket("127.0.0.1", &peerPort);
    ASSERT_GE(peer.Get(), 0);
    PeerSends(peer.Get(), "127.0.0.1", FramedPacket(Text("hello")));
    PeerSends(peer.Get(), "127.0.0.1", Text("12345"));
    const auto events = PollFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, Text("hello")) << "the header is taken off";
    EXPECT_EQ(events[1].bytes, Text("12345")) << "a datagram without a header arrives whole";
    for (const NetworkEvent& e : events) {
        ExpectDataEventShape(e);
        EXPECT_EQ(e.texts.at("ip"), "127.0.0.1");
        EXPECT_EQ(e.numbers.at("port"), double(peerPort));
        EXPECT_EQ(e.numbers.at("id"), double(m_id));
    }
    const Bytes reply = Text("reply!");
    // Address and port are taken from the event as they are, which shows that a script can answer
    // a sender with nothing else. The last argument chooses the form: true puts the 12-byte header
    // in front, false sends the bare bytes.
    EXPECT_EQ(m_socket->SendTo(events[0].texts.at("ip").c_str(), int32_t(events[0].numbers.at("port")), reply.data(),
                               int32_t(reply.size()), true),
              int32_t(reply.size() + 12));
    EXPECT_EQ(ReadFor(peer.Get(), reply.size() + 12, 5000), FramedPacket(reply));
    EXPECT_EQ(m_socket->SendTo("127.0.0.1", peerPort, reply.data(), int32_t(reply.size()), false), int32_t(reply.size()));
    EXPECT_EQ(ReadFor(peer.Get(), reply.size(), 5000), reply);
}

TEST_F(DatagramTest, AnEmptyDatagramDoesNotStopTheSocket) {
    ScopedFd peer = BoundUdpSocket("127.0.0.1", nullptr);
    // A receive of zero bytes means a closed connection on a stream, but on a datagram socket it
    // is a valid empty message. The second datagram must therefore still be read.
    PeerSends(peer.Get(), "127.0.0.1", {});
    PeerSends(peer.Get(), "127.0.0.1", Text("hello"));
    const auto events = PollFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, Text("hello"));
    // PollFor stops at the first event, so one more poll after a pause makes sure that the empty
    // datagram did not produce a late event.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Network_Poll();
    EXPECT_TRUE(PumpNetworkEvents().empty());
}

TEST_F(DatagramTest, AnIPv6SenderIsNamedInItsOwnForm) {
    if (!Ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback address here";
    int32_t peerPort = 0;
    ScopedFd peer = BoundUdpSocket("::1", &peerPort);
    PeerSends(peer.Get(), "::1", Text("six"));
    const auto events = PollFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].texts.at("ip"), "::1");
    EXPECT_EQ(events[0].numbers.at("port"), double(peerPort));
}

// Stand in for sendto through g_SocketCalls and so need its exact signature. errno is set because
// the error message is built from it.
ssize_t FailingSend(int, const void*, size_t, int, const sockaddr*, socklen_t) {
    errno = EMSGSIZE;
    return -1;
}
ssize_t ShortSend(int, const void*, size_t length, int, const sockaddr*, socklen_t) {
    return ssize_t(length) - 1;
}

TEST_F(DatagramTest, SendToHostReportsErrorsAndShortSends) {
    const Bytes data = Text("payload");
    RecordingSlot main(g_MainConsole);
    // SendToHost tells its outcomes apart by value: -2 when the system call fails, -3 when fewer
    // bytes were sent than given, 0 when all went out.
    g_SocketCalls.sendTo = &FailingSend;
    EXPECT_EQ(m_socket->SendToHost("127.0.0.1", 9, data.data(), int32_t(data.size())), -2);
    EXPECT_EQ(main.Text(), std::string("Error sending UDP packet: ") + strerror(EMSGSIZE) + "\n");
    // On success SendTo would give the size plus 12. An error code must not have the header size
    // added, or -2 would turn into 10.
    EXPECT_EQ(m_socket->SendTo("127.0.0.1", 9, data.data(), int32_t(data.size()), true), -2)
        << "a negative result comes back unchanged";
    g_SocketCalls.sendTo = &ShortSend;
    EXPECT_EQ(m_socket->SendToHost("127.0.0.1", 9, data.data(), int32_t(data.size())), -3);
    // The real call has to be back before the last check, which expects an actual send to succeed.
    SocketCalls_Reset();
    EXPECT_EQ(m_socket->SendToHost("127.0.0.1", 9, data.data(), int32_t(data.size())), 0);
}

TEST_F(DatagramTest, SendToHostResolvesTheNameThroughTheResolverTable) {
    ScopedFakeResolver resolver({{"peer.test", "127.0.0.1"}});
    int32_t peerPort = 0;
    ScopedFd peer = BoundUdpSocket("127.0.0.1", &peerPort);
    const Bytes data = Text("payload");
    RecordingSlot main(g_MainConsole);
    EXPECT_EQ(m_socket->SendToHost("peer.test", peerPort, data.data(), int32_t(data.size())), 0);
    Bytes received;
    ASSERT_TRUE(RecvDatagram(peer.Get(), 2000, &received));
    // Exactly the payload arrives, so SendToHost adds no header, unlike SendTo with true.
    EXPECT_EQ(received, data);
    // The resolver's own error code is returned as it is, and nothing is sent.
    EXPECT_EQ(m_socket->SendToHost("no-such-host.test", peerPort, data.data(), int32_t(data.size())), EAI_NONAME);
    EXPECT_EQ(m_socket->SendTo("no-such-host.test", peerPort, data.data(), int32_t(data.size()), true), EAI_NONAME);
    // Both calls ask again and both print the error: a failed lookup is not remembered.
    EXPECT_EQ(main.Count("getaddrinfo(no-such-host.test) - failed"), 2u);
    ASSERT_FALSE(resolver.Asked().empty());
    EXPECT_EQ(resolver.Asked()[0], "peer.test");
    EXPECT_EQ(std::count(resolver.Asked().begin(), resolver.Asked().end(), "no-such-host.test"), 2);
}

} // namespace

} // namespace socket_packets_test
