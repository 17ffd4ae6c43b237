// Game servers opened on loopback for the server tests: a fixture that opens servers in socket-table
// slots on ports the system chooses, runs the network poll until something happens, and connects
// plain POSIX clients that write exact bytes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Networking/qxServer.h"
#include "support/LoopbackSockets.h"

// A listener on 127.0.0.1 at a port the system chooses. With backlog 0 and one connection it never
// accepts (silent), further connects get no answer at all; with a backlog, the system completes
// connects that nobody then speaks on.
struct LoopbackListener {
    explicit LoopbackListener(bool silent);
    ScopedFd fd;
    ScopedFd filler;
    int32_t port = 0;
};

// A TCP client of plain sockets connected to 127.0.0.1:port.
ScopedFd ConnectLoopback(int32_t port);
// True once the peer has closed (a read gives 0) within the time, polling the network meanwhile;
// bytes before the end are skipped.
bool SeesEndOfStream(int fd, int timeoutMs);
// Reads until count bytes arrived or timeoutMs passed, polling the network meanwhile: what arrived.
std::vector<uint8_t> ReadPolling(int fd, size_t count, int timeoutMs);
// Polls the network until done or two seconds passed.
bool PollNetworkUntil(const std::function<bool()>& done);

class LoopbackServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A server in a new slot, open on a port the system chooses: its slot.
    int32_t OpenServer(int32_t type, int32_t maxClients, bool raw, bool debugLink = false);
    static qxServer* Server(int32_t slot);
    static int32_t PortOf(int32_t slot);
    // The ids of the server's clients that have slots.
    static std::vector<int32_t> Clients(int32_t slot);
    // Connects to a TCP server and completes the runner handshake: the client and its server-side id.
    ScopedFd Handshake(int32_t slot, int32_t* clientId);
};

using Bytes = std::vector<uint8_t>;
Bytes TextBytes(const std::string& s);
extern const Bytes kGreetingBytes;
extern const Bytes kAnswerBytes;
extern const Bytes kConfirmationBytes;
