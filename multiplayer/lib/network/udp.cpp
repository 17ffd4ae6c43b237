/*
 * Sends and receives the session's datagrams over one non-blocking IPv4 UDP socket. UdpSocket
 * wraps the descriptor and logs each transfer; Udp adds traffic counters and joins the session's
 * PollList. Each Poll reads until nothing is waiting and hands every datagram to the callbacks,
 * decoded if it starts with the relay magic and as raw bytes otherwise. Udp also works without a
 * socket: sends are then only counted and Poll does nothing.
 */
#include "multiplayer/lib/network/udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "multiplayer/lib/log.h"

namespace rollback {

namespace {

// The socket error of the last call; errno is cleared so that a later call reports its own.
int TakeSocketError() {
    const int error = errno;
    errno = 0;
    return error;
}

// The text lives in the caller's array, so the returned pointer is valid only as long as that
// array; a failed conversion gives an empty string.
const char* Dotted(const sockaddr_in& address, char (&text)[INET_ADDRSTRLEN]) {
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) text[0] = '\0';
    return text;
}

} // namespace

// Failure is not reported to the caller except through m_fd, which stays -1; LocalPort then
// returns 0 and RecvFrom returns -1.
UdpSocket::UdpSocket(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd == -1) {
        Log("UDP could not bind to port %d.\n", int(port));
        return;
    }
    // Must be set before bind to have an effect on it.
    const int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const linger noLinger{0, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    // Udp::Poll reads until a receive fails, so a blocking socket would hang the session there
    // once the queue was empty.
    int nonBlocking = 1;
    ioctl(m_fd, FIONBIO, &nonBlocking);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == -1) {
        close(m_fd);
        m_fd = -1;
        Log("UDP could not bind to port %d.\n", int(port));
        return;
    }
    // Asks the system for the port, since binding to port 0 lets it choose one; 0 as an answer
    // means the query failed.
    const uint16_t bound = LocalPort();
    if (bound == 0) {
        close(m_fd);
        m_fd = -1;
        Log("UDP failed to get sockname\n");
        return;
    }
    Log("UDP bound to port %d.\n", int(bound));
}

UdpSocket::~UdpSocket() {
    if (m_fd != -1) close(m_fd);
}

uint16_t UdpSocket::LocalPort() const {
    if (m_fd == -1) return 0;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) == -1) return 0;
    return ntohs(local.sin_port);
}

void UdpSocket::SendTo(const uint8_t* bytes, int32_t length, int32_t flags, const sockaddr* to,
                       socklen_t toLength) {
    const ssize_t result = sendto(m_fd, bytes, size_t(length), flags, to, toLength);
    if (result == -1) {
        Log("unknown error in sendto (erro: %d  wsaerr: %d).\n", -1, TakeSocketError());
    }
    sockaddr_in destination{};
    if (to != nullptr) memcpy(&destination, to, std::min<size_t>(toLength, sizeof destination));
    char text[INET_ADDRSTRLEN];
    Log("sent packet length %d to %s:%d (ret:%d).\n", int(length), Dotted(destination, text),
        int(ntohs(destination.sin_port)), int(result));
}

int32_t UdpSocket::RecvFrom(uint8_t* buffer, sockaddr_in* from, int32_t size) {
    if (m_fd == -1) return -1;
    socklen_t fromLength = sizeof *from;
    const ssize_t length =
        recvfrom(m_fd, buffer, size_t(size), 0, reinterpret_cast<sockaddr*>(from), &fromLength);
    if (length == -1) {
        const int error = TakeSocketError();
        // EAGAIN only means that nothing is waiting, the normal end of each poll, so it is not
        // logged.
        if (error != EAGAIN) Log("recvfrom WSAGetLastError returned %d (%x).\n", error, unsigned(error));
        return -1;
    }
    char text[INET_ADDRSTRLEN];
    Log("recvfrom returned (len:%d  from:%s:%d).\n", int(length), Dotted(*from, text),
        int(ntohs(from->sin_port)));
    // 0 is a valid empty datagram, distinct from the -1 of no datagram or an error.
    return int32_t(length);
}

void Udp::Init(uint16_t port, PollList* poll, Callbacks* callbacks) {
    m_socket = std::make_unique<UdpSocket>(port);
    InitWithoutSocket(poll, callbacks);
}

void Udp::InitWithoutSocket(PollList* poll, Callbacks* callbacks) {
    m_callbacks = callbacks;
    // The list keeps a bare pointer, so this object must stay in place while the list is pumped,
    // and a second call would have it polled twice per pass.
    poll->Add(this);
}

void Udp::SendTo(const uint8_t* bytes, int32_t length, int32_t flags, const sockaddr* to,
                 socklen_t toLength) {
    // Counted before the send and whatever its outcome, so these are attempts, in payload bytes.
    packets_sent += 1;
    bytes_sent += uint32_t(length);
    if (m_socket != nullptr) m_socket->SendTo(bytes, length, flags, to, toLength);
}

bool Udp::Poll() {
    if (m_socket == nullptr) return true;
    uint8_t buffer[kReceiveBytes];
    sockaddr_in from{};
    // Any -1 ends the pass, an error included; datagrams still queued wait for the next Poll.
    for (int32_t length = m_socket->RecvFrom(buffer, &from, sizeof buffer); length >= 0;
         length = m_socket->RecvFrom(buffer, &from, sizeof buffer)) {
        packets_received += 1;
        bytes_received += uint32_t(length);
        // Without callbacks the queue is still drained and counted.
        if (m_callbacks == nullptr) continue;
        if (IsRelayDatagram(buffer, size_t(length))) {
            // A new record for each datagram, because decoding leaves fields it does not reach
            // unchanged and a reused one would show the previous message's values.
            RelayMsg msg;
            DecodeRelayMessage(buffer, size_t(length), &msg);
            m_callbacks->OnRelayMessage(from, msg, length);
        } else {
            // The buffer is overwritten by the next receive, so the bytes hold only during the
            // call.
            m_callbacks->OnPeerMessage(from, buffer, length);
        }
    }
    return true;
}

} // namespace rollback
