/*
 * Runs a stream or datagram server on one non-blocking listener, never waiting in poll.
 * qxServer_Init comes first, then qxServer_Open, then qxServer_Process once per step, and
 * qxServer_Close at the end. For streams, AcceptClient adds a client to the poll set and
 * OnClientData moves it through m_state: 4 (upgrade request awaited), 1 (handshake answer
 * awaited), 2 (connected), 3 (to be dropped). Code handling a client's data only sets state 3;
 * ProcessStream calls DropClient afterwards, so the client is not freed during its own read. For
 * datagrams the listener itself stands in as the client.
 */
#include "Files/Networking/qxServer.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Networking/Netlink.h"
#include "Files/Networking/Network_Events.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/qxSocket.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

// Static storage starts zeroed, so each entry is null until something is installed; that is why
// each call through it is guarded by a null test.
ServerDebuggerCalls g_ServerDebuggerCalls;

namespace {

// Connections that complete between two steps wait in this queue until AcceptClient takes them.
constexpr int32_t kListenBacklog = 5;
constexpr int32_t kDebugLinkBufferLimit = 131072;

bool IsWebSocketType(int32_t type) {
    return type == eSocketType_ws || type == eSocketType_wss;
}

// Sends all of the bytes raw: false (after "send error") when fewer went.
bool SendRaw(qxSocket* client, const void* data, int32_t length) {
    // A short count and -1 are treated alike: part of a handshake message is of no use to the
    // other side, so callers give the client up.
    if (qxSocket_SendAll(client, data, length) == length) return true;
    g_MainConsole->Output("send error");
    return false;
}

// A handshake message: one binary message on WebSocket servers, else raw bytes.
bool SendHandshake(const qxServer* server, qxSocket* client, const void* data, int32_t length) {
    if (!IsWebSocketType(server->m_type)) return SendRaw(client, data, length);
    if (client->SendWebSocketMessage(data, length, false, false) == length) return true;
    g_MainConsole->Output("send error");
    return false;
}

// "Request data:" and every byte of a refused request, printable ones as characters.
void DumpRequest(const uint8_t* bytes, int32_t length) {
    g_MainConsole->Output("Request data:");
    char line[1024];
    int32_t used = 0;
    for (int32_t i = 0; i < length; ++i) {
        // One byte adds at most three characters (" 0a"), so a line of up to 1,016 still has room
        // for them and the ending zero within 1,024.
        if (used > int32_t(sizeof line) - 8) {
            g_MainConsole->Output("%s", line);
            used = 0;
        }
        const uint8_t b = bytes[i];
        used += (b < 0x20 || b > 0x7F) ? snprintf(line + used, sizeof line - size_t(used), " %02x", b)
                                       : snprintf(line + used, sizeof line - size_t(used), " %c", b);
    }
    if (used > 0) g_MainConsole->Output("%s", line);
    g_MainConsole->Output("\n");
}

} // namespace

// The entry copies the descriptor number as it is now. Closing the socket later does not change
// the entry, so a client must be taken out of the set when it is closed.
bool PollSet::Add(qxSocket* socket, short events) {
    if (count >= kCapacity) return false;
    entries[count] = pollfd{socket->m_socket, events, 0};
    sockets[count] = socket;
    ++count;
    return true;
}

// Fills the gap with the last entry, its revents included: removing index 1 of 4 moves entry 3 to
// index 1. A loop that removes the entry it stands on must therefore look at the same index again.
bool PollSet::Remove(qxSocket* socket) {
    for (int32_t i = 0; i < count; ++i) {
        if (sockets[i] != socket) continue;
        --count;
        entries[i] = entries[count];
        sockets[i] = sockets[count];
        sockets[count] = nullptr;
        return true;
    }
    return false;
}

int32_t PollSet::Poll(int32_t timeoutMs) {
    return int32_t(::poll(entries, nfds_t(count), timeoutMs));
}

// Overwrites every field without reading it, so calling it on a server already in use would lose
// the listener, poll set and buffer.
void qxServer_Init(qxServer* server, bool raw) {
    server->m_listener = nullptr;
    server->m_pollSet = nullptr;
    server->m_buffer = static_cast<uint8_t*>(QX_MALLOC(kServerBufferSize));
    server->m_bufferSize = kServerBufferSize;
    server->m_bufferLimit = kDebugLinkBufferLimit;
    server->m_id = -1;
    server->m_raw = raw ? 1 : 0;
    server->m_type = eSocketType_tcp;
    server->m_maxClients = kServerDefaultMaxClients;
    server->m_clientCount = 0;
    Netlink_Init();
}

// The new listener becomes the server's only after every step has succeeded. Any old one is
// deleted before that, so a failed bind or listen leaves m_listener null and qxServer_Process
// returns 0.
int32_t qxServer_Open(qxServer* server, int32_t type, int32_t port, int32_t maxClients, bool debugLink) {
    server->m_maxClients = maxClients;
    server->m_type = type;
    if (!SocketType_IsStream(type) && !SocketType_IsDatagram(type)) return -1;
    delete server->m_listener;
    server->m_listener = nullptr;
    auto* listener = new qxSocket(type);
    // A debugger link's sockets linger zero seconds at close.
    listener->m_debugLink = debugLink ? 1 : 0;
    // Init reads m_debugLink for its linger option, so the flag has to be set before this call.
    listener->Init();
    if (listener->m_socket < 0) {
        g_MainConsole->Output("Error: Can't open main server socket\n");
        delete listener;
        return -1;
    }
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    if (debugLink) {
        // A debugger may read memory and run code: only this machine may reach its port. The
        // IPv4-mapped loopback takes connections to 127.0.0.1 on the dual-stack socket.
        any.sin6_addr.s6_addr[10] = 0xFF;
        any.sin6_addr.s6_addr[11] = 0xFF;
        // Bytes 13 and 14 stay zero from in6addr_any, which makes the address ::ffff:127.0.0.1.
        any.sin6_addr.s6_addr[12] = 127;
        any.sin6_addr.s6_addr[15] = 1;
    }
    any.sin6_port = htons(uint16_t(port));
    const int bound = ::bind(listener->m_socket, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    if (bound != 0) {
        g_MainConsole->Output("cannot bind port ");
        delete listener;
        return bound;
    }
    if (SocketType_IsStream(type)) {
        const int listening = ::listen(listener->m_socket, kListenBacklog);
        if (listening != 0) {
            g_MainConsole->Output("cannot listen on selected port");
            delete listener;
            return listening;
        }
    }
    // Port 0 lets the system choose; the port the clients see is the one it chose.
    sockaddr_in6 local{};
    socklen_t localLength = sizeof local;
    if (port == 0 && getsockname(listener->m_socket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
        port = ntohs(local.sin6_port);
    listener->m_port = port;
    listener->m_id = server->m_id;
    server->m_listener = listener;
    delete server->m_pollSet;
    server->m_pollSet = new PollSet{};
    // The listener is the first entry of a new set. DropSilentClients starts at index 1 and
    // ProcessDatagram reads entry 0 because of this.
    server->m_pollSet->Add(listener, POLLIN);
    return 0;
}

// Frees clients until only the listener's entry is left. Each DropClient must shrink the set, or
// the loop would not end. The listener and set go afterwards, since dropping a client still uses
// them.
void qxServer_Close(qxServer* server) {
    // Clients with a slot were freed through it; those without (a debugger link's) go here.
    while (server->m_pollSet != nullptr && server->m_pollSet->count > 1) {
        qxSocket* client = server->m_pollSet->sockets[server->m_pollSet->count - 1];
        // Removals reorder entries, so the last one could be the listener; with more than one
        // entry left, index 0 is then a client.
        if (client == server->m_listener) client = server->m_pollSet->sockets[0];
        server->DropClient(client, false);
    }
    delete server->m_listener;
    server->m_listener = nullptr;
    delete server->m_pollSet;
    server->m_pollSet = nullptr;
    QX_FREE(server->m_buffer);
    server->m_buffer = nullptr;
    server->m_bufferSize = 0;
}

int32_t qxServer_Process(qxServer* server) {
    if (server->m_listener == nullptr || server->m_pollSet == nullptr) return 0;
    // qxServer_Open refuses types that are neither stream nor datagram, so whatever is not a
    // stream here is a datagram server.
    if (SocketType_IsStream(server->m_type)) return server->ProcessStream();
    return server->ProcessDatagram();
}

// Works before or after opening: a listener already there is updated here, and qxServer_Open
// copies m_id into a later one.
void qxServer::SetId(int32_t id) {
    m_id = id;
    if (m_listener != nullptr) m_listener->m_id = id;
}

// Counts down only when the socket really was in the set, so a second call for the same client
// does not lower the count twice.
bool qxServer::RemoveClient(qxSocket* client) {
    if (m_pollSet == nullptr || !m_pollSet->Remove(client)) return false;
    --m_clientCount;
    return true;
}

// For a client that has no slot, poll entry or place in the count yet, so deleting it is all the
// undoing needed. The refusal goes out as raw bytes even on WebSocket servers, because no upgrade
// has taken place at this point.
void qxServer::Refuse(qxSocket* client) {
    client->ReadPeerName();
    g_MainConsole->Output("Client Refused: %s\n", client->m_address);
    SendRaw(client, kHandshakeRefusal, int32_t(sizeof kHandshakeRefusal - 1));
    client->Close();
    delete client;
}

// Deletes the client on every path, so callers must not touch the pointer afterwards.
void qxServer::DropClient(qxSocket* client, bool disconnectEvent) {
    if (client->m_debugLink != 0) {
        // The debugger's breakpoints and pause go with it; a debugger raises no events.
        if (client->m_state == 2) {
            if (g_ServerDebuggerCalls.left != nullptr) g_ServerDebuggerCalls.left();
        }
        RemoveClient(client);
        client->Close();
        client->m_state = 3;
        delete client;
        return;
    }
    // These values are copied out because the event is posted after the client has been freed.
    const int32_t clientId = client->m_id;
    const int32_t port = client->m_port;
    const int32_t otherPort = client->m_otherPort;
    char address[sizeof client->m_address];
    memcpy(address, client->m_address, sizeof address);
    // The slot's freeing takes the client out of the poll set and counts it down.
    if (FreeSocketByPointer(client) < 0) {
        RemoveClient(client);
        client->Close();
        delete client;
    }
    if (disconnectEvent) Network_PostConnectEvent(m_id, clientId, port, otherPort, address, false);
}

// Takes one waiting connection. The order matters for undoing: the limit is checked before a slot
// is taken, and the count rises only once the poll set has accepted the client.
void qxServer::AcceptClient() {
    const int32_t descriptor = m_listener->Accept();
    if (descriptor < 0) return;
    auto* client = new qxSocket(descriptor, m_type, true);
    client->m_server = this;
    client->m_raw = m_raw;
    // m_clientCount leaves the listener out, so a limit of 2 lets two clients in and refuses the
    // third.
    if (m_clientCount >= m_maxClients) {
        Refuse(client);
        return;
    }
    const bool debugLink = m_listener->m_debugLink != 0;
    int32_t slot = -1;
    if (debugLink) {
        // A debugger is no script's socket: it has no slot.
        client->m_debugLink = 1;
    } else {
        slot = SocketTable_Alloc();
        if (slot < 0) {
            Refuse(client);
            return;
        }
        SocketTable[slot].socket = client;
        SocketTable[slot].parent = this;
    }
    // A debugger keeps slot -1, and so gets the id -1.
    client->m_id = slot;
    // The set holds 1,024 entries with the listener among them, so the 1,024th client fails here
    // whatever m_maxClients says.
    if (!m_pollSet->Add(client, POLLIN)) {
        if (slot >= 0) {
            FreeSocket(slot);
        } else {
            client->Close();
            delete client;
        }
        return;
    }
    ++m_clientCount;
    client->ReadPeerName();
    g_MainConsole->Output("Client(%d) Connected: %s\n", slot, client->m_address);
    client->m_port = m_listener->m_port;
    client->m_connectStart = Timing_NowMicros();
    // OnClientData rewinds this buffer and hands it out as the reply to each debugger packet; the
    // client's destructor deletes it.
    if (debugLink) client->m_debugBuffer = new Buffer_Standard(m_bufferLimit, BUFFER_GROW, 1);
    if (IsWebSocketType(m_type)) {
        client->m_state = 4;
        return;
    }
    if (m_raw == 0) {
        client->m_state = 1;
        // No connect event has been posted yet, so the drop posts no disconnect event either.
        if (!SendRaw(client, kHandshakeGreeting, kHandshakeGreetingSize)) DropClient(client, false);
        return;
    }
    client->m_state = 2;
    Network_PostConnectEvent(m_id, slot, client->m_port, client->m_otherPort, client->m_address, true);
}

void qxServer::DropSilentClients() {
    const int64_t now = Timing_NowMicros();
    // Milliseconds become microseconds to match the clock: 5,000 gives 5,000,000. The product is
    // made in 64 bits because 32 would overflow above 2,147,483 ms.
    const int64_t limit = int64_t(g_network_connect_timeout) * 1000;
    for (int32_t i = 1; i < m_pollSet->count;) {
        qxSocket* client = m_pollSet->sockets[i];
        if ((client->m_state == 1 || client->m_state == 4) && now - client->m_connectStart > limit) {
            // Its entry is replaced by the last one, which is looked at next.
            DropClient(client, false);
            continue;
        }
        ++i;
    }
}

// Silent clients are dropped before the poll, so they go even in a step where no descriptor is
// ready.
int32_t qxServer::ProcessStream() {
    SocketMutexLock lock;
    DropSilentClients();
    if (m_pollSet->Poll(0) <= 0) return 0;
    // The count is read anew on each turn because clients come and go inside the loop. A client
    // just accepted lands at the end with revents 0 and is passed over until the next step.
    for (int32_t i = 0; i < m_pollSet->count;) {
        const pollfd entry = m_pollSet->entries[i];
        qxSocket* socket = m_pollSet->sockets[i];
        // POLLHUP and POLLERR are reported although only POLLIN was asked for; reading is how such
        // a client's end is found.
        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            ++i;
            continue;
        }
        m_pollSet->entries[i].revents = 0;
        if (socket == m_listener) {
            // One connection is taken per step. Any others keep the listener readable, so the next
            // poll reports it again.
            AcceptClient();
            ++i;
            continue;
        }
        // The read can change m_state, so the earlier state is kept to tell a connected client
        // from one refused during its handshake.
        const int32_t stateBefore = socket->m_state;
        const bool read = qxSocket::ReceiveStream(socket, this);
        if (socket->m_state == 3) {
            // Refused while its data was handled (a wrong answer, a refused upgrade): it goes without
            // an event. A connected client closed for what it sent (a WebSocket message above the
            // limit) leaves as if it had disconnected.
            const bool connected = stateBefore == 2;
            if (connected) g_MainConsole->Output("Client(%d) Disconnected: %s\n", socket->m_id, socket->m_address);
            DropClient(socket, connected);
            // The index stays: it now holds the former last entry, whose revents from this same
            // poll are still to be handled.
            continue;
        }
        if (!read) {
            g_MainConsole->Output("Client(%d) Disconnected: %s\n", socket->m_id, socket->m_address);
            const bool connected = socket->m_state == 2 || socket->m_state == 4;
            DropClient(socket, connected);
            continue;
        }
        ++i;
    }
    return m_pollSet->count;
}

int32_t qxServer::ProcessDatagram() {
    const int32_t ready = m_pollSet->Poll(0);
    if (ready <= 0) return ready;
    if ((m_pollSet->entries[0].revents & POLLIN) == 0) return m_pollSet->count;
    // The size of each waiting datagram is asked for on its own: the size the system reports for
    // the queue is 0 while an empty datagram is first.
    for (;;) {
        // MSG_PEEK leaves the datagram in the queue, and MSG_TRUNC makes the result its full size
        // although no buffer is given. A negative result, as when nothing waits, ends the loop.
        const ssize_t size = ::recv(m_listener->m_socket, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) break;
        // Grows in fixed steps until the datagram fits: for 70,000 bytes, one step takes 65,536 to
        // 98,304. The buffer keeps its size for later datagrams.
        while (size > m_bufferSize && m_bufferSize <= kMaxPacketSize) {
            m_buffer =
                static_cast<uint8_t*>(QX_REALLOC(m_buffer, uint64_t(m_bufferSize) + kServerBufferGrowth));
            m_bufferSize += kServerBufferGrowth;
        }
        const char* address = nullptr;
        int32_t port = 0;
        const int32_t n = m_listener->RecvFrom(m_buffer, m_bufferSize, &address, &port);
        if (n < 0) break;
        // An empty datagram has been taken off the queue by now, so the loop can go on to the next
        // one.
        if (n == 0) continue;
        // The address lives in a static buffer that the next RecvFrom overwrites, so it is copied
        // into the listener, which carries the sender's details for OnClientData.
        snprintf(m_listener->m_address, sizeof m_listener->m_address, "%s", address);
        m_listener->m_port = port;
        m_listener->m_otherPort = port;
        OnClientData(m_listener, m_buffer, n, -1);
    }
    return m_pollSet->count;
}

// Sorts data by the client's state: a handshake answer in 1, an upgrade request in 4, packets in
// 2. Datagrams have no handshake, so past those two stages they are accepted whatever the state.
void qxServer::OnClientData(qxSocket* client, const uint8_t* data, int32_t length, int32_t messageType) {
    if (client->m_state == 1) {
        // The length is tested first, so a short answer fails without being read. After the two
        // signatures, the third number must repeat the answer's own size.
        const bool right = length >= kHandshakeAnswerSize && Packet_ReadU32(data) == kClientSignature1 &&
                           Packet_ReadU32(data + 4) == kClientSignature2 &&
                           Packet_ReadU32(data + 8) == uint32_t(kHandshakeAnswerSize);
        if (!right) {
            g_MainConsole->Output("ERROR: login failed\n");
            // Freed by the server once this read is done: the bytes after the answer are not read.
            client->m_state = 3;
            return;
        }
        uint8_t confirmation[kHandshakeConfirmSize];
        Packet_WriteU32(confirmation, kServerSignature1);
        Packet_WriteU32(confirmation + 4, kServerSignature2);
        Packet_WriteU32(confirmation + 8, uint32_t(kHandshakeConfirmSize));
        SendHandshake(this, client, confirmation, kHandshakeConfirmSize);
        client->m_state = 2;
        if (client->m_debugLink != 0) {
            if (g_ServerDebuggerCalls.loggedIn != nullptr) g_ServerDebuggerCalls.loggedIn();
            return;
        }
        Network_PostConnectEvent(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_address,
                                 true);
        return;
    }
    if (client->m_state == 4) {
        ProcessWebSocketUpgrade(client, data, length);
        return;
    }
    const bool datagram = SocketType_IsDatagram(m_type);
    if (client->m_state != 2 && !datagram) return;
    if (client->m_debugLink != 0 && length >= int32_t(kDebugPacketHeaderSize) &&
        Packet_ReadU32(data) == kDebugPacketMarker && Packet_ReadU32(data + 4) == kDebugPacketHeaderSize) {
        // Rewound before each packet, so that a reply is written from the start over the previous
        // one.
        if (client->m_debugBuffer != nullptr) client->m_debugBuffer->Seek(0, 0);
        if (g_ServerDebuggerCalls.packet != nullptr) {
            g_ServerDebuggerCalls.packet(client, client->m_debugBuffer, data, length);
        }
        return;
    }
    if (datagram && length > 11 && Packet_ReadU32(data) == kPacketMarker &&
        Packet_ReadU32(data + 4) == kPacketHeaderSize &&
        int64_t(Packet_ReadU32(data + 8)) <= int64_t(length) - int64_t(kPacketHeaderSize)) {
        const int32_t payload = int32_t(Packet_ReadU32(data + 8));
        client->PostData(payload, data + kPacketHeaderSize, messageType);
        return;
    }
    client->PostData(length, data, messageType);
}

// Reads the request, answers it in plain HTTP, then goes on as AcceptClient does for TCP: a raw
// server connects the client at once, others send the greeting and wait in state 1.
void qxServer::ProcessWebSocketUpgrade(qxSocket* client, const uint8_t* data, int32_t length) {
    const WebSocketUpgradeRequest request = WebSocket_ParseUpgrade(data, length);
    if (!request.ok) {
        g_MainConsole->Output("Socket(%d): WS handshake failed (%s).\n", client->m_id, request.reason);
        if (request.notHttp) DumpRequest(data, length);
        // Freed by the server once this read is done, without an event.
        client->m_state = 3;
        return;
    }
    char accept[kWebSocketAcceptLength + 1];
    WebSocket_AcceptValue(request.key, request.keyLength, accept);
    static constexpr char kAnswerStart[] =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
    // sizeof kAnswerStart already counts the ending zero, so the accept value and the four bytes
    // of the blank line fit exactly.
    char answer[sizeof kAnswerStart + kWebSocketAcceptLength + 4];
    const int answerLength = snprintf(answer, sizeof answer, "%s%s\r\n\r\n", kAnswerStart, accept);
    // Sent raw, not as a frame: the client expects WebSocket frames only after this answer.
    if (!SendRaw(client, answer, answerLength)) {
        client->m_state = 3;
        return;
    }
    g_MainConsole->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->m_id);
    if (m_raw != 0) {
        client->m_state = 2;
        Network_PostConnectEvent(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_address, true);
        return;
    }
    client->m_state = 1;
    if (!SendHandshake(this, client, kHandshakeGreeting, kHandshakeGreetingSize)) client->m_state = 3;
}
