// The runner's packet framing and connect handshake, shared by both ends of a connection.
//
// A framed packet is a 12-byte little-endian header (marker, header size, payload length) followed by
// the payload. The debugger link's packets are recognised too: their 44-byte header carries the total
// length of the packet, header included, and they are delivered whole.
//
// The handshake's signature words are a protocol magic number that tells a runner from a stranger.
// They are not a login: anyone can send them, and no access decision may rest on them.
#pragma once

#include <cstdint>
#include "Platform/ByteOrder.h"

// Marker of a framed packet and its header size.
constexpr uint32_t kPacketMarker = 0xDEADC0DEu;
constexpr uint32_t kPacketHeaderSize = 12;
// Marker of a debugger-link packet and its header size.
constexpr uint32_t kDebugPacketMarker = 0xBE11C0DEu;
constexpr uint32_t kDebugPacketHeaderSize = 44;
// The largest payload (framed) or total (debugger form) accepted. A header announcing more is
// malformed, so a peer cannot make the runner hold more than this for one packet.
constexpr int64_t kMaxPacketSize = int64_t(64) * 1024 * 1024;

struct PacketHeader {
    uint32_t marker;     // kPacketMarker
    uint32_t headerSize; // kPacketHeaderSize
    uint32_t length;     // payload bytes
};
static_assert(sizeof(PacketHeader) == 12, "PacketHeader is 12 bytes");

// Handshake: the server greets (the text with its terminating zero), the client answers with its two
// signature words, 16 and four bytes of padding, the server confirms with its two words and 12, or
// refuses with "MV:BYE" and closes.
constexpr char kHandshakeGreeting[] = "MV:Atrium-Connect";
constexpr int32_t kHandshakeGreetingSize = 18;
static_assert(sizeof(kHandshakeGreeting) == kHandshakeGreetingSize, "the greeting includes its zero");
constexpr char kHandshakeRefusal[] = "MV:BYE";
constexpr int32_t kHandshakeAnswerSize = 16;
constexpr int32_t kHandshakeConfirmSize = 12;
constexpr uint32_t kClientSignature1 = 0xCAFEBABEu;
constexpr uint32_t kClientSignature2 = 0xDEADB00Bu;
constexpr uint32_t kServerSignature1 = 0xDEAFBEADu;
constexpr uint32_t kServerSignature2 = 0xF00DBEEFu;

// Little-endian 32-bit read and write of packet fields.
inline uint32_t Packet_ReadU32(const uint8_t* p) {
    return ReadLE32(p);
}
inline void Packet_WriteU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
