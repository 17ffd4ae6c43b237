// The networking Async event (subtype 68): connections, disconnections, received packets and the
// results of non-blocking connects, each posted as a complete ds_map on the asynchronous road.
//
// Each posting runs under "SocketMutex", fills its map under "DsMutex", lets "DsMutex" go and then
// queues the map (under "HttpMutex"). An error while filling destroys the half-made map (and frees the
// packet's buffer), so nothing half made is queued or left behind. All numbers are reals.
#pragma once

#include <cstdint>

// Network event kinds, the map's "type".
constexpr int32_t NETWORK_EVENT_CONNECT = 1;
constexpr int32_t NETWORK_EVENT_DISCONNECT = 2;
constexpr int32_t NETWORK_EVENT_DATA = 3;
constexpr int32_t NETWORK_EVENT_NONBLOCKING_CONNECT = 4;

// Kind 1 (connected) or 2: "type", "id" (the server), "socket" (the client), "port", "other_port",
// "ip". The request id.
int32_t Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort,
                                 const char* address, bool connected);
// Kind 4: "type", "socket", "id", "succeeded", "ip", "port" of the socket in that slot.
int32_t Network_PostConnectResult(int32_t socketId, bool succeeded);
// Kind 3: "type", "id", "size", "buffer" (a buffer reference, freed after the event), "ip", "port",
// "server" for a server's client only, "message_type" when messageType is 0 or more. The buffer is
// queued with the map; -1 when the slot holds no socket (the buffer is freed then).
int32_t Network_PostDataEvent(int32_t socketId, int32_t bufferId, int32_t size, int32_t messageType);
