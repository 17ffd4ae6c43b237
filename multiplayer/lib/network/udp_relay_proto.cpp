/*
 * Talks to the relay service over UDP: it measures the round trip with pings, asks for the
 * session's details, then exchanges chat, preferences, game state and other session messages.
 * Outgoing messages that must arrive wait in a table keyed by message id and are sent again until
 * an acknowledgement removes them. Incoming session messages are acknowledged, filtered for
 * repeats, put in sequence where order matters and turned into events that wait for GetEvent. Poll
 * drives the resends, the timers and the handshake, which goes from New through rounds of ping and
 * pong to Requesting and then Connected.
 */
#include "multiplayer/lib/network/udp_relay_proto.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "multiplayer/lib/log.h"
#include "multiplayer/lib/platform.h"

namespace rollback {

namespace {

// "Not after now" on a wrapping clock.
bool IsDue(uint32_t time, uint32_t now) {
    // Reading the unsigned difference as signed keeps the test right when the millisecond clock
    // wraps: with time 0xFFFFFFFB and now 5 the difference is 10, so it is due. This holds while
    // the two times are less than 2^31 ms apart, about 24 days.
    return int32_t(now - time) >= 0;
}

// A stored time of 0 means never, so it is always long enough ago.
bool Elapsed(uint32_t last, uint32_t interval, uint32_t now) {
    return last == 0 || last + interval < now;
}

// These kinds leave the table after one send instead of waiting for an acknowledgement, just as
// HandleMessage acknowledges none of them when they arrive. They enter the table only as the
// delayed copies SendUnreliable makes; kept there, they would go out again on every pass.
bool DeletedOnceSent(uint8_t type) {
    return type == kRelayPing || type == kRelayPong || type == kRelayMsgAck;
}

void LogRelayMsg(const char* prefix, const RelayMsg& m) {
    switch (m.type) {
    case kRelayRequestInfo:
        Log("%s request-info (%d).\n", prefix, int(m.request_info.session));
        break;
    case kRelayConnectionRejected:
        Log("%s connection-rejected.\n", prefix);
        break;
    case kRelayResponseInfo:
        Log("%s response-info room_size: %d, you: %d.\n", prefix, int(m.response_info.room_size),
            int(m.response_info.you));
        break;
    case kRelayPing:
        Log("%s ping (%d).\n", prefix, int(m.ping.time));
        break;
    case kRelayPong:
        Log("%s pong (%d).\n", prefix, int(m.pong.time));
        break;
    case kRelayMsgAck:
        Log("%s msg-ack (%d).\n", prefix, int(m.msg_ack.message_id));
        break;
    case kRelayStartGameRequest:
        Log("%s start-game-request (peers: %d).\n", prefix, int(m.start_game_request.peers));
        break;
    case kRelayStartGame:
        Log("%s start-game (peers: %d).\n", prefix, int(m.start_game.peers));
        break;
    case kRelayEndGame:
        Log("%s end-game (message: %s).\n", prefix, m.end_game.text);
        break;
    case kRelayChatMsg:
        Log("%s chat-msg (content: %s, src: %d, dest: %d).\n", prefix, m.chat.text, int(m.chat.src),
            int(m.chat.dest));
        break;
    case kRelayPlayerPrefs:
        Log("%s player-prefs (player: %d, length: %d).\n", prefix, int(m.player_prefs.player),
            int(m.player_prefs.length));
        break;
    case kRelayDropPlayer:
        Log("%s drop-player (player: %d).\n", prefix, int(m.drop_player.player));
        break;
    case kRelayPlayerDropped:
        Log("%s player-dropped (player: %d).\n", prefix, int(m.player_dropped.player));
        break;
    case kRelayJoinPlayer:
        Log("%s join-player (player: %d, frame: %d).\n", prefix, int(m.join_player.player),
            int(m.join_player.frame));
        break;
    case kRelayFrameReport:
        Log("%s frame-report (frame: %d).\n", prefix, int(m.frame_report.frame));
        break;
    case kRelayStateRequested:
        Log("%s state-requested (frame: %d).\n", prefix, int(m.state_requested.frame));
        break;
    case kRelayStateResponse:
        Log("%s state-response (frame: %d, generation: %d, is_compressed: %d, length: %d).\n", prefix,
            int(m.state_response.frame), int(m.state_response.generation),
            int(m.state_response.is_compressed), int(m.state_response.length));
        break;
    default:
        Log("Unknown UdpRelayMsg type: %u.\n", unsigned(m.type));
        break;
    }
}

std::unique_ptr<RelayMsg> NewMsg(uint8_t type) {
    auto msg = std::make_unique<RelayMsg>();
    msg->type = type;
    return msg;
}

// What a refused token may show: its length and last four characters, never the whole of it.
std::string TokenHint(const char* text) {
    const size_t length = strlen(text);
    const size_t shown = std::min<size_t>(length, 4);
    return "(" + std::to_string(length) + " characters, ending \"" + std::string(text + length - shown) +
           "\")";
}

// Returns -1 for a character that is no hexadecimal digit. SetUserToken uses the result without
// testing it, which relies on HasUuidCharacters having passed the text first.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 36 characters, each a hexadecimal digit or a dash; where the dashes stand is checked after.
bool HasUuidCharacters(const char* text) {
    size_t length = 0;
    for (; text[length] != '\0'; length++) {
        // A 37th character ends the scan at once, so an overlong text is not read to its end.
        if (length == 36 || (text[length] != '-' && HexDigit(text[length]) < 0)) return false;
    }
    return length == 36;
}

} // namespace

const char* RelayEvent::Name(int32_t type) {
    static constexpr const char* kNames[] = {
        "kConnected",   "kConnectionRejected",
        "kGameFull",    "kStartGame",
        "kEndGame",     "kNotSupportedProtocolVersion",
        "kChatMsg",     "kPlayerPrefs",
        "kHighLatency", "kDropPlayer",
        "kJoinPlayer",  "kStateRequest",
        "kGameState",
    };
    // The names stand in the order of the enum values, so a new event type needs its name at the
    // matching place. A negative type or one past the table gives the fallback text instead of an
    // index outside the array.
    return type >= 0 && size_t(type) < sizeof kNames / sizeof kNames[0] ? kNames[type] : "unknown event";
}

// Chat and preferences carry their own number; whatever else comes here is read as a start-game
// event. Only these three kinds may therefore go through QueueOrdered.
uint32_t UdpRelayProtocol::OrderedQueue::Later::Sequence(const RelayEvent& e) {
    return e.type == RelayEvent::kChatMsg       ? e.chat.sequence
           : e.type == RelayEvent::kPlayerPrefs ? e.player_prefs.sequence
                                                : e.start_game.sequence;
}

// The heap keeps its greatest element on top, so ordering by "later than" puts the lowest sequence
// number there, which is the one QueueOrdered must look at first.
bool UdpRelayProtocol::OrderedQueue::Later::operator()(const std::shared_ptr<RelayEvent>& a,
                                                       const std::shared_ptr<RelayEvent>& b) const {
    return Sequence(*a) > Sequence(*b);
}

// The relay address is taken in network byte order and stored as it is, while the port comes in
// host order and is converted here. AcceptsMessage compares both in their stored form.
UdpRelayProtocol::UdpRelayProtocol(Udp* udp, uint32_t sessionValue, uint32_t relayIp, uint16_t relayPort,
                                   uint64_t gameValue, uint8_t usePrefs)
    : m_udp(udp), m_sessionValue(sessionValue), m_gameValue(gameValue), m_usePrefs(usePrefs) {
    m_relayAddr.sin_family = AF_INET;
    m_relayAddr.sin_addr.s_addr = relayIp;
    m_relayAddr.sin_port = htons(relayPort);
}

UdpRelayProtocol::~UdpRelayProtocol() = default;

// Pairs the hexadecimal digits into 16 bytes, skipping dashes, so a pair may even span one. Null
// counts as an empty text and is refused. The bytes are gathered in a local array and copied at
// the end, so a refused token leaves the earlier one in place.
int32_t UdpRelayProtocol::SetUserToken(const char* text) {
    if (text == nullptr) text = "";
    if (!HasUuidCharacters(text)) {
        ReportToStandardOutput(
            ("User token should be a valid UUID string. Uuid contains wrong symbols or has "
             "invalid length: " +
             TokenHint(text))
                .c_str());
        return kErrInvalidToken;
    }
    uint8_t bytes[16]{};
    size_t count = 0;
    int high = -1;
    bool tooMany = false;
    for (const char* c = text; *c != '\0'; c++) {
        if (*c == '-') continue;
        const int digit = HexDigit(*c);
        if (high < 0) {
            high = digit;
            continue;
        }
        if (count == sizeof bytes) {
            tooMany = true;
            break;
        }
        // The first digit of a pair is the upper half of the byte: "a" then "f" gives 10 << 4 |
        // 15, which is 175.
        bytes[count++] = uint8_t(high << 4 | digit);
        high = -1;
    }
    if (tooMany || count != sizeof bytes) {
        ReportToStandardOutput(
            ("User token should be a valid UUID string. Wrong format: " + TokenHint(text)).c_str());
        return kErrInvalidToken;
    }
    memcpy(m_userToken, bytes, sizeof bytes);
    return kOk;
}

// Both address and port must be the relay's, so a datagram from another port on the same host is
// not taken.
bool UdpRelayProtocol::AcceptsMessage(const sockaddr_in& from) const {
    return m_udp != nullptr && from.sin_addr.s_addr == m_relayAddr.sin_addr.s_addr &&
           from.sin_port == m_relayAddr.sin_port;
}

// Gives a random delay from about two thirds of the set value up to just under four thirds: with
// 90 the sum runs from 90 to 179 and the result from 60 to 119. The set value must be above zero,
// since it is the divisor of the remainder; the callers test that first.
uint32_t UdpRelayProtocol::SimulatedDelayNow() const {
    const int32_t l = m_simulatedDelay;
    return uint32_t((l + rand() % l) * 2 / 3);
}

// --- Sending ---

uint32_t UdpRelayProtocol::AddToTable(std::unique_ptr<RelayMsg> msg) {
    // The id is both the table key and the number sent with the message, which is how an incoming
    // acknowledgement finds the entry to erase.
    const uint32_t id = m_nextMessageId++;
    msg->message_id = id;
    ROLLBACK_ASSERT(m_msgById.find(msg->message_id) == m_msgById.end());
    TableEntry entry;
    entry.send_time = NowMs();
    // A send time in the future makes ResendPass step over the entry until the simulated delay has
    // passed.
    if (m_simulatedDelay > 0) entry.send_time += SimulatedDelayNow();
    entry.msg = std::move(msg);
    m_msgById.emplace(id, std::move(entry));
    Log("Added msg: %u to _msg_by_id. size: %u.\n", id, unsigned(m_msgById.size()));
    return id;
}

// Stores the message and runs a pass at once, so it goes out now when no delay or chat limit holds
// it back. The same pass also repeats the other due messages in the table. The packet and byte
// counters grow once per message, not once per resend.
void UdpRelayProtocol::SendReliable(std::unique_ptr<RelayMsg> msg) {
    if (m_udp == nullptr) return;
    if (m_msgById.size() >= kMaxUnacknowledged) {
        Log("relay-send of kind %d dropped: %u messages wait for acknowledgement.\n", int(msg->type),
            unsigned(m_msgById.size()));
        return;
    }
    LogRelayMsg("relay-send", *msg);
    m_packetsSent += 1;
    m_bytesSent += kBytesCountedPerMessage;
    AddToTable(std::move(msg));
    ResendPass();
}

// Sends straight away without waiting for an acknowledgement. With no simulated delay nothing is
// kept, so a lost message is not repeated. With one, the immediate message takes the id of its
// copy in the table, so both carry the same number.
void UdpRelayProtocol::SendUnreliable(std::unique_ptr<RelayMsg> msg) {
    if (m_udp == nullptr) return;
    // Under a simulated delay a copy also waits in the table, so that the message goes out once more
    // when the delay has passed.
    if (m_simulatedDelay > 0) msg->message_id = AddToTable(std::make_unique<RelayMsg>(*msg));
    if (msg->type == kRelayMsgAck) LogRelayMsg("relay-send-msg-ack", *msg);
    LogRelayMsg("relay-send-unreliable-msg", *msg);
    m_packetsSent += 1;
    m_bytesSent += kBytesCountedPerMessage;
    SendEncoded(*msg);
}

// Needs a transport; the paths that lead here test m_udp before they send.
void UdpRelayProtocol::SendEncoded(const RelayMsg& msg) {
    uint8_t bytes[kRelayDatagramBytes];
    const size_t length = EncodeRelayMessage(msg, bytes, sizeof bytes);
    m_udp->SendTo(bytes, int32_t(length), 0, reinterpret_cast<const sockaddr*>(&m_relayAddr),
                  sizeof m_relayAddr);
}

// Sends every due entry, apart from chat held back by its interval. The send time is not moved
// forward afterwards, so an entry goes out again on each later pass until HandleMessage erases it
// on acknowledgement.
void UdpRelayProtocol::ResendPass() {
    const uint32_t now = NowMs();
    for (auto it = m_msgById.begin(); it != m_msgById.end();) {
        const RelayMsg& msg = *it->second.msg;
        if (!IsDue(it->second.send_time, now)) {
            ++it;
            continue;
        }
        if (msg.type == kRelayChatMsg) {
            // One chat message per 100 ms; the others in the table still go out on this pass.
            if (m_lastChatSendTime != 0 && now - m_lastChatSendTime < kChatIntervalMs) {
                ++it;
                continue;
            }
            m_lastChatSendTime = now;
        }
        SendEncoded(msg);
        it = DeletedOnceSent(msg.type) ? m_msgById.erase(it) : std::next(it);
    }
}

// During the handshake a ping counts as a round and makes the state wait for its pong. In the
// Connected state it only refreshes the round-trip average, leaving the round count and the state
// alone.
void UdpRelayProtocol::SendPing() {
    auto msg = NewMsg(kRelayPing);
    const uint32_t now = NowMs();
    msg->ping.time = now;
    m_lastPingTime = now;
    if (m_state == kStatePongReceived) {
        m_pingsSent += 1;
        m_state = kStatePingOutstanding;
    }
    SendUnreliable(std::move(msg));
}

void UdpRelayProtocol::SendRequestInfo() {
    auto msg = NewMsg(kRelayRequestInfo);
    msg->request_info.session = m_sessionValue;
    msg->request_info.game = m_gameValue;
    memcpy(msg->request_info.user_token, m_userToken, sizeof m_userToken);
    msg->request_info.use_prefs = m_usePrefs;
    // The ping rounds come before this request so that the average already rests on measured
    // samples; the fraction is cut off, so 41.8 is sent as 41.
    msg->request_info.average_rtt = uint32_t(m_rttAverage);
    SendReliable(std::move(msg));
    m_state = kStateRequesting;
}

// An acknowledgement can be sent unreliably because HandleMessage acknowledges repeats as well: if
// one is lost, the next resend from the relay brings another.
void UdpRelayProtocol::SendMsgAck(uint32_t id) {
    auto msg = NewMsg(kRelayMsgAck);
    msg->msg_ack.message_id = id;
    SendUnreliable(std::move(msg));
}

void UdpRelayProtocol::SendStartGameRequest(uint32_t peers) {
    auto msg = NewMsg(kRelayStartGameRequest);
    msg->start_game_request.peers = peers;
    // Start-game requests and preferences draw from one counter, so they form a single sequence.
    // The receiving side mirrors this by passing both kinds through m_prefsOrder.
    msg->start_game_request.sequence = m_nextPrefsSequence++;
    SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendChecksumReport(uint32_t frame, uint32_t checksum) {
    auto msg = NewMsg(kRelayChecksumReport);
    msg->checksum_report.frame = frame;
    msg->checksum_report.checksum = checksum;
    SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendPlayerDropped(uint32_t player) {
    auto msg = NewMsg(kRelayPlayerDropped);
    msg->player_dropped.player = player;
    SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendFrameReport(uint32_t frame) {
    auto msg = NewMsg(kRelayFrameReport);
    msg->frame_report.frame = frame;
    SendUnreliable(std::move(msg));
}

// Splits the state into numbered slices, each a reliable message of its own, which may arrive in
// any order. An empty state makes no slices and still returns true. True means the size and
// pointer were accepted and says nothing about delivery.
bool UdpRelayProtocol::SendGameState(uint32_t frame, uint32_t generation, const uint8_t* data, uint32_t size,
                                     uint8_t isCompressed) {
    if (size > kMaxStateBytes || (size != 0 && data == nullptr)) {
        Log("relay-send game state of %u bytes refused (at most %u).\n", size, kMaxStateBytes);
        return false;
    }
    // Rounds up: 2500 bytes in slices of 1000 give 3499 / 1000, so 3 slices, while exactly 2000
    // bytes give 2.
    const uint32_t slices = (size + kRelaySliceBytes - 1) / kRelaySliceBytes;
    ROLLBACK_ASSERT(slices < kMaxSlices);
    for (uint32_t i = 0; i < slices; i++) {
        auto msg = NewMsg(kRelayStateResponse);
        RelayMsg::StateResponse& s = msg->state_response;
        s.is_compressed = isCompressed;
        s.num_slices = uint8_t(slices);
        s.slice = uint8_t(i);
        // Only the last slice may be short: for 2500 bytes the lengths are 1000, 1000 and 2500 -
        // 2000 = 500. SliceFits depends on this, because a slice's place is computed from its
        // index alone.
        s.length = i + 1 < slices ? kRelaySliceBytes : size - i * kRelaySliceBytes;
        s.frame = frame;
        s.generation = generation;
        memcpy(s.data, data + size_t(i) * kRelaySliceBytes, s.length);
        SendReliable(std::move(msg));
    }
    return true;
}

void UdpRelayProtocol::SendChat(const char* text, uint32_t dest) {
    auto msg = NewMsg(kRelayChatMsg);
    msg->chat.src = 0xFFFFFFFFu;
    msg->chat.dest = dest;
    msg->chat.sequence = m_nextChatSequence++;
    // Copies at most one byte less than the field holds, so a long text is cut and the last byte,
    // the place of the terminator, is not overwritten.
    if (text != nullptr) strncpy(msg->chat.text, text, sizeof msg->chat.text - 1);
    SendReliable(std::move(msg));
}

// The checks come before a sequence number is drawn, so a refused call leaves no gap in the
// numbering shared with start-game requests.
bool UdpRelayProtocol::SendPlayerPrefs(const uint8_t* data, uint32_t length) {
    if (length > kRelayPrefsMaxBytes || (length != 0 && data == nullptr)) {
        Log("relay-send player-prefs of %u bytes refused (at most %u).\n", length, kRelayPrefsMaxBytes);
        return false;
    }
    auto msg = NewMsg(kRelayPlayerPrefs);
    msg->player_prefs.player = 0xFFFFFFFFu;
    msg->player_prefs.sequence = m_nextPrefsSequence++;
    msg->player_prefs.length = length;
    // An empty block may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length != 0) memcpy(msg->player_prefs.data, data, length);
    SendReliable(std::move(msg));
    return true;
}

// --- Polling ---

bool UdpRelayProtocol::Poll() {
    if (m_udp == nullptr) return true;
    // Only the front is tested, so delayed messages keep their order of arrival even though their
    // delays are random: if the front is due at 150 and the next at 120, both are handled at 150.
    while (!m_recvDelayQueue.empty() && IsDue(m_recvDelayQueue.front().due_time, NowMs())) {
        const std::unique_ptr<RelayMsg> msg = std::move(m_recvDelayQueue.front().msg);
        m_recvDelayQueue.pop_front();
        HandleMessage(*msg);
    }
    ResendPass();
    const uint32_t now = NowMs();
    switch (m_state) {
    case kStateNew:
        m_pingsSent = 0;
        m_pongsReceived = 0;
        // SendPing counts a round only in this state, so it must be set first; otherwise the
        // opening ping would not be counted and its pong not awaited.
        m_state = kStatePongReceived;
        SendPing();
        break;
    case kStatePongReceived:
        // One poll either starts the next ping round or, once enough pings were sent and the last
        // was answered, sends the request. Requesting then needs no timer here, since ResendPass
        // repeats the request until it is acknowledged.
        if (m_pingsSent >= uint32_t(kPingRounds)) {
            SendRequestInfo();
        } else {
            SendPing();
        }
        break;
    case kStatePingOutstanding:
    case kStateRequesting:
        break;
    case kStateConnected:
        if (Elapsed(m_lastPingTime, kConnectedPingIntervalMs, now)) SendPing();
        break;
    }
    // A missing pong discards the finished rounds: the next poll starts at New and clears both
    // counters. The samples behind the round-trip average are kept. A ping sent in this same poll
    // cannot expire here, because now was read before it went out.
    if (m_state == kStatePingOutstanding && m_lastPingTime + kPongTimeoutMs < now) {
        Log("relay: no pong for %u ms, starting over.\n", unsigned(kPongTimeoutMs));
        m_state = kStateNew;
    }
    return true;
}

// --- Receiving ---

void UdpRelayProtocol::ReceiveMessage(const RelayMsg& msg) {
    LogRelayMsg("relay-recv", msg);
    if (m_simulatedDelay > 0) {
        if (m_recvDelayQueue.size() >= kMaxDelayedMessages) {
            Log("relay-recv of kind %d dropped: %u messages wait out the delay.\n", int(msg.type),
                unsigned(m_recvDelayQueue.size()));
            return;
        }
        DelayedMessage delayed;
        delayed.due_time = NowMs() + SimulatedDelayNow();
        // The delayed message is a copy owned by the queue, since the caller's message is only
        // borrowed for this call.
        delayed.msg = std::make_unique<RelayMsg>(msg);
        m_recvDelayQueue.push_back(std::move(delayed));
        return;
    }
    HandleMessage(msg);
}

std::shared_ptr<RelayEvent> UdpRelayProtocol::NewEvent(RelayEvent::Type type) const {
    auto event = std::make_shared<RelayEvent>();
    event->type = type;
    return event;
}

void UdpRelayProtocol::HandleMessage(const RelayMsg& msg) {
    switch (msg.type) {
    // Pings, pongs and acknowledgements return before the acknowledgement below. If
    // acknowledgements were acknowledged in turn, two endpoints doing so would answer each other
    // without end.
    case kRelayPing:
        return;
    case kRelayPong:
        OnPong(msg);
        return;
    case kRelayMsgAck:
        m_msgById.erase(msg.msg_ack.message_id); // an id not in the table changes nothing
        return;
    default:
        break;
    }
    // Acknowledged whatever follows, repeats too: the relay resends until it hears this.
    SendMsgAck(msg.message_id);
    // The insert both tests and records the id, so a resent message is acknowledged again but does
    // not produce a second event.
    if (!m_receivedIds.insert(msg.message_id).second) {
        Log("relay-recv repeat of message %u dropped.\n", unsigned(msg.message_id));
        return;
    }
    m_receivedOrder.push_back(msg.message_id);
    // The set answers whether an id is known and the deque remembers their age, so both must
    // change together. Dropping the oldest id keeps their memory bounded in a long session.
    if (m_receivedOrder.size() > kMaxRememberedIds) {
        m_receivedIds.erase(m_receivedOrder.front());
        m_receivedOrder.pop_front();
    }
    switch (msg.type) {
    case kRelayConnectionRejected:
        OnConnectionRejected(msg);
        break;
    case kRelayResponseInfo:
        // Only the answer to an open request counts. Leaving Requesting right after makes a
        // further response, even under a new message id, unable to queue a second connected event.
        if (m_state != kStateRequesting) break;
        m_state = kStateConnected;
        {
            auto event = NewEvent(RelayEvent::kConnected);
            event->connected.room_size = msg.response_info.room_size;
            event->connected.you = msg.response_info.you;
            event->connected.join_frame = msg.response_info.join_frame;
            event->connected.player_mask = msg.response_info.player_mask;
            QueueEvent(std::move(event));
        }
        break;
    case kRelayStartGame: {
        auto event = NewEvent(RelayEvent::kStartGame);
        event->start_game.peers = msg.start_game.peers;
        event->start_game.sequence = msg.start_game.sequence;
        QueueOrdered(&m_prefsOrder, std::move(event));
        break;
    }
    case kRelayEndGame: {
        auto event = NewEvent(RelayEvent::kEndGame);
        // The size is that of the event's field, so the message's text must be at least as long.
        memcpy(event->end_game.text, msg.end_game.text, sizeof event->end_game.text);
        QueueEvent(std::move(event));
        break;
    }
    case kRelayChatMsg: {
        auto event = NewEvent(RelayEvent::kChatMsg);
        event->chat.src = msg.chat.src;
        event->chat.dest = msg.chat.dest;
        event->chat.sequence = msg.chat.sequence;
        memcpy(event->chat.text, msg.chat.text, sizeof event->chat.text);
        QueueOrdered(&m_chatOrder, std::move(event));
        break;
    }
    case kRelayPlayerPrefs: {
        auto event = NewEvent(RelayEvent::kPlayerPrefs);
        event->player_prefs.player = msg.player_prefs.player;
        event->player_prefs.sequence = msg.player_prefs.sequence;
        // The decoder kept no more than arrived, and never more than 800 bytes.
        event->player_prefs.length = std::min(msg.player_prefs.length, kRelayPrefsMaxBytes);
        memcpy(event->player_prefs.data, msg.player_prefs.data, event->player_prefs.length);
        QueueOrdered(&m_prefsOrder, std::move(event));
        break;
    }
    case kRelayDropPlayer: {
        auto event = NewEvent(RelayEvent::kDropPlayer);
        event->drop_player.player = msg.drop_player.player;
        QueueEvent(std::move(event));
        break;
    }
    case kRelayJoinPlayer: {
        auto event = NewEvent(RelayEvent::kJoinPlayer);
        event->join_player.player = msg.join_player.player;
        event->join_player.frame = msg.join_player.frame;
        QueueEvent(std::move(event));
        break;
    }
    case kRelayStateRequested: {
        auto event = NewEvent(RelayEvent::kStateRequest);
        event->state_request.frame = msg.state_requested.frame;
        QueueEvent(std::move(event));
        break;
    }
    case kRelayStateResponse:
        OnStateResponse(msg);
        break;
    default: // what only the relay receives: no event
        break;
    }
}

void UdpRelayProtocol::OnPong(const RelayMsg& msg) {
    const int32_t sample = int32_t(NowMs() - uint32_t(msg.pong.time));
    const size_t slot = m_rttCount % kRttSamples;
    // Replaces the oldest sample in the running sum, so no loop over the ring is needed: if a slot
    // holding 40 receives 60, the sum grows by 20. This relies on the ring starting at zero, so
    // that unused slots subtract nothing.
    m_rttSum += int64_t(sample) - m_rttRing[slot];
    m_rttRing[slot] = sample;
    m_rttCount += 1;
    // Until the ring is full the divisor is the number of samples so far: after 40 and 60 the
    // average is 100 / 2 = 50.
    m_rttAverage = float(m_rttSum) / float(std::min<uint32_t>(m_rttCount, kRttSamples));
    if (m_state == kStatePingOutstanding) {
        m_pongsReceived += 1;
        m_state = kStatePongReceived;
    }
}

// A rejection also ends the request and moves to Connected, so a later response or second
// rejection is ignored and Poll goes on with its periodic pings. The backend learns of the refusal
// only through the event chosen from the reason.
void UdpRelayProtocol::OnConnectionRejected(const RelayMsg& msg) {
    if (m_state != kStateRequesting) return;
    m_state = kStateConnected;
    const uint8_t reason = msg.connection_rejected.reason;
    std::shared_ptr<RelayEvent> event;
    switch (reason) {
    case 4:
        event = NewEvent(RelayEvent::kNotSupportedProtocolVersion);
        event->not_supported.code = 4;
        // Here the size is that of the message's text, so the event's field must be at least as
        // large.
        memcpy(event->not_supported.text, msg.connection_rejected.text, sizeof msg.connection_rejected.text);
        break;
    case 6:
        event = NewEvent(RelayEvent::kHighLatency);
        break;
    case 2:
    case 3:
    case 5:
        event = NewEvent(RelayEvent::kConnectionRejected);
        break;
    default:
        event = NewEvent(RelayEvent::kGameFull);
        break;
    }
    QueueEvent(std::move(event));
}

// Tests a slice before OnStateResponse changes anything, so a refused one can neither start an
// assembly nor disturb a running one. The frame and slice count are compared only once a first
// slice has set them; a frame of -1 means none has.
bool UdpRelayProtocol::SliceFits(const RelayMsg::StateResponse& s) const {
    const char* wrong = nullptr;
    if (s.claimed_length > kRelaySliceBytes || s.claimed_length != s.length) {
        wrong = "its length is more than 1,000 or than the bytes it holds";
    } else if (s.length == 0) {
        wrong = "it holds no bytes";
    } else if (s.slice >= s.num_slices) {
        wrong = "its index is not below its slice count";
    } else if (s.slice + 1u < s.num_slices && s.length != kRelaySliceBytes) {
        wrong = "a slice before the last is short of 1,000 bytes";
    } else if (m_waitingGameStateFrame != -1 && int32_t(s.frame) != m_waitingGameStateFrame) {
        wrong = "it belongs to another frame than the state being assembled";
    } else if (m_waitingGameStateFrame != -1 && s.num_slices != m_armedSlices) {
        wrong = "its slice count differs from the state being assembled";
    }
    if (wrong == nullptr) return true;
    Log("relay-recv state-response slice %d of frame %d dropped: %s.\n", int(s.slice), int(s.frame), wrong);
    return false;
}

// The first accepted slice fixes the frame and slice count and marks every slice as missing; each
// later one clears its mark and is copied to its place. When the count is complete the whole state
// becomes one event.
void UdpRelayProtocol::OnStateResponse(const RelayMsg& msg) {
    const RelayMsg::StateResponse& s = msg.state_response;
    if (!SliceFits(s)) return;
    if (m_waitingGameStateFrame == -1) {
        m_waitingGameStateFrame = int32_t(s.frame);
        m_armedSlices = s.num_slices;
        m_slicesReceived = 0;
        m_stateLength = 0;
        m_missingSlices.reset();
        for (uint32_t i = 0; i < m_armedSlices; i++) m_missingSlices.set(i);
        // Sized for full slices, so any slice can be copied to its place whatever the order of
        // arrival. Three slices reserve 3000 bytes.
        m_stateBytes.assign(size_t(m_armedSlices) * kRelaySliceBytes, 0);
    }
    if (!m_missingSlices.test(s.slice)) return; // a repeat
    m_missingSlices.reset(s.slice);
    memcpy(m_stateBytes.data() + size_t(s.slice) * kRelaySliceBytes, s.data, s.length);
    m_stateLength += s.length;
    m_slicesReceived += 1;
    if (m_slicesReceived != m_armedSlices) return;
    auto event = NewEvent(RelayEvent::kGameState);
    event->game_state.is_compressed = s.is_compressed;
    event->game_state.generation = s.generation;
    event->game_state.frame = s.frame;
    event->game_state.length = m_stateLength;
    // Only the bytes received are handed on: slices of 1000, 1000 and 500 give the first 2500
    // bytes, without the unused tail of the last slice.
    event->game_state.data.assign(m_stateBytes.begin(), m_stateBytes.begin() + m_stateLength);
    // The buffer can be released now because no slice is marked missing any more: a late repeat
    // returns at the mask test and does not reach the copy.
    m_stateBytes.clear();
    m_stateBytes.shrink_to_fit();
    QueueEvent(std::move(event));
}

// --- Events ---

void UdpRelayProtocol::QueueEvent(std::shared_ptr<RelayEvent> event) {
    // When the queue is full the new event is dropped and those already waiting keep their places.
    if (m_eventQueue.size() >= kMaxQueuedEvents) {
        Log("relay-event %s dropped: %u events wait for the backend.\n", RelayEvent::Name(event->type),
            unsigned(m_eventQueue.size()));
        return;
    }
    Log("%s (event: %s).\n", "relay-event", RelayEvent::Name(event->type));
    m_eventQueue.push_back(std::move(event));
}

// Holds back events that arrive early and releases them in sequence. With 5 expected, 7 and then 6
// wait in the heap; when 5 arrives all three are queued as 5, 6, 7 and the next expected is 8.
void UdpRelayProtocol::QueueOrdered(OrderedQueue* queue, std::shared_ptr<RelayEvent> event) {
    const uint32_t sequence = OrderedQueue::Later::Sequence(*event);
    if (sequence < queue->expected) return; // delivered already
    // The subtraction cannot wrap, because lower numbers have returned above. The limit stops a
    // number far ahead from waiting in the heap behind a long gap.
    if (sequence - queue->expected > kMaxOrderedAhead || queue->heap.size() >= kMaxOrderedAhead) {
        Log("relay-event %s dropped: sequence %u is too far past the next expected %u.\n",
            RelayEvent::Name(event->type), unsigned(sequence), unsigned(queue->expected));
        return;
    }
    queue->heap.push(std::move(event));
    while (!queue->heap.empty()) {
        std::shared_ptr<RelayEvent> next = queue->heap.top();
        const uint32_t number = OrderedQueue::Later::Sequence(*next);
        if (number > queue->expected) break; // the gap waits for a resend
        // Removed before its number is compared with the expected one, so a second copy of an
        // event just delivered falls out of the heap without being queued again.
        queue->heap.pop();
        if (number == queue->expected) {
            queue->expected += 1;
            QueueEvent(std::move(next));
        }
    }
}

bool UdpRelayProtocol::GetEvent(RelayEvent* out) {
    // With nothing waiting the caller's event is left untouched; otherwise the oldest is moved
    // into it, so large state data is not copied.
    if (m_eventQueue.empty()) return false;
    *out = std::move(*m_eventQueue.front());
    m_eventQueue.pop_front();
    return true;
}

void UdpRelayProtocol::GetNetworkStats(EndpointStats* stats) const {
    // The queue length is the number of table entries, mostly messages waiting for
    // acknowledgement. Ping and frames behind are given as -1, so a reader must not take them for
    // measurements.
    stats->send_queue_len = int32_t(m_msgById.size());
    stats->ping = -1;
    stats->kbps_sent = m_kbps;
    stats->local_frames_behind = -1;
}

} // namespace rollback
