// A relay service of the tests' own, for the rollback library's relay link: one UDP socket on an
// ephemeral port of 127.0.0.1 and a thread that answers it, started by the constructor and stopped
// with the object (or at Stop). It speaks the relay datagrams of multiplayer/lib/network/relay_msg.h
// and keeps one game room.
//
// What it does with each datagram from a client (a source address and port):
//   - ping: a pong carrying the ping's time (unless told to ignore pings);
//   - every reliable kind (request-info, start-game-request, checksum report, chat, preferences,
//     player-dropped, state-response; a frame-report only when it carries a message id, as one the
//     sender's delay simulation also entered in its table does): a msg-ack with its id, then, the
//     first time that id arrives from that client, its work;
//   - msg-ack: the acknowledged message leaves the relay's own table; every other message the relay
//     sends (all but pongs and acks) is numbered per client and resent every 30 ms until acknowledged;
//   - request-info: admits the client to the room, identified from then on by its source address and
//     the session value it sent, with the next index in arrival order, and answers response-info with
//     the room size, that index, the join frame (-1, or the one a test set for the next admission) and
//     the mask of admitted players; a repeat from the same client is answered the same way. A full room
//     answers connection-rejected with reason 0; a rejection the test armed answers it instead;
//     With answers held until a number of players is admitted (HoldAnswersUntil), request-info is
//     acknowledged at once but answered only when that many are in, then to each of them with the mask
//     of all of them, as a relay that fills its room before it places anyone;
//   - late joiners (LetLateJoin): a request-info after the game started admits the client at a join
//     frame the relay chooses (the highest frame report of the players in the room plus the given
//     frames), tells every other admitted player with join-player, answers the newcomer with that join
//     frame and the mask of every admitted player, and asks the lowest admitted player other than the
//     newcomer for the state of the join frame;
//   - start-game-request: once every admitted player has asked, start-game with the mask of admitted
//     players goes to each of them;
//   - chat and preferences: forwarded to every other admitted player with the sender's index as src
//     or player and the receiver's own sequence numbers (chat one counter, preferences and start-game
//     another);
//   - checksum reports (kind 10) and frame reports: kept per player for the test to read;
//   - state-response slices: recorded per sender (StateFrames), then carried as the relay's own
//     messages to the late joiners when there are any, else to every other admitted player.
//
// Peer datagrams (anything without the relay magic) are routed like this: the sender stamps bytes 0
// to 3 with its session value (little-endian) and byte 4 with the destination player's index. The
// relay forwards a datagram only when its source address and bytes 0 to 3 name an admitted player
// and byte 4 names another admitted player; it rewrites bytes 0 to 3 with the sender's index
// (little-endian) and sends the datagram to the destination. A relayed peer endpoint then accepts a
// datagram by byte 0, the index of the player it speaks for. Anything else is dropped.
//
// Scripted faults (each for the next occasion only): ignore a msg-ack (so the relay resends), send the
// next message twice, deliver the next carried state's slices in reverse order, and put a slice of
// another frame right after the first slice of the next carried state.
//
// Every public call is safe from the test's thread while the relay runs.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "multiplayer/lib/network/relay_msg.h"

class LoopbackRelay {
public:
    struct ChecksumReport {
        uint32_t frame = 0;
        uint32_t checksum = 0;
    };

    explicit LoopbackRelay(uint8_t roomSize = 2);
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    bool Started() const { return m_fd >= 0; }
    uint16_t Port() const { return m_port; }
    // Stops the thread; idempotent.
    void Stop();

    // The join frame the next admitted player is told (-1 until set).
    void SetNextJoinFrame(int32_t frame);
    // The next request-info is answered with connection-rejected (reason, text) and admits no one.
    void RejectNextRequest(uint8_t reason, const std::string& text);
    // Messages to admitted player `to`, sent reliably.
    void SendConnectionRejected(int to, uint8_t reason, const std::string& text);
    void SendDropPlayer(int to, uint32_t player);
    void SendJoinPlayer(int to, uint8_t player, uint32_t frame);
    void SendStateRequested(int to, uint32_t frame);
    void SendEndGame(int to, const std::string& text);

    // Request-info is answered once this many players are admitted (0: at once, the default).
    void HoldAnswersUntil(int admitted);
    // Admits players that arrive after the start at a join frame this many frames past the highest
    // frame report (off until called).
    void LetLateJoin(uint32_t framesAhead);
    // The join frame the relay chose for its last late joiner; -1 before one came.
    int64_t LastJoinFrame() const;

    // Faults, each for its next occasion.
    void IgnoreNextPings(int count);
    void DropNextMsgAck();
    void RepeatNextMessage();
    void ReorderNextState();
    void SendForeignSliceInNextState();

    int AdmittedCount() const;
    // Messages the relay sent that are not acknowledged yet, all clients together.
    size_t Unacknowledged() const;
    std::vector<ChecksumReport> Checksums(int player) const;
    std::vector<uint32_t> FrameReports(int player) const;
    // The frame of every first slice of a state that player sent.
    std::vector<uint32_t> StateFrames(int player) const;
    // Peer datagrams forwarded so far.
    uint64_t PeerForwarded() const;

private:
    struct Outgoing {
        std::vector<uint8_t> bytes;
        int64_t last_send_ms = 0;
    };
    struct Client {
        sockaddr_in addr{};
        uint32_t session = 0;
        int index = -1; // -1 until admitted
        bool asked_start = false;
        bool answered = false; // response-info sent
        bool joining = false;  // admitted late: carried states go to it
        uint32_t next_id = 0;
        uint32_t chat_sequence = 0;
        uint32_t prefs_sequence = 0;
        std::map<uint32_t, Outgoing> unacked;
        std::vector<uint32_t> seen_ids;
        std::vector<ChecksumReport> checksums;
        std::vector<uint32_t> frame_reports;
        std::vector<uint32_t> state_frames;
        std::map<uint32_t, std::vector<rollback::RelayMsg::StateResponse>> held_slices; // by frame
    };

    void Run();
    void HandleDatagram(const sockaddr_in& from, const uint8_t* bytes, size_t length);
    void HandleRelay(Client* client, const rollback::RelayMsg& msg);
    void HandlePeer(const sockaddr_in& from, const uint8_t* bytes, size_t length);
    void Admit(Client* client, const rollback::RelayMsg& msg);
    void CarrySlice(Client* from, const rollback::RelayMsg::StateResponse& slice);
    void AnswerInfo(Client* client, int32_t joinFrame);
    void AdmitLate(Client* client);
    void SendRaw(const sockaddr_in& to, const rollback::RelayMsg& msg);
    void SendReliable(Client* client, rollback::RelayMsg msg);
    void SendToPlayer(int to, const rollback::RelayMsg& msg); // takes the lock
    void ResendDue();
    Client* ClientAt(const sockaddr_in& from);
    Client* Player(int index);

    int m_fd = -1;
    uint16_t m_port = 0;
    uint8_t m_roomSize = 2;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    mutable std::mutex m_mutex;   // everything below
    std::deque<Client> m_clients; // a deque: Client pointers stay valid as clients arrive
    int m_admitted = 0;
    int32_t m_nextJoinFrame = -1;
    int m_holdUntil = 0;
    bool m_started = false; // start-game went out
    int64_t m_lateJoinAhead = -1;
    int64_t m_lastJoinFrame = -1;
    bool m_rejectNext = false;
    uint8_t m_rejectReason = 0;
    std::string m_rejectText;
    int m_ignorePings = 0;
    bool m_dropNextAck = false;
    bool m_repeatNext = false;
    bool m_reorderNextState = false;
    bool m_foreignSliceNext = false;
    uint64_t m_peerForwarded = 0;
};
