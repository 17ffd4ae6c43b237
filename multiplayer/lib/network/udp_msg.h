// One datagram of the peer protocol: a 12-byte header and a body whose size depends on the kind, every
// multi-byte field little-endian. A message is built and kept as this record; WritePeerMessage lays out
// its header and body, ReadPeerMessage checks a received datagram against its kind before any field
// is trusted.
//
// Wire layout (offsets from the start of the datagram):
//   0 u32 relay session value (0 on direct links)   4 u8 queue index   5 u16 magic   7 u16 sequence
//   9 u8 kind (1..7)   10 u8 always 1   11 u8 always 0 (neither is read on receipt)   12 body:
//   1 sync request   u32 sync_random, 3 zero bytes                          (7)
//   2 sync reply     u32 sync_random_echo                                           (4)
//   3 input          4 x {u32 disconnected | generation << 1, s32 last_frame}; s32 start_generation;
//                    s32 start_frame; s32 ack_generation; u32 disconnect_request | ack_frame << 1;
//                    u16 num_bits; u8 input_bytes; (num_bits + 7) / 8 bytes     (51 + stream)
//   4 quality report s8 frame_rate, s8 frame_delay, u32 ping                    (6)
//   5 quality reply  u32 pong                                                   (4)
//   6 keep alive     nothing                                                    (0)
//   7 input ack      u32 ack_generation, u32 ack_frame (bit 31 clear)           (8)
#pragma once

#include <cstddef>
#include <cstdint>

namespace rollback {

constexpr int32_t UDP_MSG_MAX_PLAYERS = 4;
// The input stream of one message holds fewer bits than this.
constexpr int32_t MAX_COMPRESSED_BITS = 4096;
constexpr size_t kUdpMsgHeaderBytes = 12;
constexpr size_t kUdpMsgInputFixedBytes = 51; // the input body before its stream
// The header, the input body and 4,096 bytes of stream: the room a message is built in.
constexpr size_t kUdpMsgBufferBytes = kUdpMsgHeaderBytes + kUdpMsgInputFixedBytes + MAX_COMPRESSED_BITS;
static_assert(kUdpMsgBufferBytes == 4159);

enum UdpMsgType : uint8_t {
    kUdpMsgInvalid = 0,
    kUdpMsgSyncRequest = 1,
    kUdpMsgSyncReply = 2,
    kUdpMsgInput = 3,
    kUdpMsgQualityReport = 4,
    kUdpMsgQualityReply = 5,
    kUdpMsgKeepAlive = 6,
    kUdpMsgInputAck = 7,
};

// One player's connection as the sender sees it.
struct UdpConnectStatus {
    bool disconnected = false;
    int32_t generation = 0; // 31-bit signed on the wire
    int32_t last_frame = 0;
};

struct UdpMsg {
    struct Header {
        uint32_t session = 0;
        uint8_t queue = 0;
        uint16_t magic = 0;
        uint16_t sequence_number = 0;
        uint8_t type = kUdpMsgInvalid;
    } hdr;
    struct SyncRequest {
        uint32_t sync_random = 0;
    };
    struct SyncReply {
        uint32_t sync_random_echo = 0;
    };
    struct QualityReport {
        int8_t frame_rate = 0;
        int8_t frame_delay = 0;
        uint32_t ping = 0;
    };
    struct QualityReply {
        uint32_t pong = 0;
    };
    struct InputAck {
        int32_t ack_generation = 0;
        int32_t ack_frame = 0; // 31 bits on the wire
    };
    struct Input {
        UdpConnectStatus peer_status[UDP_MSG_MAX_PLAYERS];
        int32_t start_generation = 0;
        int32_t start_frame = 0;
        int32_t ack_generation = 0;
        bool disconnect_request = false;
        int32_t ack_frame = 0; // 31-bit signed on the wire
        uint16_t num_bits = 0;
        uint8_t input_bytes = 0; // bytes per input of the run
        uint8_t bits[MAX_COMPRESSED_BITS]{};
    };
    // Every body; only the kind's own is meaningful. Separate members rather than a union keep each
    // record initialised by its own definition.
    SyncRequest sync_request;
    SyncReply sync_reply;
    QualityReport quality_report;
    QualityReply quality_reply;
    InputAck input_ack;
    Input input;

    UdpMsg() = default;
    explicit UdpMsg(UdpMsgType type) { hdr.type = type; }

    // The body size of this message's kind; the kind must be one of 1..7 and an input's num_bits below
    // MAX_COMPRESSED_BITS (messages this library builds: a broken one fails the library's check).
    size_t PayloadSize() const;
    size_t PacketSize() const { return kUdpMsgHeaderBytes + PayloadSize(); }
};

// The kind's name in the log ("sync-request", ..., "input ack"); "invalid" outside 1..7.
const char* UdpMsgTypeName(uint8_t type);

// Lays out the message (header and body, PacketSize bytes) into out, which must hold them; the size.
size_t WritePeerMessage(const UdpMsg& msg, uint8_t* out, size_t capacity);

// Checks a received datagram and reads it into *msg: false, with a log line naming its length and kind
// and the reason, when it is shorter than the header and its kind's body, its kind is not 1..7, or its
// input body is malformed (num_bits of MAX_COMPRESSED_BITS or more, a stream longer than the datagram
// holds, input_bytes outside 1..30 on a message with inputs; one without inputs may say 0). Bytes after the
// message are ignored.
bool ReadPeerMessage(const uint8_t* bytes, size_t length, UdpMsg* msg);

} // namespace rollback
