/*
 * Owns the table of socket slots and drives everything in it. An index from SocketTable_Alloc is
 * the socket id used elsewhere, including by the reliable layer, until FreeSocket tears the slot
 * down. Network_Poll advances servers, pending connects and reads slot by slot, then runs the
 * reliable layer's timers. Host lookups give IPv6 socket addresses throughout, with IPv4 in mapped
 * form. The table is worked on under one mutex, which is entered again by nested calls such as
 * FreeSocket freeing a server's clients.
 */
#include "Files/Networking/Sockets/qxSocketM.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Networking/Netlink.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/qxServer.h"
#include "Files/Networking/qxSocket.h"
#include "Platform/PlatformServices.h"
#include "Platform/Thread.h"

SocketSlot SocketTable[kSocketTableSize];
int32_t g_network_connect_timeout = 50000;
bool g_network_async_connect = false;
// Set by a failed lookup and not cleared by a later success, so it means something only right
// after a failure.
int32_t g_network_last_error = 0;

namespace {

Mutex* SocketMutex() {
    // Created on first use, so the lock does not depend on the order in which global objects are
    // initialised.
    static Mutex* mutex = [] {
        auto* m = new Mutex();
        Mutex_Init(m, "SocketMutex");
        return m;
    }();
    return mutex;
}

// Matches ::ffff:a.b.c.d: ten zero bytes, then two of 0xFF. The IPv4 address is in the last four
// bytes.
bool IsMappedIPv4(const in6_addr& a) {
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return memcmp(a.s6_addr, prefix, sizeof prefix) == 0;
}

void PrintResolveFailure(const char* host, int code) {
    g_network_last_error = code;
    g_MainConsole->Output("getaddrinfo(%s) - failed with error %d (%s)\n", host, code, gai_strerror(code));
}

constexpr ResolverCalls kSystemResolverCalls = {&::getaddrinfo, &::freeaddrinfo};

// Owns a resolver's answers.
class AddrInfoList {
public:
    AddrInfoList() = default;
    // The list is freed through the same replaceable table that supplied it, so g_ResolverCalls
    // must not change while a list is held.
    ~AddrInfoList() {
        if (list != nullptr) g_ResolverCalls.freeAddrInfo(list);
    }
    // A copy would free the same list twice.
    AddrInfoList(const AddrInfoList&) = delete;
    AddrInfoList& operator=(const AddrInfoList&) = delete;
    addrinfo* list = nullptr;
};

} // namespace

ResolverCalls g_ResolverCalls = kSystemResolverCalls;

void ResolverCalls_Reset() {
    g_ResolverCalls = kSystemResolverCalls;
}

void SocketMutex_Lock() {
    Mutex_Lock(SocketMutex());
}

void SocketMutex_Unlock() {
    Mutex_Unlock(SocketMutex());
}

int32_t SocketTable_Alloc() {
    SocketMutexLock lock;
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
        if (SocketTable[i].inUse != 0) continue;
        // The slot is claimed with all its pointers null, and the caller fills them in. The lowest
        // free index is taken, so ids are reused soon after a socket is freed.
        SocketTable[i] = SocketSlot{1, nullptr, nullptr, nullptr};
        return i;
    }
    return -1;
}

void SocketTable_Clear() {
    SocketMutexLock lock;
    // Only forgets the pointers: nothing is closed or deleted. Socket_FreeAll is the call that
    // releases what the slots hold.
    for (SocketSlot& slot : SocketTable) slot = SocketSlot{0, nullptr, nullptr, nullptr};
}

void FreeSocket(int32_t index) {
    if (index < 0 || index >= kSocketTableSize) {
        g_MainConsole->Output("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    SocketMutexLock lock;
    SocketSlot& slot = SocketTable[index];
    if (slot.inUse == 0) return;
    // Cleared before the teardown, so a nested call for the same index returns at once and
    // Socket_Get no longer hands the socket out.
    slot.inUse = 0;
    if (slot.server != nullptr) {
        // The clients this server accepted go first, then the server closes.
        qxServer* server = slot.server;
        for (int32_t i = 0; i < kSocketTableSize; ++i) {
            // The server must still exist here, because freeing a client calls RemoveClient on its
            // parent.
            if (i != index && SocketTable[i].inUse != 0 && SocketTable[i].parent == server) FreeSocket(i);
        }
        slot.server = nullptr;
        qxServer_Close(server);
        delete server;
    }
    if (slot.socket != nullptr) {
        qxSocket* socket = slot.socket;
        slot.socket = nullptr;
        // The server has to drop its pointer to the client before the client is deleted below.
        if (slot.parent != nullptr) slot.parent->RemoveClient(socket);
        socket->Close();
        socket->m_state = 3;
        delete socket;
    }
    slot = SocketSlot{0, nullptr, nullptr, nullptr};
    // Its reliable datagrams and peers go with it: the next socket in the slot must not resend them.
    Rely_ForgetSocket(index);
}

// Gives the index that was freed, or -1 when the pointer is null or in no slot.
int32_t FreeSocketByPointer(qxSocket* socket) {
    if (socket == nullptr) return -1;
    SocketMutexLock lock;
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
        if (SocketTable[i].inUse != 0 && SocketTable[i].socket == socket) {
            FreeSocket(i);
            return i;
        }
    }
    return -1;
}

void Socket_FreeAll() {
    SocketMutexLock lock;
    // Freeing a server also empties its clients' slots at higher indexes; the loop then finds
    // those unused and passes over them.
    for (int32_t i = 0; i < kSocketTableSize; ++i) FreeSocket(i);
    // Pending datagrams name buffers, which the game's end frees too; the id counter runs on, so the
    // peers of this game never see an id of it again.
    Rely_Reset();
}

qxSocket* Socket_Get(int32_t index) {
    if (index < 0 || index >= kSocketTableSize) return nullptr;
    SocketMutexLock lock;
    // The lock covers only the table lookup. To keep the socket from being freed while using it,
    // the caller must hold the lock itself.
    return SocketTable[index].inUse != 0 ? SocketTable[index].socket : nullptr;
}

void Network_Poll() {
    // Tells whether the multicast sockets below must update their groups from g_Interfaces in this
    // pass.
    const bool refreshed = Netlink_Poll();
    SocketMutexLock lock;
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
        SocketSlot& slot = SocketTable[i];
        if (slot.inUse == 0) continue;
        qxSocket* socket = slot.socket;
        if (slot.server != nullptr) {
            qxSocket* listener = slot.server->m_listener;
            if (refreshed && listener != nullptr && listener->m_multicast != 0)
                listener->UpdateMulticastGroups(g_Interfaces);
            qxServer_Process(slot.server);
            // Accepted clients have slots of their own but are not read by this loop: the checks
            // on parent below leave them out.
            continue;
        }
        if (refreshed && socket != nullptr && socket->m_multicast != 0) socket->UpdateMulticastGroups(g_Interfaces);
        // Connects under way move on (and may post their outcome) before the socket reads.
        if (socket != nullptr && slot.parent == nullptr) socket->Update();
        if (socket == nullptr || socket->m_recvBuffer == nullptr || slot.parent != nullptr) continue;
        // While a connect or handshake is under way, reading here would take bytes that the
        // handshake still needs.
        if (socket->m_connecting != 0 || socket->m_wsConnecting != 0 || socket->m_handshaking != 0) continue;
        if (SocketType_IsStream(socket->m_type)) {
            qxSocket::ReceiveStream(socket, nullptr);
        } else if (SocketType_IsDatagram(socket->m_type)) {
            qxSocket::ReceiveUDP(socket);
        }
    }
    // Runs after the reads, so the timers see any ids noted and records cleared during this poll.
    Rely_Update();
}

void Network_ProcessServers() {
    SocketMutexLock lock;
    for (int32_t i = 0; i < kSocketTableSize; ++i) {
        if (SocketTable[i].inUse != 0 && SocketTable[i].server != nullptr) qxServer_Process(SocketTable[i].server);
    }
}

int32_t Network_Status() {
    return OS_IsNetworkConnected() ? 2 : 0;
}

bool Socket_Resolve(const char* host, sockaddr_in6* out) {
    if (host == nullptr || out == nullptr) return false;
    const char* name = strcmp(host, "localhost") == 0 ? "127.0.0.1" : host;
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = AF_UNSPEC;
    AddrInfoList answers;
    int code = g_ResolverCalls.getAddrInfo(name, nullptr, &hints, &answers.list);
    if (code != 0) {
        PrintResolveFailure(host, code);
        return false;
    }
    const addrinfo* firstV4 = nullptr;
    for (const addrinfo* a = answers.list; a != nullptr; a = a->ai_next) {
        // The first IPv6 answer wins, even when an IPv4 one came before it. The length check makes
        // sure a full address is there to copy.
        if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
            memcpy(out, a->ai_addr, sizeof(sockaddr_in6));
            return true;
        }
        if (a->ai_family == AF_INET && firstV4 == nullptr && a->ai_addrlen >= sizeof(sockaddr_in)) firstV4 = a;
    }
    if (firstV4 == nullptr) {
        PrintResolveFailure(host, EAI_NONAME);
        return false;
    }
    sockaddr_in v4;
    memcpy(&v4, firstV4->ai_addr, sizeof v4);
    const uint32_t address = ntohl(v4.sin_addr.s_addr);
    char mapped[64];
    snprintf(mapped, sizeof mapped, "0000:0000:0000:0000:0000:FFFF:%04x:%04x", unsigned(address >> 16),
             unsigned(address & 0xFFFFu));
    addrinfo numeric{};
    // The text is already an address, so this second call only converts it to an IPv6 socket
    // address and asks no name server.
    numeric.ai_flags = AI_NUMERICHOST;
    numeric.ai_family = AF_INET6;
    AddrInfoList again;
    code = g_ResolverCalls.getAddrInfo(mapped, nullptr, &numeric, &again.list);
    // An answer that is missing or too short counts as a failure too, reported as EAI_NONAME
    // because there is no resolver code for it.
    if (code != 0 || again.list == nullptr || again.list->ai_addrlen < sizeof(sockaddr_in6)) {
        PrintResolveFailure(host, code != 0 ? code : EAI_NONAME);
        return false;
    }
    memcpy(out, again.list->ai_addr, sizeof(sockaddr_in6));
    return true;
}

bool Socket_ResolveToText(const char* host, char* out, int32_t size) {
    sockaddr_in6 address;
    if (!Socket_Resolve(host, &address)) return false;
    return SocketAddress_ToText(reinterpret_cast<const sockaddr*>(&address), out, size);
}

bool SocketAddress_ToText(const sockaddr* address, char* out, int32_t size) {
    if (out == nullptr || size <= 0) return false;
    out[0] = '\0';
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 a;
        // Copied into a local so the fields can be read whatever the alignment of the caller's
        // storage.
        memcpy(&a, address, sizeof a);
        if (IsMappedIPv4(a.sin6_addr)) {
            // IPv4 peers appear as a plain dotted quad, a form that the reliable layer's address
            // parser turns back into the mapped address.
            return inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], out, socklen_t(size)) != nullptr;
        }
        if (inet_ntop(AF_INET6, &a.sin6_addr, out, socklen_t(size)) == nullptr) return false;
        const bool linkLocal = a.sin6_addr.s6_addr[0] == 0xFE && (a.sin6_addr.s6_addr[1] & 0xC0) == 0x80;
        if (linkLocal) {
            const size_t used = strlen(out);
            // The interface index is needed to tell equal link-local addresses apart: fe80::1 on
            // interface 3 becomes "fe80::1%3".
            snprintf(out + used, size_t(size) - used, "%%%u", unsigned(a.sin6_scope_id));
        }
        return true;
    }
    if (address->sa_family == AF_INET) {
        sockaddr_in a;
        memcpy(&a, address, sizeof a);
        return inet_ntop(AF_INET, &a.sin_addr, out, socklen_t(size)) != nullptr;
    }
    return false;
}

void Network_HexDump(const char* caption, const uint8_t* data, int32_t length) {
    g_MainConsole->Output("%s", caption);
    for (int32_t offset = 0; offset < length; offset += 16) {
        // The last row may be short: 20 bytes give rows of 16 and 4. A length of zero or less
        // prints only the caption.
        const int32_t n = length - offset < 16 ? length - offset : 16;
        // A full row takes 12 characters for the offset, 48 for the hex, 1 tab and 32 for the
        // text. That is 93 in all, so used stays below the size of the line.
        char line[160];
        int used = snprintf(line, sizeof line, "%08x :: ", unsigned(offset));
        for (int32_t i = 0; i < n; ++i) used += snprintf(line + used, sizeof line - size_t(used), " %02x", data[offset + i]);
        used += snprintf(line + used, sizeof line - size_t(used), "\t");
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t c = data[offset + i];
            // Only ASCII letters and digits are shown as they are; spaces and punctuation become
            // dots too.
            const bool shown = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            used += snprintf(line + used, sizeof line - size_t(used), " %c", shown ? char(c) : '.');
        }
        g_MainConsole->Output("%s\n", line);
    }
}
