// WebSocket frames of a server's client: taking messages apart (with the carry of an incomplete frame
// between reads and the assembly of fragmented messages) and sending one message as one frame; a
// WebSocket client socket sends through its WebSocket client.
#include <climits>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/RawWebSocketClient.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/qxSocket.h"
#include "Platform/MemoryManager.h"

namespace {

enum class FrameOutcome { Message, Continue, Stop };

// Bytes the frame at p needs before it can be read (its header first, then all of it), from the n
// bytes there. *tooBig when its announced payload is above the limit (the top length bit included).
int64_t FrameWant(const uint8_t* p, int64_t n, bool* tooBig) {
    *tooBig = false;
    if (n < 2) return 2;
    WebSocketFrameHeader header;
    if (WebSocket_ReadHeader(p, n, &header) == 0) {
        const uint8_t shortLength = uint8_t(p[1] & 0x7F);
        return 2 + (shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0) + ((p[1] & 0x80) != 0 ? 4 : 0);
    }
    if (header.length > uint64_t(kWebSocketMaxMessage)) {
        *tooBig = true;
        return 0;
    }
    return int64_t(header.headerSize) + int64_t(header.length);
}

// Closes with status 1009: the peer announced more than a message may hold. Nothing of that size is
// kept; the server drops the client once its read is done.
void CloseTooBig(qxSocket* socket) {
    g_MainConsole->Output("Socket(%d): WebSocket message above %lld bytes, closing (1009).\n", socket->m_id,
                          static_cast<long long>(kWebSocketMaxMessage));
    qxSocket_Send(socket, kWebSocketCloseTooBig, int32_t(sizeof kWebSocketCloseTooBig));
    socket->m_state = 3;
    socket->m_wsCarryLen = 0;
    socket->m_wsMessageLen = 0;
}

// Appends count bytes to the carry, which is to reach want bytes (at most one frame): the block is
// made that large at once, so a frame arriving in many reads is copied into it only once.
void WebSocketAppendCarry(qxSocket* socket, const uint8_t* p, int64_t count, int64_t want) {
    const int64_t need = int64_t(socket->m_wsCarryLen) + count;
    qxSocket::Reserve(&socket->m_wsCarry, &socket->m_wsCarryCap, want > need ? want : need);
    memcpy(socket->m_wsCarry + socket->m_wsCarryLen, p, size_t(count));
    socket->m_wsCarryLen = int32_t(need);
}

// Appends a fragment to the message being assembled: false (after the 1009 close) when the message
// would pass the limit.
bool AppendAssembly(qxSocket* socket, const uint8_t* p, int64_t count) {
    const int64_t need = int64_t(socket->m_wsMessageLen) + count;
    if (need > kWebSocketMaxMessage) {
        CloseTooBig(socket);
        return false;
    }
    if (need > socket->m_wsMessageCap) {
        int64_t grown = int64_t(socket->m_wsMessageCap) * 2;
        if (grown < need) grown = need;
        if (grown > kWebSocketMaxMessage) grown = kWebSocketMaxMessage;
        qxSocket::Reserve(&socket->m_wsMessage, &socket->m_wsMessageCap, grown);
    }
    if (count > 0) memcpy(socket->m_wsMessage + socket->m_wsMessageLen, p, size_t(count));
    socket->m_wsMessageLen = int32_t(need);
    return true;
}

// One complete frame at p; remaining counts the bytes of the read from the frame's start.
FrameOutcome HandleFrame(qxSocket* socket, uint8_t* p, const WebSocketFrameHeader& header, int64_t remaining,
                         const uint8_t** message, int32_t* length) {
    uint8_t* payload = p + header.headerSize;
    const int64_t payloadLength = int64_t(header.length);
    if (header.masked) WebSocket_Mask(payload, payload, payloadLength, header.key, 0);
    switch (header.opcode) {
    case kWebSocketOpText:
    case kWebSocketOpBinary:
        socket->m_wsText = header.opcode == kWebSocketOpText ? 1 : 0;
        socket->m_wsMessageLen = 0;
        if (header.fin) {
            *message = payload;
            *length = int32_t(payloadLength);
            return FrameOutcome::Message;
        }
        return AppendAssembly(socket, payload, payloadLength) ? FrameOutcome::Continue : FrameOutcome::Stop;
    case kWebSocketOpContinuation:
        if (!AppendAssembly(socket, payload, payloadLength)) return FrameOutcome::Stop;
        if (!header.fin) return FrameOutcome::Continue;
        *message = socket->m_wsMessage;
        *length = socket->m_wsMessageLen;
        socket->m_wsMessageLen = 0;
        return FrameOutcome::Message;
    case kWebSocketOpPing: {
        const uint8_t pong[2] = {uint8_t((header.first & 0xF0) | kWebSocketOpPong), 0};
        qxSocket_Send(socket, pong, 2);
        return FrameOutcome::Continue;
    }
    case kWebSocketOpPong:
        return FrameOutcome::Continue;
    case kWebSocketOpClose:
        if (payloadLength < 2) {
            g_MainConsole->Output("Socket(%d): Connection closed, no error.\n", socket->m_id);
        } else {
            g_MainConsole->Output("Socket(%d): Connection closed, error code %d.\n", socket->m_id,
                                  (int32_t(payload[0]) << 8) | int32_t(payload[1]));
        }
        return FrameOutcome::Stop;
    default:
        g_MainConsole->Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", socket->m_id,
                              int32_t(header.opcode), uint32_t(header.first), int32_t(remaining));
        return FrameOutcome::Stop;
    }
}

} // namespace

bool qxSocket::UnpackWebSocket(uint8_t** cursor, uint8_t* end, const uint8_t** message, int32_t* length, bool* text) {
    for (;;) {
        if (m_state == 3) {
            *cursor = end;
            return false;
        }
        // A frame begun in an earlier read is completed first, taking from the new bytes only what it
        // lacks; so the carry never holds more than one frame.
        const bool inCarry = m_wsCarryLen > 0;
        uint8_t* frame = inCarry ? m_wsCarry : *cursor;
        const int64_t available = inCarry ? int64_t(m_wsCarryLen) : end - *cursor;
        if (available <= 0) return false;
        bool tooBig = false;
        const int64_t want = FrameWant(frame, available, &tooBig);
        if (tooBig) {
            CloseTooBig(this);
            *cursor = end;
            return false;
        }
        if (available < want) {
            if (!inCarry) {
                WebSocketAppendCarry(this, *cursor, available, want);
                *cursor = end;
                return false;
            }
            const int64_t fresh = end - *cursor;
            const int64_t take = want - available < fresh ? want - available : fresh;
            if (take <= 0) return false;
            WebSocketAppendCarry(this, *cursor, take, want);
            *cursor += take;
            continue;
        }
        WebSocketFrameHeader header;
        WebSocket_ReadHeader(frame, want, &header);
        if (inCarry) {
            m_wsCarryLen = 0;
        } else {
            *cursor += want;
        }
        const int64_t remaining = want + (end - *cursor);
        switch (HandleFrame(this, frame, header, remaining, message, length)) {
        case FrameOutcome::Message:
            *text = m_wsText != 0;
            return true;
        case FrameOutcome::Stop:
            m_wsCarryLen = 0;
            *cursor = end;
            return false;
        case FrameOutcome::Continue:
            break;
        }
    }
}

int32_t qxSocket::SendWebSocketMessage(const void* data, int32_t length, bool withHeader, bool text) {
    if (length < 0 || (length > 0 && data == nullptr)) return -1;
    // A client socket sends only once connected: a frame ahead of the runner handshake's answer
    // would make the server refuse the login.
    if (m_server == nullptr && (m_wsClient == nullptr || m_connecting != 0 || m_wsConnecting != 0 || m_handshaking != 0))
        return -1;
    const void* payload = data;
    int64_t payloadLength = length;
    uint8_t* framed = nullptr;
    if (withHeader) {
        payloadLength = int64_t(length) + kPacketHeaderSize;
        framed = static_cast<uint8_t*>(QX_MALLOC(uint64_t(payloadLength)));
        Packet_WriteU32(framed, kPacketMarker);
        Packet_WriteU32(framed + 4, kPacketHeaderSize);
        Packet_WriteU32(framed + 8, uint32_t(length));
        if (length > 0) memcpy(framed + kPacketHeaderSize, data, size_t(length));
        payload = framed;
    }
    if (m_server == nullptr) {
        // The client masks and queues it; what the stream cannot take now goes with the next call.
        const bool queued = payloadLength <= INT32_MAX &&
                            m_wsClient->SendMessage(payload, int32_t(payloadLength), text);
        QX_FREE(framed);
        return queued ? length : -1;
    }
    int64_t size = m_sendSize;
    bool encoded = WebSocket_EncodeFrame(m_sendBuffer, &size, payload, payloadLength, false, text);
    if (!encoded && size > 0 && Reserve(&m_sendBuffer, &m_sendSize, size)) {
        size = m_sendSize;
        encoded = WebSocket_EncodeFrame(m_sendBuffer, &size, payload, payloadLength, false, text);
    }
    QX_FREE(framed);
    if (!encoded) return -1;
    return qxSocket_SendAll(this, m_sendBuffer, int32_t(size)) == int32_t(size) ? length : -1;
}
