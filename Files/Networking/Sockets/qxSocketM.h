// The socket table behind the script-visible socket ids, its lock, the layer's settings, name
// resolution and address text, and the once-per-step poll that reads every socket.
//
// "SocketMutex" (recursive) guards the table and every network operation; the event posting nests
// "DsMutex" inside it. Everything runs on the main thread.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

class qxSocket;
class qxServer;

constexpr int32_t kSocketTableSize = 1024;

struct SocketSlot {
    uint8_t inUse;
    qxSocket* socket;  // owned
    qxServer* server;  // owned
    qxServer* parent;  // the server that accepted the slot's socket, else null
};
extern SocketSlot SocketTable[kSocketTableSize];

void SocketMutex_Lock();
void SocketMutex_Unlock();
class SocketMutexLock {
public:
    SocketMutexLock() { SocketMutex_Lock(); }
    ~SocketMutexLock() { SocketMutex_Unlock(); }
    SocketMutexLock(const SocketMutexLock&) = delete;
    SocketMutexLock& operator=(const SocketMutexLock&) = delete;
};

// Marks the lowest free slot in use with empty pointers: its index, or -1 when all are taken.
int32_t SocketTable_Alloc();
// Marks every slot free (what they held is not freed: call Socket_FreeAll for that).
void SocketTable_Clear();
// Frees a slot in use with what it holds; a free slot is left alone, an index outside the table is
// reported ("FreeSocket: Specified socket %d invalid\n").
void FreeSocket(int32_t index);
// Frees the slot holding that socket: its index, or -1 when no slot holds it.
int32_t FreeSocketByPointer(qxSocket* socket);
// Frees every slot (game end).
void Socket_FreeAll();
// The socket in a slot in use, or null.
qxSocket* Socket_Get(int32_t index);

// The per-step poll: the interface watcher first, then every server, and every socket in use that
// is not a server's client, connecting or shaking hands; then the reliable layer's timers.
void Network_Poll();
// Runs every server once (a blocking connect serves them through this while it waits).
void Network_ProcessServers();
// 2 when the platform reports a network connection, else 0.
int32_t Network_Status();

// Settings of the layer.
extern int32_t g_network_connect_timeout; // milliseconds, 50,000 at start
extern bool g_network_async_connect;
extern int32_t g_network_last_error;      // the newest resolve or connect result

// Name resolution with getaddrinfo's contract (the answers are given back through freeAddrInfo).
// It starts as the system's; a test replaces it, so that no name it looks up reaches the machine's
// resolver.
struct ResolverCalls {
    int (*getAddrInfo)(const char* node, const char* service, const addrinfo* hints, addrinfo** answers);
    void (*freeAddrInfo)(addrinfo* answers);
};
extern ResolverCalls g_ResolverCalls;
void ResolverCalls_Reset();

// Resolves host to an IPv6 address (IPv4 answers become IPv4-mapped): true with *out filled, false
// after printing the getaddrinfo failure (its code becomes the last socket error).
bool Socket_Resolve(const char* host, sockaddr_in6* out);
// The resolved address as text into out (at least 64 bytes): true, or false as Socket_Resolve.
bool Socket_ResolveToText(const char* host, char* out, int32_t size);
// An address as text: IPv4-mapped and IPv4 as dotted quads, link-local IPv6 with "%scope"; any
// other family gives "" and false.
bool SocketAddress_ToText(const sockaddr* address, char* out, int32_t size);

// Prints a hex dump of the bytes (network debug), 16 per line, after the caption.
void Network_HexDump(const char* caption, const uint8_t* data, int32_t length);
