/*
 * Runs each frame once with live inputs and, unless it is skipped, again from the last verified
 * state with the same inputs. The first pass goes through ReadInputs, which fixes the inputs, and
 * AdvanceFrame, which copies inputs, state and checksum before CheckFrame loads the older state
 * and calls the game back. The game then comes through ReadInputs and AdvanceFrame a second time,
 * and m_rollingBack tells them to replay the copies and return without another check. Local input
 * has to be added before ReadInputs, because AdvanceFrame clears it.
 */
#include "multiplayer/lib/backends/sync_test.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "multiplayer/lib/platform.h"
#include "multiplayer/lib/scoped_flag.h"

namespace rollback {

SyncTestBackend::SyncTestBackend(SessionListener* listener, int32_t numPlayers, int32_t inputSize,
                                 bool manualStart, bool usePrefs)
    : LocalBackend(listener, manualStart, usePrefs), m_sync(nullptr), m_numPlayers(numPlayers),
      m_inputSize(inputSize) {
    SyncConfig config;
    config.listener = listener;
    config.max_prediction_frames = Sync::kDefaultPredictionFrames;
    m_sync.Init(config); // no input queues: only the frame count and the state ring
    m_currentInput.resize(size_t(numPlayers));
    for (GameInput& input : m_currentInput) input.Init(nullptr, inputSize);
}

int32_t SyncTestBackend::AddPlayer(const PlayerInfo& info, int32_t* handle) {
    if (info.player_num < 1 || info.player_num > m_numPlayers) return kErrPlayerOutOfRange;
    if (handle != nullptr) *handle = info.player_num - 1;
    return kOk;
}

int32_t SyncTestBackend::AddLocalInput(int32_t handle, const void* bytes, int32_t size) {
    if (!Running()) return kErrNotSynchronized;
    if (handle < 0 || handle >= m_numPlayers) return kErrPlayerOutOfRange;
    if (size < 0 || size > m_inputSize || (bytes == nullptr && size > 0)) return kErrInvalidRequest;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    uint8_t* bits = m_currentInput[size_t(handle)].bits;
    // A second call in the same frame can only add bits: 0x01 followed by 0x04 leaves 0x05 until
    // AdvanceFrame erases the bytes.
    for (int32_t i = 0; i < size; i++) bits[i] |= in[i];
    return kOk;
}

int32_t SyncTestBackend::ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags) {
    // Multiplied in 64 bits so that a large player count cannot overflow before the comparison.
    const int64_t needed = int64_t(m_numPlayers) * m_inputSize;
    if (size < needed || (buffer == nullptr && needed > 0)) return kErrInvalidRequest;
    if (m_rollingBack) {
        // m_currentInput was already erased by the advance that started the check, so the rerun
        // can only get its bytes from the copy.
        m_lastInput = m_savedInputs;
    } else {
        // Frame 0 must be loadable to check frame 1.
        if (m_sync.GetFrameCount() == 0) m_sync.SaveFrame();
        // Starts at index 1: player 1 keeps the added input, while the other players' bytes are
        // overwritten, whatever AddLocalInput put there.
        if (m_randomInput && m_numPlayers >= 2) {
            for (size_t p = 1; p < m_currentInput.size(); p++) {
                for (int32_t i = 0; i < m_inputSize; i++) m_currentInput[p].bits[i] = uint8_t(rand() & 0xFF);
            }
        }
        // Remembers exactly what the game was given, random bytes included; AdvanceFrame keeps
        // this copy for the rerun.
        m_lastInput = m_currentInput;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (int32_t p = 0; p < m_numPlayers; p++) {
        memcpy(out + int64_t(p) * m_inputSize, m_lastInput[size_t(p)].bits, size_t(m_inputSize));
    }
    if (disconnectFlags != nullptr) *disconnectFlags = 0;
    return kOk;
}

int32_t SyncTestBackend::AdvanceFrame() {
    const int32_t previous = m_sync.GetFrameCount();
    m_sync.AdvanceFrame();
    for (GameInput& input : m_currentInput) input.Erase();
    // The rerun frame's own advance: the check below is waiting for it.
    if (m_rollingBack) return kOk;

    const int32_t frame = m_sync.GetFrameCount();
    const StateSlot& saved = m_sync.GetLastSavedState();
    m_savedFrame = frame;
    m_savedInputs = m_lastInput;
    // Copied out because the rerun saves the same frame again, and both states are needed for the
    // comparison and the dumps.
    m_savedState.assign(saved.state, saved.state + saved.state_size);
    m_savedChecksum = saved.checksum;

    // No check across a SyncOnFrame: the game may start afresh there. Before any SyncOnFrame there is
    // nothing to skip (-1 + 1 would otherwise leave the first frame unchecked).
    if (m_skipFrame != -1 && (previous == m_skipFrame || previous == m_skipFrame + 1)) {
        // Moves the base of the next check forward without comparing. With m_skipFrame 10, the
        // advances to 11 and 12 end here, and the advance to 13 loads frame 12.
        m_lastVerified = frame;
        return kOk;
    }
    if (frame <= m_lastVerified) return kOk;
    CheckFrame(frame);
    return kOk;
}

void SyncTestBackend::CheckFrame(int32_t frame) {
    ScopedFlag rerun(&m_rollingBack);
    // Normally the frame just before: to check frame 5, frame 4 is loaded and one simulated step
    // should reach 5 again.
    m_sync.LoadFrame(m_lastVerified);
    Listener()->AdvanceFrame(); // reads the saved inputs, simulates and advances again

    char line[160];
    const int32_t reached = m_sync.GetFrameCount();
    if (reached != m_savedFrame) {
        snprintf(line, sizeof line, "Frame number %d does not match saved frame number %d", int(reached),
                 int(m_savedFrame));
        ReportToStandardError(line);
    }
    const StateSlot& rerunState = m_sync.GetLastSavedState();
    if (rerunState.checksum != m_savedChecksum) {
        Listener()->LogState("state-original.log", m_savedState.data(), int32_t(m_savedState.size()));
        Listener()->LogState("state-rollback.log", rerunState.state, rerunState.state_size);
        Listener()->CompareStates(m_savedState.data(), int32_t(m_savedState.size()), rerunState.state,
                                  rerunState.state_size);
        snprintf(line, sizeof line, "Checksum for frame %d does not match saved (%u != %u)", int(frame),
                 unsigned(rerunState.checksum), unsigned(m_savedChecksum));
        ReportToStandardError(line);
    }
    // Set after a mismatch too, so each difference is reported once and the next check does not
    // start from an older frame.
    m_lastVerified = frame;
}

int32_t SyncTestBackend::SetRandomInput(bool on) {
    m_randomInput = on;
    return kOk;
}

int32_t SyncTestBackend::SyncOnFrame(bool) {
    m_skipFrame = m_sync.GetFrameCount();
    return kOk;
}

int32_t SyncTestBackend::SetPlayerPrefsFor(const void* bytes, int32_t size, int32_t player) {
    return SendPlayerPrefs(bytes, size, player);
}

int32_t SyncTestBackend::GetConfirmedFrame() {
    // With the count at 5 this gives 4, or 5 during a rerun; at count 0 the -1 is raised to 0.
    const int32_t frame = m_rollingBack ? m_sync.GetFrameCount() : m_sync.GetFrameCount() - 1;
    return frame < 0 ? 0 : frame;
}

} // namespace rollback
