// MurmurHash3, x86 32-bit variant: the runner's hash of texts.
#pragma once

#include <cstdint>

// The published function: 4-byte blocks read as little-endian words, then the 1 to 3 tail bytes,
// then the finaliser. data may be null when length is 0.
uint32_t MurmurHash3_x86_32(const void* data, uint32_t length, uint32_t seed);
