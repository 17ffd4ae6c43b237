/*
 * Runs a rollback session between peers whose traffic goes through a relay. The relay's room
 * assignment fixes the number of players and creates one endpoint per slot; until then Poll has
 * little to do but pump the socket. Poll drains the events of the relay, the endpoints and the
 * spectators, and while m_synchronizing is set it goes no further than CheckStart. In a running
 * game the caller repeats AddLocalInput, ReadInputs and AdvanceFrame, and AdvanceFrame polls.
 * m_connectStatus, shared with m_sync and the endpoints, holds each slot's last frame and
 * disconnect flag, and from it and the peers' reports Poll derives the confirmed frame.
 */
#include "multiplayer/lib/backends/p2p.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "multiplayer/lib/log.h"
#include "multiplayer/lib/platform.h"

namespace rollback {

namespace {

// Frames a relay may name: anything from here on is no frame a session reaches.
constexpr int64_t kLastUsableFrame = Peer2PeerBackend::kNoConfirmedFrame - 1;

} // namespace

// Takes the shortest known round trip, halves it and converts it to frames at 60 per second, then
// adds the largest amount by which a peer's own delay falls short of that. Relay 50 ms gives m =
// 100; peers at 80 and 120 ms lower it to 80; 40 * 60 / 1000 is 2 frames. With peer delays of 1
// and 3 the shortfall is 1, so the result is 3. Without peers the relay's time alone decides.
int32_t AutomaticFrameDelay(float relayRoundTripMs, const std::vector<DelayPeer>& connected) {
    int32_t m = int32_t(2.0f * relayRoundTripMs);
    for (const DelayPeer& peer : connected) m = std::min(m, peer.round_trip_ms);
    const int32_t oneWay = (m / 2) * 60 / 1000;
    int32_t extra = 0;
    for (const DelayPeer& peer : connected) extra = std::max(extra, oneWay - peer.remote_frame_delay);
    return oneWay + extra;
}

Peer2PeerBackend::Peer2PeerBackend(SessionListener* listener, int32_t inputSize, uint32_t sessionValue,
                                   uint32_t relayIp, uint16_t relayPort, uint64_t gameValue, bool manualStart,
                                   bool usePrefs)
    : m_listener(listener), m_sync(m_connectStatus), m_inputSize(inputSize), m_sessionValue(sessionValue),
      m_relayIp(relayIp), m_relayPort(relayPort), m_manualStart(manualStart), m_usePrefs(usePrefs) {
    m_udp.Init(0, &m_poll, this);
    // The relay link is made here, before there are any slots: the room size and the local
    // player's place arrive through it later, in SetUpRoom.
    m_relay = std::make_unique<UdpRelayProtocol>(&m_udp, sessionValue, relayIp, relayPort, gameValue,
                                                 uint8_t(usePrefs ? 1 : 0));
    m_poll.Add(m_relay.get());
}

Peer2PeerBackend::~Peer2PeerBackend() = default;

// Answers 0 when the transport behind m_udp is not a UdpSocket, so callers must not take 0 for a
// port.
uint16_t Peer2PeerBackend::LocalPort() const {
    const auto* socket = dynamic_cast<const UdpSocket*>(m_udp.Backend());
    return socket != nullptr ? socket->LocalPort() : 0;
}

// --- Events for the game ---

void Peer2PeerBackend::RaiseEvent(const SessionEvent& event) {
    m_listener->OnEvent(event);
}

void Peer2PeerBackend::RaisePlayerEvent(int32_t code, int32_t player) {
    SessionEvent event;
    event.code = code;
    event.u.connected.player = player; // every one-player event keeps the player first
    RaiseEvent(event);
}

// --- Players ---

int32_t Peer2PeerBackend::AddPlayer(const PlayerInfo& info, int32_t* handle) {
    if (info.type == kPlayerSpectator) {
        if (m_numSpectators == kMaxSpectators) return kErrTooManySpectators;
        // Spectators can join only while the start is pending. CheckStart holds the start back
        // until each of them runs.
        if (!m_synchronizing) return kErrInvalidRequest;
        // Spectators get every player's input of a frame in one input record.
        if (m_numPlayers * m_inputSize > GameInput::kMaxBytes) return kErrInvalidRequest;
        const int32_t index = m_numSpectators++;
        UdpProtocol& endpoint = m_spectators[index];
        // Spectator handles start at kSpectatorBase, which keeps them apart from player slots in
        // the events the game receives.
        endpoint.Init(&m_udp, &m_poll, kSpectatorBase + index, info.ip, info.port, m_connectStatus,
                      m_joinFrames, int32_t(m_sessionValue));
        endpoint.SetDisconnectTimeout(uint32_t(m_disconnectTimeout));
        endpoint.SetInterruptTimeout(uint32_t(m_interruptNotifyTime));
        endpoint.Synchronize();
        if (handle != nullptr) *handle = kSpectatorBase + index;
        return kOk;
    }
    // player_num counts from 1 and slots from 0, so player 3 is slot 2. The check uses
    // m_numPlayers, which SetUpRoom therefore sets before it adds anyone.
    if (info.player_num < 1 || info.player_num > m_numPlayers) return kErrPlayerOutOfRange;
    const int32_t slot = info.player_num - 1;
    if (handle != nullptr) *handle = slot;
    if (info.type == kPlayerRemote) {
        // A remote player puts the session into its waiting phase, in which inputs are refused;
        // CheckStart ends it.
        m_synchronizing = true;
        UdpProtocol& endpoint = m_endpoints[slot];
        endpoint.Init(&m_udp, &m_poll, slot, info.ip, info.port, m_connectStatus, m_joinFrames,
                      int32_t(m_sessionValue));
        endpoint.SetInputSize(m_inputSize);
        endpoint.SetDisconnectTimeout(uint32_t(m_disconnectTimeout));
        endpoint.SetInterruptTimeout(uint32_t(m_interruptNotifyTime));
        endpoint.Synchronize();
    } else {
        m_localPlayer = slot;
        m_isLocal[slot] = true;
    }
    return kOk;
}

// Tells m_sync which slots count at a frame. The comparison with the start frame is strict: an
// endpoint set to start at frame 100 is active from frame 101 on, while a local slot is active at
// any frame.
std::vector<bool> Peer2PeerBackend::PlayerIsActive(int32_t frame) const {
    std::vector<bool> active(size_t(m_numPlayers), false);
    for (int32_t i = 0; i < m_numPlayers; i++) {
        const UdpProtocol& endpoint = m_endpoints[i];
        active[size_t(i)] = m_isLocal[i] || (endpoint.IsRunning() && endpoint.StartFrame() < frame);
    }
    return active;
}

// --- The frame contract ---

int32_t Peer2PeerBackend::AddLocalInput(int32_t handle, const void* bytes, int32_t size) {
    // A rerun takes its inputs from what is already stored, so a new one is refused here, although
    // ReadInputs stays open during a rollback.
    if (m_sync.IsRollingBack()) return kErrInRollback;
    if (m_synchronizing) return kErrNotSynchronized;
    if (!ValidSlot(handle) || !m_isLocal[handle]) return kErrPlayerOutOfRange;
    if (size < 1 || size > m_inputSize || bytes == nullptr) return kErrInvalidRequest;
    // Every input of the session has the session's size: the peers refuse any other.
    GameInput input;
    input.Init(nullptr, m_inputSize);
    // A shorter input is accepted and fills the front of a record of full size.
    memcpy(input.bits, bytes, size_t(size));
    const int32_t frame = m_sync.GetFrameCount();
    std::vector<GameInput> stored;
    // m_sync decides which frames this input lands on, depending on the delay. The call can store
    // nothing, one input or several, so the code below works on the stored list and not on the
    // current frame.
    const int32_t result = m_sync.AddLocalInput(handle, input, PlayerIsActive(frame), &stored);
    if (result != kOk) return result;
    if (!stored.empty()) {
        const GameInput& last = stored.back();
        Log("setting local connect status for local queue %d to (%d, %d).\n", handle, last.generation,
            last.frame);
        // The status takes the newest stored frame, which with an input delay lies ahead of the
        // frame being played. It is updated before the inputs go out, because the endpoints share
        // this table.
        m_connectStatus[handle].SetGeneration(last.generation);
        m_connectStatus[handle].last_frame = last.frame;
        for (const GameInput& one : stored) {
            for (int32_t i = 0; i < m_numPlayers; i++) {
                if (m_endpoints[i].IsRunning()) m_endpoints[i].SendInput(one);
            }
        }
    }
    if (frame % 60 == 0) m_relay->SendFrameReport(uint32_t(m_connectStatus[handle].last_frame));
    return kOk;
}

int32_t Peer2PeerBackend::ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags) {
    // A resimulation reads the frames it reruns whatever phase the session is in: a late joiner
    // runs forward from a received state before it starts.
    const bool rerun = m_sync.IsRollingBack();
    if (m_synchronizing && !rerun) return kErrNotSynchronized;
    if (buffer == nullptr || size < m_numPlayers * m_inputSize) return kErrInvalidRequest;
    // The frame just before a join is a barrier. With a join at frame 200, the read at frame 199
    // fails with kErrNotSyncedOnFrame until m_sync agrees, and the game must not simulate that
    // frame but try again. Reruns skip the check, since they repeat frames that were already let
    // through.
    if (!rerun && m_joinFrameSet.count(m_sync.GetFrameCount() + 1) != 0) {
        const int32_t synced = SyncOnFrame(false);
        if (synced != kOk) return synced;
    }
    const int32_t flags = m_sync.GetFrameInputs(buffer, size);
    if (disconnectFlags != nullptr) *disconnectFlags = flags;
    return kOk;
}

int32_t Peer2PeerBackend::AdvanceFrame() {
    Log("End of frame (%d)...\n", m_sync.GetFrameCount());
    const int32_t next = m_sync.GetFrameCount() + 1;
    // The joiner is announced as the session steps onto the join frame, before the counter moves.
    // Several slots can share one join frame, so all of them are searched before the frame leaves
    // the set.
    if (m_joinFrameSet.count(next) != 0) {
        for (int32_t slot = 0; slot < kMaxPlayers; slot++) {
            if (m_joinFrames[slot] != next) continue;
            SessionEvent event;
            event.code = kEventPlayerJoined;
            event.u.player_joined.player = slot;
            event.u.player_joined.frame = next;
            RaiseEvent(event);
        }
        m_joinFrameSet.erase(next);
    }
    m_sync.AdvanceFrame();
    // Polling after the step lets the network work see the new frame number. When the game
    // advances inside a resimulation, Poll returns before it handles an event.
    Poll();
    return kOk;
}

// Without reset this is just a check, as ReadInputs uses it at a join. With reset a new generation
// has begun: slots still stamped with another generation have their last frame set to the current
// one, and running endpoints are told the new number.
int32_t Peer2PeerBackend::SyncOnFrame(bool reset) {
    const int32_t frame = m_sync.GetFrameCount();
    if (!m_sync.SyncOnFrame(reset, PlayerIsActive(frame))) return kErrNotSyncedOnFrame;
    if (!reset) return kOk;
    const int32_t generation = m_sync.GetGeneration();
    for (int32_t i = 0; i < m_numPlayers; i++) {
        if (!m_endpoints[i].IsRunning()) continue;
        if (m_connectStatus[i].Generation() != generation) m_connectStatus[i].last_frame = frame;
        m_endpoints[i].OnNewGeneration(generation);
    }
    // The generation number serves as a frame number here: checksum reports start again from that
    // frame.
    m_nextChecksumFrame = generation;
    return kOk;
}

// --- Disconnects ---

int32_t Peer2PeerBackend::DisconnectPlayer(int32_t handle) {
    if (!ValidSlot(handle)) return kErrPlayerOutOfRange;
    if (m_connectStatus[handle].Disconnected()) return kErrPlayerDisconnected;
    // When the local player leaves, each endpoint with a transport is cut at the current frame, so
    // DisconnectQueue finds nothing to resimulate. A remote player is cut at the last frame
    // received from it, and the frames played since on guesses are run again.
    if (m_isLocal[handle]) {
        const int32_t frame = m_sync.GetFrameCount();
        Log("Disconnecting local player %d at frame %d by user request.\n", handle,
            m_connectStatus[handle].last_frame);
        for (int32_t i = 0; i < m_numPlayers; i++) {
            if (m_endpoints[i].HasTransport()) DisconnectQueue(i, frame);
        }
    } else {
        Log("Disconnecting queue %d at frame %d by user request.\n", handle,
            m_connectStatus[handle].last_frame);
        DisconnectQueue(handle, m_connectStatus[handle].last_frame);
    }
    return kOk;
}

void Peer2PeerBackend::DisconnectQueue(int32_t queue, int32_t frame) {
    const int32_t current = m_sync.GetFrameCount();
    m_endpoints[queue].Disconnect();
    Log("Changing queue %d local connect status for last frame from %d to %d on disconnect request (current: "
        "%d).\n",
        queue, m_connectStatus[queue].last_frame, frame, current);
    // The slot is marked, with its final frame, before the resimulation below, so that the rerun
    // works with the player already gone.
    m_connectStatus[queue].SetDisconnected(true);
    m_connectStatus[queue].last_frame = frame;
    // Cut at frame 97 while at frame 100, the game is rerun from 97. A cut at the current frame
    // needs no rerun, and a negative frame means the slot never delivered an input.
    if (frame >= 0 && frame < current) {
        Log("adjusting simulation to account for the fact that %d disconnected @ %d.\n", queue, frame);
        m_sync.Resimulate(frame);
        Log("finished adjusting simulation.\n");
    }
    RaisePlayerEvent(kEventDisconnectedFromPeer, queue);
    // A slot that is gone no longer holds up the start, so this may have been the last thing
    // CheckStart was waiting for.
    CheckStart();
}

int32_t Peer2PeerBackend::GetEndpointStats(EndpointStats* out, int32_t handle) {
    if (!ValidSlot(handle)) return kErrPlayerOutOfRange;
    if (out == nullptr) return kErrInvalidRequest;
    *out = EndpointStats{};
    m_endpoints[handle].GetNetworkStats(out);
    return kOk;
}

// --- Settings ---

int32_t Peer2PeerBackend::SetFrameDelay(int32_t delay) {
    // The delay belongs to the local player's queue, which exists once the relay placed us.
    if (m_localPlayer < 0) return kErrInvalidRequest;
    // A negative delay leaves the present one in force; Poll adjusts it at the next frame
    // divisible by 60.
    m_autoFrameDelay = delay < 0;
    if (delay >= 0) m_sync.SetFrameDelay(m_localPlayer, delay);
    return kOk;
}

int32_t Peer2PeerBackend::SetDisconnectTimeout(int32_t ms) {
    // The value is kept as well as applied, because endpoints and spectators added later read it
    // in AddPlayer.
    m_disconnectTimeout = ms;
    for (int32_t i = 0; i < m_numPlayers; i++) {
        if (m_endpoints[i].HasTransport()) m_endpoints[i].SetDisconnectTimeout(uint32_t(ms));
    }
    return kOk;
}

int32_t Peer2PeerBackend::SetInterruptNotifyTime(int32_t ms) {
    m_interruptNotifyTime = ms;
    for (int32_t i = 0; i < m_numPlayers; i++) {
        if (m_endpoints[i].HasTransport()) m_endpoints[i].SetInterruptTimeout(uint32_t(ms));
    }
    return kOk;
}

int32_t Peer2PeerBackend::SetChecksumReports(bool on) {
    m_checksumReports = on;
    return kOk;
}

int32_t Peer2PeerBackend::SetExtraNetworkLatency(int32_t ms) {
    // Applied to the links running now and to the relay; the value is not stored for endpoints
    // that start later.
    for (int32_t i = 0; i < m_numPlayers; i++) {
        if (m_endpoints[i].IsRunning()) m_endpoints[i].SetSimulatedDelay(ms);
    }
    m_relay->SetSimulatedDelay(ms);
    return kOk;
}

int32_t Peer2PeerBackend::SendChat(const char* text, int32_t to) {
    m_relay->SendChat(text, uint32_t(to));
    return kOk;
}

int32_t Peer2PeerBackend::SetRelayToken(const char* token) {
    return m_relay->SetUserToken(token);
}

int32_t Peer2PeerBackend::GetConfirmedFrame() {
    return m_sync.GetLastConfirmedFrame();
}

int32_t Peer2PeerBackend::StartGame() {
    // This is just a request. The session starts when the relay answers with kStartGame, which
    // sets m_gameStarted, so kOk here does not mean that the game runs.
    if (m_synchronizing) m_relay->SendStartGameRequest(ConnectedMask());
    return kOk;
}

int32_t Peer2PeerBackend::SetPlayerPrefs(const void* bytes, int32_t size) {
    if (!m_usePrefs) return kErrInvalidRequest;
    // Once the game runs, preferences are accepted without being sent; the size checks below are
    // not reached then.
    if (!m_synchronizing) return kOk;
    if (size > kPlayerPrefsMaxBytes) return kErrPrefsTooLarge;
    if (size < 0 || (bytes == nullptr && size > 0)) return kErrInvalidRequest;
    m_relay->SendPlayerPrefs(static_cast<const uint8_t*>(bytes), uint32_t(size));
    return kOk;
}

// Names the slots taking part, one bit each: a local slot 0 and a connected slot 2 give 1 + 4 = 5.
// The relay receives this mask with a start request.
uint32_t Peer2PeerBackend::ConnectedMask() const {
    uint32_t mask = 0;
    for (int32_t i = 0; i < m_numPlayers; i++) {
        if (m_isLocal[i] || m_endpoints[i].IsConnected()) mask |= 1u << i;
    }
    return mask;
}

// --- The transport's deliveries ---

void Peer2PeerBackend::OnPeerMessage(const sockaddr_in& from, const uint8_t* bytes, int32_t length) {
    UdpMsg msg;
    if (!ReadPeerMessage(bytes, size_t(std::max(length, 0)), &msg)) return;
    // The player endpoints set up for a room all carry the relay's address, so the sender alone
    // cannot tell them apart and AcceptsMessage gets the message too. The first endpoint to accept
    // takes it; a message nobody accepts is dropped.
    for (int32_t i = 0; i < m_numPlayers; i++) {
        if (m_endpoints[i].AcceptsMessage(from, msg)) {
            m_endpoints[i].ReceiveMessage(msg, length);
            return;
        }
    }
    for (int32_t i = 0; i < m_numSpectators; i++) {
        if (m_spectators[i].AcceptsMessage(from, msg)) {
            m_spectators[i].ReceiveMessage(msg, length);
            return;
        }
    }
}

void Peer2PeerBackend::OnRelayMessage(const sockaddr_in& from, const RelayMsg& msg, int32_t) {
    // Room assignments, drops, joins and game states may come from the relay only.
    if (!m_relay->AcceptsMessage(from)) {
        Log("Dropping relay msg %u from a host that is not the relay.\n", unsigned(msg.message_id));
        return;
    }
    Log("Received relay msg: %u, type: %u.\n", unsigned(msg.message_id), unsigned(msg.type));
    m_relay->ReceiveMessage(msg);
}

// --- Poll ---

int32_t Peer2PeerBackend::Poll() {
    // Before the relay connects there is no room, hence no endpoint event to handle and no frame
    // to confirm.
    if (m_relay->CurrentState() != UdpRelayProtocol::kStateConnected) {
        m_poll.Pump();
        return kOk;
    }
    // Poll is reached again from AdvanceFrame when the game reruns frames. Handling events at that
    // point could start a second resimulation inside the first.
    if (m_sync.IsRollingBack()) return kOk;
    m_poll.Pump();

    // Relay events come first because a room assignment creates the slots that the next loops
    // walk, and a drop or join changes them.
    RelayEvent relayEvent;
    while (m_relay->GetEvent(&relayEvent)) OnRelayEvent(relayEvent);
    UdpProtocol::Event event;
    for (int32_t i = 0; i < m_numPlayers; i++) {
        while (m_endpoints[i].GetEvent(&event)) OnPeerEvent(event, i);
    }
    for (int32_t i = 0; i < m_numSpectators; i++) {
        while (m_spectators[i].GetEvent(&event)) OnSpectatorEvent(event, i);
    }
    // Nothing below runs while the session waits, be it for the first start or for a late joiner.
    if (m_synchronizing) {
        CheckStart();
        return kOk;
    }

    const int32_t frame = m_sync.GetFrameCount();
    if (m_autoFrameDelay && m_localPlayer >= 0 && frame % 60 == 0) {
        std::vector<DelayPeer> connected;
        for (int32_t i = 0; i < m_numPlayers; i++) {
            if (!m_endpoints[i].IsConnected()) continue;
            connected.push_back({m_endpoints[i].RoundTripTime(), m_endpoints[i].RemoteFrameDelay()});
        }
        m_sync.AdjustFrameDelay(m_localPlayer, AutomaticFrameDelay(m_relay->AverageRoundTrip(), connected));
    }
    // Wrong guesses are settled before the steps below, which send saved states and report their
    // checksums to others.
    m_sync.CheckPredictions();
    SendRequestedStates();
    if (frame % 30 == 0) SampleFrameRate();
    const int32_t localDelay = m_localPlayer >= 0 ? m_sync.GetFrameDelay(m_localPlayer) : 0;
    // The frame count and the local delay are what each endpoint needs to work out how far the two
    // sides are apart.
    for (int32_t i = 0; i < m_numPlayers; i++) {
        m_endpoints[i].UpdateFrameAdvantage(m_sync.GetFrameCount(), localDelay);
    }

    // With two players, each peer's word about itself is enough. From three on, peers can hold
    // different amounts of a third player's input, so their reports have to be compared.
    const int32_t total = m_numPlayers < 3 ? ConfirmedFrameTwoPlayers() : ConfirmedFrameManyPlayers();
    ReportChecksums(total);
    Log("last confirmed frame in p2p backend is %d.\n", total);
    // With every slot disconnected nobody confirms anything: no frame to push or to take as confirmed.
    if (total >= 0 && total != kNoConfirmedFrame) {
        PushToSpectators(total);
        Log("setting confirmed frame in sync to %d.\n", total);
        m_sync.SetLastConfirmedFrame(total);
    }
    RecommendTimeSync();
    return kOk;
}

// Measures the frame rate over the time since the previous call: 30 frames in 500 ms give 30 *
// 1000 / 500 = 60. The last ten samples are kept in a ring and their average goes to the
// endpoints.
void Peer2PeerBackend::SampleFrameRate() {
    const int32_t frame = m_sync.GetFrameCount();
    const uint32_t now = NowMs();
    // No sample is taken on the first call, when no frame has passed, or when the clock has not
    // moved, which would divide by zero.
    if (frame > m_fps.last_frame && m_fps.last_frame >= 0 && now != m_fps.last_time) {
        const double sample = double(frame - m_fps.last_frame) * 1000.0 / double(now - m_fps.last_time);
        m_fps.samples[m_fps.count % 10] = int32_t(std::lround(sample));
        m_fps.count++;
    }
    m_fps.last_frame = frame;
    m_fps.last_time = now;
    int64_t sum = 0;
    for (int32_t sample : m_fps.samples) sum += sample;
    // The divisor is ten however many samples were taken, so the average climbs to the real rate
    // during the first ten: three samples of 60 beside seven zeros give 18.
    const int32_t average = int32_t(std::lround(double(sum) / 10.0));
    for (int32_t i = 0; i < m_numPlayers; i++) m_endpoints[i].SetLocalFrameRate(average);
}

// The confirmed frame is the lowest last frame among the slots still connected: 120 and 117 give
// 117. It stays kNoConfirmedFrame when each slot is disconnected, which callers must test for.
int32_t Peer2PeerBackend::ConfirmedFrameTwoPlayers() {
    int32_t total = kNoConfirmedFrame;
    for (int32_t i = 0; i < m_numPlayers; i++) {
        bool queueConnected = true;
        int32_t lastReceived = -1;
        // Endpoint i is asked about slot i, that is, about its own player. A slot without a
        // running endpoint, such as the local one, counts as connected.
        if (m_endpoints[i].IsRunning()) queueConnected = m_endpoints[i].GetPeerStatus(i, &lastReceived);
        if (!m_connectStatus[i].Disconnected()) total = std::min(total, m_connectStatus[i].last_frame);
        Log("  local endp: connected = %d, last_received = %d, total_min_confirmed = %d.\n",
            int(!m_connectStatus[i].Disconnected()), m_connectStatus[i].last_frame, total);
        if (!queueConnected && !m_connectStatus[i].Disconnected()) {
            Log("disconnecting i %d by remote request.\n", i);
            // Before any slot counted, no frame is confirmed: the slot keeps its own last frame.
            DisconnectQueue(i, total == kNoConfirmedFrame ? m_connectStatus[i].last_frame : total);
        }
        Log("  total_min_confirmed = %d.\n", total);
    }
    return total;
}

// A frame is confirmed once we and each running peer hold that frame's input from the slots that
// count. For each slot the lowest report is taken, then the lowest over the slots. If we hold slot
// 2 up to frame 50 and two peers report 48 and 49, slot 2 limits the result to 48.
int32_t Peer2PeerBackend::ConfirmedFrameManyPlayers() {
    int32_t total = kNoConfirmedFrame;
    for (int32_t i = 0; i < m_numPlayers; i++) {
        bool queueConnected = true;
        // kNoConfirmedFrame lies above any usable frame, so the first real value replaces it in
        // std::min.
        int32_t queueMin = kNoConfirmedFrame;
        Log("considering queue %d.\n", i);
        // A slot left out of the game from the start (disconnected before it played a frame) has
        // nothing to confirm: its peers' records of it stay at no frame and would hold every
        // confirmed frame at -1.
        if (m_connectStatus[i].Disconnected() && m_connectStatus[i].last_frame < 0) {
            Log("  queue %d never played: not counted.\n", i);
            continue;
        }
        for (int32_t j = 0; j < m_numPlayers; j++) {
            if (m_endpoints[j].IsRunning()) {
                int32_t lastReceived = -1;
                const bool connected = m_endpoints[j].GetPeerStatus(i, &lastReceived);
                queueConnected = queueConnected && connected;
                queueMin = std::min(queueMin, lastReceived);
                Log("  endpoint %d: connected = %d, last_received = %d, queue_min_confirmed = %d.\n", j,
                    int(connected), lastReceived, queueMin);
            } else {
                Log("  endpoint %d: ignoring... not running.\n", j);
            }
        }
        // Our own record counts only while the slot is connected here; after that the peers'
        // reports decide.
        if (!m_connectStatus[i].Disconnected()) queueMin = std::min(queueMin, m_connectStatus[i].last_frame);
        Log("  local endp: connected = %d, last_received = %d, queue_min_confirmed = %d.\n",
            int(!m_connectStatus[i].Disconnected()), m_connectStatus[i].last_frame, queueMin);
        // A slot that some peer reports as gone no longer limits the confirmed frame; it is cut
        // instead.
        if (queueConnected) {
            total = std::min(total, queueMin);
        } else if (!m_connectStatus[i].Disconnected() || m_connectStatus[i].last_frame > queueMin) {
            Log("disconnecting queue %d by remote request.\n", i);
            DisconnectQueue(i, queueMin);
        }
        Log("  total_min_confirmed = %d.\n", total);
    }
    return total;
}

// Sends at most one report a call, and only for a frame that is both confirmed and saved, since
// the result of an unconfirmed frame may still change.
void Peer2PeerBackend::ReportChecksums(int32_t total) {
    if (!m_checksumReports || total == kNoConfirmedFrame) return;
    if (m_nextChecksumFrame > total || m_nextChecksumFrame > m_sync.GetLastSavedFrame()) return;
    uint32_t checksum = 0;
    if (m_sync.GetSavedFrameChecksum(m_nextChecksumFrame, &checksum)) {
        Log("Report checksum of confirmed frame: %i, checksum: %i.\n", m_nextChecksumFrame,
            int32_t(checksum));
        m_relay->SendChecksumReport(uint32_t(m_nextChecksumFrame), checksum);
    }
    // The first frames of a generation are reported one by one, then each multiple of 60. For
    // generation 0 these are frames 0 to 10, then (10 / 60 + 1) * 60 = 60, then 120. The step is
    // taken even if the checksum was not available, so a missing frame does not block later ones.
    if (m_nextChecksumFrame < m_sync.GetGeneration() + 10) {
        m_nextChecksumFrame++;
    } else {
        m_nextChecksumFrame = (m_nextChecksumFrame / 60 + 1) * 60;
    }
}

void Peer2PeerBackend::PushToSpectators(int32_t total) {
    const int32_t recordBytes = m_numPlayers * m_inputSize;
    if (m_numSpectators == 0 || recordBytes > GameInput::kMaxBytes) return;
    // m_nextSpectatorFrame carries over between calls, so each confirmed frame goes out once and
    // in order, total included.
    for (; m_nextSpectatorFrame <= total; m_nextSpectatorFrame++) {
        Log("pushing frame %d to spectators.\n", m_nextSpectatorFrame);
        GameInput input;
        input.Init(nullptr, recordBytes);
        input.frame = m_nextSpectatorFrame;
        m_sync.GetConfirmedInputs(input.bits, recordBytes, m_nextSpectatorFrame);
        for (int32_t i = 0; i < m_numSpectators; i++) m_spectators[i].SendInput(input);
    }
}

// Advises the game to wait when it runs ahead of its peers. The largest recommendation of the
// running endpoints is used; the game itself has to act on the event.
void Peer2PeerBackend::RecommendTimeSync() {
    const int32_t frame = m_sync.GetFrameCount();
    if (frame <= m_nextTimesyncFrame) return;
    // The pause counts from each check, whether or not it led to advice: checked at frame 300, the
    // next check falls at frame 541.
    m_nextTimesyncFrame = frame + 240;
    int32_t interval = 0;
    for (int32_t i = 0; i < m_numPlayers; i++) {
        if (m_endpoints[i].IsRunning()) interval = std::max(interval, m_endpoints[i].RecommendWaitFrames());
    }
    if (interval <= 0) return;
    SessionEvent event;
    event.code = kEventTimeSync;
    event.u.timesync.frames_ahead = interval;
    RaiseEvent(event);
    m_timesyncFrames += interval;
}

// --- Endpoint events ---

void Peer2PeerBackend::OnEndpointEvent(const UdpProtocol::Event& event, int32_t player) {
    switch (event.type) {
    case UdpProtocol::Event::Connected:
        RaisePlayerEvent(kEventConnectedToPeer, player);
        break;
    case UdpProtocol::Event::Synchronizing: {
        SessionEvent out;
        out.code = kEventSynchronizingWithPeer;
        out.u.synchronizing.player = player;
        out.u.synchronizing.count = event.synchronizing.count;
        out.u.synchronizing.total = event.synchronizing.total;
        RaiseEvent(out);
        break;
    }
    case UdpProtocol::Event::Synchronized:
        RaisePlayerEvent(kEventSynchronizedWithPeer, player);
        // This endpoint may have been the last one the start was waiting for.
        CheckStart();
        break;
    case UdpProtocol::Event::NetworkInterrupted: {
        SessionEvent out;
        out.code = kEventConnectionInterrupted;
        out.u.connection_interrupted.player = player;
        out.u.connection_interrupted.disconnect_timeout = event.network_interrupted.disconnect_timeout;
        RaiseEvent(out);
        break;
    }
    case UdpProtocol::Event::NetworkResumed:
        RaisePlayerEvent(kEventConnectionResumed, player);
        break;
    default:
        break;
    }
}

void Peer2PeerBackend::OnPeerEvent(const UdpProtocol::Event& event, int32_t slot) {
    OnEndpointEvent(event, slot);
    if (event.type == UdpProtocol::Event::Disconnected) {
        // A slot that was already cut makes this return an error, which needs no handling here.
        DisconnectPlayer(slot);
    } else if (event.type == UdpProtocol::Event::Input && !m_connectStatus[slot].Disconnected()) {
        OnRemoteInput(event.input, slot);
    }
}

void Peer2PeerBackend::OnRemoteInput(const GameInput& input, int32_t slot) {
    ConnectStatus& status = m_connectStatus[slot];
    const int32_t currentGeneration = status.Generation();
    // An input of an older generation must continue the slot's frames; anything else is a peer's
    // fault and would corrupt the queue.
    if (input.generation < currentGeneration && input.frame != status.last_frame + 1) {
        Log("Dropping input (%d, %d) of queue %d: an older generation than %d that does not follow frame "
            "%d.\n",
            input.generation, input.frame, slot, currentGeneration, status.last_frame);
        return;
    }
    // The status moves only after m_sync has taken the input. It must not run ahead of the queue,
    // because the confirmed frame is computed from it.
    if (!m_sync.AddRemoteInput(slot, input)) return;
    Log("setting remote connect status for queue %d to %d\n", slot, input.frame);
    status.SetGeneration(input.generation);
    status.last_frame = input.frame;
}

void Peer2PeerBackend::OnSpectatorEvent(const UdpProtocol::Event& event, int32_t index) {
    OnEndpointEvent(event, kSpectatorBase + index);
    // A spectator supplies no input, so losing one closes its link and tells the game, with no
    // queue to cut and no frames to rerun.
    if (event.type == UdpProtocol::Event::Disconnected) {
        m_spectators[index].Disconnect();
        RaisePlayerEvent(kEventDisconnectedFromPeer, kSpectatorBase + index);
    }
}

// --- Relay events ---

void Peer2PeerBackend::OnRelayEvent(const RelayEvent& event) {
    switch (event.type) {
    case RelayEvent::kConnected:
        SetUpRoom(event);
        break;
    case RelayEvent::kConnectionRejected: {
        SessionEvent out;
        out.code = kEventClientVersionUnsupported;
        RaiseEvent(out);
        break;
    }
    case RelayEvent::kGameFull: {
        SessionEvent out;
        out.code = kEventGameFull;
        RaiseEvent(out);
        break;
    }
    case RelayEvent::kStartGame:
        // The mask can be judged only against the slots of a room, so a start that comes before
        // the room is ignored.
        if (!m_initialised) {
            Log("Ignoring start-game before the room is set up.\n");
            break;
        }
        // A repeated start message has no effect once the game runs.
        if (!m_synchronizing) break;
        m_gameStarted = true;
        // Slots the relay does not name are cut first; otherwise CheckStart would keep waiting for
        // them.
        DisconnectMissing(event.start_game.peers);
        CheckStart();
        break;
    case RelayEvent::kEndGame:
        RaiseEvent(SessionEvent::GameEnded(event.end_game.text));
        break;
    case RelayEvent::kNotSupportedProtocolVersion:
        RaiseEvent(
            SessionEvent::ProtocolVersionUnsupported(event.not_supported.code, event.not_supported.text));
        break;
    case RelayEvent::kChatMsg:
        RaiseEvent(SessionEvent::Chat(int32_t(event.chat.src), int32_t(event.chat.dest), event.chat.text));
        break;
    case RelayEvent::kPlayerPrefs:
        // The length is checked before the data is handed on, because the listener reads that many
        // bytes.
        if (!ValidSlot(event.player_prefs.player) || event.player_prefs.length > kRelayPrefsMaxBytes) {
            Log("Ignoring preferences of player %u outside the room.\n", unsigned(event.player_prefs.player));
            break;
        }
        RaiseEvent(SessionEvent::PlayerPrefs(int32_t(event.player_prefs.player), event.player_prefs.data,
                                             int32_t(event.player_prefs.length)));
        break;
    case RelayEvent::kHighLatency: {
        SessionEvent out;
        out.code = kEventLatencyTooHigh;
        RaiseEvent(out);
        break;
    }
    case RelayEvent::kDropPlayer: {
        const uint32_t player = event.drop_player.player;
        if (!ValidSlot(player) || m_isLocal[player]) {
            Log("Ignoring drop of player %u: not a remote slot of the room.\n", unsigned(player));
            break;
        }
        // The relay is told of the drop only if the slot was really reset. ResetSlot refuses in a
        // running game, where a lost player leaves through its endpoint's Disconnected event or
        // the peers' reports.
        if (ResetSlot(int32_t(player))) m_relay->SendPlayerDropped(player);
        break;
    }
    case RelayEvent::kJoinPlayer: {
        const uint32_t player = event.join_player.player;
        const int64_t frame = int64_t(event.join_player.frame);
        if (!ValidSlot(player) || m_isLocal[player]) {
            Log("Ignoring join of player %u: not a remote slot of the room.\n", unsigned(player));
            break;
        }
        if (m_endpoints[player].IsConnected() || m_endpoints[player].IsRunning()) {
            Log("Ignoring join of player %u: its slot is in use.\n", unsigned(player));
            break;
        }
        // The join frame must lie ahead, as ReadInputs and AdvanceFrame look for it one frame
        // before it is reached. The 64-bit comparison refuses a frame too large for int32_t
        // instead of letting it wrap.
        if (frame <= m_sync.GetFrameCount() || frame > kLastUsableFrame) {
            Log("Ignoring join of player %u at frame %lld: not after the current frame %d.\n",
                unsigned(player), static_cast<long long>(frame), m_sync.GetFrameCount());
            break;
        }
        JoinSlot(int32_t(player), int32_t(frame));
        break;
    }
    case RelayEvent::kStateRequest: {
        int32_t frame = int32_t(event.state_request.frame);
        // A negative frame asks for the latest confirmed state; if nothing is confirmed yet, the
        // request is dropped.
        if (frame < 0) frame = m_sync.GetLastConfirmedFrame();
        if (frame < 0) break;
        // The limit is on different frames: asking again for a frame that already waits adds
        // nothing to the set and is let through.
        if (m_stateRequests.size() >= kMaxStateRequests && m_stateRequests.count(frame) == 0) {
            Log("Ignoring the request for the state of frame %d: %u requests wait.\n", frame,
                unsigned(m_stateRequests.size()));
            break;
        }
        m_stateRequests.insert(frame);
        break;
    }
    case RelayEvent::kGameState:
        ReceiveState(event);
        break;
    }
}

void Peer2PeerBackend::SetUpRoom(const RelayEvent& event) {
    const uint32_t roomSize = event.connected.room_size;
    const uint32_t you = event.connected.you;
    const int32_t joinFrame = event.connected.join_frame;
    Log("Delayed Init num_players: %u, local_player: %u.\n", unsigned(roomSize), unsigned(you));
    // A second assignment would wipe the queues and the status of a session already under way.
    if (m_initialised) {
        Log("Ignoring a second room assignment.\n");
        return;
    }
    if (roomSize == 0 || roomSize > uint32_t(kMaxPlayers) || you >= roomSize) {
        Log("Ignoring a room of %u players with the local player at %u.\n", unsigned(roomSize),
            unsigned(you));
        return;
    }
    // A late joiner's queues answer from the join frame on, so it must follow a frame of its own.
    if (joinFrame == 0 || joinFrame > kLastUsableFrame) {
        Log("Ignoring a room joined at frame %d.\n", joinFrame);
        return;
    }
    m_numPlayers = int32_t(roomSize);
    SyncConfig config;
    config.listener = m_listener;
    config.max_prediction_frames = kMaxPredictionFrames;
    config.num_players = m_numPlayers;
    config.input_size = m_inputSize;
    m_sync.Init(config);
    for (int32_t i = 0; i < kMaxPlayers; i++) {
        m_connectStatus[i] = ConnectStatus{};
        m_connectStatus[i].SetGeneration(-1);
        m_connectStatus[i].last_frame = -1;
        m_joinFrames[i] = 0;
    }
    // Each slot, ours included, is first set up as a remote player reached through the relay; our
    // own is turned into the local one below.
    for (int32_t number = 1; number <= m_numPlayers; number++) {
        PlayerInfo info;
        info.type = kPlayerRemote;
        info.player_num = number;
        info.ip = m_relayIp;
        info.port = m_relayPort;
        AddPlayer(info, nullptr);
    }
    // An empty mask says nothing about who is present, so no slot is cut for it.
    if (event.connected.player_mask != 0) DisconnectMissing(event.connected.player_mask);
    m_localPlayer = int32_t(you);
    // Without a transport our own endpoint is passed over by CheckStart, the timeout setters and
    // the statistics.
    m_endpoints[you].DropTransport();
    m_isLocal[you] = true;
    m_sync.SetFrameDelay(m_localPlayer, -1);
    m_initialised = true;

    // A positive join frame means the game is already running elsewhere; a negative one means
    // playing from the beginning. The late joiner counts as started, but m_stateReady keeps
    // CheckStart closed until ReceiveState has loaded a state.
    if (joinFrame > 0) {
        m_gameStarted = true;
        m_stateReady = false;
        m_sync.SetFrameCount(joinFrame);
        m_joinFrames[you] = joinFrame;
        m_joinFrameSet.insert(joinFrame);
        for (int32_t i = 0; i < m_numPlayers; i++) {
            // The players present are treated as if received up to the frame before the join.
            // Joining at 200 sets their last frame to 199, so input 200 is the next one expected.
            if ((event.connected.player_mask & (1u << i)) == 0) continue;
            m_connectStatus[i].last_frame = joinFrame - 1;
            m_sync.StartQueueAtFrame(i, joinFrame - 1);
            m_endpoints[i].SetStartFrame(joinFrame);
        }
        m_nextChecksumFrame = joinFrame + 1;
    }
    SessionEvent out;
    out.code = kEventPlayerAssigned;
    out.u.player_assigned.player = int32_t(you);
    out.u.player_assigned.num_players = m_numPlayers;
    out.u.player_assigned.start_frame = joinFrame;
    // Raised last, when the slots and the local player are in place, so the game may call settings
    // such as SetFrameDelay from its handler.
    RaiseEvent(out);
}

// Cuts the slots whose bit is not set: in a room of four, mask 5 (binary 101) leaves slots 0 and 2
// and cuts 1 and 3. No event is raised and no frame is rerun. The last frame stays -1, by which
// ConfirmedFrameManyPlayers knows to leave the slot out.
void Peer2PeerBackend::DisconnectMissing(uint32_t mask) {
    for (int32_t i = 0; i < m_numPlayers; i++) {
        if ((mask & (1u << i)) != 0 || m_connectStatus[i].Disconnected()) continue;
        // A slot that has played cannot be dropped by a mask: its frames must be resimulated by the
        // disconnect path, which only the peers' own reports take.
        if (m_connectStatus[i].last_frame != -1 || m_isLocal[i]) {
            Log("Ignoring a peer mask without slot %d, which is in play.\n", i);
            continue;
        }
        Log("Disconnecting endpoint: %u.\n", unsigned(i));
        m_endpoints[i].Disconnect();
        m_connectStatus[i].SetDisconnected(true);
    }
}

// Empties a slot so that another player can take it, and starts its endpoint's handshake again.
// Answers false and changes nothing unless the session is waiting.
bool Peer2PeerBackend::ResetSlot(int32_t slot) {
    if (!m_synchronizing) return false;
    m_sync.ResetQueue(slot);
    m_connectStatus[slot] = ConnectStatus{};
    m_connectStatus[slot].SetGeneration(-1);
    m_connectStatus[slot].last_frame = -1;
    const int32_t joinFrame = m_joinFrames[slot];
    bool shared = false;
    // Another slot may be joining at the same frame. If slots 1 and 3 both join at 500, resetting
    // slot 1 must leave 500 in the set, or slot 3 would lose its barrier and its join event.
    for (int32_t i = 0; i < kMaxPlayers; i++) shared = shared || (i != slot && m_joinFrames[i] == joinFrame);
    if (!shared) m_joinFrameSet.erase(joinFrame);
    m_joinFrames[slot] = 0;
    // The peers' earlier reports about this slot are forgotten too. An old "disconnected" would
    // make the confirmed-frame search cut the newcomer at once.
    for (int32_t i = 0; i < m_numPlayers; i++) m_endpoints[i].ResetPeerStatus(slot);
    UdpProtocol& endpoint = m_endpoints[slot];
    endpoint.Reset();
    endpoint.SetTransport(&m_udp);
    endpoint.Synchronize();
    return true;
}

void Peer2PeerBackend::JoinSlot(int32_t slot, int32_t frame) {
    // This must come before ResetSlot, which does nothing in a running session. From here
    // AddLocalInput and ReadInputs answer kErrNotSynchronized, rerun reads apart, until CheckStart
    // lets the game go on.
    m_synchronizing = true; // the running game waits for the newcomer
    ResetSlot(slot);
    // Set after ResetSlot, which puts the last frame back to -1.
    m_connectStatus[slot].last_frame = frame - 1;
    m_joinFrames[slot] = frame;
    m_joinFrameSet.insert(frame);
    m_sync.StartQueueAtFrame(slot, frame - 1);
    m_endpoints[slot].SetStartFrame(frame);
    // With an input delay our inputs are stored some frames ahead, and those already stored went only
    // to the players running then. When the join frame lies among them, the newcomer needs them from
    // the join frame on, or its first run from us would start past the join frame and leave it a gap
    // no one fills. Nothing older than the join frame may go either: the newcomer refuses it.
    std::vector<GameInput> stored;
    if (m_localPlayer >= 0) {
        const int32_t last = m_sync.GetLastStoredFrame(m_localPlayer);
        // Joining at 200 when our inputs are stored up to 201, the newcomer gets 200 and 201. The
        // loop stops at the first input it cannot read, as the run must have no gap. If nothing is
        // stored that far ahead, the list stays empty.
        for (int32_t f = frame; f <= last; f++) {
            GameInput input;
            if (!m_sync.GetStoredInput(m_localPlayer, f, &input)) break;
            stored.push_back(input);
        }
    }
    m_endpoints[slot].SetPendingOutput(stored);
}

// Ends the waiting phase when nothing holds it up any more. It is called from Poll and after
// events that may clear an obstacle, and simply returns while one remains. An automatic start
// takes two passes: the first asks the relay, and the relay's kStartGame then sets m_gameStarted
// and leads back here.
void Peer2PeerBackend::CheckStart() {
    if (!m_initialised || !m_synchronizing) return;
    // With a manual start or preferences no request is sent from here; the game calls StartGame
    // and the relay's answer opens this gate.
    if ((m_manualStart || m_usePrefs) && !m_gameStarted) return;
    if (!m_stateReady) return;
    for (int32_t i = 0; i < m_numPlayers; i++) {
        const UdpProtocol& endpoint = m_endpoints[i];
        // Slots without a transport or already cut are not waited for.
        if (endpoint.HasTransport() && !endpoint.IsRunning() && !m_connectStatus[i].Disconnected()) return;
    }
    for (int32_t i = 0; i < m_numSpectators; i++) {
        if (!m_spectators[i].IsRunning()) return;
    }
    if (!m_listener->IsReadyToStart()) return;
    if (m_gameStarted) {
        // A late join brings a running game back through here, with m_gameStarted still set, so it
        // resumes without a new request and without a second kEventRunning. The flag is set before
        // the event, in case the listener polls from its handler.
        if (!m_runningSent) {
            m_runningSent = true;
            SessionEvent event;
            event.code = kEventRunning;
            RaiseEvent(event);
        }
        m_synchronizing = false;
        return;
    }
    // The request is reliable: it goes again only when the players it names change, not at every
    // poll while the relay's answer travels.
    const uint32_t mask = ConnectedMask();
    if (m_startRequested && mask == m_startRequestMask) return;
    m_startRequested = true;
    m_startRequestMask = mask;
    m_relay->SendStartGameRequest(mask);
}

// --- Game states ---

void Peer2PeerBackend::SendRequestedStates() {
    while (!m_stateRequests.empty()) {
        const int32_t frame = *m_stateRequests.begin();
        // If the lowest frame is not saved yet, the higher ones are not either, so the rest waits
        // for a later poll.
        if (frame > m_sync.GetLastSavedFrame()) return;
        // Removed before the attempt: a request that fails below is logged and not tried again.
        m_stateRequests.erase(m_stateRequests.begin());
        uint32_t checksum = 0;
        // The checksum itself is not used; the call shows whether the frame is still among the
        // saved ones before GetSavedFrame is asked for it.
        if (!m_sync.GetSavedFrameChecksum(frame, &checksum)) {
            Log("Cannot send the state of frame %d: it is no longer saved.\n", frame);
            continue;
        }
        const StateSlot& slot = m_sync.GetSavedFrame(frame);
        uint8_t* compressed = nullptr;
        int32_t compressedSize = 0;
        if (!m_listener->CompressState(slot.state, slot.state_size, &compressed, &compressedSize) ||
            compressed == nullptr) {
            Log("Cannot send the state of frame %d: it did not compress.\n", frame);
            // The listener allocated the buffer and has to free it on each path. The pointer can
            // be null here, so FreeBuffer must accept that.
            m_listener->FreeBuffer(compressed);
            continue;
        }
        if (compressedSize <= 0 || compressedSize > kMaxCompressedState) {
            Log("Not sending the state of frame %d: %d compressed bytes, at most %d fit.\n", frame,
                compressedSize, kMaxCompressedState);
        } else if (!m_relay->SendGameState(uint32_t(slot.frame), uint32_t(slot.generation), compressed,
                                           uint32_t(compressedSize), 1)) {
            Log("Not sending the state of frame %d: the relay link refused its %d bytes.\n", frame,
                compressedSize);
        }
        m_listener->FreeBuffer(compressed);
    }
}

// Loads a state sent by another player and reruns the game from it to the current frame. A late
// joiner that set its counter to 200 takes the state of frame 199 or 200.
void Peer2PeerBackend::ReceiveState(const RelayEvent& event) {
    const auto& state = event.game_state;
    const int64_t frame = int64_t(state.frame);
    const int32_t current = m_sync.GetFrameCount();
    if (!m_initialised) {
        Log("Ignoring a game state before the room is set up.\n");
        return;
    }
    // Only the frame before the current one or the current one can be loaded and run forward.
    if (frame < int64_t(current) - 1 || frame > current) {
        Log("Ignoring the game state of frame %lld at frame %d.\n", static_cast<long long>(frame), current);
        return;
    }
    const uint8_t* bytes = state.data.data();
    // The smaller of the two sizes is used, so an announced length larger than the data cannot
    // lead to a read past its end.
    int32_t size = int32_t(std::min<size_t>(state.data.size(), state.length));
    uint8_t* expanded = nullptr;
    if (state.is_compressed != 0) {
        int32_t expandedSize = 0;
        if (!m_listener->DecompressState(bytes, size, &expanded, &expandedSize) || expanded == nullptr) {
            Log("Ignoring the game state of frame %lld: it did not decompress.\n",
                static_cast<long long>(frame));
            m_listener->FreeBuffer(expanded);
            return;
        }
        bytes = expanded;
        size = expandedSize;
    }
    if (size <= 0) {
        Log("Ignoring the empty game state of frame %lld.\n", static_cast<long long>(frame));
        m_listener->FreeBuffer(expanded);
        return;
    }
    const int32_t generation = int32_t(state.generation);
    m_sync.LoadFrameFromBytes(generation, int32_t(frame), bytes, size);
    // The buffer is released right after loading, so m_sync must not keep a pointer into it.
    m_listener->FreeBuffer(expanded);
    // This opens the gate in CheckStart that SetUpRoom closed for a late joiner.
    m_stateReady = true;
    // The generation is in place before the rerun, so the frames simulated again belong to it. The
    // queues are stamped with it afterwards, from the loaded frame on.
    m_sync.SetGeneration(generation);
    m_sync.Resimulate(int32_t(frame));
    for (int32_t i = 0; i < m_numPlayers; i++) m_sync.RestampQueueGeneration(i, int32_t(frame), generation);
}

// --- Statistics ---

void Peer2PeerBackend::UpdateStats(SessionStats* stats) {
    if (m_numPlayers == 0 || stats == nullptr) return;
    const uint32_t now = NowMs();
    if (!m_statsMark.started) {
        m_statsMark.started = true;
    } else {
        const uint32_t ms = now - m_statsMark.time;
        // Returning here leaves the mark where it was, so frequent calls lengthen the interval
        // until it reaches half a second.
        if (ms < 500) return;
        // Bits per millisecond equal kilobits per second: 62500 bytes in 1000 ms are 62500 * 8 /
        // 1000 = 500.
        stats->send_kbps = int32_t(uint64_t(m_udp.bytes_sent - m_statsMark.bytes_sent) * 8 / ms);
        stats->recv_kbps = int32_t(uint64_t(m_udp.bytes_received - m_statsMark.bytes_received) * 8 / ms);
        stats->packets_sent = int32_t(uint64_t(m_udp.packets_sent - m_statsMark.packets_sent) * 1000 / ms);
        stats->packets_received =
            int32_t(uint64_t(m_udp.packets_received - m_statsMark.packets_received) * 1000 / ms);
        int64_t sum = 0;
        for (int32_t sample : m_fps.samples) sum += sample;
        stats->fps = int32_t(std::lround(double(sum) / 10.0));
        stats->rollback_frames = m_sync.RollbackFrames();
        stats->frame_delay = m_localPlayer >= 0 ? m_sync.GetFrameDelay(m_localPlayer) : 0;
        stats->timesync_frames = m_timesyncFrames;
        stats->barrier_rejects = m_sync.BarrierRejects();
        stats->relay_ping = int32_t(m_relay->AverageRoundTrip());
        stats->local_player = m_localPlayer;
        // The list is rebuilt only when the number of players has changed; otherwise its entries
        // are overwritten in place.
        if (stats->remote_count() != m_numPlayers - 1)
            stats->remotes.assign(size_t(m_numPlayers - 1), RemoteStats{});
        size_t next = 0;
        for (int32_t i = 0; i < m_numPlayers && next < stats->remotes.size(); i++) {
            const UdpProtocol& endpoint = m_endpoints[i];
            // Our own slot has no transport and is skipped, so the others fill the entries in slot
            // order; the entry's first field tells which slot it is.
            if (!endpoint.HasTransport()) continue;
            stats->remotes[next++] = RemoteStats{i, endpoint.FrameAdvantage(), endpoint.RoundTripTime(),
                                                 endpoint.RemoteFrameRate(), endpoint.RemoteFrameDelay()};
        }
    }
    m_statsMark.time = now;
    m_statsMark.packets_sent = m_udp.packets_sent;
    m_statsMark.packets_received = m_udp.packets_received;
    m_statsMark.bytes_sent = m_udp.bytes_sent;
    m_statsMark.bytes_received = m_udp.bytes_received;
}

} // namespace rollback
