/*
 * Checks the random generator, whose state is shared by all calls: 16 words, an index and the
 * seed. The tests set a seed, save the state and restore it to replay the same draws, which lets
 * them compare the generator with a separate reference and each derived form with the raw word
 * behind it. Because the state is global, a test must seed or restore before it relies on a
 * sequence.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Files/Base/Random.h"
#include "Platform/Timing.h"
#include "support/TestClock.h"

namespace {

// The generator's recurrence in the form of the published WELL512 reference code (with this
// runner's tempering mask), kept separate from the runtime's own formulation.
struct ReferenceWell {
    uint32_t state[16];
    uint32_t i = 0;
    uint32_t Next() {
        // Adding 15 and masking steps the index back by one around the ring. This word is read
        // first because the same slot is overwritten with the output below.
        const uint32_t z0 = state[(i + 15) & 15];
        const uint32_t v0 = state[i], vm1 = state[(i + 13) & 15], vm2 = state[(i + 9) & 15];
        const uint32_t z1 = (v0 ^ (v0 << 16)) ^ (vm1 ^ (vm1 << 15));
        const uint32_t z2 = vm2 ^ (vm2 >> 11);
        const uint32_t newV1 = z1 ^ z2;
        state[i] = newV1;
        state[(i + 15) & 15] =
            (z0 ^ (z0 << 2)) ^ (z1 ^ (z1 << 18)) ^ (z2 << 28) ^ (newV1 ^ ((newV1 << 5) & 0xDA442D20u));
        i = (i + 15) & 15;
        return state[i];
    }
};

std::vector<uint32_t> Draw(int n) {
    std::vector<uint32_t> v;
    for (int k = 0; k < n; ++k) v.push_back(Random_Next32());
    return v;
}

TEST(Random, SeedingFillsTheWordsByTheCongruentialChain) {
    EXPECT_EQ(Random_SetSeed(0), 0);
    RandomState s;
    Random_SaveState(&s);
    EXPECT_EQ(s.words[0], 38u);
    EXPECT_EQ(s.index, 0);
    EXPECT_EQ(s.seed, 0);
    uint32_t x = 38;
    for (int k = 1; k < 16; ++k) {
        // The first step gives (38 * 214013 + 2531011) >> 16 = 162. The arithmetic wraps at 32
        // bits, and the shift keeps words 1 to 15 below 65536.
        x = (x * 214013u + 2531011u) >> 16;
        EXPECT_EQ(s.words[k], x) << k;
    }
    Random_SetSeed(-5);
    EXPECT_EQ(Random_GetSeed(), -5);
}

TEST(Random, MatchesTheReferenceRecurrence) {
    Random_SetSeed(12345);
    RandomState s;
    Random_SaveState(&s);
    ReferenceWell ref;
    // Copying only the words is enough, because the index is 0 after seeding, as it is in the
    // reference.
    for (int k = 0; k < 16; ++k) ref.state[k] = s.words[k];
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(Random_Next32(), ref.Next()) << k;
}

TEST(Random, EqualSeedsEqualSequencesAndRestoreReplays) {
    Random_SetSeed(777);
    const std::vector<uint32_t> first = Draw(50);
    Random_SetSeed(778);
    EXPECT_NE(Draw(50), first);
    Random_SetSeed(777);
    EXPECT_EQ(Draw(50), first);

    Draw(7); // save in the middle of a run: the index is not 0
    RandomState saved;
    Random_SaveState(&saved);
    const std::vector<uint32_t> after = Draw(40);
    Random_SetSeed(1);
    Draw(3);
    // The seed travels with the state, so 777 comes back although 1 was set in between.
    EXPECT_EQ(Random_RestoreState(&saved), 777);
    EXPECT_EQ(Random_GetSeed(), 777);
    EXPECT_EQ(Draw(40), after);
}

TEST(Random, RestoringARecordWithABadIndexStaysInsideTheState) {
    Random_SetSeed(9);
    RandomState s;
    Random_SaveState(&s);
    s.index = 0x7FFFFFF3; // a damaged recording
    Random_RestoreState(&s);
    RandomState back;
    Random_SaveState(&back);
    // Only the low four bits of the index survive: 0x7FFFFFF3 & 15 is 3.
    EXPECT_EQ(back.index, 3);
    Random_Next32();
}

TEST(Random, DerivedForms) {
    Random_SetSeed(42);
    RandomState s;
    Random_SaveState(&s);
    const uint32_t raw = Random_Next32();
    // Restoring before each form rewinds the generator, so each one works from the same raw word.
    Random_RestoreState(&s);
    EXPECT_EQ(Random_Next31(), int32_t(raw & 0x7FFFFFFF));
    Random_RestoreState(&s);
    EXPECT_EQ(Random_Real(10.0), double(raw) / 4294967296.0 * 10.0);
    Random_RestoreState(&s);
    EXPECT_EQ(Random_Int(7), raw % 7);
    Random_RestoreState(&s);
    EXPECT_EQ(Random_Int(-7), raw % 7);
    Random_RestoreState(&s);
    // The size of a negative range is used, and that of INT32_MIN, 0x80000000, fits only in an
    // unsigned word.
    EXPECT_EQ(Random_Int(INT32_MIN), raw % 0x80000000u);

    // A zero range is refused without drawing.
    Random_RestoreState(&s);
    EXPECT_EQ(Random_Int(0), 0u);
    EXPECT_EQ(Random_Next32(), raw);
}

TEST(Random, RealOfOneStaysBelowOneEvenForTheLargestWord) {
    // Build a state whose next output is 0xFFFFFFFF: choose the word that the step reads last so
    // that a ^ (a << 2) cancels everything else.
    Random_SetSeed(3);
    RandomState s;
    Random_SaveState(&s);
    const uint32_t* w = s.words;
    const uint32_t a0 = w[0], c13 = w[13], c9 = w[9];
    const uint32_t b = a0 ^ c13 ^ (a0 << 16) ^ (c13 << 15);
    const uint32_t c = c9 ^ (c9 >> 11);
    const uint32_t v = b ^ c, d = v ^ ((v << 5) & 0xDA442D20u);
    const uint32_t target = 0xFFFFFFFFu ^ b ^ d ^ (b << 18) ^ (c << 28); // = a ^ (a << 2)
    uint32_t a = 0;
    for (int bit = 0; bit < 32; ++bit) {
        // Solves a ^ (a << 2) = target from the lowest bit up: each bit is the target bit combined
        // with the bit of a two places below, already known. For target 5 this gives a = 1, since
        // 1 ^ 4 = 5.
        const uint32_t below = bit >= 2 ? (a >> (bit - 2)) & 1 : 0;
        a |= (((target >> bit) & 1) ^ below) << bit;
    }
    s.words[15] = a;
    Random_RestoreState(&s);
    const double r = Random_Real(1.0);
    EXPECT_LT(r, 1.0);
    EXPECT_EQ(r, 4294967295.0 / 4294967296.0);
}

int64_t FixedClock() {
    return INT64_C(0x0123456789ABCDEF);
}

TEST(Random, RandomizeSeedsFromTheClock) {
    TestClock_Install(&FixedClock);
    // Start time plus the reading since start is the raw clock value itself.
    const uint64_t t = 0x0123456789ABCDEFull;
    // The sum of the halves is 0x8ACF1356 and the mixed part is 0xCDEF89AB, so the expected seed
    // is 0x47209AFD.
    const uint32_t expected = (0x01234567u + 0x89ABCDEFu) ^ (uint32_t(t >> 16) | uint32_t(t << 16));
    EXPECT_EQ(uint32_t(Random_Randomize()), expected);
    EXPECT_EQ(uint32_t(Random_GetSeed()), expected);
    // The checks above are EXPECT, so a failure still gets here and the fixed clock does not stay
    // installed for later tests.
    TestClock_Remove();
}

} // namespace
