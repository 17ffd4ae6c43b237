/*
 * Two threads fill 24-byte nursery blocks with different tags, and the bytes are checked only once
 * both are done, so a block handed out twice shows up as a foreign tag.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "Files/Code/Code_Main.h"

namespace {

// Native extensions may call into the nursery from their own threads: concurrent requests never
// share bytes.
TEST(NurseryConcurrencyTest, ConcurrentAllocationsDoNotOverlap) {
    QxNurseryReset();
    constexpr int kPerThread = 2000;
    auto fill = [](uint8_t tag, std::vector<uint8_t*>* out) {
        for (int i = 0; i < kPerThread; ++i) {
            auto* p = static_cast<uint8_t*>(QxNurseryAlloc(24));
            memset(p, tag, 24);
            out->push_back(p);
        }
    };
    std::vector<uint8_t*> a, b;
    std::thread other(fill, uint8_t(0xAA), &a);
    // The calling thread allocates as well, so the loops can overlap; neither vector is read
    // before the join.
    fill(0x55, &b);
    other.join();
    for (uint8_t* p : a)
        for (int i = 0; i < 24; ++i) ASSERT_EQ(p[i], 0xAA);
    for (uint8_t* p : b)
        for (int i = 0; i < 24; ++i) ASSERT_EQ(p[i], 0x55);
    QxNurseryReset();
}

} // namespace
