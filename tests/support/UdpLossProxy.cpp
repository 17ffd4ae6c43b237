/*
 * Relays datagrams between two loopback sockets on a background thread, losing some and delaying
 * the rest. The constructor starts Run only when both sockets are bound. Run drains each socket,
 * keeps the surviving datagrams in a map ordered by due time, and sends those that have come due.
 * The destructor joins the thread before closing the sockets, so Run never uses a closed
 * descriptor. The counters are atomic because callers read them while Run counts.
 */
#include "support/UdpLossProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A non-blocking datagram socket on an ephemeral port of 127.0.0.1; -1 when it cannot be bound.
int OpenSide(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in local = Loopback(0);
    socklen_t length = sizeof local;
    // Port 0 lets the kernel choose, and getsockname then reads the chosen port back into local.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(local.sin_port);
    return fd;
}

struct HeldDatagram {
    int fd;           // the socket it leaves through
    uint16_t to_port; // the endpoint it goes to
    std::vector<uint8_t> bytes;
};

} // namespace

UdpLossProxy::UdpLossProxy(uint16_t portA, uint16_t portB, const Settings& settings)
    : m_portA(portA), m_portB(portB) {
    m_fdA = OpenSide(&m_portFacingA);
    m_fdB = OpenSide(&m_portFacingB);
    // The thread gets its own copy of settings, as the caller's may be a temporary.
    if (Started()) m_thread = std::thread([this, settings] { Run(settings); });
}

UdpLossProxy::~UdpLossProxy() {
    Stop();
    if (m_fdA >= 0) close(m_fdA);
    if (m_fdB >= 0) close(m_fdB);
}

void UdpLossProxy::Stop() {
    m_stop = true;
    // A thread never started or already joined is not joinable, which makes repeated calls
    // harmless.
    if (m_thread.joinable()) m_thread.join();
}

void UdpLossProxy::Run(Settings settings) {
    std::mt19937 random(settings.seed);
    // Draws lie in [0, 1), so a lossShare of 0 drops nothing and 1 drops everything.
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::uniform_int_distribution<int32_t> delay(settings.minDelayMs, settings.maxDelayMs);
    // Ordering by due time lets a datagram held 10 ms overtake an earlier one held 40 ms; a
    // multimap also admits equal times.
    std::multimap<Clock::time_point, HeldDatagram> held;
    // Larger than the biggest UDP payload, so nothing is truncated.
    std::vector<uint8_t> buffer(65536);
    while (!m_stop) {
        // Wake for the next datagram due, and at least every 5 ms to notice Stop.
        int timeoutMs = 5;
        if (!held.empty()) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(held.begin()->first - Clock::now())
                    .count();
            // An overdue datagram gives a negative wait, which poll would take as no time limit;
            // it becomes 0.
            timeoutMs = int(std::clamp<int64_t>(wait, 0, 5));
        }
        pollfd fds[2] = {{m_fdA, POLLIN, 0}, {m_fdB, POLLIN, 0}};
        poll(fds, 2, timeoutMs);
        for (int side = 0; side < 2; side++) {
            const int from = side == 0 ? m_fdA : m_fdB;
            const int out = side == 0 ? m_fdB : m_fdA;
            for (;;) {
                sockaddr_in sender{};
                socklen_t senderLength = sizeof sender;
                const ssize_t n = recvfrom(from, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&sender), &senderLength);
                // The sockets do not block, so this ends the drain once nothing is waiting. An
                // empty datagram returns 0 and is still relayed.
                if (n < 0) break;
                if (side == 0 && m_portA == 0) m_portA = ntohs(sender.sin_port);
                const uint16_t toPort = side == 0 ? m_portB : m_portA.load();
                // This comes before the random draw, so such datagrams neither use up a draw nor
                // count as dropped.
                if (toPort == 0) continue;
                if (share(random) < settings.lossShare) {
                    m_dropped++;
                    continue;
                }
                const auto due = Clock::now() + std::chrono::milliseconds(delay(random));
                held.emplace(
                    due, HeldDatagram{out, toPort, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)});
            }
        }
        const auto now = Clock::now();
        while (!held.empty() && held.begin()->first <= now) {
            const HeldDatagram& d = held.begin()->second;
            const sockaddr_in to = Loopback(d.to_port);
            // Leaves through the socket facing the receiver, so the source port is the one that
            // endpoint sends to.
            sendto(d.fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
            m_forwarded++;
            held.erase(held.begin());
        }
    }
}
