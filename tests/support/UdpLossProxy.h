// A lossy, slow link between two UDP endpoints on 127.0.0.1, for tests of protocols that must survive
// one: two sockets on ephemeral ports, one facing each endpoint, and a thread of the proxy's own that
// forwards what one side sends to the other. A seeded generator drops the given share of datagrams
// and holds each of the others for a delay drawn from the given range, so that they also arrive out
// of order. Each endpoint is told to send to its own side's port and then sees the proxy as its peer.
//
//   UdpLossProxy proxy(portOfA, portOfB, {.lossShare = 0.2, .minDelayMs = 10, .maxDelayMs = 40, .seed = 7});
//   a.Connect(proxy.PortForA());   b.Connect(proxy.PortForB());   ...   proxy.Dropped()
//
// The thread starts with the proxy and stops when it goes (or at Stop); datagrams still held then
// are dropped without being counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class UdpLossProxy {
public:
    struct Settings {
        double lossShare = 0.0; // 0 to 1
        int32_t minDelayMs = 0;
        int32_t maxDelayMs = 0;
        uint32_t seed = 1;
    };

    // portA, portB: the two endpoints' ports (host order) on 127.0.0.1. A portA of 0 is learned from
    // the first datagram that arrives on A's side (an endpoint whose port the kernel chooses, such as
    // a program started later); until then what comes from B is dropped.
    UdpLossProxy(uint16_t portA, uint16_t portB, const Settings& settings);
    ~UdpLossProxy();
    UdpLossProxy(const UdpLossProxy&) = delete;
    UdpLossProxy& operator=(const UdpLossProxy&) = delete;

    // Where endpoint A sends (its peer's address) and where endpoint B sends, in host order.
    uint16_t PortForA() const { return m_portFacingA; }
    uint16_t PortForB() const { return m_portFacingB; }
    // Whether both sockets were bound (a proxy that could not start forwards nothing).
    bool Started() const { return m_fdA >= 0 && m_fdB >= 0; }

    uint64_t Dropped() const { return m_dropped.load(); }
    uint64_t Forwarded() const { return m_forwarded.load(); }

    // Stops the thread; idempotent.
    void Stop();

private:
    void Run(Settings settings);

    int m_fdA = -1; // faces endpoint A: what arrives here goes to B through m_fdB
    int m_fdB = -1;
    std::atomic<uint16_t> m_portA{0};
    uint16_t m_portB = 0;
    uint16_t m_portFacingA = 0;
    uint16_t m_portFacingB = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_forwarded{0};
    std::thread m_thread;
};
