#include "fuzz/NetworkFuzzInput.h"

#include <cstring>

#include "Files/Networking/Netlink.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/qxSocket.h"
#include "fuzz/FuzzReads.h"

namespace {

// Stands in for the owning server: the splitter only asks whether there is one.
alignas(16) unsigned char s_serverStandIn[16];

// A socket id no slot holds: acknowledgements the layer sends through it fail quietly.
constexpr int32_t kFuzzSocketId = 1023;

int64_t Feed(qxSocket* socket, const uint8_t* data, size_t size) {
    int64_t packets = 0;
    Fuzz_ForEachRead(data, size, [&](const uint8_t* read, size_t piece) {
        const uint8_t* start = read;
        const uint8_t* end = start + piece;
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        while (UnpackMVS(socket, &start, &end, &packet, &length)) {
            volatile uint8_t sink = 0;
            for (int32_t i = 0; i < length; ++i) sink = sink ^ packet[i];
            ++packets;
            if (length < 0 || socket->m_carryLen > kMaxPacketSize + int64_t(kPacketHeaderSize)) __builtin_trap();
        }
        if (socket->m_carryLen > kMaxPacketSize + int64_t(kPacketHeaderSize)) __builtin_trap();
    });
    return packets;
}

} // namespace

int64_t NetworkFuzz_RelyAndNetlink(const uint8_t* data, size_t size) {
    int64_t taken = 0;
    Fuzz_ForEachRead(data, size, [&](const uint8_t* read, size_t length) {
        // Each read copied into a block of its own size, so a read past its end is seen.
        auto* datagram = new uint8_t[length > 0 ? length : 1];
        if (length > 0) memcpy(datagram, read, length);
        const uint8_t* payload = nullptr;
        int32_t payloadLength = 0;
        // The sender's port follows the read's first byte, so some inputs reach many peers.
        const int32_t port = length > 0 ? 1000 + read[0] : 1000;
        if (Rely_Receive(kFuzzSocketId, datagram, int32_t(length), "127.0.0.1", port, &payload, &payloadLength)) {
            if (payload < datagram || payloadLength < 0 || payload + payloadLength > datagram + length) __builtin_trap();
            volatile uint8_t sink = 0;
            for (int32_t i = 0; i < payloadLength; ++i) sink = sink ^ payload[i];
            ++taken;
        }
        delete[] datagram;
    });
    if (Netlink_WalkMessages(data, size)) ++taken;
    Rely_Reset();
    return taken;
}

int64_t NetworkFuzz_WebSocket(const uint8_t* data, size_t size) {
    int64_t taken = 0;
    qxSocket client(eSocketType_ws);
    client.m_server = reinterpret_cast<qxServer*>(s_serverStandIn);
    client.m_state = 2;
    Fuzz_ForEachRead(data, size, [&](const uint8_t* read, size_t length) {
        // Frames are unmasked in place: each read gets a block of its own size.
        auto* bytes = new uint8_t[length > 0 ? length : 1];
        if (length > 0) memcpy(bytes, read, length);
        const WebSocketUpgradeRequest request = WebSocket_ParseUpgrade(bytes, int32_t(length));
        if (request.ok) {
            if (request.key < reinterpret_cast<const char*>(bytes) || request.keyLength <= 0 ||
                request.key + request.keyLength > reinterpret_cast<const char*>(bytes) + length)
                __builtin_trap();
            char accept[kWebSocketAcceptLength + 1];
            WebSocket_AcceptValue(request.key, request.keyLength, accept);
            ++taken;
        }
        uint8_t* cursor = bytes;
        const uint8_t* message = nullptr;
        int32_t messageLength = 0;
        bool text = false;
        while (client.UnpackWebSocket(&cursor, bytes + length, &message, &messageLength, &text)) {
            if (messageLength < 0 || messageLength > kWebSocketMaxMessage) __builtin_trap();
            const uint8_t* start = message;
            const uint8_t* end = message + messageLength;
            const uint8_t* packet = nullptr;
            int32_t packetLength = 0;
            while (UnpackMVS(&client, &start, &end, &packet, &packetLength)) {
                volatile uint8_t sink = 0;
                for (int32_t i = 0; i < packetLength; ++i) sink = sink ^ packet[i];
            }
            ++taken;
        }
        if (client.m_wsCarryLen > kWebSocketMaxMessage + kWebSocketMaxHeader ||
            client.m_wsMessageLen > kWebSocketMaxMessage)
            __builtin_trap();
        // A client closed for a message above the limit is dropped in play; here the next reads go
        // to it again.
        if (client.m_state == 3) client.m_state = 2;
        delete[] bytes;
    });
    return taken;
}

int64_t NetworkFuzz_OneInput(const uint8_t* data, size_t size) {
    int64_t packets = 0;
    NetworkFuzz_RelyAndNetlink(data, size);
    NetworkFuzz_WebSocket(data, size);
    {
        qxSocket stream(eSocketType_tcp);
        packets += Feed(&stream, data, size);
    }
    {
        qxSocket datagram(eSocketType_udp);
        packets += Feed(&datagram, data, size);
    }
    for (const int32_t state : {1, 4}) {
        qxSocket client(eSocketType_tcp);
        client.m_server = reinterpret_cast<qxServer*>(s_serverStandIn);
        client.m_state = state;
        packets += Feed(&client, data, size);
    }
    return packets;
}
