// The session holder through which the game starts and drives a rollback session: it owns at most one
// backend and the session statistics. Every operation passes on to the backend and answers
// kErrNoSession (1) when there is none, except GetConfirmedFrame, which then answers -1.
//
// The frame contract, for every frame the game runs: Idle once; AddLocalInput for each local player
// (non-zero: not taken); ReadInputs (non-zero: do not simulate this frame now); simulate with those
// inputs; AdvanceFrame. While the library resimulates it calls the listener's AdvanceFrame itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "multiplayer/lib/backend.h"
#include "multiplayer/lib/session_listener.h"
#include "multiplayer/lib/types.h"

namespace rollback {

class RollbackSession {
public:
    RollbackSession() = default;
    RollbackSession(const RollbackSession&) = delete;
    RollbackSession& operator=(const RollbackSession&) = delete;

    // Replaces the session: the previous backend is destroyed before make runs, so that the new one
    // never shares the process with it (its port, its listener calls). The start operations of each
    // kind of session go through here. kOk.
    int32_t Start(const std::function<std::unique_ptr<Backend>()>& make);

    // A session of one local player (SinglePlayerBackend). kOk.
    int32_t StartSinglePlayer(SessionListener* listener, bool manualStart, bool usePrefs);
    // A sync test of numPlayers local players (SyncTestBackend); the game name is not used.
    // kErrInvalidRequest, and the current session kept, for an input size outside
    // 1..GameInput::kMaxBytes or a negative player count; otherwise kOk.
    int32_t StartSyncTest(SessionListener* listener, const char* gameName, int32_t numPlayers,
                          int32_t inputSize, bool manualStart, bool usePrefs);

    // A networked session through the relay at relayAddress:relayPort (Peer2PeerBackend), then the
    // relay token's result (kOk or kErrInvalidToken). The relay address must name a host: one that
    // does not parse or is 0.0.0.0 (which would deliver to this machine) answers kErrGeneralFailure,
    // and so does an input size outside 1..GameInput::kMaxBytes; the session then keeps no backend
    // and nothing is sent.
    int32_t StartPeerToPeer(SessionListener* listener, const char* gameName, int32_t inputSize,
                            uint32_t relaySession, const char* relayAddress, uint16_t relayPort,
                            uint64_t relayGame, const char* relayToken, bool manualStart, bool usePrefs);

    // Watches the host at hostAddress:hostPort from localPort (SpectatorBackend); the game name is not
    // used. The host must be a peer-to-peer session made with session value 0 (see spectator.h).
    // kErrInvalidRequest when numPlayers x inputSize is outside 1..GameInput::kMaxBytes (a record of
    // the host carries at most that many bytes); kErrGeneralFailure when the host address does not
    // parse or is 0.0.0.0 (which would deliver to this machine). Either way the session then keeps no
    // backend and nothing is sent.
    int32_t StartSpectating(SessionListener* listener, const char* gameName, int32_t numPlayers,
                            int32_t inputSize, uint16_t localPort, const char* hostAddress,
                            uint16_t hostPort);

    // Destroys the backend: kOk, or kErrNoSession when there was none.
    int32_t Close();
    // Poll, then UpdateStats into the holder's statistics; the result of Poll.
    int32_t Idle();

    int32_t AddPlayer(const PlayerInfo& info, int32_t* handle);
    int32_t AddLocalInput(int32_t handle, const void* bytes, int32_t size);
    int32_t ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags);
    int32_t AdvanceFrame();
    int32_t DisconnectPlayer(int32_t handle);
    int32_t GetEndpointStats(int32_t handle, EndpointStats* out);
    int32_t SetFrameDelay(int32_t delay);
    int32_t SetDisconnectTimeout(int32_t ms);
    int32_t SetInterruptNotifyTime(int32_t ms);
    int32_t SetChecksumReports(bool on);
    int32_t SetRandomInput(bool on);
    int32_t SyncOnFrame(bool reset);
    int32_t StartGame();
    int32_t SendChat(const char* text, int32_t to);
    int32_t SetPlayerPrefs(const void* bytes, int32_t size);
    int32_t SetPlayerPrefsFor(const void* bytes, int32_t size, int32_t player);
    int32_t SetExtraNetworkLatency(int32_t ms);
    int32_t GetConfirmedFrame();

    bool HasBackend() const { return m_backend != nullptr; }
    const SessionStats& Stats() const { return m_stats; }

private:
    std::unique_ptr<Backend> m_backend;
    SessionStats m_stats;
};

} // namespace rollback
