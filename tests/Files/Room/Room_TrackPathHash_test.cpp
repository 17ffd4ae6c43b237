// The track-path hash that the sequence instances' maps and the drawing of sequence elements share:
// worked values of the mixing step, where its two shifted copies overlap, the wrap of the shift after
// 32 entries, and what never enters it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Files/Room/Room_TrackPathHash.h"

namespace room_track_path_hash_test {

namespace {

uint32_t Hash(const std::vector<uint64_t>& path) {
    return IntArray_Hash(path.data(), int32_t(path.size()));
}

std::vector<uint64_t> At(int32_t position, uint64_t value) {
    std::vector<uint64_t> path(size_t(position) + 1, 0);
    path[size_t(position)] = value;
    return path;
}

TEST(TrackPathHashTest, WorkedPaths) {
    struct Case {
        std::vector<uint64_t> path;
        uint32_t hash;
    } cases[] = {
        {{}, 0},
        // One entry at position 0 shifts by 7: (v << 24) | (v >> 7).
        {{0xDEADBEEF}, 0xEFBD5B7D},
        // At position 25 the shifts are 31 and 0: (v << 31) | v.
        {At(25, 0xDEADBEEF), 0xDEADBEEF},
        {At(25, 2), 0x00000002},
        // The copies overlap in one bit instead of rotating: 0x80000001 keeps a single bit.
        {{0x80000001}, 0x01000000},
        // Only the low 32 bits of an entry count.
        {{0x1234567800000001}, 0x01000000},
        // The paths the sequence maps' examples use, before their 31-bit mask.
        {{1}, 0x01000000},
        {{1, 1}, 0x01800000},
        // One track at two depths gives two different terms.
        {{7, 0}, 0x07000000},
        {{0, 7}, 0x03800000},
        // The shift amounts wrap after 32 entries.
        {std::vector<uint64_t>(33, 1), 0xFEFFFFFE},
    };
    for (const Case& c : cases) EXPECT_EQ(Hash(c.path), c.hash) << c.path.size();
}

TEST(TrackPathHashTest, NoEntriesGiveZero) {
    const uint64_t entries[] = {5, 6};
    EXPECT_EQ(IntArray_Hash(entries, 0), 0u);
    EXPECT_EQ(IntArray_Hash(entries, -3), 0u);
    EXPECT_EQ(IntArray_Hash(nullptr, 2), 0u);
}

} // namespace

} // namespace room_track_path_hash_test
