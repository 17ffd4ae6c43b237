// What a session knows of each player slot's connection: whether the player is disconnected, the
// generation of its input stream and the last frame of its input that arrived. The peer-to-peer
// backend keeps one table of these and copies it into its input messages, so the record has the
// wire's layout: a 32-bit word with the disconnected flag in bit 0 and the generation, as a 31-bit
// signed number, in bits 1 to 31, then the last frame.
#pragma once

#include <cstdint>

namespace rollback {

struct ConnectStatus {
    uint32_t word = 0;       // bit 0 disconnected, bits 1..31 the generation
    int32_t last_frame = -1; // -1: no input yet

    bool Disconnected() const { return (word & 1u) != 0; }
    void SetDisconnected(bool disconnected) { word = (word & ~1u) | (disconnected ? 1u : 0u); }
    // The arithmetic shift gives the 31-bit number its sign back.
    int32_t Generation() const { return int32_t(word) >> 1; }
    void SetGeneration(int32_t generation) { word = (uint32_t(generation) << 1) | (word & 1u); }
};
static_assert(sizeof(ConnectStatus) == 8, "one peer-status record of an input message");

} // namespace rollback
