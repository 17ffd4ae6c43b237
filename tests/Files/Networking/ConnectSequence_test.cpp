// The connect sequence of client sockets: blocking and asynchronous connects to servers of this
// process, to scripted POSIX peers (a silent listener, one that never greets, one that answers the
// upgrade as the case needs) and, for secure WebSocket addresses, to a TLS echo server in Python with
// a throw-away certificate for "localhost", trusted through SSL_CERT_FILE or not.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/RawWebSocketClient.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/WebSocketClientStreams.h"
#include "Files/Networking/WebSocketURL.h"
#include "Files/Networking/qxSocket.h"
#include "Platform/MemoryManager.h"
#include "support/ChildProcess.h"
#include "support/Environment.h"
#include "support/FakeResolver.h"
#include "support/LoopbackServers.h"
#include "support/LoopbackSockets.h"
#include "support/LoopbackTlsServer.h"
#include "support/RecordingConsoles.h"
#include "support/TempDir.h"

// posix_spawnp takes the child's environment as an argument; the Python server below gets this
// process's own.
extern char** environ;

namespace {

// Replaces "%d" in a message with the number.
std::string With(std::string text, int32_t number) {
    // Fills the first "%d" and no other. Text without one comes back unchanged, so a table can mix
    // lines that carry a socket number with lines that don't, such as "Socket timeout
    // connecting\n".
    const size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
    return text;
}

// A port with nothing listening on it.
int32_t ClosedPort() {
    // The number is copied out before the local listener is destroyed, so the caller gets a port
    // that was valid a moment ago and that no listener of this helper holds any more.
    LoopbackListener gone(false);
    return gone.port;
}

// Accepts one connection on a thread, reads the upgrade request and writes the answer the case
// makes of it; then holds the connection until the test lets it go.
class ScriptedUpgradePeer {
public:
    using Answer = std::function<std::string(const std::string& request)>;

    // The thread starts in the body, after the members that Run reads have been initialised. The
    // listener already exists by then, so Port() can be used as soon as the constructor returns,
    // and a client that connects before the thread reaches accept waits in the listen queue.
    explicit ScriptedUpgradePeer(Answer answer) : m_listener(false), m_answer(std::move(answer)) {
        m_thread = std::thread([this] { Run(); });
    }
    // The flag must be set before the join, because Run's last loop ends on nothing else. If no
    // client ever connected, the join waits for Run's poll to give up, at most 5 seconds.
    ~ScriptedUpgradePeer() {
        m_stop = true;
        m_thread.join();
    }
    int32_t Port() const { return m_listener.port; }
    // The request as read; call after the connect has ended.
    const std::string& Request() const { return m_request; }

private:
    // Runs on the peer's own thread, because a blocking ConnectWrap keeps the test's thread busy
    // until the answer has been written.
    void Run() {
        pollfd entry{m_listener.fd.Get(), POLLIN, 0};
        // Waiting with a limit keeps a case whose client never connects from hanging in accept;
        // the request then stays empty.
        if (poll(&entry, 1, 5000) != 1) return;
        ScopedFd peer(accept(m_listener.fd.Get(), nullptr, nullptr));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The blank line ends an HTTP request's headers. TCP may deliver them in several pieces,
        // so short reads are joined until it shows up; after 5 seconds the answer is made from
        // whatever has arrived.
        while (m_request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            const std::vector<uint8_t> got = ReadFor(peer.Get(), 1, 20);
            m_request.append(got.begin(), got.end());
        }
        // The request is not changed from here on. The connection then stays open, so what the
        // client reports comes from the answer and not from the peer hanging up.
        WriteAll(peer.Get(), TextBytes(m_answer(m_request)));
        while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // The thread is declared last so that the members it uses are constructed ahead of it.
    LoopbackListener m_listener;
    Answer m_answer;
    std::string m_request;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Takes the text between the header's name, 19 characters with its colon and space, and the end of
// that line. A request without the header gives an empty key.
std::string KeyOf(const std::string& request) {
    const size_t at = request.find("Sec-WebSocket-Key: ");
    if (at == std::string::npos) return "";
    return request.substr(at + 19, request.find("\r\n", at) - at - 19);
}

// Builds the answer a correct server gives: the accept value is worked out from the key in this
// very request, so a fixed text could not replace it. The buffer's extra zeroed byte ends the
// value as a C string.
std::string Upgraded(const std::string& request) {
    const std::string key = KeyOf(request);
    char accept[kWebSocketAcceptLength + 1] = {};
    WebSocket_AcceptValue(key.c_str(), int32_t(key.size()), accept);
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           std::string(accept) + "\r\n\r\n";
}

// Shared ground for the connect cases. A case makes a client with NewClient, calls ConnectWrap,
// then polls and looks through the gathered events: type 1 tells a server that a client logged in,
// type 3 carries data and type 4 is the result of an asynchronous connect. The blocking or
// asynchronous mode is a global, so it is put back to blocking on both sides of a case.
class ConnectTest : public LoopbackServerTest {
protected:
    void SetUp() override {
        LoopbackServerTest::SetUp();
        g_network_async_connect = false;
    }
    void TearDown() override {
        g_network_async_connect = false;
        LoopbackServerTest::TearDown();
        // Counted after the base fixture's tear-down, since several cases end without freeing
        // their sockets themselves.
        EXPECT_EQ(SSL_ContextUsers(), 0) << "no TLS stream outlives its case";
    }

    // A client socket as the builtins make it, in a slot of its own: its id.
    static int32_t NewClient(int32_t type) {
        // The slot comes first because the socket has to know its own id, which the messages and
        // events quote. Once the table entry is set, Socket_Get finds the socket; cases that loop
        // release it with FreeSocket.
        const int32_t id = SocketTable_Alloc();
        auto* socket = new qxSocket(type);
        socket->m_id = id;
        socket->AllocReceiveBuffer(kSocketReceiveBufferSize);
        SocketTable[id].socket = socket;
        return id;
    }
    // Stores a QX_MALLOC copy, terminating zero included. Call it before ConnectWrap, as the name
    // travels in the upgrade request.
    static void SetProtocol(int32_t id, const char* protocol) {
        qxSocket* socket = Socket_Get(id);
        const size_t length = strlen(protocol);
        socket->m_wsProtocol = static_cast<char*>(QX_MALLOC(length + 1));
        memcpy(socket->m_wsProtocol, protocol, length + 1);
    }
    // Polls until an event of the type arrives (or the poll's time passes), gathering every event.
    std::vector<NetworkEvent> PollForEvent(double type) {
        // Matches on the type alone, whichever socket the event belongs to, and also returns what
        // arrived before it. Callers therefore pick out their socket with Find, and must expect a
        // list without the event when the time ran out.
        std::vector<NetworkEvent> events;
        PollNetworkUntil([&] {
            for (NetworkEvent& e : PumpNetworkEvents()) events.push_back(e);
            for (const NetworkEvent& e : events) {
                // The key is looked for first because at() throws when it is missing.
                if (e.numbers.count("type") != 0 && e.numbers.at("type") == type) return true;
            }
            return false;
        });
        return events;
    }
    // Polls until the socket's connect result arrives: its "succeeded", or -1 when none came.
    double ConnectResult(int32_t id) {
        // The three outcomes stay apart: 1 for connected, 0 for a failure that was reported, -1
        // for no report at all. A plain 0 for silence would let a lost event pass as an expected
        // failure.
        const std::vector<NetworkEvent> events = PollForEvent(4);
        const NetworkEvent* result = Find(events, 4, id);
        return result != nullptr ? result->numbers.at("succeeded") : -1.0;
    }
    // The result points into the caller's vector, so it holds only until that vector is changed,
    // cleared or destroyed.
    static const NetworkEvent* Find(const std::vector<NetworkEvent>& events, double type, int32_t id) {
        for (const NetworkEvent& e : events) {
            if (e.numbers.count("type") != 0 && e.numbers.at("type") == type && e.numbers.count("id") != 0 &&
                e.numbers.at("id") == double(id))
                return &e;
        }
        return nullptr;
    }
};

TEST_F(ConnectTest, ABlockingConnectShakesHandsWithAServerOfThisProcess) {
    // The last arguments here and in ConnectWrap are opposites: a server opened with false is met
    // by a client that asks for the handshake with true. The next case pairs true with false and
    // does without the handshake.
    const int32_t server = OpenServer(eSocketType_tcp, 4, false);
    const int32_t id = NewClient(eSocketType_tcp);
    // Served while the client waits, the server answers at once; a fault fails soon, not in 50 s.
    g_network_connect_timeout = 5000;
    RecordingConsoles consoles;
    ASSERT_EQ(Socket_Get(id)->ConnectWrap("localhost", PortOf(server), true), 0) << consoles.Text();
    // The IPv4 loopback address is shown in its IPv4-mapped IPv6 form.
    EXPECT_EQ(consoles.Count("Client address is ::ffff:127.0.0.1\n"), 1u);
    EXPECT_EQ(consoles.Count(With("Socket(%d): Handshake completed.\n", id)), 1u) << consoles.Text();
    EXPECT_EQ(Socket_Get(id)->m_port, PortOf(server));

    const Bytes payload = TextBytes("after the handshake");
    // The result counts 12 bytes on top of the payload, here 19 + 12 = 31, while the event checked
    // below carries the payload alone.
    ASSERT_EQ(Socket_Get(id)->SendPacket(payload.data(), int32_t(payload.size())), int32_t(payload.size() + 12));
    // Waiting for the data also gathers the login that came before it. The login is reported under
    // the listening server's id, the data under the id of the server's socket for this client.
    const std::vector<NetworkEvent> events = PollForEvent(3);
    ASSERT_EQ(Clients(server).size(), 1u);
    const NetworkEvent* connected = Find(events, 1, server);
    ASSERT_NE(connected, nullptr) << "the server saw a client log in";
    const NetworkEvent* data = Find(events, 3, Clients(server)[0]);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->bytes, payload);
}

TEST_F(ConnectTest, AConnectByNameResolvesItThroughTheResolverTable) {
    // Only game.test is in the table, so the second name fails in the lookup, before there is an
    // address to connect to.
    ScopedFakeResolver resolver({{"game.test", "127.0.0.1"}});
    const int32_t server = OpenServer(eSocketType_tcp, 4, true);
    g_network_connect_timeout = 5000;
    const struct {
        const char* host;
        // A failed lookup hands back the resolver's own error code instead of the -1 of a refused
        // connection.
        int32_t result;
        const char* line; // printed once
    } cases[] = {
        {"game.test", 0, "Client address is ::ffff:127.0.0.1\n"},
        {"no-such-host.test", EAI_NONAME, "getaddrinfo(no-such-host.test) - failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const int32_t id = NewClient(eSocketType_tcp);
        RecordingConsoles consoles;
        EXPECT_EQ(Socket_Get(id)->ConnectWrap(c.host, PortOf(server), false), c.result) << consoles.Text();
        EXPECT_EQ(consoles.Count(c.line), 1u) << consoles.Text();
        // Exactly one question per connect. The list of questions grows over both cases, but each
        // case counts a name of its own.
        EXPECT_EQ(std::count(resolver.Asked().begin(), resolver.Asked().end(), c.host), 1);
    }
    // Without a handshake the client's connect can end before the server has accepted it, hence
    // the polling. The count stays at one because the failed lookup never reached the server.
    EXPECT_TRUE(PollNetworkUntil([&] { return Clients(server).size() == 1; })) << "the named server was reached";
}

TEST_F(ConnectTest, AClosedPortFailsAndTheNextConnectOpensANewDescriptor) {
    const int32_t port = ClosedPort();
    const int32_t id = NewClient(eSocketType_tcp);
    // Both connects use this one socket object, so the second shows that a failure leaves it fit
    // for another try.
    qxSocket* socket = Socket_Get(id);
    {
        RecordingConsoles consoles;
        EXPECT_EQ(socket->ConnectWrap("127.0.0.1", port, true), -1);
        EXPECT_EQ(consoles.Count(With("Socket(%d): Connection to 127.0.0.1 failed: Connection refused\n", id)), 1u)
            << consoles.Text();
        EXPECT_EQ(consoles.Count("Socket ConnectWrap failed error:-1\n"), 1u);
        // The failed connect has closed its descriptor, which is why the second one below must
        // open a new one.
        EXPECT_EQ(socket->m_socket, -1);
    }
    const int32_t server = OpenServer(eSocketType_tcp, 4, false);
    RecordingConsoles consoles;
    EXPECT_EQ(socket->ConnectWrap("127.0.0.1", PortOf(server), false), 0);
    EXPECT_GE(socket->m_socket, 0);
    // The number in this line is the descriptor, unlike the slot id quoted by the failure message
    // above.
    EXPECT_EQ(consoles.Count(With("Socket(%d): Synchronous connection completed\n", socket->m_socket)), 1u);
}

// Crosses the two modes with the two stages that can stall. A blocking connect reports the stall
// in its result, -5 for the TCP stage and -1 for the handshake; an asynchronous one returns 0 at
// once and reports failure later through an event.
TEST_F(ConnectTest, EachStageFailsAtTheConnectTimeOutBothWays) {
    const struct {
        const char* name;
        bool async;
        bool silent; // no answer to the TCP connect; else connected but never greeted
        int32_t result;
        // Lines ending in "(start=" are just the beginning of the message, since the times that
        // follow differ from run to run.
        std::string line;
    } cases[] = {
        {"blocking, silent", false, true, -5, "Socket timeout connecting\n"},
        {"asynchronous, silent", true, true, 0, "Socket(%d): Socket connection timed out (start="},
        {"blocking, never greets", false, false, -1, "Socket(%d): Handshake step 1 timed out (start="},
        {"asynchronous, never greets", true, false, 0, "Socket(%d): Handshake step 1 timed out (start="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_network_connect_timeout = 300;
        g_network_async_connect = c.async;
        // Nobody accepts on this listener. When it is not silent the system still completes the
        // TCP connection for it, so the client gets past the first stage and then waits for a
        // greeting that never comes.
        LoopbackListener peer(c.silent);
        const int32_t id = NewClient(eSocketType_tcp);
        RecordingConsoles consoles;
        EXPECT_EQ(Socket_Get(id)->ConnectWrap("127.0.0.1", peer.port, true), c.result);
        // The mode has to be set only while ConnectWrap runs; the connect then goes on in the
        // polls without it.
        g_network_async_connect = false;
        if (c.async) {
            EXPECT_EQ(ConnectResult(id), 0.0) << consoles.Text();
        }
        EXPECT_EQ(consoles.Count(With(c.line, id)), 1u) << consoles.Text();
        if (c.result == -5) {
            EXPECT_EQ(consoles.Count("Socket ConnectWrap failed error:-5\n"), 1u);
        }
        const qxSocket* socket = Socket_Get(id);
        EXPECT_EQ(socket->m_socket, -1) << "a failed stage closes the descriptor";
        // The sum is a short way to ask that none of the three stage flags is still set.
        EXPECT_EQ(socket->m_connecting + socket->m_wsConnecting + socket->m_handshaking, 0);
        FreeSocket(id);
    }
}

// Follows the stage flags poll by poll. A plain TCP client goes from "100" (connecting) to "001"
// (game handshake) and ends at "000"; a WebSocket client has the upgrade, "010", in between.
TEST_F(ConnectTest, AnAsynchronousConnectPostsItsResultOnceItsStagesEndInOrder) {
    const struct {
        int32_t type;
        const char* address;
        std::vector<std::string> stages; // connecting, WebSocket, handshake flags after each poll
    } cases[] = {
        {eSocketType_tcp, "127.0.0.1", {"100", "001", "000"}},
        {eSocketType_ws, "ws://127.0.0.1/game", {"100", "010", "001", "000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const int32_t server = OpenServer(c.type, 4, false);
        const int32_t id = NewClient(c.type);
        qxSocket* socket = Socket_Get(id);
        g_network_async_connect = true;
        RecordingConsoles consoles;
        ASSERT_EQ(socket->ConnectWrap(c.address, PortOf(server), true), 0);
        g_network_async_connect = false;
        EXPECT_EQ(consoles.Count(With("ConnectWrap with g_network_async_connect setting handshake state to 1 %d\n", id)),
                  1u);
        const auto flags = [&] {
            return std::to_string(socket->m_connecting) + std::to_string(socket->m_wsConnecting) +
                   std::to_string(socket->m_handshaking);
        };
        // Starts with the state ConnectWrap left behind. Later samples are added only when they
        // differ from the last one, so the number of polls a stage takes does not matter, but two
        // stages passed between samples would leave one out and fail the comparison.
        std::vector<std::string> stages{flags()};
        std::vector<NetworkEvent> events;
        int32_t refusedSends = 0;
        PollNetworkUntil([&] {
            if (flags() != stages.back()) stages.push_back(flags());
            // Nothing goes out ahead of the handshake, which the server would take for its answer.
            if (flags() != "000" && socket->SendWebSocketMessage("early", 5, true, false) == -1) ++refusedSends;
            for (NetworkEvent& e : PumpNetworkEvents()) events.push_back(e);
            return Find(events, 4, id) != nullptr;
        });
        // Picks up a change made after the last sample inside the loop.
        if (flags() != stages.back()) stages.push_back(flags());
        EXPECT_EQ(stages, c.stages);
        // Shows that the early sends were really tried while a stage was open; with no refusal
        // counted, the check in the loop would have proved nothing.
        EXPECT_GE(refusedSends, 1);
        const NetworkEvent* result = Find(events, 4, id);
        ASSERT_NE(result, nullptr) << consoles.Text();
        EXPECT_EQ(result->numbers.at("socket"), double(id));
        EXPECT_EQ(result->numbers.at("succeeded"), 1.0);
        EXPECT_EQ(result->numbers.at("port"), double(PortOf(server)));
        EXPECT_EQ(result->texts.at("ip"), "::ffff:127.0.0.1");
        EXPECT_NE(Find(events, 1, server), nullptr) << "the server logged the client in";
        FreeSocket(id);
        FreeSocket(server);
    }
}

TEST_F(ConnectTest, WebSocketMessagesCarryPacketsBothWaysAfterABlockingConnect) {
    const int32_t server = OpenServer(eSocketType_ws, 4, false);
    const int32_t id = NewClient(eSocketType_ws);
    qxSocket* socket = Socket_Get(id);
    g_network_connect_timeout = 5000;
    RecordingConsoles consoles;
    ASSERT_EQ(socket->ConnectWrap("ws://localhost/game", PortOf(server), true), 0) << consoles.Text();
    EXPECT_EQ(consoles.Count(With("Socket(%d): Waiting for synchronous connection to localhost to complete...\n", id)),
              1u);
    EXPECT_EQ(consoles.Count(With("Socket(%d): Handshake completed.\n", id)), 1u) << consoles.Text();
    EXPECT_EQ(socket->m_wsConnecting, 0);

    const Bytes up = TextBytes("from the client");
    // With true as the third argument the bytes are wrapped as a packet first, yet the result
    // counts the payload alone, unlike SendPacket. The last argument chooses a text message: false
    // here arrives as message_type 1, true further down as 2.
    ASSERT_EQ(socket->SendWebSocketMessage(up.data(), int32_t(up.size()), true, false), int32_t(up.size()));
    std::vector<NetworkEvent> events = PollForEvent(3);
    ASSERT_EQ(Clients(server).size(), 1u);
    const int32_t serverSide = Clients(server)[0];
    const NetworkEvent* got = Find(events, 3, serverSide);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->bytes, up);
    EXPECT_EQ(got->numbers.at("message_type"), 1.0);

    // Two packets in one text message both arrive, each with the message's type.
    const Bytes first = FramedPacket(TextBytes("one"));
    Bytes both = first;
    // At 70,000 bytes the packet is past the 65,535 that a WebSocket frame's 16-bit length can
    // hold, so the message needs the 64-bit form.
    const Bytes second = FramedPacket(Bytes(70000, 'd'));
    both.insert(both.end(), second.begin(), second.end());
    // Both packets are framed already, so the third argument is false; wrapping them again would
    // turn the pair into the payload of one packet.
    ASSERT_EQ(Socket_Get(serverSide)->SendWebSocketMessage(both.data(), int32_t(both.size()), false, true),
              int32_t(both.size()));
    // Clearing leaves only what the client receives from now on, and ends the life of the pointers
    // Find returned. The loop then waits for a count, as PollForEvent could stop after the first
    // of the two packets.
    events.clear();
    PollNetworkUntil([&] {
        for (NetworkEvent& e : PumpNetworkEvents()) events.push_back(e);
        return events.size() >= 2;
    });
    ASSERT_EQ(events.size(), 2u) << consoles.Text();
    EXPECT_EQ(events[0].bytes, TextBytes("one"));
    EXPECT_EQ(events[1].bytes, Bytes(70000, 'd'));
    for (const NetworkEvent& e : events) {
        EXPECT_EQ(e.numbers.at("id"), double(id));
        EXPECT_EQ(e.numbers.at("message_type"), 2.0);
    }

    // A message that holds no packet is dropped with a warning.
    const Bytes junk = TextBytes("not a packet at all");
    // Sent unwrapped, so the receiver gets a valid WebSocket message whose content is not a
    // packet.
    ASSERT_EQ(Socket_Get(serverSide)->SendWebSocketMessage(junk.data(), int32_t(junk.size()), false, false),
              int32_t(junk.size()));
    consoles.Clear();
    PollNetworkUntil([&] { return consoles.Count("Got a WebSocket message, but UnpackMVS() didn't like it, dropping!\n") > 0; });
    EXPECT_EQ(consoles.Count("Got a WebSocket message, but UnpackMVS() didn't like it, dropping!\n"), 1u);
    // The dropped message must not raise an event either.
    EXPECT_TRUE(PumpNetworkEvents().empty());
}

TEST_F(ConnectTest, TheUpgradeTakesItsPortAndSchemeFromTheArguments) {
    const struct {
        const char* name;
        int32_t type;
        std::string address; // "%P" stands for the peer's port
        // A port argument wins over the one in the address: the first case names port 1 and still
        // reaches the peer. When it is false, 0 is passed and the port comes from the address,
        // which in that case also has no scheme and no path and is asked for as "/".
        bool portArgument;
        const char* protocol;
        bool good;
        std::string expectedRequestStart;
        // Looked for in the request when the upgrade is good, and in the console output when it is
        // refused.
        std::string expectedLine;
    } cases[] = {
        {"port argument", eSocketType_ws, "ws://localhost:1/x", true, nullptr, true, "GET /x HTTP/1.1\r\nHost: localhost:%P\r\n", ""},
        {"port of the address", eSocketType_ws, "localhost:%P", false, "chat", true, "GET / HTTP/1.1\r\nHost: localhost:%P\r\n",
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: chat\r\n\r\n"},
        {"wrong accept", eSocketType_ws, "ws://localhost/", true, nullptr, false, "GET / HTTP/1.1\r\n",
         "'Sec-WebSocket-Accept' does not match the key"},
        {"refused with a body", eSocketType_ws, "ws://localhost/", true, nullptr, false, "GET / HTTP/1.1\r\n",
         "Socket(%d): HTTP/1.1 404 Not Found\nSocket(%d): no game\nSocket(%d): here\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A std::string makes the comparisons below compare text and not pointers. The peer's
        // thread reads it by reference, so it is declared before the peer and outlives the join in
        // the peer's destructor.
        const std::string name = c.name;
        ScriptedUpgradePeer peer([&](const std::string& request) {
            // The right value depends on the key the client sent, so this fixed one does not match
            // although the status line is a success.
            if (name == "wrong accept")
                return std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: x3JJHMbDL1EzLkh9GBhXDw==\r\n\r\n");
            // The body is 7 + 1 + 4 = 12 characters, as Content-Length says. Its two lines are
            // expected on the console one by one, each with the socket's prefix, straight after
            // the status line.
            if (name == "refused with a body")
                return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\nno game\nhere");
            return Upgraded(request);
        });
        // Replaces every "%P", and is defined after the peer because the port is known only once
        // that is listening.
        const auto port = [&](std::string text) {
            for (size_t at = text.find("%P"); at != std::string::npos; at = text.find("%P"))
                text.replace(at, 2, std::to_string(peer.Port()));
            return text;
        };
        const int32_t id = NewClient(c.type);
        if (c.protocol != nullptr) SetProtocol(id, c.protocol);
        RecordingConsoles consoles;
        const int32_t result = Socket_Get(id)->ConnectWrap(port(c.address).c_str(), c.portArgument ? peer.Port() : 0, false);
        EXPECT_EQ(result, c.good ? 0 : -1) << consoles.Text();
        // rfind with position 0 can match only at the very start, which makes this a "begins with"
        // test.
        EXPECT_EQ(peer.Request().rfind(port(c.expectedRequestStart), 0), 0u) << peer.Request();
        EXPECT_EQ(Socket_Get(id)->m_port, peer.Port());
        if (c.good) {
            EXPECT_NE(peer.Request().find(port(c.expectedLine)), std::string::npos) << peer.Request();
            // As with plain TCP, this line quotes the descriptor and not the id.
            EXPECT_EQ(consoles.Count(With("Socket(%d): Synchronous connection completed\n", Socket_Get(id)->m_socket)), 1u);
        } else if (name == "refused with a body") {
            // This text holds several "%d", of which With would fill only the first.
            std::string lines = c.expectedLine;
            for (size_t at = lines.find("%d"); at != std::string::npos; at = lines.find("%d"))
                lines.replace(at, 2, std::to_string(id));
            EXPECT_EQ(consoles.Count(lines), 1u) << consoles.Text();
        } else {
            EXPECT_EQ(consoles.Count(c.expectedLine), 1u) << consoles.Text();
        }
        // A refused upgrade has to give up both the descriptor and the WebSocket stream.
        if (!c.good) {
            EXPECT_EQ(Socket_Get(id)->m_socket, -1);
            EXPECT_EQ(Socket_Get(id)->WebSocketClient(), nullptr);
        }
        FreeSocket(id);
    }
}

TEST_F(ConnectTest, BadAddressesAreRefusedAndAnInsecureOneIsUpgradedOnASecureSocket) {
    // Covers a foreign scheme, missing hosts, ports that are empty, not a number, past 65,535 or
    // too long for an integer, and characters that must not get into the request, such as a line
    // break that would start another header.
    for (const char* address : {"http://h", "ws://", "ws://:80", "ws://h:99999", "ws://h:", "ws://h:80x", "ws://h x",
                                "ws://h/\r\nX: y", "ws://h:99999999999999999999999999"}) {
        SCOPED_TRACE(address);
        const int32_t id = NewClient(eSocketType_ws);
        RecordingConsoles consoles;
        EXPECT_EQ(Socket_Get(id)->ConnectWrap(address, 0, true), -1);
        // Comparing the whole output shows that the address was turned down before any lookup or
        // connect had printed a line.
        EXPECT_EQ(consoles.Text(), "Unable to parse WebSocket URL '" + std::string(address) + "'\n");
        EXPECT_EQ(Socket_Get(id)->m_socket, -1);
        FreeSocket(id);
    }
    const int32_t id = NewClient(eSocketType_ws);
    RecordingConsoles refused;
    EXPECT_EQ(Socket_Get(id)->ConnectWrap("ws://h/", 70000, true), -1) << "a port argument past 65,535";
    EXPECT_EQ(refused.Text(), "Unable to parse WebSocket URL 'ws://h/'\n");

    // Nothing answers on 443 here, so the connect fails after the upgrade was made.
    g_network_connect_timeout = 300;
    const int32_t secure = NewClient(eSocketType_wss);
    RecordingConsoles consoles;
    EXPECT_EQ(Socket_Get(secure)->ConnectWrap("ws://127.0.0.1", 0, false), -1);
    EXPECT_EQ(consoles.Count("Socket type is eSocketType_wss, but URL (ws://127.0.0.1) is insecure - upgrading to "
                             "wss://\n"),
              1u);
    EXPECT_EQ(consoles.Count("Client address is ::ffff:127.0.0.1\n"), 1u);
    // 443 is the default port of wss, where ws has 80, so the scheme was changed before the
    // default port was chosen.
    EXPECT_EQ(Socket_Get(secure)->m_port, 443);
    EXPECT_EQ(Socket_Get(secure)->m_url->secure, 1);
}

// ---- secure WebSocket connects to the Python echo server ----

std::string ServerScript() {
    // The environment variable names the root of the tests. Without it the script is sought beside
    // this source file, by the path the compiler was given, which works only while the source tree
    // is still there.
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    if (sources != nullptr) return std::string(sources) + "/Files/Networking/wss_echo_server.py";
    return (std::filesystem::path(__FILE__).parent_path() / "wss_echo_server.py").string();
}

// The echo server as a child process: started with the certificate, its port read from its first
// line; it ends when its standard input closes (and is killed if it has not ended soon after).
class PythonWssServer {
public:
    // Failures are kept in the error text with the port left at 0, and the fixture's SetUp turns
    // them into a failed assertion.
    PythonWssServer(const std::string& cert, const std::string& key) {
        int in[2];
        int out[2];
        // Close-on-exec keeps the child from inheriting the pipe's spare ends. If it held a copy
        // of the write end of its own standard input, closing ours would never look like the end
        // of input to it. The copies made by adddup2 onto 0 and 1 do not carry the flag and
        // survive the exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            m_error = "no pipes";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = ServerScript();
        const char* argv[] = {TestPython(), script.c_str(), cert.c_str(), key.c_str(), nullptr};
        // The error number is the return value, not errno, hence strerror(spawned) below.
        const int spawned =
            posix_spawnp(&m_pid, TestPython(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // While this process still held the write end, the read below could not see the end of
        // output from a child that died early.
        close(out[1]);
        // Stays open for the object's life, since closing it is the signal for the server to end.
        m_input = in[1];
        // Closed when the constructor returns, so the port line is all that is ever read from the
        // server.
        ScopedFd output(out[0]);
        if (spawned != 0) {
            // The pid is not meaningful after a failed spawn; -1 makes the destructor skip the
            // waiting and the kill.
            m_pid = -1;
            m_error = std::string("python3 could not start: ") + strerror(spawned);
            return;
        }
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls in slices of 100 ms so that the 20 second limit is noticed even when nothing is
        // printed. A read of 0 bytes means the child has closed its output, and waiting longer
        // would be pointless.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{output.Get(), POLLIN, 0};
            if (poll(&entry, 1, 100) != 1) continue;
            char bytes[64];
            const ssize_t n = read(output.Get(), bytes, sizeof bytes);
            if (n <= 0) break;
            line.append(bytes, size_t(n));
        }
        // Skips the 5 characters of "port ", so "port 4433" gives 4433. Text that is no number
        // gives 0, which the next line reports as an error.
        if (line.rfind("port ", 0) == 0) m_port = atoi(line.c_str() + 5);
        if (m_port <= 0) m_error = "the echo server printed no port: '" + line + "'";
    }
    ~PythonWssServer() {
        if (m_input >= 0) close(m_input);
        // Must come before the kill: to that call a pid of -1 means every process it may signal,
        // and 0 the whole process group.
        if (m_pid <= 0) return;
        // 500 tries of 10 ms give the child about 5 seconds to end by itself. Either waitpid also
        // collects its exit status, so no zombie is left.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // A copy would close the same descriptor and wait for the same child a second time.
    PythonWssServer(const PythonWssServer&) = delete;
    PythonWssServer& operator=(const PythonWssServer&) = delete;

    int32_t Port() const { return m_port; }
    const std::string& Error() const { return m_error; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int32_t m_port = 0;
    std::string m_error;
};

// Sets SSL_CERT_FILE for the object's life; the default verify paths of a new context read it.
class TrustFile {
public:
    // The old value is saved in the initialiser, before setenv overwrites it. Create the object
    // ahead of the connect whose context should read the file.
    explicit TrustFile(const std::string& path) : m_old(GetEnv("SSL_CERT_FILE")) { setenv("SSL_CERT_FILE", path.c_str(), 1); }
    ~TrustFile() { RestoreEnv("SSL_CERT_FILE", m_old); }
    TrustFile(const TrustFile&) = delete;
    TrustFile& operator=(const TrustFile&) = delete;

private:
    // Optional, so that a variable that was not set can be told from one set to an empty text.
    std::optional<std::string> m_old;
};

// The certificate and the echo server are made once for the suite (starting Python is slow on a
// busy machine); every case makes its own sockets, streams and trust setting.
class SecureConnectTest : public ConnectTest {
protected:
    // Nothing is asserted here: a certificate error is kept in s_made and a server error in the
    // server object, and SetUp checks both for every case. The server is started only when the
    // certificate could be made.
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        s_cert = s_dir->File("cert.pem");
        s_empty = s_dir->File("empty.pem");
        s_made = MakeThrowAwayCertificate(s_dir->File("key.pem"), s_cert, "localhost", "DNS:localhost");
        // A trust file with no certificates in it makes the server's own one untrusted.
        WriteWholeFile(s_empty, "");
        if (s_made.empty()) s_server = new PythonWssServer(s_cert, s_dir->File("key.pem"));
    }
    static void TearDownTestSuite() {
        // The server goes first, as its certificate and key lie in the directory deleted next.
        delete s_server;
        s_server = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        ConnectTest::SetUp();
        // A fatal failure in the base SetUp leaves only that function, so it has to be asked about
        // here before going on.
        if (HasFatalFailure()) return;
        ASSERT_EQ(s_made, "");
        ASSERT_NE(s_server, nullptr);
        ASSERT_GT(s_server->Port(), 0) << "the echo server must start: " << s_server->Error();
        m_cert = s_cert;
        m_empty = s_empty;
    }

    // Sends a packet through the client and polls until it comes back: its bytes, or empty.
    Bytes Echo(int32_t id, const Bytes& payload) {
        // A wrong send result is noted but does not stop the helper. When no echo arrives the
        // result is empty, which differs from the payloads the cases send.
        EXPECT_EQ(Socket_Get(id)->SendWebSocketMessage(payload.data(), int32_t(payload.size()), true, false),
                  int32_t(payload.size()));
        const std::vector<NetworkEvent> events = PollForEvent(3);
        const NetworkEvent* echoed = Find(events, 3, id);
        return echoed != nullptr ? echoed->bytes : Bytes{};
    }

    // The server must be running, since its port goes into the address. Passing another host
    // reaches the same server and changes only what its certificate is checked against.
    static std::string Address(const char* host) {
        return "wss://" + std::string(host) + ":" + std::to_string(s_server->Port()) + "/echo";
    }

    static inline TempDir* s_dir = nullptr;
    static inline std::string s_cert;
    static inline std::string s_empty;
    static inline std::string s_made;
    static inline PythonWssServer* s_server = nullptr;
    std::string m_cert;
    std::string m_empty;
};

TEST_F(SecureConnectTest, ATrustedServerNamedInItsCertificateConnectsBothWaysAndEchoes) {
    TrustFile trust(m_cert);
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "blocking");
        const int32_t id = NewClient(eSocketType_wss);
        RecordingConsoles consoles;
        g_network_async_connect = async;
        // No game handshake is asked for, because the peer is a plain echo server; the connect is
        // complete once the WebSocket upgrade is.
        ASSERT_EQ(Socket_Get(id)->ConnectWrap(Address("localhost").c_str(), 0, false), 0) << consoles.Text();
        g_network_async_connect = false;
        if (async) {
            EXPECT_EQ(ConnectResult(id), 1.0) << consoles.Text();
        }
        // The connected stream holds the one use of the TLS context, and the count after
        // FreeSocket shows that it was given back.
        EXPECT_EQ(SSL_ContextUsers(), 1);
        const Bytes payload = TextBytes(async ? "echo after a background connect" : "echo after a blocking connect");
        EXPECT_EQ(Echo(id, payload), payload) << consoles.Text();
        FreeSocket(id);
        EXPECT_EQ(SSL_ContextUsers(), 0);
    }
}

// The two ways to fail are kept apart: in the first case the certificate is trusted but names
// another host, in the second the name fits and the certificate is unknown. Both must end the same
// way for the caller, as -1 when blocking and as a result event of 0 when asynchronous.
TEST_F(SecureConnectTest, AConnectThatCannotBeTrustedFails) {
    const struct {
        const char* name;
        bool trusted;
        const char* host;
        std::vector<std::string> lines;
    } cases[] = {
        {"address not in the certificate", true, "127.0.0.1", {"Socket(%d): Server certificate did not match hostname.\n"}},
        {"untrusted", false, "localhost", {"Socket(%d): SSL handshake failed.\n", "certificate verify failed"}},
    };
    for (const auto& c : cases) {
        for (const bool async : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (async ? ", asynchronous" : ", blocking"));
            TrustFile trust(c.trusted ? m_cert : m_empty);
            const int32_t id = NewClient(eSocketType_wss);
            RecordingConsoles consoles;
            g_network_async_connect = async;
            EXPECT_EQ(Socket_Get(id)->ConnectWrap(Address(c.host).c_str(), 0, false), async ? 0 : -1);
            g_network_async_connect = false;
            if (async) {
                EXPECT_EQ(ConnectResult(id), 0.0) << consoles.Text();
            }
            for (const std::string& line : c.lines) EXPECT_EQ(consoles.Count(With(line, id)), 1u) << consoles.Text();
            EXPECT_EQ(Socket_Get(id)->WebSocketClient(), nullptr);
            EXPECT_EQ(Socket_Get(id)->m_socket, -1);
            // Checked before FreeSocket, so it is the failed connect itself that has let go of its
            // stream.
            EXPECT_EQ(SSL_ContextUsers(), 0) << "the failed stream is gone";
            FreeSocket(id);
        }
    }
}

TEST_F(SecureConnectTest, ATlsPeerThatNeverAnswersFailsAtTheConnectTimeOut) {
    TrustFile trust(m_cert);
    g_network_connect_timeout = 300;
    // The system completes the TCP connection, but nobody accepts it or answers the TLS greeting.
    // One listener does for both passes, as their connections just wait in its queue.
    LoopbackListener quiet(false);
    const std::string address = "wss://localhost:" + std::to_string(quiet.port) + "/";
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "blocking");
        const int32_t id = NewClient(eSocketType_wss);
        RecordingConsoles consoles;
        g_network_async_connect = async;
        EXPECT_EQ(Socket_Get(id)->ConnectWrap(address.c_str(), 0, false), async ? 0 : -1);
        g_network_async_connect = false;
        if (async) {
            EXPECT_EQ(ConnectResult(id), 0.0) << consoles.Text();
        }
        // The connect's own time-out or the TLS handshake's, whichever is seen first: both run from the
        // start of this connect.
        EXPECT_EQ(consoles.Count(With("Socket(%d): WebSocket connection timed out (start=", id)) +
                      consoles.Count(With("Socket(%d): SSL handshake expired (start=", id)),
                  1u)
            << consoles.Text();
        EXPECT_EQ(SSL_ContextUsers(), 0);
        FreeSocket(id);
    }
}

} // namespace
