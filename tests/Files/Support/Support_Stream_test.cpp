/*
 * Exercises a byte stream that keeps a buffer, a size and one position shared by reads and writes.
 * Most tests write values, rewind and read them back, through plain bytes, typed values, strings,
 * hex text, nested blocks and zlib sections. Growth can leave the size larger than the bytes
 * written, so several tests set the size field by hand to place the end exactly. A stream may also
 * borrow foreign memory, which it must neither free nor change when it grows. Returned texts are
 * released through TakeText and returned streams through Stream_Delete.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "support/CaptureStdout.h"

namespace support_stream_test {

namespace {

// TearDown also runs after a failed assertion, so s is always freed; tests free only the streams
// they create themselves.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override { Stream_Init(&s, 0); }
    void TearDown() override { Stream_Free(&s); }

    // Puts raw bytes into the stream and rewinds it.
    void Fill(const std::vector<uint8_t>& bytes) {
        // Writing starts at the current position, so this expects a stream that is still at 0.
        Stream_WriteBytes(&s, bytes.data(), int64_t(bytes.size()));
        Stream_SetPosition(&s, 0);
    }
    // Writes a bare length prefix, which lets a test claim more bytes than really follow.
    void WriteU32(uint32_t v) { Stream_WriteBytes(&s, &v, 4); }

    Stream s;
};

// Takes over the text: it is copied and then released through MemoryManager. Null turns into
// "<null>", because a std::string cannot be built from a null pointer.
std::string TakeText(char* text) {
    std::string r = text != nullptr ? text : "<null>";
    MemoryManager::Free(text);
    return r;
}

TEST_F(StreamTest, GrowthDoublesOrFitsAndZeroFillsTheNewPart) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    struct Step {
        int64_t n, size;
    };
    // The first 4 bytes fit exactly, 4 more need 8, which is also twice 4, and a single byte more
    // needs 9 and doubles 8 to 16.
    for (Step step : {Step{4, 4}, Step{4, 8}, Step{1, 16}}) {
        ASSERT_EQ(Stream_WriteBytes(&s, bytes, step.n), step.n);
        EXPECT_EQ(s.size, step.size);
    }
    // Bytes 9..15 were never written: growth left them zero.
    for (int i = 9; i < 16; ++i) EXPECT_EQ(s.data[i], 0) << i;
    // 20 bytes at position 13 of 16 need 33, more than twice 16.
    Stream_SetPosition(&s, 13);
    std::vector<uint8_t> big(20, 0xEE);
    ASSERT_EQ(Stream_WriteBytes(&s, big.data(), 20), 20);
    EXPECT_EQ(s.size, 33);
    // A null source or a count of 0 writes nothing, and the position stays at 33.
    EXPECT_EQ(Stream_WriteBytes(&s, nullptr, 4), 0);
    EXPECT_EQ(Stream_WriteBytes(&s, bytes, 0), 0);
    EXPECT_EQ(Stream_GetPosition(&s), 33);
}

TEST_F(StreamTest, TypedValuesUseLittleEndianStoredForms) {
    Stream_WriteInt32(&s, -2);
    Stream_WriteInt64(&s, 0x0102030405060708LL);
    Stream_WriteDouble(&s, 1.5);
    Stream_WriteBool(&s, true);
    Stream_WriteString(&s, "hey");
    Stream_WriteString(&s, nullptr);
    // A bool takes four bytes. A string is a four-byte length followed by its characters without a
    // terminator, and a null string is just length 0. The sum is 4 + 8 + 8 + 4 + 7 + 4 = 35 bytes.
    const uint8_t expected[] = {0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2,   1,   0,   0, 0, 0, 0, 0,
                                0xF8, 0x3F, 1,    0,    0, 0, 3, 0, 0, 0, 'h', 'e', 'y', 0, 0, 0, 0};
    // The position is compared and not the size, which growth may have pushed beyond the last byte
    // written.
    ASSERT_EQ(Stream_GetPosition(&s), int64_t(sizeof expected));
    EXPECT_EQ(memcmp(s.data, expected, sizeof expected), 0);

    Stream_SetPosition(&s, 0);
    EXPECT_EQ(Stream_ReadInt32(&s), -2);
    EXPECT_EQ(Stream_ReadInt64(&s), 0x0102030405060708LL);
    EXPECT_EQ(Stream_ReadDouble(&s), 1.5);
    EXPECT_TRUE(Stream_ReadBool(&s));
    EXPECT_EQ(TakeText(Stream_ReadString(&s)), "hey");
    EXPECT_EQ(Stream_ReadString(&s), nullptr); // length 0
}

TEST_F(StreamTest, BoolReadsTheWholeWord) {
    // The first word is 256 with a zero lowest byte, so testing that byte alone would wrongly give
    // false.
    Fill({0, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(Stream_ReadBool(&s));
    EXPECT_FALSE(Stream_ReadBool(&s));
}

TEST_F(StreamTest, TypedReadNeedingMoreThanRemainsReturnsZeroAndStays) {
    struct Case {
        int left;
        int which; // 0 int32, 1 int64, 2 double, 3 bool
    };
    for (Case c : {Case{3, 0}, Case{7, 1}, Case{7, 2}, Case{3, 3}, Case{0, 0}}) {
        Stream t;
        Stream_Init(&t, 0);
        // The filler is nonzero, so a read that used the few remaining bytes would not come out as
        // 0.
        std::vector<uint8_t> bytes(size_t(10 + c.left), 0xAB);
        Stream_WriteBytes(&t, bytes.data(), int64_t(bytes.size()));
        // The number of bytes left is right only if the first write made the size fit exactly.
        ASSERT_EQ(t.size, int64_t(bytes.size()));
        Stream_SetPosition(&t, 10);
        double got = 0;
        switch (c.which) {
        case 0:
            got = Stream_ReadInt32(&t);
            break;
        case 1:
            got = double(Stream_ReadInt64(&t));
            break;
        case 2:
            got = Stream_ReadDouble(&t);
            break;
        case 3:
            got = Stream_ReadBool(&t);
            break;
        }
        EXPECT_EQ(got, 0) << c.which << " with " << c.left << " left";
        EXPECT_EQ(Stream_GetPosition(&t), 10) << c.which;
        Stream_Free(&t);
    }
    Stream_SetPosition(&s, 100); // past the size of an empty stream
    EXPECT_EQ(Stream_ReadInt32(&s), 0);
    uint8_t buffer[4];
    EXPECT_EQ(Stream_ReadBytes(&s, buffer, 4), 0);
}

TEST_F(StreamTest, ReadBytesCopiesWhatIsLeft) {
    Fill({1, 2, 3});
    // Puts the end right behind the three bytes, so the read of 8 has only those to copy.
    s.size = 3;
    uint8_t buffer[8] = {};
    EXPECT_EQ(Stream_ReadBytes(&s, buffer, 8), 3);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(Stream_GetPosition(&s), 3);
    EXPECT_EQ(Stream_ReadBytes(&s, nullptr, 8), 0);
}

TEST_F(StreamTest, ReadStringIsBoundedByTheBytesLeft) {
    WriteU32(5);
    Stream_WriteBytes(&s, "abc", 3);
    // The prefix and "abc" take 7 bytes, but growing from 4 doubled the size to 8. Without the cut
    // a zero byte would count as left over.
    s.size = 7;
    Stream_SetPosition(&s, 0);
    EXPECT_EQ(TakeText(Stream_ReadString(&s)), "abc");
    EXPECT_EQ(Stream_GetPosition(&s), 7);

    // A length near 4 GB in a data file must not become a 4 GB allocation.
    Stream_SetPosition(&s, 0);
    // Only the prefix is overwritten; "abc" still follows it.
    WriteU32(0xFFFFFFFFu);
    Stream_SetPosition(&s, 0);
    EXPECT_EQ(TakeText(Stream_ReadString(&s)), "abc");

    // Not even a length left.
    Stream_SetPosition(&s, 5);
    // Position 5 of 7 leaves two bytes, too few for a length, so the result is null and the
    // position does not move.
    EXPECT_EQ(Stream_ReadString(&s), nullptr);
    EXPECT_EQ(Stream_GetPosition(&s), 5);
}

TEST_F(StreamTest, SeekOrigins) {
    Fill(std::vector<uint8_t>(10, 0));
    ASSERT_EQ(s.size, 10);
    struct Case {
        int64_t start, offset;
        int origin;
        int64_t expected;
    };
    // Origin 0 counts from the start, 1 from the current position and 2 from the end; the unknown
    // origin 9 leaves the position at 5. Targets before the start stop at 0, as 5 - 9 does, while
    // targets past the end are kept: 10 + 4 gives 14.
    for (Case c : {Case{5, 2, 0, 2}, Case{5, 2, 1, 7}, Case{5, -4, 2, 6}, Case{5, 3, 9, 5}, Case{5, -7, 0, 0},
                   Case{5, -9, 1, 0}, Case{5, -40, 2, 0}, Case{5, 4, 2, 14}}) {
        Stream_SetPosition(&s, c.start);
        EXPECT_EQ(Stream_Seek(&s, c.offset, c.origin), c.expected) << c.offset << " from " << c.origin;
        EXPECT_EQ(Stream_GetPosition(&s), c.expected);
    }
}

TEST_F(StreamTest, SkipBlockStopsAtTheEnd) {
    WriteU32(2);
    Stream_WriteBytes(&s, "xy", 2);
    WriteU32(1000);
    Stream_WriteBytes(&s, "z", 1);
    s.size = Stream_GetPosition(&s);
    Stream_SetPosition(&s, 0);
    // Four bytes of length and two of data lead to 6. The next block claims 1000 bytes but only
    // one follows, so the skip ends at the size, 11.
    EXPECT_EQ(Stream_SkipBlock(&s), 6);
    EXPECT_EQ(Stream_SkipBlock(&s), s.size);
    EXPECT_EQ(Stream_SkipBlock(&s), s.size); // no length left: stays
}

TEST_F(StreamTest, ToHexWritesTheBytesBeforeThePosition) {
    Stream_WriteBytes(&s, "\x0A\xFF\x12", 3);
    Stream_SetPosition(&s, 2);
    EXPECT_EQ(TakeText(Stream_ToHex(&s)), "0AFF");
    Stream_SetPosition(&s, 0);
    // With nothing before the position the result is null, not an empty text.
    EXPECT_EQ(Stream_ToHex(&s), nullptr);
    // A position sought past the data reads only what the stream holds.
    Stream_SetPosition(&s, 1000);
    // The three bytes were the first write, so the size is exactly 3 and no zero padding shows up
    // in the text.
    EXPECT_EQ(TakeText(Stream_ToHex(&s)), "0AFF12");
}

TEST_F(StreamTest, FromHexKeepsLeadingCompletePairs) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    // Conversion ends at the first pair that is not two hex digits: the 12 behind "zz" is not
    // picked up, the odd 1 in "0a1" is dropped, and "0g" yields nothing for its valid half.
    for (const Case& c : {Case{"0aFfzz12", {0x0A, 0xFF}}, Case{"0a1", {0x0A}}, Case{"zz", {}},
                          Case{"00Bc9e", {0x00, 0xBC, 0x9E}}, Case{"0g12", {}}}) {
        Stream t;
        Stream_Init(&t, 0);
        // Old content is put in first, to show that the conversion replaces it and does not
        // append.
        Stream_WriteInt64(&t, 77);
        ASSERT_TRUE(Stream_FromHex(&t, c.text));
        EXPECT_EQ(t.size, int64_t(c.bytes.size())) << c.text;
        EXPECT_EQ(t.position, 0);
        EXPECT_EQ(std::vector<uint8_t>(t.data, t.data + t.size), c.bytes) << c.text;
        Stream_Free(&t);
    }
    Stream_WriteInt32(&s, 9);
    // Empty text succeeds but leaves the stream as it was, size and position included, whereas
    // "zz" empties it.
    ASSERT_TRUE(Stream_FromHex(&s, ""));
    EXPECT_EQ(s.size, 4);
    EXPECT_EQ(s.position, 4);
}

TEST_F(StreamTest, HexRoundTrip) {
    // Writes the first byte of i, which holds the whole value from 0 to 255 on a little-endian
    // machine. Every byte value thus passes through both conversions.
    for (int i = 0; i < 256; ++i) Stream_WriteBytes(&s, &i, 1);
    std::string hex = TakeText(Stream_ToHex(&s));
    Stream back;
    Stream_Init(&back, 0);
    ASSERT_TRUE(Stream_FromHex(&back, hex.c_str()));
    ASSERT_EQ(back.size, 256);
    EXPECT_EQ(memcmp(back.data, s.data, 256), 0);
    Stream_Free(&back);
}

TEST(StreamBorrowed, FreeLeavesTheOwnersMemoryAlone) {
    uint8_t owner[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Allocated with new because Stream_Delete at the end disposes of the Stream object as well as
    // its data.
    Stream* s = new Stream;
    Stream_Init(s, 0);
    Stream_Wrap(s, owner, 8);
    EXPECT_EQ(Stream_ReadInt32(s), 0x04030201);
    Stream_Free(s);
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(s->size, 0);
    EXPECT_EQ(owner[7], 8);
    // A freed stream can be used again, here to try the borrowed case with Stream_Delete.
    Stream_Wrap(s, owner, 8);
    Stream_Delete(s); // would abort or corrupt if it freed the stack array
    EXPECT_EQ(owner[0], 1);
}

TEST(StreamBorrowed, GrowingMovesIntoOwnMemoryAndLeavesTheOwnerAlone) {
    uint8_t owner[4] = {9, 9, 9, 9};
    Stream s;
    Stream_Init(&s, 0);
    Stream_Wrap(&s, owner, 4);
    Stream_SetPosition(&s, 2);
    // Four bytes at position 2 need 6, and doubling 4 gives 8. The two bytes before the position
    // are carried over from the owner, and the last two are zero from growth.
    ASSERT_EQ(Stream_WriteInt32(&s, 0x11223344), 4);
    EXPECT_FALSE(s.borrowed);
    EXPECT_NE(s.data, owner);
    EXPECT_EQ(s.size, 8);
    const uint8_t expected[] = {9, 9, 0x44, 0x33, 0x22, 0x11, 0, 0};
    EXPECT_EQ(memcmp(s.data, expected, 8), 0);
    EXPECT_EQ(owner[2], 9);
    Stream_Free(&s);
}

TEST(StreamCopyFrom, Modes) {
    Stream src;
    Stream_Init(&src, 0);
    Stream_WriteBytes(&src, "abcdefgh", 8);

    // n = 0: the source's whole data lands at the position; the source moves to its end.
    Stream all;
    Stream_Init(&all, 0);
    Stream_WriteBytes(&all, "_", 1);
    Stream_SetPosition(&src, 3);
    // A count of 0 ignores the source position 3 and takes all 8 bytes.
    EXPECT_EQ(Stream_CopyFrom(&all, &src, 0, false), 8);
    EXPECT_EQ(memcmp(all.data, "_abcdefgh", 9), 0);
    EXPECT_EQ(src.position, 8);

    // Borrowed view of the next bytes, bounded by what the source has left.
    Stream view;
    Stream_Init(&view, 16); // owned memory that the view must release, not leak
    Stream_SetPosition(&src, 5);
    EXPECT_EQ(Stream_CopyFrom(&view, &src, 100, true), 3);
    EXPECT_TRUE(view.borrowed);
    // The view points straight into the source's buffer, so the source must keep that buffer for
    // as long as the view is used.
    EXPECT_EQ(view.data, src.data + 5);
    EXPECT_EQ(view.size, 3);
    // The view's position is at its end, so it has to be rewound before it is read.
    EXPECT_EQ(view.position, 3);
    EXPECT_EQ(src.position, 8);
    Stream_Free(&view);
    EXPECT_EQ(memcmp(src.data, "abcdefgh", 8), 0);

    // Copy, bounded likewise.
    Stream copy;
    Stream_Init(&copy, 0);
    Stream_SetPosition(&src, 6);
    EXPECT_EQ(Stream_CopyFrom(&copy, &src, 5, false), 2);
    EXPECT_FALSE(copy.borrowed);
    EXPECT_EQ(memcmp(copy.data, "gh", 2), 0);
    EXPECT_EQ(src.position, 8);
    // The source is at its end by now, so nothing is copied.
    EXPECT_EQ(Stream_CopyFrom(&copy, &src, 5, false), 0);

    Stream_Free(&copy);
    Stream_Free(&all);
    Stream_Free(&src);
}

TEST_F(StreamTest, ReadStreamTakesAtMostWhatIsLeft) {
    WriteU32(3);
    Stream_WriteBytes(&s, "xyz", 3);
    WriteU32(50);
    Stream_WriteBytes(&s, "pq", 2);
    s.size = Stream_GetPosition(&s);
    Stream_SetPosition(&s, 0);
    // The second block claims 50 bytes and gets the two that are left. In the third round not even
    // a length remains, which gives an empty stream and not null.
    for (const char* expected : {"xyz", "pq", ""}) {
        Stream* inner = Stream_ReadStream(&s);
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->position, 0);
        EXPECT_FALSE(inner->borrowed);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(inner->data), size_t(inner->size)), expected);
        Stream_Delete(inner);
    }
    EXPECT_EQ(Stream_GetPosition(&s), s.size);
}

class StreamZlibTest : public StreamTest {
protected:
    // A payload of several 16 KB windows that compresses but is not trivial.
    static std::vector<uint8_t> Payload(size_t n) {
        std::vector<uint8_t> p(n);
        // The fixed seed makes the payload the same on every run.
        uint32_t x = 12345;
        for (size_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            // Every seventh byte is pseudo-random; the others stay equal for stretches of 97 and
            // then step up, so index 96 gives 0 and index 97 gives 1.
            p[i] = uint8_t((i % 7 == 0) ? (x >> 24) : (i / 97));
        }
        return p;
    }
};

TEST_F(StreamZlibTest, CompressThenDecompressRoundTrips) {
    const std::vector<uint8_t> payload = Payload(100000);
    Stream src;
    Stream_Init(&src, 0);
    Stream_WriteBytes(&src, payload.data(), int64_t(payload.size()));
    // A position in the middle shows that compression takes the whole source regardless and leaves
    // the position as it found it.
    Stream_SetPosition(&src, 1234);
    // The 42 in front and the 43 behind frame the section, so a wrong start or end would spoil one
    // of the two reads.
    Stream_WriteInt32(&s, 42);
    ASSERT_TRUE(Stream_ZCompress(&s, &src));
    EXPECT_EQ(src.position, 1234);
    Stream_WriteInt32(&s, 43);

    Stream_SetPosition(&s, 0);
    EXPECT_EQ(Stream_ReadInt32(&s), 42);
    CaptureStdout capture;
    Stream* out = Stream_ZDecompress(&s);
    const std::string printed = capture.Finish();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->position, 0);
    // Decompressed data may be longer than the payload, so only a lower bound is checked, followed
    // by the payload bytes themselves.
    ASSERT_GE(out->size, src.size);
    EXPECT_EQ(memcmp(out->data, src.data, size_t(src.size)), 0);
    // The stream is read on from behind the section: the padding travels inside it.
    EXPECT_EQ(Stream_ReadInt32(&s), 43);

    uint32_t length;
    // The section begins behind the four bytes of 42 with its own length, the number the trace
    // line prints.
    memcpy(&length, s.data + 4, 4);
    EXPECT_EQ(printed, "ZDecompressStream " + std::to_string(length) + "\nDone ZDecompressStream\n");
    Stream_Delete(out);
    Stream_Free(&src);
}

TEST_F(StreamZlibTest, EmptySourceRoundTrips) {
    Stream src;
    Stream_Init(&src, 0);
    ASSERT_TRUE(Stream_ZCompress(&s, &src));
    Stream_SetPosition(&s, 0);
    CaptureStdout capture;
    Stream* out = Stream_ZDecompress(&s);
    capture.Finish();
    ASSERT_NE(out, nullptr);
    // For an empty source the size has to be exactly 0, which is stricter than the bound in the
    // round-trip test.
    EXPECT_EQ(out->size, 0);
    Stream_Delete(out);
}

TEST_F(StreamZlibTest, BadSectionsGiveNullAfterTheFirstTraceLine) {
    const std::vector<uint8_t> payload = Payload(60000);
    Stream src;
    Stream_Init(&src, 0);
    Stream_WriteBytes(&src, payload.data(), int64_t(payload.size()));
    Stream good;
    Stream_Init(&good, 0);
    ASSERT_TRUE(Stream_ZCompress(&good, &src));
    uint32_t length;
    memcpy(&length, good.data, 4);
    // Takes the length prefix and just the bytes it counts, leaving out what growth added behind
    // them.
    const std::vector<uint8_t> section(good.data, good.data + 4 + length);

    // Zlib data for a dictionary: inflate asks for one, which counts as a data error.
    std::vector<uint8_t> dictSection(4 + 64);
    {
        z_stream zs{};
        deflateInit(&zs, Z_DEFAULT_COMPRESSION);
        const Bytef dict[] = "dictionary";
        deflateSetDictionary(&zs, dict, 10);
        Bytef in[] = "dictionary dictionary";
        zs.next_in = in;
        // 21 is the length of the text without its terminator; likewise the dictionary is given as
        // 10 bytes.
        zs.avail_in = 21;
        zs.next_out = dictSection.data() + 4;
        zs.avail_out = 64;
        ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        const uint32_t n = uint32_t(64 - zs.avail_out);
        deflateEnd(&zs);
        memcpy(dictSection.data(), &n, 4);
        dictSection.resize(4 + n);
    }

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool rewinds; // the length reaches past the end: nothing is consumed
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> corrupt = section;
        // The changed bytes lie well behind the four-byte prefix, so the length still fits and the
        // failure has to come from inflating.
        for (size_t i = 40; i < 60; ++i) corrupt[i] ^= 0x5A;
        cases.push_back({"corrupt", corrupt, false});
    }
    {
        std::vector<uint8_t> cut = section; // the compressed stream ends early
        const uint32_t n = 100;
        // Only the prefix is lowered to 100; the later bytes stay in place, so the read is in
        // bounds but the zlib data stops before its end.
        memcpy(cut.data(), &n, 4);
        cases.push_back({"cut", cut, false});
    }
    {
        std::vector<uint8_t> truncated(section.begin(), section.begin() + 200); // length says more
        cases.push_back({"truncated", truncated, true});
    }
    cases.push_back({"no length", {1, 0}, false});
    cases.push_back({"dictionary", dictSection, false});

    for (const Case& c : cases) {
        Stream t;
        Stream_Init(&t, 0);
        Stream_WriteBytes(&t, c.bytes.data(), int64_t(c.bytes.size()));
        // Sets the end at the last byte of the case, so padding cannot make a truncated section
        // look long enough.
        t.size = int64_t(c.bytes.size());
        Stream_SetPosition(&t, 0);
        CaptureStdout capture;
        Stream* out = Stream_ZDecompress(&t);
        const std::string printed = capture.Finish();
        EXPECT_EQ(out, nullptr) << c.name;
        // rfind with position 0 can match only at the very start, so this demands that the output
        // begins with the trace line.
        EXPECT_EQ(printed.rfind("ZDecompressStream ", 0), 0u) << c.name;
        EXPECT_EQ(printed.find("Done"), std::string::npos) << c.name;
        if (c.rewinds) {
            EXPECT_EQ(t.position, 0) << c.name;
        }
        Stream_Delete(out);
        Stream_Free(&t);
    }
    Stream_Free(&good);
    Stream_Free(&src);
}

TEST_F(StreamTest, SaveFileWritesTheData) {
    Stream_WriteBytes(&s, "data!", 5);
    char path[] = "/tmp/qx_stream_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp both creates and opens the file; only the name is needed, as Stream_SaveFile gets a
    // path.
    close(fd);
    ASSERT_TRUE(Stream_SaveFile(&s, path));
    FILE* f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, f), size_t(s.size));
    fclose(f);
    remove(path);
    EXPECT_EQ(memcmp(buffer, "data!", 5), 0);

    Stream empty;
    Stream_Init(&empty, 0);
    // A stream without data is not saved, and the call reports failure.
    EXPECT_FALSE(Stream_SaveFile(&empty, path));
    // A path whose directory does not exist gives false as well.
    EXPECT_FALSE(Stream_SaveFile(&s, "/nonexistent-dir/x"));
}

} // namespace

} // namespace support_stream_test
