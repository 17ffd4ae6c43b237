#include "fuzz/NetworkFuzzInput.h"

#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/qxSocket.h"

namespace {

// Stands in for the owning server: the splitter only asks whether there is one.
alignas(16) unsigned char s_serverStandIn[16];

int64_t Feed(qxSocket* socket, const uint8_t* data, size_t size) {
    int64_t packets = 0;
    size_t at = 0;
    while (at < size) {
        size_t piece = 1;
        if (at + 2 <= size) {
            piece = size_t(data[at]) | (size_t(data[at + 1]) << 8);
            at += 2;
        }
        if (piece > size - at) piece = size - at;
        const uint8_t* start = data + at;
        const uint8_t* end = start + piece;
        at += piece;
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        while (UnpackMVS(socket, &start, &end, &packet, &length)) {
            volatile uint8_t sink = 0;
            for (int32_t i = 0; i < length; ++i) sink = sink ^ packet[i];
            ++packets;
            if (length < 0 || socket->m_carryLen > kMaxPacketSize + int64_t(kPacketHeaderSize)) __builtin_trap();
        }
        if (socket->m_carryLen > kMaxPacketSize + int64_t(kPacketHeaderSize)) __builtin_trap();
    }
    return packets;
}

} // namespace

int64_t NetworkFuzz_OneInput(const uint8_t* data, size_t size) {
    int64_t packets = 0;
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
