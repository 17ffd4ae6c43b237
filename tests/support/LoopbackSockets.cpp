/*
 * Supplies the raw-socket helpers of the network tests and a recorder for the async events the
 * library raises. The socket helpers report failure through their return values instead of test
 * assertions, and descriptors they create are held in ScopedFd, so early returns close them. The
 * readers wait in short polls against a steady-clock deadline and don't run the library's network
 * poll themselves. PumpNetworkEvents swaps the event hooks for Record during one processing pass,
 * and Record copies each event's map into plain values the test can compare.
 */
#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"
#include "Files/Value/Code_String.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/Support/Support_Data_Structures.h"

ScopedFd::~ScopedFd() {
    if (m_fd >= 0) close(m_fd);
}

// Closes the descriptor held so far before taking over the other one. Without the self check, a
// self-move would close the descriptor and then keep its dead number.
ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) close(m_fd);
        m_fd = other.Release();
    }
    return *this;
}

// Creating an IPv6 socket isn't proof enough: the option that lets it carry IPv4 as well must be
// accepted, and a bind to the wildcard address must work. Each failure text carries the system's
// reason.
std::string DualStackUnavailableReason() {
    ScopedFd fd(socket(AF_INET6, SOCK_DGRAM, 0));
    if (fd.Get() < 0) return std::string("IPv6 dual-stack sockets are unavailable here (") + strerror(errno) + ")";
    const int off = 0;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    if (setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
        bind(fd.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return std::string("IPv6 dual-stack sockets are unavailable here (") + strerror(errno) + ")";
    return "";
}

bool Ipv6LoopbackAvailable() {
    ScopedFd fd(socket(AF_INET6, SOCK_DGRAM, 0));
    if (fd.Get() < 0) return false;
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    return bind(fd.Get(), reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0;
}

int32_t LocalPort(int fd) {
    sockaddr_storage a{};
    // sockaddr_storage has room for either family, and the family the kernel fills in decides
    // which port field is read. A failed lookup gives -1, which no real port can equal.
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return -1;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// An IPv4 client connects to a dual-stack IPv6 listener, so the accepted end is an IPv6 socket
// that sees its peer as an IPv4-mapped address. The outputs are assigned only on full success; the
// listener closes on return, which leaves the established pair intact.
bool MakeTcpPair(ScopedFd* peer, ScopedFd* accepted) {
    ScopedFd listener(socket(AF_INET6, SOCK_STREAM, 0));
    if (listener.Get() < 0) return false;
    const int off = 0;
    setsockopt(listener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return false;
    if (listen(listener.Get(), 4) != 0) return false;
    ScopedFd client(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(LocalPort(listener.Get())));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(client.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
    // This doesn't wait: connect has returned, so the connection is already queued.
    ScopedFd server(accept(listener.Get(), nullptr, nullptr));
    if (server.Get() < 0) return false;
    int on = 1;
    // Only the accepted end becomes non-blocking; the peer end keeps blocking calls.
    ioctl(server.Get(), FIONBIO, &on);
    *peer = std::move(client);
    *accepted = std::move(server);
    return true;
}

ScopedFd BoundUdpSocket(const char* address, int32_t* port) {
    // A colon occurs only in IPv6 text, so it picks the family. The port stays 0 in both branches
    // and the system chooses one.
    const bool v4 = strchr(address, ':') == nullptr;
    ScopedFd fd(socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0));
    if (fd.Get() < 0) return fd;
    int result;
    if (v4) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        result = bind(fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        const int off = 0;
        setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, address, &a.sin6_addr);
        result = bind(fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    // On a failed bind the caller gets an empty ScopedFd and its port variable is left untouched.
    if (result != 0) return ScopedFd();
    if (port != nullptr) *port = LocalPort(fd.Get());
    return fd;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the data: if it accepts 4 of 10 bytes, the next round sends 6
        // from offset 4. MSG_NOSIGNAL turns a closed peer into an error return instead of a
        // SIGPIPE that would end the test process.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 1000);
                continue;
            }
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Returns fewer than count bytes when time runs out, the peer closes or the read fails, so callers
// compare the result with what they expect. Bytes beyond count stay in the socket.
std::vector<uint8_t> ReadFor(int fd, size_t count, int timeoutMs) {
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        uint8_t chunk[4096];
        const size_t want = count - out.size() < sizeof chunk ? count - out.size() : sizeof chunk;
        const ssize_t n = recv(fd, chunk, want, MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            break;
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

bool WaitReadable(int fd, int32_t count, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int available = 0;
        // FIONREAD reports the bytes waiting without consuming them, so the code under test can
        // still read them all.
        if (ioctl(fd, FIONREAD, &available) == 0 && available >= count) return true;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 5);
    }
    return false;
}

bool RecvDatagram(int fd, int timeoutMs, std::vector<uint8_t>* bytes, sockaddr_in6* from) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    // On Linux, MSG_TRUNC makes the peek return the datagram's full length although no buffer is
    // given, so the vector can be sized before the real read. An empty datagram gives size 0 and
    // still counts as received.
    const ssize_t size = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0) return false;
    bytes->assign(size_t(size), 0);
    sockaddr_in6 sender{};
    socklen_t length = sizeof sender;
    const ssize_t n = recvfrom(fd, bytes->data(), bytes->size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
                               &length);
    if (n < 0) return false;
    bytes->resize(size_t(n));
    if (from != nullptr) *from = sender;
    return true;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        // Lowest byte first whatever the host's byte order: 12 becomes 0C 00 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

// Three header words, 12 bytes, go before the payload, the last holding the payload's length
// alone. A 5-byte payload gives 17 bytes in all.
std::vector<uint8_t> FramedPacket(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out = Words({0xDEADC0DEu, 12u, uint32_t(payload.size())});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

namespace {

// Where Record puts its events; set only while PumpNetworkEvents is inside its pass, so Record
// must not run at any other time.
std::vector<NetworkEvent>* s_events = nullptr;

void Record(int32_t, int32_t subtype) {
    NetworkEvent event;
    event.subtype = subtype;
    // Held until Record returns, so the map stays locked through every lookup below.
    DsMutexLock lock;
    CDS_Map* map = DsMap_Get(g_AsyncLoadMap);
    if (map == nullptr) return;
    for (const char* name : {"type", "id", "size", "server", "buffer", "ip", "port", "message_type", "socket",
                             "other_port", "succeeded"}) {
        RValue key;
        QxCreateString(&key, name);
        RValueRelease release(&key);
        DsMapElement* e = map->Find(&key);
        // A key missing from the map leaves no entry in the event, so a test can tell an absent
        // value from a zero.
        if (e == nullptr) continue;
        if (e->value.kind == VALUE_REAL) {
            event.numbers[name] = e->value.val;
        } else if (e->value.kind == VALUE_STRING) {
            const char* text = RValue_StringText(&e->value);
            event.texts[name] = text != nullptr ? text : "";
        } else if (e->value.kind == VALUE_REF && std::string(name) == "buffer") {
            event.hasBuffer = true;
            event.bufferIndex = RValue_RefIndex(&e->value);
            event.bufferRefType = RValue_RefType(&e->value);
            // The bytes are copied during the event, so the test can inspect them whatever happens
            // to the buffer afterwards.
            if (IBuffer* b = Buffer_Get(event.bufferIndex); b != nullptr)
                event.bytes.assign(b->Data(), b->Data() + b->UsedSize());
        } else {
            // Any other kind, including a reference under a key other than buffer, is kept as a
            // visible marker such as "<kind 7>" instead of being dropped.
            event.texts[name] = "<kind " + std::to_string(e->value.kind) + ">";
        }
    }
    s_events->push_back(std::move(event));
}

} // namespace

std::vector<NetworkEvent> PumpNetworkEvents() {
    std::vector<NetworkEvent> events;
    // Both hook tables are saved whole and put back after the pass, so the replacements don't
    // reach later code. The pointer to the local vector is cleared before that vector goes out of
    // scope.
    const AsyncCalls savedAsync = g_AsyncCalls;
    const IOEventCalls savedIO = g_IOEventCalls;
    g_AsyncCalls.sequenceRoomEvent = &Record;
    g_IOEventCalls.raiseEventInPass = nullptr;
    s_events = &events;
    Http_ProcessCompleted();
    s_events = nullptr;
    g_AsyncCalls = savedAsync;
    g_IOEventCalls = savedIO;
    return events;
}
