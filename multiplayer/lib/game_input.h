// One player's input of one frame as it travels through the rollback library: the game's input
// bytes, stamped with the frame and the generation (the first frame of the stretch of play all peers
// agreed to start fresh) it belongs to. A fixed record, copied whole by value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rollback {

class BitReader;
class BitWriter;

// The capacity of an input's bytes is their product (only the product is fixed); the size check
// names it by the two factors.
constexpr int32_t GAMEINPUT_MAX_BYTES = 6;
constexpr int32_t GAMEINPUT_MAX_PLAYERS = 5;

struct GameInput {
    static constexpr int32_t NullFrame = -1; // "no frame" wherever a frame number is stored
    static constexpr int32_t kMaxBytes = GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS;

    int32_t generation = NullFrame;
    int32_t frame = NullFrame;
    int32_t size = 0;          // meaningful bytes of bits (1..kMaxBytes once Init)
    uint8_t bits[kMaxBytes]{}; // bytes past size are zero

    // Sets generation and frame to NullFrame and the size, clears all bytes and copies size bytes
    // from bytes when given. Sizes of 0 or above kMaxBytes fail the library's check: a size from
    // outside (a game's, a peer's) is checked by the caller first.
    void Init(const void* bytes, int32_t new_size);
    // Clears the bytes (the size stays).
    void Erase();
    // bit i is bit i mod 8 of byte i div 8.
    bool Value(int32_t i) const { return (bits[i / 8] & (1u << (i % 8))) != 0; }

    // Writes "(gen: G, frame: F, size: S, bits: 10100000 00000001)" (withFrame) or
    // "(size:S, bits: ...)" into buffer, cut to fit capacity with its terminator; returns the capacity
    // left after the text.
    size_t Describe(char* buffer, size_t capacity, bool withFrame = true) const;
    // Compares sizes and the first size bytes, and unless bitsOnly generations and frames, logging
    // every mismatch.
    bool Equals(const GameInput& other, bool bitsOnly = false) const;

    // Appends this input's delta against base (the same size) to the stream: a changed bit (0 and
    // nothing more when the bytes are equal), a 2-bit mode and its body: the changed bits (mode 0) or
    // bytes (mode 1) as (1, index, value) groups closed by a 0, or all bytes raw (mode 2), whichever is
    // shortest. Indexes take 4 bits for inputs of at most 16 bytes (bit lists: 16 bits), else 8.
    void Encode(const GameInput& base, BitWriter* writer) const;
    // Reads one encoding made against this input (which holds the base) and, with apply, stores its
    // changes here; without, only steps over them (the same bits either way). False, with the stream
    // and the input left where the failure found them, when the stream ends early or an index lies
    // outside this input's size: a malformed message, which the caller drops. Mode 3 carries nothing.
    [[nodiscard]] bool Decode(BitReader* reader, bool apply);
};

} // namespace rollback
