// One datagram of the relay protocol, as a record: the 16-byte header (the 8-byte magic "zenrelay",
// the protocol version 1, 8, 0, the kind and the message id) and the fields of every kind, each at its
// wire width, integers little-endian on the wire, packed in the order below without padding.
//
// Kinds and their bodies:
//   1 request-info        u32 session, u64 game, 16-byte user token, u8 use_prefs, u32 average rtt
//   2 connection-rejected u8 reason, text[256]
//   3 response-info       u8 room_size, u8 you, s32 join_frame, u32 player_mask
//   4 ping, 5 pong        u64 time
//   6 msg-ack             u32 acknowledged message id
//   7 start-game-request, 8 start-game   u32 peers, u32 sequence
//   9 end-game            text[256]
//   10 checksum report    u32 frame, u32 checksum
//   11 chat-msg           u32 src, u32 dest, u32 sequence, text[128]
//   12 player-prefs       u32 player, u32 sequence, u32 length, min(length, 800) bytes
//   13 drop-player, 14 player-dropped   u32 player
//   15 join-player        u8 player, u32 frame
//   16 frame-report, 17 state-requested   u32 frame
//   18 state-response     u8 is_compressed, u8 num_slices, u8 slice, u32 length, u32 frame,
//                         u32 generation, min(length, 1000) bytes
#pragma once

#include <cstddef>
#include <cstdint>

namespace rollback {

constexpr char kRelayMagic[8] = {'z', 'e', 'n', 'r', 'e', 'l', 'a', 'y'};
constexpr size_t kRelayHeaderBytes = 16;
constexpr size_t kRelayBodyBytes = 1016;     // the room a message has for its body
constexpr size_t kRelayDatagramBytes = 1200; // the buffer a message is encoded into
constexpr uint32_t kRelayPrefsMaxBytes = 800;
constexpr uint32_t kRelaySliceBytes = 1000;
constexpr size_t kRelayTextBytes = 256;
constexpr size_t kRelayChatBytes = 128;

enum RelayMsgType : uint8_t {
    kRelayNone = 0,
    kRelayRequestInfo = 1,
    kRelayConnectionRejected = 2,
    kRelayResponseInfo = 3,
    kRelayPing = 4,
    kRelayPong = 5,
    kRelayMsgAck = 6,
    kRelayStartGameRequest = 7,
    kRelayStartGame = 8,
    kRelayEndGame = 9,
    kRelayChecksumReport = 10,
    kRelayChatMsg = 11,
    kRelayPlayerPrefs = 12,
    kRelayDropPlayer = 13,
    kRelayPlayerDropped = 14,
    kRelayJoinPlayer = 15,
    kRelayFrameReport = 16,
    kRelayStateRequested = 17,
    kRelayStateResponse = 18,
};

// Every kind's fields in one record (only the kind's own are meaningful); value-initialised, with the
// version preset to 1, 8, 0. Texts always end with a zero inside their width once decoded.
struct RelayMsg {
    uint8_t version[3] = {1, 8, 0};
    uint8_t type = kRelayNone;
    uint32_t message_id = 0;

    struct RequestInfo {
        uint32_t session = 0;
        uint64_t game = 0;
        uint8_t user_token[16]{};
        uint8_t use_prefs = 0;
        uint32_t average_rtt = 0;
    } request_info;
    struct ConnectionRejected {
        uint8_t reason = 0;
        char text[kRelayTextBytes]{};
    } connection_rejected;
    struct ResponseInfo {
        uint8_t room_size = 0;
        uint8_t you = 0;
        int32_t join_frame = 0;
        uint32_t player_mask = 0;
    } response_info;
    struct Time {
        uint64_t time = 0;
    } ping, pong;
    struct MsgAck {
        uint32_t message_id = 0;
    } msg_ack;
    struct StartGame {
        uint32_t peers = 0;
        uint32_t sequence = 0;
    } start_game_request, start_game;
    struct EndGame {
        char text[kRelayTextBytes]{};
    } end_game;
    struct ChecksumReport {
        uint32_t frame = 0;
        uint32_t checksum = 0;
    } checksum_report;
    struct Chat {
        uint32_t src = 0;
        uint32_t dest = 0;
        uint32_t sequence = 0;
        char text[kRelayChatBytes]{};
    } chat;
    struct PlayerPrefs {
        uint32_t player = 0;
        uint32_t sequence = 0;
        uint32_t length = 0; // decoded: the bytes actually in data
        uint8_t data[kRelayPrefsMaxBytes]{};
        uint32_t claimed_length = 0; // decoded: the length field as the datagram gave it; not sent
    } player_prefs;
    struct Player {
        uint32_t player = 0;
    } drop_player, player_dropped;
    struct JoinPlayer {
        uint8_t player = 0;
        uint32_t frame = 0;
    } join_player;
    struct Frame {
        uint32_t frame = 0;
    } frame_report, state_requested;
    struct StateResponse {
        uint8_t is_compressed = 0;
        uint8_t num_slices = 0;
        uint8_t slice = 0;
        uint32_t length = 0; // decoded: the bytes actually in data
        uint32_t frame = 0;
        uint32_t generation = 0;
        uint8_t data[kRelaySliceBytes]{};
        // Decoded: the length field as the datagram gave it (0 when the datagram ended before it), so
        // that a receiver can tell a slice that claimed more than it holds; not sent.
        uint32_t claimed_length = 0;
    } state_response;
};

// The kind's name in the log ("request-info" ... "state-response"); null for kind 10 and unknown kinds.
const char* RelayMsgTypeName(uint8_t type);

// True when the datagram starts with the relay magic (8 bytes or more).
bool IsRelayDatagram(const uint8_t* bytes, size_t length);

// Reads a datagram that starts with the magic into *msg, field by field while the datagram holds the
// whole field; it stops at the first that does not fit, leaving that and every later field as it was
// (a fresh record: zero, version 1, 8, 0). An unknown kind reads nothing past the header. A data
// length is kept as the number of bytes actually copied: at most what the datagram holds and the
// field can take (800 preference bytes, 1,000 slice bytes); the length field itself is kept in
// claimed_length.
void DecodeRelayMessage(const uint8_t* bytes, size_t length, RelayMsg* msg);

// Writes the magic, the record's version, kind, id and its kind's fields into out (capacity bytes,
// normally kRelayDatagramBytes), each field only while it fits; data fields carry min(length, cap)
// bytes. The number of bytes written.
size_t EncodeRelayMessage(const RelayMsg& msg, uint8_t* out, size_t capacity);

} // namespace rollback
