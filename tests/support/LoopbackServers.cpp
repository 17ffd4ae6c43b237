/*
 * Drives real server objects from the socket table against plain POSIX clients in the same test
 * process. Nothing on the server side moves unless Network_Poll runs, so the waiting helpers here
 * call it between short waits, while ConnectLoopback relies on the kernel alone to complete a
 * connect. The fixture empties the process-wide socket and async tables around each test. A test
 * opens a server into a slot, then uses that slot number to find its port, its clients and its
 * handshake.
 */
#include "support/LoopbackServers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxSocket.h"

const Bytes kGreetingBytes(kHandshakeGreeting, kHandshakeGreeting + kHandshakeGreetingSize);
const Bytes kAnswerBytes = Words({kClientSignature1, kClientSignature2, 16, 0});
const Bytes kConfirmationBytes = Words({kServerSignature1, kServerSignature2, 12});

Bytes TextBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The kernel completes a connect from the listen backlog, so this returns before the server
// accepts. A failed connect is recorded as a non-fatal test failure and the descriptor is still
// returned.
ScopedFd ConnectLoopback(int32_t port) {
    ScopedFd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    EXPECT_EQ(connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << strerror(errno);
    return fd;
}

LoopbackListener::LoopbackListener(bool silent) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd.Get(), silent ? 0 : 8), 0);
    // The port was left at 0 for bind, so the real one can only be read back now. The filler has
    // to come after listen, as a connect to a socket that isn't listening is refused.
    port = LocalPort(fd.Get());
    if (silent) filler = ConnectLoopback(port);
}

bool SeesEndOfStream(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) == 1) {
            uint8_t bytes[256];
            const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            // A reset counts as an end too: closing a socket with unread input makes TCP send a
            // reset instead of an orderly end.
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        }
        Network_Poll();
    }
    return false;
}

std::vector<uint8_t> ReadPolling(int fd, size_t count, int timeoutMs) {
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        Network_Poll();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2) != 1) continue;
        uint8_t bytes[65536];
        // Capping the read at what is still missing leaves later bytes in the socket for the next
        // read. With count 70000 and 65536 already read, at most 4464 are asked for.
        const size_t want = std::min(sizeof bytes, count - out.size());
        const ssize_t n = recv(fd, bytes, want, MSG_DONTWAIT);
        if (n <= 0) break;
        out.insert(out.end(), bytes, bytes + n);
    }
    return out;
}

bool PollNetworkUntil(const std::function<bool()>& done) {
    // The condition is tested after a poll, so at least one Network_Poll runs even when it already
    // holds. The limit is 1000 rounds of 2 ms.
    for (int i = 0; i < 1000; ++i) {
        Network_Poll();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void LoopbackServerTest::SetUp() {
    const std::string why = DualStackUnavailableReason();
    // FAIL returns from SetUp at once, and gtest then skips the test body but still runs TearDown.
    if (!why.empty()) FAIL() << "loopback servers cannot start: " << why;
    Socket_FreeAll();
    Async_FreeAll();
    g_network_connect_timeout = 50000;
}

void LoopbackServerTest::TearDown() {
    Socket_FreeAll();
    Async_FreeAll();
    g_network_connect_timeout = 50000;
}

int32_t LoopbackServerTest::OpenServer(int32_t type, int32_t maxClients, bool raw, bool debugLink) {
    const int32_t slot = SocketTable_Alloc();
    auto* server = new qxServer{};
    qxServer_Init(server, raw);
    // The server gets its slot number as id and its table entry before it is opened.
    server->SetId(slot);
    SocketTable[slot].server = server;
    EXPECT_EQ(qxServer_Open(server, type, 0, maxClients, debugLink), 0);
    return slot;
}

qxServer* LoopbackServerTest::Server(int32_t slot) {
    return SocketTable[slot].server;
}

int32_t LoopbackServerTest::PortOf(int32_t slot) {
    return Server(slot)->m_listener->m_port;
}

std::vector<int32_t> LoopbackServerTest::Clients(int32_t slot) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
        if (SocketTable[i].inUse != 0 && SocketTable[i].parent == Server(slot)) out.push_back(i);
    }
    return out;
}

ScopedFd LoopbackServerTest::Handshake(int32_t slot, int32_t* clientId) {
    // The new client is found by comparing the table before and after the connect. ReadFor doesn't
    // poll the network, so each read follows a PollNetworkUntil that has let the server do its
    // part.
    const std::vector<int32_t> before = Clients(slot);
    ScopedFd client = ConnectLoopback(PortOf(slot));
    EXPECT_TRUE(PollNetworkUntil([&] { return Clients(slot).size() == before.size() + 1; }));
    EXPECT_EQ(ReadFor(client.Get(), kGreetingBytes.size(), 2000), kGreetingBytes);
    for (const int32_t id : Clients(slot)) {
        if (std::find(before.begin(), before.end(), id) == before.end()) *clientId = id;
    }
    EXPECT_TRUE(WriteAll(client.Get(), kAnswerBytes));
    EXPECT_TRUE(PollNetworkUntil([&] { return Socket_Get(*clientId)->m_state == 2; }));
    EXPECT_EQ(ReadFor(client.Get(), kConfirmationBytes.size(), 2000), kConfirmationBytes);
    return client;
}
