// A networked rollback session of 1 to 4 players and up to 32 spectators, every peer reached through
// a relay service. The backend owns one relay link (it admits the player to a room, tells it its place
// and starts the game), one peer endpoint per player slot and per spectator, all over one UDP
// transport and all addressed to the relay. It feeds local inputs to the synchroniser and to the
// endpoints, received inputs to the synchroniser, works out the frame every player has confirmed,
// pushes confirmed frames to spectators, handles disconnects, tunes the local input delay, reports
// checksums of confirmed frames to the relay, refills dropped slots with late joiners and carries game
// states to and from the relay.
//
// What the relay sends is outside input: a relay event whose values the session cannot take (a room
// of 0 or more than 4 players, a player outside the room, a join for a slot in use or a frame that
// passed, a state that does not expand or lies outside the frames it could replace) is ignored with a
// log line, and only datagrams from the relay's own address and port reach the relay link. A peer
// input that breaks the generation rule is dropped with a log line.
//
// Nothing in the runner starts this backend; the session holder's StartPeerToPeer does, for programs
// made of the library. Single-threaded: everything runs inside the game's calls.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "multiplayer/lib/backend.h"
#include "multiplayer/lib/connect_status.h"
#include "multiplayer/lib/network/poll.h"
#include "multiplayer/lib/network/udp.h"
#include "multiplayer/lib/network/udp_msg.h"
#include "multiplayer/lib/network/udp_proto.h"
#include "multiplayer/lib/network/udp_relay_proto.h"
#include "multiplayer/lib/session_listener.h"
#include "multiplayer/lib/sync.h"

namespace rollback {

// One connected endpoint's figures for the automatic frame delay.
struct DelayPeer {
    int32_t round_trip_ms = 0;
    int32_t remote_frame_delay = 0;
};

// The local input delay, in frames, that covers the latency: m = twice the relay's round trip (ms,
// truncated), lowered to every connected endpoint's round trip; one_way = (m / 2) x 60 / 1000; plus
// the largest shortfall of an endpoint's remote frame delay against one_way.
int32_t AutomaticFrameDelay(float relayRoundTripMs, const std::vector<DelayPeer>& connected);

class Peer2PeerBackend : public Backend, public Udp::Callbacks {
public:
    static constexpr int32_t kMaxPlayers = UDP_MSG_MAX_PLAYERS;
    static constexpr int32_t kMaxSpectators = 32;
    static constexpr int32_t kSpectatorBase = 1000; // spectators are 1000 + index in events
    static constexpr int32_t kNoConfirmedFrame = 0x0EFFFFFF;
    static constexpr int32_t kMaxCompressedState = int32_t(UdpRelayProtocol::kMaxSlices * kRelaySliceBytes);
    // State requests of the relay waiting for their frame to be saved; more are dropped with a log line.
    static constexpr size_t kMaxStateRequests = 64;
    static constexpr int32_t kDefaultDisconnectTimeoutMs = 5000;
    static constexpr int32_t kDefaultInterruptNotifyMs = 750;
    static constexpr int32_t kMaxPredictionFrames = 8;

    // relayIp in network order (the caller has parsed and checked it), relayPort in host order;
    // inputSize 1..GameInput::kMaxBytes. Opens the transport on any free port.
    Peer2PeerBackend(SessionListener* listener, int32_t inputSize, uint32_t sessionValue, uint32_t relayIp,
                     uint16_t relayPort, uint64_t gameValue, bool manualStart, bool usePrefs);
    ~Peer2PeerBackend() override;
    Peer2PeerBackend(const Peer2PeerBackend&) = delete;
    Peer2PeerBackend& operator=(const Peer2PeerBackend&) = delete;

    int32_t Poll() override;
    int32_t AddPlayer(const PlayerInfo& info, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const void* bytes, int32_t size) override;
    int32_t ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t DisconnectPlayer(int32_t handle) override;
    int32_t GetEndpointStats(EndpointStats* out, int32_t handle) override;
    int32_t SetFrameDelay(int32_t delay) override;
    int32_t SetDisconnectTimeout(int32_t ms) override;
    int32_t SetInterruptNotifyTime(int32_t ms) override;
    int32_t SetChecksumReports(bool on) override;
    int32_t SyncOnFrame(bool reset) override;
    int32_t StartGame() override;
    int32_t SendChat(const char* text, int32_t to) override;
    int32_t SetPlayerPrefs(const void* bytes, int32_t size) override;
    int32_t SetRelayToken(const char* token) override;
    int32_t SetExtraNetworkLatency(int32_t ms) override;
    int32_t GetConfirmedFrame() override;
    void UpdateStats(SessionStats* stats) override;

    // Udp::Callbacks: a peer message goes to the first endpoint that accepts it; a relay message only
    // when it comes from the relay's address and port.
    void OnPeerMessage(const sockaddr_in& from, const uint8_t* bytes, int32_t length) override;
    void OnRelayMessage(const sockaddr_in& from, const RelayMsg& msg, int32_t length) override;

    // One relay event, as Poll hands them on in queue order.
    void OnRelayEvent(const RelayEvent& event);
    // One event of a player slot's endpoint, as Poll hands them on.
    void OnPeerEvent(const UdpProtocol::Event& event, int32_t slot);

    // What tests look at.
    bool Synchronizing() const { return m_synchronizing; }
    bool Initialised() const { return m_initialised; }
    int32_t NumPlayers() const { return m_numPlayers; }
    int32_t LocalPlayer() const { return m_localPlayer; }
    int32_t FrameCount() const { return m_sync.GetFrameCount(); }
    const ConnectStatus& SlotStatus(int32_t slot) const { return m_connectStatus[slot]; }
    const std::set<int32_t>& PendingStateRequests() const { return m_stateRequests; }
    const UdpProtocol& Endpoint(int32_t slot) const { return m_endpoints[slot]; }
    const UdpRelayProtocol& Relay() const { return *m_relay; }
    const Udp& Transport() const { return m_udp; }
    uint16_t LocalPort() const;

private:
    void OnEndpointEvent(const UdpProtocol::Event& event, int32_t player);
    void OnSpectatorEvent(const UdpProtocol::Event& event, int32_t index);
    void OnRemoteInput(const GameInput& input, int32_t slot);

    void RaiseEvent(const SessionEvent& event);
    void RaisePlayerEvent(int32_t code, int32_t player);
    void SetUpRoom(const RelayEvent& event);
    void DisconnectMissing(uint32_t mask);
    bool ResetSlot(int32_t slot);
    void JoinSlot(int32_t slot, int32_t frame);
    void ReceiveState(const RelayEvent& event);
    void SendRequestedStates();
    void CheckStart();
    uint32_t ConnectedMask() const;
    void DisconnectQueue(int32_t queue, int32_t frame);
    std::vector<bool> PlayerIsActive(int32_t frame) const;
    bool ValidSlot(int64_t slot) const { return slot >= 0 && slot < m_numPlayers; }

    int32_t ConfirmedFrameTwoPlayers();
    int32_t ConfirmedFrameManyPlayers();
    void ReportChecksums(int32_t total);
    void PushToSpectators(int32_t total);
    void SampleFrameRate();
    void RecommendTimeSync();

    SessionListener* m_listener;
    ConnectStatus m_connectStatus[kMaxPlayers]{};
    Sync m_sync;
    PollList m_poll;
    Udp m_udp;
    UdpProtocol m_endpoints[kMaxPlayers];
    bool m_isLocal[kMaxPlayers]{};
    UdpProtocol m_spectators[kMaxSpectators];
    int32_t m_numSpectators = 0;
    std::unique_ptr<UdpRelayProtocol> m_relay;

    int32_t m_inputSize;
    bool m_synchronizing = true;
    bool m_initialised = false;
    bool m_runningSent = false;
    int32_t m_numPlayers = 0;
    int32_t m_nextTimesyncFrame = 0;
    int32_t m_timesyncFrames = 0;
    int32_t m_nextSpectatorFrame = 0;
    int32_t m_nextChecksumFrame = 0;
    bool m_checksumReports = false;
    int32_t m_disconnectTimeout = kDefaultDisconnectTimeoutMs;
    int32_t m_interruptNotifyTime = kDefaultInterruptNotifyMs;
    uint32_t m_sessionValue;
    uint32_t m_relayIp;
    uint16_t m_relayPort;
    int32_t m_localPlayer = -1;
    bool m_manualStart;
    bool m_usePrefs;
    bool m_gameStarted = false;
    bool m_stateReady = true;
    bool m_autoFrameDelay = false;
    bool m_startRequested = false; // the start check asked the relay, with this mask
    uint32_t m_startRequestMask = 0;

    struct {
        bool started = false;
        uint32_t time = 0;
        uint32_t packets_sent = 0, packets_received = 0, bytes_sent = 0, bytes_received = 0;
    } m_statsMark;
    struct {
        int32_t count = 0;
        int32_t last_frame = -1;
        uint32_t last_time = 0;
        int32_t samples[10] = {60, 60, 60, 60, 60, 60, 60, 60, 60, 60};
    } m_fps;

    std::set<int32_t> m_stateRequests;
    int32_t m_joinFrames[kMaxPlayers]{};
    std::set<int32_t> m_joinFrameSet;
};

} // namespace rollback
