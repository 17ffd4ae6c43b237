// The network builtins called as scripts call them, in one process over loopback: servers of this
// process and plain POSIX peers (listeners, UDP sockets) on ports the system chooses. What each
// builtin gives, what it raises and prints, and what reaches the peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/Function/Function_Network.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxServer.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/FakeResolver.h"
#include "support/LoopbackServers.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Six distinct bytes, so a shifted or cut payload shows. Their count keeps results easy to read: a
// send that counts the payload alone gives 6, and one that counts the 12-byte packet header gives
// 12 + 6 = 18.
const Bytes kSix = {'a', 'b', 'c', 'd', 'e', 'f'};

// The result belongs to the caller, which has to release it: NetworkReal and the resolve tests
// hand it to a Take function, and Raised destroys it.
RValue Network(const char* name, std::vector<RValue> args) {
    return CallRegistered(Function_Network_Register, "network_create_socket", name, std::move(args));
}

double NetworkReal(const char* name, std::vector<RValue> args) {
    return TakeReal(Network(name, std::move(args)));
}

// The message the call raised, nothing when it raised none.
std::optional<std::string> Raised(const char* name, std::vector<RValue> args) {
    // The arguments are moved out of the captured vector, so the lambda is good for a single run.
    // A call that raises nothing still returns a value, which is destroyed here.
    return CaptureScriptError([&] { RValue r = Network(name, std::move(args)); RValue_Destroy(&r); });
}

// The result a raising call leaves when errors are suppressed (the call then goes on past the raise).
double SuppressedReal(const char* name, std::vector<RValue> args) {
    // The guard has to exist before the call and be asked before it goes out of scope. A call that
    // raises nothing fails the test under the builtin's name, but its result is returned all the
    // same.
    ScopedSuppressErrors quiet;
    const double result = NetworkReal(name, std::move(args));
    EXPECT_TRUE(quiet.Raised()) << name;
    return result;
}

RValue BufferHandle(int32_t index) {
    return Ref(REFTYPE_BUFFER, index);
}

// True when another thread can take "SocketMutex" now. A builtin that left it held would block the
// other thread; the main thread then lets go of it so the test can report and go on.
bool SocketLockFree() {
    // The try has to come from a second thread: a mutex that lets its own holder in again would
    // tell the calling thread nothing.
    auto other = std::async(std::launch::async, [] {
        SocketMutex_Lock();
        SocketMutex_Unlock();
    });
    // A future from std::async waits for its thread when it is destroyed, so returning false
    // straight after the five seconds would hang. The loop below unlocks about once a millisecond
    // until the other thread is through, which also copes with a lock taken several times over.
    if (other.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
    while (other.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) SocketMutex_Unlock();
    return false;
}

// Counts servers and client sockets alike, and also slots taken by SocketTable_Alloc with nothing
// in them yet.
int32_t InUse() {
    int32_t n = 0;
    for (const SocketSlot& slot : SocketTable) n += slot.inUse != 0 ? 1 : 0;
    return n;
}

// Bytes waiting on a descriptor.
int Waiting(int fd) {
    // Starting from zero makes a failed ioctl read as nothing waiting.
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// Gives a test an empty socket table, no pending asynchronous requests and the two connect
// settings at 50000 and false, and restores that state afterwards, since the table and the
// settings are globals shared by the whole process. The helpers go through the builtins where they
// can and read SocketTable directly for what scripts cannot see, such as a listener's port.
class NetworkBuiltinsTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, while TearDown still runs.
    void SetUp() override {
        const std::string why = DualStackUnavailableReason();
        ASSERT_TRUE(why.empty()) << "loopback sockets cannot start: " << why;
        // Registering marks the slots of the socket table free, so if it is still to happen it
        // must happen here and not in the middle of a test that already holds sockets.
        ASSERT_NE(RegisteredEntry("network_create_socket", Function_Network_Register), nullptr);
        Socket_FreeAll();
        Async_FreeAll();
        g_network_connect_timeout = 50000;
        g_network_async_connect = false;
    }
    void TearDown() override {
        // Runs after a failed test as well, so test bodies may stop at any assertion without
        // cleaning up their sockets or buffers.
        Socket_FreeAll();
        Async_FreeAll();
        for (int32_t b : m_buffers) Buffer_Free(b);
        g_network_connect_timeout = 50000;
        g_network_async_connect = false;
    }

    // A fixed buffer of the bytes (its size is theirs).
    int32_t MakeBuffer(const Bytes& bytes) {
        // Fixed size and an alignment of 1 keep the buffer exactly as long as the bytes. The tests
        // that ask for 1e6 bytes rely on this: the send is cut to the buffer, which is then the
        // payload itself.
        const int32_t index = Buffer_Create(int32_t(bytes.size()), BUFFER_FIXED, 1);
        memcpy(Buffer_Get(index)->m_pData, bytes.data(), bytes.size());
        m_buffers.push_back(index);
        return index;
    }
    static int32_t Socket(int32_t type) { return int32_t(NetworkReal("network_create_socket", {Real(type)})); }
    // Port 0 lets the system choose, so tests do not collide on a port; PortOf reads the choice
    // back. The server takes up to four clients. A failed creation comes back as a negative id,
    // which callers must check before using it as an index.
    static int32_t Server(int32_t type, bool raw = false) {
        return int32_t(NetworkReal(raw ? "network_create_server_raw" : "network_create_server",
                                   {Real(type), Real(0), Real(4)}));
    }
    // The id must name a slot with an open server, because neither pointer is checked on the way
    // to the port.
    static int32_t PortOf(int32_t server) { return SocketTable[server].server->m_listener->m_port; }
    // An accepted connection has its own slot, whose parent points at the server object. Call this
    // while the server still lives: with a null server pointer it would match used slots whose
    // parent is null. The ids come back in ascending order.
    static std::vector<int32_t> ClientsOf(int32_t server) {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < kSocketTableSize; ++i)
            if (SocketTable[i].inUse != 0 && SocketTable[i].parent == SocketTable[server].server) ids.push_back(i);
        return ids;
    }
    // A client socket of the type connected (runner handshake) to a new server of that type here.
    int32_t ConnectedPair(int32_t type, int32_t* server) {
        *server = Server(type);
        // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that
        // returns void.
        EXPECT_GE(*server, 0);
        const int32_t id = Socket(type);
        const std::string address = type == eSocketType_ws ? "ws://127.0.0.1" : "127.0.0.1";
        // Zero is the success result, and the handshake is over by then, so callers can send at
        // once.
        EXPECT_EQ(NetworkReal("network_connect", {Real(id), Str(address.c_str()), Real(PortOf(*server))}), 0.0);
        return id;
    }
    // A TCP socket connected raw to a plain listener, and the peer's accepted descriptor.
    int32_t RawPair(ScopedFd* peer, bool raw = true) {
        // The listener is a member so that it outlives this call. A second call replaces it, which
        // does not touch descriptors already accepted from the first one; a test can therefore
        // hold two pairs at once.
        m_listener = std::make_unique<LoopbackListener>(false);
        const int32_t id = Socket(eSocketType_tcp);
        if (raw) {
            EXPECT_EQ(NetworkReal("network_connect_raw", {Real(id), Str("127.0.0.1"), Real(m_listener->port)}), 0.0);
        } else {
            // The non-raw case goes round the builtin, because network_connect would wait for a
            // handshake that a plain listener does not answer. ConnectTCP makes the connection
            // alone and leaves the socket marked as non-raw.
            EXPECT_EQ(Socket_Get(id)->ConnectTCP("127.0.0.1", m_listener->port), 0);
        }
        *peer = ScopedFd(accept(m_listener->fd.Get(), nullptr, nullptr));
        return id;
    }
    // The payloads of the data events the poll delivers until one arrives.
    static std::vector<Bytes> DataEvents() {
        // Event type 3 carries received data; events of other types, such as connects, are
        // dropped. The payloads of one whole pump are kept, so comparing with a one-element vector
        // also catches a message delivered twice in that pump. If the poll gives up, the vector is
        // empty and the comparison fails.
        std::vector<Bytes> payloads;
        PollNetworkUntil([&] {
            for (const NetworkEvent& e : PumpNetworkEvents())
                if (e.numbers.count("type") != 0 && e.numbers.at("type") == 3) payloads.push_back(e.bytes);
            return !payloads.empty();
        });
        return payloads;
    }

    // Indices from MakeBuffer, freed in TearDown so that the tests need not do it.
    std::vector<int32_t> m_buffers;
    std::unique_ptr<LoopbackListener> m_listener;
};

// Both ends of the client limit are tried from either side: 1013 and 1 open a server, 1014 and 0
// raise. The types that are not implemented raise even with a valid client count of 8.
TEST_F(NetworkBuiltinsTest, ServersTakeFromOneTo1013ClientsOfTheirTypes) {
    const struct {
        int32_t type;
        int32_t maxClients;
        std::optional<std::string> error;
    } cases[] = {
        {eSocketType_tcp, 1013, std::nullopt},
        {eSocketType_tcp, 1, std::nullopt},
        {eSocketType_udp, 8, std::nullopt},
        {eSocketType_ws, 8, std::nullopt},
        {eSocketType_tcp, 1014, "Maximum number of clients for server must be less than 1014 on this platform"},
        {eSocketType_tcp, 0, "Maximum number of clients for server cannot be less than 1"},
        {eSocketType_wss, 8, "Error: WSS not yet implemented"},
        {eSocketType_bluetooth, 8, "Error: Bluetooth not yet implemented"},
    };
    for (const char* name : {"network_create_server", "network_create_server_raw"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " type " + std::to_string(c.type) + " max " + std::to_string(c.maxClients));
            const std::vector<RValue> args = {Real(c.type), Real(0), Real(c.maxClients)};
            // A refused case runs twice, first for its message and then with errors suppressed for
            // its result. The empty table afterwards shows that neither run kept a slot.
            if (c.error.has_value()) {
                EXPECT_EQ(Raised(name, args), c.error);
                EXPECT_EQ(SuppressedReal(name, args), -1.0);
                EXPECT_EQ(InUse(), 0);
                continue;
            }
            const double id = NetworkReal(name, args);
            ASSERT_GE(id, 0.0);
            const qxServer* server = SocketTable[int32_t(id)].server;
            ASSERT_NE(server, nullptr);
            // Server and listener both carry the table index, so either can be traced back to its
            // slot.
            EXPECT_EQ(server->m_id, int32_t(id));
            EXPECT_EQ(server->m_listener->m_id, int32_t(id));
            EXPECT_EQ(server->m_maxClients, c.maxClients);
            EXPECT_EQ(server->m_raw, std::string(name) == "network_create_server_raw" ? 1 : 0);
            EXPECT_GT(server->m_listener->m_port, 0);
            // Emptied after each server so that the InUse check of a later refused case starts
            // from zero.
            Socket_FreeAll();
        }
    }
}

TEST_F(NetworkBuiltinsTest, AServerThatCannotOpenFreesItsSlot) {
    const int32_t first = Server(eSocketType_tcp);
    ASSERT_GE(first, 0);
    RecordingSlot main(g_MainConsole);
    // The port belongs to the first server, which is still open, so the bind must fail. The one
    // slot left in use is the first server's: the slot taken for the second has been given back.
    EXPECT_EQ(NetworkReal("network_create_server", {Real(eSocketType_tcp), Real(PortOf(first)), Real(4)}), -1.0);
    EXPECT_EQ(main.Count("cannot bind port "), 1u);
    EXPECT_EQ(InUse(), 1);
}

TEST_F(NetworkBuiltinsTest, AFullTableRaisesWithEachCreatorsOwnWording) {
    // Fills the table without opening sockets. The ids also show that the lowest free slot is
    // handed out first.
    for (int32_t i = 0; i < kSocketTableSize; ++i) ASSERT_EQ(SocketTable_Alloc(), i);
    EXPECT_EQ(Raised("network_create_socket", {Real(eSocketType_tcp)}), "Cannot allocate any more sockets");
    EXPECT_EQ(Raised("network_create_socket_ext", {Real(eSocketType_udp), Real(0)}),
              "Cannot allocate any more sockets");
    EXPECT_EQ(Raised("network_create_server", {Real(eSocketType_tcp), Real(0), Real(4)}),
              "Cannot allocate anymore sockets");
    EXPECT_EQ(Raised("network_create_server_raw", {Real(eSocketType_tcp), Real(0), Real(4)}),
              "Cannot allocate anymore sockets");
    // Checked after the four raises, since a raise that left the mutex held would block whichever
    // thread wants it next.
    EXPECT_TRUE(SocketLockFree());
    // Slot 700 is now the one free place in a full table, so the next socket has to land there.
    FreeSocket(700);
    EXPECT_EQ(Socket(eSocketType_tcp), 700);
}

TEST_F(NetworkBuiltinsTest, SocketsTakeTheLowestSlotAndOnlyDatagramTypesOpenAtOnce) {
    // The refused type takes no slot: the TCP socket created next still gets id 0.
    EXPECT_EQ(Raised("network_create_socket", {Real(eSocketType_bluetooth)}), "Error: Bluetooth not yet implemented");
    const int32_t tcp = Socket(eSocketType_tcp);
    const int32_t udp = Socket(eSocketType_udp);
    const int32_t type4 = Socket(4);
    EXPECT_EQ(tcp, 0);
    EXPECT_EQ(udp, 1);
    EXPECT_EQ(type4, 2);
    for (int32_t id : {tcp, udp, type4}) {
        const qxSocket* socket = Socket_Get(id);
        ASSERT_NE(socket, nullptr);
        EXPECT_EQ(socket->m_id, id);
        EXPECT_EQ(socket->m_recvSize, kSocketReceiveBufferSize);
    }
    // A TCP socket has no descriptor until it connects, whereas a UDP socket opens one on creation
    // because it can send without connecting.
    EXPECT_EQ(Socket_Get(tcp)->m_socket, -1);
    EXPECT_GE(Socket_Get(udp)->m_socket, 0);
    EXPECT_EQ(Socket_Get(type4)->m_socket, -1) << "types 4 and 5 try and get no descriptor";
}

TEST_F(NetworkBuiltinsTest, ABoundSocketTakesItsPortAndABusyPortLeavesTheSlotFree) {
    int32_t busyPort = 0;
    // Bound to the wildcard address on a port the system picks, which is written to busyPort. The
    // builtin then asks for that same port.
    ScopedFd busy = BoundUdpSocket("::", &busyPort);
    ASSERT_GE(busy.Get(), 0);
    RecordingSlot main(g_MainConsole);
    EXPECT_EQ(NetworkReal("network_create_socket_ext", {Real(eSocketType_udp), Real(busyPort)}), -1.0);
    EXPECT_EQ(main.Count("Can't bind port"), 1u) << main.Text();
    EXPECT_EQ(InUse(), 0);
    // The failed socket must be gone from the slot too, not merely marked unused, or later code
    // could reach it through the table.
    EXPECT_EQ(SocketTable[0].socket, nullptr);

    // Replacing the descriptor gives the port back, so the same call now succeeds, and in slot 0,
    // the one the failed attempt had used.
    busy = ScopedFd();
    const double id = NetworkReal("network_create_socket_ext", {Real(eSocketType_udp), Real(busyPort)});
    ASSERT_EQ(id, 0.0);
    EXPECT_EQ(LocalPort(Socket_Get(0)->m_socket), busyPort);
}

TEST_F(NetworkBuiltinsTest, EachSendGivesWhatItHandedOver) {
    int32_t server = -1;
    const int32_t buffer = MakeBuffer(kSix);
    {
        SCOPED_TRACE("framed TCP packet");
        const int32_t tcp = ConnectedPair(eSocketType_tcp, &server);
        // The result counts the header: 12 bytes and the 6 of the payload. The receiving side
        // strips it again, so the data event holds the six bytes alone.
        EXPECT_EQ(NetworkReal("network_send_packet", {Real(tcp), BufferHandle(buffer), Real(6)}), 18.0);
        EXPECT_EQ(DataEvents(), std::vector<Bytes>{kSix});
        Socket_FreeAll();
    }
    {
        SCOPED_TRACE("WebSocket message");
        const int32_t ws = ConnectedPair(eSocketType_ws, &server);
        // The WebSocket framing is not counted, unlike the packet header of the TCP case: the
        // result is the payload's 6.
        EXPECT_EQ(NetworkReal("network_send_packet", {Real(ws), BufferHandle(buffer), Real(6)}), 6.0);
        EXPECT_EQ(DataEvents(), std::vector<Bytes>{kSix});
        Socket_FreeAll();
    }
    int32_t port = 0;
    ScopedFd peer = BoundUdpSocket("127.0.0.1", &port);
    const int32_t udp = Socket(eSocketType_udp);
    Bytes datagram;
    {
        SCOPED_TRACE("framed datagram");
        EXPECT_EQ(NetworkReal("network_send_udp", {Real(udp), Str("127.0.0.1"), Real(port), BufferHandle(buffer), Real(6)}),
                  18.0);
        ASSERT_TRUE(RecvDatagram(peer.Get(), 2000, &datagram));
        EXPECT_EQ(datagram, FramedPacket(kSix));
    }
    {
        SCOPED_TRACE("raw datagram");
        EXPECT_EQ(NetworkReal("network_send_udp_raw",
                              {Real(udp), Str("127.0.0.1"), Real(port), BufferHandle(buffer), Real(6)}),
                  6.0);
        ASSERT_TRUE(RecvDatagram(peer.Get(), 2000, &datagram));
        EXPECT_EQ(datagram, kSix);
    }
    {
        SCOPED_TRACE("reliable datagram");
        // Parameter 2 turns reliable delivery on for this socket and parameter 3 turns it off. The
        // same network_send_udp call that gave 18 above now gives 6.
        EXPECT_EQ(NetworkReal("network_set_config", {Real(2), Real(udp)}), 0.0);
        EXPECT_EQ(Socket_Get(udp)->m_reliable, 1);
        EXPECT_EQ(NetworkReal("network_send_udp", {Real(udp), Str("127.0.0.1"), Real(port), BufferHandle(buffer), Real(6)}),
                  6.0);
        ASSERT_TRUE(RecvDatagram(peer.Get(), 2000, &datagram));
        // The reliable header travels in front of the payload but is left out of the result, and
        // it takes the place of the ordinary packet header.
        ASSERT_EQ(datagram.size(), size_t(kRelyHeaderSize) + 6);
        EXPECT_EQ(Bytes(datagram.begin() + kRelyHeaderSize, datagram.end()), kSix);
        EXPECT_EQ(datagram[4], kRelyData);
        // The peer is a plain UDP socket that sends no acknowledgement, so the packet stays
        // pending.
        EXPECT_EQ(Rely_PendingCount(), 1);
        EXPECT_EQ(NetworkReal("network_set_config", {Real(3), Real(udp)}), 0.0);
        EXPECT_EQ(Socket_Get(udp)->m_reliable, 0);
    }
}

TEST_F(NetworkBuiltinsTest, APacketOnARawSocketIsSentAfterTheWarning) {
    ScopedFd peer;
    const int32_t id = RawPair(&peer);
    ASSERT_EQ(Socket_Get(id)->m_raw, 1);
    RecordingSlot main(g_MainConsole);
    // The warning changes nothing about the send: the packet goes out with its header even on a
    // raw socket, hence 18 and not 6.
    EXPECT_EQ(NetworkReal("network_send_packet", {Real(id), BufferHandle(MakeBuffer(kSix)), Real(6)}), 18.0);
    // The whole text is compared, so a second warning or other output would fail. The recorder is
    // installed after the connect to leave that call's output out.
    EXPECT_EQ(main.Text(),
              "WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    EXPECT_EQ(ReadFor(peer.Get(), 18, 2000), FramedPacket(kSix));
}

TEST_F(NetworkBuiltinsTest, RawSendsCheckTheirOptionsAndSendBeforeRaisingAMisusedOne) {
    ScopedFd peer;
    const int32_t id = RawPair(&peer);
    const int32_t buffer = MakeBuffer(kSix);
    // Without a value the fourth argument is left out altogether, which is a different call from
    // passing 0.
    auto send = [&](std::optional<int32_t> options) {
        std::vector<RValue> args = {Real(id), BufferHandle(buffer), Real(6)};
        if (options.has_value()) args.push_back(Real(*options));
        return args;
    };
    // Option 1 asks for binary and option 2 for text, so 3 asks for both at once. This and the
    // unknown value 4 are refused before the bytes are handed over, while 1 or 2 alone on a TCP
    // socket raises after the send.
    EXPECT_EQ(Raised("network_send_raw", send(3)),
              "network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
    EXPECT_EQ(Raised("network_send_raw", send(4)), "network_send_raw() - Invalid 'options' parameter");
    EXPECT_EQ(Waiting(peer.Get()), 0) << "a refused option sends nothing";

    EXPECT_EQ(Raised("network_send_raw", send(2)),
              "network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    EXPECT_EQ(ReadFor(peer.Get(), 6, 2000), kSix) << "the bytes left before the raise";
    EXPECT_EQ(Raised("network_send_raw", send(1)),
              "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    EXPECT_EQ(ReadFor(peer.Get(), 6, 2000), kSix);
    EXPECT_EQ(SuppressedReal("network_send_raw", send(2)), 6.0) << "the send's result stands";
    EXPECT_EQ(ReadFor(peer.Get(), 6, 2000), kSix);

    RecordingSlot main(g_MainConsole);
    EXPECT_EQ(NetworkReal("network_send_raw", send(std::nullopt)), 6.0);
    EXPECT_EQ(NetworkReal("network_send_raw", send(0)), 6.0);
    // TCP keeps no message boundaries, so the two sends are read as one run of 12 bytes.
    EXPECT_EQ(ReadFor(peer.Get(), 12, 2000), Bytes({'a', 'b', 'c', 'd', 'e', 'f', 'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_EQ(main.Text(), "");
}

TEST_F(NetworkBuiltinsTest, RawSendsOnANonRawSocketWarnAndSend) {
    ScopedFd peer;
    const int32_t id = RawPair(&peer, false);
    RecordingSlot main(g_MainConsole);
    // The opposite mix: the socket is non-raw, yet the result of 6 and the peer's bytes show that
    // no packet header is added.
    EXPECT_EQ(NetworkReal("network_send_raw", {Real(id), BufferHandle(MakeBuffer(kSix)), Real(6)}), 6.0);
    EXPECT_EQ(main.Text(),
              "WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    EXPECT_EQ(ReadFor(peer.Get(), 6, 2000), kSix);
}

TEST_F(NetworkBuiltinsTest, RawWebSocketSendsCarryThePayloadAlone) {
    // Server and socket are both raw, so the data event shows what was sent without a packet
    // header to strip.
    const int32_t server = Server(eSocketType_ws, true);
    const int32_t ws = Socket(eSocketType_ws);
    ASSERT_EQ(NetworkReal("network_connect_raw", {Real(ws), Str("ws://127.0.0.1"), Real(PortOf(server))}), 0.0);
    const int32_t buffer = MakeBuffer(kSix);
    RecordingSlot main(g_MainConsole);
    // Both options are valid on a WebSocket, so neither raises as it does on TCP. The event is
    // awaited before the next send, which ties the payload to its option.
    for (const int32_t options : {1, 2}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(NetworkReal("network_send_raw", {Real(ws), BufferHandle(buffer), Real(6), Real(options)}), 6.0);
        EXPECT_EQ(DataEvents(), std::vector<Bytes>{kSix});
    }
    EXPECT_EQ(main.Count("WARNING"), 0u) << main.Text();
}

// Five routes are put through the same three calls: a size of -1, a one-byte marker, and a size of
// 1e6. The routes are framed and raw TCP, framed and raw datagrams, and reliable datagrams.
TEST_F(NetworkBuiltinsTest, EverySendRefusesANegativeSizeAndCutsALargeOneToTheBuffer) {
    const Bytes sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const int32_t buffer = MakeBuffer(sixteen);
    // The marker's byte does not occur among the sixteen, so bytes from a refused send could not
    // pass for it.
    const int32_t marker = MakeBuffer({0xEE});
    int32_t port = 0;
    ScopedFd udpPeer = BoundUdpSocket("127.0.0.1", &port);
    const int32_t udp = Socket(eSocketType_udp);
    const int32_t reliable = Socket(eSocketType_udp);
    NetworkReal("network_set_config", {Real(2), Real(reliable)});
    ScopedFd tcpPeer;
    const int32_t raw = RawPair(&tcpPeer);
    ScopedFd framedPeer;
    const int32_t framed = RawPair(&framedPeer, false);

    // Says how to build the call for one route, how to read one message at the peer, and what a
    // payload looks like there. The lambdas capture this test's locals by reference, so a case
    // must not outlive the test.
    struct Case {
        const char* name;
        std::function<std::vector<RValue>(int32_t buffer, double size)> args;
        std::function<Bytes()> received;
        std::function<Bytes(const Bytes& payload)> expected;
    };
    auto datagram = [&] {
        Bytes bytes;
        EXPECT_TRUE(RecvDatagram(udpPeer.Get(), 2000, &bytes));
        return bytes;
    };
    // Strips the reliable header. A datagram shorter than the header is returned as it is, so the
    // comparison fails instead of the iterators running past the end.
    auto relyPayload = [&] {
        Bytes bytes = datagram();
        return bytes.size() >= size_t(kRelyHeaderSize) ? Bytes(bytes.begin() + kRelyHeaderSize, bytes.end()) : bytes;
    };
    auto same = [](const Bytes& payload) { return payload; };
    const Case cases[] = {
        {"network_send_packet",
         [&](int32_t b, double size) { return std::vector<RValue>{Real(framed), BufferHandle(b), Real(size)}; },
         [&] {
             // The header says how much follows.
             Bytes header = ReadFor(framedPeer.Get(), 12, 2000);
             // The payload length is taken from bytes 8 and 9, low byte first: for sixteen bytes
             // they are 0x10 and 0x00, giving 16. Two bytes are enough for the small payloads used
             // here. An incomplete header gives length 0, and the comparison then fails.
             const uint32_t length = header.size() == 12 ? uint32_t(header[8]) | uint32_t(header[9]) << 8 : 0;
             Bytes all = header;
             const Bytes rest = ReadFor(framedPeer.Get(), length, 2000);
             all.insert(all.end(), rest.begin(), rest.end());
             return all;
         },
         [](const Bytes& payload) { return FramedPacket(payload); }},
        {"network_send_raw",
         [&](int32_t b, double size) { return std::vector<RValue>{Real(raw), BufferHandle(b), Real(size)}; },
         [&] {
             Bytes bytes;
             // A raw stream says nothing about its length, so this waits until something is there
             // and reads what is waiting. Bytes sent by a refused call would stand before the
             // marker and spoil the match.
             PollNetworkUntil([&] { return Waiting(tcpPeer.Get()) > 0; });
             const int n = Waiting(tcpPeer.Get());
             return ReadFor(tcpPeer.Get(), size_t(n), 2000);
         },
         same},
        {"network_send_udp",
         [&](int32_t b, double size) {
             return std::vector<RValue>{Real(udp), Str("127.0.0.1"), Real(port), BufferHandle(b), Real(size)};
         },
         datagram, [](const Bytes& payload) { return FramedPacket(payload); }},
        {"network_send_udp_raw",
         [&](int32_t b, double size) {
             return std::vector<RValue>{Real(udp), Str("127.0.0.1"), Real(port), BufferHandle(b), Real(size)};
         },
         datagram, same},
        {"network_send_udp",
         [&](int32_t b, double size) {
             // Goes to the same peer as the plain datagrams, so a case has to read its datagrams
             // before the next case sends.
             return std::vector<RValue>{Real(reliable), Str("127.0.0.1"), Real(port), BufferHandle(b), Real(size)};
         },
         relyPayload, same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (std::string(c.name) == "network_send_udp" ? " (either kind)" : ""));
        // The peer cannot be asked whether nothing was sent, as that would mean waiting for
        // silence. Sending the marker next turns it into a check on what arrives first.
        EXPECT_EQ(NetworkReal(c.name, c.args(buffer, -1)), -1.0);
        // Nothing went: the next thing the peer gets is the marker.
        NetworkReal(c.name, c.args(marker, 1));
        EXPECT_EQ(c.received(), c.expected({0xEE}));
        NetworkReal(c.name, c.args(buffer, 1e6));
        // 1e6 is far beyond the buffer, so the sixteen bytes it holds are what arrives, framed or
        // not as the route requires.
        EXPECT_EQ(c.received(), c.expected(sixteen));
    }
}

// Broadcasts go out through a recorder: a test sends nothing beyond loopback.
std::vector<Bytes> g_broadcasts;
// Has the signature of sendto and reports the full length as sent, so the builtin sees a complete
// send.
ssize_t RecordSendTo(int, const void* data, size_t length, int, const sockaddr*, socklen_t) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    g_broadcasts.emplace_back(bytes, bytes + length);
    return ssize_t(length);
}

TEST_F(NetworkBuiltinsTest, BroadcastsNeedTheirFourArgumentsABufferAndADatagramSocket) {
    const int32_t buffer = MakeBuffer(kSix);
    const int32_t udp = Socket(eSocketType_udp);
    const int32_t tcp = Socket(eSocketType_tcp);
    // Port and buffer are there but the size is missing. This and a buffer index that was not
    // created raise, whereas the bad sockets below print a line and give -1.
    EXPECT_EQ(Raised("network_send_broadcast", {Real(udp), Real(9), BufferHandle(buffer)}), "Illegal argument count");
    EXPECT_EQ(Raised("network_send_broadcast", {Real(udp), Real(9), BufferHandle(buffer + 40), Real(6)}),
              "Illegal Buffer ID");
    RecordingSlot main(g_MainConsole);
    // An id far outside, a slot nobody took and a socket of the wrong type. The first two share a
    // message; the third has its own, since that socket does exist.
    EXPECT_EQ(NetworkReal("network_send_broadcast", {Real(2000), Real(9), BufferHandle(buffer), Real(6)}), -1.0);
    EXPECT_EQ(NetworkReal("network_send_broadcast", {Real(500), Real(9), BufferHandle(buffer), Real(6)}), -1.0);
    EXPECT_EQ(NetworkReal("network_send_broadcast", {Real(tcp), Real(9), BufferHandle(buffer), Real(6)}), -1.0);
    EXPECT_EQ(main.Text(),
              "network_send_broadcast - invalid socket ID specified (2000)\n"
              "network_send_broadcast - invalid socket ID specified (500)\n"
              "network_send_broadcast - can only send broadcast on UDP sockets\n");

    g_broadcasts.clear();
    // The recorder stands in for the two calls alone. It is removed before the first check, so an
    // assertion that ends the test cannot leave it in place for other tests.
    g_SocketCalls.sendTo = &RecordSendTo;
    const double sent = NetworkReal("network_send_broadcast", {Real(udp), Real(9), BufferHandle(buffer), Real(1e6)});
    const double refused = NetworkReal("network_send_broadcast", {Real(udp), Real(9), BufferHandle(buffer), Real(-3)});
    SocketCalls_Reset();
    EXPECT_EQ(sent, 6.0) << "the size, cut to the buffer";
    EXPECT_EQ(refused, -1.0);
    // How many times one call sends is left open. What matters is that there is at least one send
    // and that each recorded one carries the six bytes.
    ASSERT_FALSE(g_broadcasts.empty());
    for (const Bytes& b : g_broadcasts) EXPECT_EQ(b, kSix);
}

TEST_F(NetworkBuiltinsTest, AStringWhereABufferBelongsRaisesAndLetsTheLockGo) {
    ScopedFd peer;
    const int32_t id = RawPair(&peer);
    for (const char* name : {"network_send_packet", "network_send_raw"}) {
        SCOPED_TRACE(name);
        const std::optional<std::string> error = Raised(name, {Real(id), Str("buffer"), Real(6)});
        ASSERT_TRUE(error.has_value());
        // The message counts arguments from one: the buffer comes second, after the socket id.
        EXPECT_NE(error->find("argument 2"), std::string::npos) << *error;
        EXPECT_TRUE(SocketLockFree());
    }
    // Here the buffer is the fourth argument, after address and port. The wording is not checked,
    // just that the call raises and lets go of the lock.
    const std::optional<std::string> error =
        Raised("network_send_udp", {Real(id), Str("127.0.0.1"), Real(9), Str("buffer"), Real(6)});
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(SocketLockFree());
    EXPECT_EQ(Waiting(peer.Get()), 0);
}

TEST_F(NetworkBuiltinsTest, NamesResolveToAddressTextOrNothing) {
    // The fake resolver is given a single name. localhost and the numeric address give their text
    // without being listed, and a name it does not know fails without a real lookup.
    ScopedFakeResolver resolver({{"game.test", "127.0.0.1"}});
    EXPECT_EQ(TakeText(Network("network_resolve", {Str("localhost")})), "127.0.0.1");
    EXPECT_EQ(TakeText(Network("network_resolve", {Str("127.0.0.1")})), "127.0.0.1");
    EXPECT_EQ(TakeText(Network("network_resolve", {Str("game.test")})), "127.0.0.1");
    RecordingSlot main(g_MainConsole);
    // A failed lookup gives an empty string and a console line, so a script has to test the result
    // for being empty.
    EXPECT_EQ(TakeText(Network("network_resolve", {Str("no-such-host.test")})), "");
    EXPECT_EQ(main.Count("getaddrinfo(no-such-host.test) - failed"), 1u);
    EXPECT_EQ(resolver.Asked().back(), "no-such-host.test");
}

TEST_F(NetworkBuiltinsTest, ConnectsRefuseIdsThatNameNoClientSocket) {
    const int32_t server = Server(eSocketType_tcp);
    const int32_t free = 900;
    for (const char* name : {"network_connect", "network_connect_raw", "network_connect_async", "network_connect_raw_async"}) {
        // Covers ids outside the table, a slot that is not taken and a slot that is taken by a
        // server. The port is one that really listens, so the refusal can come from the id alone.
        for (const int32_t id : {-1, 1024, 5000, free, server}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(id));
            EXPECT_EQ(Raised(name, {Real(id), Str("127.0.0.1"), Real(PortOf(server))}), "Illegal socket index");
            EXPECT_TRUE(SocketLockFree());
        }
    }
    // With errors suppressed the call goes on with its preset result.
    EXPECT_EQ(SuppressedReal("network_connect", {Real(free), Str("127.0.0.1"), Real(1)}), 0.0);
    // The preset results differ: 0 for network_connect and -1 for the other three.
    EXPECT_EQ(SuppressedReal("network_connect_async", {Real(free), Str("127.0.0.1"), Real(1)}), -1.0);
    EXPECT_EQ(SuppressedReal("network_connect_raw", {Real(free), Str("127.0.0.1"), Real(1)}), -1.0);
    EXPECT_EQ(SuppressedReal("network_connect_raw_async", {Real(free), Str("127.0.0.1"), Real(1)}), -1.0);
    // The id is valid here, so the missing port is what raises.
    const int32_t id = Socket(eSocketType_tcp);
    EXPECT_EQ(Raised("network_connect", {Real(id), Str("127.0.0.1")}), "Illegal argument count");
    EXPECT_EQ(Raised("network_connect_async", {Real(id), Str("127.0.0.1")}), "Illegal argument count");
    // None of the refused calls claimed the free slot or got through to the server.
    EXPECT_EQ(SocketTable[free].inUse, 0);
    EXPECT_EQ(ClientsOf(server).size(), 0u);
}

TEST_F(NetworkBuiltinsTest, ABlockingConnectShakesHandsWithAServerOfThisProcess) {
    int32_t server = -1;
    const int32_t id = ConnectedPair(eSocketType_tcp, &server);
    // The connecting socket and the one the server accepted are separate slots in the same table;
    // ClientsOf finds the second through its parent.
    EXPECT_EQ(Socket_Get(id)->m_raw, 0);
    const std::vector<int32_t> clients = ClientsOf(server);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(Socket_Get(clients[0])->m_state, 2);
}

TEST_F(NetworkBuiltinsTest, AnAsynchronousConnectToASilentPeerReportsFailureAfterTheTimeOut) {
    // Parameter 0 is the connect timeout. A small value keeps the wait short; SetUp and TearDown
    // put 50000 back.
    EXPECT_EQ(NetworkReal("network_set_config", {Real(0), Real(300)}), 0.0);
    EXPECT_EQ(g_network_connect_timeout, 300);
    LoopbackListener silent(true);
    const int32_t id = Socket(eSocketType_tcp);
    RecordingConsoles consoles;
    // An asynchronous connect gives the socket's id rather than 0, and the outcome follows later
    // as an event.
    EXPECT_EQ(NetworkReal("network_connect_async", {Real(id), Str("127.0.0.1"), Real(silent.port)}), double(id));
    EXPECT_FALSE(g_network_async_connect) << "the setting is back as it was";
    EXPECT_EQ(Socket_Get(id)->m_connecting, 1);
    std::vector<NetworkEvent> events;
    // Keeps polling until the outcome arrives, and keeps the whole pump that brought it, so a
    // second event in that pump would break the count of one.
    PollNetworkUntil([&] {
        for (NetworkEvent& e : PumpNetworkEvents()) events.push_back(e);
        return !events.empty();
    });
    ASSERT_EQ(events.size(), 1u) << consoles.Text();
    // Type 4 reports the end of a connect: id names the socket and succeeded is 0 for a failure or
    // 1 for a success.
    EXPECT_EQ(events[0].numbers.at("type"), 4.0);
    EXPECT_EQ(events[0].numbers.at("id"), double(id));
    EXPECT_EQ(events[0].numbers.at("succeeded"), 0.0);
    EXPECT_EQ(consoles.Count("Socket connection timed out"), 1u) << consoles.Text();
}

TEST_F(NetworkBuiltinsTest, ARawAsynchronousConnectReportsSuccessWithoutAHandshake) {
    // The listener neither accepts nor writes in this test. The connection itself is enough for a
    // raw connect to succeed, where a non-raw one would wait for the handshake.
    LoopbackListener peer(false);
    const int32_t id = Socket(eSocketType_tcp);
    EXPECT_EQ(NetworkReal("network_connect_raw_async", {Real(id), Str("127.0.0.1"), Real(peer.port)}), double(id));
    EXPECT_EQ(Socket_Get(id)->m_raw, 1);
    std::vector<NetworkEvent> events;
    PollNetworkUntil([&] {
        for (NetworkEvent& e : PumpNetworkEvents()) events.push_back(e);
        return !events.empty();
    });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numbers.at("type"), 4.0);
    EXPECT_EQ(events[0].numbers.at("succeeded"), 1.0);
}

TEST_F(NetworkBuiltinsTest, ANegativeConnectTimeOutIsStoredAsZero) {
    // -5 is raised to 0, while 0 and 1234 are stored as given.
    NetworkReal("network_set_config", {Real(0), Real(-5)});
    EXPECT_EQ(g_network_connect_timeout, 0);
    NetworkReal("network_set_config", {Real(0), Real(0)});
    EXPECT_EQ(g_network_connect_timeout, 0);
    NetworkReal("network_set_config", {Real(0), Real(1234)});
    EXPECT_EQ(g_network_connect_timeout, 1234);
    // Parameter 1 is the switch for asynchronous connects: 1 turns it on and 0 turns it off.
    NetworkReal("network_set_config", {Real(1), Real(1)});
    EXPECT_TRUE(g_network_async_connect);
    NetworkReal("network_set_config", {Real(1), Real(0)});
    EXPECT_FALSE(g_network_async_connect);
}

TEST_F(NetworkBuiltinsTest, ConfigurationRefusesServersWhereASocketIsNeededAndIgnoresOtherIds) {
    const int32_t server = Server(eSocketType_udp);
    const int32_t socket = Socket(eSocketType_udp);
    // Parameters 2, 3 and 5 change something a client socket holds, so the id of a live server
    // raises, with a message of its own for each.
    EXPECT_EQ(Raised("network_set_config", {Real(2), Real(server)}),
              "unable to enable reliable UDP on a server it must be a socket");
    EXPECT_EQ(Raised("network_set_config", {Real(3), Real(server)}),
              "unable to disable reliable UDP on a server it must be a socket");
    EXPECT_EQ(Raised("network_set_config", {Real(5), Real(server), Str("chat")}),
              "unable to set WS Protocol on a server it must be a socket");
    EXPECT_EQ(Raised("network_set_config", {Real(9), Real(socket)}), "network_set_config : unknown parameter");
    EXPECT_EQ(SuppressedReal("network_set_config", {Real(9), Real(socket)}), -1.0);
    // An unknown parameter is refused even with no further argument.
    EXPECT_EQ(SuppressedReal("network_set_config", {Real(-1)}), -1.0);
    EXPECT_TRUE(SocketLockFree());

    // Ids that name nothing are ignored by parameters 2 to 7: no raise and a result of 0. The
    // first call looks for a raise and the second for the result.
    for (int32_t parameter = 2; parameter <= 7; ++parameter) {
        for (const int32_t id : {-1, 1024, 777}) {
            SCOPED_TRACE(std::to_string(parameter) + " " + std::to_string(id));
            EXPECT_EQ(Raised("network_set_config", {Real(parameter), Real(id), Str("x")}), std::nullopt);
            EXPECT_EQ(NetworkReal("network_set_config", {Real(parameter), Real(id), Str("x")}), 0.0);
        }
    }

    EXPECT_EQ(NetworkReal("network_set_config", {Real(5), Real(socket), Str("chat")}), 0.0);
    ASSERT_NE(Socket_Get(socket)->m_wsProtocol, nullptr);
    EXPECT_STREQ(Socket_Get(socket)->m_wsProtocol, "chat");
    // A second name replaces the first instead of being refused or appended.
    NetworkReal("network_set_config", {Real(5), Real(socket), Str("game")});
    EXPECT_STREQ(Socket_Get(socket)->m_wsProtocol, "game");
    // Parameter 4 accepts a server as well as a socket, unlike 2, 3 and 5.
    EXPECT_EQ(NetworkReal("network_set_config", {Real(4), Real(socket)}), 0.0);
    EXPECT_EQ(NetworkReal("network_set_config", {Real(4), Real(server)}), 0.0);
    // The read timeout comes first and the write timeout second; different values would show them
    // swapped. An unknown id gives 0 as well.
    EXPECT_EQ(NetworkReal("network_set_timeout", {Real(socket), Real(250), Real(500)}), 0.0);
    EXPECT_EQ(Socket_Get(socket)->m_readTimeout, 250);
    EXPECT_EQ(Socket_Get(socket)->m_writeTimeout, 500);
    EXPECT_EQ(NetworkReal("network_set_timeout", {Real(3000), Real(250), Real(500)}), 0.0);
}

TEST_F(NetworkBuiltinsTest, DestroyingAServerFreesTheIdsOfItsClients) {
    int32_t server = -1;
    const int32_t first = ConnectedPair(eSocketType_tcp, &server);
    const int32_t second = Socket(eSocketType_tcp);
    ASSERT_EQ(NetworkReal("network_connect", {Real(second), Str("127.0.0.1"), Real(PortOf(server))}), 0.0);
    // Taken before the destroy, because ClientsOf needs the server pointer that the destroy
    // removes.
    const std::vector<int32_t> clients = ClientsOf(server);
    ASSERT_EQ(clients.size(), 2u);
    NetworkReal("network_destroy", {Real(server)});
    EXPECT_EQ(SocketTable[server].inUse, 0);
    for (int32_t id : clients) EXPECT_EQ(SocketTable[id].inUse, 0) << id;
    EXPECT_NE(Socket_Get(first), nullptr) << "the connecting sockets are not the server's";
    EXPECT_NE(Socket_Get(second), nullptr);
    // Five slots were in use: the server, its two accepted clients and the two connecting sockets.
    // The destroy frees the first three.
    EXPECT_EQ(InUse(), 2);
    RecordingSlot main(g_MainConsole);
    NetworkReal("network_destroy", {Real(4000)});
    EXPECT_EQ(main.Text(), "FreeSocket: Specified socket 4000 invalid\n");
}

TEST_F(NetworkBuiltinsTest, RegistrationMarksEverySlotFree) {
    const int32_t held = SocketTable_Alloc();
    ASSERT_GE(held, 0);
    // Set by hand so that the slot certainly counts as taken before registering. It holds no
    // socket, so marking it free loses nothing.
    SocketTable[held].inUse = 1;
    // Registering appends its 17 entries even when they are already there, so the count is kept to
    // cut the table back to its old length.
    const int32_t before = g_BuiltinFunctionTable.m_count;
    Function_Network_Register();
    EXPECT_EQ(g_BuiltinFunctionTable.m_count, before + 17);
    // The second set of entries goes again: the table is the other tests' too.
    g_BuiltinFunctionTable.m_count = before;
    EXPECT_EQ(InUse(), 0);
}

} // namespace
