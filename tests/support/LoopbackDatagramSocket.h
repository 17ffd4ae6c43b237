// A plain datagram socket of the test's own on 127.0.0.1 (an ephemeral port), closed when it goes:
// the far side of a protocol under test, which sends crafted datagrams and reads what the protocol sent.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

class LoopbackDatagramSocket {
public:
    using Bytes = std::vector<uint8_t>;

    explicit LoopbackDatagramSocket(bool reuse = false, uint32_t address = INADDR_LOOPBACK) {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = reuse ? 1 : 0;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local = Address(0);
        local.sin_addr.s_addr = htonl(address);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    }
    ~LoopbackDatagramSocket() { close(m_fd); }
    LoopbackDatagramSocket(const LoopbackDatagramSocket&) = delete;
    LoopbackDatagramSocket& operator=(const LoopbackDatagramSocket&) = delete;

    uint16_t Port() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }
    void SendTo(uint16_t port, const Bytes& bytes) const {
        const sockaddr_in to = Address(port);
        ASSERT_EQ(
            sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            ssize_t(bytes.size()));
    }
    // One datagram, waiting up to waitMs for it; empty when none came.
    Bytes Receive(int waitMs = 5000) const {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) return {};
        Bytes bytes(65536);
        const ssize_t n = recv(m_fd, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? size_t(n) : 0);
        return bytes;
    }
    // Every datagram already waiting (a send to loopback has arrived when the send returns).
    std::vector<Bytes> ReceiveWaiting() const {
        std::vector<Bytes> all;
        for (Bytes b = Receive(0); !b.empty(); b = Receive(0)) all.push_back(std::move(b));
        return all;
    }
    static sockaddr_in Address(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

private:
    int m_fd = -1;
};
