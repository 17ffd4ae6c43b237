// What the game implements for the rollback library: saving, loading and rerunning frames, the
// buffers those states live in, and session events. Every buffer the listener hands over (states,
// compressed states, AllocateBuffer's) is released by the library through FreeBuffer.
#pragma once

#include <cstdint>

#include "multiplayer/lib/types.h"

namespace rollback {

class SessionListener {
public:
    // Serialises the current game state into a buffer (and optionally an auxiliary one beside it).
    virtual bool SaveState(uint8_t** state, int32_t* size, uint8_t** aux, int32_t* auxSize) = 0;
    // Compresses a state to send it; the result is freed with FreeBuffer.
    virtual bool CompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) = 0;
    // Restores the game to a saved state; aux may be null with size 0.
    virtual bool LoadState(const uint8_t* state, int32_t size, const uint8_t* aux, int32_t auxSize) = 0;
    // The inverse of CompressState.
    virtual bool DecompressState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) = 0;
    // Writes a readable dump of a state (the sync test on a mismatch).
    virtual void LogState(const char* fileName, const uint8_t* bytes, int32_t size) = 0;
    // Reports how two states differ (the sync test on a mismatch).
    virtual void CompareStates(const uint8_t* first, int32_t firstSize, const uint8_t* second,
                               int32_t secondSize) = 0;
    virtual uint8_t* AllocateBuffer(int32_t size) = 0;
    virtual void FreeBuffer(void* buffer) = 0;
    // Runs exactly one frame while the library resimulates: ReadInputs, simulate, then the session's
    // AdvanceFrame; no local input is added.
    virtual bool AdvanceFrame() = 0;
    virtual bool OnEvent(const SessionEvent& event) = 0;
    // True when the game is ready to leave the synchronising phase (peer to peer).
    virtual bool IsReadyToStart() = 0;
    virtual ~SessionListener() = default;
};

} // namespace rollback
