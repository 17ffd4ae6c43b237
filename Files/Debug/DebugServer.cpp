/*
 * Keeps the debugger link served from the main loop, and from nested loops while the game is
 * stopped. Debugger_ServerInit makes a record the link's server, DbgServer opens its port, and
 * Debugger_Update then polls it each frame. The polls work through g_DebugLinkState: the loops
 * here set the pause and watch for it to be lifted. The server can be freed during a wait, so the
 * loops read g_DebuggerServer again after a poll. The discovery ping has its own socket, target
 * and timer.
 */
#include "Files/Debug/DebugServer.h"

#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Breakpoints.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Debug/DebugLink.h"
#include "Files/Debug/DebugLink_Sections.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/Profiler.h"
#include "Files/Networking/Netlink.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformServices.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

DebuggerServer* g_DebuggerServer = nullptr;
DebugLinkCalls g_DebugLinkCalls = {};

namespace {

constexpr int32_t kServerPortAttempts = 5;
// The link's state (connection, pause, breakpoints) is one debugger's: a second is refused at accept
// ("MV:BYE"), before it could log in, pause the game or, by leaving, end the first one's session.
constexpr int32_t kDebuggerMaxClients = 1;
constexpr int64_t kPingIntervalMicros = 500000;
constexpr char kPingText[] = "MVS:Ping";
// The break loop and the wait sleep this long between polls, so a stopped game does not spin a core.
constexpr int32_t kStoppedPollMs = 1;

float* s_frameRates = nullptr; // kDebuggerFrameRateSamples once allocated
// Clearing the samples resets only this count; the buffer is kept and filled again.
int32_t s_frameRateCount = 0;

std::string s_pingAddress;
int32_t s_pingPort = 0;
int32_t s_pingSocket = -1;
// Set only once a ping socket exists; Debugger_Update does not ping without it.
bool s_pingReady = false;
int64_t s_lastPingMicros = 0;

void PollServer() {
    if (g_DebuggerServer == nullptr) return;
    g_DebugLinkState.lastPollMicros = Timing_NowMicros();
    qxServer_Process(&g_DebuggerServer->server);
}

void CaptureConsole(const char* text) {
    Debug_CaptureConsoleText(text);
}

} // namespace

// The two conditions differ in the wait: with sockets already started and enabled false the server
// may open but the game does not wait, while enabled true gives both.
void Debugger_ServerInit(DebuggerServer* record, bool enabled) {
    if (record == nullptr) return;
    const bool socketsStarted = Netlink_Started();
    qxServer_Init(&record->server, false);
    record->enabled = socketsStarted || enabled;
    record->waitAtStart = record->enabled && enabled;
    g_DebuggerServer = record;
    if (record->enabled) Console_SetDebuggerOutputHook(CaptureConsole);
}

bool DbgServer(DebuggerServer* record) {
    if (record == nullptr || !record->enabled) {
        g_MainConsole->Output("m_Debugger already set\n");
        return false;
    }
    int32_t port = g_GameHeader.debuggerPort;
    for (int32_t attempt = 0; attempt < kServerPortAttempts; ++attempt) {
        if (attempt > 0) {
            port = g_GameHeader.debuggerPort + 1;
            // The tried port is written back, so the header names the port of the latest attempt.
            // From 5000 the attempts run up to 5004.
            g_GameHeader.debuggerPort = port;
        }
        g_MainConsole->Output("Creating Debugger server port:%d\n", port);
        if (qxServer_Open(&record->server, eSocketType_tcp, port, kDebuggerMaxClients, true) == 0) {
            // Port 0 lets the system choose; the debugger is told the port it chose.
            const int32_t opened = record->server.m_listener->m_port;
            g_MainConsole->Output("[DbgServer]%d\n", opened);
            return true;
        }
    }
    return false;
}

// The record is deleted here, so the caller's pointer is dead afterwards. The global and the
// console hook are cleared only if this record is the link's server.
void Debugger_ServerFree(DebuggerServer* record) {
    if (record == nullptr) return;
    qxServer_Close(&record->server);
    if (g_DebuggerServer == record) {
        g_DebuggerServer = nullptr;
        Console_SetDebuggerOutputHook(nullptr);
    }
    delete record;
}

void Debugger_Update() {
    DebuggerServer* record = g_DebuggerServer;
    if (record == nullptr) return;
    // Requests are served while the code holds its own instructions; the breakpoints go back in
    // before the game runs on.
    VM_DisarmBreakpoints();
    PollServer();
    VM_ArmBreakpoints();
    // The poll is what lifts the pause, so this has to come after it.
    if (record->waitAtStart && !g_DebugLinkState.paused) record->waitAtStart = false;
    if (s_pingReady) Debugger_Ping();
    // Sampling stops when the buffer is full and resumes after the samples are cleared.
    if (!g_DebugLinkState.paused && s_frameRateCount < kDebuggerFrameRateSamples) {
        if (s_frameRates == nullptr)
            s_frameRates = static_cast<float*>(QX_MALLOC(kDebuggerFrameRateSamples * sizeof(float)));
        s_frameRates[s_frameRateCount++] = DebugOverlay_FpsReal;
    }
    // A quit request waits until the connection is gone. Freeing comes last because record may not
    // be touched after it.
    if (!Debugger_IsConnected() && g_DebugLinkState.quitRequested) {
        g_MainConsole->Output("Killing debug server\n");
        g_DebugLinkState.quitRequested = false;
        Debugger_ServerFree(record);
    }
}

// Blocks the caller until the debugger lets the game go, polling without arming or disarming
// breakpoints.
int32_t Debugger_BreakLoop() {
    if (g_DebuggerServer == nullptr) return 0;
    Debugger_SetPausedState(true);
    for (;;) {
        // Keeps the window answering the system while no frames run.
        Platform_ProcessMessages();
        PollServer();
        // Tested before the pause, so a step request returns 1 even if the pause was lifted with
        // it.
        if (g_DebuggerState.stepMode >= 0) return 1;
        // A debugger that left, or a server closed under the loop, resumes the game.
        if (!g_DebugLinkState.paused || g_DebuggerServer == nullptr) return 0;
        Thread_SleepMs(kStoppedPollMs);
    }
}

int32_t Debugger_Stop() {
    if (g_DebuggerServer == nullptr) return 0;
    // Has to come first, since the loop returns only when the game is to run on.
    Profiler_RequestState(true);
    return Debugger_BreakLoop();
}

// Does nothing unless the restart flag is set, so repeated calls are harmless. The flag is cleared
// first, then breakpoints are enabled and armed.
void Debugger_RearmBreakpoints() {
    if (!g_DebugLinkState.disarmedForRestart) return;
    g_DebugLinkState.disarmedForRestart = false;
    VM_SetBreakpointsDisabled(false);
    VM_ArmBreakpoints();
}

void Debugger_WaitAtStart() {
    if (g_DebuggerServer == nullptr || !g_DebuggerServer->waitAtStart) return;
    g_MainConsole->Output("...Waiting for debugger to connect...\n");
    // Must be set before the first update: Debugger_Update takes an unpaused link as the end of
    // the wait.
    Debugger_SetPausedState(true);
    while (g_DebuggerServer != nullptr && g_DebuggerServer->waitAtStart) {
        Debugger_Update();
        // The update may have ended the wait or freed the server, so both are checked again before
        // sleeping.
        if (g_DebuggerServer != nullptr && g_DebuggerServer->waitAtStart) Thread_SleepMs(kStoppedPollMs);
    }
}

int32_t Debugger_FrameRateSampleCount() {
    return s_frameRateCount;
}

const float* Debugger_FrameRateSamples() {
    return s_frameRates;
}

void Debugger_ClearFrameRateSamples() {
    s_frameRateCount = 0;
}

// Only stores the target. An empty or null address makes Debugger_CreatePingSocket do nothing.
void Debugger_SetPingTarget(const char* address, int32_t port) {
    s_pingAddress = address != nullptr ? address : "";
    s_pingPort = port;
}

void Debugger_CreatePingSocket() {
    if (s_pingAddress.empty()) return;
    g_MainConsole->Output("DebuggerCreateIPSocket\n");
    // Made as a script's network_create_socket(network_socket_udp) makes it.
    int32_t id = -1;
    const char* name = nullptr;
    BuiltinFunction create = nullptr;
    int32_t argCount = 0;
    // Without the builtin no socket is made and s_pingReady stays false.
    if (!Code_Function_Find("network_create_socket", &id) || !Function_Get(id, &name, &create, &argCount))
        return;
    RValue result, type;
    RValue_SetUndefined(&result);
    RValue_SetReal(&type, 1.0);
    create(result, nullptr, nullptr, 1, &type);
    // A result that is not a real number counts as failure, as does a negative id.
    s_pingSocket = (result.kind & KIND_MASK) == VALUE_REAL ? int32_t(result.val) : -1;
    RValue_Free(&result);
    s_pingReady = s_pingSocket >= 0;
}

void Debugger_Ping() {
    const int64_t now = Timing_NowMicros();
    if (now - s_lastPingMicros < kPingIntervalMicros) return;
    // Noted before the socket is looked up, so a missing socket is also retried only every half
    // second.
    s_lastPingMicros = now;
    // Held from the lookup to the end of the send, so the socket cannot be freed in between by
    // code that takes the same lock.
    SocketMutexLock lock;
    g_MainConsole->Output("PingIP %s Port:%d\n", s_pingAddress.c_str(), s_pingPort);
    if (s_pingSocket < 0 || s_pingSocket >= kSocketTableSize) return;
    qxSocket* socket = Socket_Get(s_pingSocket);
    if (socket == nullptr) return;
    // 8 is the length of the text without its terminating zero.
    const int32_t sent = socket->SendTo(s_pingAddress.c_str(), s_pingPort, kPingText, 8, false);
    g_MainConsole->Output("---sent= %d\n", sent);
}

void Debugger_DestroyPingSocket() {
    if (s_pingSocket < 0) return;
    g_MainConsole->Output("DebuggerDestroyIPSocket %d\n", s_pingSocket);
    SocketMutexLock lock;
    FreeSocket(s_pingSocket);
    // Forgetting the id makes a second call do nothing and lets a new socket be made later.
    s_pingSocket = -1;
    s_pingReady = false;
}
