#include "Files/Debug/DebugLink.h"

#include "Files/Base/Console.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/VM_Breakpoints.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/qxSocket.h"

DebugLinkState g_DebugLinkState = {false};

void Debugger_SetConnected(bool connected) {
    g_DebuggerState.attached = connected;
    g_MainConsole->Output(connected ? "Debugger connected\n" : "Debugger disconnected\n");
}

void Debugger_SetPaused(bool paused) {
    g_DebugLinkState.paused = paused;
    g_DebuggerState.stopRequested = false;
    g_DebuggerState.stepMode = -1;
}

void Debugger_ClearBreakpoints() {
    VM_ClearBreakpoints();
}

void Debugger_DestroyPingSocket() {}

void ProcessDebugPacket(qxSocket* client, IBuffer* reply, const uint8_t* packet, int32_t length) {
    if (packet == nullptr || length < 16) return;
    const uint32_t command = Packet_ReadU32(packet + 12);
    if (command != kDebugCommandKeepAlive) {
        g_MainConsole->Output("ProcessDebugPacket called with unknown command %d\n", int32_t(command));
        return;
    }
    uint8_t answer[16];
    Packet_WriteU32(answer, kDebugPacketMarker);
    Packet_WriteU32(answer + 4, uint32_t(sizeof answer));
    Packet_WriteU32(answer + 8, command);
    Packet_WriteU32(answer + 12, 0xFFFFFFFFu);
    const uint8_t* bytes = answer;
    if (reply != nullptr && reply->WriteRaw(BUFFER_U8, answer, int32_t(sizeof answer)) == BUFFER_OK &&
        reply->Position() >= int32_t(sizeof answer))
        bytes = reply->Data() + reply->Position() - int32_t(sizeof answer);
    qxSocket_SendAll(client, bytes, int32_t(sizeof answer));
}

void Debugger_StartServiceThread() {}

void Debugger_StopServiceThread() {}
