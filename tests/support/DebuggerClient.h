// A debugger's side of the debugger link for tests: connects to 127.0.0.1, logs in with the runner
// handshake, sends commands in the debugger's framing (marker, 44, total length, command, payload,
// at least 44 bytes in all) and reads replies by their length word. While it waits it calls a pump,
// so that a server in the test's own process gets polled (Debugger_Update); a child's server needs
// none.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "support/LoopbackSockets.h"

class DebuggerClient {
public:
    using Bytes = std::vector<uint8_t>;
    explicit DebuggerClient(std::function<void()> pump = nullptr) : m_pump(std::move(pump)) {}

    // Connects and logs in: false when the connection, the greeting or the confirmation fails.
    bool Connect(int32_t port, int timeoutMs = 5000);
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

private:
    std::function<void()> m_pump;
    ScopedFd m_fd;
};
