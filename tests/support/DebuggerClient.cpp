/*
 * Speaks the debugger protocol over a loopback socket and takes replies apart. Connect opens the
 * socket and runs the handshake; after that Send frames a command and ReadReply collects one
 * answer, whose bytes a DebuggerReply then reads field by field. The waiting loops poll in
 * one-millisecond slices and call the pump in between, so a server on the same thread can make
 * progress. The static builders produce payload bytes and touch no connection.
 */
#include "support/DebuggerClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "Files/Networking/PacketProtocol.h"
#include "support/LoopbackServers.h"

void DebuggerClient::PutU32(Bytes* out, uint32_t value) {
    // Lowest byte first: 44 becomes 44, 0, 0, 0.
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

void DebuggerClient::PutU64(Bytes* out, uint64_t value) {
    PutU32(out, uint32_t(value));
    PutU32(out, uint32_t(value >> 32));
}

void DebuggerClient::PutString(Bytes* out, const std::string& text) {
    // The length counts the closing NUL: "ab" is written as 3, 'a', 'b', 0, and an empty text as
    // 1, 0.
    PutU32(out, uint32_t(text.size() + 1));
    out->insert(out->end(), text.begin(), text.end());
    out->push_back(0);
}

bool DebuggerClient::Open(int32_t port) {
    m_fd = ScopedFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // A failed socket call needs no check of its own, because connect then fails on the bad
    // descriptor.
    return connect(m_fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

bool DebuggerClient::WaitClosed(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_fd.Get(), POLLIN, 0};
        if (poll(&p, 1, 1) == 1) {
            uint8_t bytes[256];
            // Zero is the peer's orderly end and a negative result an error such as a reset; both
            // count as closed.
            if (recv(m_fd.Get(), bytes, sizeof bytes, 0) <= 0) return true;
            continue;
        }
        if (m_pump) m_pump();
    }
    return false;
}

bool DebuggerClient::Connect(int32_t port, int timeoutMs) {
    if (!Open(port)) return false;
    // The server speaks first, so the greeting is read before the answer goes out. Each of the two
    // reads gets the full timeout, so logging in can take up to about twice timeoutMs.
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
            // Asks for no more than is still wanted, so the start of a following reply stays in
            // the socket for the next read.
            const size_t want = count - out.size() < sizeof bytes ? count - out.size() : sizeof bytes;
            const ssize_t n = recv(m_fd.Get(), bytes, want, 0);
            // On a close or an error the bytes read so far are returned; callers notice by the
            // size.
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
    // The length is the second word and counts the 8 bytes already read: a total of 20 leaves 12
    // to fetch.
    const uint32_t total = Packet_ReadU32(head.data() + 4);
    // A smaller total would wrap around in the unsigned subtraction below and ask for a huge read.
    if (total < 8) return head;
    // If the time runs out here the reply comes back shorter than its length word says.
    Bytes rest = Read(total - 8, timeoutMs);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

DebuggerClient::Bytes DebuggerClient::Packet(uint32_t command, const Bytes& payload) {
    // The four words written below take 16 bytes. A 4-byte payload gives 20, which is raised to
    // 44; a 40-byte payload gives 56 and stays.
    const uint32_t total =
        uint32_t(16 + payload.size() < kDebugPacketHeaderSize ? kDebugPacketHeaderSize : 16 + payload.size());
    Bytes out;
    PutU32(&out, kDebugPacketMarker);
    PutU32(&out, kDebugPacketHeaderSize);
    PutU32(&out, total);
    PutU32(&out, command);
    out.insert(out.end(), payload.begin(), payload.end());
    // Fills up short packets with zeros; a longer one already has this size.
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
        // A condition is raw bytes with their exact count, without the extra NUL that PutString
        // adds; an empty one is just a 0.
        PutU32(&out, uint32_t(b.condition.size()));
        out.insert(out.end(), b.condition.begin(), b.condition.end());
    }
    return out;
}

DebuggerClient::Bytes DebuggerClient::CodeBlockBytes(const CodeBlock& block) {
    Bytes out;
    PutString(&out, block.expression);
    PutU32(&out, uint32_t(block.bytecode.size()));
    out.insert(out.end(), block.bytecode.begin(), block.bytecode.end());
    // Each list is preceded by its count, and the groups nest the same way: name, number of
    // places, then the places. A reader can only find a section by going through those before it,
    // so the order is part of the format.
    PutU32(&out, uint32_t(block.variables.size()));
    for (const VariablePatch& v : block.variables) {
        PutString(&out, v.name);
        PutU32(&out, uint32_t(v.places.size()));
        for (const auto& [kind, offset] : v.places) {
            PutU32(&out, kind);
            PutU32(&out, offset);
        }
    }
    PutU32(&out, uint32_t(block.functions.size()));
    for (const FunctionPatch& f : block.functions) {
        PutString(&out, f.name);
        PutU32(&out, uint32_t(f.offsets.size()));
        for (uint32_t offset : f.offsets) PutU32(&out, offset);
    }
    PutU32(&out, uint32_t(block.strings.size()));
    for (const std::string& text : block.strings) PutString(&out, text);
    PutU32(&out, uint32_t(block.markers.size()));
    for (uint32_t offset : block.markers) PutU32(&out, offset);
    return out;
}

bool DebuggerReply::Have(size_t n) {
    // The first test matters when the start position given lies past the end: the subtraction
    // would wrap and seem to leave plenty of bytes.
    if (m_at <= m_bytes.size() && m_bytes.size() - m_at >= n) return true;
    // The flag stays set, but the position does not move, so a later, smaller read can still
    // succeed.
    m_overran = true;
    ADD_FAILURE() << "the reply ends at " << m_bytes.size() << ", a read wanted " << n << " bytes at "
                  << m_at;
    return false;
}

uint16_t DebuggerReply::U16() {
    if (!Have(2)) return 0;
    const uint16_t v = uint16_t(m_bytes[m_at] | (m_bytes[m_at + 1] << 8));
    m_at += 2;
    return v;
}

uint32_t DebuggerReply::U32() {
    if (!Have(4)) return 0;
    const uint32_t v = Packet_ReadU32(m_bytes.data() + m_at);
    m_at += 4;
    return v;
}

uint64_t DebuggerReply::U64() {
    // A statement of its own makes sure the low word is read first; within one expression the
    // order of the two calls would be unspecified.
    const uint64_t low = U32();
    return low | (uint64_t(U32()) << 32);
}

float DebuggerReply::F32() {
    const uint32_t bits = U32();
    float v;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    memcpy(&v, &bits, sizeof v);
    return v;
}

double DebuggerReply::F64() {
    const uint64_t bits = U64();
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

std::string DebuggerReply::String() {
    const uint32_t n = U32();
    // A zero length has no NUL to strip, and n - 1 would wrap. The length word is consumed even
    // when the text does not fit.
    if (n == 0 || !Have(n)) return "";
    std::string text(reinterpret_cast<const char*>(m_bytes.data() + m_at), n - 1);
    EXPECT_EQ(m_bytes[m_at + n - 1], 0) << "a debugger string ends in its NUL";
    m_at += n;
    return text;
}

DebuggerClient::Bytes DebuggerReply::Take(size_t n) {
    if (!Have(n)) return {};
    DebuggerClient::Bytes out(m_bytes.begin() + long(m_at), m_bytes.begin() + long(m_at + n));
    m_at += n;
    return out;
}
