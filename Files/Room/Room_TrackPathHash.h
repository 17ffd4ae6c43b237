// The hash of a track path: the list of 8-byte handles a sequence's evaluation pushes while it walks
// from a sequence down to one track or key. The sequence instances' maps of spawned instances,
// sounds and particle systems are keyed by it, and the room drawing of sequence elements must find the
// same entries, so everyone hashes a path through this one function.
#pragma once

#include <cstdint>

// Mixes the low 32 bits of each entry: with d = (k + 7) AND 31 for entry k, h ^= (v << (31 - d)) |
// (v >> d), both shifts within 32 bits. The left shift is by 31 - d, so a term is not a rotation.
// An empty path (or a null one, or a count below 1) gives 0. Users mask the result with 0x7FFFFFFF.
uint32_t IntArray_Hash(const uint64_t* entries, int32_t count);
