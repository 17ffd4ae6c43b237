// Loopback peers for the socket tests: plain POSIX sockets that write exact bytes, connected to
// descriptors the runtime side wraps, and the networking events the pump delivers. Every port is 0.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Empty when an AF_INET6 socket with V6ONLY 0 binds to [::]:0 here; else the reason, for a skip.
std::string DualStackUnavailableReason();
// True when [::1]:0 can be bound.
bool Ipv6LoopbackAvailable();

// A descriptor closed when the holder goes.
class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : m_fd(fd) {}
    ~ScopedFd();
    ScopedFd(ScopedFd&& other) noexcept : m_fd(other.Release()) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept;
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// A TCP connection over loopback: the peer connected from 127.0.0.1 to a dual-stack listener, and the
// accepted descriptor (non-blocking), which the caller hands to a socket. False when it cannot be made.
bool MakeTcpPair(ScopedFd* peer, ScopedFd* accepted);
// A UDP socket bound to port 0 of the address ("::" dual stack, "127.0.0.1" or "::1"); its port into *port.
ScopedFd BoundUdpSocket(const char* address, int32_t* port);
// The local port of a bound socket.
int32_t LocalPort(int fd);
// Writes every byte (blocking).
bool WriteAll(int fd, const std::vector<uint8_t>& bytes);
// Reads until count bytes arrived or timeoutMs passed; what arrived.
std::vector<uint8_t> ReadFor(int fd, size_t count, int timeoutMs);
// Waits (up to timeoutMs) until the descriptor has at least count bytes to read.
bool WaitReadable(int fd, int32_t count, int timeoutMs);

// Waits up to timeoutMs for one datagram on a UDP descriptor and reads it whole into *bytes (its
// sender into *from when given): false when none came.
bool RecvDatagram(int fd, int timeoutMs, std::vector<uint8_t>* bytes, sockaddr_in6* from = nullptr);

// The framed form of a payload: marker, 12, length (little-endian), payload.
std::vector<uint8_t> FramedPacket(const std::vector<uint8_t>& payload);
// Little-endian words of a header, as given.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words);

// One delivered networking event: its map's keys, the bytes of its buffer while the event ran, and
// whether every number was a real.
struct NetworkEvent {
    int32_t subtype = 0;
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    bool hasBuffer = false;
    int32_t bufferIndex = -1;
    int32_t bufferRefType = 0;
    std::vector<uint8_t> bytes;
    bool Has(const std::string& key) const { return numbers.count(key) + texts.count(key) > 0 || (key == "buffer" && hasBuffer); }
};
// Runs the asynchronous pump with only a recorder listening and returns what it delivered.
std::vector<NetworkEvent> PumpNetworkEvents();
