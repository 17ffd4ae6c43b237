// WebSocket servers over loopback: plain POSIX clients send exact upgrade requests and frame bytes,
// an independent client in Python checks the accept value with its own digest, and the frames the
// server sends are read byte by byte.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/qxServer.h"
#include "Files/Networking/qxSocket.h"
#include "support/ChildProcess.h"
#include "support/LoopbackServers.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"
#include "support/SilentConsoles.h"
#include "support/TestClock.h"
#include "support/Watchdog.h"

namespace web_socket_server_test {

namespace {

// The example key from RFC 6455, the WebSocket standard. Its known answer below lets the server's
// digest be checked against a value not computed here.
constexpr char kSampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char kSampleAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Adds the blank line that ends the request, so each header passed in must bring its own line
// ending.
std::string Request(const std::string& headers) {
    return "GET /game HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

std::string GoodRequest(const std::string& key) {
    return Request("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                   "\r\nSec-WebSocket-Version: 13\r\n");
}

// Compared byte for byte with what the server sends, so the order and spelling of these headers
// are part of what is tested.
std::string Answer(const std::string& accept) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

// A client's frame: masked with the key (as clients must), the length in its shortest form.
Bytes ClientFrame(uint8_t first, const Bytes& payload, const uint8_t key[4]) {
    Bytes out{first};
    const size_t n = payload.size();
    // Seven bits hold lengths up to 125; 126 announces two length bytes and 127 announces eight,
    // highest byte first. A payload of 300 thus starts with the first byte, then 0xFE, 0x01, 0x2C.
    if (n < 126) {
        out.push_back(uint8_t(0x80 | n));
    } else if (n < 65536) {
        out.insert(out.end(), {uint8_t(0x80 | 126), uint8_t(n >> 8), uint8_t(n)});
    } else {
        out.push_back(0x80 | 127);
        // The size is widened to 64 bits first, because a shift by 56 is not defined on a narrower
        // type.
        for (int i = 7; i >= 0; --i) out.push_back(uint8_t(uint64_t(n) >> (8 * i)));
    }
    out.insert(out.end(), key, key + 4);
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(payload[i] ^ key[i % 4]));
    return out;
}

const uint8_t kKey[4] = {0x37, 0xFA, 0x21, 0x3D};

// Puts several frames into one write, so that they can reach the server in a single read.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Pumping takes the events away, so they are gathered across polls. If fewer than the wanted
// number come in time, the shorter list is returned, and callers must check its size before
// indexing.
std::vector<NetworkEvent> PollForEvents(size_t count) {
    std::vector<NetworkEvent> events;
    PollNetworkUntil([&] {
        for (NetworkEvent& e : PumpNetworkEvents()) events.push_back(e);
        return events.size() >= count;
    });
    return events;
}

class WebSocketServerTest : public LoopbackServerTest {
protected:
    // Connects to the WebSocket server and upgrades: the client and its id. A raw server connects it
    // at once (its connect event is taken here); other servers greet it next.
    ScopedFd Upgrade(int32_t slot, int32_t* id) {
        // Counted first so that the newcomer can be recognised: once the list is one longer, its
        // last entry is the new client.
        const size_t before = Clients(slot).size();
        ScopedFd client = ConnectLoopback(PortOf(slot));
        EXPECT_TRUE(PollNetworkUntil([&] { return Clients(slot).size() == before + 1; }));
        *id = Clients(slot).back();
        // State 4 means the connection is accepted but its upgrade request is still awaited.
        EXPECT_EQ(Socket_Get(*id)->m_state, 4);
        EXPECT_TRUE(WriteAll(client.Get(), TextBytes(GoodRequest(kSampleKey))));
        const std::string answer = Answer(kSampleAccept);
        EXPECT_EQ(ReadPolling(client.Get(), answer.size(), 2000), TextBytes(answer));
        // A raw server moves the client from 4 straight to 2, connected, and raises the connect
        // event. Any other server goes to state 1 and greets, so its caller has to finish that
        // handshake.
        if (Server(slot)->m_raw != 0) {
            EXPECT_TRUE(PollNetworkUntil([&] { return Socket_Get(*id)->m_state == 2; }));
            const auto events = PollForEvents(1);
            EXPECT_EQ(events.size(), 1u);
            if (!events.empty()) {
                EXPECT_EQ(events[0].numbers.at("type"), 1.0);
            }
        }
        return client;
    }
};

TEST_F(WebSocketServerTest, TheSampleKeyIsAnsweredExactlyAndARawServerConnectsTheClient) {
    const int32_t server = OpenServer(eSocketType_ws, 10, true);
    RecordingConsoles consoles;
    int32_t id = -1;
    ScopedFd client = Upgrade(server, &id);
    EXPECT_EQ(consoles.Count("Socket(" + std::to_string(id) +
                             "): WebSocket handshake completed, switching to WS protocol.\n"),
              1u);
    EXPECT_EQ(Socket_Get(id)->m_state, 2);
    // The upgrade answer has been read in full by Upgrade, so any byte found here would be an
    // unwanted greeting.
    EXPECT_TRUE(ReadPolling(client.Get(), 1, 100).empty()) << "a raw server sends no greeting";
}

TEST_F(WebSocketServerTest, ANonRawServerGreetsInABinaryMessageAndTheHandshakeCompletesInside) {
    const int32_t server = OpenServer(eSocketType_ws, 10, false);
    int32_t id = -1;
    ScopedFd client = Upgrade(server, &id);
    // The greeting's 18 bytes travel behind 0x82, a final binary frame, and 0x12, their length
    // with the mask bit clear, which makes 20 bytes in all.
    EXPECT_EQ(ReadPolling(client.Get(), 20, 2000), Join({Bytes{0x82, 0x12}, kGreetingBytes}));
    EXPECT_EQ(Socket_Get(id)->m_state, 1);
    // Completing the upgrade alone raises no event; the connect event waits for the inner
    // handshake.
    EXPECT_TRUE(PumpNetworkEvents().empty());

    ASSERT_TRUE(WriteAll(client.Get(), ClientFrame(0x82, kAnswerBytes, kKey)));
    ASSERT_TRUE(PollNetworkUntil([&] { return Socket_Get(id)->m_state == 2; }));
    // Two header bytes and twelve of confirmation, 0x0C, give the 14 bytes read.
    EXPECT_EQ(ReadPolling(client.Get(), 14, 2000), Join({Bytes{0x82, 0x0C}, kConfirmationBytes}));
    const auto events = PollForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("type"), 1.0);
    // In a connect event "socket" is the client and "id" the server. In the data event further
    // down "id" is the client and the server stands under "server".
    EXPECT_EQ(events[0].numbers.at("socket"), double(id));
    EXPECT_EQ(events[0].numbers.at("id"), double(server));
    EXPECT_EQ(events[0].numbers.at("other_port"), double(LocalPort(client.Get())));
    // The server reports an IPv4 client in its IPv6-mapped form.
    EXPECT_EQ(events[0].texts.at("ip"), "::ffff:127.0.0.1");

    // Framed packets then travel inside binary messages.
    ASSERT_TRUE(WriteAll(client.Get(), ClientFrame(0x82, FramedPacket(TextBytes("inside")), kKey)));
    const auto data = PollForEvents(1);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].bytes, TextBytes("inside"));
    EXPECT_EQ(data[0].numbers.at("message_type"), 1.0);
    EXPECT_EQ(data[0].numbers.at("server"), double(server));
}

// Each header row breaks one rule and keeps the others, so the printed reason can be tied to it.
// The value "websocket" is compared by case, which is why "WebSocket" is refused. The POST row has
// no blank line at all: a start that cannot be a GET is judged without waiting for the end.
TEST_F(WebSocketServerTest, RefusedUpgradesPrintWhyAndDropTheClientWithoutAnEvent) {
    const struct {
        std::string request;
        std::string reason;
    } cases[] = {
        {Request("Upgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(kSampleKey) + "\r\n"),
         "'Upgrade' is not 'websocket'"},
        {Request("Upgrade: websocket\r\nSec-WebSocket-Key: " + std::string(kSampleKey) + "\r\n"),
         "'Connection' was not sent"},
        {Request("Upgrade: websocket\r\nConnection: keep-alive\r\nSec-WebSocket-Key: " + std::string(kSampleKey) + "\r\n"),
         "'Connection' does not contain 'Upgrade'"},
        {Request("Upgrade: websocket\r\nConnection: Upgrade\r\n"), "'Sec-WebSocket-Key' was not sent"},
        {Request("Connection: Upgrade\r\nSec-WebSocket-Key: " + std::string(kSampleKey) + "\r\n"),
         "'Upgrade' was not sent"},
        {"POST /x\r\n\x01\xff", "first packet isn't a HTTP request"},
    };
    const int32_t server = OpenServer(eSocketType_ws, 10, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        RecordingConsoles consoles;
        ScopedFd client = ConnectLoopback(PortOf(server));
        ASSERT_TRUE(PollNetworkUntil([&] { return Clients(server).size() == 1; }));
        const int32_t id = Clients(server)[0];
        ASSERT_TRUE(WriteAll(client.Get(), TextBytes(c.request)));
        ASSERT_TRUE(PollNetworkUntil([&] { return Clients(server).empty(); }));
        EXPECT_EQ(consoles.Count("Socket(" + std::to_string(id) + "): WS handshake failed (" + c.reason + ").\n"), 1u);
        EXPECT_TRUE(SeesEndOfStream(client.Get(), 2000));
        // The client never reached the connected state, so neither a connect nor a disconnect
        // event may appear.
        EXPECT_TRUE(PumpNetworkEvents().empty());
        // The count must fall back to zero, since the rows share one server and each expects to
        // find its client alone.
        EXPECT_EQ(Server(server)->m_clientCount, 0);
        // Only the POST request starts with this letter. Its dump shows printable bytes as they
        // are and the rest as two hex digits, parted by spaces, so the request's own space appears
        // as three.
        if (c.request[0] == 'P') {
            EXPECT_EQ(consoles.Count("Request data: P O S T   / x 0d 0a 01 ff\n"), 1u) << consoles.Text();
        }
    }
}

// The rows cover the three length forms: 200 is 0x00C8 in two bytes, 65535 is the last to fit
// there, and 70000 is 0x011170 in eight. The row with a packet header grows from 20 to 32 bytes,
// as the header's twelve count toward the frame length.
TEST_F(WebSocketServerTest, TheServerSendsEachMessageAsOneFrameInItsLengthForm) {
    const int32_t server = OpenServer(eSocketType_ws, 10, true);
    int32_t id = -1;
    ScopedFd client = Upgrade(server, &id);
    const struct {
        size_t length;
        bool text;
        bool withHeader;
        Bytes start;
    } cases[] = {
        {5, false, false, {0x82, 0x05}},
        {200, true, false, {0x81, 0x7E, 0x00, 0xC8}},
        {65535, false, false, {0x82, 0x7E, 0xFF, 0xFF}},
        {70000, false, false, {0x82, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x11, 0x70}},
        {20, false, true, {0x82, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes message(c.length);
        // The values repeat only after 256 bytes, so a lost or shifted byte shows up in the
        // comparison.
        for (size_t i = 0; i < c.length; ++i) message[i] = uint8_t(i * 7 + 1);
        // The return value counts the caller's bytes only, even when a packet header is put before
        // them.
        EXPECT_EQ(Socket_Get(id)->SendWebSocketMessage(message.data(), int32_t(c.length), c.withHeader, c.text),
                  int32_t(c.length));
        const Bytes start = ReadPolling(client.Get(), c.start.size(), 2000);
        EXPECT_EQ(start, c.start);
        // All rows use one connection, so a byte too many from one frame would spoil the start of
        // the next.
        const Bytes expected = c.withHeader ? FramedPacket(message) : message;
        EXPECT_EQ(ReadPolling(client.Get(), expected.size(), 5000), expected);
    }
}

TEST_F(WebSocketServerTest, ClientFramesAreTakenApartIntoMessages) {
    // Written out by hand so that the unmasking is not tested only against ClientFrame: 0x85 is
    // the mask bit with length 5, and 0x7F ^ 0x37 gives 0x48, the "H".
    const Bytes hello = {0x81, 0x85, 0x37, 0xFA, 0x21, 0x3D, 0x7F, 0x9F, 0x4D, 0x51, 0x58};
    const Bytes binary = ClientFrame(0x82, TextBytes("after"), kKey);
    // Its header takes eight bytes: two fixed, two of length and four of key. Cutting at 3
    // therefore splits the length field, while cutting at 100 splits the payload.
    const Bytes big = ClientFrame(0x82, Bytes(300, 0x41), kKey);
    const struct {
        const char* name;
        std::vector<Bytes> writes; // each written on its own, with polls in between
        // The expected text with its message type, 2 for text and 1 for binary. A fragmented
        // message takes the type of its first frame, since the later ones carry opcode 0.
        std::vector<std::pair<std::string, double>> messages;
        Bytes reply;      // what the client then reads
        std::string line; // printed once; %d is the client id
    } cases[] = {
        {"masked Hello", {hello}, {{"Hello", 2}}, {}, ""},
        {"three fragments",
         {Join({ClientFrame(0x01, TextBytes("one "), kKey), ClientFrame(0x00, TextBytes("two "), kKey),
                ClientFrame(0x80, TextBytes("three"), kKey)})},
         {{"one two three", 2}},
         {},
         ""},
        {"fragments in separate reads",
         {ClientFrame(0x02, TextBytes("ab"), kKey), ClientFrame(0x80, TextBytes("cd"), kKey)},
         {{"abcd", 1}},
         {},
         ""},
        {"ping then a frame", {Join({ClientFrame(0x89, {}, kKey), binary})}, {{"after", 1}}, {0x8A, 0x00}, ""},
        {"pong skipped", {Join({ClientFrame(0x8A, {}, kKey), binary})}, {{"after", 1}}, {}, ""},
        {"close 1001", {Join({ClientFrame(0x88, {0x03, 0xE9}, kKey), binary})}, {}, {},
         "Socket(%d): Connection closed, error code 1001.\n"},
        {"close without status", {ClientFrame(0x88, {}, kKey)}, {}, {}, "Socket(%d): Connection closed, no error.\n"},
        {"opcode 3", {Join({ClientFrame(0x83, TextBytes("x"), kKey), binary})}, {}, {},
         "Socket(%d): Unknown WebSocket opcode 3 (header is 0x83, length is 18)\n"},
        {"split frame", {Bytes(big.begin(), big.begin() + 100), Bytes(big.begin() + 100, big.end())},
         {{std::string(300, 'A'), 1}},
         {},
         ""},
        {"split header", {Bytes(big.begin(), big.begin() + 3), Bytes(big.begin() + 3, big.end())},
         {{std::string(300, 'A'), 1}},
         {},
         ""},
    };
    const int32_t server = OpenServer(eSocketType_ws, 10, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingConsoles consoles;
        int32_t id = -1;
        ScopedFd client = Upgrade(server, &id);
        for (const Bytes& w : c.writes) {
            ASSERT_TRUE(WriteAll(client.Get(), w));
            // Polling between the writes makes the server read each piece before the next is sent;
            // otherwise the pieces could merge into one read.
            for (int i = 0; i < 20; ++i) Network_Poll();
        }
        std::vector<NetworkEvent> events = PollForEvents(c.messages.size());
        // More polls after the expected number has come, so that a surplus message, such as one
        // behind a close frame, is caught by the count.
        for (int i = 0; i < 20; ++i) Network_Poll();
        for (NetworkEvent& e : PumpNetworkEvents()) events.push_back(e);
        ASSERT_EQ(events.size(), c.messages.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].numbers.at("type"), 3.0);
            EXPECT_EQ(events[i].bytes, TextBytes(c.messages[i].first));
            EXPECT_EQ(events[i].numbers.at("message_type"), c.messages[i].second);
        }
        if (!c.reply.empty()) {
            EXPECT_EQ(ReadPolling(client.Get(), c.reply.size(), 2000), c.reply);
        }
        if (!c.line.empty()) {
            char line[256];
            // The table's text serves as the format and receives the client's id. In the opcode 3
            // line the length 18 is that of all bytes at hand, the 7-byte frame and the 11-byte
            // one after it, not the payload's.
            snprintf(line, sizeof line, c.line.c_str(), id);
            EXPECT_EQ(consoles.Count(line), 1u) << consoles.Text();
        }
        // No row may leave part of a frame behind, whether it ended in a message or in a close.
        EXPECT_EQ(Socket_Get(id)->m_wsCarryLen, 0);
        // Frees the client before the next row upgrades a new one on the same server.
        FreeSocket(id);
    }
}

// The last row announces 0x04000001 bytes, one more than the largest allowed message. With the top
// bit set, a length taken as signed would be negative, and it must be refused as well.
TEST_F(WebSocketServerTest, AFrameAboveTheLimitIsClosedWith1009AndTheClientLeaves) {
    const struct {
        const char* name;
        Bytes header;
    } cases[] = {
        {"2^40 bytes", {0x82, 0xFF, 0, 0, 0x01, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
        {"top bit", {0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0x10, 1, 2, 3, 4}},
        {"one above", {0x82, 0xFF, 0, 0, 0, 0, 0x04, 0, 0, 0x01, 1, 2, 3, 4}},
    };
    const int32_t server = OpenServer(eSocketType_ws, 10, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t id = -1;
        ScopedFd client = Upgrade(server, &id);
        // Only 64 payload bytes follow, so the refusal has to come from the announced length and
        // cannot wait for the payload.
        ASSERT_TRUE(WriteAll(client.Get(), Join({c.header, Bytes(64, 0x55)})));
        // A close frame with a two-byte status: 0x03F1 is 1009, "message too big".
        EXPECT_EQ(ReadPolling(client.Get(), 4, 2000), Bytes({0x88, 0x02, 0x03, 0xF1}));
        EXPECT_TRUE(SeesEndOfStream(client.Get(), 2000));
        EXPECT_EQ(Socket_Get(id), nullptr);
        const auto events = PollForEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].numbers.at("type"), 2.0) << "a connected client leaves with the disconnect event";
        EXPECT_EQ(events[0].numbers.at("socket"), double(id));
    }
}

TEST_F(WebSocketServerTest, AWebSocketClientThatNeverUpgradesIsDroppedAtTheConnectTimeOut) {
    // The server is opened for a single client, so the one at the end can get in only if the
    // silent one gave its place back.
    const int32_t server = OpenServer(eSocketType_ws, 1, true);
    g_network_connect_timeout = 300;
    ScopedFd silent = ConnectLoopback(PortOf(server));
    ASSERT_TRUE(PollNetworkUntil([&] { return Clients(server).size() == 1; }));
    EXPECT_TRUE(SeesEndOfStream(silent.Get(), 3000));
    EXPECT_TRUE(Clients(server).empty());
    // Dropped before it was ever connected, so the script side hears nothing of it.
    EXPECT_TRUE(PumpNetworkEvents().empty());
    int32_t id = -1;
    ScopedFd next = Upgrade(server, &id);
    EXPECT_EQ(Server(server)->m_clientCount, 1);
}

TEST_F(WebSocketServerTest, AnUpgradeRequestInPiecesWaitsForItsEndWhileOtherClientsGoOn) {
    const std::string request = GoodRequest(kSampleKey);
    const std::string answer = Answer(kSampleAccept);
    // Each cut leaves a start that could still become a valid request. The last one is the
    // closest: every header is complete and only the final line ending is missing.
    const struct {
        const char* name;
        size_t cut;
    } cases[] = {
        {"inside the method", 2},
        {"after the request line", request.find("\r\n") + 2},
        {"inside the key", request.find(kSampleKey) + 5},
        {"before the blank line", request.size() - 2},
    };
    const int32_t server = OpenServer(eSocketType_ws, 10, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t activeId = -1;
        // Three clients share the server: one connected and sending, one that says nothing, and
        // one whose request arrives in two pieces. Neither of the last two may hold up the first.
        ScopedFd active = Upgrade(server, &activeId);
        ScopedFd silent = ConnectLoopback(PortOf(server));
        ScopedFd half = ConnectLoopback(PortOf(server));
        ASSERT_TRUE(PollNetworkUntil([&] { return Clients(server).size() == 3; }));
        int32_t halfId = -1;
        for (const int32_t id : Clients(server)) {
            // The order of the client list does not tell which is which, so the half-sent client
            // is found by its own port number.
            if (Socket_Get(id)->m_otherPort == LocalPort(half.Get())) halfId = id;
        }
        ASSERT_GE(halfId, 0);
        std::vector<int> descriptors;
        for (const int32_t id : Clients(server)) descriptors.push_back(Socket_Get(id)->m_socket);
        // Should a step block on reading from a client, shutting the descriptors down after 20
        // seconds releases it, and the check on Fired reports a failure instead of a hang.
        Watchdog watchdog(20000, ShutDownDescriptors(descriptors));

        const Bytes start = TextBytes(request.substr(0, c.cut));
        const Bytes message = ClientFrame(0x82, TextBytes("meanwhile"), kKey);
        ASSERT_TRUE(WriteAll(half.Get(), start));
        ASSERT_TRUE(WriteAll(active.Get(), message));
        // Both pieces must already lie in the server's receive buffers, because the single poll
        // below has to see the two of them at once.
        ASSERT_TRUE(WaitReadable(Socket_Get(halfId)->m_socket, int32_t(start.size()), 2000));
        ASSERT_TRUE(WaitReadable(Socket_Get(activeId)->m_socket, int32_t(message.size()), 2000));
        // Exactly one step: repeated polling would hide a server that serves the active client
        // only after some delay.
        Network_Poll();
        const auto events = PumpNetworkEvents();
        ASSERT_EQ(events.size(), 1u) << "the active client's message, in the step after it came";
        EXPECT_EQ(events[0].numbers.at("id"), double(activeId));
        EXPECT_EQ(events[0].bytes, TextBytes("meanwhile"));
        ASSERT_NE(Socket_Get(halfId), nullptr) << "the start of a request is kept, not judged";
        EXPECT_EQ(Socket_Get(halfId)->m_state, 4);

        ASSERT_TRUE(WriteAll(half.Get(), TextBytes(request.substr(c.cut))));
        EXPECT_EQ(ReadPolling(half.Get(), answer.size(), 2000), TextBytes(answer));
        EXPECT_EQ(Socket_Get(halfId)->m_state, 2);
        const auto connected = PollForEvents(1);
        ASSERT_EQ(connected.size(), 1u);
        EXPECT_EQ(connected[0].numbers.at("type"), 1.0);
        EXPECT_EQ(connected[0].numbers.at("socket"), double(halfId));
        // The first piece was kept in this buffer; once the request is complete nothing of it may
        // remain to be taken for frame bytes.
        EXPECT_EQ(Socket_Get(halfId)->m_carryLen, 0);
        EXPECT_FALSE(watchdog.Fired()) << "a step waited on a client";
        // All three leave, so the count of three holds again for the next row.
        for (const int32_t id : Clients(server)) FreeSocket(id);
    }
}

TEST_F(WebSocketServerTest, AnUpgradeRequestThatNeverEndsIsJudgedAtItsLimit) {
    const int32_t server = OpenServer(eSocketType_ws, 10, true);
    RecordingConsoles consoles;
    ScopedFd client = ConnectLoopback(PortOf(server));
    ASSERT_TRUE(PollNetworkUntil([&] { return Clients(server).size() == 1; }));
    const int32_t id = Clients(server)[0];
    // Header lines without the blank line that would end them, 16 KiB in all.
    std::string endless = "GET / HTTP/1.1\r\n";
    while (endless.size() < 16384) endless += "X-Filler: " + std::string(60, 'f') + "\r\n";
    // The bytes sent reach 16384, where the server stops waiting for the end and judges what it
    // has.
    ASSERT_TRUE(WriteAll(client.Get(), TextBytes(endless)));
    ASSERT_TRUE(PollNetworkUntil([&] { return Clients(server).empty(); }));
    // The Upgrade and Connection headers are missing too, so the reason also shows that the key is
    // looked for first.
    EXPECT_EQ(consoles.Count("Socket(" + std::to_string(id) + "): WS handshake failed ('Sec-WebSocket-Key' was not sent).\n"),
              1u);
    EXPECT_TRUE(PumpNetworkEvents().empty());
}

// The Python client's script, found beside this test.
std::string ClientScript() {
    // The variable takes precedence because the path in __FILE__ is the one given when the test
    // was built and may not lead to the sources where it runs.
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    if (sources != nullptr) return std::string(sources) + "/Files/Networking/websocket_client.py";
    return (std::filesystem::path(__FILE__).parent_path() / "websocket_client.py").string();
}

std::string HexOf(const Bytes& bytes) {
    std::string out;
    // Two digits and the ending zero that snprintf writes.
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

TEST_F(WebSocketServerTest, AnIndependentPythonClientUpgradesShakesHandsAndSendsFragmentedMessages) {
    const std::string script = ClientScript();
    ASSERT_TRUE(std::filesystem::exists(script)) << script;
    const int32_t server = OpenServer(eSocketType_ws, 10, false);
    RecordingConsoles consoles;
    std::vector<NetworkEvent> events;
    // The server moves only when it is polled, so the watch callback polls it while the script
    // runs; otherwise the script would wait in vain for its first answer. Events are gathered
    // there as well, because pumping removes them.
    const ChildRun run =
        RunChild({.argv = {TestPython(), script, std::to_string(PortOf(server)), HexOf(kConfirmationBytes),
                           HexOf(kAnswerBytes), "hello from python"},
                  .timeoutSeconds = 30,
                  .watch = [&](const std::string&, pid_t) {
                      Network_Poll();
                      for (NetworkEvent& e : PumpNetworkEvents()) events.push_back(e);
                      return true;
                  }});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The script prints one line for each stage it has checked, so on a failure the output shows
    // how far it came.
    EXPECT_EQ(run.out, "answer ok\ngreeting ok\nconfirmation ok\npong ok\ndone\n") << run.err;
    // The child may exit before its last frames and its disconnect have been processed, so polling
    // goes on until the third event is there.
    ASSERT_TRUE(PollNetworkUntil([&] {
        for (NetworkEvent& e : PumpNetworkEvents()) events.push_back(e);
        return events.size() >= 3;
    }));
    ASSERT_EQ(events.size(), 3u);
    // The order is fixed: connect, then one data event joining the fragments, then disconnect. The
    // id from the first event must return in the others.
    EXPECT_EQ(events[0].numbers.at("type"), 1.0);
    const double id = events[0].numbers.at("socket");
    EXPECT_EQ(events[1].numbers.at("type"), 3.0);
    EXPECT_EQ(events[1].numbers.at("id"), id);
    EXPECT_EQ(events[1].bytes, TextBytes("hello from python"));
    EXPECT_EQ(events[1].numbers.at("message_type"), 2.0);
    EXPECT_EQ(events[2].numbers.at("type"), 2.0);
    EXPECT_EQ(events[2].numbers.at("socket"), id);
    EXPECT_EQ(consoles.Count("Socket(" + std::to_string(int(id)) + "): Connection closed, error code 1000.\n"), 1u);
}

// ---- frames and requests without a connection ----

// A server's client over one end of a socket pair; the test holds the other end.
struct PairedClient {
    ScopedFd peer;
    qxSocket* socket = nullptr;
    // Gives m_server an address that is not null, which marks the socket as a server's client. No
    // qxServer is built in these bytes, so tests with this struct must keep to calls that do not
    // use the server.
    alignas(16) unsigned char standIn[16] = {};
    PairedClient() {
        int fds[2];
        // A local socket pair is enough here: what the socket sends, such as a close frame, can be
        // read at the peer's end.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer = ScopedFd(fds[0]);
        socket = new qxSocket(fds[1], eSocketType_ws, true);
        socket->m_server = reinterpret_cast<qxServer*>(standIn);
        // Set to connected by hand, so the bytes are taken as frames and no upgrade is expected.
        socket->m_state = 2;
        socket->m_id = 7;
    }
    ~PairedClient() { delete socket; }
    // Every message the bytes give, fed in reads of the size.
    std::vector<std::string> Feed(Bytes bytes, size_t readSize) {
        std::vector<std::string> out;
        for (size_t at = 0; at < bytes.size(); at += readSize) {
            // The cursor is writable and moves on through the block, which is why Feed takes its
            // bytes by value: the caller's stream stays whole for the next read size.
            uint8_t* cursor = bytes.data() + at;
            uint8_t* end = bytes.data() + std::min(bytes.size(), at + readSize);
            const uint8_t* message = nullptr;
            int32_t length = 0;
            bool text = false;
            // One read can hold several messages, so unpacking repeats until it yields no more.
            // Each message is copied at once, because the pointer may refer to a buffer that the
            // next call uses again.
            while (socket->UnpackWebSocket(&cursor, end, &message, &length, &text))
                out.emplace_back(reinterpret_cast<const char*>(message), size_t(length));
        }
        return out;
    }
};

TEST(WebSocketFrames, AMessageInReadsOfAnySizeIsDeliveredOnce) {
    const Bytes stream = Join({ClientFrame(0x01, TextBytes("first "), kKey), ClientFrame(0x80, TextBytes("part"), kKey),
                               ClientFrame(0x82, Bytes(70000, 0x42), kKey), ClientFrame(0x81, {}, kKey)});
    // Reads of one byte split every header at every place, while the last size delivers everything
    // in one go. The three messages must come out the same each time.
    for (const size_t readSize : {size_t(1), size_t(3), size_t(13), size_t(4096), stream.size()}) {
        SCOPED_TRACE(readSize);
        PairedClient client;
        const auto messages = client.Feed(stream, readSize);
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0], "first part");
        EXPECT_EQ(messages[1], std::string(70000, 'B'));
        // An empty message is still a message and has to be delivered.
        EXPECT_EQ(messages[2], "");
        EXPECT_EQ(client.socket->m_wsCarryLen, 0);
        EXPECT_LE(client.socket->m_wsCarryCap, 70000 + kWebSocketMaxHeader) << "the carry holds one frame at most";
    }
}

TEST(WebSocketFrames, AFragmentedMessageAboveTheLimitIsClosedWith1009WithoutGrowingPastIt) {
    SilentConsoles silent;
    PairedClient client;
    // Each fragment alone stays under the limit, but two of them together exceed it, so only a
    // check on the running total can refuse the second.
    const int64_t half = kWebSocketMaxMessage / 2 + 1;
    // Two fragments of just over half the limit each: the second would pass it.
    Bytes first = {0x02, 0x7F, 0, 0, 0, 0, uint8_t(half >> 24), uint8_t(half >> 16), uint8_t(half >> 8), uint8_t(half)};
    Bytes stream;
    // Room for two ten-byte headers and both payloads, so that the resizes below need not move the
    // large block again.
    stream.reserve(size_t(20 + 2 * half));
    stream = first;
    // The length byte 0x7F has the mask bit clear, so no key follows and the payload starts at
    // byte 10.
    stream.resize(size_t(10 + half), 0x11);
    const Bytes second = {0x80, 0x7F, 0, 0, 0, 0, uint8_t(half >> 24), uint8_t(half >> 16), uint8_t(half >> 8),
                          uint8_t(half)};
    stream.insert(stream.end(), second.begin(), second.end());
    stream.resize(stream.size() + size_t(half), 0x22);
    EXPECT_TRUE(client.Feed(stream, stream.size()).empty());
    // State 3 marks the connection as ended by the error.
    EXPECT_EQ(client.socket->m_state, 3);
    // The message buffer may not have been enlarged for the second fragment before the total was
    // checked.
    EXPECT_LE(client.socket->m_wsMessageCap, kWebSocketMaxMessage);
    EXPECT_EQ(ReadPolling(client.peer.Get(), 4, 1000), Bytes({0x88, 0x02, 0x03, 0xF1}));
}

TEST(WebSocketFrames, AHeaderAnnouncingTooMuchAllocatesNothingOfItsSize) {
    SilentConsoles silent;
    PairedClient client;
    // The eight length bytes give 2^63 - 1, the largest value a signed 64-bit integer can hold, so
    // adding a header size to it unchecked would overflow.
    const Bytes header = {0x82, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Fed byte by byte, the header has to be gathered in the carry, which is just where a buffer
    // of the announced size could be requested.
    EXPECT_TRUE(client.Feed(header, 1).empty());
    EXPECT_EQ(client.socket->m_state, 3);
    EXPECT_LE(client.socket->m_wsCarryCap, 64);
    EXPECT_EQ(ReadPolling(client.peer.Get(), 4, 1000), Bytes({0x88, 0x02, 0x03, 0xF1}));
}

TEST(WebSocketFrames, EncodingReportsTheSizeItNeedsAndMaskedFramesReadBack) {
    const Bytes message(1000, 0x5A);
    int64_t capacity = 100;
    EXPECT_FALSE(WebSocket_EncodeFrame(nullptr, &capacity, message.data(), 1000, true, false));
    // The needed size comes back through the same argument: 1000 bytes of payload, four of header,
    // as the length takes the two-byte form, and four of key. A null target is therefore a way to
    // ask for the size.
    EXPECT_EQ(capacity, 1000 + 4 + 4);
    // One byte short must fail as well, and again report 1008.
    Bytes frame(size_t(capacity) - 1);
    capacity = int64_t(frame.size());
    EXPECT_FALSE(WebSocket_EncodeFrame(frame.data(), &capacity, message.data(), 1000, true, false));
    EXPECT_EQ(capacity, 1008);
    frame.resize(1008);
    capacity = 1008;
    ASSERT_TRUE(WebSocket_EncodeFrame(frame.data(), &capacity, message.data(), 1000, true, true));
    EXPECT_EQ(frame[0], 0x81);
    EXPECT_EQ(frame[1], 0x80 | 126);
    PairedClient client;
    // Reading the frame back through the unpacker checks header, key and masking together, in
    // reads that do not line up with the frame's parts.
    const auto messages = client.Feed(frame, 7);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::string(1000, 'Z'));
    capacity = 0;
    // A negative length is refused and no size is asked for.
    EXPECT_FALSE(WebSocket_EncodeFrame(frame.data(), &capacity, message.data(), -1, false, false));
    EXPECT_EQ(capacity, 0);
}

int64_t StoppedClock() {
    return 1234567;
}

// With the clock stopped, a key derived from the time would come out the same in all eight rounds.
// Only one differing key is needed to pass, as chance repeats are allowed.
TEST(WebSocketFrames, MaskingKeysDoNotFollowTheClock) {
    TestClock_Install(&StoppedClock);
    // The destructor puts the clock back even when the assertion in the loop leaves the test
    // early.
    struct ClockBack {
        ~ClockBack() { TestClock_Remove(); }
    } clockBack;
    std::set<std::vector<uint8_t>> keys;
    for (int i = 0; i < 8; ++i) {
        uint8_t frame[16];
        int64_t capacity = sizeof frame;
        ASSERT_TRUE(WebSocket_EncodeFrame(frame, &capacity, "abcd", 4, true, false));
        // A payload of four bytes has a two-byte header, so the key lies in bytes 2 to 5.
        keys.insert(std::vector<uint8_t>(frame + 2, frame + 6));
    }
    EXPECT_GT(keys.size(), 1u) << "a stopped clock gives the same key every time";
}

TEST(WebSocketFrames, MaskingMatchesTheByteRuleAtEveryPhaseAndLength) {
    const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    // The lengths lie around 8 and 32, where masking done in wider blocks would have to change
    // over to single bytes. Zero must write nothing.
    for (int64_t length : {0, 1, 7, 8, 31, 32, 33, 100}) {
        // The phase says at which key byte the masking starts, as when a payload is continued
        // midway. With phase 3, byte 0 takes key[3] and byte 1 takes key[0].
        for (int64_t phase = 0; phase < 4; ++phase) {
            Bytes source(static_cast<size_t>(length));
            for (int64_t i = 0; i < length; ++i) source[size_t(i)] = uint8_t(i * 13);
            Bytes target(static_cast<size_t>(length));
            WebSocket_Mask(target.data(), source.data(), length, key, phase);
            for (int64_t i = 0; i < length; ++i)
                ASSERT_EQ(target[size_t(i)], uint8_t(source[size_t(i)] ^ key[(i + phase) % 4])) << length << " " << phase;
        }
    }
}

// Lines may end in a bare line feed, and "Upgrade" may be one entry among several in Connection.
// Header names are compared by case, so "upgrade" counts as not sent. Three rows stop right after
// a colon, where the value is empty and the buffer ends.
TEST(WebSocketUpgradeParse, HeaderLinesAreReadToTheirEnds) {
    const struct {
        std::string request;
        bool ok;
        std::string reasonOrKey;
    } cases[] = {
        {GoodRequest("abc"), true, "abc"},
        {"GET / HTTP/1.1\nUpgrade: websocket\nConnection: keep-alive, Upgrade\nSec-WebSocket-Key: k\n", true, "k"},
        {"GET / HTTP/1.1\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\nUpgrade:", false,
         "'Upgrade' is not 'websocket'"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\nConnection:", false,
         "'Connection' does not contain 'Upgrade'"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key:", false,
         "'Sec-WebSocket-Key' was not sent"},
        {"GET / HTTP/1.1\r\nupgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n", false,
         "'Upgrade' was not sent"},
        {"GET", false, "first packet isn't a HTTP request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The request in a block of its own size, so a read past its end is seen.
        std::vector<uint8_t> bytes(c.request.begin(), c.request.end());
        const WebSocketUpgradeRequest r = WebSocket_ParseUpgrade(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            // The key is taken by its length, as the request has no ending zero behind it.
            EXPECT_EQ(std::string(r.key, size_t(r.keyLength)), c.reasonOrKey);
        } else {
            EXPECT_STREQ(r.reason, c.reasonOrKey.c_str());
        }
    }
    // The extra byte holds the ending zero that the string comparison below relies on.
    char accept[kWebSocketAcceptLength + 1];
    WebSocket_AcceptValue(kSampleKey, int32_t(strlen(kSampleKey)), accept);
    EXPECT_STREQ(accept, kSampleAccept);
}

} // namespace

} // namespace web_socket_server_test
