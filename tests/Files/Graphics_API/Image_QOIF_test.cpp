/*
 * Checks the QOIF decoder against hand-written operation streams, damaged files and the output of
 * the encoder. Small builders put a 12-byte header in front of raw operations or wrap a whole
 * image in bzip2, and a helper decodes the bytes into a copy that frees the decoder's buffer at
 * once. The operation tests spell out their expected pixels, so they don't rely on the encoder,
 * while the round trips compare generated pixels with what comes back. A stream that ends early
 * still decodes, with the pixels it didn't reach left cleared, but a bad header or a damaged
 * packed stream gives null.
 */
#include <cstring>
#include <string>
#include <vector>

#include <bzlib.h>
#include <gtest/gtest.h>

#include "Files/Graphics_API/JPEG_Main.h"
#include "qoif/QoifEncoder.h"

namespace image_qoif_test {

namespace {

using Bytes = std::vector<uint8_t>;

// A "fioq" image of w x h whose operation stream is ops.
Bytes Qoif(uint16_t w, uint16_t h, const Bytes& ops) {
    // The sides are little-endian 16-bit values. The last four bytes hold the unpacked size in the
    // packed form and stay 0 here.
    const uint8_t header[12] = {'f', 'i', 'o', 'q', static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 0, 0, 0, 0};
    Bytes b(header, header + 12);
    for (uint8_t op : ops) b.push_back(op);
    return b;
}

// Owns a copy of the pixels, so it stays usable after the decoder's buffer is gone.
struct Decoded {
    bool ok = false;
    int32_t width = 0, height = 0;
    Bytes rgba;
};

Decoded Decode(const Bytes& data) {
    Decoded d;
    uint8_t* px = DecodeQOIF(data.data(), data.size(), &d.width, &d.height, false);
    d.ok = px != nullptr;
    if (px != nullptr) d.rgba.assign(px, px + static_cast<size_t>(d.width) * d.height * 4);
    // Also reached with null after a failed decode, so the free function has to accept null.
    FreeDecodedQOIF(px);
    return d;
}

Bytes Pixels(std::initializer_list<std::initializer_list<int>> list) {
    Bytes out;
    for (auto& p : list)
        for (int c : p) out.push_back(static_cast<uint8_t>(c));
    return out;
}

// Deterministic pixels that exercise every operation: smooth gradients, repeats, jumps, alpha.
Bytes Mixed(int w, int h) {
    Bytes p(static_cast<size_t>(w) * h * 4);
    // The fixed seed and the wrapping 32-bit arithmetic give the same pixels on each run, so a
    // failing round trip can be repeated.
    uint32_t seed = 12345;
    for (int i = 0; i < w * h; ++i) {
        seed = seed * 1103515245 + 12345;
        // Each kind lasts seven pixels before the next takes over. Kinds 0 to 2 build on the
        // previous pixel, so the first pixel has to fall through to the last branch.
        int kind = (i / 7) % 5;
        uint8_t* o = &p[static_cast<size_t>(i) * 4];
        if (kind == 0 && i > 0) {
            std::memcpy(o, o - 4, 4); // runs
        } else if (kind == 1 && i > 0) {
            // Each colour channel moves by -1, 0 or 1 from the previous pixel, wrapping modulo
            // 256, and o[-1] is that pixel's alpha.
            for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(o[c - 4] + (seed >> (8 * c)) % 3 - 1);
            o[3] = o[-1];
        } else if (kind == 2 && i > 0) {
            // Changes here run from -10 to 9 and include alpha, which needs wider difference
            // operations or literals.
            for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>(o[c - 4] + (seed >> (4 * c)) % 20 - 10);
        } else {
            for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>(seed >> (7 * c));
        }
    }
    return p;
}

// Packs inner (its first four bytes replaced by innerMagic) with bzip2 under a "2zoq" header of w x h.
Bytes Pack(Bytes inner, uint16_t w, uint16_t h, const char* innerMagic) {
    std::memcpy(inner.data(), innerMagic, 4);
    // bzip2 asks for room of the input size plus 1% and 600 bytes. The call then replaces n with
    // the compressed length, which the resize below depends on.
    unsigned int n = static_cast<unsigned int>(inner.size() + 700);
    Bytes out(12 + n);
    std::memcpy(out.data(), "2zoq", 4);
    out[4] = static_cast<uint8_t>(w), out[5] = static_cast<uint8_t>(w >> 8);
    out[6] = static_cast<uint8_t>(h), out[7] = static_cast<uint8_t>(h >> 8);
    // Only the low byte of the unpacked size is written, so inner must stay below 256 bytes; the
    // images passed in have 13.
    out[8] = static_cast<uint8_t>(inner.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 12), &n,
                                       reinterpret_cast<char*>(inner.data()), static_cast<unsigned int>(inner.size()),
                                       9, 0, 0),
              BZ_OK);
    out.resize(12 + n);
    return out;
}

} // namespace

// Each operation of the stream, checked on the pixels it yields.
TEST(QOIFDecode, OperationsYieldTheirPixels) {
    // Differences apply to the start pixel (0, 0, 0, 255) and wrap modulo 256. 0xA0 has the red
    // field binary 10, which is -2 and gives 254. The bytes 0xD1 0x7F carry 10001, 0111 and 1111
    // after the tag, so red is -15, green 7 and blue -1, giving (241, 7, 255).
    struct Case {
        const char* name;
        uint16_t w, h;
        Bytes ops;
        Bytes expected;
    };
    // The low four bits of a literal name the channels that follow, red highest: 0x0A is red and
    // blue. A stored pixel's slot is the exclusive or of its channels, cut to six bits. (5, 0, 0,
    // 255) goes to 250 & 63 = 58 and (9, 0, 0, 255) to 54, so the second doesn't overwrite the
    // first.
    const Case cases[] = {
        {"2-bit difference then a run of one", 2, 1, {0x91, 0x40}, Pixels({{1, 0, 1, 255}, {1, 0, 1, 255}})},
        {"2-bit differences are signed: -2", 1, 1, {0xA0}, Pixels({{254, 0, 0, 255}})},
        {"16-bit difference", 1, 1, {0xC0 | 0x11, 0x7F}, Pixels({{241, 7, 255, 255}})},
        {"24-bit difference with alpha", 1, 1, {0xE0 | 0x08, 0x7F, 0xFF}, Pixels({{240, 255, 255, 254}})},
        {"per-channel literal sets only its channels", 1, 1, {0xF0 | 0x0A, 9, 7}, Pixels({{9, 0, 7, 255}})},
        {"literal of every channel", 1, 1, {0xFF, 1, 2, 3, 4}, Pixels({{1, 2, 3, 4}})},
        {"index hit returns a stored pixel", 3, 1, {0xF8, 5, 0xF8, 9, 0x00 | ((5 ^ 255) & 63)},
         Pixels({{5, 0, 0, 255}, {9, 0, 0, 255}, {5, 0, 0, 255}})},
        {"the index starts cleared", 1, 1, {0x00}, Pixels({{0, 0, 0, 0}})},
        {"a run repeats the start pixel", 3, 1, {0x42}, Pixels({{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Decode(Qoif(c.w, c.h, c.ops));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.rgba, c.expected);
    }
}

// The 24-bit form's fields, one at a time: each lands in its own channel.
TEST(QOIFDecode, TwentyFourBitDifferenceFieldsReachTheirChannels) {
    struct Case {
        // The fields are two's complement: 16 stands for -16, 31 for -1 and 24 for -8.
        uint32_t r, g, b, a; // 5-bit fields
        int dr, dg, db, da;
    };
    const Case cases[] = {{1, 0, 0, 0, 1, 0, 0, 0},   {0, 1, 0, 0, 0, 1, 0, 0},    {0, 0, 1, 0, 0, 0, 1, 0},
                          {0, 0, 0, 1, 0, 0, 0, 1},   {16, 0, 0, 0, -16, 0, 0, 0}, {0, 31, 0, 0, 0, -1, 0, 0},
                          {0, 0, 24, 0, 0, 0, -8, 0}, {0, 0, 0, 15, 0, 0, 0, 15}};
    for (const Case& c : cases) {
        // The 20 bits are split over three bytes, the top four beside the tag. A red field of 16
        // gives 0x80000, sent as 0xE8 0x00 0x00, and red becomes 240.
        uint32_t v = c.r << 15 | c.g << 10 | c.b << 5 | c.a;
        Decoded d = Decode(Qoif(1, 1, {static_cast<uint8_t>(0xE0 | v >> 16), static_cast<uint8_t>(v >> 8),
                                       static_cast<uint8_t>(v)}));
        ASSERT_TRUE(d.ok);
        // Alpha starts at 255, not 0, so a change of 1 wraps it to 0 and a change of 15 gives 14.
        EXPECT_EQ(d.rgba, Pixels({{c.dr & 255, c.dg & 255, c.db & 255, (255 + c.da) & 255}}))
            << c.r << " " << c.g << " " << c.b << " " << c.a;
    }
}

TEST(QOIFDecode, IndexAndRunOperationsStoreNothing) {
    // The start pixel (0, 0, 0, 255) belongs in slot 63: a run of it leaves the slot cleared.
    Decoded d = Decode(Qoif(3, 1, {0x40, 0x3F, 0x3F}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rgba, Pixels({{0, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    // The same pixel reached by a difference is stored there.
    d = Decode(Qoif(3, 1, {0x95, 0xBF, 0x3F}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rgba, Pixels({{1, 1, 1, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}}));
}

TEST(QOIFDecode, TwoByteRunGivesUpTo8224Copies) {
    // 8224 is 8191, the value of thirteen set bits, plus 33. The image has 16448 pixels, so its
    // size doesn't cut the run short.
    Decoded d = Decode(Qoif(8224, 2, {0x91, 0x7F, 0xFF, 0x40}));
    ASSERT_TRUE(d.ok);
    // The difference's pixel, 8224 copies of it, then a run of one: 8226 pixels, the rest cleared.
    for (size_t i = 0; i < 8226; ++i) ASSERT_EQ(d.rgba[i * 4], 1) << i;
    // Alpha is checked because a cleared pixel has 0 there, while a further copy would have 255.
    EXPECT_EQ(d.rgba[8226 * 4 + 3], 0);
}

// The stream stops at width x height pixels and at the end of the data, whichever comes first.
TEST(QOIFDecode, StreamIsBoundedByThePixelsAndTheData) {
    struct Case {
        const char* name;
        uint16_t w, h;
        Bytes ops;
        Bytes expected;
    };
    // An operation whose bytes run out yields no pixel at all: 0xE1 needs two more bytes and has
    // one, 0xFF needs four and has two. Such streams still count as decoded, even an empty one.
    const Case cases[] = {
        {"a run past the last pixel", 2, 1, {0x7F, 0xFF}, Pixels({{0, 0, 0, 255}, {0, 0, 0, 255}})},
        {"operations after the last pixel are ignored", 1, 1, {0x91, 0x91, 0x91}, Pixels({{1, 0, 1, 255}})},
        {"a stream that ends early", 3, 1, {0x91}, Pixels({{1, 0, 1, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}})},
        {"an operation cut by the end", 2, 1, {0x91, 0xE1, 0x00}, Pixels({{1, 0, 1, 255}, {0, 0, 0, 0}})},
        {"a literal cut by the end", 2, 1, {0x91, 0xFF, 1, 2}, Pixels({{1, 0, 1, 255}, {0, 0, 0, 0}})},
        {"no operations at all", 1, 1, {}, Pixels({{0, 0, 0, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Decode(Qoif(c.w, c.h, c.ops));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.rgba, c.expected);
    }
}

TEST(QOIFDecode, RefusedDataGivesNullAndMinusOneSizes) {
    Bytes good = Qoif(1, 1, {0x91});
    Bytes packed = Qoif_EncodePacked(Pixels({{1, 2, 3, 4}}).data(), 1, 1);
    Bytes corrupt = packed;
    // size / 2 + 6 is the middle of the data behind the 12-byte header, so the damage hits the
    // bzip2 stream and not the sizes.
    corrupt[corrupt.size() / 2 + 6] ^= 0x5A;
    Bytes truncatedPacked(packed.begin(), packed.end() - 5);
    // The packed image says 1 x 1 outside and 2 x 1 inside.
    Bytes mismatched = Qoif_EncodePacked(Pixels({{1, 2, 3, 4}, {1, 2, 3, 4}}).data(), 2, 1);
    mismatched[4] = 1;
    Bytes hugeClaim = packed;
    // Bytes 8 to 11 now claim an unpacked size of 0x7FFFFFFF, far more than a 1 x 1 image can
    // need.
    hugeClaim[8] = 0xFF, hugeClaim[9] = 0xFF, hugeClaim[10] = 0xFF, hugeClaim[11] = 0x7F;
    Bytes wrongMagic = good;
    wrongMagic[0] = 'x';
    Bytes zeroWide = Qoif(0, 4, {0x91});
    Bytes tooWide = Qoif(16385, 1, {0x91});
    // A packed stream that unpacks to an image with another magic.
    Bytes innerNotQoif = Pack(Qoif(1, 1, {0x91}), 1, 1, "qoif");
    Bytes innerZero = Pack(Qoif(0, 1, {0x91}), 1, 1, "fioq");
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"shorter than the header", Bytes(good.begin(), good.begin() + 11)},
        {"unknown magic", wrongMagic},
        {"zero width", zeroWide},
        {"a side above the limit", tooWide},
        {"corrupt bzip2 stream", corrupt},
        {"truncated bzip2 stream", truncatedPacked},
        {"inner header differs from the outer one", mismatched},
        {"unpacked size beyond any image of that size", hugeClaim},
        {"packed header alone", Bytes(packed.begin(), packed.begin() + 12)},
        {"inner image without its magic", innerNotQoif},
        {"inner image of width zero", innerZero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sizes start at 0, so finding -1 proves that the refusing call wrote them.
        int32_t w = 0, h = 0;
        uint8_t* px = DecodeQOIF(c.data.data(), c.data.size(), &w, &h, false);
        EXPECT_EQ(px, nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        FreeDecodedQOIF(px);
    }
    int32_t w = 0, h = 0;
    // Twelve bytes would be enough for a header, so here it is the null pointer that must cause
    // the refusal.
    EXPECT_EQ(DecodeQOIF(nullptr, 12, &w, &h, false), nullptr);
}

// Our encoder's output, plain and packed, decodes back to the pixels it was given.
TEST(QOIFDecode, EncoderOutputRoundTrips) {
    struct Case {
        int w, h;
    };
    const Case cases[] = {{1, 1}, {7, 3}, {64, 64}, {300, 2}, {9000, 1}, {400, 300}};
    for (const Case& c : cases) {
        Bytes pixels = Mixed(c.w, c.h);
        for (bool packed : {false, true}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (packed ? " packed" : " plain"));
            Bytes file = packed ? Qoif_EncodePacked(pixels.data(), c.w, c.h) : Qoif_Encode(pixels.data(), c.w, c.h);
            ASSERT_FALSE(file.empty());
            // One decoding function takes both forms, and these four bytes are what tells them
            // apart.
            EXPECT_EQ(std::string(file.begin(), file.begin() + 4), packed ? "2zoq" : "fioq");
            if (c.w == 400) {
                // Large enough that unpacking grows its buffer more than once.
                Bytes plain = Qoif_Encode(pixels.data(), c.w, c.h);
                EXPECT_GT(plain.size(), 256u * 1024);
            }
            Decoded d = Decode(file);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.width, c.w);
            EXPECT_EQ(d.height, c.h);
            EXPECT_EQ(d.rgba, pixels);
        }
    }
    // A long run of one colour takes the two-byte run form.
    Bytes flat(static_cast<size_t>(10000) * 4, 0);
    // This sets the pixels to (0, 0, 0, 255), the decoder's start pixel, so the stream can open
    // with a run. 10000 copies fit in two runs of at most 8224, and four bytes behind a 12-byte
    // header make 16, below the limit of 20.
    for (size_t i = 3; i < flat.size(); i += 4) flat[i] = 255;
    Bytes file = Qoif_Encode(flat.data(), 100, 100);
    EXPECT_LT(file.size(), 20u);
    EXPECT_EQ(Decode(file).rgba, flat);
}

TEST(QOIFDecode, ReadHeaderGivesTheSizesWithoutCheckingTheMagic) {
    // A width of 300 needs both of its bytes, so a reader that took only the low one would report
    // 44.
    Bytes file = Qoif(300, 7, {});
    file[0] = 'z';
    int32_t w = 0, h = 0;
    EXPECT_TRUE(QOIF_ReadHeader(file.data(), file.size(), &w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 7);
    // Eleven bytes already contain both sides, yet anything shorter than the full header is
    // refused.
    EXPECT_FALSE(QOIF_ReadHeader(file.data(), 11, &w, &h));
    EXPECT_EQ(w, -1);
}

} // namespace image_qoif_test
