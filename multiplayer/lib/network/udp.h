// The UDP transport of a session: one non-blocking IPv4 datagram socket bound to 0.0.0.0, through which
// the peer endpoints and the relay link send, and which every poll drains, handing each datagram to
// the session's callbacks: datagrams that start with the relay magic decoded as relay messages, every
// other one (the empty one included) as raw peer-message bytes, which the receiver checks with
// ReadPeerMessage (udp_msg.h).
//
// A socket that cannot be bound or named stays in place unusable (descriptor -1): sends log an error,
// receives find nothing, and the session is silent; nothing is reported to the backend. Every line
// goes to the library log.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "multiplayer/lib/network/poll.h"
#include "multiplayer/lib/network/relay_msg.h"

namespace rollback {

// What the transport sends and receives through.
class UdpBackend {
public:
    virtual ~UdpBackend() = default;
    // One send of length bytes to the destination.
    virtual void SendTo(const uint8_t* bytes, int32_t length, int32_t flags, const sockaddr* to,
                        socklen_t toLength) = 0;
    // One receive into buffer (size bytes; a longer datagram arrives cut to size): its length and
    // sender, or -1 when nothing is waiting or the receive failed.
    virtual int32_t RecvFrom(uint8_t* buffer, sockaddr_in* from, int32_t size) = 0;
};

// The socket itself: opened and bound by the constructor, closed by the destructor.
class UdpSocket : public UdpBackend {
public:
    // Binds 0.0.0.0 and the port (host order; 0 lets the kernel choose), with SO_REUSEADDR on,
    // SO_LINGER off and non-blocking I/O; logs "UDP bound to port %d.\n" with the port bound, or
    // "UDP could not bind to port %d.\n" / "UDP failed to get sockname\n" and stays unusable.
    explicit UdpSocket(uint16_t port);
    ~UdpSocket() override;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Logs a failure ("unknown error in sendto ...") and every send ("sent packet length ...");
    // nothing is retried or reported.
    void SendTo(const uint8_t* bytes, int32_t length, int32_t flags, const sockaddr* to,
                socklen_t toLength) override;
    // Logs every datagram received and every failure but "nothing waiting" (EAGAIN).
    int32_t RecvFrom(uint8_t* buffer, sockaddr_in* from, int32_t size) override;

    int Descriptor() const { return m_fd; }
    // The port bound, in host order; 0 when unusable.
    uint16_t LocalPort() const;

private:
    int m_fd = -1;
};

class Udp : public IPollSink {
public:
    // What the session does with each datagram a poll drains.
    class Callbacks {
    public:
        virtual ~Callbacks() = default;
        virtual void OnPeerMessage(const sockaddr_in& from, const uint8_t* bytes, int32_t length) = 0;
        virtual void OnRelayMessage(const sockaddr_in& from, const RelayMsg& msg, int32_t length) = 0;
    };

    // The receive buffer: longer datagrams reach the callbacks cut to this.
    static constexpr int32_t kReceiveBytes = 1200;

    Udp() = default;
    ~Udp() override = default;
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    // Opens the socket on the port (host order), keeps the callbacks (not owned) and joins the list.
    void Init(uint16_t port, PollList* poll, Callbacks* callbacks);
    // The same without a socket: sends are only counted and polls find nothing.
    void InitWithoutSocket(PollList* poll, Callbacks* callbacks);

    // Counts the packet and its bytes, then sends it through the socket.
    void SendTo(const uint8_t* bytes, int32_t length, int32_t flags, const sockaddr* to, socklen_t toLength);
    // Drains every waiting datagram into the callbacks, counting packets and bytes; always true.
    bool Poll() override;

    UdpBackend* Backend() const { return m_socket.get(); }
    uint32_t packets_sent = 0;
    uint32_t packets_received = 0;
    uint32_t bytes_sent = 0;
    uint32_t bytes_received = 0;

private:
    std::unique_ptr<UdpBackend> m_socket;
    Callbacks* m_callbacks = nullptr;
};

} // namespace rollback
