// A debugger's side of the debugger link for tests: connects to 127.0.0.1, logs in with the runner
// handshake, sends commands in the debugger's framing (marker, 44, total length, command, payload,
// at least 44 bytes in all) and reads replies by their length word. While it waits it calls a pump,
// so that a server in the test's own process gets polled (Debugger_Update); a child's server needs
// none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/LoopbackSockets.h"

class DebuggerClient {
public:
    using Bytes = std::vector<uint8_t>;
    explicit DebuggerClient(std::function<void()> pump = nullptr) : m_pump(std::move(pump)) {}

    // Connects and logs in: false when the connection, the greeting or the confirmation fails.
    bool Connect(int32_t port, int timeoutMs = 5000);
    // Connects without logging in (to see what a server sends first): false when the connection fails.
    bool Open(int32_t port);
    // Waits, pumping, until the server closed the connection (a read finds its end): false when it
    // is still open once the time passed. Bytes that arrive meanwhile are read and dropped.
    bool WaitClosed(int timeoutMs);
    // Sends one command with its payload.
    bool Send(uint32_t command, const Bytes& payload = {});
    bool SendRaw(const Bytes& bytes);
    // The next reply (its length word says how long), empty when none came in the time.
    Bytes ReadReply(int timeoutMs);
    // Reads until count bytes came or the time passed, pumping meanwhile.
    Bytes Read(size_t count, int timeoutMs);
    void Close() { m_fd = ScopedFd(); }
    int Fd() const { return m_fd.Get(); }

    // A whole packet: header, payload, zeros up to 44 bytes.
    static Bytes Packet(uint32_t command, const Bytes& payload);
    struct Breakpoint {
        uint64_t address;
        bool set;
        Bytes condition;
    };
    // Command 9's payload: the count, then each breakpoint.
    static Bytes BreakpointPayload(const std::vector<Breakpoint>& breakpoints);

    // A code block as a debugger compiles a watch or a condition: the expression, the bytecode, the
    // variable groups {name, {kind, offset}...}, the function groups {name, {offset}...}, the string
    // table and the marker offsets.
    struct VariablePatch {
        std::string name;
        std::vector<std::pair<uint32_t, uint32_t>> places; // {kind, byte offset}
    };
    struct FunctionPatch {
        std::string name;
        std::vector<uint32_t> offsets;
    };
    struct CodeBlock {
        std::string expression;
        Bytes bytecode;
        std::vector<VariablePatch> variables;
        std::vector<FunctionPatch> functions;
        std::vector<std::string> strings;
        std::vector<uint32_t> markers;
    };
    static Bytes CodeBlockBytes(const CodeBlock& block);
    // Request pieces in the debugger's framing: u32 (little-endian), u64, and a string (u32 length + 1,
    // the text, its NUL).
    static void PutU32(Bytes* out, uint32_t value);
    static void PutU64(Bytes* out, uint64_t value);
    static void PutString(Bytes* out, const std::string& text);

private:
    std::function<void()> m_pump;
    ScopedFd m_fd;
};

// Reads a reply's fields in order; a read past the end fails the test's expectation and gives 0 or "".
class DebuggerReply {
public:
    explicit DebuggerReply(DebuggerClient::Bytes bytes, size_t at = 0)
        : m_bytes(std::move(bytes)), m_at(at) {}
    uint16_t U16();
    uint32_t U32();
    int32_t S32() { return int32_t(U32()); }
    uint64_t U64();
    float F32();
    double F64();
    // A debugger string: u32 length + 1, the text and its NUL.
    std::string String();
    DebuggerClient::Bytes Take(size_t n);
    size_t Position() const { return m_at; }
    size_t Left() const { return m_at <= m_bytes.size() ? m_bytes.size() - m_at : 0; }
    bool Overran() const { return m_overran; }

private:
    bool Have(size_t n);
    DebuggerClient::Bytes m_bytes;
    size_t m_at;
    bool m_overran = false;
};
