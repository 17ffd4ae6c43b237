/*
 * Checks how typed values pass through a buffer held in memory. A test either writes and then
 * compares the raw bytes, or starts from fixed bytes and compares what the reads decode. Writes
 * and reads share one position, so a test that reads back its own output must seek to the start
 * first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/Code_String.h"
#include "support/MemoryBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(BufferStrings, TextAndMissingTextAreWrittenAsStrings) {
    TestMemoryBuffer buffer(0, BUFFER_GROW, 1);
    EXPECT_EQ(buffer.WriteString("ab"), BUFFER_OK);
    EXPECT_EQ(buffer.WriteString(nullptr), BUFFER_OK);
    EXPECT_EQ(buffer.WriteString(""), BUFFER_OK);
    // Text ends in a zero byte. Null text becomes 0x04 plus that zero and empty text the zero
    // alone, so the two stay distinct.
    EXPECT_EQ(buffer.Bytes(), (Bytes{'a', 'b', 0, 0x04, 0, 0}));
    EXPECT_EQ(RValue_Kind(&buffer.m_scratch), VALUE_UNDEFINED);

    buffer.Seek(0, 0);
    char* first = buffer.ReadString();
    char* second = buffer.ReadString();
    char* third = buffer.ReadString();
    EXPECT_STREQ(first, "ab");
    EXPECT_STREQ(second, "\x04");
    EXPECT_STREQ(third, "");
    // The caller owns what ReadString returns and frees each string with QxFree.
    QxFree(first);
    QxFree(second);
    QxFree(third);
    // At the end the read gives no string.
    buffer.Seek(2, 0);
    EXPECT_EQ(buffer.ReadString(), nullptr);
    EXPECT_EQ(RValue_Kind(&buffer.m_scratch), VALUE_UNDEFINED);
}

TEST(BufferStrings, AFullBufferRefusesTheString) {
    TestMemoryBuffer buffer(2, BUFFER_FIXED, 1);
    EXPECT_EQ(buffer.WriteString("abc"), BUFFER_FULL);
    EXPECT_EQ(buffer.Position(), 0);
    EXPECT_EQ(buffer.UsedSize(), 0);
}

TEST(TestMemoryBufferTypes, WritesPadToTheAlignment) {
    TestMemoryBuffer buffer(0, BUFFER_GROW, 4);
    RValue value;
    QxCreateString(&value, "ab");
    ASSERT_EQ(buffer.Write(BUFFER_STRING, &value), BUFFER_OK);
    RValue_Free(&value);
    RValue_SetReal(&value, 1.0);
    ASSERT_EQ(buffer.Write(BUFFER_U32, &value), BUFFER_OK);
    EXPECT_EQ(buffer.Position(), 8);
    // The string fills bytes 0 to 2, so byte 3 is padding and the U32 starts at offset 4.
    EXPECT_EQ(buffer.Bytes(), (Bytes{'a', 'b', 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.Data()) % 4, 0u);
}

TEST(TestMemoryBufferTypes, ReadsDecodeByType) {
    std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes(
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    RValue out;
    ASSERT_EQ(buffer->Read(BUFFER_U32, &out), BUFFER_OK);
    EXPECT_EQ(out.kind, VALUE_INT64);
    EXPECT_EQ(out.v64, 4294967295);
    ASSERT_EQ(buffer->Read(BUFFER_S32, &out), BUFFER_OK);
    EXPECT_EQ(out.kind, VALUE_INT32);
    EXPECT_EQ(out.v32, -2);
    ASSERT_EQ(buffer->Read(BUFFER_F64, &out), BUFFER_OK);
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, 1.5);
    // All 16 bytes are used up. A failed read still overwrites out, with real -3.0.
    EXPECT_EQ(buffer->Read(BUFFER_U8, &out), BUFFER_ERROR);
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, -3.0);
}

TEST(TestMemoryBufferTypes, AReadThatDoesNotFitLeavesThePosition) {
    std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes({1, 2, 3, 4, 5}));
    RValue out;
    // Leaves 3 of the 5 bytes, one short of a U32.
    buffer->Seek(0, 2);
    EXPECT_EQ(buffer->Read(BUFFER_U32, &out), BUFFER_ERROR);
    EXPECT_EQ(out.val, -3.0);
    EXPECT_EQ(buffer->Position(), 2);
    // Origin 2 counts back from the end: 5 - 1 = 4. From there -10 would land at -6 and is held at
    // 0.
    EXPECT_EQ(buffer->Seek(2, 1), 4);
    EXPECT_EQ(buffer->Seek(1, -10), 0);
}

} // namespace
