/*
 * Pins the wire format of the relay's datagrams: a 16-byte header of magic, version, kind and
 * message id, then a body laid out by kind, with integers in little-endian order. Messages are
 * built as records, encoded to bytes and decoded again, and some tests cut or overwrite the bytes
 * in between. The decoder fills a fresh record and leaves a field it cannot read whole at its
 * initial value, which is what the tests of short and unknown datagrams look for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "multiplayer/lib/network/relay_msg.h"

namespace relay_msg_test {

using namespace rollback;
using Bytes = std::vector<uint8_t>;

Bytes Encoded(const RelayMsg& msg) {
    // The filler is not zero, so a byte that the encoder counts but does not write shows up as
    // 0xCC instead of passing for a zero field. The vector is then cut to the size the encoder
    // returned.
    Bytes out(kRelayDatagramBytes, 0xCC);
    out.resize(EncodeRelayMessage(msg, out.data(), out.size()));
    return out;
}

RelayMsg Decoded(const Bytes& bytes) {
    // The record starts fresh for each call, so whatever the bytes do not supply keeps its default
    // and can be checked.
    RelayMsg msg;
    DecodeRelayMessage(bytes.data(), bytes.size(), &msg);
    return msg;
}

// The default id has four different bytes, so a wrong byte order cannot go unnoticed.
RelayMsg OfKind(uint8_t type, uint32_t id = 0x0A0B0C0D) {
    RelayMsg msg;
    msg.type = type;
    msg.message_id = id;
    return msg;
}

// One message of every kind with every field set; the body size it has on the wire.
struct KindCase {
    RelayMsg msg;
    // Bytes after the 16-byte header, counted by hand from the field widths and not taken from the
    // encoder.
    size_t body;
};

// The round-trip test picks entries by position: the first three must stay request info, rejection
// and response info, and the state response must stay last. New kinds belong between them.
std::vector<KindCase> EveryKind() {
    std::vector<KindCase> cases;
    RelayMsg m = OfKind(kRelayRequestInfo);
    m.request_info = {0x01020304, 0x1122334455667788ull, {}, 1, 42};
    for (int i = 0; i < 16; i++) m.request_info.user_token[i] = uint8_t(0xA0 + i);
    // 4 + 8 + 16 + 1 + 4 bytes: the fields are packed, without the padding a struct in memory may
    // have.
    cases.push_back({m, 33});
    m = OfKind(kRelayConnectionRejected);
    m.connection_rejected.reason = 4;
    strcpy(m.connection_rejected.text, "protocol 1.9 needed");
    // One byte of reason and the full 256-byte text; fixed texts are sent at their whole width
    // however short the string is.
    cases.push_back({m, 257});
    m = OfKind(kRelayResponseInfo);
    m.response_info = {4, 2, -7, 0xB};
    cases.push_back({m, 10});
    m = OfKind(kRelayPing);
    m.ping.time = 0x0102030405060708ull;
    cases.push_back({m, 8});
    m = OfKind(kRelayPong);
    m.pong.time = 99;
    cases.push_back({m, 8});
    m = OfKind(kRelayMsgAck, 0);
    m.msg_ack.message_id = 77;
    cases.push_back({m, 4});
    m = OfKind(kRelayStartGameRequest);
    m.start_game_request = {0xF, 3};
    cases.push_back({m, 8});
    m = OfKind(kRelayStartGame);
    m.start_game = {0x3, 4};
    cases.push_back({m, 8});
    m = OfKind(kRelayEndGame);
    strcpy(m.end_game.text, "room closed");
    cases.push_back({m, 256});
    m = OfKind(kRelayChecksumReport);
    m.checksum_report = {600, 0xDEADBEEF};
    cases.push_back({m, 8});
    m = OfKind(kRelayChatMsg);
    m.chat.src = 0xFFFFFFFF;
    m.chat.dest = 2;
    m.chat.sequence = 5;
    strcpy(m.chat.text, "gg");
    cases.push_back({m, 140});
    m = OfKind(kRelayPlayerPrefs);
    m.player_prefs.player = 1;
    m.player_prefs.sequence = 6;
    m.player_prefs.length = 5;
    memcpy(m.player_prefs.data, "prefs", 5);
    // Three 4-byte fields and only the 5 bytes in use: unlike the texts, this data is sent at its
    // stated length.
    cases.push_back({m, 17});
    m = OfKind(kRelayDropPlayer);
    m.drop_player.player = 3;
    cases.push_back({m, 4});
    m = OfKind(kRelayPlayerDropped);
    m.player_dropped.player = 2;
    cases.push_back({m, 4});
    m = OfKind(kRelayJoinPlayer);
    m.join_player = {3, 1234};
    cases.push_back({m, 5});
    m = OfKind(kRelayFrameReport);
    m.frame_report.frame = 88;
    cases.push_back({m, 4});
    m = OfKind(kRelayStateRequested);
    m.state_requested.frame = 89;
    cases.push_back({m, 4});
    m = OfKind(kRelayStateResponse);
    m.state_response = {1, 3, 2, kRelaySliceBytes, 90, 60, {}};
    // Neighbouring bytes differ, so data copied from a shifted offset would not compare equal.
    for (uint32_t i = 0; i < kRelaySliceBytes; i++) m.state_response.data[i] = uint8_t(i * 7);
    cases.push_back({m, 15 + kRelaySliceBytes});
    return cases;
}

TEST(RollbackRelayMessage, TheHeaderAndAChatMessageHaveTheirGoldenBytes) {
    RelayMsg chat = OfKind(kRelayChatMsg, 0x01020304);
    chat.chat.src = 0xFFFFFFFF;
    chat.chat.dest = 2;
    chat.chat.sequence = 5;
    strcpy(chat.chat.text, "hi");
    // Byte 11 is the kind and bytes 12 to 15 hold the id with its lowest byte first, so 0x01020304
    // appears as 4, 3, 2, 1.
    Bytes expected = {'z',  'e',  'n',  'r',  'e',  'l', 'a', 'y', 1, 8, 0, 11, 0x04, 0x03, 0x02,
                      0x01, 0xFF, 0xFF, 0xFF, 0xFF, 2,   0,   0,   0, 5, 0, 0,  0,    'h',  'i'};
    expected.resize(16 + 12 + 128, 0); // the text goes out whole
    EXPECT_EQ(Encoded(chat), expected);

    RelayMsg join = OfKind(kRelayJoinPlayer, 9);
    join.join_player = {3, 0x00010203};
    // After the id 9, the player takes a single byte, 3, and the frame 0x00010203 follows directly
    // as 3, 2, 1, 0.
    EXPECT_EQ(Encoded(join),
              (Bytes{'z', 'e', 'n', 'r', 'e', 'l', 'a', 'y', 1, 8, 0, 15, 9, 0, 0, 0, 3, 3, 2, 1, 0}));
}

// Every kind through the encoder and back: its size, and the same bytes again from the decoded record.
TEST(RollbackRelayMessage, EveryKindReadsBackFieldByField) {
    for (const KindCase& c : EveryKind()) {
        const Bytes wire = Encoded(c.msg);
        EXPECT_EQ(wire.size(), kRelayHeaderBytes + c.body) << RelayMsgTypeName(c.msg.type);
        EXPECT_LE(c.body, kRelayBodyBytes);
        const RelayMsg back = Decoded(wire);
        EXPECT_EQ(back.type, c.msg.type);
        EXPECT_EQ(back.message_id, c.msg.message_id);
        // Comparing the encoded bytes covers the fields of every kind without naming them. A field
        // that both directions misplaced in the same way would still match, so a few values are
        // read by name below.
        EXPECT_EQ(Encoded(back), wire) << RelayMsgTypeName(c.msg.type);
    }
    const std::vector<KindCase> all = EveryKind();
    const RelayMsg info = Decoded(Encoded(all[0].msg));
    EXPECT_EQ(info.request_info.game, 0x1122334455667788ull);
    EXPECT_EQ(info.request_info.user_token[15], 0xAF);
    EXPECT_EQ(info.request_info.average_rtt, 42u);
    EXPECT_STREQ(Decoded(Encoded(all[1].msg)).connection_rejected.text, "protocol 1.9 needed");
    EXPECT_EQ(Decoded(Encoded(all[2].msg)).response_info.join_frame, -7);
    const RelayMsg state = Decoded(Encoded(all.back().msg));
    EXPECT_EQ(state.state_response.length, kRelaySliceBytes);
    // 999 * 7 = 6993, which is 81 in one byte; this is the last byte of a full slice.
    EXPECT_EQ(state.state_response.data[999], uint8_t(999 * 7));
    EXPECT_EQ(state.state_response.generation, 60u);
}

TEST(RollbackRelayMessage, TheMagicAloneIsKindZeroWithEveryFieldZero) {
    // Eight bytes end before the version, so the record keeps its default version 1.8.0, and
    // encoding it gives the same bytes as a record that was never decoded into.
    const RelayMsg msg = Decoded(Bytes(kRelayMagic, kRelayMagic + 8));
    EXPECT_EQ(msg.type, 0);
    EXPECT_EQ(msg.message_id, 0u);
    EXPECT_EQ(msg.version[0], 1);
    EXPECT_EQ(msg.version[1], 8);
    EXPECT_EQ(msg.version[2], 0);
    const RelayMsg fresh;
    EXPECT_EQ(Encoded(msg), Encoded(fresh));
    EXPECT_TRUE(IsRelayDatagram(reinterpret_cast<const uint8_t*>("zenrelay"), 8));
    // The eighth byte is there in memory, but the length given must decide.
    EXPECT_FALSE(IsRelayDatagram(reinterpret_cast<const uint8_t*>("zenrelay"), 7));
    EXPECT_FALSE(IsRelayDatagram(reinterpret_cast<const uint8_t*>("zenrelaX"), 8));
}

// Cut anywhere, a datagram gives the fields it holds whole and leaves the rest as they were.
TEST(RollbackRelayMessage, ADatagramCutShortKeepsOnlyTheFieldsItHoldsWhole) {
    RelayMsg m = OfKind(kRelayResponseInfo, 0x01020304);
    // Differs from the default 8, so the cases show whether the version was read or left alone.
    m.version[1] = 9;
    m.response_info = {4, 2, -7, 0xB};
    const Bytes wire = Encoded(m); // header 16, room_size 16, you 17, join_frame 18..21, mask 22..25
    const struct {
        size_t length;
        uint8_t version1;
        uint32_t id;
        uint8_t roomSize, you;
        int32_t joinFrame;
        uint32_t mask;
    } cases[] = {
        {10, 8, 0, 0, 0, 0, 0}, // the version is one 3-byte field
        {15, 9, 0, 0, 0, 0, 0},          {16, 9, 0x01020304, 0, 0, 0, 0},  {17, 9, 0x01020304, 4, 0, 0, 0},
        {21, 9, 0x01020304, 4, 2, 0, 0}, {25, 9, 0x01020304, 4, 2, -7, 0}, {26, 9, 0x01020304, 4, 2, -7, 0xB},
    };
    // A field needs its last byte: join_frame ends at offset 21, so 21 bytes leave it 0 and 25
    // bytes give -7, while the mask ending at offset 25 needs 26.
    for (const auto& c : cases) {
        const RelayMsg msg = Decoded(Bytes(wire.begin(), wire.begin() + long(c.length)));
        EXPECT_EQ(msg.version[1], c.version1) << c.length;
        EXPECT_EQ(msg.message_id, c.id) << c.length;
        // The kind sits at offset 11, so it takes 12 bytes to read it.
        EXPECT_EQ(msg.type, c.length >= 12 ? kRelayResponseInfo : 0) << c.length;
        EXPECT_EQ(msg.response_info.room_size, c.roomSize) << c.length;
        EXPECT_EQ(msg.response_info.you, c.you) << c.length;
        EXPECT_EQ(msg.response_info.join_frame, c.joinFrame) << c.length;
        EXPECT_EQ(msg.response_info.player_mask, c.mask) << c.length;
    }
}

// Texts end inside their width whatever the relay sent; data lengths copy no more than the datagram
// holds or the field takes, and say how much was copied.
TEST(RollbackRelayMessage, TextsAndDataStayInsideTheirFields) {
    Bytes rejected = Encoded(OfKind(kRelayConnectionRejected));
    // resize fills only the bytes it adds, so the text is cut off first and then grown back as 256
    // letters with no terminator. The decoder has to end it itself, which leaves 255.
    rejected.resize(16 + 1);
    rejected.resize(16 + 1 + 256, 'x');
    EXPECT_EQ(strlen(Decoded(rejected).connection_rejected.text), 255u);
    Bytes chat = Encoded(OfKind(kRelayChatMsg));
    chat.resize(16 + 12);
    chat.resize(16 + 12 + 128, 'y');
    EXPECT_EQ(strlen(Decoded(chat).chat.text), 127u);
    chat.resize(16 + 12 + 127); // a text cut short is not taken
    EXPECT_EQ(strlen(Decoded(chat).chat.text), 0u);

    // Builds a datagram of the given kind that claims any length, whatever its real size.
    // Everything after the length field becomes 0x5A, the length is written lowest byte first, and
    // the final cut comes last so that it can fall inside the length field itself.
    const auto withLength = [](uint8_t type, size_t lengthAt, uint32_t length, size_t datagram) {
        Bytes bytes = Encoded(OfKind(type));
        bytes.resize(lengthAt + 4);
        bytes.resize(std::max(datagram, lengthAt + 4), 0x5A);
        for (int i = 0; i < 4; i++) bytes[lengthAt + size_t(i)] = uint8_t(length >> (8 * i));
        bytes.resize(datagram);
        return Decoded(bytes);
    };
    const struct {
        uint32_t length;
        size_t datagram;
        uint32_t copied;
    } prefs[] = {
        {5000, 1200, 800},      {500, 16 + 12 + 100, 100}, {800, 1200, 800}, {0, 1200, 0},
        {12, 16 + 12 + 12, 12}, {700, 16 + 12, 0},         {700, 26, 0}}; // nothing after the length, and the
                                                                          // length itself cut
    for (const auto& c : prefs) {
        // The length is at 24, after the header and two 4-byte fields, and the data starts at 28.
        // The smallest of claim, bytes present and field size wins: 5000 in 1200 bytes gives 800,
        // and 500 in 128 bytes gives 100.
        const RelayMsg msg = withLength(kRelayPlayerPrefs, 24, c.length, c.datagram);
        EXPECT_EQ(msg.player_prefs.length, c.copied) << c.length << " in " << c.datagram;
        if (c.copied != 0) {
            EXPECT_EQ(msg.player_prefs.data[c.copied - 1], 0x5A);
        }
        // The byte after the copied data must still be 0, which shows that nothing beyond the
        // reported length was written. A full field has no such byte to look at.
        if (c.copied < kRelayPrefsMaxBytes) {
            EXPECT_EQ(msg.player_prefs.data[c.copied], 0);
        }
    }
    const struct {
        uint32_t length;
        size_t datagram;
        uint32_t copied;
    } slices[] = {{0xFFFFFFFF, 1200, 1000},
                  {1000, 1031, 1000},
                  {1000, 1030, 999},
                  {300, 1200, 300},
                  {0x12121212, 29, 0}}; // cut inside the generation: no data, so no length
    for (const auto& c : slices) {
        // The length is at 19, after three single bytes, and two more 4-byte fields put the data
        // at 31. So 1031 bytes hold a full slice of 1000 and 1030 hold 999.
        const RelayMsg msg = withLength(kRelayStateResponse, 19, c.length, c.datagram);
        EXPECT_EQ(msg.state_response.length, c.copied) << c.length << " in " << c.datagram;
    }
}

TEST(RollbackRelayMessage, UnknownKindsReadTheHeaderOnly) {
    for (uint8_t type : {uint8_t(0), uint8_t(19), uint8_t(255)}) {
        Bytes bytes = Encoded(OfKind(type, 5));
        EXPECT_EQ(bytes.size(), kRelayHeaderBytes);
        // The bytes after the header would make ping.time nonzero if an unknown kind were read as
        // a ping.
        bytes.resize(100, 0xEE);
        const RelayMsg msg = Decoded(bytes);
        EXPECT_EQ(msg.type, type);
        EXPECT_EQ(msg.message_id, 5u);
        EXPECT_EQ(msg.ping.time, 0u);
        EXPECT_EQ(RelayMsgTypeName(type), nullptr);
    }
    EXPECT_STREQ(RelayMsgTypeName(kRelayStateResponse), "state-response");
    // A null name does not mean an unknown kind: checksum reports are encoded and decoded like the
    // others but have no name, so callers must allow for null.
    EXPECT_EQ(RelayMsgTypeName(kRelayChecksumReport), nullptr);
}

} // namespace relay_msg_test
