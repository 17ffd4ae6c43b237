/*
 * Converts between a RelayMsg record and the bytes of a relay datagram. Both directions run
 * through one template, Body, which walks the fields of the record's kind in wire order; the
 * RelayDecoder or RelayEncoder passed to it decides whether a field is read or written, so one
 * list of fields defines both layouts. DecodeRelayMessage and EncodeRelayMessage handle the header
 * first, because Body picks its case from the type. Decoding does not compare the magic, so a
 * caller asks IsRelayDatagram beforehand.
 */
#include "multiplayer/lib/network/relay_msg.h"

#include <algorithm>
#include <cstring>

#include "multiplayer/lib/network/wire.h"

namespace rollback {

namespace {

// Takes fields from a datagram; each call fails, taking nothing, once the datagram ends.
class RelayDecoder {
public:
    explicit RelayDecoder(WireReader* reader) : m_reader(reader) {}
    // T is deduced from the record's field, so changing a field's declared type in RelayMsg also
    // changes its width on the wire.
    template <class T> bool Int(T& field) { return m_reader->Int(&field); }
    bool Bytes(void* field, size_t width) { return m_reader->Bytes(field, width); }
    bool Text(char* field, size_t width) { return m_reader->Text(field, width); }
    // A data length: the record says 0 until its data is copied, whatever the datagram claims, so that a
    // datagram ending before the data leaves no length without bytes behind it.
    bool Length(uint32_t& length, uint32_t& claimed) {
        if (!m_reader->Int(&m_wireLength)) return false;
        length = 0;
        claimed = m_wireLength;
        return true;
    }
    // The data after its length: min(wire length, cap, what is left) bytes; length becomes their count.
    bool Data(uint8_t* field, uint32_t& length, uint32_t cap) {
        // With a cap of 1000, a claim of 5000 with 600 bytes left copies 600, and with 1100 left
        // copies 1000. Taking the smallest of the three keeps the copy inside both the datagram
        // and the record's array.
        const size_t count = std::min<size_t>({m_wireLength, cap, m_reader->Left()});
        length = uint32_t(count);
        return m_reader->Bytes(field, count);
    }

private:
    WireReader* m_reader;
    // Carries the claimed length from Length to Data, since other fields may lie between them: a
    // state-response has its frame and generation there.
    uint32_t m_wireLength = 0;
};

// Puts fields into a datagram buffer; each call fails, writing nothing, once the buffer is full.
class RelayEncoder {
public:
    explicit RelayEncoder(WireWriter* writer) : m_writer(writer) {}
    template <class T> bool Int(const T& field) { return m_writer->Int(field); }
    bool Bytes(const void* field, size_t width) { return m_writer->Bytes(field, width); }
    // A text is sent at its full width, whatever its string length, so the fields after it keep
    // fixed offsets.
    bool Text(const char* field, size_t width) { return m_writer->Bytes(field, width); }
    bool Length(const uint32_t& length, const uint32_t&) { return m_writer->Int(length); }
    bool Data(const uint8_t* field, const uint32_t& length, uint32_t cap) {
        // The cap keeps the read inside the record's array when length exceeds it; the length
        // field written earlier still holds the uncapped value.
        return m_writer->Bytes(field, std::min(length, cap));
    }

private:
    WireWriter* m_writer;
};

// Every kind's body, field by field in wire order, for both directions: IO is the decoder (Msg a
// RelayMsg) or the encoder (Msg a const RelayMsg). Stops at the first field that does not fit.
template <class IO, class Msg> void Body(IO& io, Msg& m) {
    // The type must already be set: by the header when decoding, by the caller when encoding. Each
    // case discards the result of its && chain because a partial body is accepted: the decoder
    // leaves the remaining fields untouched and the encoder ends up with fewer bytes.
    switch (m.type) {
    case kRelayRequestInfo:
        (void)(io.Int(m.request_info.session) && io.Int(m.request_info.game) &&
               io.Bytes(m.request_info.user_token, sizeof m.request_info.user_token) &&
               io.Int(m.request_info.use_prefs) && io.Int(m.request_info.average_rtt));
        break;
    case kRelayConnectionRejected:
        (void)(io.Int(m.connection_rejected.reason) &&
               io.Text(m.connection_rejected.text, sizeof m.connection_rejected.text));
        break;
    case kRelayResponseInfo:
        (void)(io.Int(m.response_info.room_size) && io.Int(m.response_info.you) &&
               io.Int(m.response_info.join_frame) && io.Int(m.response_info.player_mask));
        break;
    case kRelayPing:
        (void)io.Int(m.ping.time);
        break;
    case kRelayPong:
        (void)io.Int(m.pong.time);
        break;
    case kRelayMsgAck:
        (void)io.Int(m.msg_ack.message_id);
        break;
    case kRelayStartGameRequest:
        (void)(io.Int(m.start_game_request.peers) && io.Int(m.start_game_request.sequence));
        break;
    case kRelayStartGame:
        (void)(io.Int(m.start_game.peers) && io.Int(m.start_game.sequence));
        break;
    case kRelayEndGame:
        (void)io.Text(m.end_game.text, sizeof m.end_game.text);
        break;
    case kRelayChecksumReport:
        (void)(io.Int(m.checksum_report.frame) && io.Int(m.checksum_report.checksum));
        break;
    case kRelayChatMsg:
        (void)(io.Int(m.chat.src) && io.Int(m.chat.dest) && io.Int(m.chat.sequence) &&
               io.Text(m.chat.text, sizeof m.chat.text));
        break;
    case kRelayPlayerPrefs:
        (void)(io.Int(m.player_prefs.player) && io.Int(m.player_prefs.sequence) &&
               io.Length(m.player_prefs.length, m.player_prefs.claimed_length) &&
               io.Data(m.player_prefs.data, m.player_prefs.length, kRelayPrefsMaxBytes));
        break;
    case kRelayDropPlayer:
        (void)io.Int(m.drop_player.player);
        break;
    case kRelayPlayerDropped:
        (void)io.Int(m.player_dropped.player);
        break;
    case kRelayJoinPlayer:
        (void)(io.Int(m.join_player.player) && io.Int(m.join_player.frame));
        break;
    case kRelayFrameReport:
        (void)io.Int(m.frame_report.frame);
        break;
    case kRelayStateRequested:
        (void)io.Int(m.state_requested.frame);
        break;
    // If the datagram ends inside frame or generation, Data is not reached and length stays at the
    // 0 that Length set, while claimed_length keeps the claim. A full slice is the 16 header
    // bytes, 15 of fields and 1000 of data, 1031 in total, which fits in kRelayDatagramBytes.
    case kRelayStateResponse:
        (void)(io.Int(m.state_response.is_compressed) && io.Int(m.state_response.num_slices) &&
               io.Int(m.state_response.slice) &&
               io.Length(m.state_response.length, m.state_response.claimed_length) &&
               io.Int(m.state_response.frame) && io.Int(m.state_response.generation) &&
               io.Data(m.state_response.data, m.state_response.length, kRelaySliceBytes));
        break;
    default: // no body known
        break;
    }
}

// Indexed by the kind's number, so position matters: the null entries hold the places of 0 and 10,
// and a new kind's name must go at its own number.
constexpr const char* kNames[] = {
    nullptr,       "request-info", "connection-rejected", "response-info",  "ping",
    "pong",        "msg-ack",      "start-game-request",  "start-game",     "end-game",
    nullptr,       "chat-msg",     "player-prefs",        "drop-player",    "player-dropped",
    "join-player", "frame-report", "state-requested",     "state-response",
};

} // namespace

const char* RelayMsgTypeName(uint8_t type) {
    // The table ends at 18, so 19 and above give null just as 0 and 10 do; a caller must test for
    // null before printing the name.
    return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : nullptr;
}

bool IsRelayDatagram(const uint8_t* bytes, size_t length) {
    // The length test comes first so that memcmp does not read past a datagram shorter than the
    // magic.
    return length >= sizeof kRelayMagic && memcmp(bytes, kRelayMagic, sizeof kRelayMagic) == 0;
}

void DecodeRelayMessage(const uint8_t* bytes, size_t length, RelayMsg* msg) {
    WireReader reader(bytes, length);
    // Read only to move past the 8 bytes; the value is not looked at.
    uint8_t magic[sizeof kRelayMagic];
    if (!reader.Bytes(magic, sizeof magic) || !reader.Bytes(msg->version, sizeof msg->version) ||
        !reader.Int(&msg->type) || !reader.Int(&msg->message_id)) {
        // Fields read before the end stay set: a 12-byte datagram gives its version and type but
        // leaves message_id and the body as they were.
        return;
    }
    RelayDecoder decoder(&reader);
    Body(decoder, *msg);
}

size_t EncodeRelayMessage(const RelayMsg& msg, uint8_t* out, size_t capacity) {
    WireWriter writer(out, capacity);
    if (writer.Bytes(kRelayMagic, sizeof kRelayMagic) && writer.Bytes(msg.version, sizeof msg.version) &&
        writer.Int(msg.type) && writer.Int(msg.message_id)) {
        RelayEncoder encoder(&writer);
        Body(encoder, msg);
    }
    // Also reached when the buffer filled up early, so the count can be that of a shortened
    // message, with nothing else to signal it.
    return writer.Length();
}

} // namespace rollback
