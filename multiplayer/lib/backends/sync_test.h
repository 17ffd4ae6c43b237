// The session that finds non-deterministic game code: all players play on this machine, and after
// every frame the session loads the previous frame's saved state, has the game run that frame again
// with the same inputs, and compares the checksum of the state it reaches with the one the first run
// saved. So every frame is simulated twice.
//
// A mismatch is written to standard error as "Checksum for frame N does not match saved (a != b)"
// (the rerun state's checksum, then the saved one), after the listener has dumped both states with
// LogState ("state-original.log", "state-rollback.log") and compared them with CompareStates; a rerun
// that ends on another frame writes "Frame number N does not match saved frame number M". Checking goes
// on with the next frame. Nothing else is written there.
//
// Players 2 and up get a random byte (rand) for every input byte unless SetRandomInput(false). The
// frames advanced from a SyncOnFrame's frame and the next one are not checked.
#pragma once

#include <cstdint>
#include <vector>

#include "multiplayer/lib/backends/local_backend.h"
#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/sync.h"

namespace rollback {

class SyncTestBackend : public LocalBackend {
public:
    // numPlayers >= 0 and inputSize 1..GameInput::kMaxBytes (the holder refuses others).
    SyncTestBackend(SessionListener* listener, int32_t numPlayers, int32_t inputSize, bool manualStart,
                    bool usePrefs);

    // Players 1..numPlayers; handle player_num - 1.
    int32_t AddPlayer(const PlayerInfo& info, int32_t* handle) override;
    // ORs the bytes into the player's input of this frame: kErrNotSynchronized until the session
    // runs, kErrPlayerOutOfRange for a handle outside 0..numPlayers - 1, kErrInvalidRequest for a size
    // outside 0..inputSize or missing bytes.
    int32_t AddLocalInput(int32_t handle, const void* bytes, int32_t size) override;
    // Every player's input at offset i x inputSize (while a frame is rerun, the inputs it first ran
    // with); flags 0. kErrInvalidRequest for a buffer smaller than numPlayers x inputSize.
    int32_t ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags) override;
    // Counts and saves the frame, then checks it by running it again (above).
    int32_t AdvanceFrame() override;
    int32_t SetRandomInput(bool on) override;
    // The sync test always agrees; the frame and the next are not checked.
    int32_t SyncOnFrame(bool reset) override;
    int32_t SetPlayerPrefsFor(const void* bytes, int32_t size, int32_t player) override;
    // The current frame - 1, or the current frame while a frame is rerun; never below 0.
    int32_t GetConfirmedFrame() override;

    int32_t FrameCount() const { return m_sync.GetFrameCount(); }

private:
    // The rerun of the frame just advanced, and the comparison of its result.
    void CheckFrame(int32_t frame);

    Sync m_sync;
    int32_t m_numPlayers;
    int32_t m_inputSize;
    int32_t m_lastVerified = 0;
    int32_t m_skipFrame = -1;
    bool m_rollingBack = false;
    bool m_randomInput = true;
    std::vector<GameInput> m_currentInput;
    std::vector<GameInput> m_lastInput;
    std::vector<GameInput> m_savedInputs;
    int32_t m_savedFrame = -1;
    uint32_t m_savedChecksum = 0;
    std::vector<uint8_t> m_savedState;
};

} // namespace rollback
