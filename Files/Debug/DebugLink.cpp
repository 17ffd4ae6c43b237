/*
 * Turns a logged-in debugger's packets into changes to the virtual machine, the profiler and the
 * game loop. ProcessDebugPacket wraps the payload in a DebugRequest and dispatches on the command
 * word; inspection commands go on to the reply functions. The game loop is reached through
 * g_DebugLinkCalls, whose entries are tested for null before use. Breakpoints sit in the virtual
 * machine's table, but their condition blocks are allocated and freed here. While a dialog blocks
 * the main thread, a service thread polls the server until it is told to stop and joined.
 */
#include "Files/Debug/DebugLink.h"

#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/VM_Breakpoints.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Debug/DebugServer.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/qxSocket.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

DebugLinkState g_DebugLinkState = {false, false, false, 0};

namespace {

// Four u32 words precede the payload, the command being the last of them at byte 12.
constexpr int32_t kDebugPayloadOffset = 16;
// A breakpoint in a request: u64 address, u32 set flag, u32 condition length (then its bytes).
constexpr size_t kBreakpointRequestSize = 16;
constexpr int32_t kServiceThreadPollMs = 16;

// Null while no service thread runs; set only once the thread has started.
Thread* s_serviceThread = nullptr;

// condition points into the request's payload, so it lasts no longer than the packet's bytes.
struct BreakpointRequest {
    uint64_t address;
    bool set;
    uint32_t conditionLength;
    const uint8_t* condition;
};

// Frees the condition block of the breakpoint at location, if any (before the entry goes).
void FreeConditionAt(const uint32_t* location) {
    for (int32_t i = 0; i < VM_BREAKPOINT_TABLE_SIZE; ++i) {
        const VMBreakpoint* b = VM_GetBreakpoint(i);
        // The address comes from the request, so it could equal the marker of unused slots; such a
        // slot must not have its data freed.
        if (b != nullptr && b->location == location && b->location != VM_BreakpointFreeLocation()) {
            QxFree(b->data);
            return;
        }
    }
}

// Command 9: u32 count, then per breakpoint its address, set flag and condition. A payload shorter
// than its count says is refused whole. Addresses that are not instruction starts in live bytecode are
// ignored by the table.
void SetBreakpoints(DebugRequest& request) {
    uint32_t count = 0;
    // Bounds the count before reserve: 40 bytes left after the count word allow at most 40 / 16 =
    // 2 breakpoints.
    if (!request.ReadCount(kBreakpointRequestSize, &count)) return;
    std::vector<BreakpointRequest> breakpoints;
    breakpoints.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        BreakpointRequest b{};
        uint32_t set = 0;
        // The whole list is read before the table is touched, so returning here leaves each
        // breakpoint as it was.
        if (!request.ReadU64(&b.address) || !request.ReadU32(&set) || !request.ReadU32(&b.conditionLength) ||
            !request.ReadBytes(b.conditionLength, &b.condition))
            return;
        b.set = set != 0;
        breakpoints.push_back(b);
    }
    for (const BreakpointRequest& b : breakpoints) {
        auto* location = reinterpret_cast<uint32_t*>(uintptr_t(b.address));
        if (!b.set) {
            FreeConditionAt(location);
            VM_RemoveBreakpoint(location);
            continue;
        }
        void* condition = nullptr;
        if (b.conditionLength > 0) {
            // The table keeps the condition after the packet's bytes are gone, hence a copy.
            // Without a condition the entry gets length 0 and null.
            condition = QxAlloc(b.conditionLength);
            memcpy(condition, b.condition, b.conditionLength);
        }
        const int32_t index = VM_AddBreakpoint(location, int32_t(b.conditionLength), condition);
        const VMBreakpoint* entry = VM_GetBreakpoint(index);
        // Refused, or a breakpoint already there (kept as it was): the copy is not the table's.
        if (entry == nullptr || entry->data != condition) QxFree(condition);
    }
}

// data is the Thread itself: passSelf is set at the start and no other argument is given. The
// server pointer is tested on each pass, and the stop flag is read under the mutex that
// Debugger_StopServiceThread writes it under.
void* ServiceThreadBody(void* data) {
    auto* thread = static_cast<Thread*>(data);
    for (;;) {
        if (g_DebuggerServer != nullptr) qxServer_Process(&g_DebuggerServer->server);
        Mutex_Lock(thread->terminateMutex);
        const bool stop = thread->stopRequested != 0;
        Mutex_Unlock(thread->terminateMutex);
        if (stop) break;
        Thread_WaitForWake(thread, kServiceThreadPollMs * 1000);
    }
    return nullptr;
}

} // namespace

bool DebugRequest::ReadU32(uint32_t* value) {
    // The assignment sets the lasting failure flag, and its negation yields the false to return;
    // position and *value stay unchanged.
    if (m_failed || m_left < 4) return !(m_failed = true);
    *value = Packet_ReadU32(m_at);
    m_at += 4;
    m_left -= 4;
    return true;
}

bool DebugRequest::ReadU64(uint64_t* value) {
    uint32_t low = 0, high = 0;
    // The low word comes first: words 1 and 2 give 0x0000000200000001. If only the low half is
    // there, it is consumed, but the failure flag stops every later read.
    if (!ReadU32(&low) || !ReadU32(&high)) return false;
    *value = uint64_t(low) | (uint64_t(high) << 32);
    return true;
}

bool DebugRequest::ReadBytes(uint32_t n, const uint8_t** bytes) {
    // Zero bytes always succeed on a reader that has not failed, even at the payload's end, as for
    // a breakpoint with no condition.
    if (m_failed || m_left < n) return !(m_failed = true);
    *bytes = m_at;
    m_at += n;
    m_left -= n;
    return true;
}

bool DebugRequest::ReadString(const char** text) {
    uint32_t n = 0;
    const uint8_t* bytes = nullptr;
    // n counts the NUL, so "abc" is sent with n = 4. Zero is refused before bytes[n - 1] would
    // index in front of the string.
    if (!ReadU32(&n) || n == 0 || !ReadBytes(n, &bytes) || bytes[n - 1] != 0) return !(m_failed = true);
    *text = reinterpret_cast<const char*>(bytes);
    return true;
}

bool DebugRequest::ReadCount(size_t itemSize, uint32_t* count) {
    if (!ReadU32(count)) return false;
    // Dividing avoids the overflow that count * itemSize could have. With 20 bytes left and items
    // of 8, a count of 2 passes and 3 fails.
    if (itemSize > 0 && *count > m_left / itemSize) return !(m_failed = true);
    return true;
}

void Debugger_SetConnected(bool connected) {
    g_DebuggerState.attached = connected;
    g_MainConsole->Output(connected ? "Debugger connected\n" : "Debugger disconnected\n");
    if (!connected) {
        Debugger_SetFrameLimiter(true);
        Profiler_SetEnabled(false);
    }
}

void Debugger_SetPausedState(bool paused) {
    g_DebugLinkState.paused = paused;
    // Dropped on resume as well as on pause, so a resumed game does not stop for an older step.
    VM_DebugClearStep();
    if (g_DebugLinkCalls.setFramesSuspended != nullptr) g_DebugLinkCalls.setFramesSuspended(paused);
}

void Debugger_SetPaused(bool paused) {
    // True asks the profiler to pause, as it does in Debugger_StartServiceThread.
    Profiler_RequestState(paused);
    Debugger_SetPausedState(paused);
}

void Debugger_StepFrom(int32_t kind) {
    // Debugger_SetPausedState is not used here because it would clear the step just recorded. The
    // step is recorded before frames are let go.
    VM_DebugRecordStep(kind);
    g_DebugLinkState.paused = false;
    if (g_DebugLinkCalls.setFramesSuspended != nullptr) g_DebugLinkCalls.setFramesSuspended(false);
}

void Debugger_Restart() {
    g_DebugLinkState.disarmedForRestart = true;
    // Breakpoints are put out of action before the restart is queued and the game resumed, so that
    // none stops it on the way.
    VM_SetBreakpointsDisabled(true);
    VM_DisarmBreakpoints();
    if (g_DebugLinkCalls.restartGame != nullptr) g_DebugLinkCalls.restartGame();
    if (g_DebugLinkState.paused) Debugger_SetPaused(false);
}

void Debugger_Quit() {
    g_DebugLinkState.quitRequested = true;
    g_MainConsole->Output("Got Debugger quit command\n");
}

void Debugger_SetFrameLimiter(bool on) {
    if (g_DebugLinkCalls.setFrameLimiter != nullptr) g_DebugLinkCalls.setFrameLimiter(on);
}

void Debugger_ClearBreakpoints() {
    // The table holds the pointers to the condition blocks, so they are freed before
    // VM_ClearBreakpoints_2 empties it.
    VM_DisarmBreakpoints();
    for (int32_t i = 0; i < VM_BREAKPOINT_TABLE_SIZE; ++i) {
        const VMBreakpoint* b = VM_GetBreakpoint(i);
        if (b != nullptr && b->location != VM_BreakpointFreeLocation()) QxFree(b->data);
    }
    VM_ClearBreakpoints_2();
}

void Debugger_SendKeepAlive(qxSocket* client, IBuffer* reply) {
    uint8_t answer[16];
    Packet_WriteU32(answer, kDebugPacketMarker);
    Packet_WriteU32(answer + 4, uint32_t(sizeof answer));
    Packet_WriteU32(answer + 8, kDebugCommandKeepAlive);
    Packet_WriteU32(answer + 12, 0xFFFFFFFFu);
    const uint8_t* bytes = answer;
    // The answer goes out of the reply buffer when the write succeeded, as its last 16 bytes: at
    // position 16 it starts at Data() + 0. With no buffer or a failed write, the local copy is
    // sent instead.
    if (reply != nullptr && reply->WriteRaw(BUFFER_U8, answer, int32_t(sizeof answer)) == BUFFER_OK &&
        reply->Position() >= int32_t(sizeof answer))
        bytes = reply->Data() + reply->Position() - int32_t(sizeof answer);
    qxSocket_SendAll(client, bytes, int32_t(sizeof answer));
}

void ProcessDebugPacket(qxSocket* client, IBuffer* reply, const uint8_t* packet, int32_t length) {
    // Keeps the command read at byte 12 in range and the payload size from going negative. A
    // length of exactly 16 is an empty payload, enough for pause or resume.
    if (packet == nullptr || length < kDebugPayloadOffset) return;
    const uint32_t command = Packet_ReadU32(packet + 12);
    DebugRequest request(packet + kDebugPayloadOffset, size_t(length - kDebugPayloadOffset));
    switch (command) {
    case kDebugCommandPause:
        Debugger_SetPaused(true);
        return;
    case kDebugCommandResume:
        Debugger_SetPaused(false);
        return;
    case kDebugCommandStep: {
        uint32_t kind = 0;
        // Without a kind word nothing happens, and a paused game stays paused.
        if (request.ReadU32(&kind)) Debugger_StepFrom(int32_t(kind));
        return;
    }
    case kDebugCommandBreakpoints:
        SetBreakpoints(request);
        return;
    case kDebugCommandRestart:
        Debugger_Restart();
        return;
    case kDebugCommandKeepAlive:
        Debugger_SendKeepAlive(client, reply);
        return;
    case kDebugCommandQuit:
        Debugger_Quit();
        return;
    case kDebugCommandStatus:
    case kDebugCommandInstances:
    case kDebugCommandStructs:
    case kDebugCommandWatches:
    case kDebugCommandGameState:
    case kDebugCommandArrays:
    case kDebugCommandPages:
    case kDebugCommandBufferPages:
    case kDebugCommandSetEntry:
    case kDebugCommandImages:
    case kDebugCommandBatch:
        // These handlers get the whole packet, header included, rather than the reader.
        Debug_ReplyToRequest(command, client, reply, packet, length);
        return;
    case kDebugCommandGameData:
        Debug_SendGameData(client, reply);
        return;
    case kDebugCommandStoredDebug:
        Debug_SendQxDebug(client, reply);
        return;
    default:
        g_MainConsole->Output("ProcessDebugPacket called with unknown command %d\n", int32_t(command));
        return;
    }
}

void Debugger_StartServiceThread() {
    // Comes before the early return, just as the stop function resumes the profiler before its own
    // null check, so the pair balances even when no thread was started.
    Profiler_RequestState(true);
    if (s_serviceThread != nullptr || g_DebuggerServer == nullptr) return;
    auto* thread = static_cast<Thread*>(QX_CALLOC(sizeof(Thread)));
    thread->terminateMutex = static_cast<Mutex*>(QX_CALLOC(sizeof(Mutex)));
    // The mutex must be ready before Thread_Start, since the body locks it on its first pass.
    Mutex_Init(thread->terminateMutex, "TermMutex");
    thread->passSelf = 1;
    // On failure s_serviceThread stays null, so the matching stop call only resumes the profiler.
    if (!Thread_Start(thread, ServiceThreadBody, nullptr, "Debugger Thread")) {
        Mutex_Destroy(thread->terminateMutex);
        QX_FREE(thread->terminateMutex);
        QX_FREE(thread);
        return;
    }
    s_serviceThread = thread;
}

void Debugger_StopServiceThread() {
    Profiler_RequestState(false);
    Thread* thread = s_serviceThread;
    if (thread == nullptr) return;
    Mutex_Lock(thread->terminateMutex);
    thread->stopRequested = 1;
    Mutex_Unlock(thread->terminateMutex);
    // Cuts the wait short instead of letting it run its 16 ms. The thread uses both its Thread and
    // the mutex until it ends, so neither may be freed before the join.
    Thread_Wake(thread);
    Thread_Join(thread);
    Thread_Cleanup(thread);
    Mutex_Destroy(thread->terminateMutex);
    QX_FREE(thread->terminateMutex);
    QX_FREE(thread);
    s_serviceThread = nullptr;
}
