// The scrambling of the two skeleton texts in a sprite record. It is part of the file format (the
// game data writer and the runner must agree on it), not protection: a running 8-bit key starts at
// the seed, each byte b is stored as b + k and the key then becomes k x (k + 1), all mod 256. Each
// text starts again from the seed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kSkeletonTextSeed = 0x5B;

inline void SkeletonText_Unscramble(uint8_t* text, size_t length) {
    uint8_t k = kSkeletonTextSeed;
    for (size_t i = 0; i < length; ++i) {
        text[i] = uint8_t(text[i] - k);
        k = uint8_t(k * (k + 1));
    }
}

inline void SkeletonText_Scramble(uint8_t* text, size_t length) {
    uint8_t k = kSkeletonTextSeed;
    for (size_t i = 0; i < length; ++i) {
        text[i] = uint8_t(text[i] + k);
        k = uint8_t(k * (k + 1));
    }
}
