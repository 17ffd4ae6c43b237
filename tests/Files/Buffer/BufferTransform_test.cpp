// The whole-buffer transforms: digests over the digest range (checked against libcrypto), base64,
// resize, copies between buffers, fill, and zlib compression and inflation with its output ceiling.
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"
#include "support/RecordingConsoles.h"
#include "support/ValueMakers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Buffer_New hands back a raw pointer. Putting it straight into a unique_ptr frees the buffer even
// when an assertion leaves the test early.
std::unique_ptr<IBuffer> Make(int32_t size, int32_t type, int32_t alignment = 1) {
    return std::unique_ptr<IBuffer>(Buffer_New(size, type, alignment));
}

// A buffer of the type holding these bytes, all of them used.
std::unique_ptr<IBuffer> Holding(const Bytes& bytes, int32_t type = BUFFER_FIXED, int32_t alignment = 1) {
    auto buffer = Make(int32_t(bytes.size()), type, alignment);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!bytes.empty()) std::memcpy(buffer->m_pData, bytes.data(), bytes.size());
    // The copy bypasses the buffer's own writes, so the used size is set by hand. Base64Encode,
    // Compress and Decompress depend on it.
    buffer->m_usedSize = int32_t(bytes.size());
    return buffer;
}

// Counts upwards from the first value, so Range(1, 4) is 1, 2, 3, 4 and a misplaced byte is easy
// to recognise.
Bytes Range(int from, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(uint8_t(from + i));
    return bytes;
}

// Returns the full capacity, used or not, so bytes outside the written range are compared too.
Bytes Content(const IBuffer& b) {
    return Bytes(b.m_pData, b.m_pData + b.m_size);
}

// The text of a string value, "<kind>" otherwise; the value is released.
std::string Text(RValue v) {
    // The text is copied out before the release. The parameter is a copy of the value that refers
    // to the same string, so callers must not use their own value after this call.
    std::string text = RValue_Kind(&v) == VALUE_STRING ? RValue_StringText(&v) : "<" + std::string(RValue_KindName(&v)) + ">";
    RValue_Free(&v);
    return text;
}

// Computes the expected digest with libcrypto as lower-case hex. EVP_Digest sets n to the digest
// length, 16 for MD5 and 20 for SHA-1. The high half of a byte comes first, so 0x3f gives "3f".
std::string Oracle(const EVP_MD* md, const Bytes& m) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(m.data(), m.size(), out, &n, md, nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        hex += kDigits[out[i] >> 4];
        hex += kDigits[out[i] & 15];
    }
    return hex;
}

enum class Digest { MD5, SHA1 };

std::string DigestOf(Digest d, IBuffer& b, int32_t offset, int32_t size) {
    // Starts undefined, so a digest that never stores a result comes back as "<kind>" text and
    // cannot match a hex string.
    RValue out = Undefined();
    if (d == Digest::MD5)
        b.MD5(&out, offset, size);
    else
        b.SHA1(&out, offset, size);
    return Text(out);
}

double Crc(IBuffer& b, int32_t offset, int32_t size) {
    RValue out = Undefined();
    b.CRC32(&out, offset, size);
    // A CRC lies between 0 and 4294967295, which a double holds exactly, so -1 cannot be mistaken
    // for one.
    return RValue_Kind(&out) == VALUE_REAL ? out.val : -1;
}

// ---- digests ----

TEST(BufferDigest, RangesAgreeWithLibcrypto) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    Bytes data(1000);
    for (uint8_t& b : data) b = uint8_t(random());
    auto fixed = Holding(data);
    auto wrap = Holding(data, BUFFER_WRAP);
    struct Case {
        const char* what;
        IBuffer* buffer;
        int32_t offset, size;
        Bytes covered;
    };
    // Takes the first range by value and appends to that copy, leaving the caller's data intact.
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Bytes tail(data.begin() + 990, data.end());
    // Fixed buffers clamp: offset 5000 becomes 999, leaving one byte, and size 100 from 990 is cut
    // to ten. Wrap buffers go round instead: offset -10 means 990, and size 2500 covers the 1000
    // bytes twice and then the first 500 again. INT32_MAX from offset 10 would overflow a plain
    // int32 sum.
    const Case cases[] = {
        {"whole, size -1", fixed.get(), 0, -1, data},
        {"inside", fixed.get(), 100, 50, Bytes(data.begin() + 100, data.begin() + 150)},
        {"cut at the end", fixed.get(), 990, 100, tail},
        {"offset clamped up from negative", fixed.get(), -5, 3, Bytes(data.begin(), data.begin() + 3)},
        {"offset clamped down to the last byte", fixed.get(), 5000, 10, Bytes(data.end() - 1, data.end())},
        {"size near INT32_MAX is cut", fixed.get(), 10, INT32_MAX, Bytes(data.begin() + 10, data.end())},
        {"wrap around the end", wrap.get(), 990, 20, join(tail, Bytes(data.begin(), data.begin() + 10))},
        {"wrap negative offset", wrap.get(), -10, 10, tail},
        {"wrap twice round", wrap.get(), 0, 2500,
         join(join(data, data), Bytes(data.begin(), data.begin() + 500))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DigestOf(Digest::MD5, *c.buffer, c.offset, c.size), Oracle(EVP_md5(), c.covered)) << c.what;
        EXPECT_EQ(DigestOf(Digest::SHA1, *c.buffer, c.offset, c.size), Oracle(EVP_sha1(), c.covered)) << c.what;
    }
}

TEST(BufferDigest, WrapBufferDigestsAroundItsEnd) {
    auto wrap = Holding(Range(0, 8), BUFFER_WRAP);
    // Offset 6 with size 4 passes the end of the eight bytes, so the digest covers 6, 7 and then
    // 0, 1.
    EXPECT_EQ(DigestOf(Digest::MD5, *wrap, 6, 4), Oracle(EVP_md5(), {6, 7, 0, 1}));
}

TEST(BufferDigest, NegativeSizeCoversTheCapacityNotTheUsedBytes) {
    auto buffer = Make(16, BUFFER_FIXED);
    buffer->m_pData[0] = 'a';
    buffer->m_usedSize = 1;
    // The expected message is the one used byte followed by the 15 zeros of the unused capacity.
    Bytes whole(16, 0);
    whole[0] = 'a';
    EXPECT_EQ(DigestOf(Digest::SHA1, *buffer, 0, -1), Oracle(EVP_sha1(), whole));
}

TEST(BufferDigest, EmptyBuffers) {
    auto empty = Make(0, BUFFER_GROW);
    // The three methods treat no data differently. MD5 stores nothing, so the 42 survives; SHA1
    // stores the digest of an empty message; CRC32 stores its starting value with all 32 bits set,
    // 4294967295.
    RValue out = Real(42);
    empty->MD5(&out, 0, -1);
    EXPECT_EQ(out.val, 42) << "MD5 leaves the out value alone";
    EXPECT_EQ(DigestOf(Digest::SHA1, *empty, 0, -1), Oracle(EVP_sha1(), {}));
    EXPECT_EQ(Crc(*empty, 0, -1), 4294967295.0);
}

TEST(BufferDigest, Crc32HasNoFinalInversion) {
    auto abc = Holding({'a', 'b', 'c'});
    EXPECT_EQ(Crc(*abc, 0, -1), 3403398717.0);
    // The crc32 of zlib inverts its result at the end and this one does not, so each is the
    // bitwise complement of the other.
    EXPECT_EQ(uint32_t(Crc(*abc, 0, -1)), ~uint32_t(crc32(0, reinterpret_cast<const Bytef*>("abc"), 3)));
    auto wrap = Holding(Range(0, 8), BUFFER_WRAP);
    const Bytes around = {6, 7, 0, 1};
    EXPECT_EQ(uint32_t(Crc(*wrap, 6, 4)), ~uint32_t(crc32(0, around.data(), 4)));
}

// ---- base64 ----

TEST(BufferBase64, EncodesTheUsedRange) {
    auto buffer = Holding({'h', 'e', 'l', 'l', 'o'}, BUFFER_GROW);
    buffer->Resize(64); // the capacity beyond the used bytes is not encoded
    struct Case {
        int32_t offset, size;
        const char* text;
    };
    // Offsets are clamped to the five used bytes. Size 3 from 1 takes "ell", size 100 from 3 is
    // cut to "lo", offset -4 becomes 0 and yields "h", and offset 99 becomes 4 and yields the
    // final "o".
    const Case cases[] = {{0, -1, "aGVsbG8="}, {1, 3, "ZWxs"}, {3, 100, "bG8="}, {-4, 1, "aA=="}, {99, -1, "bw=="}};
    for (const Case& c : cases) {
        RValue out = Undefined();
        buffer->Base64Encode(&out, c.offset, c.size);
        EXPECT_EQ(Text(out), c.text) << c.offset << "," << c.size;
    }
    auto empty = Make(0, BUFFER_GROW);
    RValue out = Undefined();
    empty->Base64Encode(&out, 0, -1);
    // With nothing to encode the result is still a string, an empty one, rather than the undefined
    // value it started as.
    EXPECT_EQ(Text(out), "");
}

TEST(BufferBase64, EncodedStringAgreesWithLibcryptoAndKnowsItsLength) {
    std::mt19937 rng(31);
    // Lengths 1, 2 and 3 need two, one and no padding characters. The largest, 3145729 bytes,
    // encodes to 4194308 characters, just over 4 MiB.
    for (int32_t n : {1, 2, 3, 64, 65, 130, (3 << 20) + 1}) {
        Bytes bytes(static_cast<size_t>(n));
        for (auto& b : bytes) b = uint8_t(rng());
        auto buffer = Holding(bytes, BUFFER_GROW);
        // Every three bytes, or a started group of three, become four characters. The extra one is
        // for the terminating zero that EVP_EncodeBlock writes, which is removed again before the
        // comparison.
        std::string expected(size_t(4 * ((n + 2) / 3)) + 1, '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), bytes.data(), n);
        expected.pop_back();
        RValue out = Undefined();
        buffer->Base64Encode(&out, 0, -1);
        ASSERT_EQ(RValue_Kind(&out), VALUE_STRING) << n;
        // The length has to be read before Text, which releases the string.
        EXPECT_EQ(out.pRefString->Length(), int32_t(expected.size())) << n;
        EXPECT_EQ(Text(out), expected) << n;
        // Decoding the text into a new grow buffer gives the bytes back.
        auto back = Make(1, BUFFER_GROW);
        ASSERT_TRUE(back->Base64Decode(expected.c_str(), 0, -1)) << n;
        // Only the first n bytes are compared, because a grown buffer may have more capacity than
        // decoded data.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back->m_pData)) << n;
    }
}

TEST(BufferBase64, DecodeGrowsFixesOrWraps) {
    struct Case {
        const char* what;
        int32_t size, type;
        const char* text;
        int32_t offset, count;
        bool result;
        Bytes content;
    };
    // The fixed buffer of 3 has room for two bytes after offset 1. In the wrap case "hello" starts
    // at 2 of 4, so h and e go to 2 and 3, both l to 0 and 1, and o replaces the h. Before the
    // foreign character stand three characters, 18 bits, which are enough for the two bytes "hi".
    // Text without any characters, or null, gives false and changes nothing.
    const Case cases[] = {
        {"grow from empty", 0, BUFFER_GROW, "aGVsbG8=", 0, -1, true, {'h', 'e', 'l', 'l', 'o'}},
        {"grow at an offset", 2, BUFFER_GROW, "aGk=", 3, -1, true, {0, 0, 0, 'h', 'i'}},
        {"fixed cut at the end", 3, BUFFER_FIXED, "aGVsbG8=", 1, -1, true, {0, 'h', 'e'}},
        {"count of the decoded bytes", 4, BUFFER_FIXED, "aGVsbG8=", 0, 2, true, {'h', 'e', 0, 0}},
        {"wrap around", 4, BUFFER_WRAP, "aGVsbG8=", 2, -1, true, {'l', 'l', 'o', 'e'}},
        {"garbage stops at the first foreign character", 8, BUFFER_FIXED, "aGk*AAAA", 0, -1, true,
         {'h', 'i', 0, 0, 0, 0, 0, 0}},
        {"empty text", 2, BUFFER_FIXED, "", 0, -1, false, {0, 0}},
        {"null text", 2, BUFFER_FIXED, nullptr, 0, -1, false, {0, 0}},
    };
    for (const Case& c : cases) {
        auto buffer = Make(c.size, c.type);
        EXPECT_EQ(buffer->Base64Decode(c.text, c.offset, c.count), c.result) << c.what;
        EXPECT_EQ(Content(*buffer), c.content) << c.what;
    }
}

// ---- resize ----

TEST(BufferResize, SmallerKeepsTheFirstBytesAndPullsPositionAndUsedSizeIn) {
    auto buffer = Holding(Range(1, 10), BUFFER_GROW);
    // Position 8 lies outside the new size of 4, and the test expects it to go back to 0, not to
    // the new end.
    buffer->m_position = 8;
    EXPECT_EQ(buffer->Resize(4), 4);
    EXPECT_EQ(Content(*buffer), Range(1, 4));
    EXPECT_EQ(buffer->m_position, 0);
    EXPECT_EQ(buffer->m_usedSize, 4);
    // Growing again shows that the cut bytes are gone: offsets 4 and 5 hold zeros, not the former
    // 5 and 6.
    EXPECT_EQ(buffer->Resize(6), 6);
    EXPECT_EQ(Content(*buffer), Bytes({1, 2, 3, 4, 0, 0}));
}

// ---- copies ----

TEST(BufferCopyTo, TableOfSourcesAndDestinations) {
    struct Case {
        const char* what;
        int32_t sourceType, sourceUsed;
        int32_t offset, size;
        int32_t destinationSize, destinationType, destinationOffset;
        // Decides whether the copy happens at all when no used bytes lie in the range. It does not
        // shorten a copy that does happen.
        bool onlyWhenUsed;
        Bytes content;
        int32_t used;
    };
    // With two used bytes, a copy of four from offset 0 still takes all four, while one from
    // offset 2 takes none unless the flag is off. Three bytes to offset 3 enlarge a grow
    // destination to 6. In a wrap destination of 4 they land at 3, 0 and 1, giving 2, 3, 0, 1. A
    // wrap source read from 6 continues at its start: 7, 8, 1, 2.
    const Case cases[] = {
        {"plain", BUFFER_FIXED, 8, 2, 3, 4, BUFFER_FIXED, 1, true, {0, 3, 4, 5}, 4},
        {"cut at the destination's end", BUFFER_FIXED, 8, 0, 8, 4, BUFFER_FIXED, 2, true, {0, 0, 1, 2}, 4},
        {"grow destination grows", BUFFER_FIXED, 8, 0, 3, 2, BUFFER_GROW, 3, true, {0, 0, 0, 1, 2, 3}, 6},
        {"wrap destination wraps", BUFFER_FIXED, 8, 0, 3, 4, BUFFER_WRAP, 3, true, {2, 3, 0, 1}, 4},
        {"wrap source reads around", BUFFER_WRAP, 8, 6, 4, 4, BUFFER_FIXED, 0, true, {7, 8, 1, 2}, 4},
        {"reads past the used bytes", BUFFER_FIXED, 2, 0, 4, 4, BUFFER_FIXED, 0, true, {1, 2, 3, 4}, 4},
        {"nothing used in range", BUFFER_FIXED, 2, 2, 4, 4, BUFFER_FIXED, 0, true, {0, 0, 0, 0}, 0},
        {"nothing used but copied anyway", BUFFER_FIXED, 2, 2, 2, 4, BUFFER_FIXED, 0, false, {3, 4, 0, 0}, 2},
        {"empty fixed destination takes nothing", BUFFER_FIXED, 8, 0, 4, 0, BUFFER_FIXED, 0, true, {}, 0},
    };
    for (const Case& c : cases) {
        auto source = Holding(Range(1, 8), c.sourceType);
        // Lowers only the used mark. The eight bytes stay in the block, so a copy that reads past
        // the mark finds known values.
        source->m_usedSize = c.sourceUsed;
        auto destination = Make(c.destinationSize, c.destinationType);
        source->CopyTo(c.offset, c.size, destination.get(), c.destinationOffset, c.onlyWhenUsed);
        EXPECT_EQ(Content(*destination), c.content) << c.what;
        EXPECT_EQ(destination->m_usedSize, c.used) << c.what;
    }
    auto source = Holding(Range(1, 8));
    source->CopyTo(0, 8, nullptr, 0, true); // a null destination is ignored
}

// ---- fill ----

TEST(BufferFill, TableOfRegionsAlignmentsAndStrides) {
    struct Case {
        const char* what;
        int32_t size, type, alignment;
        int32_t offset, regionSize, dataType;
        double value;
        // The distance between element starts. With -1 it follows from the element size and the
        // buffer's alignment, so a u8 at alignment 4 is written every four bytes.
        int32_t stride;
        // Chooses whether the bytes between elements, and those skipped to reach the first aligned
        // offset, are cleared or kept.
        bool zeroGaps;
        Bytes content;
        // The return value counts the bytes at the end of the region that were too few for another
        // element.
        int32_t left, used;
    };
    const uint8_t x = 0xEE; // bytes present before the fill
    // Ten bytes take two u32 elements and leave 2, which keep their old content, so the used size
    // is 8. From offset 1 at alignment 4, bytes 1 to 3 are cleared and the first element sits at
    // 4. Without zero gaps, the last byte written is at 4, so the used size is 5 of 8. Stride 2
    // under a u32 keeps only its low two bytes, 4 and 3, each time. A wrap region of 3 from offset
    // 3 covers 3, 0 and 1.
    const Case cases[] = {
        {"u8 at alignment 4", 10, BUFFER_FIXED, 4, 0, 10, BUFFER_U8, 7, -1, true, {7, 0, 0, 0, 7, 0, 0, 0, 7, 0}, 0,
         10},
        {"u32 at alignment 4 leaves the short tail", 10, BUFFER_FIXED, 4, 0, 10, BUFFER_U32, 0x01020304, -1, true,
         {4, 3, 2, 1, 4, 3, 2, 1, x, x}, 2, 8},
        {"unaligned start goes to the next aligned offset", 12, BUFFER_FIXED, 4, 1, 11, BUFFER_U16, 0x0102, -1, true,
         {x, 0, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0}, 0, 12},
        {"without zero gaps", 8, BUFFER_FIXED, 4, 0, 8, BUFFER_U8, 9, -1, false, {9, x, x, x, 9, x, x, x}, 0, 5},
        {"stride", 8, BUFFER_FIXED, 1, 0, 8, BUFFER_U8, 5, 3, true, {5, 0, 0, 5, 0, 0, 5, 0}, 0, 8},
        {"stride below the element writes its first bytes", 6, BUFFER_FIXED, 1, 0, 6, BUFFER_U32, 0x01020304, 2,
         true, {4, 3, 4, 3, 4, 3}, 0, 6},
        {"negative size is the capacity", 4, BUFFER_FIXED, 1, 0, -1, BUFFER_U8, 1, -1, true, {1, 1, 1, 1}, 0, 4},
        {"region cut at the end", 4, BUFFER_FIXED, 1, 2, 100, BUFFER_U8, 1, -1, true, {x, x, 1, 1}, 0, 4},
        {"offset outside", 4, BUFFER_FIXED, 1, 4, 2, BUFFER_U8, 1, -1, true, {x, x, x, x}, 0, 0},
        {"negative offset", 4, BUFFER_FIXED, 1, -1, 2, BUFFER_U8, 1, -1, true, {x, x, x, x}, 0, 0},
        {"wrap region around the end", 4, BUFFER_WRAP, 1, 3, 3, BUFFER_U8, 1, -1, true, {1, 1, x, 1}, 0, 4},
        {"unknown type", 4, BUFFER_FIXED, 1, 0, 4, 14, 1, -1, true, {x, x, x, x}, 0, 0},
        {"u16 takes the value as int32", 4, BUFFER_FIXED, 1, 0, 4, BUFFER_U16, -2, -1, true, {0xFE, 0xFF, 0xFE, 0xFF},
         0, 4},
        {"near INT32_MAX offset", 4, BUFFER_FIXED, 1, INT32_MAX, INT32_MAX, BUFFER_U8, 1, -1, true, {x, x, x, x}, 0, 0},
        {"near INT32_MAX size", 4, BUFFER_FIXED, 4, 1, INT32_MAX, BUFFER_U8, 1, -1, true, {x, 0, 0, 0}, 0, 4},
    };
    for (const Case& c : cases) {
        auto buffer = Make(c.size, c.type, c.alignment);
        // Filled with a value other than zero, so cleared gaps can be told from untouched bytes.
        // The memset does not raise the used size, which stays 0 when a case writes nothing.
        std::memset(buffer->m_pData, x, size_t(c.size));
        RValue value = Real(c.value);
        EXPECT_EQ(buffer->Fill(c.offset, c.regionSize, c.dataType, &value, c.stride, c.zeroGaps), c.left) << c.what;
        EXPECT_EQ(Content(*buffer), c.content) << c.what;
        EXPECT_EQ(buffer->m_usedSize, c.used) << c.what;
    }
}

TEST(BufferFill, TextElements) {
    auto buffer = Make(6, BUFFER_FIXED);
    RValue text = Str("ab");
    // Two bytes without a terminator make one element, so three of them fill the six bytes with
    // none left over.
    EXPECT_EQ(buffer->Fill(0, -1, BUFFER_TEXT, &text, -1, true), 0);
    EXPECT_EQ(Content(*buffer), Bytes({'a', 'b', 'a', 'b', 'a', 'b'}));
    RValue_Free(&text);
    // An empty text is an element of no bytes: the fill ends at once with nothing written.
    RValue empty = Str("");
    auto other = Make(4, BUFFER_FIXED);
    // The result is the whole region of 4, since nothing of it was filled.
    EXPECT_EQ(other->Fill(0, -1, BUFFER_TEXT, &empty, -1, true), 4);
    EXPECT_EQ(Content(*other), Bytes(4, 0));
    EXPECT_EQ(other->m_usedSize, 0);
    RValue_Free(&empty);
}

// ---- compression ----

Bytes Inflated(const uint8_t* block, int32_t length, size_t expected) {
    // The spare 16 bytes let output that is slightly too long inflate and fail the comparison by
    // its length. Output longer still makes uncompress fail, which gives an empty result.
    Bytes out(expected + 16);
    // Holds the room available on the way in and the inflated length on the way out.
    uLongf size = uLongf(out.size());
    if (uncompress(out.data(), &size, block, uLong(length)) != Z_OK) return {};
    out.resize(size);
    return out;
}

TEST(BufferCompress, OutputInflatesWithZlibToTheUsedRange) {
    std::mt19937 random(3);
    Bytes data(20000);
    // Each seventh byte is random and the others repeat in runs of a hundred, so the data has
    // parts that compress well and parts that do not. The largest run value is 199, which fits a
    // byte.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 7 == 0 ? random() : i / 100);
    auto buffer = Holding(data, BUFFER_GROW);
    struct Case {
        int32_t offset, size;
        Bytes expected;
    };
    // Size 50 from offset 19990 is cut to the last ten used bytes.
    const Case cases[] = {
        {0, -1, data},
        {100, 1, Bytes(data.begin() + 100, data.begin() + 101)},
        {19990, 50, Bytes(data.end() - 10, data.end())},
    };
    for (const Case& c : cases) {
        int32_t length = -1;
        uint8_t* block = buffer->Compress(c.offset, c.size, &length);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Inflated(block, length, c.expected.size()), c.expected) << c.offset;
        // And back through Decompress.
        auto packed = Holding(Bytes(block, block + length));
        int32_t outLength = -1;
        // Decompress reads the used bytes, which is why the packed block was put in a buffer with
        // all of its bytes marked used.
        uint8_t* unpacked = packed->Decompress(&outLength);
        ASSERT_NE(unpacked, nullptr);
        EXPECT_EQ(Bytes(unpacked, unpacked + outLength), c.expected);
        QX_FREE(unpacked);
        // Both results are separate allocations owned by the caller. The packed block was copied
        // into its buffer, so freeing it here is independent of that buffer.
        QX_FREE(block);
    }
    auto empty = Make(8, BUFFER_GROW);
    int32_t length = -1;
    // Capacity alone is nothing to compress: without used bytes the result is null, and the length
    // is set to 0 rather than left at -1.
    EXPECT_EQ(empty->Compress(0, -1, &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(BufferDecompress, FailuresPrintAndGiveNull) {
    Bytes whole(5000, 'z');
    // The bound is the largest size the packed data could need. compress then replaces it with the
    // real size, and the vector is trimmed to that.
    uLongf packedSize = compressBound(uLong(whole.size()));
    Bytes packed(packedSize);
    ASSERT_EQ(compress(packed.data(), &packedSize, whole.data(), uLong(whole.size())), Z_OK);
    packed.resize(packedSize);
    struct Case {
        const char* what;
        Bytes data;
        const char* printed;
    };
    // Text that is not zlib fails at the header with -3, a data error. Removing six bytes takes
    // the four-byte checksum and the end of the compressed data, so the input runs out and the
    // error is -5.
    const Case cases[] = {
        {"not zlib", {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}, "inflate failed with error:-3 incorrect header check\n"},
        {"cut short", Bytes(packed.begin(), packed.end() - 6), "inflate failed with error:-5 unexpected end of stream\n"},
    };
    for (const Case& c : cases) {
        // A new recorder for each case keeps the message of one failure out of the next
        // comparison.
        RecordingSlot console(g_MainConsole);
        auto buffer = Holding(c.data);
        int32_t length = -1;
        EXPECT_EQ(buffer->Decompress(&length), nullptr) << c.what;
        EXPECT_EQ(length, 0) << c.what;
        EXPECT_EQ(console.Text(), c.printed) << c.what;
    }
    auto unused = Make(8, BUFFER_FIXED);
    int32_t length = -1;
    // Without used bytes there is no input to inflate, so the result is null despite the capacity
    // of 8.
    EXPECT_EQ(unused->Decompress(&length), nullptr) << "no used bytes";
}

TEST(BufferDecompress, OutputStopsAtTheCeilingInsteadOfGrowingOn) {
    // A bomb: a few hundred bytes that inflate to 4 MiB.
    Bytes zeros(4 << 20, 0);
    uLongf packedSize = compressBound(uLong(zeros.size()));
    Bytes packed(packedSize);
    ASSERT_EQ(compress(packed.data(), &packedSize, zeros.data(), uLong(zeros.size())), Z_OK);
    packed.resize(packedSize);
    RecordingSlot console(g_MainConsole);
    int32_t length = -1;
    // The limit of 1 MiB is a quarter of what the data inflates to. Reaching it counts as a
    // failure: null, length 0 and one printed message with the same code as input that is cut
    // short, never a partial block.
    EXPECT_EQ(Buffer_Inflate(packed.data(), int32_t(packed.size()), 1 << 20, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(console.Count("inflate failed with error:-5"), 1u) << console.Text();
    // Exactly at the ceiling is still whole.
    uint8_t* block = Buffer_Inflate(packed.data(), int32_t(packed.size()), 4 << 20, &length);
    ASSERT_NE(block, nullptr);
    // Output of exactly 4 MiB is accepted, so the limit is inclusive.
    EXPECT_EQ(length, 4 << 20);
    QX_FREE(block);
    // Lengths are returned as int32_t, so the general ceiling is the largest value that type can
    // hold.
    EXPECT_EQ(kBufferMaxSize, int64_t(INT32_MAX));
}

} // namespace
