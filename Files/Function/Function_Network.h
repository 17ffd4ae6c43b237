// The network builtins: scripts make sockets and servers in the socket table (their ids are its
// slots), connect, send packets, raw bytes and datagrams, resolve names and set the layer's options.
// What arrives comes back through the networking Async event (Files/Networking/Network_Events.h).
//
// Every builtin holds "SocketMutex" for its whole work through a guard, so an error it raises unwinds
// with the lock released. Buffers are taken as buffer references; the bytes sent start at the buffer's
// first byte whatever its position. A send size below 0 sends nothing and gives -1; a larger size than
// the buffer holds is cut to the buffer's size, so no send reads past a buffer.
//
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// The server limits of this platform: a server takes from 1 to kNetworkMaxClients - 1 clients.
constexpr int32_t kNetworkMaxClients = 1014;

// Marks every socket-table slot free, then registers the 17 builtins in their fixed order.
void Function_Network_Register();

// A socket of the type in the lowest free slot, with its 65,536-byte receive buffer; a datagram type
// opens its descriptor at once. Its id. Raises for the Bluetooth type and for a full table.
// network_create_socket is this; the debugger's discovery socket is made the same way.
int32_t Network_CreateSocket(int32_t type);

#define QX_NETWORK_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
QX_NETWORK_BUILTIN(F_NetworkCreateSocket);
QX_NETWORK_BUILTIN(F_NetworkCreateSocketExt);
QX_NETWORK_BUILTIN(F_NetworkCreateServer);
QX_NETWORK_BUILTIN(F_NetworkCreateServerRaw);
// The connects raise "Illegal socket index" for an id that names no client socket: outside the table,
// a free slot or a server's slot.
QX_NETWORK_BUILTIN(F_NetworkConnect);
QX_NETWORK_BUILTIN(F_NetworkConnectRaw);
QX_NETWORK_BUILTIN(F_NetworkConnectAsync);
QX_NETWORK_BUILTIN(F_NetworkConnectRawAsync);
QX_NETWORK_BUILTIN(F_NetworkSendPacket);
// The fourth argument (options) is read only when given.
QX_NETWORK_BUILTIN(F_NetworkSendRaw);
// Registered with 3 arguments but needs its 4 (socket, port, buffer, size): a shorter call raises
// "Illegal argument count" and reads nothing past the count.
QX_NETWORK_BUILTIN(F_NetworkSendBroadcast);
QX_NETWORK_BUILTIN(F_NetworkSendUdp);
QX_NETWORK_BUILTIN(F_NetworkSendUdpRaw);
QX_NETWORK_BUILTIN(F_NetworkResolve);
QX_NETWORK_BUILTIN(F_NetworkDestroy);
QX_NETWORK_BUILTIN(F_NetworkSetTimeout);
// Parameters 0 to 7; a value a parameter needs but the call lacks leaves that parameter alone.
QX_NETWORK_BUILTIN(F_NetworkSetConfig);
#undef QX_NETWORK_BUILTIN
