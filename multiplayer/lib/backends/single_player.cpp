/*
 * Gathers one player's input for the current frame in a single buffer: AddLocalInput merges bytes
 * in, ReadInputs copies them out without consuming them, and AdvanceFrame wipes the buffer for the
 * next frame.
 */
#include "multiplayer/lib/backends/single_player.h"

#include <cstring>

namespace rollback {

int32_t SinglePlayerBackend::AddPlayer(const PlayerInfo& info, int32_t* handle) {
    if (info.player_num != 1) return kErrPlayerOutOfRange;
    if (handle != nullptr) *handle = 0;
    return kOk;
}

int32_t SinglePlayerBackend::AddLocalInput(int32_t, const void* bytes, int32_t size) {
    if (!Running()) return kErrNotSynchronized;
    // The game's size must fit the input record before a byte is touched.
    if (size < 0 || size > GameInput::kMaxBytes || (bytes == nullptr && size > 0)) return kErrInvalidRequest;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    // Calls within one frame add up: 0x01 followed by 0x04 reads back as 0x05, and a set bit stays
    // until AdvanceFrame clears it.
    for (int32_t i = 0; i < size; i++) m_input[i] |= in[i];
    return kOk;
}

int32_t SinglePlayerBackend::ReadInputs(void* buffer, int32_t size, int32_t* disconnectFlags) {
    if (size < 0 || size > GameInput::kMaxBytes || (buffer == nullptr && size > 0)) return kErrInvalidRequest;
    if (size > 0) memcpy(buffer, m_input, size_t(size));
    if (disconnectFlags != nullptr) *disconnectFlags = 0;
    return kOk;
}

int32_t SinglePlayerBackend::AdvanceFrame() {
    m_frame++;
    memset(m_input, 0, sizeof m_input);
    return kOk;
}

} // namespace rollback
