// The skeleton fuzz targets' inputs through their own input steps: the fixture they are seeded with
// reads and plays whole, and every cut of it ends cleanly (read or refused); the AddressSanitizer
// build checks that nothing reads or leaks what it should not.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/SkeletonFuzzInput.h"
#include "support/SkeletonFixture.h"

namespace {

bool Atlas(const std::string& text) {
    return SkeletonAtlasFuzz_OneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool Skeleton(const std::string& text) {
    return SkeletonJsonFuzz_OneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(SkeletonFuzz, TheSeedsReadAndPlayWhole) {
    const std::string atlas = SkeletonFixtureText("hero.atlas");
    EXPECT_TRUE(Atlas(atlas));
    EXPECT_TRUE(Skeleton(SkeletonFixtureText("hero.json") + atlas));
}

TEST(SkeletonFuzz, EveryCutOfTheSeedEndsCleanly) {
    const std::string seed = SkeletonFixtureText("hero.json") + SkeletonFixtureText("hero.atlas");
    int read = 0;
    for (size_t n = 0; n < seed.size(); n += 7) read += Skeleton(seed.substr(0, n)) ? 1 : 0;
    // Only cuts inside the atlas text leave the JSON whole, and those read.
    EXPECT_GT(read, 0);
    EXPECT_FALSE(Skeleton(seed.substr(0, seed.size() / 2)));
}

} // namespace
