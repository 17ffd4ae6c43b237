// One network socket of the runner: a script's socket, a server's accepted client or a server's
// listening socket. Always an IPv6 dual-stack, non-blocking operating-system socket; IPv4 peers appear
// as IPv4-mapped addresses.
//
// Every operation runs on the main thread under "SocketMutex" (Files/Networking/Sockets/qxSocketM.h).
// Failures of the operating system are printed on the main console and returned as negative results;
// nothing is retried. The socket owns every buffer it holds (all from the memory manager) and frees
// them, and closes its descriptor, when it is destroyed.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>

class qxServer;
class IBuffer;
struct WebSocketURL;
class RawWebSocketClient;

// The socket types a script chooses. Stream types are 0, 3, 6 and 7, datagram types 1, 4 and 5; only
// 0, 1, 6 and 7 can open an operating-system socket.
enum eSocketType : int32_t {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};
bool SocketType_IsStream(int32_t type);
bool SocketType_IsDatagram(int32_t type);

// Receive buffer sizes: a socket made by a builtin, a client accepted by a server.
constexpr int32_t kSocketReceiveBufferSize = 65536;
constexpr int32_t kAcceptedReceiveBufferSize = 4096;

class qxSocket {
public:
    // An empty socket of the type, without descriptor or buffers.
    explicit qxSocket(int32_t type);
    // A socket over an accepted descriptor (which it now owns); withBuffer gives it a 4,096-byte
    // receive buffer.
    qxSocket(int32_t descriptor, int32_t type, bool withBuffer);
    ~qxSocket();
    qxSocket(const qxSocket&) = delete;
    qxSocket& operator=(const qxSocket&) = delete;

    // Allocates (or replaces) the receive buffer.
    void AllocReceiveBuffer(int32_t size);
    // Opens (when there is no descriptor) and configures the operating-system socket: TCP_NODELAY and
    // SO_LINGER for stream types, dual stack, non-blocking, the stored time-outs. -1 for types that
    // cannot open one, or when socket() fails; otherwise the result of the last option call.
    int32_t Init();
    int32_t Bind(const sockaddr* address, socklen_t length);
    int32_t Listen(int32_t backlog);
    // Accepts into m_peerAddr: the new descriptor (non-blocking, like every socket), or -1.
    int32_t Accept();
    // Sends the 12-byte header and the payload in one send; send()'s result.
    int32_t SendPacket(const void* data, int32_t length);
    // A datagram to host:port, framed (header first) or raw. A negative result of SendToHost comes back
    // unchanged, otherwise the bytes handed over, header included.
    int32_t SendTo(const char* host, int32_t port, const void* data, int32_t length, bool framed);
    // Resolves and sends: 0 when all went, -2 on a send error, -3 on a short send, or the resolve error.
    int32_t SendToHost(const char* host, int32_t port, const void* data, int32_t length);
    int32_t Recv(void* buffer, int32_t capacity);
    // recvfrom(); the sender's text goes into a shared 256-byte buffer (*address points at it).
    int32_t RecvFrom(void* buffer, int32_t capacity, const char** address, int32_t* port);
    // Bytes the system says are waiting (FIONREAD), 0 on failure.
    int32_t BytesAvailable();
    // The peer's numeric address into m_address and its port into m_otherPort.
    void ReadPeerName();
    // Stores both time-outs (milliseconds) and applies them as SO_RCVTIMEO and, when that succeeded,
    // SO_SNDTIMEO; the result of the last option call.
    int32_t SetTimeouts(int32_t readTimeout, int32_t writeTimeout);
    // SO_LINGER off.
    int32_t AvoidTimeWait();
    // shutdown and close when a descriptor is open; the descriptor is -1 afterwards.
    void Close();

    // ---- received data (packet framing) ----
    // Reads what is waiting into m_recvBuffer (growing it) and returns the bytes read.
    int32_t ReadStream(int32_t count);
    // Reads a stream socket and hands each whole packet on; false when nothing was read.
    static bool ReceiveStream(qxSocket* socket, qxServer* server);
    // Reads every waiting datagram and hands each packet on.
    static void ReceiveUDP(qxSocket* socket);
    // ---- broadcast and multicast ----
    // One datagram of the data, unchanged, to the IPv4 broadcast address at the port and, with
    // multicast on, one more to FF02::1 on every interface of the interface set: 0; -1 when
    // SO_BROADCAST cannot be set; -2 after a send error; -3 after a short send.
    int32_t Broadcast(int32_t port, const void* data, int32_t length);
    // Multicast on or off; a UDP socket also joins FF02::1 on the interface set (on) or leaves every
    // group (off).
    void SetMulticast(bool on);
    // Leaves FF02::1 on every joined interface not in the set, then joins it on every interface of
    // the set not yet joined.
    void UpdateMulticastGroups(const std::set<uint32_t>& set);

    // ---- connecting (Files/Networking/qxSocket_Connect.cpp) ----
    // The TCP connect to host:port, opening a descriptor when there is none: 0 when connected (or, with
    // g_network_async_connect, started), the resolve error, -1 when refused or failed, -5 when the
    // connect time-out passed, -6 when waiting failed. Every failure closes the descriptor.
    int32_t ConnectTCP(const char* host, int32_t port);
    // Whether a started TCP connect has finished: 1 connected, 0 pending, -1 failed.
    int32_t CheckConnected();
    // Connects to host (or, for the WebSocket types, a WebSocket address) in every stage: TCP, the
    // WebSocket opening handshake, and the runner handshake when asked. Blocking, it waits for each
    // (serving this process's servers meanwhile) and gives 0 or a negative result; with
    // g_network_async_connect it starts the TCP connect, gives 0, and Update finishes the rest. A
    // non-zero port replaces the address's.
    int32_t ConnectWrap(const char* address, int32_t port, bool handshake);
    // The stream (TLS for a secure address) and the WebSocket client over it; the opening handshake
    // is then under way.
    void CreateWebSocketClient();
    // One step of a started connect, every poll: the stages in order, so one that ends lets the next
    // begin in the same call. The outcome is posted as a connect result.
    void Update();
    // The WebSocket client's messages; null before the WebSocket stage or after it failed.
    RawWebSocketClient* WebSocketClient() const { return m_wsClient.get(); }

    // Hands one packet to scripts as a data event; messageType < 0 means none.
    void PostData(int32_t length, const uint8_t* data, int32_t messageType);

    // ---- WebSocket frames (clients of a WebSocket server) ----
    // Takes the next complete message from the frames in [*cursor, end), unmasking them in place:
    // true with *message (valid until the next call), *length and *text, *cursor after its frame.
    // False when no message is left: an incomplete frame is kept in m_wsCarry (the next read
    // completes it), a close frame or an unknown opcode drops the rest of the read. Pings are
    // answered at once. A frame or fragmented message above kWebSocketMaxMessage is closed with
    // status 1009 and the socket is left in state 3 for its server to drop.
    bool UnpackWebSocket(uint8_t** cursor, uint8_t* end, const uint8_t** message, int32_t* length, bool* text);
    // One message as one frame, with the 12-byte packet header in front when asked: length when the
    // whole frame went, else -1. A server's client sends it unmasked at once; a WebSocket client socket
    // hands it to its WebSocket client (masked, queued while the stream cannot take it); any other
    // socket gives -1.
    int32_t SendWebSocketMessage(const void* data, int32_t length, bool withHeader, bool text);

    // Grows a memory-manager block held in *block with capacity *capacity to at least size bytes,
    // keeping its contents. False when size is negative or above the runner's limit.
    static bool Reserve(uint8_t** block, int32_t* capacity, int64_t size);

    int32_t m_socket = -1;
    int32_t m_type = 0;
    int32_t m_peerAddrLen = 128;
    uint8_t m_peerAddr[128] = {};
    int32_t m_state = 0; // 0 new, 1 waiting for the answer, 2 connected, 3 closed, 4 waiting for the upgrade
    uint8_t m_debugLink = 0;
    uint8_t m_connecting = 0;
    uint8_t m_wsConnecting = 0;
    uint8_t m_wantHandshake = 0;
    uint8_t m_handshakeRequested = 0;
    uint8_t m_handshaking = 0;
    uint8_t m_reliable = 0;
    uint8_t m_raw = 0;
    uint8_t m_multicast = 0;
    uint8_t m_broadcastEnabled = 0;
    int32_t m_handshakeState = 0;
    int64_t m_handshakeStart = 0;
    int64_t m_connectStart = 0;
    IBuffer* m_debugBuffer = nullptr;
    uint8_t* m_recvBuffer = nullptr;
    int32_t m_recvSize = 0;
    uint8_t* m_sendBuffer = nullptr;
    int32_t m_sendSize = 0;
    uint8_t* m_postBuffer = nullptr;
    int32_t m_postSize = 0;
    uint8_t* m_carry = nullptr;
    int32_t m_carryLen = 0;
    int32_t m_carryCap = 0;
    uint8_t* m_wsCarry = nullptr;
    int32_t m_wsCarryLen = 0;
    int32_t m_wsCarryCap = 0;
    int32_t m_id = -1;
    char m_address[64] = {};
    int32_t m_port = 0;
    int32_t m_otherPort = 0;
    int32_t m_readTimeout = 120;
    int32_t m_writeTimeout = 120;
    char* m_wsProtocol = nullptr;
    std::unique_ptr<WebSocketURL> m_url;
    std::unique_ptr<RawWebSocketClient> m_wsClient;
    qxServer* m_server = nullptr;
    uint8_t* m_wsMessage = nullptr;
    int32_t m_wsMessageCap = 0;
    int32_t m_wsMessageLen = 0;
    uint8_t m_wsText = 0;
    std::set<uint32_t> m_multicastGroups;
};

// The system calls a test may replace: sendto, and setsockopt for broadcast and multicast membership.
struct SocketCalls {
    ssize_t (*sendTo)(int descriptor, const void* data, size_t length, int flags, const sockaddr* to,
                      socklen_t toLength);
    int (*setSockOpt)(int descriptor, int level, int name, const void* value, socklen_t length);
};
extern SocketCalls g_SocketCalls;
void SocketCalls_Reset();

// send() with MSG_NOSIGNAL: the bytes sent, or -1.
int32_t qxSocket_Send(qxSocket* socket, const void* data, int32_t length);
// Sends every byte without blocking, waiting for room while the system's buffer is full; a wait
// that sees no room for the socket's write time-out (milliseconds; one second when not positive)
// gives up. The bytes sent (length when all went), or -1 on an error before any went.
int32_t qxSocket_SendAll(qxSocket* socket, const void* data, int32_t length);

// Takes at most one packet from the bytes [*start, *end): true with *packet and *length set, *start
// advanced past what was consumed. When the socket holds a carry, the new bytes complete it first and
// *start and *end may be moved onto the carry. False when no packet could be taken: the bytes were
// kept as carry (an incomplete stream packet) or dropped (malformed stream data, with a warning).
// The packet stays valid until the next call for the socket.
bool UnpackMVS(qxSocket* socket, const uint8_t** start, const uint8_t** end, const uint8_t** packet,
               int32_t* length);

// The client side of the connect handshake: 0 failed, 1 in progress, 2 completed.
int32_t ProcessMVSHandshake(qxSocket* socket);
// Its two steps: 0 failed, 1 not yet there, 2 done.
int32_t ProcessMVSHandshakeData1(qxSocket* socket);
int32_t ProcessMVSHandshakeData2(qxSocket* socket);
