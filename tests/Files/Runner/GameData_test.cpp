/*
 * Checks how a game image and its debug image are registered, bounds-checked and read back through
 * the GameData functions. TestGameImage turns the text in kGame into both images and loads them
 * into state shared by the whole process, which is why the queries name no image. Patch lines
 * added to that text overwrite single words, so one source serves good and damaged games alike.
 * Two tests instead pass their own bytes to GameData_SetImage and must end with GameData_Free,
 * because the image lives in a local vector.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Runner/GameData.h"
#include "support/GameImage.h"

namespace {

// The sizes the tests expect follow from this text: first has 8 bytes for push.s with its operand
// and 4 for ret.s, so its second .line falls at byte 8, and second has 8 + 4 + 4 = 16 bytes. The
// closing newline matters, as patch lines are appended directly.
const char* const kGame = R"(
.project "tables"
.code first
.text "x = 1;\ny = 2;"
.line 0
    push.s "alpha"
.line 4
    ret.s
.code second locals=2
here:
    push.s "beta"
    popz.s
    ret.i
.code third shares=second start=here
)";

// Returns the message of a load that must fail. A load that succeeds is recorded with its source
// but does not stop the caller, since a fatal assertion cannot be used in a function that returns
// a value.
std::string LoadFails(const std::string& source) {
    TestGameImage image;
    std::string error;
    EXPECT_FALSE(image.Load(source, &error)) << "loaded: " << source;
    return error;
}

TEST(GameDataTest, ContainsCoversTheImageAndItsEndAddressOnly) {
    std::vector<uint8_t> bytes(64);
    // Only half of the buffer is registered, so the addresses just past the image's end still lie
    // inside the vector.
    GameData_SetImage(bytes.data(), 32);
    EXPECT_TRUE(GameData_Contains(bytes.data()));
    EXPECT_TRUE(GameData_Contains(bytes.data() + 31));
    EXPECT_TRUE(GameData_Contains(bytes.data() + 32));
    EXPECT_FALSE(GameData_Contains(bytes.data() + 33));
    EXPECT_FALSE(GameData_Contains(bytes.data() - 1));
    // Freeing must also make null fail: with an inclusive end, a null base and a size of 0 would
    // otherwise match it.
    GameData_Free();
    EXPECT_FALSE(GameData_Contains(bytes.data()));
    EXPECT_FALSE(GameData_Contains(nullptr));
}

TEST(GameDataTest, StringsAndCodeRecordsAreReadFromTheImage) {
    TestGameImage image;
    std::string error;
    ASSERT_TRUE(image.Load(kGame, &error)) << error;
    // The six are the project name, three code names and two pushed strings; the .text source is
    // not among them.
    ASSERT_EQ(GameData_StringCount(), 6);
    EXPECT_STREQ(GameData_GetString(0), "tables");
    EXPECT_STREQ(GameData_GetString(2), "alpha");
    EXPECT_EQ(GameData_GetString(6), nullptr);
    EXPECT_EQ(GameData_GetString(-1), nullptr);
    EXPECT_TRUE(GameData_Contains(GameData_GetString(2)));

    EXPECT_TRUE(GameData_HasCode());
    ASSERT_EQ(GameData_CodeCount(), 3);
    EXPECT_EQ(GameData_GetCodeEntry(3), nullptr);
    const uint32_t* second = GameData_GetCodeEntry(1);
    ASSERT_NE(second, nullptr);
    // Word 2 of a record carries the locals=2 of the source; word 4, read below for third, is the
    // start offset.
    EXPECT_EQ(second[2], 2u);
    int32_t length = 0;
    uint32_t* code = GameData_GetCodeBytecode(1, &length);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(code[0], 0xC0060000u);
    int32_t sharedLength = 0;
    // The same pointer must come back, because a sharing record refers to second's bytecode and
    // has no copy.
    EXPECT_EQ(GameData_GetCodeBytecode(2, &sharedLength), code);
    EXPECT_EQ(GameData_GetCodeEntry(2)[4], 0u);
}

TEST(GameDataTest, DebugTablesGiveLineTablesAndTextsByCodeIndex) {
    TestGameImage image;
    std::string error;
    ASSERT_TRUE(image.Load(kGame, &error)) << error;
    const uint32_t* lines = GameData_GetCodeRecord(0);
    ASSERT_NE(lines, nullptr);
    // Word 0 counts the values that follow, two pairs making 4, so the pairs start at word 1 and
    // the second one at word 3.
    EXPECT_EQ(lines[0], 4u);
    EXPECT_EQ(lines[3], 8u); // the second pair: byte 8, source position 4
    EXPECT_EQ(lines[4], 4u);
    EXPECT_TRUE(GameData_DebugContains(lines));
    EXPECT_EQ(GameData_GetCodeRecord(1), nullptr); // record number -1
    EXPECT_EQ(GameData_GetCodeRecord(3), nullptr); // beyond N
    EXPECT_STREQ(GameData_GetCodeText(0), "x = 1;\ny = 2;");
    EXPECT_EQ(GameData_GetCodeText(1), nullptr);
    EXPECT_TRUE(GameData_HasCodeTexts());
}

TEST(GameDataTest, ARecordNumberOrOffsetThatNamesNothingGivesNoLineTable) {
    TestGameImage image;
    std::string error;
    // Record number 5 of one record; then a record whose offset is 0.
    ASSERT_TRUE(image.Load(std::string(kGame) + ".patchdebug chunk.DBGI+4 5\n", &error)) << error;
    // The load itself succeeds: a record number that is out of range only leaves this code without
    // a line table.
    EXPECT_EQ(GameData_GetCodeRecord(0), nullptr);
    TestGameImage zero;
    // With three code entries the DBGI chunk holds a count, three record numbers up to byte 16, an
    // offset count there and the first offset at 20. An offset of 0 there loads, while 0x10000 in
    // the same place is refused in the fault table below.
    ASSERT_TRUE(zero.Load(std::string(kGame) + ".patchdebug chunk.DBGI+20 0\n", &error)) << error;
    EXPECT_EQ(GameData_GetCodeRecord(0), nullptr);
}

TEST(GameDataTest, ADebugImageWithAWrongFormSizeIsKeptButNotRead) {
    TestGameImage image;
    std::string error;
    // Byte 4 is the size word of the debug image's header. The mismatch does not fail the load,
    // yet the address range stays registered.
    ASSERT_TRUE(image.Load(std::string(kGame) + ".patchdebug 4 7\n", &error)) << error;
    EXPECT_EQ(GameData_GetCodeRecord(0), nullptr);
    EXPECT_EQ(GameData_GetCodeText(0), nullptr);
    EXPECT_TRUE(GameData_DebugContains(image.debug.data()));
}

TEST(GameDataTest, EveryOffsetOfTheTablesIsCheckedAgainstItsImage) {
    struct Case {
        const char* patch;
        const char* fault;
    };
    // Each patch damages one word of a valid game, so the expected text shows which check caught
    // it. The values cover counts, offsets near the 32-bit limits, where adding a length could
    // wrap, and misaligned offsets such as 2. A length of 3 for string 2 puts its terminator check
    // on the h of "alpha".
    const std::vector<Case> cases = {
        {".patch chunk.STRG 0x40000000", "string list lies outside its chunk"},
        {".patch chunk.STRG+8 0x7FFFFFF0", "string 1 at 2147483632 lies outside"},
        {".patch string.2 0x10000", "string 2 at"},
        {".patch string.2 3", "is not terminated"},
        {".patch chunk.CODE 1000", "code record list lies outside its chunk"},
        {".patch chunk.CODE+4 0xFFFFFF00", "code record 0 at 4294967040 lies outside"},
        {".patch chunk.CODE+4 1", "code record 0 at 1 lies outside"},
        {".patch entry.first 0x7FFFFFFF", "code record 0: its name at 2147483647"},
        {".patch entry.first+4 6", "bytecode length 6 is not a whole number of words"},
        {".patch entry.first+4 -8", "bytecode length -8 is not a whole number"},
        {".patch entry.first+4 0x10000", "bytes of bytecode at"},
        {".patch entry.second+12 0x80000000", "bytes of bytecode at"},
        {".patch entry.second+12 2", "bytes of bytecode at"},
        {".patch entry.third+16 20", "start offset 20 lies outside its 16 bytes"},
        {".patch entry.third+16 2", "start offset 2 lies outside"},
        {".patch chunk.CODE-4 0x7FFFFFFF", "CODE chunk of 2147483647 bytes"},
        {".patchdebug chunk.DBGI 0x20000000", "DBGI record list lies outside its chunk"},
        {".patchdebug chunk.DBGI+16 0x20000000", "DBGI offset list lies outside its chunk"},
        {".patchdebug chunk.DBGI+20 0x10000", "line table 0 at 65536 lies outside"},
        {".patchdebug record.first 3", "line table 0 at"},
        {".patchdebug record.first 0x40000000", "line table 0 at"},
        {".patchdebug chunk.SCPT+4 0x10000", "code text 0 at 65536 lies outside"},
        {".patchdebug chunk.SCPT 9", "code text list lies outside its chunk"},
        {".patchdebug chunk.SCPT-4 0x1000", "debug chunk at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        const std::string error = LoadFails(std::string(kGame) + c.patch + "\n");
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(error.rfind("Error on load\n", 0), 0u) << error;
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    }
}

TEST(GameDataTest, TheOlderLayoutHasItsBytecodeFromWordTwo) {
    // A CODE chunk of older records {name, length, bytecode}, laid out by hand.
    std::vector<uint32_t> words = {0x4D524F46, 0,          0x45444F43, 0,          1,          28,
                                   0,          0x00000007, 0x840F0001, 0x9C050000, 0x67616D65, 0};
    // The twelve words make 48 bytes, and the size leaves out the 8-byte header, giving 40.
    words[1] = uint32_t(words.size() * 4 - 8);
    words[3] = 4 * 6;      // CODE chunk size
    // Byte 24 is word 6, where the record begins.
    words[5] = 6 * 4;      // the record's offset
    words[6] = 10 * 4;     // its name: the text at word 10
    words[7] = 8;          // bytecode length
    words[8] = 0x840F0001; // bytecode from word 2 of the record
    words[9] = 0x9C050000;
    GameData_SetImage(reinterpret_cast<uint8_t*>(words.data()), uint32_t(words.size() * 4));
    // The layout must be chosen before the load, which reads the records by it.
    GameData_SetCurrentCodeLayout(false);
    // The chunk's contents start at word 4, byte 16, and run 24 bytes to the name text at byte 40.
    ASSERT_TRUE(GameData_LoadCode(16, 24)) << GameData_GetError();
    int32_t length = 0;
    EXPECT_EQ(GameData_GetCodeBytecode(0, &length), &words[8]);
    EXPECT_EQ(length, 8);
    GameData_Free();
    // Freeing returns the layout to the current one, so a later image does not inherit this test's
    // choice.
    EXPECT_TRUE(GameData_CurrentCodeLayout());
    EXPECT_FALSE(GameData_HasCode());
}

} // namespace
