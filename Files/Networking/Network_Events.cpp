/*
 * Turns socket happenings into ds_maps queued as networking events. The posting functions share
 * one shape: take the socket lock, create a map, fill it in an inner block under the DS lock, then
 * release it into the queue call, whose result they return. PendingMap and PendingBuffer own their
 * ids until that release, so leaving early cleans up. Where a socket is looked up, the socket lock
 * stays held while its address and port are copied.
 */
#include "Files/Networking/Network_Events.h"

#include "Files/Buffer/Buffer_Table.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxServer.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/RValue.h"

namespace {

// A map being filled: destroyed unless it was handed to the queue.
class PendingMap {
public:
    PendingMap() : m_map(DsMap_CreateFromPairs(0)) {}
    ~PendingMap() {
        // A negative id means nothing to destroy, the state that Release leaves behind.
        if (m_map >= 0) DsMap_Destroy(m_map);
    }
    PendingMap(const PendingMap&) = delete;
    PendingMap& operator=(const PendingMap&) = delete;
    int32_t Get() const { return m_map; }
    int32_t Release() {
        const int32_t map = m_map;
        m_map = -1;
        return map;
    }

private:
    int32_t m_map;
};

// A packet's buffer: freed unless it was handed to the queue.
class PendingBuffer {
public:
    explicit PendingBuffer(int32_t buffer) : m_buffer(buffer) {}
    ~PendingBuffer() {
        if (m_buffer >= 0) Buffer_Free(m_buffer);
    }
    PendingBuffer(const PendingBuffer&) = delete;
    PendingBuffer& operator=(const PendingBuffer&) = delete;
    int32_t Release() {
        const int32_t buffer = m_buffer;
        m_buffer = -1;
        return buffer;
    }

private:
    int32_t m_buffer;
};

} // namespace

int32_t Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort,
                                 const char* address, bool connected) {
    SocketMutexLock socketLock;
    PendingMap map;
    {
        // This block ends before the queue call and before the destructor of map can run, so
        // neither happens under the DS lock.
        DsMutexLock dsLock;
        const int32_t m = map.Get();
        DsMap_AddRealLocked(m, "type", connected ? NETWORK_EVENT_CONNECT : NETWORK_EVENT_DISCONNECT);
        DsMap_AddRealLocked(m, "id", serverId);
        DsMap_AddRealLocked(m, "socket", clientId);
        DsMap_AddRealLocked(m, "port", port);
        DsMap_AddRealLocked(m, "other_port", otherPort);
        DsMap_AddStringLocked(m, "ip", address != nullptr ? address : "");
    }
    return CreateAsyncEventWithDSMap(map.Release(), ASYNC_EVENT_NETWORKING);
}

int32_t Network_PostConnectResult(int32_t socketId, bool succeeded) {
    SocketMutexLock socketLock;
    const qxSocket* socket = Socket_Get(socketId);
    PendingMap map;
    {
        DsMutexLock dsLock;
        const int32_t m = map.Get();
        DsMap_AddRealLocked(m, "type", NETWORK_EVENT_NONBLOCKING_CONNECT);
        DsMap_AddRealLocked(m, "socket", socketId);
        DsMap_AddRealLocked(m, "id", socketId);
        DsMap_AddRealLocked(m, "succeeded", succeeded ? 1.0 : 0.0);
        // A slot that holds no socket still gets its result event, with an empty address and port
        // 0.
        DsMap_AddStringLocked(m, "ip", socket != nullptr ? socket->m_address : "");
        DsMap_AddRealLocked(m, "port", socket != nullptr ? socket->m_port : 0);
    }
    return CreateAsyncEventWithDSMap(map.Release(), ASYNC_EVENT_NETWORKING);
}

int32_t Network_PostDataEvent(int32_t socketId, int32_t bufferId, int32_t size, int32_t messageType) {
    SocketMutexLock socketLock;
    // Takes the buffer over before anything can return, so the -1 path below frees it too.
    PendingBuffer buffer(bufferId);
    const qxSocket* socket = Socket_Get(socketId);
    // A datagram server's data comes from its listening socket.
    if (socket == nullptr && socketId >= 0 && socketId < kSocketTableSize && SocketTable[socketId].inUse != 0 &&
        SocketTable[socketId].server != nullptr)
        socket = SocketTable[socketId].server->m_listener;
    if (socket == nullptr) return -1;
    // A server's client names its server; servers keep their own id in their listening socket.
    int32_t serverId = -1;
    if (const qxServer* parent = SocketTable[socketId].parent; parent != nullptr) {
        // The server's id is the slot that holds it, so the table is searched: if slot 3 holds the
        // parent, serverId becomes 3. Without a match it stays -1 and the "server" key is left
        // out.
        for (int32_t i = 0; i < kSocketTableSize; ++i) {
            if (SocketTable[i].inUse != 0 && SocketTable[i].server == parent) serverId = i;
        }
    }
    PendingMap map;
    {
        DsMutexLock dsLock;
        const int32_t m = map.Get();
        DsMap_AddRealLocked(m, "type", NETWORK_EVENT_DATA);
        DsMap_AddRealLocked(m, "id", socketId);
        DsMap_AddRealLocked(m, "size", size);
        if (serverId >= 0) DsMap_AddRealLocked(m, "server", serverId);
        RValue reference;
        RValue_SetRef(&reference, REFTYPE_BUFFER, bufferId);
        DsMap_AddValueLocked(m, "buffer", &reference);
        DsMap_AddStringLocked(m, "ip", socket->m_address);
        DsMap_AddRealLocked(m, "port", socket->m_port);
        if (messageType >= 0) DsMap_AddRealLocked(m, "message_type", messageType);
    }
    const int32_t queuedMap = map.Release();
    // From here neither guard cleans up: the map and the buffer are both handed to the queue call.
    return CreateAsyncEventWithDSMapAndBuffer(queuedMap, buffer.Release(), ASYNC_EVENT_NETWORKING);
}
