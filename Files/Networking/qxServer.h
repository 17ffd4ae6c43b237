// A game server: a listening socket on the IPv6 any-address and a poll set of its clients. Stream
// servers accept clients, greet them with the runner handshake unless raw, limit their number, read
// their data and notice when they leave; datagram servers read datagrams on the listening socket.
// The network poll runs every server once per step, never waiting.
//
// A client of a stream server is a qxSocket with m_server set, the server's type and raw flag, a
// 4,096-byte receive buffer and a socket-table slot of its own whose parent is the server. Clients
// pass through state 1 (waiting for the handshake answer) to 2 (connected); raw TCP clients start in
// 2. A client that has not finished its handshake when the connect time-out (from accept) runs out is
// dropped without an event, so silent connections cannot hold the client places.
//
// Clients of a WebSocket server start in state 4 and send their upgrade request first; once it is
// answered, everything travels inside WebSocket frames (the handshake messages as one binary message
// each). A server opened with the debugger-link option takes debuggers: their clients have no slot
// (id -1), log in with the same handshake, raise no events, and hand their debugger packets to the
// debugger link (Files/Debug/DebugLink.h).
//
// A client refused or closed while its own read is handled is left in state 3 and freed by the
// server once that read is done.
//
// Main thread. ProcessStream takes "SocketMutex" itself; everything else runs under the caller's lock.
#pragma once

#include <poll.h>

#include <cstdint>

class IBuffer;
class qxSocket;

// The listener and the clients of one server, each a pollfd with its socket. A removed entry is
// replaced by the last one, so entries are not kept in order.
struct PollSet {
    static constexpr int32_t kCapacity = 1024;
    pollfd entries[kCapacity];
    qxSocket* sockets[kCapacity];
    int32_t count;

    // False when the set is full.
    bool Add(qxSocket* socket, short events);
    // False when the socket is not in the set.
    bool Remove(qxSocket* socket);
    // poll() over the entries with the time-out: the number of ready entries, or negative.
    int32_t Poll(int32_t timeoutMs);
};

class qxServer {
public:
    qxSocket* m_listener; // owned; null before opening
    PollSet* m_pollSet;   // owned
    uint8_t* m_buffer;    // receive buffer of datagram servers (memory manager)
    int32_t m_bufferSize;
    int32_t m_bufferLimit;
    int32_t m_id;   // the server's slot; also the listener's m_id
    uint8_t m_raw;  // no handshake; clients inherit raw mode
    int32_t m_type; // eSocketType of the server and of its clients
    int32_t m_maxClients;
    int32_t m_clientCount;

    // Accepts, reads and drops clients: the number of poll entries, or 0 when none was ready.
    int32_t ProcessStream();
    // Reads every waiting datagram of the listener: the number of poll entries, or the poll result
    // when none was ready.
    int32_t ProcessDatagram();
    // One packet of a client (or a datagram with the listener as client); messageType < 0: none.
    void OnClientData(qxSocket* client, const uint8_t* data, int32_t length, int32_t messageType);
    // Takes the client out of the poll set and counts it down: false when it was not in the set.
    bool RemoveClient(qxSocket* client);
    void SetId(int32_t id);
    // A WebSocket client's upgrade request (read up to its blank line, which may come several reads
    // after its first bytes, with whatever came in the same read as the blank line): answered with "101
    // Switching Protocols" and then the greeting as a binary message (state 1), or for raw servers the
    // connect event (state 2); a refused request prints why and leaves the client in state 3.
    void ProcessWebSocketUpgrade(qxSocket* client, const uint8_t* data, int32_t length);
    // A client that is leaving: freed through its slot (a debugger's: deleted, and the debugger
    // disconnected when it had logged in), with the disconnect event when asked.
    void DropClient(qxSocket* client, bool disconnectEvent);

private:
    void AcceptClient();
    void Refuse(qxSocket* client);
    void DropSilentClients();
};

// Receive buffers of datagram servers start at 65,536 bytes and grow by 32,768.
constexpr int32_t kServerBufferSize = 65536;
constexpr int32_t kServerBufferGrowth = 32768;
constexpr int32_t kServerDefaultMaxClients = 1014;

// What a debugger-link server hands the debugger above it (installed at start-up; a null entry does
// nothing, as in a runner without the debugger link).
struct ServerDebuggerCalls {
    // A debugger finished its handshake: the discovery ping stops and the debugger counts as connected.
    void (*loggedIn)();
    // A logged-in debugger left: its breakpoints and pause go with it and it counts as disconnected.
    void (*left)();
    // One packet of a logged-in debugger, answered through reply (rewound by the server).
    void (*packet)(qxSocket* client, IBuffer* reply, const uint8_t* packet, int32_t length);
};
extern ServerDebuggerCalls g_ServerDebuggerCalls;

// An empty server: the receive buffer, the debugger-link buffer size, the default client limit, no
// listener. Starts the interface watcher on first use.
void qxServer_Init(qxServer* server, bool raw);
// Opens the listener (with debugLink, for debuggers, on the loopback address 127.0.0.1 only): 0, -1 for an
// unknown type or a socket that cannot open ("Error: Can't open main server socket\n"), else the failed bind
// ("cannot bind port ") or listen ("cannot listen on selected port") result.
int32_t qxServer_Open(qxServer* server, int32_t type, int32_t port, int32_t maxClients, bool debugLink);
// Deletes the listener and frees the poll set and the buffer. Clients with a slot are freed by
// FreeSocket first; those without (debuggers) are freed here.
void qxServer_Close(qxServer* server);
// Runs the server once: the stream or datagram processing, 0 without a listener.
int32_t qxServer_Process(qxServer* server);
