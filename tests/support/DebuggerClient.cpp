#include "support/DebuggerClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "Files/Networking/PacketProtocol.h"
#include "support/LoopbackServers.h"

namespace {

void PutU32(std::vector<uint8_t>* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

} // namespace

bool DebuggerClient::Connect(int32_t port, int timeoutMs) {
    m_fd = ScopedFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (connect(m_fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
    if (Read(kGreetingBytes.size(), timeoutMs) != kGreetingBytes) return false;
    if (!WriteAll(m_fd.Get(), kAnswerBytes)) return false;
    return Read(kConfirmationBytes.size(), timeoutMs) == kConfirmationBytes;
}

bool DebuggerClient::Send(uint32_t command, const Bytes& payload) {
    return SendRaw(Packet(command, payload));
}

bool DebuggerClient::SendRaw(const Bytes& bytes) {
    return WriteAll(m_fd.Get(), bytes);
}

DebuggerClient::Bytes DebuggerClient::Read(size_t count, int timeoutMs) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_fd.Get(), POLLIN, 0};
        if (poll(&p, 1, 1) == 1) {
            uint8_t bytes[4096];
            const size_t want = count - out.size() < sizeof bytes ? count - out.size() : sizeof bytes;
            const ssize_t n = recv(m_fd.Get(), bytes, want, 0);
            if (n <= 0) break;
            out.insert(out.end(), bytes, bytes + n);
            continue;
        }
        if (m_pump) m_pump();
    }
    return out;
}

DebuggerClient::Bytes DebuggerClient::ReadReply(int timeoutMs) {
    Bytes head = Read(8, timeoutMs);
    if (head.size() < 8) return {};
    const uint32_t total = Packet_ReadU32(head.data() + 4);
    if (total < 8) return head;
    Bytes rest = Read(total - 8, timeoutMs);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

DebuggerClient::Bytes DebuggerClient::Packet(uint32_t command, const Bytes& payload) {
    const uint32_t total =
        uint32_t(16 + payload.size() < kDebugPacketHeaderSize ? kDebugPacketHeaderSize : 16 + payload.size());
    Bytes out;
    PutU32(&out, kDebugPacketMarker);
    PutU32(&out, kDebugPacketHeaderSize);
    PutU32(&out, total);
    PutU32(&out, command);
    out.insert(out.end(), payload.begin(), payload.end());
    out.resize(total, 0);
    return out;
}

DebuggerClient::Bytes DebuggerClient::BreakpointPayload(const std::vector<Breakpoint>& breakpoints) {
    Bytes out;
    PutU32(&out, uint32_t(breakpoints.size()));
    for (const Breakpoint& b : breakpoints) {
        PutU32(&out, uint32_t(b.address));
        PutU32(&out, uint32_t(b.address >> 32));
        PutU32(&out, b.set ? 1 : 0);
        PutU32(&out, uint32_t(b.condition.size()));
        out.insert(out.end(), b.condition.begin(), b.condition.end());
    }
    return out;
}
