/*
 * Converts peer messages between the UdpMsg record and wire bytes. Writing takes the size from the
 * kind table first, lays out header and body in wire order, then asserts that both agree. Reading
 * goes the other way: it checks the datagram's length against the same table before it parses, and
 * bounds an input's stream before copying it. A change to a body must therefore reach the table,
 * the write switch and the matching read together. Bad messages built locally fail an assert,
 * while bad received ones are logged and refused.
 */
#include "multiplayer/lib/network/udp_msg.h"

#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/log.h"
#include "multiplayer/lib/network/wire.h"

namespace rollback {

namespace {

// Every kind the peer protocol knows: its name in the log and its body size (the input body's fixed
// part; its stream follows).
struct KindRow {
    const char* name;
    size_t body;
};
// Indexed directly by the kind byte, so the rows must keep UdpMsgType's order. The sync-request's
// 7 bytes are its 4-byte random and 3 reserved bytes, which ReadBody leaves unread.
constexpr KindRow kKinds[] = {
    {"invalid", 0},        {"sync-request", 7},
    {"sync-reply", 4},     {"game-compressed-input", kUdpMsgInputFixedBytes},
    {"quality report", 6}, {"quality reply", 4},
    {"keep alive", 0},     {"input ack", 8},
};
constexpr uint8_t kKindCount = sizeof kKinds / sizeof kKinds[0];

bool KnownKind(uint8_t type) {
    return type != kUdpMsgInvalid && type < kKindCount;
}

size_t StreamBytes(uint16_t numBits) {
    // Rounds up to whole bytes: 9 bits take 2 bytes, 8 take 1 and 0 take none.
    return (size_t(numBits) + 7) / 8;
}

// The 31-bit signed value in bits 1..31 of a word.
int32_t High31(uint32_t word) {
    // The shift is on the signed value, so bit 31 supplies the sign: 0xFFFFFFFF gives -1 and 7
    // gives 3, whatever flag sat in bit 0.
    return int32_t(word) >> 1;
}

bool ReadInputBody(WireReader* r, UdpMsg::Input* in) {
    for (UdpConnectStatus& status : in->peer_status) {
        uint32_t word = 0;
        if (!r->Int(&word) || !r->Int(&status.last_frame)) return false;
        status.disconnected = (word & 1u) != 0;
        status.generation = High31(word);
    }
    uint32_t ackWord = 0;
    if (!r->Int(&in->start_generation) || !r->Int(&in->start_frame) || !r->Int(&in->ack_generation) ||
        !r->Int(&ackWord) || !r->Int(&in->num_bits) || !r->Int(&in->input_bytes)) {
        return false;
    }
    in->disconnect_request = (ackWord & 1u) != 0;
    in->ack_frame = High31(ackWord);
    return true;
}

// The body of a message whose length the caller has checked against its kind.
bool ReadBody(WireReader* r, UdpMsg* msg) {
    switch (msg->hdr.type) {
    case kUdpMsgSyncRequest:
        return r->Int(&msg->sync_request.sync_random);
    case kUdpMsgSyncReply:
        return r->Int(&msg->sync_reply.sync_random_echo);
    case kUdpMsgInput:
        return ReadInputBody(r, &msg->input);
    case kUdpMsgQualityReport:
        return r->Int(&msg->quality_report.frame_rate) && r->Int(&msg->quality_report.frame_delay) &&
               r->Int(&msg->quality_report.ping);
    case kUdpMsgQualityReply:
        return r->Int(&msg->quality_reply.pong);
    case kUdpMsgKeepAlive:
        return true;
    case kUdpMsgInputAck: {
        uint32_t frame = 0;
        if (!r->Int(&msg->input_ack.ack_generation) || !r->Int(&frame)) return false;
        // The frame stays a plain 31-bit value here, so -1 reads as 0x7FFFFFFF; the endpoint's
        // OnInputAck restores the sign.
        msg->input_ack.ack_frame = int32_t(frame & 0x7FFFFFFFu);
        return true;
    }
    default:
        return false;
    }
}

bool Drop(size_t length, int32_t type, const char* why) {
    Log("dropping peer message (length: %d, kind: %d): %s.\n", int(length), int(type), why);
    return false;
}

} // namespace

const char* UdpMsgTypeName(uint8_t type) {
    return KnownKind(type) ? kKinds[type].name : kKinds[0].name;
}

size_t UdpMsg::PayloadSize() const {
    // Guards the table lookup below, which an unknown kind would index past its end.
    if (!KnownKind(hdr.type)) ROLLBACK_ASSERT(false);
    if (hdr.type != kUdpMsgInput) return kKinds[hdr.type].body;
    ROLLBACK_ASSERT(input.num_bits < MAX_COMPRESSED_BITS);
    return kUdpMsgInputFixedBytes + StreamBytes(input.num_bits);
}

size_t WritePeerMessage(const UdpMsg& msg, uint8_t* out, size_t capacity) {
    const size_t size = msg.PacketSize();
    ROLLBACK_ASSERT(size <= capacity);
    WireWriter w(out, capacity);
    w.Int(msg.hdr.session);
    w.Int(msg.hdr.queue);
    w.Int(msg.hdr.magic);
    w.Int(msg.hdr.sequence_number);
    w.Int(msg.hdr.type);
    w.Int(uint8_t(1));
    w.Int(uint8_t(0));
    switch (msg.hdr.type) {
    case kUdpMsgSyncRequest: {
        const uint8_t reserved[3] = {};
        w.Int(msg.sync_request.sync_random);
        w.Bytes(reserved, sizeof reserved);
        break;
    }
    case kUdpMsgSyncReply:
        w.Int(msg.sync_reply.sync_random_echo);
        break;
    case kUdpMsgInput: {
        const UdpMsg::Input& in = msg.input;
        for (const UdpConnectStatus& status : in.peer_status) {
            // The unsigned shift drops the generation's top bit and leaves bit 0 for the flag:
            // generation -1 with the flag set becomes 0xFFFFFFFF, which High31 reads back as -1.
            w.Int(uint32_t(status.disconnected ? 1u : 0u) | (uint32_t(status.generation) << 1));
            w.Int(status.last_frame);
        }
        w.Int(in.start_generation);
        w.Int(in.start_frame);
        w.Int(in.ack_generation);
        w.Int(uint32_t(in.disconnect_request ? 1u : 0u) | (uint32_t(in.ack_frame) << 1));
        w.Int(in.num_bits);
        w.Int(in.input_bytes);
        w.Bytes(in.bits, StreamBytes(in.num_bits));
        break;
    }
    case kUdpMsgQualityReport:
        w.Int(msg.quality_report.frame_rate);
        w.Int(msg.quality_report.frame_delay);
        w.Int(msg.quality_report.ping);
        break;
    case kUdpMsgQualityReply:
        w.Int(msg.quality_reply.pong);
        break;
    case kUdpMsgInputAck:
        w.Int(msg.input_ack.ack_generation);
        w.Int(uint32_t(msg.input_ack.ack_frame) & 0x7FFFFFFFu);
        break;
    default: // keep alive
        break;
    }
    // Catches a body whose written fields no longer add up to its table size.
    ROLLBACK_ASSERT(w.Length() == size);
    return size;
}

bool ReadPeerMessage(const uint8_t* bytes, size_t length, UdpMsg* msg) {
    // Byte 9 is the kind; -1 only serves the log line of a datagram too short to hold it.
    const int32_t type = length > 9 ? bytes[9] : -1;
    if (length < kUdpMsgHeaderBytes) return Drop(length, type, "shorter than the header");
    if (!KnownKind(uint8_t(type))) return Drop(length, type, "unknown kind");
    // The header check above must come first, or this unsigned subtraction would wrap for a short
    // datagram.
    if (length - kUdpMsgHeaderBytes < kKinds[type].body) return Drop(length, type, "shorter than its body");
    *msg = UdpMsg();
    WireReader r(bytes, length);
    uint8_t versionBytes[2];
    if (!r.Int(&msg->hdr.session) || !r.Int(&msg->hdr.queue) || !r.Int(&msg->hdr.magic) ||
        !r.Int(&msg->hdr.sequence_number) || !r.Int(&msg->hdr.type) || !r.Bytes(versionBytes, 2) ||
        !ReadBody(&r, msg)) {
        return Drop(length, type, "shorter than its body");
    }
    if (type != kUdpMsgInput) return true;
    UdpMsg::Input& in = msg->input;
    // Comes before the copy into the bits array: at most 4095 bits, or 512 bytes, get past this
    // point.
    if (in.num_bits >= MAX_COMPRESSED_BITS) return Drop(length, type, "too many input bits");
    if (StreamBytes(in.num_bits) > r.Left()) return Drop(length, type, "input bits past its end");
    // A message without inputs (only acknowledgements and connection status, as sent while nothing is
    // pending) says 0 bytes per input; one that carries inputs must give their size.
    const bool sizeless = in.num_bits == 0 && in.input_bytes == 0;
    // Zero bytes per input passes only together with zero bits, since a stream cannot be split
    // into inputs without their size.
    if (!sizeless && (in.input_bytes < 1 || in.input_bytes > GameInput::kMaxBytes)) {
        return Drop(length, type, "input size outside 1 to 30");
    }
    if (!r.Bytes(in.bits, StreamBytes(in.num_bits))) return Drop(length, type, "input bits past its end");
    return true;
}

} // namespace rollback
