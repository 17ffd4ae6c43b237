/*
 * Runs one peer link: the sync handshake, resending of inputs until they are acknowledged, quality
 * measurement and timeouts. A datagram passes from ReceiveDatagram through an optional simulated
 * delay to HandleMessage, which picks a handler by kind; handlers update the link and queue events
 * that the session takes with GetEvent. Outgoing messages go through SendMsg into a queue that
 * PumpSendQueue empties into the socket. Poll drives the retries and timers according to the
 * link's state. Init must come before Synchronize, and inputs are sent only once the handshake has
 * made the link Running.
 */
#include "multiplayer/lib/network/udp_proto.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "multiplayer/lib/bitvector.h"
#include "multiplayer/lib/log.h"
#include "multiplayer/lib/platform.h"

namespace rollback {

namespace {

// A 31-bit field read back with its sign: an acknowledged frame of -1 travels as 0x7FFFFFFF.
int32_t Signed31(int32_t low31) {
    // Moving bit 30 up to bit 31 lets the signed shift copy it back down: 0x7FFFFFFF becomes
    // 0xFFFFFFFE, which is -2, and then -1. A frame such as 100 comes back unchanged.
    return int32_t(uint32_t(low31) << 1) >> 1;
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// "Older than interval": a stored time of 0 counts as never, so it is always older.
bool Elapsed(uint32_t last, uint32_t interval, uint32_t now) {
    // The comparison is strict: with a last time of 1000 and an interval of 200, 1200 is not yet
    // elapsed and 1201 is.
    return last == 0 || last + interval < now;
}

} // namespace

UdpProtocol::UdpProtocol() {
    m_lastReceivedInput.Init(nullptr, 1);
    m_lastSentInput.Init(nullptr, 1);
    m_lastAckedInput.Init(nullptr, 1);
    Reset();
    // Both simulation settings are read once per endpoint, and Reset leaves them alone.
    m_simulatedDelay = EnvInt("ggpo_network_delay");
    m_oopPercent = EnvInt("ggpo_oop_percent");
}

UdpProtocol::~UdpProtocol() {
    m_sendQueue.clear();
    m_recvDelayQueue.clear();
    m_ooPacket = HeldPacket();
}

// The ip goes into the address as given, so it must already be in network byte order, while the
// port is in host order and converted here. The status and join-frame arrays are kept by pointer
// and must outlive the endpoint's use of them; either may be null. Udp is not owned.
void UdpProtocol::Init(Udp* udp, PollList* poll, int32_t queue, uint32_t ip, uint16_t port,
                       ConnectStatus* localStatus, int32_t* joinFrames, int32_t relaySessionValue) {
    m_udp = udp;
    m_queue = queue;
    m_localConnectStatus = localStatus;
    m_joinFrames = joinFrames;
    m_relaySessionValue = relaySessionValue;
    m_peerAddr = sockaddr_in{};
    m_peerAddr.sin_family = AF_INET;
    m_peerAddr.sin_addr.s_addr = ip;
    m_peerAddr.sin_port = htons(port);
    // Zero is excluded because OnSyncRequest reads a remote magic of 0 as "peer not known yet".
    do {
        m_magic = uint16_t(rand());
    } while (m_magic == 0);
    if (poll != nullptr) poll->Add(this);
}

void UdpProtocol::Synchronize() {
    if (m_udp == nullptr) return;
    m_currentState = Syncing;
    // Counts down one per matching sync reply, and the link becomes Running when it reaches zero.
    m_sync.roundtrips_remaining = kNumSyncPackets;
    m_sync.request_seen = 0;
    SendSyncRequest();
}

// Clears the counters, timers, held messages and remembered inputs. The link state, pending
// output, queued events and both magics are left as they are.
void UdpProtocol::Reset() {
    m_sendQueue.clear();
    m_recvDelayQueue.clear();
    m_ooPacket = HeldPacket();
    m_connected = false;
    m_startFrame = -1;
    m_frameAdvantage = 0;
    m_roundTripTime = 0;
    m_packetsSent = 0;
    m_bytesSent = 0;
    m_kbpsSent = 0;
    m_statsStartTime = 0;
    m_localFrameRate = 60;
    m_remoteFrameRate = 60;
    m_localFrameDelay = 0;
    m_remoteFrameDelay = 0;
    m_lastInputTime = 0;
    m_disconnectNotifySent = false;
    m_sendSeq = 0;
    m_recvSeq = 0;
    m_lastSendTime = 0;
    m_lastRecvTime = 0;
    m_lastSyncRequestTime = 0;
    m_shutdownTimeout = 0;
    m_disconnectEventSent = false;
    m_lastReceivedInput.Init(nullptr, 1);
    m_lastSentInput.Init(nullptr, 1);
    m_lastAckedInput.Init(nullptr, 1);
    // A last frame of -1 means that nothing has been received from that player.
    for (ConnectStatus& status : m_peerConnectStatus) status = ConnectStatus{0, -1};
}

bool UdpProtocol::AcceptsMessage(const sockaddr_in& from, const UdpMsg& msg) const {
    if (m_udp == nullptr) return false;
    // Relayed or not, only the peer_addr may speak on this link: the byte-0 routing rule alone would
    // let any host that reaches the port pose as any player.
    if (!SameAddress(from, m_peerAddr)) return false;
    // On a relayed link the low byte of the session field must name this endpoint's queue: a value
    // of 0x0102 is taken by queue 2 and refused by the others.
    if (m_relaySessionValue != 0) return int32_t(msg.hdr.session & 0xFFu) == m_queue;
    return true;
}

bool UdpProtocol::ReceiveDatagram(const sockaddr_in& from, const uint8_t* bytes, int32_t length) {
    if (bytes == nullptr || length < 0) return false;
    // On the heap because the record carries a bits array of 4,096 bytes.
    auto msg = std::make_unique<UdpMsg>();
    if (!ReadPeerMessage(bytes, size_t(length), msg.get())) return false;
    if (!AcceptsMessage(from, *msg)) return false;
    ReceiveMessage(*msg, length);
    return true;
}

int32_t UdpProtocol::SimulatedDelayNow() const {
    const int32_t l = m_simulatedDelay;
    // Spreads the delay from two thirds to just under four thirds of the setting: 90 gives 60 to
    // 119 ms. The setting must be above zero, as the callers check, or the modulo would divide by
    // zero.
    return (l + rand() % l) * 2 / 3;
}

void UdpProtocol::ReceiveMessage(const UdpMsg& msg, int32_t length) {
    if (m_simulatedDelay > 0) {
        DelayedMessage delayed;
        delayed.due_time = NowMs() + uint32_t(SimulatedDelayNow());
        delayed.from = m_peerAddr;
        // Copied because the caller's record is freed as soon as ReceiveDatagram returns.
        delayed.msg = std::make_unique<UdpMsg>(msg);
        delayed.length = length;
        m_recvDelayQueue.push_back(std::move(delayed));
        return;
    }
    HandleMessage(msg, length);
}

void UdpProtocol::HandleMessage(const UdpMsg& msg, int32_t length) {
    using Handler = bool (UdpProtocol::*)(const UdpMsg&, int32_t);
    // Indexed by the kind byte, so the order must match UdpMsgType.
    static constexpr Handler kHandlers[] = {
        &UdpProtocol::OnInvalid,   &UdpProtocol::OnSyncRequest,   &UdpProtocol::OnSyncReply,
        &UdpProtocol::OnInput,     &UdpProtocol::OnQualityReport, &UdpProtocol::OnQualityReply,
        &UdpProtocol::OnKeepAlive, &UdpProtocol::OnInputAck,
    };
    const uint8_t type = msg.hdr.type;
    // Sync messages skip the magic and sequence checks because the peer's magic is learned only
    // from the last sync reply. Until then the other kinds are rejected here.
    if (type != kUdpMsgSyncRequest && type != kUdpMsgSyncReply) {
        if (msg.hdr.magic != m_remoteMagic) {
            LogMsg("recv rejecting", msg);
            return;
        }
        // The 16-bit difference survives wrap-around: 65535 followed by 2 gives 3 and passes,
        // while 10 followed by 8 gives 65534 and is dropped as old. A repeated number gives 0 and
        // passes, so the handlers must tolerate duplicates.
        const uint16_t skipped = uint16_t(msg.hdr.sequence_number - m_recvSeq);
        if (skipped > 0x8000) {
            Log("dropping out of order packet (seq: %d, last seq:%d)\n", msg.hdr.sequence_number, m_recvSeq);
            return;
        }
    }
    // Sync messages move this baseline too, and so do messages that their handler then refuses.
    m_recvSeq = msg.hdr.sequence_number;
    LogMsg("recv", msg);
    if (type >= sizeof kHandlers / sizeof kHandlers[0]) return;
    // Only a message its handler accepts refreshes the receive time that the timeouts in
    // PollRunning are measured from. It also ends an interruption already reported, so each
    // NetworkInterrupted event can be followed by one NetworkResumed.
    if ((this->*kHandlers[type])(msg, length)) {
        m_lastRecvTime = NowMs();
        if (m_disconnectNotifySent && m_currentState == Running) {
            QueueEvent(Event(Event::NetworkResumed));
            m_disconnectNotifySent = false;
        }
    }
}

// Takes the message over, numbers it and queues it. Without simulated delay or reordering it has
// left through the socket by the time this returns. The statistics count it when it is queued, not
// when it leaves, and m_udp must be set because StampAndSend uses it unchecked.
void UdpProtocol::SendMsg(std::unique_ptr<UdpMsg> msg) {
    LogMsg("send", *msg);
    m_packetsSent++;
    m_lastSendTime = NowMs();
    m_bytesSent += int32_t(msg->PacketSize());
    msg->hdr.magic = m_magic;
    // Numbered on entry to the queue, so a packet held back on purpose leaves with its old number
    // and looks out of order to the peer.
    msg->hdr.sequence_number = m_sendSeq++;
    QueueEntry entry;
    entry.queue_time = m_lastSendTime;
    entry.dest_addr = m_peerAddr;
    entry.msg = std::move(msg);
    m_sendQueue.push_back(std::move(entry));
    PumpSendQueue();
}

void UdpProtocol::StampAndSend(UdpMsg* msg, const sockaddr_in& to) {
    // Bytes 0 to 4 are the relay's routing: written as the message leaves, after any holding back.
    msg->hdr.session = uint32_t(m_relaySessionValue);
    msg->hdr.queue = uint8_t(m_queue);
    // Sized for the header, the input body and a full bits array, so any message that passes
    // PayloadSize's check fits.
    uint8_t bytes[kUdpMsgBufferBytes];
    const size_t length = WritePeerMessage(*msg, bytes, sizeof bytes);
    m_udp->SendTo(bytes, int32_t(length), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void UdpProtocol::PumpSendQueue() {
    while (!m_sendQueue.empty()) {
        QueueEntry& entry = m_sendQueue.front();
        if (m_simulatedDelay > 0) {
            // The delay is drawn afresh at each attempt, but a front entry that is not due stops
            // the loop, so later messages cannot overtake it.
            if (NowMs() < entry.queue_time + uint32_t(SimulatedDelayNow())) break;
        }
        // Holds back at most one packet at a time; while one is held, the rest go out normally and
        // so overtake it.
        if (m_oopPercent > 0 && m_ooPacket.msg == nullptr && rand() % 100 < m_oopPercent) {
            // A negative ggpo_network_delay means none: it must not make the range empty or negative.
            const int64_t range = int64_t(std::max(m_simulatedDelay, 0)) * 10 + 1000;
            // With a delay setting of 100 the range is 2000, so the packet is held for 0 to 1999
            // ms. The cap keeps the result within an int32_t.
            const int32_t delay = int32_t(rand() % std::min<int64_t>(range, INT32_MAX));
            Log("creating rogue oop (seq: %d  delay: %d)\n", entry.msg->hdr.sequence_number, delay);
            m_ooPacket.send_time = NowMs() + uint32_t(delay);
            m_ooPacket.msg = std::move(entry.msg);
            m_ooPacket.dest_addr = entry.dest_addr;
        } else {
            ROLLBACK_ASSERT(entry.dest_addr.sin_addr.s_addr);
            StampAndSend(entry.msg.get(), entry.dest_addr);
        }
        // Needed on both paths: a packet that was held back has moved out of its entry and left it
        // empty.
        m_sendQueue.pop_front();
    }
    if (m_ooPacket.msg != nullptr && m_ooPacket.send_time < NowMs()) {
        Log("sending rogue oop!");
        StampAndSend(m_ooPacket.msg.get(), m_ooPacket.dest_addr);
        m_ooPacket = HeldPacket();
    }
}

void UdpProtocol::SendSyncRequest() {
    // A new random for each request means that a reply to an earlier, already repeated request no
    // longer matches in OnSyncReply.
    m_sync.random = uint32_t(rand() & 0xFFFF);
    auto msg = std::make_unique<UdpMsg>(kUdpMsgSyncRequest);
    msg->sync_request.sync_random = m_sync.random;
    m_lastSyncRequestTime = NowMs();
    SendMsg(std::move(msg));
}

// Inputs from before the start frame, or offered while the link is not Running, are dropped
// silently. An accepted one goes out together with all earlier unacknowledged inputs of its run,
// so a lost datagram is made good by the next.
void UdpProtocol::SendInput(const GameInput& input) {
    if (m_udp == nullptr || m_currentState != Running || input.frame < m_startFrame) return;
    m_advantageWindow.RecordFrame(input, m_frameAdvantage);
    m_pendingOutput.push_back(input);
    SendPendingOutput();
}

// Encodes the pending run as differences: the first input against the last acknowledged one, each
// later input against its predecessor. With nothing pending the message still carries the
// acknowledgement and the connection status, with num_bits 0.
void UdpProtocol::SendPendingOutput() {
    auto msg = std::make_unique<UdpMsg>(kUdpMsgInput);
    UdpMsg::Input& in = msg->input;
    in.ack_generation = m_lastReceivedInput.generation;
    in.ack_frame = m_lastReceivedInput.frame;
    in.disconnect_request = m_currentState == Disconnected;
    if (!m_pendingOutput.empty()) {
        const GameInput& first = m_pendingOutput.front();
        GameInput base = m_lastAckedInput;
        if (base.frame == -1 || base.generation != first.generation) {
            // A new generation starts from an erased base, and DecodeInputRun erases its copy in
            // the same case. Both sides must start alike or the differences decode to wrong
            // inputs.
            if (base.generation != first.generation) base.Erase();
        } else {
            // Within a generation the run must continue right after the acknowledged input: after
            // frame 41 the first pending frame has to be 42.
            ROLLBACK_ASSERT(base.frame == -1 || base.generation != first.generation ||
                            (base.frame + 1) == first.frame);
        }
        // The decoder makes the same adjustment when its remembered input has another size.
        if (base.size != first.size) {
            base.size = first.size;
            base.Erase();
        }
        in.start_generation = first.generation;
        in.start_frame = first.frame;
        in.input_bytes = uint8_t(first.size);
        BitWriter writer(in.bits, uint64_t(sizeof in.bits) * 8);
        for (const GameInput& pending : m_pendingOutput) {
            // The message names a single start generation, so inputs of a later one wait until
            // these are acknowledged.
            if (pending.generation != first.generation) break;
            pending.Encode(base, &writer);
            m_lastSentInput = pending;
            base = pending;
        }
        // The array has room for 32,768 bits, but the receiver refuses 4,096 or more, so the
        // writer's own limit is not enough.
        ROLLBACK_ASSERT(writer.Offset() < uint32_t(MAX_COMPRESSED_BITS));
        in.num_bits = uint16_t(writer.Offset());
    }
    for (int32_t i = 0; i < UDP_MSG_MAX_PLAYERS; i++) {
        if (m_localConnectStatus == nullptr) break;
        in.peer_status[i].disconnected = m_localConnectStatus[i].Disconnected();
        in.peer_status[i].generation = m_localConnectStatus[i].Generation();
        in.peer_status[i].last_frame = m_localConnectStatus[i].last_frame;
    }
    ROLLBACK_ASSERT(in.num_bits < MAX_COMPRESSED_BITS);
    SendMsg(std::move(msg));
}

void UdpProtocol::SendInputAck() {
    auto msg = std::make_unique<UdpMsg>(kUdpMsgInputAck);
    msg->input_ack.ack_generation = m_lastReceivedInput.generation;
    // Clears bit 31 for the wire, so a frame of -1, nothing received yet, is sent as 0x7FFFFFFF.
    msg->input_ack.ack_frame = int32_t(uint32_t(m_lastReceivedInput.frame) & 0x7FFFFFFFu);
    SendMsg(std::move(msg));
}

bool UdpProtocol::GetEvent(Event* out) {
    // Leaves *out untouched when no event is waiting.
    if (m_eventQueue.empty()) return false;
    *out = m_eventQueue.front();
    m_eventQueue.pop_front();
    return true;
}

void UdpProtocol::QueueEvent(const Event& event) {
    if (event.type == Event::Synchronized) Log("%s (event: Synchronized).\n", "Queuing event");
    m_eventQueue.push_back(event);
}

// Returns true while the player counts as connected; the frame is written either way. The player
// number is used as an index unchecked.
bool UdpProtocol::GetPeerStatus(int32_t player, int32_t* frame) const {
    *frame = m_peerConnectStatus[player].last_frame;
    return !m_peerConnectStatus[player].Disconnected();
}

void UdpProtocol::GetNetworkStats(EndpointStats* stats) const {
    stats->send_queue_len = int32_t(m_pendingOutput.size());
    stats->ping = m_roundTripTime;
    stats->kbps_sent = m_kbpsSent;
    stats->local_frames_behind = m_frameAdvantage;
}

// Estimates how far the local side is ahead of the peer's present frame. With local frame 110,
// last received frame 100, a round trip of 100 ms, a remote rate of 60 and the last input 50 ms
// old, the peer has advanced 100 * 60 / 1000 = 6 frames, so the result is 10 + 3 - 6 = 7.
void UdpProtocol::UpdateFrameAdvantage(int32_t localFrame, int32_t localInputDelay) {
    m_localFrameDelay = localInputDelay;
    // Before the first input there is nothing to extrapolate from, and the previous estimate
    // stays.
    if (m_lastInputTime == 0) return;
    const int32_t halfRtt = m_roundTripTime / 2;
    const uint32_t sinceInput = NowMs() - m_lastInputTime + uint32_t(halfRtt);
    const uint32_t remoteProgress = sinceInput * uint32_t(m_remoteFrameRate) / 1000u;
    m_frameAdvantage =
        (localFrame - m_lastReceivedInput.frame) + (halfRtt * 60) / 1000 - int32_t(remoteProgress);
}

void UdpProtocol::Disconnect() {
    m_connected = false;
    m_currentState = Disconnected;
    // The socket pointer is kept until this deadline, so Poll can still push out queued messages.
    m_shutdownTimeout = NowMs() + kShutdownTimerMs;
}

// Setting the remembered inputs to frame - 1 makes the given frame the next one expected, both
// when decoding and when encoding. The last sync reply puts the received frame back to -1, so the
// value set here for it lasts only when this is called after the handshake.
void UdpProtocol::SetStartFrame(int32_t frame) {
    m_startFrame = frame;
    m_lastReceivedInput.frame = frame - 1;
    m_lastSentInput.frame = frame - 1;
    m_lastAckedInput.frame = frame - 1;
}

// Replaces the whole queue. Inputs of the acknowledged input's generation must continue from its
// frame, or the next SendPendingOutput fails its assert.
void UdpProtocol::SetPendingOutput(const std::vector<GameInput>& inputs) {
    m_pendingOutput.assign(inputs.begin(), inputs.end());
}

void UdpProtocol::ResetPeerStatus(int32_t player) {
    m_peerConnectStatus[player] = ConnectStatus{0, -1};
}

void UdpProtocol::OnNewGeneration(int32_t generation) {
    Log("OnNewGeneration generation: %d.\n", generation);
    m_lastAckedInput.Erase();
    for (auto it = m_pendingOutput.begin(); it != m_pendingOutput.end() && it->generation != generation;) {
        // The generation number is compared with frame numbers: for generation 120, older pending
        // inputs of frames 118 and 119 stay, while 120 and later are discarded. The loop ends at
        // the first input already in the new generation.
        if (it->frame >= generation) {
            Log("Throwing away old generation pending output frame (%d, %d)\n", it->generation, it->frame);
            it = m_pendingOutput.erase(it);
        } else {
            ++it;
        }
    }
}

void UdpProtocol::LogMsg(const char* prefix, const UdpMsg& msg) const {
    switch (msg.hdr.type) {
    case kUdpMsgSyncRequest:
        Log("%s sync-request (%d).\n", prefix, int(msg.sync_request.sync_random));
        break;
    case kUdpMsgSyncReply:
        Log("%s sync-reply (%d).\n", prefix, int(msg.sync_reply.sync_random_echo));
        break;
    case kUdpMsgInput:
        Log("%s game-compressed-input (%d, %d) (+ %d bits).\n", prefix, msg.input.start_generation,
            msg.input.start_frame, int(msg.input.num_bits));
        break;
    case kUdpMsgQualityReport:
        Log("%s quality report.\n", prefix);
        break;
    case kUdpMsgQualityReply:
        Log("%s quality reply.\n", prefix);
        break;
    case kUdpMsgKeepAlive:
        Log("%s keep alive.\n", prefix);
        break;
    case kUdpMsgInputAck:
        Log("%s input ack.\n", prefix);
        break;
    default:
        break;
    }
}

// Fills slot 0 of the handler table; ReadPeerMessage already refuses this kind.
bool UdpProtocol::OnInvalid(const UdpMsg&, int32_t) {
    return false;
}

// Answered while Running as well, because the peer may still be finishing its own round trips
// after this side is done.
bool UdpProtocol::OnSyncRequest(const UdpMsg& msg, int32_t) {
    if (m_currentState == Disconnected) {
        Log("Ignoring sync request as current_state is Disconnected.\n");
        return false;
    }
    if (m_remoteMagic != 0 && msg.hdr.magic != m_remoteMagic) {
        Log("Ignoring sync request from unknown endpoint (%d != %d).\n", msg.hdr.magic, m_remoteMagic);
        return false;
    }
    auto reply = std::make_unique<UdpMsg>(kUdpMsgSyncReply);
    reply->sync_reply.sync_random_echo = msg.sync_request.sync_random;
    SendMsg(std::move(reply));
    // Happens once per Synchronize, so later requests do not each trigger a repeat of our own.
    if (m_sync.request_seen == 0) {
        // Our own request may have crossed the peer's start: repeat it at the next poll.
        m_sync.request_seen = 1;
        m_lastSyncRequestTime = 0;
    }
    return true;
}

bool UdpProtocol::OnSyncReply(const UdpMsg& msg, int32_t) {
    if (m_currentState != Syncing) {
        Log("Ignoring SyncReply while not synching.\n");
        // A late reply changes nothing, but from the known peer it still counts as a sign of life.
        return msg.hdr.magic == m_remoteMagic;
    }
    // The reply belongs to a request that has since been replaced; the retry timer in Poll keeps
    // the handshake going.
    if (msg.sync_reply.sync_random_echo != m_sync.random) {
        Log("sync reply %d != %d.  Keep looking...\n", int(msg.sync_reply.sync_random_echo),
            int(m_sync.random));
        return false;
    }
    if (!m_connected) {
        QueueEvent(Event(Event::Connected));
        m_connected = true;
    }
    Log("Checking sync state (%d round trips remaining).\n", int(m_sync.roundtrips_remaining));
    const uint32_t before = m_sync.roundtrips_remaining--;
    if (m_sync.roundtrips_remaining == 0) {
        Log("Synchronized!\n");
        QueueEvent(Event(Event::Synchronized));
        m_currentState = Running;
        m_lastReceivedInput.frame = -1;
        // From here on HandleMessage accepts the other kinds only with this magic.
        m_remoteMagic = msg.hdr.magic;
    } else {
        Event event(Event::Synchronizing);
        event.synchronizing.total = kNumSyncPackets;
        // Counts finished round trips: the first reply sees before equal to the total and reports
        // 1. The last one reports Synchronized instead, so the count stops one short of the total.
        event.synchronizing.count = kNumSyncPackets + 1 - int32_t(before);
        QueueEvent(event);
        SendSyncRequest();
    }
    return true;
}

void UdpProtocol::MergePeerStatus(const UdpMsg::Input& in) {
    for (int32_t i = 0; i < UDP_MSG_MAX_PLAYERS; i++) {
        ConnectStatus& ours = m_peerConnectStatus[i];
        const UdpConnectStatus& theirs = in.peer_status[i];
        // A player that has not reached its join frame is still joining: a peer's "disconnected"
        // for it only reflects that the peer has not heard from it yet.
        if (m_joinFrames != nullptr && ours.last_frame >= m_joinFrames[i] && theirs.disconnected) {
            ours.SetDisconnected(true);
        }
        // A newer generation replaces the frame even when it is lower: generation 1 at frame 200
        // followed by generation 2 at frame 150 gives 150. Otherwise the frame only moves forward.
        if (theirs.generation > ours.Generation()) {
            ours.SetGeneration(theirs.generation);
            ours.last_frame = theirs.last_frame;
        } else if (theirs.last_frame > ours.last_frame) {
            ours.last_frame = theirs.last_frame;
        }
    }
}

// Decodes the run into a copy of the last received input, which is committed only when the whole
// run fits: a run that is malformed, of the wrong input size, older than what was received or that skips
// frames is refused with a log line and leaves the endpoint as it was.
bool UdpProtocol::DecodeInputRun(const UdpMsg::Input& in, GameInput* out,
                                 std::vector<GameInput>* fresh) const {
    if (in.start_frame < m_startFrame) {
        Log("Refusing input run: start frame %d is before the endpoint's start frame %d.\n", in.start_frame,
            m_startFrame);
        return false;
    }
    // An m_inputSize of 0 turns this check off.
    if (m_inputSize != 0 && in.input_bytes != m_inputSize) {
        Log("Refusing input run: %d input bytes, the session's inputs have %d.\n", int(in.input_bytes),
            m_inputSize);
        return false;
    }
    // A link that starts at a frame (a late join) has nothing before it to fill a gap with: until an
    // input arrives, only a run that holds the start frame itself can be taken.
    if (m_startFrame >= 0 && m_lastReceivedInput.frame < m_startFrame && in.start_frame > m_startFrame) {
        Log("Refusing input run: the link starts at frame %d and its first run at frame %d.\n", m_startFrame,
            in.start_frame);
        return false;
    }
    if (in.start_generation < m_lastReceivedInput.generation) {
        Log("Refusing input run: generation %d is older than the received generation %d.\n",
            in.start_generation, m_lastReceivedInput.generation);
        return false;
    }
    GameInput work = m_lastReceivedInput;
    if (work.size != in.input_bytes) {
        work.size = in.input_bytes;
        work.Erase();
    }
    // Placing the frame just before the run makes its first input count as the next new one.
    if (work.generation != in.start_generation) {
        work.generation = in.start_generation;
        work.frame = in.start_frame - 1;
        work.Erase();
    }
    const int32_t rememberedFrame = work.frame;
    BitReader reader(in.bits, in.num_bits);
    // Counted wide: a run that starts near the largest frame must not wrap its count.
    for (int64_t current = in.start_frame; reader.Offset() < reader.TotalBits(); current++) {
        if (current >= int64_t(INT32_MAX)) {
            Log("Refusing input run: its frames reach the largest frame number.\n");
            return false;
        }
        // Each input is a difference from the one before it, so a missing frame cannot be bridged.
        if (current > int64_t(work.frame) + 1) {
            Log("Refusing input run: frame %d lies beyond the next expected frame %d.\n", int32_t(current),
                work.frame + 1);
            return false;
        }
        // Resent frames must still be read to reach the new ones: with frame 50 held, a run of 48
        // to 53 skips 48 to 50 and yields 51 to 53.
        const bool isNew = current == int64_t(work.frame) + 1;
        if (!work.Decode(&reader, isNew)) {
            Log("Refusing input run: its stream is malformed at frame %d.\n", int32_t(current));
            return false;
        }
        if (isNew) {
            work.frame = int32_t(current);
            // May already hold inputs when a later one is refused; OnInput then discards the list.
            fresh->push_back(work);
        } else {
            Log("Skipping past frame:(%d, %d) current is (%d, %d).\n", in.start_generation, int32_t(current),
                work.generation, work.frame);
        }
    }
    if (work.frame < rememberedFrame) {
        Log("Refusing input run: it would move the last received frame from %d back to %d.\n",
            rememberedFrame, work.frame);
        return false;
    }
    *out = work;
    return true;
}

void UdpProtocol::CommitInputRun(const GameInput& last, const std::vector<GameInput>& fresh) {
    m_lastReceivedInput = last;
    // A run of nothing but known frames leaves the timers alone, so the resend in PollRunning
    // stays on schedule.
    if (!fresh.empty()) {
        const uint32_t now = NowMs();
        m_running.last_input_packet_recv_time = now;
        m_lastInputTime = now;
    }
    // One event per new frame, in frame order, so resent inputs do not reach the session twice.
    for (const GameInput& input : fresh) {
        char description[1024];
        input.Describe(description, sizeof description);
        Log("Sending frame (%d, %d) to queue %d (%s).\n", input.generation, input.frame, m_queue,
            description);
        Event event(Event::Input);
        event.input = input;
        QueueEvent(event);
    }
}

bool UdpProtocol::OnInput(const UdpMsg& msg, int32_t) {
    const UdpMsg::Input& in = msg.input;
    // The run is decoded first, so that a refused message changes nothing at all.
    GameInput last;
    std::vector<GameInput> fresh;
    if (in.num_bits != 0 && !DecodeInputRun(in, &last, &fresh)) return false;
    // Shares its flag with the receive timeout, so Disconnected is queued once whichever comes
    // first. The inputs and the acknowledgement in the same message are still processed below.
    if (in.disconnect_request) {
        if (m_currentState != Disconnected && !m_disconnectEventSent) {
            Log("Disconnecting endpoint on remote request.\n");
            QueueEvent(Event(Event::Disconnected));
            m_disconnectEventSent = true;
        }
    } else {
        MergePeerStatus(in);
    }
    if (in.num_bits != 0) CommitInputRun(last, fresh);
    DropAckedOutput(in.ack_generation, in.ack_frame);
    return true;
}

// An acknowledgement covers everything up to it, generation first and then frame: (2, 10) drops
// (1, 500), (2, 9) and (2, 10) and stops at (2, 11). The last input dropped becomes the base that
// the next run is encoded against.
void UdpProtocol::DropAckedOutput(int32_t ackGeneration, int32_t ackFrame) {
    while (!m_pendingOutput.empty()) {
        const GameInput& oldest = m_pendingOutput.front();
        const bool acked = oldest.generation < ackGeneration ||
                           (oldest.generation == ackGeneration && oldest.frame <= ackFrame);
        if (!acked) break;
        Log("Throwing away acked pending output frame (%d, %d)\n", oldest.generation, oldest.frame);
        m_lastAckedInput = oldest;
        m_pendingOutput.pop_front();
    }
}

bool UdpProtocol::OnInputAck(const UdpMsg& msg, int32_t) {
    // Without the sign, an acknowledgement of -1 would read as frame 2147483647 and drop the
    // generation's whole queue.
    DropAckedOutput(msg.input_ack.ack_generation, Signed31(msg.input_ack.ack_frame));
    return true;
}

bool UdpProtocol::OnQualityReport(const UdpMsg& msg, int32_t) {
    auto reply = std::make_unique<UdpMsg>(kUdpMsgQualityReply);
    // Echoes the peer's own timestamp unchanged, so the two clocks need not agree.
    reply->quality_reply.pong = msg.quality_report.ping;
    SendMsg(std::move(reply));
    // A frame rate is never negative; a negative byte comes from a peer that let a rate above the
    // byte's range wrap, and would make the frame-advantage estimate's progress a huge unsigned value.
    m_remoteFrameRate = std::max<int32_t>(msg.quality_report.frame_rate, 0);
    m_remoteFrameDelay = msg.quality_report.frame_delay;
    return true;
}

bool UdpProtocol::OnQualityReply(const UdpMsg& msg, int32_t) {
    // Both times come from the local clock: a report stamped 5000 and answered at 5080 gives 80
    // ms. Unsigned subtraction stays right across a clock wrap.
    m_roundTripTime = int32_t(NowMs() - msg.quality_reply.pong);
    return true;
}

bool UdpProtocol::OnKeepAlive(const UdpMsg&, int32_t) {
    return true;
}

// Computes averages since the first pass, not over the last interval. The stored rate is in units
// of 1024 bytes per second: 20,480 bytes with headers over 2000 ms give 10.
void UdpProtocol::UpdateNetworkStats() {
    const uint32_t now = NowMs();
    if (m_statsStartTime == 0) m_statsStartTime = now;
    const uint32_t elapsed = now - m_statsStartTime;
    const int32_t totalBytesSent = m_bytesSent + m_packetsSent * kUdpHeaderSize;
    // The first pass has no elapsed time to divide by: it reports no bandwidth rather than an
    // infinite one (whose conversion to an integer would be undefined).
    const float seconds = float(elapsed) / 1000.0f;
    const float bps = elapsed == 0 ? 0.0f : float(totalBytesSent) / seconds;
    const float pps = elapsed == 0 ? 0.0f : float(m_packetsSent) * 1000.0f / float(elapsed);
    const float udpOverhead =
        m_bytesSent == 0 ? 0.0f : 100.0f * float(kUdpHeaderSize * m_packetsSent) / float(m_bytesSent);
    m_kbpsSent = int32_t(bps / 1024);
    Log("Network Stats -- Bandwidth: %.2f KBps   Packets Sent: %5d (%.2f pps)   KB Sent: %.2f    UDP "
        "Overhead: "
        "%.2f %%.\n",
        double(m_kbpsSent), m_packetsSent, double(pps), double(float(totalBytesSent) / 1024.0f),
        double(udpOverhead));
}

void UdpProtocol::PollRunning(uint32_t now) {
    // Measured from the last message that brought new inputs. Resending covers a loss in either
    // direction, since the message carries our acknowledgement as well as the unacknowledged
    // inputs, and restarting the timer limits it to once per interval.
    if (Elapsed(m_running.last_input_packet_recv_time, kRunningRetryIntervalMs, now)) {
        Log("Haven't exchanged packets in a while (last received:%d  last sent:%d).  Resending.\n",
            m_lastReceivedInput.frame, m_lastSentInput.frame);
        SendPendingOutput();
        m_running.last_input_packet_recv_time = now;
    }
    if (Elapsed(m_running.last_quality_report_time, kQualityReportIntervalMs, now)) {
        auto msg = std::make_unique<UdpMsg>(kUdpMsgQualityReport);
        msg->quality_report.ping = NowMs();
        // The measured rate is a full integer and an unpaced session runs well above 127 frames per
        // second: saturate it to the byte rather than let it wrap into a negative or small rate.
        msg->quality_report.frame_rate = int8_t(std::clamp<int32_t>(m_localFrameRate, 0, INT8_MAX));
        msg->quality_report.frame_delay = int8_t(m_localFrameDelay);
        SendMsg(std::move(msg));
        m_running.last_quality_report_time = now;
    }
    if (Elapsed(m_running.last_network_stats_interval, kNetworkStatsIntervalMs, now)) {
        UpdateNetworkStats();
        m_running.last_network_stats_interval = now;
    }
    // Any message sent above has just renewed the send time, so this fires only on an otherwise
    // idle link and keeps the peer's receive timeout from running out.
    if (m_lastSendTime != 0 && m_lastSendTime + kKeepAliveIntervalMs < now) {
        Log("Sending keep alive packet\n");
        SendMsg(std::make_unique<UdpMsg>(kUdpMsgKeepAlive));
    }
    // A disconnect timeout of 0 turns off both checks; an interrupt timeout of 0 turns off only
    // the warning.
    if (m_disconnectTimeout != 0) {
        if (m_interruptTimeout != 0 && !m_disconnectNotifySent && m_lastRecvTime + m_interruptTimeout < now) {
            Log("Endpoint has stopped receiving packets for %d ms.  Sending notification.\n",
                int(m_interruptTimeout));
            Event event(Event::NetworkInterrupted);
            // Tells the session how long remains: with timeouts of 5000 and 750 ms the event says
            // 4250.
            event.network_interrupted.disconnect_timeout = int32_t(m_disconnectTimeout - m_interruptTimeout);
            QueueEvent(event);
            m_disconnectNotifySent = true;
        }
        // Only queues the event; the link stays Running until Disconnect is called.
        if (m_lastRecvTime + m_disconnectTimeout < now && !m_disconnectEventSent) {
            Log("Endpoint has stopped receiving packets for %d ms.  Disconnecting.\n",
                int(m_disconnectTimeout));
            QueueEvent(Event(Event::Disconnected));
            m_disconnectEventSent = true;
        }
    }
}

bool UdpProtocol::Poll() {
    // The endpoint is idle before Init and again after shutdown has cleared the pointer.
    if (m_udp == nullptr) return true;
    // Delays are random, but only the front is tested, so delayed messages are handled in the
    // order they arrived.
    while (!m_recvDelayQueue.empty() && m_recvDelayQueue.front().due_time <= NowMs()) {
        DelayedMessage delayed = std::move(m_recvDelayQueue.front());
        m_recvDelayQueue.pop_front();
        HandleMessage(*delayed.msg, delayed.length);
        if (m_udp == nullptr) return true;
    }
    PumpSendQueue();
    const uint32_t now = NowMs();
    switch (m_currentState) {
    case Syncing:
        if (m_lastSyncRequestTime + kSyncRetryIntervalMs < now) {
            Log("No luck syncing after %d ms... Re-queueing sync packet.\n", int(kSyncRetryIntervalMs));
            SendSyncRequest();
        }
        break;
    case Synchronized:
        Log("Synchronized.\n");
        break;
    case Running:
        PollRunning(now);
        break;
    case Disconnected:
        // With the pointer cleared, AcceptsMessage refuses whatever still arrives, and Synchronize
        // and SendInput do nothing.
        if (m_shutdownTimeout < now) {
            Log("Shutting down udp connection.\n");
            m_udp = nullptr;
            m_shutdownTimeout = 0;
        }
        break;
    }
    return true;
}

} // namespace rollback
