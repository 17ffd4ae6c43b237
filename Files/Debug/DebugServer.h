// The debugger link's server and its life: opening it on the debugger port (or one of the four after
// it), the per-frame poll, the break loop the virtual machine stops in, the wait for a debugger before
// any game code runs, the frame-rate samples a debugger collects, and the discovery ping.
//
// Nothing in the runner starts a server: only an explicit opt-in does (a test harness, the qxvm tool's
// --debugger option). A server listens on the loopback address only, since a debugger may read the
// game's memory and run code in it. Without a server every call here returns at once.
//
// Main thread, or the debugger's service thread while a modal dialog blocks the main thread.
#pragma once

#include <cstdint>

#include "Files/Networking/qxServer.h"

struct DebuggerServer {
    qxServer server;  // TCP, with the debugger-link option
    bool enabled;     // may open
    bool waitAtStart; // the game waits for a debugger to resume it before its code runs
};
// The started server's record, null when none.
extern DebuggerServer* g_DebuggerServer;

// What the link reaches above it, installed at start-up. Null entries do nothing.
struct DebugLinkCalls {
    void (*setFrameLimiter)(bool on);
    // Frames stop (the passes still poll the link) while the game is paused by the debugger.
    void (*setFramesSuspended)(bool suspended);
    // Queues a game restart.
    void (*restartGame)();
    // The frames counted in the last second (the builtin variable fps); null reads as 0.
    int32_t (*fps)();
};
extern DebugLinkCalls g_DebugLinkCalls;

// Makes record's TCP server record and makes record the link's server (record allocated with new;
// the link owns it from now on). The record is enabled when the socket layer was already started or
// enabled is true, which also becomes its wait-at-start flag. While a record is enabled the console's
// output is captured for the debugger.
void Debugger_ServerInit(DebuggerServer* record, bool enabled);
// Opens record's server on the configured debugger port ("Creating Debugger server port:%d\n"),
// trying the next port (now the configured one) up to five ports in all; "[DbgServer]%d\n" on
// success. The server takes one debugger at a time: another that connects meanwhile receives "MV:BYE"
// and is closed. A record that is not enabled prints "m_Debugger already set\n". False when no port
// opened (the game runs on without a server).
bool DbgServer(DebuggerServer* record);
// Closes and frees the record (null does nothing); the link has no server any more.
void Debugger_ServerFree(DebuggerServer* record);

// Once a frame (and in the wait at start): polls the server with the breakpoints written out of the
// code, takes a frame-rate sample while not paused, and closes the server once a debugger that asked
// to quit has gone ("Killing debug server\n").
void Debugger_Update();
// The virtual machine stopped: pauses and serves the debugger until it resumes (0) or asks for a
// step (1). Returns 0 at once without a server.
int32_t Debugger_BreakLoop();
// A stop of the virtual machine: pauses the profiler, then the break loop. 0 without a server.
int32_t Debugger_Stop();
// After a room change: breakpoints disarmed for a restart are armed again.
void Debugger_RearmBreakpoints();
// The wait at start: with a server that waits, prints "...Waiting for debugger to connect...\n", pauses
// and serves the link until a debugger resumes the game.
void Debugger_WaitAtStart();

// Frame-rate samples (fps_real) taken while not paused, at most kDebuggerFrameRateSamples until a
// debugger collects them.
constexpr int32_t kDebuggerFrameRateSamples = 128;
int32_t Debugger_FrameRateSampleCount();
const float* Debugger_FrameRateSamples();
void Debugger_ClearFrameRateSamples();

// The discovery ping's target ("MVS:Ping" to address:port every half second). The runner never sets
// one, so no ping is sent.
void Debugger_SetPingTarget(const char* address, int32_t port);
void Debugger_CreatePingSocket();
void Debugger_Ping();
