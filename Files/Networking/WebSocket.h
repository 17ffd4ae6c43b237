// WebSocket framing and the server's side of the opening handshake (RFC 6455), shared by the servers'
// clients and the WebSocket client.
//
// A frame is byte 0 (FIN in bit 7, the opcode in the low four bits), byte 1 (MASK in bit 7 and a 7-bit
// length: 126 means a 16-bit big-endian length follows, 127 a 64-bit one), the 4-byte masking key when
// MASK is set, then the payload, XOR-ed with key byte (i mod 4) when masked. Outgoing messages are one
// frame each, FIN set.
#pragma once

#include <cstdint>

#include "Files/Networking/PacketProtocol.h"

constexpr uint8_t kWebSocketOpContinuation = 0;
constexpr uint8_t kWebSocketOpText = 1;
constexpr uint8_t kWebSocketOpBinary = 2;
constexpr uint8_t kWebSocketOpClose = 8;
constexpr uint8_t kWebSocketOpPing = 9;
constexpr uint8_t kWebSocketOpPong = 10;

// The accept key constant the answer's digest is taken over, after the client's key.
constexpr char kWebSocketAcceptKey[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The accept value: base64 of a 20-byte digest, 28 characters.
constexpr int32_t kWebSocketAcceptLength = 28;

// The largest message (one frame, or the frames of a fragmented message together) a peer may send;
// a larger one is closed with status 1009.
constexpr int64_t kWebSocketMaxMessage = kMaxPacketSize;
// The longest frame header: two bytes, an 8-byte length and the masking key.
constexpr int32_t kWebSocketMaxHeader = 14;
// The close frame with status 1009 (message too big).
constexpr uint8_t kWebSocketCloseTooBig[4] = {0x88, 0x02, 0x03, 0xF1};

// Writes one frame (FIN set, text or binary) of the length bytes of data into out. When *capacity is
// below the frame's size, the size is stored in *capacity and the result is false (nothing written);
// a negative length gives false with *capacity 0. Masked frames take an unpredictable key
// (WebSocket_MaskingKey). On success *capacity becomes the frame's size.
bool WebSocket_EncodeFrame(uint8_t* out, int64_t* capacity, const void* data, int64_t length, bool masked, bool text);

// Four bytes from the system's random source, as masking keys must not be predictable.
void WebSocket_MaskingKey(uint8_t key[4]);

// XORs count bytes of source with the key into target (they may be the same block); phase is the
// index within the key of the first byte. Works a word at a time.
void WebSocket_Mask(uint8_t* target, const uint8_t* source, int64_t count, const uint8_t key[4], int64_t phase);

// What a frame's header says, read from the first bytes of a frame.
struct WebSocketFrameHeader {
    uint8_t first;      // byte 0
    uint8_t opcode;     // its low four bits
    bool fin;
    bool masked;
    int32_t headerSize; // 2 to 14, the masking key included
    uint64_t length;    // the payload length as sent (64-bit form read whole)
    uint8_t key[4];
};
// 1 with *header filled when the available bytes hold the whole header, 0 when more bytes are needed.
int32_t WebSocket_ReadHeader(const uint8_t* bytes, int64_t available, WebSocketFrameHeader* header);

// The opening request, judged: on success the key (pointing into the request); else the reason a
// refusal gives. notHttp: the request does not start with "GET" (its bytes are dumped then).
struct WebSocketUpgradeRequest {
    bool ok;
    bool notHttp;
    const char* reason;
    const char* key;
    int32_t keyLength;
};
WebSocketUpgradeRequest WebSocket_ParseUpgrade(const uint8_t* bytes, int32_t length);

// The accept value of a key: base64 of the SHA-1 digest of the key and the constant, into out (at
// least kWebSocketAcceptLength + 1 bytes, terminated).
void WebSocket_AcceptValue(const char* key, int32_t keyLength, char* out);
