/*
 * Plays a relay server on a loopback UDP socket. Its thread, Run, takes datagrams in and passes
 * them to HandleDatagram, which separates relay messages from peer traffic that is merely
 * forwarded. Messages sent through SendReliable are kept per client and repeated by ResendDue
 * until acknowledged. The test's commands mostly set switches that the handlers consult, many of
 * them for one use only. All of this state is guarded by m_mutex: the commands and Run take it,
 * and the handlers expect it held and must not lock it again.
 */
#include "support/LoopbackRelay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace rollback;

namespace {

// Shortest gap between two sends of an unacknowledged message. Run looks about every 5 ms when
// idle, so a repeat goes out slightly later than this.
constexpr int64_t kRelayResendMs = 30;

// A steady clock, so that a change of the system time neither holds back nor hurries the resends.
int64_t NowRealMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

RelayMsg OfKind(uint8_t type) {
    RelayMsg msg;
    msg.type = type;
    return msg;
}

// Cuts the text to width - 1 bytes and fills the rest with zeros, so the field is always
// terminated: "hello" in a field of 4 becomes "hel" and a zero.
void CopyText(char* field, size_t width, const std::string& text) {
    memset(field, 0, width);
    memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// Lowest byte first, whatever the host's byte order: 01 02 00 00 reads as 513.
uint32_t ReadLe32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

} // namespace

LoopbackRelay::LoopbackRelay(uint8_t roomSize) : m_roomSize(roomSize) {
    // Non-blocking, because Run calls recvfrom until it fails in order to empty the queue; a
    // blocking socket would hang there and never resend or stop.
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (m_fd < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    m_port = ntohs(local.sin_port);
    m_thread = std::thread([this] { Run(); });
}

LoopbackRelay::~LoopbackRelay() {
    // The thread must have ended before the socket it reads is closed.
    Stop();
    if (m_fd >= 0) close(m_fd);
}

void LoopbackRelay::Stop() {
    m_stop = true;
    // After the join the thread is no longer joinable, so the destructor can call Stop again after
    // a test did.
    if (m_thread.joinable()) m_thread.join();
}

void LoopbackRelay::Run() {
    std::vector<uint8_t> buffer(65536);
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // The timeout bounds both the wait for Stop and the delay of a due resend when no traffic
        // comes in.
        poll(&p, 1, 5);
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) break;
            // Locked per datagram rather than around the whole loop, so a test's command can get
            // in between two of them.
            std::lock_guard<std::mutex> lock(m_mutex);
            HandleDatagram(from, buffer.data(), size_t(n));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        ResendDue();
    }
}

// --- Under the lock ---

LoopbackRelay::Client* LoopbackRelay::ClientAt(const sockaddr_in& from) {
    for (Client& c : m_clients) {
        if (SameAddress(c.addr, from)) return &c;
    }
    // A new address gets a record straight away but no player index; that comes from Admit.
    m_clients.emplace_back();
    m_clients.back().addr = from;
    return &m_clients.back();
}

LoopbackRelay::Client* LoopbackRelay::Player(int index) {
    for (Client& c : m_clients) {
        // Clients not yet admitted have a negative index, so the second test keeps a negative
        // argument from finding one of them.
        if (c.index == index && index >= 0) return &c;
    }
    return nullptr;
}

// Used for pongs and acknowledgements, which are not kept for resending. If an acknowledgement is
// lost, the other side's repeat of its message brings a new one.
void LoopbackRelay::SendRaw(const sockaddr_in& to, const RelayMsg& msg) {
    uint8_t bytes[kRelayDatagramBytes];
    const size_t length = EncodeRelayMessage(msg, bytes, sizeof bytes);
    sendto(m_fd, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Takes the message by value because each client has its own run of ids: the same message sent to
// two players may carry different ones.
void LoopbackRelay::SendReliable(Client* client, RelayMsg msg) {
    msg.message_id = client->next_id++;
    Outgoing out;
    out.bytes.resize(kRelayDatagramBytes);
    // The buffer starts at the largest datagram size and is then cut to the encoded length, since
    // these exact bytes are what ResendDue repeats.
    out.bytes.resize(EncodeRelayMessage(msg, out.bytes.data(), out.bytes.size()));
    out.last_send_ms = NowRealMs();
    // The extra copy has the same id, so the receiver can tell it from a new message.
    const int copies = m_repeatNext ? 2 : 1;
    m_repeatNext = false;
    for (int i = 0; i < copies; i++) {
        sendto(m_fd, out.bytes.data(), out.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client->addr),
               sizeof client->addr);
    }
    client->unacked.emplace(msg.message_id, std::move(out));
}

void LoopbackRelay::ResendDue() {
    const int64_t now = NowRealMs();
    for (Client& c : m_clients) {
        for (auto& [id, out] : c.unacked) {
            if (now - out.last_send_ms < kRelayResendMs) continue;
            out.last_send_ms = now;
            sendto(m_fd, out.bytes.data(), out.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&c.addr),
                   sizeof c.addr);
        }
    }
}

void LoopbackRelay::HandleDatagram(const sockaddr_in& from, const uint8_t* bytes, size_t length) {
    // Peer traffic never creates a client record; only relay messages reach ClientAt.
    if (!IsRelayDatagram(bytes, length)) {
        HandlePeer(from, bytes, length);
        return;
    }
    RelayMsg msg;
    DecodeRelayMessage(bytes, length, &msg);
    HandleRelay(ClientAt(from), msg);
}

void LoopbackRelay::HandlePeer(const sockaddr_in& from, const uint8_t* bytes, size_t length) {
    // The header of a peer datagram is the sender's session in four bytes and the destination's
    // player index in the fifth.
    if (length < 5) return;
    const uint32_t session = ReadLe32(bytes);
    Client* sender = nullptr;
    for (Client& c : m_clients) {
        // Address and session must both match an admitted client, so a datagram left over from
        // another session at the same address is dropped.
        if (c.index >= 0 && SameAddress(c.addr, from) && c.session == session) sender = &c;
    }
    Client* dest = Player(bytes[4]);
    if (sender == nullptr || dest == nullptr || dest == sender) return;
    std::vector<uint8_t> out(bytes, bytes + length);
    const uint32_t index = uint32_t(sender->index);
    // The session gives way to the sender's index, lowest byte first: player 2 becomes 02 00 00
    // 00. The fifth byte and the payload go on unchanged, and so does the length.
    for (int i = 0; i < 4; i++) out[size_t(i)] = uint8_t(index >> (8 * i));
    sendto(m_fd, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&dest->addr),
           sizeof dest->addr);
    m_peerForwarded++;
}

// Works in two stages. The first switch deals with messages that need no acknowledgement and drops
// unknown types. What is left is acknowledged, checked for repeats and, from admitted clients
// only, acted on in the second switch.
void LoopbackRelay::HandleRelay(Client* client, const RelayMsg& msg) {
    switch (msg.type) {
    case kRelayPing: {
        if (m_ignorePings > 0) {
            m_ignorePings--;
            return;
        }
        RelayMsg pong = OfKind(kRelayPong);
        pong.pong.time = msg.ping.time;
        SendRaw(client->addr, pong);
        return;
    }
    case kRelayMsgAck:
        if (m_dropNextAck) {
            m_dropNextAck = false;
            // The message stays in unacked, so it is sent again and the client has to cope with
            // the repeat.
            return;
        }
        client->unacked.erase(msg.msg_ack.message_id);
        return;
    case kRelayFrameReport:
        // Id 0 marks a frame report sent without reliability: it is noted but not acknowledged.
        // One with an id takes the longer path below.
        if (msg.message_id == 0) {
            if (client->index >= 0) client->frame_reports.push_back(msg.frame_report.frame);
            return;
        }
        break;
    case kRelayRequestInfo:
    case kRelayStartGameRequest:
    case kRelayChecksumReport:
    case kRelayChatMsg:
    case kRelayPlayerPrefs:
    case kRelayPlayerDropped:
    case kRelayStateResponse:
        break;
    default: // what only a relay sends: not for it
        return;
    }
    // Sent before the check for repeats, since a repeated id may mean that the earlier
    // acknowledgement was lost. Without a new one the client would go on resending, yet the
    // message is acted on once.
    RelayMsg ack = OfKind(kRelayMsgAck);
    ack.msg_ack.message_id = msg.message_id;
    SendRaw(client->addr, ack);
    if (std::find(client->seen_ids.begin(), client->seen_ids.end(), msg.message_id) !=
        client->seen_ids.end()) {
        return;
    }
    client->seen_ids.push_back(msg.message_id);
    // Must precede the test of the index, because this request is what earns a client its index.
    if (msg.type == kRelayRequestInfo) {
        Admit(client, msg);
        return;
    }
    if (client->index < 0) return; // not admitted: nothing to do for it
    switch (msg.type) {
    case kRelayStartGameRequest: {
        client->asked_start = true;
        uint32_t mask = 0;
        bool all = true;
        for (const Client& c : m_clients) {
            if (c.index < 0) continue;
            // One bit per player index: players 0, 1 and 2 give 7.
            mask |= 1u << c.index;
            all = all && c.asked_start;
        }
        // The game starts only when each admitted player has asked; until then the request is just
        // remembered in asked_start.
        if (!all) break;
        m_started = true;
        for (Client& c : m_clients) {
            if (c.index < 0) continue;
            RelayMsg start = OfKind(kRelayStartGame);
            start.start_game.peers = mask;
            // Start and preference messages draw on the same counter, kept for each receiver, so
            // together they form one unbroken sequence for that client.
            start.start_game.sequence = c.prefs_sequence++;
            SendReliable(&c, start);
        }
        break;
    }
    case kRelayChatMsg:
    case kRelayPlayerPrefs:
        for (Client& c : m_clients) {
            // The sender gets no copy of its own message. Counting per receiver therefore leaves
            // no gap in the sequence that a receiver sees.
            if (c.index < 0 || &c == client) continue;
            RelayMsg out = msg;
            if (msg.type == kRelayChatMsg) {
                out.chat.src = uint32_t(client->index);
                out.chat.sequence = c.chat_sequence++;
            } else {
                out.player_prefs.player = uint32_t(client->index);
                out.player_prefs.sequence = c.prefs_sequence++;
            }
            SendReliable(&c, out);
        }
        break;
    case kRelayChecksumReport:
        client->checksums.push_back({msg.checksum_report.frame, msg.checksum_report.checksum});
        break;
    case kRelayFrameReport:
        client->frame_reports.push_back(msg.frame_report.frame);
        break;
    case kRelayStateResponse:
        // Only slice 0 is noted, so a state sent in many slices is listed once.
        if (msg.state_response.slice == 0) client->state_frames.push_back(msg.state_response.frame);
        CarrySlice(client, msg.state_response);
        break;
    default:
        break;
    }
}

void LoopbackRelay::Admit(Client* client, const RelayMsg& msg) {
    // Checked first, so it refuses even a client that already has an index, and a refused newcomer
    // gets none and can ask again.
    if (m_rejectNext) {
        m_rejectNext = false;
        RelayMsg reject = OfKind(kRelayConnectionRejected);
        reject.connection_rejected.reason = m_rejectReason;
        CopyText(reject.connection_rejected.text, sizeof reject.connection_rejected.text, m_rejectText);
        SendReliable(client, reject);
        return;
    }
    if (client->index < 0) {
        if (m_admitted >= m_roomSize) {
            RelayMsg reject = OfKind(kRelayConnectionRejected);
            SendReliable(client, reject);
            return;
        }
        // Indexes are given in the order of admission, from the old value of the count: the first
        // client gets the count before it was raised.
        client->index = m_admitted++;
        client->session = msg.request_info.session;
        // A late join needs both a started game and an earlier LetLateJoin; otherwise the newcomer
        // is answered like the others.
        if (m_started && m_lateJoinAhead >= 0) {
            AdmitLate(client);
            return;
        }
    }
    // A late joiner that asks again gets the frame already fixed for it, without new join messages
    // to the others.
    if (client->joining) {
        AnswerInfo(client, int32_t(m_lastJoinFrame));
        return;
    }
    // The request was acknowledged already, so the client just waits. With a hold of 2 the first
    // request ends here at a count of 1; the second raises it to 2 and both are answered, each
    // with mask 3.
    if (m_admitted < m_holdUntil) return;
    const int32_t joinFrame = m_nextJoinFrame;
    // Used up only when an answer goes out, so a frame set during a hold survives the requests
    // that are kept waiting.
    m_nextJoinFrame = -1;
    if (m_holdUntil == 0) {
        AnswerInfo(client, joinFrame);
        return;
    }
    for (Client& c : m_clients) {
        // Players that were held back are answered now; one answered before is answered again only
        // if it is the one asking.
        if (c.index >= 0 && (!c.answered || &c == client)) AnswerInfo(&c, joinFrame);
    }
}

void LoopbackRelay::AnswerInfo(Client* client, int32_t joinFrame) {
    uint32_t mask = 0;
    for (const Client& c : m_clients) {
        if (c.index >= 0) mask |= 1u << c.index;
    }
    RelayMsg info = OfKind(kRelayResponseInfo);
    info.response_info.room_size = m_roomSize;
    info.response_info.you = uint8_t(client->index);
    info.response_info.join_frame = joinFrame;
    info.response_info.player_mask = mask;
    client->answered = true;
    SendReliable(client, info);
}

// Picks a join frame ahead of the frames the others have reported, tells them of the newcomer,
// answers the newcomer and asks one player for its state at that frame.
void LoopbackRelay::AdmitLate(Client* client) {
    uint32_t highest = 0;
    Client* donor = nullptr;
    for (Client& c : m_clients) {
        if (c.index < 0 || &c == client) continue;
        for (uint32_t frame : c.frame_reports) highest = std::max(highest, frame);
        // The donor is the admitted player with the lowest index, leaving out the newcomer, which
        // has no state to give.
        if (donor == nullptr || c.index < donor->index) donor = &c;
    }
    // If the highest reported frame is 120 and the lead is 30, the join is at frame 150. Without
    // reports it is the lead alone.
    m_lastJoinFrame = int64_t(highest) + m_lateJoinAhead;
    client->joining = true;
    for (Client& c : m_clients) {
        if (c.index < 0 || &c == client) continue;
        RelayMsg join = OfKind(kRelayJoinPlayer);
        join.join_player.player = uint8_t(client->index);
        join.join_player.frame = uint32_t(m_lastJoinFrame);
        SendReliable(&c, join);
    }
    AnswerInfo(client, int32_t(m_lastJoinFrame));
    if (donor != nullptr) {
        RelayMsg request = OfKind(kRelayStateRequested);
        request.state_requested.frame = uint32_t(m_lastJoinFrame);
        SendReliable(donor, request);
    }
}

// Passes one slice of a saved state on to the clients that need it, after applying any reordering
// or foreign slice the test asked for.
void LoopbackRelay::CarrySlice(Client* from, const RelayMsg::StateResponse& slice) {
    std::vector<RelayMsg::StateResponse> toSend;
    if (m_reorderNextState) {
        std::vector<RelayMsg::StateResponse>& held = from->held_slices[slice.frame];
        held.push_back(slice);
        // Slices wait under their frame until all have come. Repeats were already dropped by id in
        // HandleRelay, so the size counts distinct messages.
        if (held.size() < slice.num_slices) return;
        // Reverses the order of arrival: slices that came as 0, 1, 2 leave as 2, 1, 0.
        toSend.assign(held.rbegin(), held.rend());
        from->held_slices.erase(slice.frame);
        // Cleared only now, because every slice of the state has to find the switch still on to be
        // held.
        m_reorderNextState = false;
    } else {
        toSend.push_back(slice);
    }
    if (m_foreignSliceNext) {
        m_foreignSliceNext = false;
        RelayMsg::StateResponse foreign = toSend.front();
        // A copy of the first slice labelled with the next frame goes in second place, between
        // slices of the real state when there are several.
        foreign.frame += 1;
        toSend.insert(toSend.begin() + 1, foreign);
    }
    bool anyJoining = false;
    // If another client is joining, the state is meant for it and the rest are skipped; if none
    // is, all other admitted players get it.
    for (const Client& c : m_clients) anyJoining = anyJoining || (c.index >= 0 && c.joining && &c != from);
    for (Client& c : m_clients) {
        if (c.index < 0 || &c == from || (anyJoining && !c.joining)) continue;
        for (const RelayMsg::StateResponse& s : toSend) {
            RelayMsg out = OfKind(kRelayStateResponse);
            out.state_response = s;
            SendReliable(&c, out);
        }
    }
}

// --- The test's commands ---

void LoopbackRelay::SetNextJoinFrame(int32_t frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextJoinFrame = frame;
}

void LoopbackRelay::RejectNextRequest(uint8_t reason, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rejectNext = true;
    m_rejectReason = reason;
    m_rejectText = text;
}

void LoopbackRelay::SendToPlayer(int to, const RelayMsg& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Does nothing when no admitted client has that index.
    if (Client* client = Player(to)) SendReliable(client, msg);
}

void LoopbackRelay::SendConnectionRejected(int to, uint8_t reason, const std::string& text) {
    RelayMsg msg = OfKind(kRelayConnectionRejected);
    msg.connection_rejected.reason = reason;
    CopyText(msg.connection_rejected.text, sizeof msg.connection_rejected.text, text);
    // SendToPlayer takes the lock itself, so this and the similar commands below build their
    // message without holding it.
    SendToPlayer(to, msg);
}

void LoopbackRelay::SendDropPlayer(int to, uint32_t player) {
    RelayMsg msg = OfKind(kRelayDropPlayer);
    msg.drop_player.player = player;
    SendToPlayer(to, msg);
}

void LoopbackRelay::SendJoinPlayer(int to, uint8_t player, uint32_t frame) {
    RelayMsg msg = OfKind(kRelayJoinPlayer);
    msg.join_player.player = player;
    msg.join_player.frame = frame;
    SendToPlayer(to, msg);
}

void LoopbackRelay::SendStateRequested(int to, uint32_t frame) {
    RelayMsg msg = OfKind(kRelayStateRequested);
    msg.state_requested.frame = frame;
    SendToPlayer(to, msg);
}

void LoopbackRelay::SendEndGame(int to, const std::string& text) {
    RelayMsg msg = OfKind(kRelayEndGame);
    CopyText(msg.end_game.text, sizeof msg.end_game.text, text);
    SendToPlayer(to, msg);
}

void LoopbackRelay::HoldAnswersUntil(int admitted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A hold of 0 means no holding, and Admit then answers only the client that asked.
    m_holdUntil = admitted;
}

void LoopbackRelay::LetLateJoin(uint32_t framesAhead) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lateJoinAhead = int64_t(framesAhead);
}

int64_t LoopbackRelay::LastJoinFrame() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastJoinFrame;
}

void LoopbackRelay::IgnoreNextPings(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces whatever was left of an earlier count instead of adding to it.
    m_ignorePings = count;
}

void LoopbackRelay::DropNextMsgAck() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dropNextAck = true;
}

void LoopbackRelay::RepeatNextMessage() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_repeatNext = true;
}

void LoopbackRelay::ReorderNextState() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reorderNextState = true;
}

void LoopbackRelay::SendForeignSliceInNextState() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_foreignSliceNext = true;
}

int LoopbackRelay::AdmittedCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_admitted;
}

size_t LoopbackRelay::Unacknowledged() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sums over all clients, including refused ones that have yet to acknowledge their rejection.
    size_t count = 0;
    for (const Client& c : m_clients) count += c.unacked.size();
    return count;
}

std::vector<LoopbackRelay::ChecksumReport> LoopbackRelay::Checksums(int player) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Client& c : m_clients) {
        // Returns a copy made under the lock, so the test can read it while the thread goes on
        // adding reports.
        if (c.index == player) return c.checksums;
    }
    return {};
}

std::vector<uint32_t> LoopbackRelay::FrameReports(int player) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Client& c : m_clients) {
        if (c.index == player) return c.frame_reports;
    }
    return {};
}

std::vector<uint32_t> LoopbackRelay::StateFrames(int player) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Client& c : m_clients) {
        if (c.index == player) return c.state_frames;
    }
    return {};
}

uint64_t LoopbackRelay::PeerForwarded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peerForwarded;
}
