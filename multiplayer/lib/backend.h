// The interface every kind of rollback session implements (single player, sync test, peer to peer,
// spectator). The session holder (rollback_session.h) owns one and passes the game's calls on.
// Operations that a backend does not offer answer kErrUnsupported by default.
#pragma once

#include <cstdint>

#include "multiplayer/lib/types.h"

namespace rollback {

class Backend {
public:
    virtual ~Backend() = default;

    // Runs the session's periodic work (network, start conditions); a result code.
    virtual int32_t Poll() = 0;
    // Adds a player; out handle: its 0-based index.
    virtual int32_t AddPlayer(const PlayerInfo& info, int32_t* handle) = 0;
    // This frame's input of a local player; non-zero: the input was not taken.
    virtual int32_t AddLocalInput(int32_t handle, const void* bytes, int32_t size) = 0;
    // Every player's input of this frame (player i at offset i x input size); bit i of the flags
    // marks a disconnected player. Non-zero: the frame must not be simulated now.
    virtual int32_t ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags) = 0;
    // The game has simulated the frame.
    virtual int32_t AdvanceFrame() = 0;
    virtual int32_t DisconnectPlayer(int32_t handle) { return kErrUnsupported; }
    virtual int32_t GetEndpointStats(EndpointStats* out, int32_t handle) { return kErrUnsupported; }
    // A negative delay asks for the automatic one.
    virtual int32_t SetFrameDelay(int32_t delay) { return kErrUnsupported; }
    virtual int32_t SetDisconnectTimeout(int32_t ms) { return kErrUnsupported; }
    virtual int32_t SetInterruptNotifyTime(int32_t ms) { return kErrUnsupported; }
    virtual int32_t SetChecksumReports(bool on) { return kErrUnsupported; }
    virtual int32_t SetRandomInput(bool on) { return kErrUnsupported; }
    virtual int32_t SyncOnFrame(bool reset) { return kErrUnsupported; }
    virtual int32_t StartGame() { return kErrUnsupported; }
    virtual int32_t SendChat(const char* text, int32_t to) { return kErrUnsupported; }
    virtual int32_t SetPlayerPrefs(const void* bytes, int32_t size) { return kErrUnsupported; }
    virtual int32_t SetPlayerPrefsFor(const void* bytes, int32_t size, int32_t player) {
        return kErrUnsupported;
    }
    virtual int32_t SetRelayToken(const char* token) { return kErrUnsupported; }
    virtual int32_t SetExtraNetworkLatency(int32_t ms) { return kErrUnsupported; }
    // The last frame whose inputs are known for every player.
    virtual int32_t GetConfirmedFrame() = 0;
    // Fills the holder's statistics; nothing by default.
    virtual void UpdateStats(SessionStats* stats) {}
};

} // namespace rollback
