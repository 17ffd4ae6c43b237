/*
 * Checks how a GameInput record is filled, printed and compared. Init copies the bytes and resets
 * the generation and frame stamps, so the Input helper sets its stamps only after calling it.
 * Describe turns a record into text, cut to the caller's buffer, and Equals logs each kind of
 * difference it finds. The last test breaks size and buffer preconditions inside child processes,
 * because each broken check must end the process with exit code 70.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "multiplayer/lib/game_input.h"
#include "support/RollbackLibrary.h"

namespace game_input_test {

using namespace rollback;

GameInput Input(std::initializer_list<uint8_t> bytes, int32_t generation = 0, int32_t frame = 0) {
    GameInput input;
    const std::vector<uint8_t> b(bytes);
    input.Init(b.data(), int32_t(b.size()));
    input.generation = generation;
    input.frame = frame;
    return input;
}

TEST(RollbackGameInput, InitClearsEverythingAndCopiesTheSize) {
    GameInput input;
    // Nine nonzero bytes go in first, so bytes 2 to 8 would still hold 3 to 9 if the second,
    // shorter Init did not clear the tail.
    const uint8_t full[GameInput::kMaxBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    input.Init(full, GameInput::kMaxBytes);
    input.generation = 4;
    input.frame = 9;
    const uint8_t two[2] = {0xAA, 0xBB};
    input.Init(two, 2);
    EXPECT_EQ(input.generation, GameInput::NullFrame);
    EXPECT_EQ(input.frame, GameInput::NullFrame);
    EXPECT_EQ(input.size, 2);
    EXPECT_EQ(input.bits[0], 0xAA);
    EXPECT_EQ(input.bits[1], 0xBB);
    for (int i = 2; i < GameInput::kMaxBytes; i++) EXPECT_EQ(input.bits[i], 0) << i;
    // A null source is allowed and means zero bits for the given size.
    input.Init(nullptr, 5);
    for (uint8_t b : input.bits) EXPECT_EQ(b, 0);
    EXPECT_EQ(GameInput::kMaxBytes, 30);
}

TEST(RollbackGameInput, DescribeListsBitsInByteOrderLowBitFirst) {
    const struct {
        GameInput input;
        bool withFrame;
        const char* expected;
    } cases[] = {
        {Input({0x05, 0x80}, 0, 3), true, "(gen: 0, frame: 3, size: 2, bits: 10100000 00000001)"},
        {Input({0x05, 0x80}, 0, 3), false, "(size:2, bits: 10100000 00000001)"},
        {Input({0xFF}, 12, -1), true, "(gen: 12, frame: -1, size: 1, bits: 11111111)"},
        {Input({0x01, 0x00, 0x40}, 1, 2), false, "(size:3, bits: 10000000 00000000 00000010)"},
    };
    for (const auto& c : cases) {
        char buffer[128];
        const size_t left = c.input.Describe(buffer, sizeof buffer, c.withFrame);
        EXPECT_STREQ(buffer, c.expected);
        // The return value is the room left, with the terminator not counted as used: the
        // 33-character text of the second case leaves 128 - 33 = 95.
        EXPECT_EQ(left, sizeof buffer - strlen(c.expected));
    }
}

TEST(RollbackGameInput, DescribeCutsToTheBuffer) {
    const GameInput input = Input({0x05, 0x80}, 0, 3);
    char buffer[12];
    memset(buffer, 'z', sizeof buffer);
    // Eleven characters and the terminator fill the 12 bytes, so the result is 12 - 11 = 1 and the
    // text stays terminated.
    EXPECT_EQ(input.Describe(buffer, sizeof buffer, true), 1u);
    EXPECT_STREQ(buffer, "(gen: 0, fr");
    char full[GameInput::kMaxBytes * 9 + 64];
    GameInput wide;
    wide.Init(nullptr, GameInput::kMaxBytes);
    wide.Describe(full, sizeof full, true);
    // Each of the 30 bytes prints as a space and eight digits, and the closing bracket adds the
    // final 1.
    EXPECT_EQ(strlen(full), strlen("(gen: -1, frame: -1, size: 30, bits:") + 30 * 9 + 1);
}

TEST(RollbackGameInput, EqualsLogsEveryMismatch) {
    const struct {
        const char* name;
        GameInput a;
        GameInput b;
        // Leaves the generation and frame out of the comparison; sizes are still compared.
        bool bitsOnly;
        bool equal;
        const char* lines;
    } cases[] = {
        {"same", Input({1, 2}, 0, 5), Input({1, 2}, 0, 5), false, true, ""},
        {"generation and frame", Input({1, 2}, 0, 5), Input({1, 3}, 2, 6), false, false,
         "generations don't match: 0, 2\nframes don't match: 5, 6\nbits don't match\n"},
        {"bits only ignores stamps", Input({1, 2}, 0, 5), Input({1, 2}, 2, 6), true, true, ""},
        {"bits only", Input({1, 2}, 0, 5), Input({1, 3}, 2, 6), true, false, "bits don't match\n"},
        {"sizes", Input({1, 2}, 0, 5), Input({1}, 0, 5), true, false,
         "sizes don't match: 2, 1\nbits don't match\n"},
        {"sizes with equal first byte", Input({1}, 0, 5), Input({1, 2}, 0, 5), true, false,
         "sizes don't match: 1, 2\n"},
    };
    for (const auto& c : cases) {
        // Starts as the wrong answer, so the check below fails if the callback never runs.
        bool equal = !c.equal;
        const std::string lines = RollbackLogLines([&] { equal = c.a.Equals(c.b, c.bitsOnly); });
        EXPECT_EQ(equal, c.equal) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(RollbackGameInputDeathTest, SizesOutsideTheRecordAreTheLibrarysOwnFault) {
    // -4 is nonzero and below the maximum, so only the last check can stop it, while 0 already
    // fails the plain new_size test.
    const struct {
        int32_t size;
        const char* check;
    } cases[] = {
        {0, "new_size"},
        {31, "new_size <= GAMEINPUT_MAX_BYTES \\* GAMEINPUT_MAX_PLAYERS"},
        {-4, "new_size > 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                GameInput input;
                input.Init(nullptr, c.size);
            },
            ::testing::ExitedWithCode(70),
            std::string("^Assertion: ") + c.check +
                " @ multiplayer/lib/game_input:[0-9]+ \\(pid:[0-9]+\\)\n$")
            << c.size;
    }
    // Without Init the size is 0, which both Describe and Equals refuse.
    GameInput empty;
    char buffer[64];
    EXPECT_EXIT(empty.Describe(buffer, sizeof buffer, true), ::testing::ExitedWithCode(70),
                "Assertion: size @ multiplayer/lib/game_input:");
    EXPECT_EXIT(Input({1}).Describe(nullptr, 10, true), ::testing::ExitedWithCode(70),
                "Assertion: buf @ multiplayer/lib/game_input:");
    EXPECT_EXIT(Input({1}).Equals(empty, false), ::testing::ExitedWithCode(70),
                "Assertion: size && other.size @ multiplayer/lib/game_input:");
}

} // namespace game_input_test
