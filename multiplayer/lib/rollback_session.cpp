/*
 * Holds at most one backend and puts the game's calls through to it. The start methods destroy the
 * old backend before building the new one, and the calls after that test the pointer and delegate.
 * Idle also copies figures into m_stats, which belongs to the holder rather than the backend, so
 * nothing here clears it on Close or on a new start.
 */
#include "multiplayer/lib/rollback_session.h"

#include "multiplayer/lib/address.h"
#include "multiplayer/lib/backends/p2p.h"
#include "multiplayer/lib/backends/single_player.h"
#include "multiplayer/lib/backends/spectator.h"
#include "multiplayer/lib/backends/sync_test.h"
#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/log.h"

namespace rollback {

int32_t RollbackSession::Start(const std::function<std::unique_ptr<Backend>()>& make) {
    m_backend.reset();
    // Assigning the result of make without the reset above would build the new backend while the
    // old one still lived. If make throws or returns null, the holder is left empty.
    m_backend = make();
    return kOk;
}

int32_t RollbackSession::StartSinglePlayer(SessionListener* listener, bool manualStart, bool usePrefs) {
    // Capturing by reference is sound because Start runs the lambda before it returns and does not
    // keep it.
    return Start([&] { return std::make_unique<SinglePlayerBackend>(listener, manualStart, usePrefs); });
}

int32_t RollbackSession::StartSyncTest(SessionListener* listener, const char*, int32_t numPlayers,
                                       int32_t inputSize, bool manualStart, bool usePrefs) {
    // The sizes decide how much of the game's buffers the backend reads and writes every frame.
    if (inputSize < 1 || inputSize > GameInput::kMaxBytes || numPlayers < 0) return kErrInvalidRequest;
    return Start([&] {
        return std::make_unique<SyncTestBackend>(listener, numPlayers, inputSize, manualStart, usePrefs);
    });
}

int32_t RollbackSession::StartPeerToPeer(SessionListener* listener, const char*, int32_t inputSize,
                                         uint32_t relaySession, const char* relayAddress, uint16_t relayPort,
                                         uint64_t relayGame, const char* relayToken, bool manualStart,
                                         bool usePrefs) {
    // Resetting ahead of the checks means that a refused start also ends the running session,
    // unlike StartSyncTest, which checks first.
    m_backend.reset();
    if (inputSize < 1 || inputSize > GameInput::kMaxBytes) return kErrGeneralFailure;
    uint32_t relayIp = 0;
    // The order matters: the null test guards the parse, and relayIp is read only after a parse
    // that succeeded.
    if (relayAddress == nullptr || !ParseHostAddress(relayAddress, &relayIp) || relayIp == 0) {
        Log("Failed to parse relay address %s\n", relayAddress != nullptr ? relayAddress : "(none)");
        return kErrGeneralFailure;
    }
    m_backend = std::make_unique<Peer2PeerBackend>(listener, inputSize, relaySession, relayIp, relayPort,
                                                   relayGame, manualStart, usePrefs);
    // A refused token does not undo the start: the backend stays in place and HasBackend is true,
    // so a caller that gives up must call Close.
    return m_backend->SetRelayToken(relayToken);
}

int32_t RollbackSession::StartSpectating(SessionListener* listener, const char*, int32_t numPlayers,
                                         int32_t inputSize, uint16_t localPort, const char* hostAddress,
                                         uint16_t hostPort) {
    m_backend.reset();
    // Widened before multiplying: 65536 players of 65536 bytes make 2^32, which does not fit in 32
    // bits and could slip under the limit.
    const int64_t recordBytes = int64_t(numPlayers) * inputSize;
    // Both factors are tested on their own because two negatives give a positive product: -2 x -3
    // is 6.
    if (numPlayers < 1 || inputSize < 1 || recordBytes > GameInput::kMaxBytes) return kErrInvalidRequest;
    uint32_t hostIp = 0;
    if (hostAddress == nullptr || !ParseHostAddress(hostAddress, &hostIp) || hostIp == 0) {
        Log("Failed to parse host address %s\n", hostAddress != nullptr ? hostAddress : "(none)");
        return kErrGeneralFailure;
    }
    m_backend =
        std::make_unique<SpectatorBackend>(listener, numPlayers, inputSize, localPort, hostIp, hostPort);
    return kOk;
}

int32_t RollbackSession::Close() {
    if (m_backend == nullptr) return kErrNoSession;
    m_backend.reset();
    return kOk;
}

int32_t RollbackSession::Idle() {
    if (m_backend == nullptr) return kErrNoSession;
    const int32_t result = m_backend->Poll();
    // Runs whatever Poll returned, so the statistics are refreshed on a failed poll too. The
    // backend must outlive Poll: Close or a start method must not be called from inside it.
    m_backend->UpdateStats(&m_stats);
    return result;
}

int32_t RollbackSession::AddPlayer(const PlayerInfo& info, int32_t* handle) {
    return m_backend != nullptr ? m_backend->AddPlayer(info, handle) : kErrNoSession;
}

int32_t RollbackSession::AddLocalInput(int32_t handle, const void* bytes, int32_t size) {
    return m_backend != nullptr ? m_backend->AddLocalInput(handle, bytes, size) : kErrNoSession;
}

// Without a backend, buffer and disconnectFlags are left unwritten, so the result must be checked
// before they are used.
int32_t RollbackSession::ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags) {
    return m_backend != nullptr ? m_backend->ReadInputs(buffer, size, disconnectFlags) : kErrNoSession;
}

// Can run nested inside another call on the same backend: Sync::Resimulate calls the listener,
// whose frame ends with this call.
int32_t RollbackSession::AdvanceFrame() {
    return m_backend != nullptr ? m_backend->AdvanceFrame() : kErrNoSession;
}

int32_t RollbackSession::DisconnectPlayer(int32_t handle) {
    return m_backend != nullptr ? m_backend->DisconnectPlayer(handle) : kErrNoSession;
}

// The backend takes these two arguments in the opposite order.
int32_t RollbackSession::GetEndpointStats(int32_t handle, EndpointStats* out) {
    return m_backend != nullptr ? m_backend->GetEndpointStats(out, handle) : kErrNoSession;
}

// The holder keeps no copy of this or the settings below, so they reach only the current backend
// and must be made again after a new start.
int32_t RollbackSession::SetFrameDelay(int32_t delay) {
    return m_backend != nullptr ? m_backend->SetFrameDelay(delay) : kErrNoSession;
}

int32_t RollbackSession::SetDisconnectTimeout(int32_t ms) {
    return m_backend != nullptr ? m_backend->SetDisconnectTimeout(ms) : kErrNoSession;
}

int32_t RollbackSession::SetInterruptNotifyTime(int32_t ms) {
    return m_backend != nullptr ? m_backend->SetInterruptNotifyTime(ms) : kErrNoSession;
}

int32_t RollbackSession::SetChecksumReports(bool on) {
    return m_backend != nullptr ? m_backend->SetChecksumReports(on) : kErrNoSession;
}

int32_t RollbackSession::SetRandomInput(bool on) {
    return m_backend != nullptr ? m_backend->SetRandomInput(on) : kErrNoSession;
}

int32_t RollbackSession::SyncOnFrame(bool reset) {
    return m_backend != nullptr ? m_backend->SyncOnFrame(reset) : kErrNoSession;
}

int32_t RollbackSession::StartGame() {
    return m_backend != nullptr ? m_backend->StartGame() : kErrNoSession;
}

int32_t RollbackSession::SendChat(const char* text, int32_t to) {
    return m_backend != nullptr ? m_backend->SendChat(text, to) : kErrNoSession;
}

int32_t RollbackSession::SetPlayerPrefs(const void* bytes, int32_t size) {
    return m_backend != nullptr ? m_backend->SetPlayerPrefs(bytes, size) : kErrNoSession;
}

int32_t RollbackSession::SetPlayerPrefsFor(const void* bytes, int32_t size, int32_t player) {
    return m_backend != nullptr ? m_backend->SetPlayerPrefsFor(bytes, size, player) : kErrNoSession;
}

int32_t RollbackSession::SetExtraNetworkLatency(int32_t ms) {
    return m_backend != nullptr ? m_backend->SetExtraNetworkLatency(ms) : kErrNoSession;
}

int32_t RollbackSession::GetConfirmedFrame() {
    // Answers -1 because kErrNoSession is 1 and would read as frame 1.
    return m_backend != nullptr ? m_backend->GetConfirmedFrame() : -1;
}

} // namespace rollback
