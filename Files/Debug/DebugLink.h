// The debugger link: what its server calls when a debugger logs in, leaves or sends a packet, and the
// commands a debugger sends (pause, resume, step, breakpoints, restart, quit, keep-alive). The server
// itself is a game server with the debugger-link option, started only by an explicit opt-in
// (Files/Debug/DebugServer.h); in play the link stays idle.
//
// Packets from the debugger: marker 0xBE11C0DE, 44, a word not read, the command, then its payload.
// Replies: the marker, the reply's total length, the command, then the reply's payload.
//
// Main thread, or the debugger's service thread while a modal dialog blocks the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

class qxSocket;
class IBuffer;

// The link's state beside what the virtual machine reads (g_DebuggerState).
struct DebugLinkState {
    bool paused;
    bool quitRequested;      // the debugger asked to quit; the server closes once it has gone
    bool disarmedForRestart; // breakpoints stay written out until the restart's room change
    int64_t lastPollMicros;  // when the server was last polled
};
extern DebugLinkState g_DebugLinkState;

// Whether a debugger is connected: g_DebuggerState.attached, and "Debugger connected\n" or
// "Debugger disconnected\n" on the main console. A disconnection also turns the frame limiter back
// on and disables the profiler.
void Debugger_SetConnected(bool connected);
// Pauses or resumes the game (the profiler with it); the step is cleared.
void Debugger_SetPaused(bool paused);
// The same without the profiler.
void Debugger_SetPausedState(bool paused);
// A step of that kind from where the virtual machine is (cleared when no script runs); the game goes
// on until the step's line.
void Debugger_StepFrom(int32_t kind);
// Breakpoints written out until the next room change, and a game restart queued; a paused game
// resumes.
void Debugger_Restart();
// The debugger asked to quit: "Got Debugger quit command\n".
void Debugger_Quit();
void Debugger_SetFrameLimiter(bool on);
// Every breakpoint goes with its condition (the debugger that set them has left).
void Debugger_ClearBreakpoints();
// Frees the discovery-ping socket when there is one ("DebuggerDestroyIPSocket %d\n").
void Debugger_DestroyPingSocket();

constexpr uint32_t kDebugCommandPause = 3;
constexpr uint32_t kDebugCommandResume = 4;
constexpr uint32_t kDebugCommandStep = 6;
constexpr uint32_t kDebugCommandBreakpoints = 9;
constexpr uint32_t kDebugCommandRestart = 14;
constexpr uint32_t kDebugCommandKeepAlive = 15;
constexpr uint32_t kDebugCommandQuit = 20;

// The reply to a keep-alive: marker, 16, 15, 0xFFFFFFFF.
void Debugger_SendKeepAlive(qxSocket* client, IBuffer* reply);
// One packet of a logged-in debugger (length bytes, the 44-byte header first), answered through the
// client's reply buffer, which the server has rewound. The inspection requests (1, 7, 8, 10 to 13, 16
// to 19) go to Debug_ReplyToRequest, 2 to Debug_SendGameData and 21 to Debug_SendQxDebug. Commands
// without a handler, and unknown ones (22 among them: it is read only inside a batch), print
// "ProcessDebugPacket called with unknown command %d\n". A request whose payload is shorter than
// it says changes nothing.
void ProcessDebugPacket(qxSocket* client, IBuffer* reply, const uint8_t* packet, int32_t length);

// A bounded reader over a request's payload: every read checks the bytes left, and once one fails
// every later read fails too.
class DebugRequest {
public:
    DebugRequest(const uint8_t* data, size_t size)
        : m_begin(data), m_extent(size), m_at(data), m_left(size) {}
    bool ReadU32(uint32_t* value);
    bool ReadU64(uint64_t* value);
    // n bytes in place (not copied).
    bool ReadBytes(uint32_t n, const uint8_t** bytes);
    // A request string: u32 n, then n bytes ending in their NUL; *text points into the payload.
    bool ReadString(const char** text);
    // A count of items at least itemSize bytes each: refused when more than the bytes left can hold.
    bool ReadCount(size_t itemSize, uint32_t* count);
    bool Failed() const { return m_failed; }
    size_t Left() const { return m_left; }
    // The whole payload the reader was made over.
    const uint8_t* Begin() const { return m_begin; }
    size_t Extent() const { return m_extent; }

private:
    const uint8_t* m_begin;
    size_t m_extent;
    const uint8_t* m_at;
    size_t m_left;
    bool m_failed = false;
};

// The service thread ("Debugger Thread", stopped under "TermMutex"), which polls a started server every
// 16 ms while a modal dialog holds the main thread; the dialogs bracket themselves with these. The
// profiler is paused meanwhile. Without a server no thread starts.
void Debugger_StartServiceThread();
void Debugger_StopServiceThread();
