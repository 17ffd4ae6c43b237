// Received bytes into packets: the framing, the carry of incomplete packets between reads, the
// receive paths that feed it, and the client side of the connect handshake.
#include <errno.h>
#include <sys/socket.h>

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/Networking/Network_Events.h"
#include "Files/Networking/PacketProtocol.h"
#include "Files/Networking/RawWebSocketClient.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/qxServer.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Networking/qxSocket.h"
#include "Files/Option/CommandLineOptions.h"
#include "Platform/Timing.h"

namespace {

// What the bytes at the front of a socket's input begin with.
struct Cut {
    enum Kind { Packet, More, Malformed } kind;
    int64_t total;  // Packet: bytes consumed
    int64_t offset; // Packet: where the delivered bytes start
    int64_t want;   // More: bytes needed before the next look
};

// The header's extent, all in 64 bits: false for an unknown marker or an impossible length.
bool HeaderExtent(const uint8_t* p, int64_t* total, int64_t* offset) {
    const uint32_t marker = Packet_ReadU32(p);
    const uint32_t headerSize = Packet_ReadU32(p + 4);
    const int64_t length = int64_t(Packet_ReadU32(p + 8));
    if (marker == kPacketMarker && headerSize == kPacketHeaderSize) {
        if (length >= (int64_t(1) << 31) || length > kMaxPacketSize) return false;
        *total = length + kPacketHeaderSize;
        *offset = kPacketHeaderSize;
        return true;
    }
    if (marker == kDebugPacketMarker && headerSize == kDebugPacketHeaderSize) {
        if (length < kDebugPacketHeaderSize || length > kMaxPacketSize) return false;
        *total = length;
        *offset = 0;
        return true;
    }
    return false;
}

// The longest upgrade request a WebSocket server's client may send in pieces; one that has not ended
// by then is judged as it stands.
constexpr int64_t kMaxUpgradeRequest = 16384;

// Whether the bytes a WebSocket server's client sent so far are its whole upgrade request: its header
// block has ended with a blank line, or it is no HTTP request at all (refused at once), or it has
// reached the limit. A request the network delivered in pieces is kept until then.
bool UpgradeRequestEnds(const uint8_t* p, int64_t n) {
    static constexpr char kMethod[] = "GET";
    if (memcmp(p, kMethod, size_t(n < 3 ? n : 3)) != 0) return true;
    if (n >= kMaxUpgradeRequest) return true;
    static constexpr char kBlankLine[] = "\r\n\r\n";
    return memmem(p, size_t(n), kBlankLine, 4) != nullptr;
}

Cut Examine(const qxSocket* socket, const uint8_t* p, int64_t n) {
    const bool stream = SocketType_IsStream(socket->m_type);
    if (socket->m_server != nullptr && socket->m_state == 1) {
        if (n >= kHandshakeAnswerSize) return {Cut::Packet, kHandshakeAnswerSize, 0, 0};
        return {Cut::More, 0, 0, kHandshakeAnswerSize};
    }
    if (socket->m_server != nullptr && socket->m_state == 4) {
        if (UpgradeRequestEnds(p, n)) return {Cut::Packet, n, 0, 0};
        return {Cut::More, 0, 0, kMaxUpgradeRequest};
    }
    if (stream && socket->m_raw != 0) return {Cut::Packet, n, 0, 0};
    if (n < int64_t(kPacketHeaderSize)) {
        if (stream) return {Cut::More, 0, 0, kPacketHeaderSize};
        return {Cut::Packet, n, 0, 0};
    }
    int64_t total = 0;
    int64_t offset = 0;
    if (!HeaderExtent(p, &total, &offset)) {
        if (stream) return {Cut::Malformed, 0, 0, 0};
        return {Cut::Packet, n, 0, 0};
    }
    if (total <= n) return {Cut::Packet, total, offset, 0};
    if (stream) return {Cut::More, 0, 0, total};
    return {Cut::Packet, n, 0, 0};
}

void WarnMalformed(const qxSocket* socket) {
    g_MainConsole->Output("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network "
                          "APIs?\n",
                          socket->m_id);
}

// Appends count bytes to the carry, which is to reach want bytes in the end (the whole packet, at most
// kMaxPacketSize and its header): the block is made that large at once, so a packet arriving in many
// reads is copied into it once instead of again at every growth.
void AppendCarry(qxSocket* socket, const uint8_t* p, int64_t count, int64_t want) {
    const int64_t need = socket->m_carryLen + count;
    if (need > socket->m_carryCap) qxSocket::Reserve(&socket->m_carry, &socket->m_carryCap, want > need ? want : need);
    memcpy(socket->m_carry + socket->m_carryLen, p, size_t(count));
    socket->m_carryLen = int32_t(need);
}

// One handshake message of exactly size bytes into out: 2 taken, 1 not there yet, 0 failed. On TCP
// it waits until size bytes are available and reads exactly those; a WebSocket connection carries it
// as one message of exactly that length (a closed WebSocket connection fails at once).
int32_t TakeHandshakeMessage(qxSocket* socket, uint8_t* out, int32_t size) {
    if (RawWebSocketClient* client = socket->WebSocketClient(); client != nullptr) {
        const uint8_t* message = nullptr;
        int32_t length = 0;
        bool text = false;
        if (!client->ReceiveMessage(&message, &length, &text)) return client->IsClosed() ? 0 : 1;
        if (length != size) return 0;
        memcpy(out, message, size_t(size));
        return 2;
    }
    if (socket->m_type == eSocketType_ws || socket->m_type == eSocketType_wss) return 0;
    if (socket->BytesAvailable() < size) return 1;
    return socket->Recv(out, size) == size ? 2 : 0;
}

bool InTime(const qxSocket* socket, int64_t now) {
    return now - socket->m_handshakeStart <= int64_t(g_network_connect_timeout) * 1000;
}

// A WebSocket client socket: every message its client gives is split into packets for scripts, with
// message type 2 for text and 1 for binary. True when a message arrived.
bool ReceiveWebSocketClient(qxSocket* socket) {
    RawWebSocketClient* client = socket->WebSocketClient();
    if (client == nullptr) return false;
    bool any = false;
    const uint8_t* message = nullptr;
    int32_t messageLength = 0;
    bool text = false;
    while (client->ReceiveMessage(&message, &messageLength, &text)) {
        any = true;
        const uint8_t* start = message;
        const uint8_t* end = message + messageLength;
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        int32_t packets = 0;
        // Every packet of the message is delivered; one split over messages waits in the carry.
        while (UnpackMVS(socket, &start, &end, &packet, &length)) {
            ++packets;
            socket->PostData(length, packet, text ? 2 : 1);
        }
        if (packets == 0 && socket->m_carryLen == 0)
            g_MainConsole->Output("Got a WebSocket message, but UnpackMVS() didn't like it, dropping!\n");
    }
    return any;
}

} // namespace

bool UnpackMVS(qxSocket* socket, const uint8_t** start, const uint8_t** end, const uint8_t** packet,
               int32_t* packetLength) {
    // An incomplete packet first takes from the new bytes only what completes it, so the carry never
    // holds more than one packet.
    // The common case first: a whole framed packet at the front of fresh bytes.
    if (socket->m_carryLen == 0 && socket->m_server == nullptr && socket->m_raw == 0 && *end - *start >= 12) {
        const uint8_t* p = *start;
        const int64_t length = int64_t(Packet_ReadU32(p + 8));
        if (Packet_ReadU32(p) == kPacketMarker && Packet_ReadU32(p + 4) == kPacketHeaderSize &&
            length <= kMaxPacketSize && length + int64_t(kPacketHeaderSize) <= *end - *start) {
            *packet = p + kPacketHeaderSize;
            *packetLength = int32_t(length);
            *start = p + kPacketHeaderSize + length;
            return true;
        }
    }
    while (socket->m_carryLen > 0) {
        const Cut cut = Examine(socket, socket->m_carry, socket->m_carryLen);
        if (cut.kind == Cut::Packet) {
            *packet = socket->m_carry + cut.offset;
            *packetLength = int32_t(cut.total - cut.offset);
            socket->m_carryLen = 0;
            return true;
        }
        if (cut.kind == Cut::Malformed) {
            WarnMalformed(socket);
            socket->m_carryLen = 0;
            *start = *end;
            return false;
        }
        const int64_t available = *end - *start;
        int64_t take = cut.want - socket->m_carryLen;
        if (take > available) take = available;
        if (take <= 0) return false;
        AppendCarry(socket, *start, take, cut.want);
        *start += take;
    }
    const int64_t n = *end - *start;
    if (n <= 0) return false;
    const Cut cut = Examine(socket, *start, n);
    switch (cut.kind) {
    case Cut::Packet:
        *packet = *start + cut.offset;
        *packetLength = int32_t(cut.total - cut.offset);
        *start += cut.total;
        return true;
    case Cut::Malformed:
        WarnMalformed(socket);
        *start = *end;
        return false;
    case Cut::More:
        AppendCarry(socket, *start, n, cut.want);
        *start = *end;
        return false;
    }
    return false;
}

int32_t qxSocket::ReadStream(int32_t count) {
    int64_t total = 0;
    for (;;) {
        const int32_t available = BytesAvailable();
        if (available <= 0) break;
        const int64_t room = int64_t(m_recvSize) - total;
        if (available > room &&
            !Reserve(&m_recvBuffer, &m_recvSize, int64_t(m_recvSize) + (available - room) + 16384))
            break;
        int64_t want = int64_t(m_recvSize) - total;
        if (count > 0 && want > count) want = count;
        const int32_t n = Recv(m_recvBuffer + total, int32_t(want));
        if (n <= 0) break;
        total += n;
        if (n == count) break;
    }
    return int32_t(total);
}

bool qxSocket::ReceiveStream(qxSocket* socket, qxServer* server) {
    const bool webSocketClient = (socket->m_type == eSocketType_ws || socket->m_type == eSocketType_wss) &&
                                 server == nullptr && socket->m_server == nullptr;
    if (webSocketClient) return ReceiveWebSocketClient(socket);
    const int32_t available = socket->BytesAvailable();
    if (available <= 0) return false;
    const int32_t read = socket->ReadStream(available);
    if (read <= 0) return false;
    const bool framedInWebSocket = server != nullptr && socket->m_state != 4 &&
                                   (socket->m_type == eSocketType_ws || socket->m_type == eSocketType_wss);
    if (framedInWebSocket) {
        // Every complete message is split into packets as a stream read would be; the upgrade
        // request (state 4) comes before any frame and takes the plain road.
        uint8_t* cursor = socket->m_recvBuffer;
        uint8_t* const readEnd = cursor + read;
        const uint8_t* message = nullptr;
        int32_t messageLength = 0;
        bool text = false;
        while (socket->UnpackWebSocket(&cursor, readEnd, &message, &messageLength, &text)) {
            const uint8_t* start = message;
            const uint8_t* end = message + messageLength;
            const uint8_t* packet = nullptr;
            int32_t length = 0;
            while (socket->m_state != 3 && UnpackMVS(socket, &start, &end, &packet, &length))
                server->OnClientData(socket, packet, length, text ? 2 : 1);
            if (socket->m_state == 3) break;
        }
        return true;
    }
    const uint8_t* start = socket->m_recvBuffer;
    const uint8_t* end = start + read;
    const uint8_t* packet = nullptr;
    int32_t length = 0;
    while (UnpackMVS(socket, &start, &end, &packet, &length)) {
        if (server == nullptr) {
            socket->PostData(length, packet, -1);
            continue;
        }
        server->OnClientData(socket, packet, length, -1);
        // A client its server refused while handling the packet reads nothing more; the server frees it.
        if (socket->m_state == 3) break;
    }
    return true;
}

void qxSocket::ReceiveUDP(qxSocket* socket) {
    // Each waiting datagram is sized and read until none is left. The size the system reports for
    // the queue is 0 while an empty datagram is first, so it cannot tell when to stop; empty
    // datagrams are read and dropped.
    for (;;) {
        const ssize_t size = ::recv(socket->m_socket, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) break;
        if (size > socket->m_recvSize &&
            !Reserve(&socket->m_recvBuffer, &socket->m_recvSize, int64_t(size) + 32768))
            break;
        const char* address = nullptr;
        int32_t port = 0;
        const int32_t n = socket->RecvFrom(socket->m_recvBuffer, socket->m_recvSize, &address, &port);
        if (n < 0) break;
        if (n == 0) continue;
        snprintf(socket->m_address, sizeof socket->m_address, "%s", address);
        socket->m_port = port;
        socket->m_otherPort = port;
        const uint8_t* start = socket->m_recvBuffer;
        const uint8_t* end = start + n;
        if (socket->m_reliable != 0) {
            // The reliable layer checks the datagram and gives the payload to deliver, if any.
            int32_t payloadLength = 0;
            if (!Rely_Receive(socket->m_id, start, n, address, port, &start, &payloadLength)) continue;
            if (payloadLength == 0) continue;
            end = start + payloadLength;
        }
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        if (UnpackMVS(socket, &start, &end, &packet, &length)) {
            socket->PostData(length, packet, -1);
        } else {
            g_MainConsole->Output("Got a UDP packet, but UnpackMVS() didn't like it, dropping!\n");
        }
    }
}

void qxSocket::PostData(int32_t length, const uint8_t* data, int32_t messageType) {
    if (length < 0) return;
    if (g_bNetworkDebug) Network_HexDump("RCV : ", data, length);
    if (!Reserve(&m_postBuffer, &m_postSize, length)) return;
    if (length > 0) memcpy(m_postBuffer, data, size_t(length));
    const int32_t index = Buffer_Create(length, BUFFER_FIXED, 1);
    if (index < 0) {
        g_MainConsole->Output("Socket(%d): no buffer for a packet of %d bytes, dropping it\n", m_id, length);
        return;
    }
    IBuffer* buffer = Buffer_Get(index);
    if (length > 0) memcpy(buffer->m_pData, m_postBuffer, size_t(length));
    buffer->m_usedSize = length;
    Network_PostDataEvent(m_id, index, length, messageType);
}

// ---- The client side of the handshake ----

int32_t ProcessMVSHandshakeData1(qxSocket* socket) {
    uint8_t greeting[kHandshakeGreetingSize];
    const int32_t got = TakeHandshakeMessage(socket, greeting, kHandshakeGreetingSize);
    if (got != 2) return got;
    if (memcmp(greeting, kHandshakeGreeting, kHandshakeGreetingSize) != 0) return 0;
    uint8_t answer[kHandshakeAnswerSize] = {};
    Packet_WriteU32(answer, kClientSignature1);
    Packet_WriteU32(answer + 4, kClientSignature2);
    Packet_WriteU32(answer + 8, uint32_t(kHandshakeAnswerSize));
    if (RawWebSocketClient* client = socket->WebSocketClient(); client != nullptr)
        return client->SendMessage(answer, kHandshakeAnswerSize, false) ? 2 : 0;
    if (qxSocket_Send(socket, answer, kHandshakeAnswerSize) != kHandshakeAnswerSize) return 0;
    return 2;
}

int32_t ProcessMVSHandshakeData2(qxSocket* socket) {
    uint8_t confirmation[kHandshakeConfirmSize] = {};
    const int32_t got = TakeHandshakeMessage(socket, confirmation, kHandshakeConfirmSize);
    if (got == 1) return 1;
    const uint32_t word1 = Packet_ReadU32(confirmation);
    const uint32_t word2 = Packet_ReadU32(confirmation + 4);
    const uint32_t size = Packet_ReadU32(confirmation + 8);
    if (got == 2 && word1 == kServerSignature1 && word2 == kServerSignature2 && size == uint32_t(kHandshakeConfirmSize)) {
        g_MainConsole->Output("ProcessMVSHandshakeData2 returning true %d\n", socket->m_id);
        return 2;
    }
    g_MainConsole->Output("ProcessMVSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int32_t(word1),
                          int32_t(word2), int32_t(size));
    return 0;
}

int32_t ProcessMVSHandshake(qxSocket* socket) {
    switch (socket->m_handshakeState) {
    case 0:
        socket->m_handshakeStart = Timing_NowMicros();
        if (socket->m_handshakeRequested == 0) {
            g_MainConsole->Output("ProcessMVSHandshake shouldn't happen %d\n", socket->m_id);
            return 2;
        }
        g_MainConsole->Output("Starting MVS handshake for socket(%d) at t=%lld\n", socket->m_id,
                              static_cast<long long>(socket->m_handshakeStart));
        socket->m_handshakeState = 1;
        return 1;
    case 1: {
        const int32_t step = ProcessMVSHandshakeData1(socket);
        if (step == 0) {
            g_MainConsole->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", socket->m_id);
            return 0;
        }
        const int64_t now = Timing_NowMicros();
        if (step == 2) {
            g_MainConsole->Output("Socket(%d): Handshake step 1 completed.\n", socket->m_id);
            socket->m_handshakeStart = now;
            socket->m_handshakeState = 3;
        }
        if (!InTime(socket, now)) {
            g_MainConsole->Output("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", socket->m_id,
                                  static_cast<long long>(socket->m_handshakeStart), static_cast<long long>(now));
            return 0;
        }
        return 1;
    }
    case 3: {
        const int32_t step = ProcessMVSHandshakeData2(socket);
        if (step == 2) {
            g_MainConsole->Output("Socket(%d): Handshake completed.\n", socket->m_id);
            return 2;
        }
        if (step == 0) {
            g_MainConsole->Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", socket->m_id);
            return 0;
        }
        const int64_t now = Timing_NowMicros();
        if (!InTime(socket, now)) {
            g_MainConsole->Output("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", socket->m_id,
                                  static_cast<long long>(socket->m_handshakeStart), static_cast<long long>(now));
            return 0;
        }
        return 1;
    }
    default:
        return 1;
    }
}
