/*
 * Checks the buffer classes through their results and the fields they leave behind: position,
 * size, used size, wrap phase and the raw bytes. Most tests build a buffer with Make, drive it
 * with typed or raw calls, then compare the storage through At. Typed reads and writes share one
 * position, so a test rewinds or sets it before reading back, while Peek and Poke take their own
 * offset. Fixed buffers refuse what does not fit, grow buffers enlarge, and wrap buffers continue
 * at offset 0. Separate tests cover half-float conversion and the piecewise copy functions.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"

namespace buffer_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Values go in as doubles even for integer types, so the typed writes here also exercise the
// conversion from a real.
RValue Number(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

// A standard buffer positioned at `position` (wrap phase 0).
std::unique_ptr<IBuffer> Make(int32_t size, int32_t type, int32_t alignment = 1, int32_t position = 0) {
    std::unique_ptr<IBuffer> buffer(Buffer_New(size, type, alignment));
    if (buffer != nullptr) buffer->m_position = position;
    return buffer;
}

// Copies the bytes, so later writes do not alter the result. There is no range check: from + count
// must stay inside the storage, even for a wrap buffer.
Bytes At(const IBuffer& b, int32_t from, int32_t count) {
    return Bytes(b.m_pData + from, b.m_pData + from + count);
}

// Half_FromFloat takes the bit pattern of a float, not its value. memcpy gets the bits without
// breaking the aliasing rules.
uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The steps of a case run in order on one buffer, so each expected position builds on the step
// before. A write that fails must leave the position where it was.
TEST(BufferWrite, TableOfPositionsSizesAndResults) {
    struct Step {
        int32_t dataType;
        int32_t result;
        int32_t position; // afterwards
    };
    struct Case {
        const char* what;
        int32_t size, type, alignment, start;
        std::vector<Step> steps;
        int32_t finalSize;
    };
    // In "grow 5 at 5" the value ends at 9, so the size doubles from 5 to 10. In "alignment 4 at
    // 1" the position is padded to 4 and one byte moves it to 5. In the wrap case four bytes from
    // 8 fill 8, 9, 0 and 1, leaving position 2.
    const Case cases[] = {
        {"fixed 10 at 8", 10, BUFFER_FIXED, 1, 8,
         {{BUFFER_U32, BUFFER_FULL, 8}, {BUFFER_U16, BUFFER_OK, 10}, {BUFFER_U8, BUFFER_FULL, 10}}, 10},
        {"vbuffer as fixed", 10, BUFFER_VBUFFER, 1, 8, {{BUFFER_U32, BUFFER_FULL, 8}}, 10},
        {"alignment 4 at 1", 10, BUFFER_FIXED, 4, 1, {{BUFFER_U8, BUFFER_OK, 5}}, 10},
        {"grow 0", 0, BUFFER_GROW, 1, 0, {{BUFFER_U32, BUFFER_OK, 4}}, 4},
        {"grow 5 at 5", 5, BUFFER_GROW, 1, 5, {{BUFFER_U32, BUFFER_OK, 9}}, 10},
        {"wrap 10 align 4 at 8", 10, BUFFER_WRAP, 4, 8, {{BUFFER_U32, BUFFER_OK, 2}, {BUFFER_U32, BUFFER_OK, 6}},
         10},
        {"wrap 0", 0, BUFFER_WRAP, 1, 0, {{BUFFER_U8, BUFFER_FULL, 0}}, 0},
        {"bad type", 10, BUFFER_GROW, 1, 0, {{0, BUFFER_ERROR, 0}, {14, BUFFER_ERROR, 0}}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto buffer = Make(c.size, c.type, c.alignment, c.start);
        ASSERT_NE(buffer, nullptr);
        uint32_t value = 0x11223344;
        for (const Step& s : c.steps) {
            RValue v = Number(value++);
            EXPECT_EQ(buffer->Write(s.dataType, &v), s.result);
            EXPECT_EQ(buffer->m_position, s.position);
        }
        EXPECT_EQ(buffer->m_size, c.finalSize);
    }
}

// Alignment in a wrap buffer follows the stream, not the offset in storage. After the first write
// the position is 2 and the phase is 10 mod 4 = 2, which add up to 4, already a multiple of 4.
// Without the phase the second value would be padded to offset 4.
TEST(BufferWrite, PaddingAndWrapPhaseContinueAcrossTheEnd) {
    auto wrap = Make(10, BUFFER_WRAP, 4, 8);
    RValue first = Number(0x04030201), second = Number(0x08070605);
    ASSERT_EQ(wrap->Write(BUFFER_U32, &first), BUFFER_OK);
    EXPECT_EQ(At(*wrap, 8, 2), (Bytes{1, 2}));
    EXPECT_EQ(At(*wrap, 0, 2), (Bytes{3, 4}));
    EXPECT_EQ(wrap->m_wrapPhase, 2);
    ASSERT_EQ(wrap->Write(BUFFER_U32, &second), BUFFER_OK); // stream position 12
    EXPECT_EQ(At(*wrap, 2, 4), (Bytes{5, 6, 7, 8}));

    auto aligned = Make(10, BUFFER_FIXED, 4, 1);
    RValue byte = Number(0xAB);
    ASSERT_EQ(aligned->Write(BUFFER_U8, &byte), BUFFER_OK);
    EXPECT_EQ(At(*aligned, 0, 6), (Bytes{0, 0, 0, 0, 0xAB, 0}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned->m_pData) % 4, 0u);
    // Reading pads just as writing does: starting again from 1, the read skips to 4 and finds the
    // byte there.
    aligned->m_position = 1;
    RValue out;
    ASSERT_EQ(aligned->Read(BUFFER_U8, &out), BUFFER_OK);
    EXPECT_EQ(out.kind, VALUE_INT32);
    EXPECT_EQ(out.v32, 0xAB);
}

// A failed read still sets its output, to the real -3.0, and does not move the position. At 7 of
// 10, three bytes remain and a U32 needs four.
TEST(BufferRead, FailuresAndStringsAtTheEnd) {
    auto fixed = Make(10, BUFFER_FIXED, 1, 10);
    RValue out;
    EXPECT_EQ(fixed->Read(BUFFER_U8, &out), BUFFER_ERROR);
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, -3.0);
    fixed->m_position = 7;
    EXPECT_EQ(fixed->Read(BUFFER_U32, &out), BUFFER_ERROR);
    EXPECT_EQ(out.val, -3.0);
    EXPECT_EQ(fixed->m_position, 7);

    // The text fills offsets 6 to 9 with no terminator, so the read has to stop at the end of the
    // storage. The position still counts a terminator and lands on 11, one past the size.
    std::memcpy(fixed->m_pData + 6, "abcd", 4);
    fixed->m_position = 6;
    ASSERT_EQ(fixed->Read(BUFFER_STRING, &out), BUFFER_OK);
    ASSERT_EQ(RValue_Kind(&out), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&out), "abcd");
    EXPECT_EQ(fixed->m_position, 11);
    RValue_Free(&out);

    auto wrap0 = Make(0, BUFFER_WRAP, 4);
    EXPECT_EQ(wrap0->Read(BUFFER_U8, &out), BUFFER_ERROR);
    EXPECT_EQ(out.val, -3.0);
    RValue v = Number(1);
    // A wrap offset is reduced modulo the size, which for size 0 would be a division by zero. Each
    // of these calls has to return without touching the storage or moving the position.
    wrap0->Peek(0, BUFFER_U8, &out);
    wrap0->Poke(0, BUFFER_U8, &v);
    EXPECT_EQ(wrap0->Seek(1, 5), 0);
    EXPECT_EQ(wrap0->WriteMemory("ab", 1, 2), 0);
    char two[2];
    EXPECT_EQ(wrap0->ReadMemory(two, 1, 2), 0);
    EXPECT_EQ(wrap0->m_position, 0);
}

// The kind that comes back depends on the type: the integers up to 32 bits give VALUE_INT32,
// except U32, whose top value 4294967295 needs VALUE_INT64. Out-of-range input keeps its low bits,
// so 300 as U8 is 300 - 256 = 44, and a nonzero bool reads as 1. The fractions for F16 and F32 are
// exactly representable, which allows an exact comparison.
TEST(BufferRead, EveryTypeReadsBackWhatWasWritten) {
    struct Case {
        int32_t dataType;
        double written;
        int32_t kind;
        double read;
    };
    const Case cases[] = {
        {BUFFER_U8, 300, VALUE_INT32, 44},
        {BUFFER_S8, -5, VALUE_INT32, -5},
        {BUFFER_U16, 65535, VALUE_INT32, 65535},
        {BUFFER_S16, -2, VALUE_INT32, -2},
        {BUFFER_U32, 4294967295.0, VALUE_INT64, 4294967295.0},
        {BUFFER_S32, -7, VALUE_INT32, -7},
        {BUFFER_F16, 1.5, VALUE_REAL, 1.5},
        {BUFFER_F32, 0.25, VALUE_REAL, 0.25},
        {BUFFER_F64, 0.1, VALUE_REAL, 0.1},
        {BUFFER_BOOL, 3, VALUE_INT32, 1},
        {BUFFER_U64, 1e15, VALUE_INT64, 1e15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType);
        auto buffer = Make(0, BUFFER_GROW, 1);
        RValue v = Number(c.written);
        ASSERT_EQ(buffer->Write(c.dataType, &v), BUFFER_OK);
        EXPECT_EQ(buffer->m_position, Buffer_SizeOfType(c.dataType));
        // Writing left the position after the value, so it must go back to 0 before the read.
        buffer->Seek(0, 0);
        RValue out;
        ASSERT_EQ(buffer->Read(c.dataType, &out), BUFFER_OK);
        ASSERT_EQ(out.kind, c.kind);
        double got = out.kind == VALUE_INT32 ? out.v32 : out.kind == VALUE_INT64 ? double(out.v64) : out.val;
        EXPECT_EQ(got, c.read);
        RValue peeked;
        // Starting from undefined makes the kind check below prove that Peek stored a value.
        RValue_SetUndefined(&peeked);
        buffer->Peek(0, c.dataType, &peeked);
        EXPECT_EQ(peeked.kind, c.kind);
    }
    // Strings and texts have no fixed width, so they report 0, the same answer as an unknown type.
    EXPECT_EQ(Buffer_SizeOfType(BUFFER_STRING), 0);
    EXPECT_EQ(Buffer_SizeOfType(BUFFER_TEXT), 0);
    EXPECT_EQ(Buffer_SizeOfType(13 + 1), 0);
}

// This kind accepts U8 alone and keeps the low byte, so 0x1FF is stored as 0xFF. It reads back as
// a real 255, where the other buffers give VALUE_INT32. Peeking outside yields 0, unlike a fixed
// buffer, which leaves the output alone.
TEST(BufferFast, OnlyBytesAsReals) {
    std::unique_ptr<IBuffer> fast(Buffer_New(2, BUFFER_FAST, 8));
    ASSERT_NE(dynamic_cast<Buffer_Fast*>(fast.get()), nullptr);
    RValue v = Number(0x1FF), out;
    EXPECT_EQ(fast->Write(BUFFER_U16, &v), BUFFER_BAD_TYPE);
    EXPECT_EQ(fast->Write(BUFFER_U8, &v), BUFFER_OK);
    EXPECT_EQ(fast->Write(BUFFER_U8, &v), BUFFER_OK);
    EXPECT_EQ(fast->Write(BUFFER_U8, &v), BUFFER_FULL);
    EXPECT_EQ(fast->m_usedSize, 2);
    fast->Seek(0, 0);
    EXPECT_EQ(fast->Read(BUFFER_S32, &out), BUFFER_BAD_TYPE);
    ASSERT_EQ(fast->Read(BUFFER_U8, &out), BUFFER_OK);
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, 255.0);
    RValue poke = Number(7);
    fast->Poke(1, BUFFER_U8, &poke);
    fast->Poke(2, BUFFER_U8, &poke); // outside: nothing
    fast->Peek(1, BUFFER_U8, &out);
    EXPECT_EQ(out.val, 7.0);
    fast->Peek(5, BUFFER_U8, &out);
    EXPECT_EQ(out.val, 0.0);
}

// Base 0 counts from the start, 1 from the current position and 2 backwards from the end, so
// Seek(2, 3) on 10 bytes gives 7. Results below 0 become 0, but a position past the end is kept
// and it is the later write that fails or grows.
TEST(BufferSeek, BasesAndGrowthFromFarPositions) {
    auto fixed = Make(10, BUFFER_FIXED);
    EXPECT_EQ(fixed->Seek(0, 1000), 1000);
    RValue v = Number(9);
    EXPECT_EQ(fixed->Write(BUFFER_U8, &v), BUFFER_FULL);
    EXPECT_EQ(fixed->Seek(2, 3), 7);
    EXPECT_EQ(fixed->Seek(2, 20), 0);
    EXPECT_EQ(fixed->Seek(1, -5), 0);
    EXPECT_EQ(fixed->Seek(7, 4), 0); // unknown base: unchanged

    auto grow = Make(10, BUFFER_GROW);
    std::memset(grow->m_pData, 0x55, 10);
    grow->Seek(0, 1000);
    ASSERT_EQ(grow->Write(BUFFER_U8, &v), BUFFER_OK);
    // Byte 1000 needs 1001 bytes; doubling from 10 passes 640 and stops at 1280.
    EXPECT_EQ(grow->m_size, 1280);
    EXPECT_EQ(grow->m_pData[1000], 9);
    EXPECT_EQ(grow->m_pData[9], 0x55);
    // The gap between the old end and the new byte must read as zeros, not as whatever the new
    // memory held.
    for (int i = 10; i < 1000; ++i) ASSERT_EQ(grow->m_pData[i], 0) << i;

    auto wrap = Make(10, BUFFER_WRAP, 4, 8);
    // From 8, five forward is 13, so offset 3 with phase 10 mod 4 = 2. Going back five crosses the
    // start again and must undo both the offset and the phase.
    EXPECT_EQ(wrap->Seek(1, 5), 3);
    EXPECT_EQ(wrap->m_wrapPhase, 2);
    EXPECT_EQ(wrap->Seek(1, -5), 8);
    EXPECT_EQ(wrap->m_wrapPhase, 0);
}

// Alignments round up to a power of two and are held between 1 and 1024.
TEST(BufferConstruction, AlignmentRoundingAndSizesThatDoNotFit) {
    const std::pair<int32_t, int32_t> alignments[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8},
                                                      {257, 512}, {512, 512}, {1024, 1024}, {5000, 1024}};
    for (auto [asked, rounded] : alignments) EXPECT_EQ(Buffer_RoundAlignment(asked), rounded) << asked;
    EXPECT_EQ(Buffer_New(-1, BUFFER_FIXED, 1), nullptr);
    // Size plus alignment comes to INT32_MAX + 1, more than an int32_t holds. Buffer_New answers
    // with null, while the constructor used directly below can only leave an empty buffer.
    EXPECT_EQ(Buffer_New(INT32_MAX - 3, BUFFER_FIXED, 4), nullptr);
    EXPECT_EQ(Buffer_New(10, 5, 1), nullptr);
    IBuffer tooBig(INT32_MAX, BUFFER_GROW, 1);
    EXPECT_EQ(tooBig.m_size, 0);
    EXPECT_EQ(tooBig.m_pData, nullptr);

    uint8_t foreign[4] = {1, 2, 3, 4};
    {
        // The inner scope runs the destructor before the last check. The memory is a local array,
        // so freeing it would be invalid. The alignment of 3 is rounded to 4 but the pointer is
        // used as given.
        IBuffer over(foreign, 4, BUFFER_FIXED, 3, false);
        EXPECT_EQ(over.m_alignment, 4);
        EXPECT_EQ(over.m_pData, foreign);
    } // not freed: it is not the buffer's
    EXPECT_EQ(foreign[3], 4);
}

TEST(BufferLimits, WritesNearTheLargestSizeFailCleanly) {
    // A grow buffer positioned near INT32_MAX cannot hold a value there: no wrap-around, no endless
    // doubling, no allocation.
    auto grow = Make(8, BUFFER_GROW);
    // Four bytes from here would end at INT32_MAX + 2, so the end has to be worked out without
    // overflowing an int32_t.
    grow->Seek(0, INT32_MAX - 2);
    RValue v = Number(1);
    EXPECT_EQ(grow->Write(BUFFER_U32, &v), BUFFER_FULL);
    EXPECT_EQ(grow->m_size, 8);
    EXPECT_EQ(grow->WriteRaw(BUFFER_U8, "abcd", 4), BUFFER_FULL);
    EXPECT_EQ(grow->WriteMemory("abcd", 1, 4), 0);
    EXPECT_EQ(grow->Seek(1, INT32_MAX), INT32_MAX);
    // Padding a far position keeps it in range.
    auto aligned = Make(8, BUFFER_GROW, 1024);
    // The next multiple of 1024 is INT32_MAX + 1, which the padded position cannot hold.
    aligned->Seek(0, INT32_MAX - 1);
    EXPECT_EQ(aligned->Write(BUFFER_U8, &v), BUFFER_FULL);
    EXPECT_EQ(aligned->m_size, 8);

    // Peek and Poke offsets near INT32_MAX touch nothing.
    auto fixed = Make(8, BUFFER_FIXED);
    // The four offsets cover an end that overflows, the first offset past the storage, and a
    // negative one. The 42 in the output shows that Peek did not write to it.
    for (int32_t offset : {INT32_MAX, INT32_MAX - 3, 8, -1}) {
        fixed->Poke(offset, BUFFER_U32, &v);
        fixed->Poke(offset, BUFFER_U8, &v);
        RValue out = Number(42);
        fixed->Peek(offset, BUFFER_U32, &out);
        EXPECT_EQ(out.val, 42.0) << offset;
    }
    EXPECT_EQ(fixed->m_usedSize, 0);
    EXPECT_EQ(At(*fixed, 0, 8), Bytes(8, 0));
    EXPECT_EQ(Buffer_CopyFromMemory(fixed.get(), "ab", 2, 0, -1, INT32_MAX, false, false, false), -1);
}

TEST(BufferPeekPoke, WrapAroundAndUsedSize) {
    auto wrap = Make(6, BUFFER_WRAP);
    RValue v = Number(0x04030201);
    // The value's low bytes 1 and 2 land at 4 and 5, then 3 and 4 at 0 and 1. Running over the end
    // marks the whole buffer as used.
    wrap->Poke(16, BUFFER_U32, &v); // 16 mod 6 = 4
    EXPECT_EQ(At(*wrap, 0, 6), (Bytes{3, 4, 0, 0, 1, 2}));
    RValue out;
    wrap->Peek(4, BUFFER_U32, &out);
    EXPECT_EQ(out.kind, VALUE_INT64);
    EXPECT_EQ(out.v64, 0x04030201);
    EXPECT_EQ(wrap->m_position, 0);
    EXPECT_EQ(wrap->m_usedSize, 6);

    auto fixed = Make(6, BUFFER_FIXED);
    fixed->Poke(2, BUFFER_U32, &v);
    EXPECT_EQ(fixed->m_usedSize, 6);
    // Offset 3 plus four bytes is 7, more than 6, so nothing is written, not even the part that
    // would fit.
    fixed->Poke(3, BUFFER_U32, &v); // does not hold it
    EXPECT_EQ(At(*fixed, 0, 6), (Bytes{0, 0, 1, 2, 3, 4}));
}

// 65504 is the largest finite half and 65520 lies midway to the next step, so it rounds to
// infinity. 3 * 2^-25 is one and a half of the smallest subnormal, and the tie goes to the even 2.
TEST(BufferHalf, KnownValuesAndEveryValueRoundTrips) {
    struct Case {
        float value;
        uint16_t half;
    };
    const Case cases[] = {
        {65504.0f, 0x7BFF}, {65520.0f, 0x7C00},       {100000.0f, 0x7C00}, {1.0f, 0x3C00},
        {-2.0f, 0xC000},    {std::ldexp(1.0f, -46), 0}, {std::ldexp(1.0f, -24), 0x0001},
        {INFINITY, 0x7C00}, {std::ldexp(1.0f, -14), 0x0400},
        // Ties go to the even neighbour, in normal and subnormal range.
        {1.0f + std::ldexp(1.0f, -11), 0x3C00}, {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},
        {std::ldexp(1.0f, -25), 0}, {3 * std::ldexp(1.0f, -25), 0x0002},
    };
    for (const Case& c : cases) EXPECT_EQ(Half_FromFloat(FloatBits(c.value)), c.half) << c.value;
    EXPECT_EQ(Half_FromFloat(0x7FC00000u), 0x7E00);
    // The counter is 32 bits wide because a uint16_t could not exceed 0xFFFF and the loop would
    // not end. NaNs are left out of the round trip.
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
        if (nan) continue;
        ASSERT_EQ(Half_FromFloat(Half_ToFloat(uint16_t(h))), h) << std::hex << h;
    }
    EXPECT_EQ(Half_Add(0x3C00, 0x3C00), 0x4000);      // 1 + 1
    EXPECT_EQ(Half_Multiply(0x4000, 0x4200), 0x4600); // 2 * 3
    EXPECT_EQ(Half_Multiply(0x7BFF, 0x4000), 0x7C00); // overflow
}

// The copy functions return the destination offset after the last byte, reduced modulo the size
// when wrapping: 3 + 4 = 7 gives 2 in a buffer of 5. A refused copy returns -1.
TEST(BufferCopy, WrapSourceAndWrapDestinationGoInPieces) {
    auto wrap = Make(5, BUFFER_WRAP);
    const uint8_t source[4] = {1, 2, 3, 4};
    // Source from offset 2 around its end (3, 4, 1, 2) into the buffer from 3 around its end.
    EXPECT_EQ(Buffer_CopyFromMemory(wrap.get(), source, 4, 2, 4, 3, false, true, true), 2);
    EXPECT_EQ(At(*wrap, 0, 5), (Bytes{1, 2, 0, 3, 4}));
    EXPECT_EQ(wrap->m_usedSize, 5);
    // Negative offsets are taken modulo the sizes too.
    EXPECT_EQ(Buffer_CopyFromMemory(wrap.get(), source, 4, -1, 1, -1, false, true, true), 0);
    EXPECT_EQ(wrap->m_pData[4], 4);

    auto fixed = Make(5, BUFFER_FIXED);
    // A count of -1 takes the rest of the source, here three bytes from offset 1. Just two fit
    // from offset 3, and the copy is cut short instead of refused.
    EXPECT_EQ(Buffer_CopyFromMemory(fixed.get(), source, 4, 1, -1, 3, false, false, false), 5);
    EXPECT_EQ(At(*fixed, 0, 5), (Bytes{0, 0, 0, 2, 3}));
    EXPECT_EQ(fixed->m_usedSize, 5);
    EXPECT_EQ(Buffer_CopyFromMemory(fixed.get(), source, 0, 0, 1, 0, false, false, false), -1);
    EXPECT_EQ(Buffer_CopyFromMemory(nullptr, source, 4, 0, 1, 0, false, false, false), -1);

    auto grow = Make(2, BUFFER_GROW);
    // The buffer grows to exactly 6 + 4 = 10 here, where a typed write would double its way to 16.
    EXPECT_EQ(Buffer_CopyFromMemory(grow.get(), source, 4, 0, -1, 6, true, false, false), 10);
    EXPECT_EQ(grow->m_size, 10);
    EXPECT_EQ(grow->m_usedSize, 10);
    EXPECT_EQ(At(*grow, 6, 4), (Bytes{1, 2, 3, 4}));

    uint8_t target[3] = {};
    EXPECT_EQ(Buffer_CopyElements(target, 3, source, 4, 3, 4, 2, true, true), 0);
    // 4, 1, 2, 3 laid at 2, 0, 1, 2: the last lap overwrites the first byte.
    EXPECT_EQ(Bytes(target, target + 3), (Bytes{1, 2, 3}));
}

// WriteMemory and ReadMemory return the bytes moved and accept a partial transfer. WriteRaw takes
// the whole block or reports an error, and accepts U8 here but not U16, even with a matching
// length.
TEST(BufferMemory, WriteReadRawAndCopyOut) {
    auto wrap = Make(4, BUFFER_WRAP, 1, 3);
    EXPECT_EQ(wrap->WriteMemory("abcdef", 1, 6), 6);
    EXPECT_EQ(wrap->m_position, 1);
    // 'a' at 3, "bcde" around from 0, then 'f' at 0 again.
    EXPECT_EQ(At(*wrap, 0, 4), (Bytes{'f', 'c', 'd', 'e'}));
    char back[4];
    wrap->m_position = 2;
    EXPECT_EQ(wrap->ReadMemory(back, 2, 2), 4);
    EXPECT_EQ(std::string(back, 4), "defc");
    EXPECT_EQ(wrap->m_position, 2);

    auto fixed = Make(4, BUFFER_FIXED, 1, 2);
    EXPECT_EQ(fixed->WriteMemory("xyz", 1, 3), 2);
    EXPECT_EQ(fixed->m_position, 4);
    EXPECT_EQ(fixed->WriteMemory("xyz", 1, 3), 0);
    EXPECT_EQ(fixed->WriteRaw(BUFFER_U16, "xy", 2), BUFFER_BAD_TYPE);
    EXPECT_EQ(fixed->WriteRaw(BUFFER_U8, "xy", 2), BUFFER_FULL);

    auto grow = Make(3, BUFFER_GROW, 1, 2);
    EXPECT_EQ(grow->WriteRaw(BUFFER_U8, "xy", 2), BUFFER_OK);
    EXPECT_EQ(grow->m_size, 6);
    // Seven bytes from position 4 need 11, and the size becomes exactly that, not the doubled 12
    // that WriteRaw's growth from 3 to 6 would suggest.
    EXPECT_EQ(grow->WriteMemory("1234567", 1, 7), 7);
    EXPECT_EQ(grow->m_size, 11);

    uint8_t* block = nullptr;
    int32_t size = -1;
    // The caller owns the block and must release it with MemoryManager::Free. A count of -1 copies
    // from the offset to the end, 11 - 2 = 9 bytes. With wrapping, the count may exceed the size,
    // so six bytes come out of a buffer of four below.
    ASSERT_TRUE(grow->CopyOut(&block, &size, 2, -1, false));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size_t(size)), "xy1234567");
    MemoryManager::Free(block);
    ASSERT_TRUE(wrap->CopyOut(&block, &size, 3, 6, true));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size_t(size)), "efcdef");
    MemoryManager::Free(block);
    EXPECT_FALSE(grow->CopyOut(nullptr, &size, 0, 1, false));

    auto empty = Make(0, BUFFER_FIXED);
    // Having no room is not a failure for WriteAt, but a null source is.
    EXPECT_TRUE(empty->WriteAt("abc", 3, 0, -1, 0));
    EXPECT_FALSE(empty->WriteAt(nullptr, 3, 0, -1, 0));
}

} // namespace

} // namespace buffer_test
