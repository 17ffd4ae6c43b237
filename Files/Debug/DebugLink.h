// The debugger link's side of its server: what the server calls when a debugger logs in, leaves or
// sends a packet. The server itself is a game server with the debugger-link option
// (Files/Networking/qxServer.h); nothing in the runner opens one, so in play the link stays idle.
//
// Main thread.
#pragma once

#include <cstdint>

class qxSocket;
class IBuffer;

// The link's state beside what the virtual machine reads (g_DebuggerState).
struct DebugLinkState {
    bool paused;
};
extern DebugLinkState g_DebugLinkState;

// Whether a debugger is connected: g_DebuggerState.attached, and "Debugger connected\n" or
// "Debugger disconnected\n" on the main console.
void Debugger_SetConnected(bool connected);
// The paused state; the stepping state goes back to running.
void Debugger_SetPaused(bool paused);
// Every breakpoint goes (the debugger that set them has left).
void Debugger_ClearBreakpoints();
// Frees the discovery-ping socket when there is one; the runner never makes one, so nothing here.
void Debugger_DestroyPingSocket();

// Debugger packets: the 44-byte header is marker, 44, total length, command; a reply is marker,
// its total length, command, payload.
constexpr uint32_t kDebugCommandKeepAlive = 15;
// One packet of a logged-in debugger (length bytes, the 44-byte header first), answered through the
// client's reply buffer, which the server has rewound. The keep-alive is answered; any other command
// prints "ProcessDebugPacket called with unknown command %d\n".
void ProcessDebugPacket(qxSocket* client, IBuffer* reply, const uint8_t* packet, int32_t length);

// The debugger service thread, which keeps a connected debugger's link answered while a modal dialog
// holds the main thread. Nothing in this runner connects a debugger (Debugger_IsConnected stays
// false), so there is no link to service yet and both calls return at once; the callers already
// bracket their modal dialogs with them, so the thread joins without touching them.
void Debugger_StartServiceThread();
void Debugger_StopServiceThread();
