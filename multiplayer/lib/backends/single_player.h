// The session of one local player without a network: it hands the player's input of each frame back
// to the game. Player 1 is the only player (handle 0); GetConfirmedFrame is the current frame, -1
// before the first AdvanceFrame.
#pragma once

#include <cstdint>

#include "multiplayer/lib/backends/local_backend.h"
#include "multiplayer/lib/game_input.h"

namespace rollback {

class SinglePlayerBackend : public LocalBackend {
public:
    SinglePlayerBackend(SessionListener* listener, bool manualStart, bool usePrefs)
        : LocalBackend(listener, manualStart, usePrefs) {}

    // kErrPlayerOutOfRange for any player number but 1.
    int32_t AddPlayer(const PlayerInfo& info, int32_t* handle) override;
    // ORs the bytes into this frame's input (the handle is not used): kErrNotSynchronized until the
    // session runs, kErrInvalidRequest for a size outside 0..GameInput::kMaxBytes or missing bytes.
    int32_t AddLocalInput(int32_t handle, const void* bytes, int32_t size) override;
    // Copies size bytes of this frame's input, flags 0: kErrInvalidRequest for a size outside
    // 0..GameInput::kMaxBytes or a missing buffer.
    int32_t ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags) override;
    // The next frame, with its input cleared.
    int32_t AdvanceFrame() override;
    int32_t SyncOnFrame(bool) override { return kOk; }
    int32_t GetConfirmedFrame() override { return m_frame; }

private:
    int32_t m_frame = -1;
    uint8_t m_input[GameInput::kMaxBytes]{};
};

} // namespace rollback
