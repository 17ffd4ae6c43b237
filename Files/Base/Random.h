// The process-wide pseudo-random generator behind every random builtin, particle emission and the
// list shuffles: WELL512a over 16 words, seeded by a linear congruential chain. Its whole state can be
// saved and restored, so that rollback resimulation and input replays draw the same numbers.
// Not locked: it is used from the main thread only.
#pragma once

#include <cstdint>

// The saved-state record: the 16 state words, the index (0 to 15) and the last seed given.
struct RandomState {
    uint32_t words[16];
    int32_t index;
    int32_t seed;
};

// Reseeds (the generator starts seeded with 0) and returns the seed.
int32_t Random_SetSeed(int32_t seed);
// Reseeds from the clock (randomize): t = the runner clock's start plus its current reading, and the
// seed is ((t >> 32) + t) XOR ((t >> 16) OR (t << 16)) in 32-bit arithmetic. Returns the seed.
int32_t Random_Randomize();
// The last seed given.
int32_t Random_GetSeed();
uint32_t Random_Next32();
int32_t Random_Next31();
// A value in [0, x).
double Random_Real(double x);
// Random_Next32 modulo |x|; 0 for x = 0 (nothing is drawn).
uint32_t Random_Int(int32_t x);
void Random_SaveState(RandomState* record);
// Restores a saved state (records come from recordings and saved frames: the index is taken modulo
// 16) and returns its seed.
int32_t Random_RestoreState(const RandomState* record);
