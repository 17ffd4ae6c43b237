/*
 * Runs PNGs built in memory through the decoder's entry points and compares the pixels, sizes and
 * printed messages with expected values. DecodePNG works on one shared decoder that keeps its
 * image until FreeDecodedPNG, so each test using it must free before the next decode.
 * DecodePNGInto writes to the caller's buffer, and DecodePNGWith keeps its pixels in a decoder the
 * caller releases. The texture scale is global too, and it has to be back at 1 for the other
 * tests' sizes to hold.
 */
#include "Files/Graphics_API/PNG_Main.h"

#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/JPEG_Main.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CaptureStdout.h"
#include "support/PngWriter.h"

namespace png_main_test {

namespace {

// Pixels of a decode, copied out before the decoder is freed.
struct Decoded {
    bool ok = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
    std::string printed;
};

// Halving is allowed here, but at the default scale of 1 it leaves the image as it is. The pixels
// belong to the shared decoder, so they are copied before FreeDecodedPNG, which also runs after a
// failed decode.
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

// rows holds the samples row after row with no filter bytes, each row filled up to whole bytes: 3
// x 3 RGB at 8 bits takes 27 bytes, 2 x 1 grey at 1 bit takes one.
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
    // Covers only entry 0: the red pixel gets alpha 128, and the blue one, having no entry, must
    // come out as 255.
    palette.transparency = {128};
    // The indices run 1, 0, so blue has to come before red in the result.
    PngImage paletteOpaque = Image(2, 1, 3, 8, {1, 0});
    paletteOpaque.palette = {255, 0, 0, 0, 0, 255};
    PngImage interlaced = Image(3, 3, 2, 8, std::vector<uint8_t>(27, 0));
    // Pixel (1, 1) is the fifth of nine: byte 4 * 3 = 12 in the RGB source, and byte 4 * 4 = 16 in
    // the RGBA result.
    interlaced.rows[3 * 4 + 0] = 200; // centre pixel red
    interlaced.interlace = 1;
    std::vector<uint8_t> interlacedExpected(36, 0);
    for (size_t i = 3; i < 36; i += 4) interlacedExpected[i] = 255;
    interlacedExpected[4 * 4 + 0] = 200;
    // In the 1-bit case 0x80 is binary 10000000, so the first pixel is 1 and widens to 255, and
    // the second is 0. In the 16-bit case 0x1234 becomes 0x12.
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
    // The signature, chunk length and chunk type take 16 bytes and the width 4 more, so byte 20 is
    // the top byte of the height.
    corrupt[20] ^= 0x55; // inside IHDR: its checksum no longer matches
    // The signature and the whole IHDR chunk take 33 bytes, so a cut at 40 falls inside the next
    // chunk's length and type. Dropping the last 20 bytes removes the 12-byte IEND and the end of
    // the chunk before it.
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
        // Decoded starts with sizes of 0, so -1 shows that the failing decode wrote them.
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
    // The blue image is 2 wide, so a width of 1 shows that the second call reported the image
    // still held, not the data it was given.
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
    // 20 bytes end just after the width, before the height can be read.
    EXPECT_FALSE(PNG_ReadSize(file.data(), 20, &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_NE(capture.Finish().find("a PNG error occured\n"), std::string::npos);
}

namespace {

// Sets the global texture scale for one test and puts the default back.
class TextureScale {
public:
    explicit TextureScale(int32_t scale) { EXPECT_TRUE(Image_SetTextureGlobalScale(scale)); }
    // Runs even when an ASSERT leaves the test early, so a failure does not carry its scale into
    // later tests.
    ~TextureScale() { Image_SetTextureGlobalScale(1); }
};

} // namespace

TEST(PNGDecode, TheTextureScaleHalvesWhenHalvingIsAllowed) {
    struct Case {
        int32_t scale;
        int w, h;
        bool allow;
        int32_t wantW, wantH;
    };
    // A scale of 4 means two halvings, 256 to 128 to 64, and odd sides round down. Halving stops
    // once a side is 1: 5 x 3 at scale 8 becomes 2 x 1 and stays there, and 1 x 256 is not halved
    // at all.
    const Case cases[] = {
        {1, 256, 256, true, 256, 256}, {2, 256, 256, true, 128, 128}, {4, 256, 256, true, 64, 64},
        {8, 256, 256, true, 32, 32},   {4, 1, 256, true, 1, 256},     {8, 5, 3, true, 2, 1},
        {4, 256, 256, false, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + ": " + std::to_string(c.w) + "x" + std::to_string(c.h));
        TextureScale scale(c.scale);
        std::vector<uint8_t> rgba(static_cast<size_t>(c.w) * c.h * 4);
        // Colour is the pixel's index modulo 256 and alpha stays 255, so neighbouring pixels
        // differ and a wrong average shows.
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : (i / 4) % 256);
        std::string file = EncodePNG_RGBA(c.w, c.h, rgba);
        int32_t w = 0, h = 0;
        const uint8_t* px = DecodePNG(file.data(), file.size(), &w, &h, c.allow);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(w, c.wantW);
        EXPECT_EQ(h, c.wantH);
        // Every halving is the 2 x 2 average: redo them on the source to compare the pixels.
        std::vector<uint8_t> want = rgba;
        int32_t ww = c.w, wh = c.h;
        while (ww > c.wantW || wh > c.wantH) {
            // Source and destination are the same buffer, so each round shrinks the image in place
            // at the front of want.
            Image_ResizeBilinear(ww / 2, wh / 2, want.data(), ww, wh, want.data());
            ww /= 2;
            wh /= 2;
        }
        // want keeps its original length, so only the bytes of the final size are compared; what
        // follows is left over from larger rounds.
        EXPECT_EQ(std::vector<uint8_t>(px, px + static_cast<size_t>(w) * h * 4),
                  std::vector<uint8_t>(want.begin(), want.begin() + static_cast<long>(w) * h * 4));
        FreeDecodedPNG();
    }
}

TEST(PNGDecode, TheScaleMustBeAPositivePowerOfTwo) {
    TextureScale scale(2);
    // 0 and -4 are not positive, and 3 and 6 are not powers of two. A refused value must leave the
    // scale of 2 in force.
    for (int32_t bad : {0, 3, -4, 6}) {
        EXPECT_FALSE(Image_SetTextureGlobalScale(bad)) << bad;
        EXPECT_EQ(Image_GetTextureGlobalScale(), 2);
    }
}

TEST(PNGDecode, IntoACallersBufferThatMustHoldTheImage) {
    std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::string file = EncodePNG_RGBA(3, 1, rgba);
    std::vector<uint8_t> buffer(12, 0xEE);
    int32_t w = 0, h = 0;
    EXPECT_EQ(DecodePNGInto(file.data(), file.size(), &w, &h, buffer.data(), buffer.size(), false), buffer.data());
    EXPECT_EQ(buffer, rgba);
    EXPECT_EQ(w, 3);
    // One byte short of the 3 * 1 * 4 = 12 the image needs. The 0xEE filler must survive, which
    // shows that nothing is written before the refusal.
    std::vector<uint8_t> small(11, 0xEE);
    CaptureStdout capture;
    EXPECT_EQ(DecodePNGInto(file.data(), file.size(), &w, &h, small.data(), small.size(), false), nullptr);
    EXPECT_NE(capture.Finish().find("ReadPNG :: a PNG error occured\n"), std::string::npos);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(small, std::vector<uint8_t>(11, 0xEE));
}

TEST(PNGDecode, WithACallersDecoderThatKeepsThePixels) {
    std::string first = EncodePNG_RGBA(1, 1, {9, 8, 7, 6});
    std::string second = EncodePNG_RGBA(2, 1, {1, 1, 1, 1, 2, 2, 2, 2});
    PngDecoder decoder;
    int32_t w = 0, h = 0;
    const uint8_t* a = DecodePNGWith(&decoder, first.data(), first.size(), &w, &h, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(decoder.pixels, a);
    EXPECT_EQ(a[0], 9);
    // A second decode replaces the first image (nothing is leaked: AddressSanitizer checks).
    const uint8_t* b = DecodePNGWith(&decoder, second.data(), second.size(), &w, &h, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(b[4], 2);
    CaptureStdout capture;
    // A failed decode also drops the image held from before, so b must not be read after this
    // call.
    EXPECT_EQ(DecodePNGWith(&decoder, "nope", 4, &w, &h, false), nullptr);
    capture.Finish();
    EXPECT_EQ(w, -1);
    EXPECT_EQ(decoder.pixels, nullptr);
    EXPECT_EQ(decoder.state, 0);
    PngDecoder_Release(&decoder, true);
}

TEST(PNGDecode, TextureInfoComesFromTheHeader) {
    std::string file = EncodePNG_RGBA(6, 2, std::vector<uint8_t>(48, 3));
    GLTexture t;
    t.data = reinterpret_cast<const uint8_t*>(file.data());
    t.dataSize = file.size();
    // Set to something other than the expected 6, so the check below proves that the field was
    // written.
    t.format = 11;
    EXPECT_TRUE(getTextureInfo(&t));
    EXPECT_EQ(t.width, 6);
    EXPECT_EQ(t.height, 2);
    EXPECT_EQ(t.format, 6);
    t.dataSize = 20;
    CaptureStdout capture;
    EXPECT_FALSE(getTextureInfo(&t));
    EXPECT_EQ(capture.Finish(), "getTextureInfo :: a PNG error occured\n");
    // The bytes belong to file, so t stops pointing at them before it is destroyed.
    t.data = nullptr;
}

} // namespace png_main_test
