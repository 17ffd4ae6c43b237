/*
 * Runs one pseudo-random generator whose state is shared, without a lock, by the whole process.
 * Seeding fills its words, and each draw rewrites two of them and steps the index back; the other
 * number functions reduce a Random_Next32 result. The same seed therefore replays the same
 * sequence.
 */
#include "Files/Base/Random.h"

#include "Platform/Timing.h"

namespace {

RandomState g_State;

struct SeedAtStart {
    SeedAtStart() { Random_SetSeed(0); }
} s_SeedAtStart;

} // namespace

int32_t Random_SetSeed(int32_t seed) {
    g_State.seed = seed;
    uint32_t x = uint32_t(seed);
    // Each word takes the shifted value, which also feeds the next step.
    for (uint32_t& word : g_State.words) {
        // Seed 0 gives 2531011 >> 16 = 38 as the first word.
        x = (x * 214013u + 2531011u) >> 16;
        word = x;
    }
    g_State.index = 0;
    return seed;
}

int32_t Random_Randomize() {
    const uint64_t t = uint64_t(Timing_NowMicros() + Timing_GetStartTime());
    const uint32_t seed = (uint32_t(t >> 32) + uint32_t(t)) ^ (uint32_t(t >> 16) | uint32_t(t << 16));
    return Random_SetSeed(int32_t(seed));
}

int32_t Random_GetSeed() {
    return g_State.seed;
}

uint32_t Random_Next32() {
    uint32_t* w = g_State.words;
    uint32_t i = uint32_t(g_State.index);
    uint32_t a = w[i];
    uint32_t c = w[(i + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = w[(i + 9) & 15];
    c ^= c >> 11;
    a = w[i] = b ^ c;
    const uint32_t d = a ^ ((a << 5) & 0xDA442D20u);
    i = (i + 15) & 15;
    a = w[i];
    w[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    g_State.index = int32_t(i);
    return w[i];
}

int32_t Random_Next31() {
    return int32_t(Random_Next32() & 0x7FFFFFFFu);
}

double Random_Real(double x) {
    constexpr double kScale = 1.0 / 4294967296.0;
    return double(Random_Next32()) * kScale * x;
}

uint32_t Random_Int(int32_t x) {
    // Returns before drawing, so the sequence does not advance.
    if (x == 0) return 0;
    // Negating as unsigned avoids overflow for INT32_MIN; -5 gives results 0 to 4, like 5.
    const uint32_t range = x < 0 ? 0u - uint32_t(x) : uint32_t(x);
    return Random_Next32() % range;
}

void Random_SaveState(RandomState* record) {
    *record = g_State;
}

int32_t Random_RestoreState(const RandomState* record) {
    g_State = *record;
    // Keeps a restored index inside the 16 words.
    g_State.index &= 15;
    return g_State.seed;
}
