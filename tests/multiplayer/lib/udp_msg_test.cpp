/*
 * Pins down the byte layout of the peer messages and which datagrams the reader accepts. Messages
 * with fixed header values are written into a buffer, compared with hand-written bytes and read
 * back, so writer and reader are each held to the same layout and not merely to each other. The
 * size tests tie PacketSize to the number of bytes written. The last test changes bytes or the
 * length of a valid input message and expects either a silent read or one log line with the
 * reason.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "multiplayer/lib/network/udp_msg.h"
#include "support/RollbackLibrary.h"

namespace udp_msg_test {

using namespace rollback;
using Bytes = std::vector<uint8_t>;

// Each multi-byte header value is made of different bytes, so a wrong byte order cannot go
// unnoticed: 0x11223344 must go out as 44 33 22 11.
UdpMsg Message(UdpMsgType type) {
    UdpMsg msg(type);
    msg.hdr.session = 0x11223344;
    msg.hdr.queue = 2;
    msg.hdr.magic = 0xBEEF;
    msg.hdr.sequence_number = 0x0102;
    return msg;
}

// The expected 12 header bytes, little-endian and in wire order: session, queue, magic, sequence
// number, then the kind at offset 9. The malformed datagrams below patch that offset.
Bytes Header(uint8_t type) {
    return {0x44, 0x33, 0x22, 0x11, 0x02, 0xEF, 0xBE, 0x02, 0x01, type, 0x01, 0x00};
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Written(const UdpMsg& msg) {
    // The buffer is filled with 0xCC so that a byte the writer counts but never sets differs from
    // the expected bytes instead of passing as a zero. The resize then keeps just the length the
    // writer returned.
    Bytes out(kUdpMsgBufferBytes, 0xCC);
    out.resize(WritePeerMessage(msg, out.data(), out.size()));
    return out;
}

// Three of the four peer entries are set, with negative values among them to check the signs; the
// fourth keeps its defaults. The 10 bits need two bytes of the bit array.
UdpMsg InputMessage() {
    UdpMsg msg = Message(kUdpMsgInput);
    UdpMsg::Input& in = msg.input;
    in.peer_status[0] = {true, 5, 9};
    in.peer_status[1] = {false, 0, -1};
    in.peer_status[2] = {false, -2, 0};
    in.start_generation = 5;
    in.start_frame = 10;
    in.ack_generation = 3;
    in.disconnect_request = true;
    in.ack_frame = 20;
    in.num_bits = 10;
    in.input_bytes = 1;
    in.bits[0] = 0x09;
    in.bits[1] = 0x01;
    return msg;
}

// A flag shares a word with a number: the number is shifted left by one and the flag is bit 0.
// Generation 5 with the disconnected flag is 5 * 2 + 1 = 0x0B, generation -2 is -4 or 0xFFFFFFFC,
// and ack frame 20 with a disconnect request is 41 = 0x29. After the 12 header bytes, the bit
// count lies at offset 60, the input size at 62 and the bits from 63 on.
const Bytes kInputBody = {
    0x0B, 0,    0,    0,    0x09, 0,    0,    0,    // disconnected, generation 5, last frame 9
    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, // connected, generation 0, last frame -1
    0xFC, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    // generation -2
    0,    0,    0,    0,    0,    0,    0,    0,    // no fourth player
    0x05, 0,    0,    0,    0x0A, 0,    0,    0,
    0x03, 0,    0,    0,          // start generation 5, start frame 10, ack generation 3
    0x29, 0,    0,    0,          // disconnect request, ack frame 20
    0x0A, 0x00, 0x01, 0x09, 0x01, // 10 bits of 1-byte inputs
};

// One message of each kind, byte for byte, and the same message read back field by field.
TEST(RollbackPeerMessage, EveryKindHasItsGoldenBytesAndReadsBack) {
    UdpMsg syncRequest = Message(kUdpMsgSyncRequest);
    syncRequest.sync_request.sync_random = 0xABCD;
    UdpMsg syncReply = Message(kUdpMsgSyncReply);
    syncReply.sync_reply.sync_random_echo = 0xABCD;
    UdpMsg report = Message(kUdpMsgQualityReport);
    // The frame delay is a single signed byte on the wire, so -2 goes out as 0xFE.
    report.quality_report = {60, -2, 0x01020304};
    UdpMsg reply = Message(kUdpMsgQualityReply);
    reply.quality_reply.pong = 0x01020304;
    UdpMsg ack = Message(kUdpMsgInputAck);
    ack.input_ack = {7, 300};
    UdpMsg ackAll = Message(kUdpMsgInputAck);
    ackAll.input_ack = {7, -1}; // bit 31 never goes out
    const struct {
        UdpMsg msg;
        Bytes body;
    } cases[] = {
        {syncRequest, {0xCD, 0xAB, 0, 0, 0, 0, 0}},
        {syncReply, {0xCD, 0xAB, 0, 0}},
        {InputMessage(), kInputBody},
        {report, {0x3C, 0xFE, 0x04, 0x03, 0x02, 0x01}},
        {reply, {0x04, 0x03, 0x02, 0x01}},
        {Message(kUdpMsgKeepAlive), {}},
        {ack, {0x07, 0, 0, 0, 0x2C, 0x01, 0, 0}},
        {ackAll, {0x07, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        const uint8_t type = c.msg.hdr.type;
        const Bytes wire = Written(c.msg);
        EXPECT_EQ(wire, Concat(Header(type), c.body)) << UdpMsgTypeName(type);
        EXPECT_EQ(c.msg.PacketSize(), wire.size());

        UdpMsg back;
        ASSERT_TRUE(ReadPeerMessage(wire.data(), wire.size(), &back)) << UdpMsgTypeName(type);
        EXPECT_EQ(back.hdr.session, 0x11223344u);
        EXPECT_EQ(back.hdr.queue, 2);
        EXPECT_EQ(back.hdr.magic, 0xBEEF);
        EXPECT_EQ(back.hdr.sequence_number, 0x0102);
        EXPECT_EQ(back.hdr.type, type);
        // The fields of the other kinds are compared too, so reading one kind must leave the rest
        // as they are in a newly built message.
        EXPECT_EQ(back.sync_request.sync_random, c.msg.sync_request.sync_random);
        EXPECT_EQ(back.sync_reply.sync_random_echo, c.msg.sync_reply.sync_random_echo);
        EXPECT_EQ(back.quality_report.frame_rate, c.msg.quality_report.frame_rate);
        EXPECT_EQ(back.quality_report.frame_delay, c.msg.quality_report.frame_delay);
        EXPECT_EQ(back.quality_report.ping, c.msg.quality_report.ping);
        EXPECT_EQ(back.quality_reply.pong, c.msg.quality_reply.pong);
        EXPECT_EQ(back.input_ack.ack_generation, c.msg.input_ack.ack_generation);
        // Bit 31 is masked off because it is not sent: an ack frame of -1 reads back as
        // 0x7FFFFFFF.
        EXPECT_EQ(back.input_ack.ack_frame, c.msg.input_ack.ack_frame & 0x7FFFFFFF);
        const UdpMsg::Input& in = back.input;
        for (int p = 0; p < UDP_MSG_MAX_PLAYERS; p++) {
            EXPECT_EQ(in.peer_status[p].disconnected, c.msg.input.peer_status[p].disconnected) << p;
            EXPECT_EQ(in.peer_status[p].generation, c.msg.input.peer_status[p].generation) << p;
            EXPECT_EQ(in.peer_status[p].last_frame, c.msg.input.peer_status[p].last_frame) << p;
        }
        EXPECT_EQ(in.start_generation, c.msg.input.start_generation);
        EXPECT_EQ(in.start_frame, c.msg.input.start_frame);
        EXPECT_EQ(in.ack_generation, c.msg.input.ack_generation);
        EXPECT_EQ(in.disconnect_request, c.msg.input.disconnect_request);
        EXPECT_EQ(in.ack_frame, c.msg.input.ack_frame);
        EXPECT_EQ(in.num_bits, c.msg.input.num_bits);
        EXPECT_EQ(in.input_bytes, c.msg.input.input_bytes);
        // The whole array is compared, including the bytes after the two that were sent, so the
        // reader must not leave anything behind the run.
        EXPECT_EQ(memcmp(in.bits, c.msg.input.bits, sizeof in.bits), 0);
    }
}

TEST(RollbackPeerMessage, WireSizesFollowTheKindAndTheInputRun) {
    // An input message takes 63 bytes plus its bits rounded up to whole bytes: 300 bits need 38
    // bytes, giving 101, and 4095 bits need 512, giving 575. The other kinds have a fixed size, 12
    // for a bare header.
    const struct {
        UdpMsgType type;
        uint16_t numBits;
        size_t size;
    } cases[] = {
        {kUdpMsgKeepAlive, 0, 12},    {kUdpMsgSyncRequest, 0, 19}, {kUdpMsgSyncReply, 0, 16},
        {kUdpMsgQualityReply, 0, 16}, {kUdpMsgInputAck, 0, 20},    {kUdpMsgQualityReport, 0, 18},
        {kUdpMsgInput, 300, 101},     {kUdpMsgInput, 0, 63},       {kUdpMsgInput, 4095, 575},
    };
    for (const auto& c : cases) {
        UdpMsg msg(c.type);
        msg.input.num_bits = c.numBits;
        // The size of a single input does not enter into the message length; the bit count alone
        // decides it.
        msg.input.input_bytes = 4;
        EXPECT_EQ(msg.PacketSize(), c.size) << UdpMsgTypeName(c.type) << " " << c.numBits;
        EXPECT_EQ(Written(msg).size(), c.size);
    }
    EXPECT_EQ(kUdpMsgBufferBytes, 4159u);
}

// Sizes are asked only of messages the library builds: an unknown kind or an overlong run is its own
// fault.
TEST(RollbackPeerMessage, TheSizeOfAMessageThisLibraryBuiltBadlyFailsItsCheck) {
    // The kinds in use end at 7, so 8 is the first value without a size. EXPECT_EXIT runs the
    // statement in a child process, and the failed check ends that one with status 70.
    EXPECT_EXIT(UdpMsg(UdpMsgType(8)).PayloadSize(), ::testing::ExitedWithCode(70), "Assertion: false @");
    // The limit itself is already too many: 4095 bits are the longest run allowed.
    EXPECT_EXIT(
        {
            UdpMsg msg(kUdpMsgInput);
            msg.input.num_bits = MAX_COMPRESSED_BITS;
            msg.PayloadSize();
        },
        ::testing::ExitedWithCode(70), "Assertion: input.num_bits < MAX_COMPRESSED_BITS @");
}

// What a hostile or broken peer can send: each malformed datagram is dropped with a line naming its
// length and kind, beside the edge that must still be read.
TEST(RollbackPeerMessage, MalformedDatagramsAreDroppedWithALogLine) {
    const Bytes input = Written(InputMessage()); // 65 bytes, 10 bits of 1-byte inputs
    // Overwrites bytes of the valid message from offset at, then cuts it or pads it with zeros to
    // length; a length of 0 keeps the 65 bytes. The patch must end within those 65 bytes, as the
    // copy happens before the resize.
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes, size_t length = 0) {
        Bytes out = input;
        std::copy(bytes.begin(), bytes.end(), out.begin() + long(at));
        if (length != 0) out.resize(length, 0);
        return out;
    };
    const Bytes syncRequest = Written(Message(kUdpMsgSyncRequest));
    // The cases come in pairs around a limit. With 65 bytes there is room for 2 bytes of bits, so
    // 16 bits are read and 17 are refused. 4096 bits would fit into 700 bytes, which leaves the
    // bit limit as the only reason to refuse them. An empty datagram has no kind byte and is
    // logged as kind -1, while 11 bytes are enough to name kind 3.
    const struct {
        Bytes datagram;
        const char* line; // null: read
    } cases[] = {
        {{}, "(length: 0, kind: -1): shorter than the header"},
        {Bytes(input.begin(), input.begin() + 11), "(length: 11, kind: 3): shorter than the header"},
        {Bytes(syncRequest.begin(), syncRequest.end() - 1), "(length: 18, kind: 1): shorter than its body"},
        {syncRequest, nullptr},
        {with(9, {0}), "(length: 65, kind: 0): unknown kind"},
        {with(9, {8}), "(length: 65, kind: 8): unknown kind"},
        {with(9, {255}), "(length: 65, kind: 255): unknown kind"},
        {Bytes(input.begin(), input.begin() + 62), "(length: 62, kind: 3): shorter than its body"},
        {with(60, {0x00, 0x10}, 700), "(length: 700, kind: 3): too many input bits"}, // 4,096 bits
        {with(60, {0xFF, 0x0F}, 575), nullptr},                                       // 4,095 in 512 bytes
        {with(60, {0xFF, 0x0F}, 574), "(length: 574, kind: 3): input bits past its end"}, // one byte short
        {with(60, {17, 0}), "(length: 65, kind: 3): input bits past its end"},
        {with(60, {16, 0}), nullptr},
        {with(62, {0}), "(length: 65, kind: 3): input size outside 1 to 30"},
        {with(62, {31}), "(length: 65, kind: 3): input size outside 1 to 30"},
        {with(62, {30}), nullptr},
        {with(60, {0, 0, 0}), nullptr}, // no inputs, no input size: only acknowledgements
        {with(60, {1, 0, 0}), "(length: 65, kind: 3): input size outside 1 to 30"},
        {with(62, {1}, 80), nullptr}, // bytes after the message are ignored
    };
    for (const auto& c : cases) {
        UdpMsg msg;
        bool read = false;
        const std::string lines =
            RollbackLogLines([&] { read = ReadPeerMessage(c.datagram.data(), c.datagram.size(), &msg); });
        EXPECT_EQ(read, c.line == nullptr) << c.datagram.size() << " " << lines;
        if (c.line != nullptr) {
            // The whole log text is compared, so a refusal must write exactly one line and stop at
            // the first reason found.
            EXPECT_EQ(lines, std::string("dropping peer message ") + c.line + ".\n");
        } else {
            // A datagram that is read must not log anything, even when it carries extra bytes
            // after the message.
            EXPECT_EQ(lines, "");
        }
    }
}

} // namespace udp_msg_test
