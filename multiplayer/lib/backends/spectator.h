// A session that watches a game run by a peer-to-peer host without taking part: one direct peer
// endpoint to the host (queue 0, session value 0, no connect-status table, no join frames) over a UDP
// transport of its own, through which the host pushes the confirmed inputs of all players, one record
// per frame (player i at offset i x input size). The game reads them frame by frame and simulates the
// same frames; the backend has no synchroniser and never rolls back. All other operations of a session
// answer kErrUnsupported. A host silent for 750 ms is reported interrupted, and for 5000 ms
// disconnected, unless the session sets other limits.
//
// What the host sends is outside input: a record whose frame is negative or whose size is not the
// session's num_players x input size is dropped with a log line before anything is stored, and only
// datagrams from the host's own address and port reach the endpoint (a direct link compares both).
//
// Which hosts a spectator can watch: the host's spectator endpoints carry the host's session value,
// and an endpoint with a non-zero value accepts a datagram only when its byte 0 equals the endpoint's
// queue. A spectator's queue is 1000 and up, which never fits one byte, so a host whose session value
// is not 0 cannot claim a spectator's datagrams. Only a host made with session value 0 (whose links
// all compare the sender's address) can be watched.
//
// Nothing in the runner starts this backend; the session holder's StartSpectating does, for programs
// made of the library. Single-threaded: everything runs inside the game's calls.
#pragma once

#include <cstdint>

#include "multiplayer/lib/backend.h"
#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/network/poll.h"
#include "multiplayer/lib/network/udp.h"
#include "multiplayer/lib/network/udp_proto.h"
#include "multiplayer/lib/session_listener.h"

namespace rollback {

class SpectatorBackend : public Backend, public Udp::Callbacks {
public:
    static constexpr int32_t kRingFrames = 64;

    // hostIp in network order and not 0, hostPort and localPort in host order (a local port of 0 lets
    // the kernel choose); numPlayers x inputSize must be 1..GameInput::kMaxBytes (the caller checks:
    // a record holds at most that many bytes). Opens the transport and starts synchronising.
    SpectatorBackend(SessionListener* listener, int32_t numPlayers, int32_t inputSize, uint16_t localPort,
                     uint32_t hostIp, uint16_t hostPort);
    ~SpectatorBackend() override;
    SpectatorBackend(const SpectatorBackend&) = delete;
    SpectatorBackend& operator=(const SpectatorBackend&) = delete;

    // One poll pass, then every host event; kOk.
    int32_t Poll() override;
    int32_t AddPlayer(const PlayerInfo& info, int32_t* handle) override { return kErrUnsupported; }
    // A spectator has no players of its own: the input is ignored; kOk.
    int32_t AddLocalInput(int32_t handle, const void* bytes, int32_t size) override { return kOk; }
    // kErrNotSynchronized before the host link synchronises; kErrPredictionThreshold while the next
    // frame has not arrived; kErrGeneralFailure, with nothing handed out, when its ring slot already
    // holds a later frame; kErrInvalidRequest for a buffer smaller than a record. Otherwise the
    // record's bytes, flags 0, and the next frame becomes current.
    int32_t ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags) override;
    // Logs "End of frame (%d)...\n" with the frame just handed out, then polls; kOk.
    int32_t AdvanceFrame() override;
    int32_t GetConfirmedFrame() override { return -1; }
    // The host link's silence limits, as a peer-to-peer session sets them on its links: interrupted
    // after the notify time, disconnected after the timeout (0: never); the defaults are the
    // peer-to-peer backend's. kOk.
    int32_t SetDisconnectTimeout(int32_t ms) override;
    int32_t SetInterruptNotifyTime(int32_t ms) override;

    // A peer message reaches the host endpoint only when it accepts it; relay messages are ignored.
    void OnPeerMessage(const sockaddr_in& from, const uint8_t* bytes, int32_t length) override;
    void OnRelayMessage(const sockaddr_in& from, const RelayMsg& msg, int32_t length) override {}

    // One event of the host endpoint, as Poll hands them on.
    void OnHostEvent(const UdpProtocol::Event& event);

    // What tests look at.
    bool Synchronizing() const { return m_synchronizing; }
    int32_t NextFrame() const { return m_nextInputToSend; }
    const GameInput& Slot(int32_t frame) const { return m_inputs[frame % kRingFrames]; }
    const UdpProtocol& Host() const { return m_host; }
    uint16_t LocalPort() const;

private:
    void RaiseEvent(const SessionEvent& event);
    void RaiseHostEvent(int32_t code);
    void DrainHostEvents();
    void StoreInput(const GameInput& input);

    SessionListener* m_listener;
    PollList m_poll;
    Udp m_udp;
    UdpProtocol m_host;
    bool m_synchronizing = true;
    int32_t m_numPlayers;
    int32_t m_inputSize;
    int32_t m_nextInputToSend = 0;
    GameInput m_inputs[kRingFrames];
};

} // namespace rollback
