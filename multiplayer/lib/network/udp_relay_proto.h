// The peer-to-peer backend's link to a relay service: a server outside this library that admits
// players to a game room, tells each its place, starts the game, forwards chat and player
// preferences, reports joins and drops, asks for game states and carries them to late joiners. It
// shares the session's UDP transport with the peer endpoints; its datagrams start with the relay magic
// (relay_msg.h).
//
// On top of the relay's datagrams the link offers:
//   - a reliable channel: numbered messages kept in a table and resent on every poll until the relay
//     acknowledges them (a chat message leaves at most once per 100 ms), and an unreliable one;
//   - the connection: three ping and pong rounds, then a request for the room's information; a pong
//     missing for 2 s starts the rounds again; once connected, a ping every second keeps the average
//     round trip (the last 10 samples) current;
//   - game states cut into slices of 1,000 bytes (at most 255) and put back together;
//   - chat, preferences and the game start delivered in the order of their sequence numbers;
//   - a queue of relay events that the backend drains (GetEvent).
// Every queue the relay can fill is bounded (kMaxQueuedEvents and the limits beside it).
//
// Every message the relay sends reliably is acknowledged, repeats included, and a repeat (a message id
// already received on this link) produces no second event. What the relay sends is checked before it
// is used: a game-state slice that claims more bytes than it holds, names a slice outside its state,
// disagrees with the state being assembled or belongs to another frame is dropped with a log line.
// ROLLBACK_ASSERT guards only what the link numbers itself.
//
// Trust: request-info carries the user token in the clear over UDP (the wire format cannot change), so
// the relay must be a trusted local or private service. The token is kept only in memory and never
// written out: a refused token is reported on standard output by its length and last four characters.
//
// Single-threaded: the session's poll list drives it (Poll) on the thread that polls the session, and
// every timer reads the library clock (NowMs). Every line goes to the library log.
//
// Ownership: the link owns every message in its table and queues; the transport belongs to the backend
// and must outlive the link's use of it.
#pragma once

#include <netinet/in.h>

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <queue>
#include <unordered_set>
#include <vector>

#include "multiplayer/lib/network/poll.h"
#include "multiplayer/lib/network/relay_msg.h"
#include "multiplayer/lib/network/udp.h"
#include "multiplayer/lib/types.h"

namespace rollback {

// What the relay link tells its backend: the kind, then the fields of that kind.
struct RelayEvent {
    enum Type : int32_t {
        kConnected = 0,
        kConnectionRejected = 1,
        kGameFull = 2,
        kStartGame = 3,
        kEndGame = 4,
        kNotSupportedProtocolVersion = 5,
        kChatMsg = 6,
        kPlayerPrefs = 7,
        kHighLatency = 8,
        kDropPlayer = 9,
        kJoinPlayer = 10,
        kStateRequest = 11,
        kGameState = 12,
    };
    Type type = kConnected;
    struct {
        uint32_t room_size = 0, you = 0;
        int32_t join_frame = 0; // -1: from the start
        uint32_t player_mask = 0;
    } connected;
    struct {
        uint32_t peers = 0, sequence = 0;
    } start_game;
    struct {
        char text[kRelayTextBytes]{};
    } end_game;
    struct {
        uint8_t code = 0; // always 4
        char text[kRelayTextBytes + 1]{};
    } not_supported;
    struct {
        uint32_t src = 0, dest = 0, sequence = 0;
        char text[kRelayChatBytes]{};
    } chat;
    struct {
        uint32_t player = 0, length = 0, sequence = 0; // length at most kRelayPrefsMaxBytes
        uint8_t data[kRelayPrefsMaxBytes]{};
    } player_prefs;
    struct {
        uint32_t player = 0;
    } drop_player;
    struct {
        uint32_t player = 0, frame = 0;
    } join_player;
    struct {
        uint32_t frame = 0;
    } state_request;
    // The whole state: data holds length bytes, slice i at offset i * 1,000.
    struct {
        uint8_t is_compressed = 0;
        uint32_t length = 0, frame = 0, generation = 0;
        std::vector<uint8_t> data;
    } game_state;

    // "kConnected" ... "kGameState"; "unknown event" beyond.
    static const char* Name(int32_t type);
};

class UdpRelayProtocol : public IPollSink {
public:
    // The connection state.
    enum State : int32_t {
        kStateNew = 0,             // new, or lost: the ping rounds start again
        kStatePongReceived = 1,    // the last ping was answered
        kStatePingOutstanding = 2, // a ping waits for its pong
        kStateRequesting = 3,      // request-info sent, waiting for the room's answer
        kStateConnected = 4,       // connected, or refused
    };

    static constexpr int32_t kPingRounds = 3;
    static constexpr uint32_t kPongTimeoutMs = 2000;
    static constexpr uint32_t kConnectedPingIntervalMs = 1000;
    static constexpr uint32_t kChatIntervalMs = 100;
    static constexpr int32_t kRttSamples = 10;
    static constexpr uint32_t kMaxSlices = 256; // a state has fewer slices than this
    static constexpr uint32_t kMaxStateBytes = (kMaxSlices - 1) * kRelaySliceBytes;
    static constexpr uint32_t kBytesCountedPerMessage = 1032;
    // What the relay can make this link hold is bounded; past a bound the newest is dropped with a log
    // line (a relay that far ahead, or that far behind in acknowledging, is broken or hostile):
    static constexpr size_t kMaxQueuedEvents = 1024;    // events the backend has not taken yet
    static constexpr size_t kMaxDelayedMessages = 1024; // received messages waiting out a delay
    static constexpr uint32_t kMaxOrderedAhead = 256;   // chat or preferences this far past the next
    static constexpr size_t kMaxRememberedIds = 4096;   // received ids kept to spot repeats (oldest go)
    static constexpr size_t kMaxUnacknowledged = 2048;  // reliable messages the relay has not acknowledged

    // udp may be null (the link then does nothing); relayIp in network order, relayPort in host order.
    // The backend adds the link to its poll list.
    UdpRelayProtocol(Udp* udp, uint32_t sessionValue, uint32_t relayIp, uint16_t relayPort,
                     uint64_t gameValue, uint8_t usePrefs);
    ~UdpRelayProtocol() override;
    UdpRelayProtocol(const UdpRelayProtocol&) = delete;
    UdpRelayProtocol& operator=(const UdpRelayProtocol&) = delete;

    // The token as a UUID text: 36 characters of hexadecimal digits and dashes whose digits pair into
    // exactly 16 bytes (high digit first; an unpaired digit after the sixteenth byte is ignored).
    // kOk, or kErrInvalidToken with a line on standard output that shows only the text's length and
    // last four characters; a refused token leaves the previous one in place.
    int32_t SetUserToken(const char* text);

    // Delayed received messages that are due, the resend pass, then the connection state's step.
    // Nothing without a transport. Always true.
    bool Poll() override;
    // A decoded relay message from the transport: logged, then handled now or after the simulated delay.
    void ReceiveMessage(const RelayMsg& msg);
    // Whether a datagram's sender may speak for the relay: there is a transport and the sender's
    // address and port are the relay's.
    bool AcceptsMessage(const sockaddr_in& from) const;
    // Moves the oldest event out; false when none waits.
    bool GetEvent(RelayEvent* out);
    // send_queue_len: messages in the reliable table; ping -1; kbps_sent; local_frames_behind -1.
    void GetNetworkStats(EndpointStats* stats) const;

    void SendStartGameRequest(uint32_t peers);
    void SendChecksumReport(uint32_t frame, uint32_t checksum);
    void SendPlayerDropped(uint32_t player);
    void SendFrameReport(uint32_t frame); // unreliable
    // The state in slices of 1,000 bytes, each reliable. Nothing for size 0; a state of more than
    // kMaxStateBytes is refused whole (false, nothing sent).
    bool SendGameState(uint32_t frame, uint32_t generation, const uint8_t* data, uint32_t size,
                       uint8_t isCompressed);
    // Chat to player dest (src -1); the text is cut to 127 characters.
    void SendChat(const char* text, uint32_t dest);
    // Preferences of at most kRelayPrefsMaxBytes (player -1); more are refused (false, nothing sent).
    bool SendPlayerPrefs(const uint8_t* data, uint32_t length);

    // Milliseconds added to every send and receive (two thirds of one to two delays); 0 for none.
    void SetSimulatedDelay(int32_t ms) { m_simulatedDelay = ms; }

    State CurrentState() const { return m_state; }
    float AverageRoundTrip() const { return m_rttAverage; }
    size_t ReliableCount() const { return m_msgById.size(); }
    size_t QueuedEventCount() const { return m_eventQueue.size(); }
    size_t DelayedCount() const { return m_recvDelayQueue.size(); }
    size_t RememberedIdCount() const { return m_receivedIds.size(); }
    // Chat, preferences and start-game events waiting for an earlier sequence number.
    size_t WaitingOrderedCount() const { return m_chatOrder.heap.size() + m_prefsOrder.heap.size(); }
    const uint8_t* UserToken() const { return m_userToken; }
    uint32_t PacketsSent() const { return m_packetsSent; }
    uint32_t BytesSent() const { return m_bytesSent; }

private:
    struct TableEntry {
        uint32_t send_time = 0;
        std::unique_ptr<RelayMsg> msg;
    };
    struct DelayedMessage {
        uint32_t due_time = 0;
        std::unique_ptr<RelayMsg> msg;
    };
    // Events of one sequence counter that wait for their turn, smallest sequence first.
    struct OrderedQueue {
        struct Later {
            static uint32_t Sequence(const RelayEvent& e);
            bool operator()(const std::shared_ptr<RelayEvent>& a, const std::shared_ptr<RelayEvent>& b) const;
        };
        uint32_t expected = 0;
        std::priority_queue<std::shared_ptr<RelayEvent>, std::vector<std::shared_ptr<RelayEvent>>, Later>
            heap;
    };

    uint32_t SimulatedDelayNow() const;
    uint32_t AddToTable(std::unique_ptr<RelayMsg> msg);
    void SendReliable(std::unique_ptr<RelayMsg> msg);
    void SendUnreliable(std::unique_ptr<RelayMsg> msg);
    void SendEncoded(const RelayMsg& msg);
    void ResendPass();
    void SendPing();
    void SendRequestInfo();
    void SendMsgAck(uint32_t id);
    void HandleMessage(const RelayMsg& msg);
    void OnPong(const RelayMsg& msg);
    void OnConnectionRejected(const RelayMsg& msg);
    void OnStateResponse(const RelayMsg& msg);
    bool SliceFits(const RelayMsg::StateResponse& slice) const;
    void QueueEvent(std::shared_ptr<RelayEvent> event);
    void QueueOrdered(OrderedQueue* queue, std::shared_ptr<RelayEvent> event);
    std::shared_ptr<RelayEvent> NewEvent(RelayEvent::Type type) const;

    Udp* m_udp = nullptr;
    uint32_t m_sessionValue = 0;
    uint64_t m_gameValue = 0;
    uint8_t m_usePrefs = 0;
    sockaddr_in m_relayAddr{};
    uint8_t m_userToken[16]{};

    uint32_t m_nextMessageId = 0;
    uint32_t m_nextChatSequence = 0;
    uint32_t m_nextPrefsSequence = 0; // shared by preferences and the start-game request
    OrderedQueue m_chatOrder;
    OrderedQueue m_prefsOrder; // preferences and the game start
    std::map<uint32_t, TableEntry> m_msgById;
    uint32_t m_lastChatSendTime = 0;
    std::unordered_set<uint32_t> m_receivedIds; // the relay's message ids seen on this link
    std::deque<uint32_t> m_receivedOrder;       // the same ids, oldest first

    State m_state = kStateNew;
    std::deque<DelayedMessage> m_recvDelayQueue;
    std::deque<std::shared_ptr<RelayEvent>> m_eventQueue;

    uint32_t m_lastPingTime = 0;
    uint32_t m_pingsSent = 0;
    uint32_t m_pongsReceived = 0;
    int32_t m_rttRing[kRttSamples]{};
    uint32_t m_rttCount = 0;
    int64_t m_rttSum = 0;
    float m_rttAverage = 0.0f;
    int32_t m_simulatedDelay = 0;

    // The one game state this link assembles: armed by the first valid slice.
    int32_t m_waitingGameStateFrame = -1;
    uint32_t m_armedSlices = 0;
    std::bitset<kMaxSlices> m_missingSlices;
    uint32_t m_slicesReceived = 0;
    uint32_t m_stateLength = 0;
    std::vector<uint8_t> m_stateBytes;

    uint32_t m_packetsSent = 0;
    uint32_t m_bytesSent = 0;
    int32_t m_kbps = 0; // no statistics pass runs: stays 0
};

} // namespace rollback
