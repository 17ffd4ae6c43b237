// Little-endian numbers read from byte streams (files, images, packets) whatever the host's order and
// alignment.
#pragma once

#include <cstdint>

inline uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
