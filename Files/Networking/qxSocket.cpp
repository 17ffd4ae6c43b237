/*
 * Wraps one socket descriptor with its send, receive and option calls. A qxSocket either opens its
 * own descriptor in Init or is given an accepted one; both are non-blocking, and Close or the
 * destructor gives the descriptor back. SendPacket and SendTo build framed packets in the one
 * scratch block m_sendBuffer, which Reserve grows and the next frame overwrites. qxSocket_SendAll
 * waits for room, while qxSocket_Send makes a single attempt.
 */
#include "Files/Networking/qxSocket.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/Networking/Network_Events.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/RawWebSocketClient.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/WebSocketURL.h"
#include "Files/Option/CommandLineOptions.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

ssize_t SystemSendTo(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t toLength) {
    return ::sendto(fd, data, length, flags, to, toLength);
}

int SystemSetSockOpt(int fd, int level, int name, const void* value, socklen_t length) {
    return ::setsockopt(fd, level, name, value, length);
}

// Kept apart from g_SocketCalls, which can be changed, so that SocketCalls_Reset has the system's
// functions to go back to.
constexpr SocketCalls kSystemSocketCalls = {&SystemSendTo, &SystemSetSockOpt};

// Blocks held by a socket never grow past this (a receive buffer is bounded by what the system holds
// for the socket; a packet by kMaxPacketSize).
constexpr int64_t kMaxSocketBlock = int64_t(1) << 30;

// Writes the 12-byte header and the payload into the socket's send scratch; false when it cannot hold
// them.
bool Frame(qxSocket* socket, const void* data, int32_t length) {
    // Null data is accepted only with length 0, which gives a packet of just the header. A payload
    // of 100 needs 112 bytes: the header stores 100 and the payload starts at offset 12.
    if (length < 0 || (length > 0 && data == nullptr)) return false;
    if (!qxSocket::Reserve(&socket->m_sendBuffer, &socket->m_sendSize, int64_t(length) + kPacketHeaderSize))
        return false;
    Packet_WriteU32(socket->m_sendBuffer, kPacketMarker);
    Packet_WriteU32(socket->m_sendBuffer + 4, kPacketHeaderSize);
    Packet_WriteU32(socket->m_sendBuffer + 8, uint32_t(length));
    if (length > 0) memcpy(socket->m_sendBuffer + kPacketHeaderSize, data, size_t(length));
    return true;
}

} // namespace

SocketCalls g_SocketCalls = kSystemSocketCalls;

void SocketCalls_Reset() {
    g_SocketCalls = kSystemSocketCalls;
}

bool SocketType_IsStream(int32_t type) {
    return type == 0 || type == 3 || type == 6 || type == 7;
}

// A type can be in neither list, such as 2; qxServer_Open then returns -1.
bool SocketType_IsDatagram(int32_t type) {
    return type == 1 || type == 4 || type == 5;
}

qxSocket::qxSocket(int32_t type) : m_type(type) {}

// Takes over the descriptor: Close or the destructor will close it, so the caller must not.
qxSocket::qxSocket(int32_t descriptor, int32_t type, bool withBuffer) : m_socket(descriptor), m_type(type) {
    if (withBuffer) AllocReceiveBuffer(kAcceptedReceiveBufferSize);
}

qxSocket::~qxSocket() {
    // The WebSocket client goes first: its stream may still write to the descriptor.
    m_wsClient.reset();
    m_url.reset();
    delete m_debugBuffer;
    QX_FREE(m_recvBuffer);
    QX_FREE(m_sendBuffer);
    QX_FREE(m_postBuffer);
    QX_FREE(m_carry);
    QX_FREE(m_wsCarry);
    QX_FREE(m_wsMessage);
    QX_FREE(m_wsProtocol);
    // Close sets m_socket to -1, so a socket closed earlier is not closed twice; its number may
    // belong to another file by then.
    if (m_socket >= 0) ::close(m_socket);
}

// Replaces the buffer without keeping its contents; a size of 0 or less leaves the socket with
// none.
void qxSocket::AllocReceiveBuffer(int32_t size) {
    QX_FREE(m_recvBuffer);
    m_recvBuffer = nullptr;
    m_recvSize = 0;
    if (size <= 0) return;
    m_recvBuffer = static_cast<uint8_t*>(QX_MALLOC(uint64_t(size)));
    m_recvSize = size;
}

// Makes a block at least this large, keeping its contents and never shrinking it. Growing may move
// the block, so pointers into it must be taken again afterwards. From an empty block, a request
// for 20 gives 64, a later 50 reuses that, and 100 grows it to exactly 100.
bool qxSocket::Reserve(uint8_t** block, int32_t* capacity, int64_t size) {
    if (size < 0 || size > kMaxSocketBlock) return false;
    if (size <= *capacity && (*block != nullptr || size == 0)) return true;
    const int64_t rounded = size < 64 ? 64 : size;
    *block = static_cast<uint8_t*>(QX_REALLOC(*block, uint64_t(rounded)));
    *capacity = int32_t(rounded);
    return true;
}

// Creates the descriptor unless there is one, then sets its options. Timeouts already stored in
// the fields reach the system through the last call.
int32_t qxSocket::Init() {
    if (m_type != eSocketType_tcp && m_type != eSocketType_udp && m_type != eSocketType_ws &&
        m_type != eSocketType_wss)
        return -1;
    const bool udp = m_type == eSocketType_udp;
    if (m_socket < 0) {
        m_socket = ::socket(AF_INET6, udp ? SOCK_DGRAM : SOCK_STREAM, udp ? IPPROTO_UDP : 0);
        if (m_socket < 0) {
            g_MainConsole->Output("Error: Can't create socket\n");
            return -1;
        }
    }
    int result = 0;
    if (!udp) {
        const int on = 1;
        result = setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (result != 0) return result;
        // The fields are on/off and seconds. A debugger link gets {1, 0}, where close discards
        // unsent data and resets a TCP connection; others get {0, 0}, the ordinary close.
        const linger l = {m_debugLink, 0};
        result = setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        if (result != 0) return result;
    }
    // Lets the IPv6 socket serve IPv4 peers too, as mapped addresses. The loopback bind for
    // debuggers in qxServer_Open depends on this.
    const int off = 0;
    setsockopt(m_socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    int nonBlocking = 1;
    if (ioctl(m_socket, FIONBIO, &nonBlocking) != 0) g_MainConsole->Output("Error: Can't put socket into ASYNC mode\n");
    return SetTimeouts(m_readTimeout, m_writeTimeout);
}

int32_t qxSocket::Bind(const sockaddr* address, socklen_t length) {
    const int result = ::bind(m_socket, address, length);
    if (result != 0) g_MainConsole->Output("Error: Socket %d Can't bind port %d -- %d\n", m_socket, result, errno);
    return result;
}

int32_t qxSocket::Listen(int32_t backlog) {
    const int result = ::listen(m_socket, backlog);
    if (result != 0) g_MainConsole->Output("Error: Can't listen to socket\n");
    return result;
}

int32_t qxSocket::Accept() {
    socklen_t length = sizeof m_peerAddr;
    // An accepted descriptor does not inherit the listener's non-blocking mode: it is asked for here, so
    // a client that sends nothing, or stops reading, never holds up a server's step.
    const int descriptor =
        ::accept4(m_socket, reinterpret_cast<sockaddr*>(m_peerAddr), &length, SOCK_NONBLOCK);
    if (descriptor < 0) {
        g_MainConsole->Output("Socket(%d): connection from client failed: %s\n", m_socket, strerror(errno));
        return -1;
    }
    // The descriptor now belongs to the caller; AcceptClient gives it to a new qxSocket.
    m_peerAddrLen = int32_t(length);
    return descriptor;
}

int32_t qxSocket_Send(qxSocket* socket, const void* data, int32_t length) {
    if (socket == nullptr || socket->m_socket < 0 || length < 0) return -1;
    // One attempt, which may send fewer bytes than asked, or give -1 when a non-blocking socket
    // has no room. MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    const ssize_t sent = ::send(socket->m_socket, data, size_t(length), MSG_NOSIGNAL);
    return sent < 0 ? -1 : int32_t(sent);
}

// Keeps sending until all has gone, and waits for room when the system's buffer is full. The
// result is below length when a wait runs out or an error follows some progress, and -1 when an
// error comes first, so callers must compare it with length.
int32_t qxSocket_SendAll(qxSocket* socket, const void* data, int32_t length) {
    if (socket == nullptr || socket->m_socket < 0 || length < 0) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The limit holds for each wait, not for the whole call: a slow reader that keeps making room
    // can stretch the total well beyond it.
    const int waitMs = socket->m_writeTimeout > 0 ? socket->m_writeTimeout : 1000;
    int32_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(socket->m_socket, bytes + sent, size_t(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += int32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return sent > 0 ? sent : -1;
        pollfd room{socket->m_socket, POLLOUT, 0};
        if (::poll(&room, 1, waitMs) <= 0) break;
    }
    return sent;
}

int32_t qxSocket::SendPacket(const void* data, int32_t length) {
    if (g_bNetworkDebug && length > 0 && data != nullptr)
        Network_HexDump("WRI : ", static_cast<const uint8_t*>(data), length);
    if (!Frame(this, data, length)) return -1;
    // The result counts the header as well: a payload of 100 sent whole gives 112.
    return qxSocket_Send(this, m_sendBuffer, length + int32_t(kPacketHeaderSize));
}

// SendToHost gives 0 on success, which becomes the number of bytes sent: 100 unframed, or 112 for
// the same payload framed.
int32_t qxSocket::SendTo(const char* host, int32_t port, const void* data, int32_t length, bool framed) {
    if (length < 0 || (length > 0 && data == nullptr)) return -1;
    if (framed) {
        if (!Frame(this, data, length)) return -1;
        const int32_t total = length + int32_t(kPacketHeaderSize);
        const int32_t result = SendToHost(host, port, m_sendBuffer, total);
        return result < 0 ? result : total;
    }
    const int32_t result = SendToHost(host, port, data, length);
    return result < 0 ? result : length;
}

int32_t qxSocket::SendToHost(const char* host, int32_t port, const void* data, int32_t length) {
    sockaddr_in6 address;
    // The resolved address has no port of its own choosing here; it is set below in network byte
    // order.
    if (!Socket_Resolve(host, &address)) return g_network_last_error;
    address.sin6_port = htons(uint16_t(port));
    const ssize_t sent = g_SocketCalls.sendTo(m_socket, data, size_t(length), MSG_NOSIGNAL,
                                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0) {
        g_MainConsole->Output("Error sending UDP packet: %s\n", strerror(errno));
        return -2;
    }
    if (sent < ssize_t(length)) return -3;
    return 0;
}

int32_t qxSocket::Recv(void* buffer, int32_t capacity) {
    // A capacity of 0 is refused because recv would then return 0, which callers would take for
    // the peer closing.
    if (m_socket < 0 || capacity <= 0) return -1;
    return int32_t(::recv(m_socket, buffer, size_t(capacity), 0));
}

int32_t qxSocket::RecvFrom(void* buffer, int32_t capacity, const char** address, int32_t* port) {
    // One buffer shared by all sockets: the text behind *address lasts only until the next call.
    static char s_address[256];
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(m_socket, buffer, size_t(capacity), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                 &length);
    // After a failed read the address is empty, and the port is 0 because the family in the zeroed
    // struct matches neither case.
    s_address[0] = '\0';
    if (n >= 0) SocketAddress_ToText(reinterpret_cast<const sockaddr*>(&from), s_address, sizeof s_address);
    if (address != nullptr) *address = s_address;
    if (port != nullptr) {
        *port = from.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&from)->sin6_port)
              : from.ss_family == AF_INET  ? ntohs(reinterpret_cast<const sockaddr_in*>(&from)->sin_port)
                                           : 0;
    }
    return int32_t(n);
}

// Gives 0 for an error as well as for no data, so 0 alone does not show that the connection is
// still up.
int32_t qxSocket::BytesAvailable() {
    if (m_socket < 0) return 0;
    int available = 0;
    if (ioctl(m_socket, FIONREAD, &available) != 0 || available < 0) return 0;
    return available;
}

// Fills m_address and m_otherPort from the connected peer; on failure both keep their old values.
// An IPv4 peer on the dual-stack socket appears in mapped form, such as ::ffff:127.0.0.1.
void qxSocket::ReadPeerName() {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(m_socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
    char host[sizeof m_address];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    const size_t textLength = strnlen(host, sizeof m_address - 1);
    memcpy(m_address, host, textLength);
    m_address[textLength] = '\0';
    m_otherPort = peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port)
                                             : ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
}

// Stores both values even if the system refuses them; qxSocket_SendAll uses m_writeTimeout for its
// own waits.
int32_t qxSocket::SetTimeouts(int32_t readTimeout, int32_t writeTimeout) {
    m_readTimeout = readTimeout;
    m_writeTimeout = writeTimeout;
    const auto toTimeval = [](int32_t ms) {
        timeval t{};
        // 1,500 ms becomes 1 second and 500,000 microseconds. Zero or less leaves the struct
        // zeroed, which the system takes as no time limit.
        if (ms > 0) {
            t.tv_sec = ms / 1000;
            t.tv_usec = (ms % 1000) * 1000;
        }
        return t;
    };
    const timeval readTime = toTimeval(readTimeout);
    int result = setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &readTime, sizeof readTime);
    if (result != 0) return result;
    const timeval writeTime = toTimeval(writeTimeout);
    return setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &writeTime, sizeof writeTime);
}

int32_t qxSocket::AvoidTimeWait() {
    const linger l = {0, 0};
    return setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// May be called again without effect. Only the descriptor goes; the buffers stay until the
// destructor.
void qxSocket::Close() {
    if (m_socket < 0) return;
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_socket = -1;
}
