/*
 * Implements the network_* script builtins over one shared SocketTable, whose indices are the ids
 * scripts hold. A slot can hold a client socket or a server. The usual path is to take
 * SocketMutexLock, store the failure answer in result, read the arguments, find the socket through
 * SlotInUse, TargetOf or ClientSocketOf, and let qxSocket or qxServer do the work. Connecting sets
 * the socket's m_raw flag, which the send builtins later compare with the kind of send asked for.
 * Function_Network_Register empties the table before adding the builtins, so it has to run before
 * any socket exists.
 */
#include "Files/Function/Function_Network.h"

#include <netinet/in.h>

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/Networking/Netlink.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxServer.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// Bit flags for the fourth argument of network_send_raw; only one of the two may be set in a call.
constexpr int32_t kSendBinary = 1;
constexpr int32_t kSendText = 2;

void NetworkSetReal(RValue& result, double value) {
    RValue_SetReal(&result, value);
}

bool IsWebSocketType(int32_t type) {
    return type == eSocketType_ws || type == eSocketType_wss;
}

// The slot of an id in the table and in use, else null.
SocketSlot* SlotInUse(int32_t id) {
    // The range tests come first, so an id such as -1 is refused before it can index the table.
    if (id < 0 || id >= kSocketTableSize || SocketTable[id].inUse == 0) return nullptr;
    return &SocketTable[id];
}

// What a send to the id goes through: the slot's socket, or its server's listening socket.
qxSocket* TargetOf(int32_t id) {
    SocketSlot* slot = SlotInUse(id);
    if (slot == nullptr) return nullptr;
    // The slot's own socket wins. A server that has no listener, or a slot holding neither, gives
    // null, which callers must check.
    if (slot->socket != nullptr) return slot->socket;
    return slot->server != nullptr ? slot->server->m_listener : nullptr;
}

// The client socket an id names for a connect; anything else (outside the table, a free slot, a
// server's slot) raises, since a connect on it would index past the table or misuse what is there.
qxSocket* ClientSocketOf(int32_t id) {
    SocketSlot* slot = SlotInUse(id);
    if (slot == nullptr || slot->socket == nullptr || slot->server != nullptr) {
        QxError("Illegal socket index");
        return nullptr;
    }
    return slot->socket;
}

// The buffer argument: a reference that is not a buffer raises; null when no buffer has that index.
IBuffer* BufferArgument(const RValue* args, int32_t i) {
    return Buffer_Get(QxGetRefValidated(args, i, REFTYPE_BUFFER, nullptr, true, false));
}

// The bytes of a send, clamped to the buffer: false (nothing to send) for a negative size.
bool SendSize(const IBuffer* buffer, int32_t* size) {
    if (*size < 0) return false;
    // A request for 500 bytes from a buffer of 64 sends 64. A size of 0 is let through to the
    // send.
    if (*size > buffer->m_size) *size = buffer->m_size;
    return true;
}

// Puts the layer's asynchronous-connect setting back however the connect ends.
class AsyncConnectScope {
public:
    // The setting is global, so it must be changed only while SocketMutexLock is held, as both
    // users of this class do. The earlier value is saved because network_set_config can have
    // switched it on already, and it must stay on then.
    AsyncConnectScope() : m_saved(g_network_async_connect) { g_network_async_connect = true; }
    ~AsyncConnectScope() { g_network_async_connect = m_saved; }
    AsyncConnectScope(const AsyncConnectScope&) = delete;
    AsyncConnectScope& operator=(const AsyncConnectScope&) = delete;

private:
    bool m_saved;
};

void CreateServer(RValue& result, RValue* args, bool raw) {
    SocketMutexLock lock;
    // Stored before anything can fail, so the early returns below all answer -1.
    NetworkSetReal(result, -1.0);
    Netlink_Init();
    const int32_t type = QxGetInt32(args, 0);
    const int32_t port = QxGetInt32(args, 1);
    const int32_t maxClients = QxGetInt32(args, 2);
    // The accepted range is 1 to kNetworkMaxClients - 1. This and the type checks come before
    // SocketTable_Alloc, so a refused call takes no slot.
    if (maxClients >= kNetworkMaxClients) {
        QxError("Maximum number of clients for server must be less than %d on this platform", kNetworkMaxClients);
        return;
    }
    if (maxClients < 1) {
        QxError("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (type == eSocketType_wss) {
        QxError("Error: WSS not yet implemented");
        return;
    }
    if (type == eSocketType_bluetooth) {
        QxError("Error: Bluetooth not yet implemented");
        return;
    }
    const int32_t id = SocketTable_Alloc();
    if (id < 0) {
        QxError("Cannot allocate anymore sockets");
        return;
    }
    auto* server = new qxServer{};
    qxServer_Init(server, raw);
    // If opening fails, the server is closed and deleted and its slot given back. The slot gets
    // its server pointer only after success, so the table does not point to the deleted object.
    if (qxServer_Open(server, type, port, maxClients, false) != 0) {
        qxServer_Close(server);
        delete server;
        FreeSocket(id);
        return;
    }
    server->SetId(id);
    SocketTable[id].server = server;
    NetworkSetReal(result, id);
}

// network_connect and network_connect_async: the socket leaves raw mode and connects with the
// runner handshake. A refused call gives the builtin's preset result.
int32_t ConnectWithHandshake(int32_t argc, RValue* args, bool async, int32_t preset) {
    if (argc != 3) {
        QxError("Illegal argument count");
        return preset;
    }
    const int32_t id = QxGetInt32(args, 0);
    const char* address = QxGetString(args, 1);
    const int32_t port = QxGetInt32(args, 2);
    qxSocket* socket = ClientSocketOf(id);
    if (socket == nullptr) return preset;
    // Clears what an earlier raw connect may have left, so that network_send_packet does not warn
    // about mixed use on this socket.
    socket->m_raw = 0;
    // The blocking form hands back ConnectWrap's own value, while the async form turns a value of
    // 0 or more into the socket id. For id 5 and a return of 0, network_connect answers 0 and
    // network_connect_async answers 5.
    if (!async) return socket->ConnectWrap(address, port, true);
    AsyncConnectScope scope;
    return socket->ConnectWrap(address, port, true) >= 0 ? id : -1;
}

// A socket of the type in the lowest free slot with its receive buffer, not yet opened: its id, or -1
// after raising for the Bluetooth type or a full table.
int32_t NewSocket(int32_t type) {
    Netlink_Init();
    // Refused before a slot is allocated, so there is nothing to give back.
    if (type == eSocketType_bluetooth) {
        QxError("Error: Bluetooth not yet implemented");
        return -1;
    }
    const int32_t id = SocketTable_Alloc();
    if (id < 0) {
        QxError("Cannot allocate any more sockets");
        return -1;
    }
    auto* socket = new qxSocket(type);
    socket->m_id = id;
    socket->AllocReceiveBuffer(kSocketReceiveBufferSize);
    // From here the socket is reached through its slot. A caller that fails later passes the id to
    // FreeSocket and does not delete the socket itself.
    SocketTable[id].socket = socket;
    return id;
}

// network_connect_raw and network_connect_raw_async: the socket enters raw mode and connects without
// the runner handshake; the blocking one connects a plain TCP socket directly.
void ConnectRaw(RValue& result, RValue* args, bool async) {
    SocketMutexLock lock;
    NetworkSetReal(result, -1.0);
    Netlink_Init();
    const int32_t id = QxGetInt32(args, 0);
    const char* address = QxGetString(args, 1);
    const int32_t port = QxGetInt32(args, 2);
    qxSocket* socket = ClientSocketOf(id);
    if (socket == nullptr) return;
    // Set before connecting and left set if the connect fails. network_send_raw warns on a stream
    // socket where this is 0.
    socket->m_raw = 1;
    if (async) {
        AsyncConnectScope scope;
        // The answer is the id the script passed in; a failed start leaves the -1 stored above.
        if (socket->ConnectWrap(address, port, false) >= 0) NetworkSetReal(result, id);
        return;
    }
    // A WebSocket still has to go through ConnectWrap, here with false for the runner handshake,
    // while other types go straight to ConnectTCP.
    NetworkSetReal(result, IsWebSocketType(socket->m_type) ? socket->ConnectWrap(address, port, false)
                                                           : socket->ConnectTCP(address, port));
}

} // namespace

int32_t Network_CreateSocket(int32_t type) {
    SocketMutexLock lock;
    const int32_t id = NewSocket(type);
    // Datagram sockets are opened right away because they can send without a connect; other types
    // are returned unopened.
    if (id >= 0 && SocketType_IsDatagram(type)) SocketTable[id].socket->Init();
    return id;
}

void F_NetworkCreateSocket(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SocketMutexLock lock;
    NetworkSetReal(result, -1.0);
    const int32_t type = QxGetInt32(args, 0);
    // Network_CreateSocket takes the lock again while this function holds it, so SocketMutexLock
    // must allow the same thread to enter twice.
    NetworkSetReal(result, Network_CreateSocket(type));
}

void F_NetworkCreateSocketExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SocketMutexLock lock;
    NetworkSetReal(result, -1.0);
    const int32_t type = QxGetInt32(args, 0);
    const int32_t port = QxGetInt32(args, 1);
    const int32_t id = NewSocket(type);
    if (id < 0) return;
    qxSocket* socket = SocketTable[id].socket;
    socket->Init();
    if (type != 3) {
        // Binds to the IPv6 wildcard address, so no single local interface is chosen. The braces
        // zero the fields not set here, and htons puts the port in network byte order: 6510, or
        // 0x196E, is stored as the bytes 19 6E.
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(uint16_t(port));
        if (socket->Bind(reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            // The socket already sits in its slot, so a failed bind has to give the slot back;
            // result is still -1.
            FreeSocket(id);
            return;
        }
    }
    NetworkSetReal(result, id);
}

void F_NetworkCreateServer(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    CreateServer(result, args, false);
}

void F_NetworkCreateServerRaw(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    CreateServer(result, args, true);
}

void F_NetworkConnect(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SocketMutexLock lock;
    NetworkSetReal(result, 0.0);
    Netlink_Init();
    // The last argument is the answer for a refused call: 0 here, but -1 in the async form. A
    // script therefore sees different values from the two for the same illegal socket.
    NetworkSetReal(result, ConnectWithHandshake(argc, args, false, 0));
}

void F_NetworkConnectAsync(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SocketMutexLock lock;
    NetworkSetReal(result, -1.0);
    Netlink_Init();
    NetworkSetReal(result, ConnectWithHandshake(argc, args, true, -1));
}

void F_NetworkConnectRaw(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    ConnectRaw(result, args, false);
}

void F_NetworkConnectRawAsync(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    ConnectRaw(result, args, true);
}

void F_NetworkSendPacket(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SocketMutexLock lock;
    NetworkSetReal(result, -1.0);
    const int32_t id = QxGetInt32(args, 0);
    IBuffer* buffer = BufferArgument(args, 1);
    int32_t size = QxGetInt32(args, 2);
    qxSocket* target = TargetOf(id);
    if (target == nullptr) return;
    // Mixing the two APIs only brings a console warning; the send goes ahead. Datagram sockets are
    // not checked, since the raw flag is compared for stream types alone.
    if (SocketType_IsStream(target->m_type) && target->m_raw != 0)
        g_MainConsole->Output(
            "WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    if (buffer == nullptr || !SendSize(buffer, &size)) return;
    if (IsWebSocketType(target->m_type)) {
        // The third argument is true here and false in network_send_raw, which is how the two
        // builtins differ on a WebSocket. The last one picks text, which packets do not use.
        NetworkSetReal(result, target->SendWebSocketMessage(buffer->m_pData, size, true, false));
        return;
    }
    NetworkSetReal(result, target->SendPacket(buffer->m_pData, size));
}

void F_NetworkSendRaw(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SocketMutexLock lock;
    NetworkSetReal(result, -1.0);
    const int32_t id = QxGetInt32(args, 0);
    IBuffer* buffer = BufferArgument(args, 1);
    int32_t size = QxGetInt32(args, 2);
    // The fourth argument is optional; without it no option bit is set.
    const int32_t options = argc > 3 ? QxGetInt32(args, 3) : 0;
    // Tested before the range check so that 3, both bits together, gets its own message. A value
    // of 4 has neither bit and falls to the check below.
    if ((options & (kSendBinary | kSendText)) == (kSendBinary | kSendText)) {
        QxError("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        return;
    }
    if (options >= 4) {
        QxError("network_send_raw() - Invalid 'options' parameter");
        return;
    }
    qxSocket* target = TargetOf(id);
    if (target == nullptr) return;
    if (SocketType_IsStream(target->m_type) && target->m_raw == 0)
        g_MainConsole->Output(
            "WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
    // The warning above comes first, so it appears even when there is no buffer or the size is
    // negative and nothing is sent.
    if (buffer == nullptr || !SendSize(buffer, &size)) return;
    if (IsWebSocketType(target->m_type)) {
        NetworkSetReal(
            result, target->SendWebSocketMessage(buffer->m_pData, size, false, (options & kSendText) != 0));
        return;
    }
    // The bytes leave first; the option that has no meaning here is reported after.
    NetworkSetReal(result, qxSocket_Send(target, buffer->m_pData, size));
    if ((options & kSendBinary) != 0) {
        QxError("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    } else if ((options & kSendText) != 0) {
        QxError("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    }
}

void F_NetworkSendBroadcast(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SocketMutexLock lock;
    NetworkSetReal(result, -1.0);
    Netlink_Init();
    if (argc < 4) {
        QxError("Illegal argument count");
        return;
    }
    const int32_t id = QxGetInt32(args, 0);
    const int32_t port = QxGetInt32(args, 1);
    IBuffer* buffer = BufferArgument(args, 2);
    int32_t size = QxGetInt32(args, 3);
    if (buffer == nullptr) {
        QxError("Illegal Buffer ID");
        return;
    }
    // Tested apart from TargetOf, which also gives null for a used slot without a socket or
    // listener. This way the console message appears only for an id that is out of range or free.
    if (SlotInUse(id) == nullptr) {
        g_MainConsole->Output("network_send_broadcast - invalid socket ID specified (%d)\n", id);
        return;
    }
    qxSocket* target = TargetOf(id);
    if (target == nullptr) return;
    // Broadcast needs a datagram socket, so stream types are refused with a message and result
    // stays -1.
    if (SocketType_IsStream(target->m_type)) {
        g_MainConsole->Output("network_send_broadcast - can only send broadcast on UDP sockets\n");
        return;
    }
    if (!SendSize(buffer, &size)) return;
    const int32_t sent = target->Broadcast(port, buffer->m_pData, size);
    // On success the script gets the clamped size, not the value Broadcast returned: 500 asked of
    // a 64-byte buffer answers 64. A negative value is passed on as the error.
    NetworkSetReal(result, sent < 0 ? sent : size);
}

void F_NetworkSendUdp(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SocketMutexLock lock;
    NetworkSetReal(result, -1.0);
    const int32_t id = QxGetInt32(args, 0);
    const char* host = QxGetString(args, 1);
    const int32_t port = QxGetInt32(args, 2);
    // The id is kept besides the pointer because Rely_SendReliable takes the buffer by id, while
    // SendTo takes its bytes.
    const int32_t bufferId = QxGetRefValidated(args, 3, REFTYPE_BUFFER, nullptr, true, false);
    int32_t size = QxGetInt32(args, 4);
    SocketSlot* slot = SlotInUse(id);
    IBuffer* buffer = Buffer_Get(bufferId);
    if (slot == nullptr || buffer == nullptr || !SendSize(buffer, &size)) return;
    // Only a client socket can be in reliable mode, as network_set_config refuses to set it on a
    // server. Such a send leaves here and does not reach SendTo.
    if (slot->socket != nullptr && slot->socket->m_reliable != 0) {
        NetworkSetReal(result, Rely_SendReliable(id, host, port, bufferId, size));
        return;
    }
    qxSocket* target = TargetOf(id);
    if (target == nullptr) return;
    NetworkSetReal(result, target->SendTo(host, port, buffer->m_pData, size, true));
}

void F_NetworkSendUdpRaw(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SocketMutexLock lock;
    NetworkSetReal(result, -1.0);
    const int32_t id = QxGetInt32(args, 0);
    const char* host = QxGetString(args, 1);
    const int32_t port = QxGetInt32(args, 2);
    IBuffer* buffer = BufferArgument(args, 3);
    int32_t size = QxGetInt32(args, 4);
    qxSocket* target = TargetOf(id);
    if (target == nullptr || buffer == nullptr || !SendSize(buffer, &size)) return;
    // Same send as network_send_udp but with false as the last argument, and m_reliable is not
    // looked at.
    NetworkSetReal(result, target->SendTo(host, port, buffer->m_pData, size, false));
}

void F_NetworkResolve(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SocketMutexLock lock;
    Netlink_Init();
    const char* name = QxGetString(args, 0);
    char text[64] = "";
    // On failure the text is cut to nothing, whatever the resolver may have left in it, so the
    // script still gets a string.
    if (!Socket_ResolveToText(name, text, int32_t(sizeof text))) text[0] = '\0';
    QxCreateString(&result, text);
}

void F_NetworkDestroy(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SocketMutexLock lock;
    const int32_t id = QxGetInt32(args, 0);
    FreeSocket(id);
    RValue_SetUndefined(&result);
}

void F_NetworkSetTimeout(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SocketMutexLock lock;
    NetworkSetReal(result, 0.0);
    const int32_t id = QxGetInt32(args, 0);
    const int32_t readTimeout = QxGetInt32(args, 1);
    const int32_t writeTimeout = QxGetInt32(args, 2);
    qxSocket* target = TargetOf(id);
    // An id with nothing behind it leaves the 0 stored above and raises no error.
    if (target != nullptr) NetworkSetReal(result, target->SetTimeouts(readTimeout, writeTimeout));
}

void F_NetworkSetConfig(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SocketMutexLock lock;
    NetworkSetReal(result, 0.0);
    // A call without arguments becomes -1 and is reported as an unknown parameter. This builtin is
    // registered with -1 arguments, so it has to count them itself.
    const int32_t parameter = argc > 0 ? QxGetInt32(args, 0) : -1;
    if (parameter < 0 || parameter > 7) {
        NetworkSetReal(result, -1.0);
        QxError("network_set_config : unknown parameter");
        return;
    }
    // A known parameter without a value changes nothing and answers 0.
    if (argc < 2) return;
    // Parameters 0 and 1 change global settings and take their value from argument 1. For 2 to 7
    // that argument is a socket id, so it is read as one only after this switch.
    switch (parameter) {
    case 0: {
        // A negative time-out would make the connect waits endless.
        const int32_t timeout = QxGetInt32(args, 1);
        g_network_connect_timeout = timeout < 0 ? 0 : timeout;
        return;
    }
    case 1: g_network_async_connect = QxGetBool(args, 1); return;
    default: break;
    }
    const int32_t id = QxGetInt32(args, 1);
    SocketSlot* slot = SlotInUse(id);
    if (slot == nullptr) return;
    switch (parameter) {
    case 2:
    case 3:
        // Reliable mode is kept in the client socket's m_reliable field, which a server slot does
        // not offer. Parameter 2 switches it on and 3 switches it off.
        if (slot->server != nullptr) {
            QxError(parameter == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                   : "unable to disable reliable UDP on a server it must be a socket");
            return;
        }
        if (slot->socket != nullptr) slot->socket->m_reliable = parameter == 2 ? 1 : 0;
        return;
    case 4:
        // Works on a server too, through its listener. Of parameters 2 to 7, this one alone
        // replaces the 0 in result.
        if (qxSocket* target = TargetOf(id)) NetworkSetReal(result, target->AvoidTimeWait());
        return;
    case 5: {
        if (slot->server != nullptr) {
            QxError("unable to set WS Protocol on a server it must be a socket");
            return;
        }
        // The protocol name is a third argument, so argc must be checked before reading it.
        if (argc < 3 || slot->socket == nullptr) return;
        const char* protocol = QxGetString(args, 2);
        const size_t length = protocol != nullptr ? strlen(protocol) : 0;
        // The socket keeps its own copy, so it does not depend on how long the script's string
        // lives. The extra byte holds the terminator: a name of 4 characters takes 5 bytes, and a
        // null string is stored as an empty one.
        auto* copy = static_cast<char*>(QX_MALLOC(length + 1));
        if (length > 0) memcpy(copy, protocol, length);
        copy[length] = '\0';
        // The old name is freed only once its copy is complete, then replaced at once. The field
        // is owned by the socket, so whatever is stored there must come from QX_MALLOC.
        QX_FREE(slot->socket->m_wsProtocol);
        slot->socket->m_wsProtocol = copy;
        return;
    }
    default:
        // Only 6 and 7 get here, because the range check and the cases above took the rest: 6
        // passes true and 7 passes false.
        if (qxSocket* target = TargetOf(id)) target->SetMulticast(parameter == 6);
        return;
    }
}

void Function_Network_Register() {
    // Comes before the registrations, so scripts start with every slot free. Running this again
    // with sockets open would clear the slots they are found through.
    SocketTable_Clear();
    Function_Add("network_create_socket", F_NetworkCreateSocket, 1, true);
    Function_Add("network_create_socket_ext", F_NetworkCreateSocketExt, 2, true);
    Function_Add("network_create_server", F_NetworkCreateServer, 3, true);
    Function_Add("network_create_server_raw", F_NetworkCreateServerRaw, 3, true);
    Function_Add("network_connect", F_NetworkConnect, 3, true);
    Function_Add("network_connect_raw", F_NetworkConnectRaw, 3, true);
    Function_Add("network_connect_async", F_NetworkConnectAsync, 3, true);
    Function_Add("network_connect_raw_async", F_NetworkConnectRawAsync, 3, true);
    Function_Add("network_send_packet", F_NetworkSendPacket, 3, true);
    Function_Add("network_send_raw", F_NetworkSendRaw, 3, true);
    Function_Add("network_send_broadcast", F_NetworkSendBroadcast, 3, true);
    Function_Add("network_send_udp", F_NetworkSendUdp, 5, true);
    Function_Add("network_send_udp_raw", F_NetworkSendUdpRaw, 5, true);
    Function_Add("network_resolve", F_NetworkResolve, 1, true);
    Function_Add("network_destroy", F_NetworkDestroy, 1, true);
    Function_Add("network_set_timeout", F_NetworkSetTimeout, 3, true);
    // The other builtins are registered with a fixed count. This one takes -1 because its
    // arguments depend on the parameter: two for a time-out, three for the protocol name.
    Function_Add("network_set_config", F_NetworkSetConfig, -1, true);
}
