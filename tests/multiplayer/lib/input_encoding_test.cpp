#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "multiplayer/lib/bitvector.h"
#include "multiplayer/lib/game_input.h"

namespace input_encoding_test {

using namespace rollback;

GameInput Sized(int32_t size, std::initializer_list<std::pair<int, uint8_t>> bytes = {}) {
    GameInput input;
    input.Init(nullptr, size);
    for (const auto& [at, value] : bytes) input.bits[at] = value;
    return input;
}

// Bit k of the stream, as the format numbers them.
int StreamBit(const std::vector<uint8_t>& stream, uint32_t k) {
    return (stream[k / 8] >> (k % 8)) & 1;
}

TEST(RollbackBitVector, BitsRunFromBitZeroOfByteZeroLowBitFirst) {
    std::vector<uint8_t> stream(3, 0xAA); // written bits are set or cleared, never merged
    BitWriter writer(stream.data(), 20);
    writer.Write(0x5, 3);  // bits 0..2: 1 0 1
    writer.Write(0xC3, 8); // bits 3..10
    writer.Write(0, 0);
    writer.Write(0x1, 1); // bit 11
    EXPECT_EQ(writer.Offset(), 12u);
    EXPECT_EQ(stream[0], uint8_t(0x5 | (0xC3 << 3)));
    EXPECT_EQ(stream[1] & 0x0F, (0xC3 >> 5) | 0x8);

    BitReader reader(stream.data(), 12);
    const uint32_t counts[] = {3, 8, 0, 1};
    const uint32_t values[] = {0x5, 0xC3, 0, 1};
    for (size_t i = 0; i < 4; i++) {
        uint32_t value = 99;
        ASSERT_TRUE(reader.Read(counts[i], &value)) << i;
        EXPECT_EQ(value, values[i]) << i;
    }
    uint32_t value = 7;
    EXPECT_FALSE(reader.Read(1, &value)); // bit 12 is past the valid bits
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(reader.Offset(), 12u);
    EXPECT_TRUE(reader.Read(0, &value));
}

TEST(RollbackBitVector, TheWritersOwnBoundsAreTheLibrarysChecks) {
    const struct {
        uint64_t capacity;
        uint32_t value, count;
        const char* expression;
    } cases[] = {
        {16, 0, 9, "count <= 8"},
        {16, 4, 2, "value < \\(1u << count\\)"},
        {9, 1, 2, "m_offset\\) \\+ count <= m_size"}, // bits 8 and 9 of a 9-bit writer
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                uint8_t bytes[2] = {};
                BitWriter writer(bytes, c.capacity);
                writer.Write(0xFF, 8);
                writer.Write(c.value, c.count);
            },
            ::testing::ExitedWithCode(70), std::string("Assertion: .*") + c.expression);
    }
}

// The encodings of the format's examples: stream length and mode, and the first example bit by bit.
TEST(RollbackInputEncoding, EachInputTakesTheShortestOfItsEncodings) {
    const struct {
        GameInput base, input;
        uint32_t bits;
        int mode; // -1: unchanged
    } cases[] = {
        {Sized(1), Sized(1, {{0, 0x01}}), 10, 0},                                  // 1 + 2 + (1 + 4 + 1) + 1
        {Sized(4), Sized(4, {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}}), 35, 2}, // raw 1 + 2 + 32
        {Sized(30), Sized(30, {{17, 0x13}}), 21, 1},                               // 1 + 2 + (1 + 8 + 8) + 1
        {Sized(2), Sized(2, {{1, 0x10}}), 10, 0},                                  // 16 bits: 4-bit index
        {Sized(3), Sized(3, {{2, 0x01}}), 14, 0},                                  // 24 bits: 8-bit index
        // 16 changed bits in 9 bytes: both lists cost 144, and a tie goes to the byte list.
        {Sized(30), Sized(30, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 1}, {8, 1}}), 157,
         1},
        // The byte list costs 24 = nb bits, not below it: raw.
        {Sized(3), Sized(3, {{0, 0x03}, {1, 0x01}}), 27, 2},
        {Sized(1, {{0, 0x3C}}), Sized(1, {{0, 0x3C}}), 1, -1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const auto& c = cases[i];
        std::vector<uint8_t> stream(64, 0);
        BitWriter writer(stream.data(), stream.size() * 8);
        c.input.Encode(c.base, &writer);
        EXPECT_EQ(writer.Offset(), c.bits) << i;
        BitReader reader(stream.data(), writer.Offset());
        uint32_t changed = 0, mode = 0;
        ASSERT_TRUE(reader.Read(1, &changed));
        EXPECT_EQ(int(changed), c.mode >= 0 ? 1 : 0) << i;
        if (c.mode >= 0) {
            ASSERT_TRUE(reader.Read(2, &mode));
            EXPECT_EQ(int(mode), c.mode) << i;
        }
    }
    std::vector<uint8_t> stream(4, 0xFF);
    BitWriter writer(stream.data(), 32);
    Sized(1, {{0, 0x01}}).Encode(Sized(1), &writer);
    const int expected[10] = {1, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (uint32_t k = 0; k < 10; k++) EXPECT_EQ(StreamBit(stream, k), expected[k]) << k;
}

// A run of random inputs, each encoded against its predecessor, decodes back to the same inputs;
// stepping over an encoding takes exactly the bits that applying it takes.
TEST(RollbackInputEncoding, RandomRunsDecodeBackAndSkippingConsumesTheSameBits) {
    std::mt19937 random(155);
    for (int32_t size : {1, 2, 3, 4, 16, 17, 30}) {
        std::vector<GameInput> run(40, Sized(size));
        for (size_t i = 1; i < run.size(); i++) {
            run[i] = run[i - 1];
            const int flips = int(random() % 6); // few changes and many, so that every mode appears
            for (int f = 0; f < flips * flips; f++) {
                const uint32_t bit = random() % uint32_t(size * 8);
                run[i].bits[bit / 8] ^= uint8_t(1u << (bit % 8));
            }
        }
        std::vector<uint8_t> stream(8192, 0);
        BitWriter writer(stream.data(), stream.size() * 8);
        for (size_t i = 1; i < run.size(); i++) run[i].Encode(run[i - 1], &writer);

        BitReader applying(stream.data(), writer.Offset());
        BitReader skipping(stream.data(), writer.Offset());
        GameInput current = run[0];
        for (size_t i = 1; i < run.size(); i++) {
            ASSERT_TRUE(current.Decode(&applying, true)) << size << " #" << i;
            EXPECT_EQ(memcmp(current.bits, run[i].bits, sizeof current.bits), 0) << size << " #" << i;
            GameInput untouched = current;
            ASSERT_TRUE(untouched.Decode(&skipping, false));
            EXPECT_EQ(memcmp(untouched.bits, current.bits, sizeof current.bits), 0);
            EXPECT_EQ(skipping.Offset(), applying.Offset()) << size << " #" << i;
        }
        EXPECT_EQ(applying.Offset(), writer.Offset());
    }
}

// Streams a peer could send: running out of bits and indexes outside the input fail the message;
// the largest index inside it still decodes.
TEST(RollbackInputEncoding, MalformedStreamsFailInsteadOfWritingOutsideTheInput) {
    struct Field {
        uint32_t value, bits;
    };
    const struct {
        int32_t size;
        std::vector<Field> fields;
        bool ok;
        uint8_t byte0; // the input's first byte afterwards
    } cases[] = {
        {1, {{1, 1}, {0, 2}, {1, 1}, {7, 4}, {1, 1}, {0, 1}}, true, 0x80},  // bit 7 of a 1-byte input
        {1, {{1, 1}, {0, 2}, {1, 1}, {8, 4}, {1, 1}, {0, 1}}, false, 0},    // bit 8 is outside
        {2, {{1, 1}, {1, 2}, {1, 1}, {1, 4}, {0xAB, 8}, {0, 1}}, true, 0},  // byte 1 of 2
        {2, {{1, 1}, {1, 2}, {1, 1}, {2, 4}, {0xAB, 8}, {0, 1}}, false, 0}, // byte 2 of 2
        {17, {{1, 1}, {1, 2}, {1, 1}, {200, 8}, {0xAB, 8}, {0, 1}}, false, 0},
        {1, {{1, 1}, {0, 2}, {1, 1}, {3, 4}, {1, 1}}, false, 0x08}, // the end flag is missing
        {2, {{1, 1}, {2, 2}, {0x55, 8}}, false, 0x55},              // raw, one byte short
        {1, {{1, 1}}, false, 0},                                    // no mode
        {1, {}, false, 0},                                          // nothing at all
        {1, {{1, 1}, {3, 2}}, true, 0},                             // mode 3 carries nothing
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const auto& c = cases[i];
        std::vector<uint8_t> stream(8, 0);
        BitWriter writer(stream.data(), 64);
        for (const Field& f : c.fields) writer.Write(f.value, f.bits);
        for (bool apply : {false, true}) {
            GameInput input = Sized(c.size);
            BitReader reader(stream.data(), writer.Offset());
            EXPECT_EQ(input.Decode(&reader, apply), c.ok) << i;
            EXPECT_EQ(input.bits[0], apply ? c.byte0 : 0) << i;
            for (int32_t b = c.size; b < GameInput::kMaxBytes; b++) EXPECT_EQ(input.bits[b], 0) << i;
        }
    }
}

} // namespace input_encoding_test
