// One endpoint of the peer protocol: the link between the local session and one remote player or
// spectator, over the session's shared UDP transport, either direct (datagrams to the peer's address)
// or relayed (datagrams to the relay service, stamped with the session value it routes by).
//
// An endpoint synchronises with its peer by five random-number round trips, then sends the local
// player's inputs as delta-encoded runs repeated until the peer acknowledges them, measures the round
// trip, reports its frame rate and input delay, keeps the link alive and notices silence. What it
// learns it queues as events for its backend (GetEvent). It has no thread: the session's poll list
// drives it (Poll), and every timer reads the library clock (NowMs). Every line goes to the library log.
//
// What a peer sends is checked before it can touch the endpoint's state: a message of the wrong
// sender, a stale magic or too far out of order is dropped, and an input run that is malformed or
// does not fit what was received so far is refused whole with a log line, leaving the endpoint as it
// was. The library's checks (ROLLBACK_ASSERT) guard only what this endpoint builds itself.
//
// Ownership: the endpoint owns every message in its queues and the held message; the transport, the
// poll list and the two tables handed to Init belong to the backend and must outlive the endpoint's
// use of them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "multiplayer/lib/connect_status.h"
#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/network/poll.h"
#include "multiplayer/lib/network/udp.h"
#include "multiplayer/lib/network/udp_msg.h"
#include "multiplayer/lib/timesync.h"
#include "multiplayer/lib/types.h"

namespace rollback {

class UdpProtocol : public IPollSink {
public:
    struct Event {
        enum Type : int32_t {
            Unknown = -1,
            Connected = 0,
            Synchronizing = 1,
            Synchronized = 2,
            Input = 3,
            Disconnected = 4,
            NetworkInterrupted = 5,
            NetworkResumed = 6,
        };
        Type type = Unknown;
        struct {
            int32_t total = 0;
            int32_t count = 0;
        } synchronizing;
        GameInput input;
        struct {
            int32_t disconnect_timeout = 0;
        } network_interrupted;

        Event() = default;
        explicit Event(Type t) : type(t) {}
    };

    enum State : int32_t { Syncing = 0, Synchronized = 1, Running = 2, Disconnected = 3 };

    static constexpr int32_t kNumSyncPackets = 5;
    static constexpr uint32_t kSyncRetryIntervalMs = 2000;
    static constexpr uint32_t kRunningRetryIntervalMs = 200;
    static constexpr uint32_t kKeepAliveIntervalMs = 200;
    static constexpr uint32_t kQualityReportIntervalMs = 1000;
    static constexpr uint32_t kNetworkStatsIntervalMs = 1000;
    static constexpr uint32_t kShutdownTimerMs = 5000;
    static constexpr int32_t kUdpHeaderSize = 28; // IP and UDP header of every datagram

    // No transport yet; reads ggpo_network_delay and ggpo_oop_percent.
    UdpProtocol();
    ~UdpProtocol() override;
    UdpProtocol(const UdpProtocol&) = delete;
    UdpProtocol& operator=(const UdpProtocol&) = delete;

    // Keeps the transport and peer (address in network order, port in host order), the backend's
    // connect-status and join-frame tables (either may be null), draws a non-zero magic with rand and
    // joins the poll list. relaySessionValue 0 makes a direct link.
    void Init(Udp* udp, PollList* poll, int32_t queue, uint32_t ip, uint16_t port, ConnectStatus* localStatus,
              int32_t* joinFrames, int32_t relaySessionValue);
    // With a transport: starts the handshake (Syncing) and sends the first sync request.
    void Synchronize();
    // Forgets the link's traffic (queues, sequence numbers, timers, received inputs, peer status);
    // the transport, the peer, the magics, the state, the timeouts, pending inputs and events stay.
    void Reset();

    // Whether a received message belongs to this endpoint: never without a transport; a direct link
    // wants the sender to be peer_addr; a relayed link wants byte 0 of the datagram to equal the queue
    // index and the sender to be the relay (peer_addr), so that no other host can speak for a player.
    bool AcceptsMessage(const sockaddr_in& from, const UdpMsg& msg) const;
    // Handles the message now, or after the simulated delay when one is set.
    void ReceiveMessage(const UdpMsg& msg, int32_t length);
    // A raw datagram from the transport: read with ReadPeerMessage (a refused one is dropped there),
    // then AcceptsMessage and ReceiveMessage. True when it was taken.
    bool ReceiveDatagram(const sockaddr_in& from, const uint8_t* bytes, int32_t length);

    // Queues the local input and sends every unacknowledged input of the oldest pending generation.
    // Ignored without a transport, outside Running, or before the start frame.
    void SendInput(const GameInput& input);
    void SendInputAck();
    bool GetEvent(Event* out);
    // out frame: the peer's last frame for the player; true when the peer has it connected.
    bool GetPeerStatus(int32_t player, int32_t* frame) const;
    void GetNetworkStats(EndpointStats* stats) const;
    void UpdateFrameAdvantage(int32_t localFrame, int32_t localInputDelay);
    int32_t RecommendWaitFrames() const { return m_advantageWindow.RecommendWait(false); }
    void SetDisconnectTimeout(uint32_t ms) { m_disconnectTimeout = ms; }
    void SetInterruptTimeout(uint32_t ms) { m_interruptTimeout = ms; }
    void Disconnect();
    void SetStartFrame(int32_t frame);
    // Replaces every pending input with these (oldest first) without sending: inputs stored before
    // the link runs, which go out with its first run.
    void SetPendingOutput(const std::vector<GameInput>& inputs);
    void ResetPeerStatus(int32_t player);
    void OnNewGeneration(int32_t generation);
    // The size every peer input must have (the session's input size); 0 accepts any valid size.
    void SetInputSize(int32_t bytes) { m_inputSize = bytes; }
    void SetSimulatedDelay(int32_t ms) { m_simulatedDelay = ms; }

    // The timers of the current state; nothing without a transport. Always true.
    bool Poll() override;

    // The local player's slot never sends or receives: its endpoint gives the transport up; a slot
    // that is refilled by a late joiner gets it back before it synchronises again.
    void DropTransport() { m_udp = nullptr; }
    void SetTransport(Udp* udp) { m_udp = udp; }
    // The local frame rate that quality reports carry (the backend's measured average), sent
    // saturated to 0..127.
    void SetLocalFrameRate(int32_t fps) { m_localFrameRate = fps; }

    State CurrentState() const { return m_currentState; }
    bool HasTransport() const { return m_udp != nullptr; }
    bool IsRunning() const { return m_currentState == Running; }
    // The peer answered the handshake at least once (the Connected event was queued).
    bool IsConnected() const { return m_connected; }
    int32_t StartFrame() const { return m_startFrame; }
    uint16_t Magic() const { return m_magic; }
    uint16_t RemoteMagic() const { return m_remoteMagic; }
    const std::deque<GameInput>& PendingInputs() const { return m_pendingOutput; }
    const GameInput& LastReceivedInput() const { return m_lastReceivedInput; }
    const GameInput& LastAckedInput() const { return m_lastAckedInput; }
    int32_t FrameAdvantage() const { return m_frameAdvantage; }
    int32_t RoundTripTime() const { return m_roundTripTime; }
    // The peer's last reported frame rate, 0..127.
    int32_t RemoteFrameRate() const { return m_remoteFrameRate; }
    int32_t RemoteFrameDelay() const { return m_remoteFrameDelay; }
    uint16_t RecvSeq() const { return m_recvSeq; }
    uint16_t SendSeq() const { return m_sendSeq; }
    const sockaddr_in& PeerAddress() const { return m_peerAddr; }

private:
    struct QueueEntry {
        uint32_t queue_time = 0;
        sockaddr_in dest_addr{};
        std::unique_ptr<UdpMsg> msg;
    };
    struct HeldPacket {
        uint32_t send_time = 0;
        sockaddr_in dest_addr{};
        std::unique_ptr<UdpMsg> msg;
    };
    struct DelayedMessage {
        uint32_t due_time = 0;
        sockaddr_in from{};
        std::unique_ptr<UdpMsg> msg;
        int32_t length = 0;
    };

    void SendMsg(std::unique_ptr<UdpMsg> msg);
    void PumpSendQueue();
    void StampAndSend(UdpMsg* msg, const sockaddr_in& to);
    void SendSyncRequest();
    void SendPendingOutput();
    void QueueEvent(const Event& event);
    void LogMsg(const char* prefix, const UdpMsg& msg) const;
    void HandleMessage(const UdpMsg& msg, int32_t length);
    void DropAckedOutput(int32_t ackGeneration, int32_t ackFrame);
    void MergePeerStatus(const UdpMsg::Input& in);
    bool DecodeInputRun(const UdpMsg::Input& in, GameInput* out, std::vector<GameInput>* fresh) const;
    void CommitInputRun(const GameInput& last, const std::vector<GameInput>& fresh);
    void UpdateNetworkStats();
    void PollRunning(uint32_t now);
    int32_t SimulatedDelayNow() const;

    bool OnInvalid(const UdpMsg& msg, int32_t length);
    bool OnSyncRequest(const UdpMsg& msg, int32_t length);
    bool OnSyncReply(const UdpMsg& msg, int32_t length);
    bool OnInput(const UdpMsg& msg, int32_t length);
    bool OnQualityReport(const UdpMsg& msg, int32_t length);
    bool OnQualityReply(const UdpMsg& msg, int32_t length);
    bool OnKeepAlive(const UdpMsg& msg, int32_t length);
    bool OnInputAck(const UdpMsg& msg, int32_t length);

    Udp* m_udp = nullptr;
    sockaddr_in m_peerAddr{};
    uint16_t m_magic = 0;
    int32_t m_queue = -1;
    uint16_t m_remoteMagic = 0;
    bool m_connected = false;
    int32_t m_startFrame = -1;
    int32_t m_simulatedDelay = 0;
    int32_t m_oopPercent = 0;
    HeldPacket m_ooPacket;
    std::deque<QueueEntry> m_sendQueue;
    std::deque<DelayedMessage> m_recvDelayQueue;

    int32_t m_roundTripTime = 0;
    int32_t m_packetsSent = 0;
    int32_t m_bytesSent = 0;
    int32_t m_kbpsSent = 0;
    uint32_t m_statsStartTime = 0;

    ConnectStatus* m_localConnectStatus = nullptr;
    ConnectStatus m_peerConnectStatus[UDP_MSG_MAX_PLAYERS];
    int32_t* m_joinFrames = nullptr;

    State m_currentState = Syncing;
    struct {
        uint32_t roundtrips_remaining = 0;
        uint32_t random = 0;
        uint32_t request_seen = 0;
    } m_sync;
    struct {
        uint32_t last_quality_report_time = 0;
        uint32_t last_network_stats_interval = 0;
        uint32_t last_input_packet_recv_time = 0;
    } m_running;

    int32_t m_frameAdvantage = 0;
    int32_t m_localFrameRate = 60;
    int32_t m_remoteFrameRate = 60;
    int32_t m_localFrameDelay = 0;
    int32_t m_remoteFrameDelay = 0;

    std::deque<GameInput> m_pendingOutput;
    GameInput m_lastReceivedInput;
    uint32_t m_lastInputTime = 0;
    GameInput m_lastSentInput;
    GameInput m_lastAckedInput;
    uint32_t m_lastSendTime = 0;
    uint32_t m_lastRecvTime = 0;
    uint32_t m_lastSyncRequestTime = 0;
    uint32_t m_shutdownTimeout = 0;
    bool m_disconnectEventSent = false;
    uint32_t m_disconnectTimeout = 0;
    uint32_t m_interruptTimeout = 0;
    bool m_disconnectNotifySent = false;
    uint16_t m_sendSeq = 0;
    uint16_t m_recvSeq = 0;

    AdvantageWindow m_advantageWindow;
    std::deque<Event> m_eventQueue;
    int32_t m_relaySessionValue = 0;
    int32_t m_inputSize = 0;
};

} // namespace rollback
