#include "Files/Graphics_API/PNG_Main.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CaptureStdout.h"
#include "support/PngWriter.h"

namespace {

// Pixels of a decode, copied out before the decoder is freed.
struct Decoded {
    bool ok = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
    std::string printed;
};

Decoded Decode(const std::string& file) {
    Decoded d;
    CaptureStdout capture;
    const uint8_t* pixels = DecodePNG(file.data(), file.size(), &d.width, &d.height, true);
    d.printed = capture.Finish();
    d.ok = pixels != nullptr;
    if (d.ok) d.rgba.assign(pixels, pixels + static_cast<size_t>(d.width) * d.height * 4);
    FreeDecodedPNG();
    return d;
}

PngImage Image(int w, int h, int colourType, int bitDepth, std::vector<uint8_t> rows) {
    PngImage image;
    image.width = w;
    image.height = h;
    image.colourType = colourType;
    image.bitDepth = bitDepth;
    image.rows = std::move(rows);
    return image;
}

} // namespace

// Every colour type arrives as 8-bit RGBA with red in the first byte.
TEST(PNGDecode, EveryColourTypeBecomesRGBA8) {
    struct Case {
        const char* name;
        PngImage image;
        std::vector<uint8_t> expected;
    };
    PngImage palette = Image(2, 1, 3 /* palette */, 8, {0, 1});
    palette.palette = {255, 0, 0, 0, 0, 255};
    palette.transparency = {128};
    PngImage paletteOpaque = Image(2, 1, 3, 8, {1, 0});
    paletteOpaque.palette = {255, 0, 0, 0, 0, 255};
    PngImage interlaced = Image(3, 3, 2, 8, std::vector<uint8_t>(27, 0));
    interlaced.rows[3 * 4 + 0] = 200; // centre pixel red
    interlaced.interlace = 1;
    std::vector<uint8_t> interlacedExpected(36, 0);
    for (size_t i = 3; i < 36; i += 4) interlacedExpected[i] = 255;
    interlacedExpected[4 * 4 + 0] = 200;
    const Case cases[] = {
        {"rgba", Image(2, 1, 6, 8, {10, 20, 30, 40, 50, 60, 70, 80}), {10, 20, 30, 40, 50, 60, 70, 80}},
        {"rgb gets opaque alpha", Image(1, 2, 2, 8, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}},
        {"grey", Image(2, 1, 0, 8, {7, 9}), {7, 7, 7, 255, 9, 9, 9, 255}},
        {"grey 1-bit", Image(2, 1, 0, 1, {0x80}), {255, 255, 255, 255, 0, 0, 0, 255}},
        {"grey with alpha", Image(1, 1, 4, 8, {100, 50}), {100, 100, 100, 50}},
        {"16-bit rgba keeps the high bytes",
         Image(1, 1, 6, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF}),
         {0x12, 0x56, 0x9A, 0xFF}},
        {"palette with transparency", palette, {255, 0, 0, 128, 0, 0, 255, 255}},
        {"palette without transparency", paletteOpaque, {0, 0, 255, 255, 255, 0, 0, 255}},
        {"interlaced", interlaced, interlacedExpected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Decode(EncodePNG(c.image));
        ASSERT_TRUE(d.ok) << d.printed;
        EXPECT_EQ(d.width, c.image.width);
        EXPECT_EQ(d.height, c.image.height);
        EXPECT_EQ(d.rgba, c.expected);
    }
}

TEST(PNGDecode, BadDataFailsWithSizesMinusOne) {
    std::string good = EncodePNG_RGBA(4, 4, std::vector<uint8_t>(64, 0xAB));
    struct Case {
        const char* name;
        std::string data;
        const char* message;
    };
    std::string corrupt = good;
    corrupt[20] ^= 0x55; // inside IHDR: its checksum no longer matches
    const Case cases[] = {
        {"not a png", "GIF89a not a png at all", "Not a PNG\n"},
        {"shorter than the signature", good.substr(0, 5), "Not a PNG\n"},
        {"truncated after the header", good.substr(0, 40), "ReadPNG :: a PNG error occured\n"},
        {"truncated in the image data", good.substr(0, good.size() - 20), "ReadPNG :: a PNG error occured\n"},
        {"corrupt header", corrupt, "ReadPNG :: a PNG error occured\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Decode(c.data);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.width, -1);
        EXPECT_EQ(d.height, -1);
        EXPECT_NE(d.printed.find(c.message), std::string::npos) << d.printed;
    }
}

// The shared decoder hands out its image until it is freed.
TEST(PNGDecode, SecondDecodeBeforeFreeReturnsTheFirstImage) {
    std::string red = EncodePNG_RGBA(1, 1, {255, 0, 0, 255});
    std::string blue = EncodePNG_RGBA(2, 1, {0, 0, 255, 255, 0, 0, 255, 255});
    int32_t w = 0, h = 0;
    const uint8_t* first = DecodePNG(red.data(), red.size(), &w, &h, false);
    ASSERT_NE(first, nullptr);
    const uint8_t* second = DecodePNG(blue.data(), blue.size(), &w, &h, false);
    EXPECT_EQ(second, first);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(second[0], 255);
    FreeDecodedPNG();
    const uint8_t* third = DecodePNG(blue.data(), blue.size(), &w, &h, false);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(third[2], 255);
    FreeDecodedPNG();
    FreeDecodedPNG(); // nothing left: no effect
}

TEST(PNGDecode, ReadSizeReadsOnlyTheHeader) {
    std::string file = EncodePNG_RGBA(3, 5, std::vector<uint8_t>(60, 1));
    int32_t w = 0, h = 0;
    // The header is enough: the image data may be missing.
    EXPECT_TRUE(PNG_ReadSize(file.data(), 60, &w, &h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 5);
    CaptureStdout capture;
    EXPECT_FALSE(PNG_ReadSize(file.data(), 20, &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_NE(capture.Finish().find("a PNG error occured\n"), std::string::npos);
}
