// JPEG, GIF, DDS and RAW headers, and the halving routines.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics_API/JPEG_Main.h"
#include "support/CaptureStdout.h"
#include "support/ImageWriters.h"
#include "support/ScriptErrors.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Values wrap modulo 256, so a step of 5 gives 17, 22, 27 and starts again near zero after 252.
Bytes Ramp(size_t n, int step) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * step + 17);
    return b;
}

// Holds the decoder's raw buffer without freeing it; the test that receives it must call
// FreeDecodedGIF.
struct Decoded {
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    std::string printed;
    Bytes rgba() const {
        // The null check comes first because a failed decode leaves both sizes at -1, and their
        // product would pass for one pixel.
        return pixels ? Bytes(pixels, pixels + static_cast<size_t>(width) * height * 4) : Bytes();
    }
};

// Takes ints so that computed values can stand in the braces without a narrowing error; each is
// cut to its low eight bits.
Bytes Px(std::initializer_list<int> bytes) {
    Bytes b;
    for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
    return b;
}

} // namespace

// Each component count maps onto RGBA as libjpeg decodes it.
TEST(JPEGDecode, ComponentCountsMapOntoRGBA) {
    struct Case {
        const char* name;
        int components;
    };
    const Case cases[] = {{"grey", 1}, {"rgb", 3}, {"cmyk", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither side is a multiple of 8, so the partly filled JPEG blocks at the right and
        // bottom edges are compared too.
        const int w = 13, h = 9;
        std::string file = EncodeJPEG(w, h, c.components, Ramp(static_cast<size_t>(w) * h * c.components, 5));
        int rw = 0, rh = 0, rc = 0;
        // The lossy encoding means the ramp itself doesn't come back, so a separate decode of the
        // same file supplies the expected samples. Its component count is checked first because rc
        // is the stride used to index them below.
        Bytes ref = ReferenceDecodeJPEG(file, &rw, &rh, &rc);
        ASSERT_EQ(rc, c.components);
        int32_t dw = 0, dh = 0;
        uint8_t* px = DecodeJPEG(file.data(), file.size(), &dw, &dh, false);
        ASSERT_NE(px, nullptr);
        ASSERT_EQ(dw, w);
        ASSERT_EQ(dh, h);
        for (int i = 0; i < w * h; ++i) {
            const uint8_t* r = &ref[static_cast<size_t>(i) * rc];
            // Grey is repeated into red, green and blue, and three components gain an alpha of
            // 255. Four components are carried over unchanged, so the fourth lands in the alpha
            // byte and is not forced to 255.
            Bytes want = c.components == 1   ? Px({r[0], r[0], r[0], 255})
                         : c.components == 3 ? Px({r[0], r[1], r[2], 255})
                                             : Px({r[0], r[1], r[2], r[3]});
            ASSERT_EQ(Bytes(px + i * 4, px + i * 4 + 4), want) << "pixel " << i;
        }
        FreeDecodedJPEG(px);
        int32_t hw = 0, hh = 0;
        EXPECT_TRUE(JPEG_ReadHeader(file.data(), file.size(), &hw, &hh));
        EXPECT_EQ(hw, w);
        EXPECT_EQ(hh, h);
    }
}

// A JPEG cut short still decodes (libjpeg is handed an end-of-image marker); garbage fails with
// libjpeg's message, raised as a script error on the main thread.
TEST(JPEGDecode, BadDataIsBoundedAndReported) {
    std::string file = EncodeJPEG(32, 32, 3, Ramp(32 * 32 * 3, 3));
    // Half the file keeps the headers but loses part of the scan. The full width must still be
    // reported, as the missing part doesn't shrink the image.
    std::string cut = file.substr(0, file.size() / 2);
    int32_t w = 0, h = 0;
    {
        CaptureStdout quiet;
        uint8_t* px = DecodeJPEG(cut.data(), cut.size(), &w, &h, false);
        quiet.Finish();
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(w, 32);
        FreeDecodedJPEG(px);
    }
    struct Case {
        const char* name;
        std::string data;
        const char* message;
    };
    // The first two bytes are the start-of-image marker; the zeros after it hold no frame.
    std::string noFrame = file.substr(0, 2) + std::string(40, '\0');
    // The first two cases pin down libjpeg's wording, while the third asks only that its output
    // mention JPEG.
    const Case cases[] = {
        {"the marker alone", file.substr(0, 3), "JPEG datastream contains no image"},
        {"no marker", "GIF89a", "Not a JPEG file"},
        {"garbage after the start marker", noFrame, "JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so Raised can't report an error left by the case before.
        ScopedSuppressErrors errors;
        CaptureStdout capture;
        uint8_t* px = DecodeJPEG(c.data.data(), c.data.size(), &w, &h, false);
        std::string printed = capture.Finish();
        EXPECT_EQ(px, nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        EXPECT_TRUE(errors.Raised());
        // The header reader must refuse the same data and reset the width, even though w may still
        // hold a value from an earlier call.
        EXPECT_FALSE(JPEG_ReadHeader(c.data.data(), c.data.size(), &w, &h));
        EXPECT_EQ(w, -1);
    }
    // The job form never raises.
    ScopedSuppressErrors errors;
    // The message may still be printed, so it is captured, but only the absence of a script error
    // is tested.
    CaptureStdout capture;
    EXPECT_EQ(DecodeJPEG_NoRaise(noFrame.data(), noFrame.size(), &w, &h), nullptr);
    capture.Finish();
    EXPECT_FALSE(errors.Raised());
}

namespace {

// Builds one opaque image that fills its screen. The table makes index 0 (10, 20, 30), 1 (200,
// 100, 50), 2 (0, 0, 255) and 3 (90, 90, 90), and the expected pixels in the tests below are
// written from these.
GifImage Gif(int w, int h, std::vector<uint8_t> indices) {
    GifImage g;
    g.screenWidth = g.width = w;
    g.screenHeight = g.height = h;
    g.globalColours = {10, 20, 30, 200, 100, 50, 0, 0, 255, 90, 90, 90};
    g.indices = std::move(indices);
    return g;
}

Decoded ReadGif(const std::string& file, bool fill) {
    Decoded d;
    CaptureStdout capture;
    d.pixels = ReadGIF(file.data(), file.size(), &d.width, &d.height, false, fill);
    // The capture ends before anything is asserted, so a test's own failure text stays out of
    // printed.
    d.printed = capture.Finish();
    return d;
}

} // namespace

TEST(GIFDecode, IndicesBecomeTheirColoursAndTheControlBlockNamesTheTransparentOne) {
    struct Case {
        const char* name;
        GifImage image;
        bool fill;
        Bytes expected;
    };
    GifImage plain = Gif(2, 2, {0, 1, 2, 3});
    GifImage keyed = Gif(3, 1, {0, 1, 2});
    // A control is a pair of transparency flag and colour index. Here index 1 becomes transparent:
    // its alpha drops to 0, but without filling it keeps its colour, (200, 100, 50, 0).
    keyed.controls = {{1, 1}};
    GifImage lastWins = keyed;
    // Index 0 is named first and index 2 afterwards. Only index 2 may end up transparent, so the
    // blocks replace one another and don't add up.
    lastWins.controls = {{1, 0}, {1, 2}};
    GifImage flagOff = keyed;
    flagOff.controls = {{0, 1}};
    GifImage localOnly = Gif(1, 1, {1});
    // The table moves from the screen to the image, so a decoder that looked only at the global
    // colours would have none to use.
    localOnly.localColours = localOnly.globalColours;
    localOnly.globalColours.clear();
    // Ten rows give all four passes of GIF interlacing something to carry: rows 0 and 8, row 4,
    // rows 2 and 6, then the odd rows. The indices are listed in display order, so the expected
    // pixels follow them directly.
    GifImage interlaced = Gif(1, 10, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1});
    interlaced.interlaced = true;
    GifImage animated = plain;
    animated.secondFrame = true;
    // A 3 x 3 image whose centre is transparent: filled, it takes its eight neighbours' average.
    GifImage centre = Gif(3, 3, {1, 1, 1, 2, 0, 2, 1, 1, 1});
    centre.controls = {{1, 0}};
    // Filling changes a transparent pixel's colour and leaves its alpha at 0, with averages
    // rounded down. In the keyed row the middle blue is (30 + 255) / 2 = 142. In the 3 x 3 image
    // the centre has six neighbours of (200, 100, 50) and two of (0, 0, 255), so red is 1200 / 8 =
    // 150, green 600 / 8 = 75 and blue 810 / 8 = 101.
    const Case cases[] = {
        {"opaque colours", plain, false, Px({10, 20, 30, 255, 200, 100, 50, 255, 0, 0, 255, 255, 90, 90, 90, 255})},
        {"transparent index", keyed, false, Px({10, 20, 30, 255, 200, 100, 50, 0, 0, 0, 255, 255})},
        {"the last control block wins", lastWins, false, Px({10, 20, 30, 255, 200, 100, 50, 255, 0, 0, 255, 0})},
        {"no transparency without the flag", flagOff, false,
         Px({10, 20, 30, 255, 200, 100, 50, 255, 0, 0, 255, 255})},
        {"the image's own colours", localOnly, false, Px({200, 100, 50, 255})},
        {"interlaced rows in display order", interlaced, false,
         Px({10, 20, 30, 255, 200, 100, 50, 255, 0, 0, 255, 255, 90, 90, 90, 255, 10, 20, 30, 255,
             200, 100, 50, 255, 0, 0, 255, 255, 90, 90, 90, 255, 10, 20, 30, 255, 200, 100, 50, 255})},
        {"later frames are read past", animated, false,
         Px({10, 20, 30, 255, 200, 100, 50, 255, 0, 0, 255, 255, 90, 90, 90, 255})},
        {"filling averages the opaque neighbours", keyed, true,
         Px({10, 20, 30, 255, 5, 10, 142, 0, 0, 0, 255, 255})},
        {"filling a centre", centre, true,
         Px({200, 100, 50, 255, 200, 100, 50, 255, 200, 100, 50, 255, 0, 0, 255, 255, 150, 75, 101, 0, 0, 0, 255,
             255, 200, 100, 50, 255, 200, 100, 50, 255, 200, 100, 50, 255})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = ReadGif(EncodeGIF(c.image), c.fill);
        ASSERT_NE(d.pixels, nullptr) << d.printed;
        // The reported size is the screen's, not the image's; the two differ in the placement test
        // below.
        EXPECT_EQ(d.width, c.image.screenWidth);
        EXPECT_EQ(d.height, c.image.screenHeight);
        EXPECT_EQ(d.rgba(), c.expected);
        FreeDecodedGIF(d.pixels);
    }
}

// An image smaller than, or offset in, its screen is placed and clipped; the rest stays clear.
TEST(GIFDecode, AnImageIsPlacedOnItsScreenAndClipped) {
    // The 2 x 2 image starts at column 2 of a screen three wide, so its second column falls
    // outside. Of the indices 1, 2, 3, 1 only the first of each row is left: 1 at (2, 1) and 3 at
    // (2, 2).
    GifImage g = Gif(2, 2, {1, 2, 3, 1});
    g.screenWidth = 3;
    g.screenHeight = 3;
    g.left = 2;
    g.top = 1;
    Decoded d = ReadGif(EncodeGIF(g), false);
    ASSERT_NE(d.pixels, nullptr) << d.printed;
    // Pixels the image doesn't cover are expected as four zero bytes, both colour and alpha.
    Bytes want(9 * 4, 0);
    auto put = [&](int x, int y, Bytes p) { std::memcpy(&want[(y * 3 + x) * 4], p.data(), 4); };
    put(2, 1, Px({200, 100, 50, 255}));
    put(2, 2, Px({90, 90, 90, 255}));
    EXPECT_EQ(d.rgba(), want);
    FreeDecodedGIF(d.pixels);
    // Filled, the uncovered pixels beside the image take its colours and stay transparent.
    d = ReadGif(EncodeGIF(g), true);
    ASSERT_NE(d.pixels, nullptr) << d.printed;
    // In the top row, (1, 0) and (2, 0) touch only the opaque pixel at (2, 1) and take its colour
    // as it is.
    put(1, 0, Px({200, 100, 50, 0}));
    put(2, 0, Px({200, 100, 50, 0}));
    // These two touch both opaque pixels and take their average, for example red (200 + 90) / 2 =
    // 145. Column 0 touches no opaque pixel and stays zero, which shows that filled pixels don't
    // feed further filling.
    put(1, 1, Px({145, 95, 70, 0}));
    put(1, 2, Px({145, 95, 70, 0}));
    EXPECT_EQ(d.rgba(), want);
    FreeDecodedGIF(d.pixels);
}

TEST(GIFDecode, UnreadableFilesFailWithTheirLine) {
    std::string good = EncodeGIF(Gif(4, 4, Bytes(16, 1)));
    GifImage huge = Gif(1, 1, {0});
    // The data is well formed and one pixel large; only the claimed screen width makes the decoder
    // refuse it.
    huge.screenWidth = 20000;
    std::string noTerminator = good.substr(0, good.size() - 1);
    struct Case {
        const char* name;
        std::string data;
    };
    // Thirteen bytes are the GIF signature and the screen descriptor, with nothing after them. The
    // file without its trailer still has its whole raster, yet it is refused too.
    const Case cases[] = {
        {"not a gif", "PNG not a gif"},
        {"header only", good.substr(0, 13)},
        {"cut in the raster", good.substr(0, good.size() - 6)},
        {"no trailer", noTerminator},
        {"a screen above the size limit", EncodeGIF(huge)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = ReadGif(c.data, true);
        EXPECT_EQ(d.pixels, nullptr);
        EXPECT_EQ(d.width, -1);
        EXPECT_EQ(d.height, -1);
        // The whole output is compared, so the line must appear exactly once, in this spelling.
        EXPECT_EQ(d.printed, "ReadGIF :: a GIF error occured\n");
    }
    int32_t w = 0, h = 0;
    EXPECT_TRUE(GIF_ReadHeader(good.data(), good.size(), &w, &h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    // Three bytes match the start of the signature but are too few to hold the sizes.
    EXPECT_FALSE(GIF_ReadHeader("GIF", 3, &w, &h));
    EXPECT_EQ(w, -1);
}

TEST(DDSHeader, FourCCsGiveTheirFormatsAndPayloadStarts) {
    struct Case {
        const char* name;
        // The code is stored little-endian, so 0x35545844 is the bytes 'D', 'X', 'T', '5' in file
        // order.
        uint32_t fourCC;
        uint32_t dxgi;
        bool accepted;
        int32_t format; // from a preset of 99
        // The magic and header take 4 + 124 = 128 bytes; the DX10 form adds an extension of 20,
        // which moves the payload to 148.
        size_t payloadStart;
        bool extras;
    };
    const Case cases[] = {
        {"DXT5", 0x35545844, 0, true, 5, 128, false},
        {"DX10 with BC7", 0x30315844, 98, true, 16, 148, false},
        {"DX10 with another DXGI keeps the preset", 0x30315844, 71, true, 99, 148, false},
        {"extended", 0xFFFFFFFF, 0, true, 17, 128, true},
        {"DXT1 is refused", 0x31545844, 0, false, 99, 0, false},
        {"no FourCC", 0, 0, false, 99, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = DdsFile(64, 32, 7, c.fourCC, c.dxgi, 40);
        // The format goes in as 99 so that a header which is accepted without naming a known
        // format, such as DXGI 71, can be told from one that sets it.
        int32_t w = 0, h = 0, mips = 0, format = 99;
        uint32_t e1 = 0, e2 = 0;
        EXPECT_EQ(DDS_ReadHeader(file.data(), file.size(), &w, &h, &mips, &format, 0, &e1, &e2), c.accepted);
        EXPECT_EQ(format, c.format);
        size_t n = 0;
        // The payload copy judges the header by itself, so it must refuse the same files as the
        // header reader.
        uint8_t* payload = DDS_CopyPayload(file.data(), file.size(), &n);
        if (!c.accepted) {
            EXPECT_EQ(payload, nullptr);
            continue;
        }
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 32);
        EXPECT_EQ(mips, 7);
        // Only the extended form reports its two extra words; for the others both results stay 0.
        EXPECT_EQ(e1, c.extras ? 0xA1A2A3A4u : 0u);
        EXPECT_EQ(e2, c.extras ? 0xB1B2B3B4u : 0u);
        ASSERT_NE(payload, nullptr);
        ASSERT_EQ(n, file.size() - c.payloadStart);
        EXPECT_EQ(Bytes(payload, payload + n), Bytes(file.begin() + static_cast<long>(c.payloadStart), file.end()));
        DDS_FreePayload(payload);
    }
}

TEST(DDSHeader, MalformedHeadersAreRefused) {
    // Overwrites one little-endian 32-bit field of a valid DXT5 file, so that a case differs from
    // an accepted file in that field alone.
    auto with = [](size_t at, uint32_t v) {
        Bytes f = DdsFile(8, 8, 1, 0x35545844, 0, 16);
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return f;
    };
    Bytes dx10 = DdsFile(8, 8, 1, 0x30315844, 98, 0);
    Bytes dxt5 = DdsFile(8, 8, 1, 0x35545844, 0, 0);
    struct Case {
        const char* name;
        Bytes data;
    };
    // Offsets 4, 12, 16, 76 and 80 are the header size, height, width, pixel format size and pixel
    // format flags. Flags of 5 still include the FourCC bit, 4, and are refused even so. 127 bytes
    // is one short of the header, and 140 ends inside the DX10 extension, which runs to 148.
    const Case cases[] = {
        {"short", Bytes(dxt5.begin(), dxt5.begin() + 127)},
        {"header size", with(4, 100)},
        {"pixel format size", with(76, 31)},
        {"pixel format flags", with(80, 5)},
        {"zero width", with(16, 0)},
        {"huge height", with(12, 16385)},
        {"DX10 without its extension", Bytes(dx10.begin(), dx10.begin() + 140)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t w = 0, h = 0, mips = 0, format = 0;
        uint32_t e1 = 0, e2 = 0;
        EXPECT_FALSE(DDS_ReadHeader(c.data.data(), c.data.size(), &w, &h, &mips, &format, 0, &e1, &e2));
        // Starts at 1 so that the check for 0 proves the failing call wrote it.
        size_t n = 1;
        EXPECT_EQ(DDS_CopyPayload(c.data.data(), c.data.size(), &n), nullptr);
        EXPECT_EQ(n, 0u);
    }
}

TEST(RAWHeader, SizesAreCheckedAgainstTheData) {
    // Builds a 16-byte header of four little-endian words, the magic "RAW ", width, height and
    // layout, followed by zeroed pixels.
    auto raw = [](uint32_t w, uint32_t h, uint32_t layout, size_t pixelBytes) {
        Bytes b(16 + pixelBytes, 0);
        const uint32_t words[4] = {0x20574152, w, h, layout};
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i) b[k * 4 + i] = static_cast<uint8_t>(words[k] >> (8 * i));
        return b;
    };
    Bytes one = raw(1, 1, 0, 4);
    struct Case {
        const char* name;
        Bytes data;
        bool ok;
        int32_t bpp;
    };
    // Layout 0 takes four bytes a pixel and layout 1 two, so 3 x 2 needs 24 or 12 bytes, and 23 is
    // refused. 0x10000 squared is 2 to the power 32, which is 0 in 32-bit arithmetic; a size
    // computed that way would accept the empty pixel block given here.
    const Case cases[] = {
        {"32-bit", raw(3, 2, 0, 24), true, 4},
        {"16-bit", raw(3, 2, 1, 12), true, 2},
        {"one byte short", raw(3, 2, 0, 23), false, 0},
        {"sides whose product overflows 32 bits", raw(0x10000, 0x10000, 0, 0), false, 0},
        {"a side above the limit", raw(16385, 1, 1, 16385 * 2), false, 0},
        {"zero height", raw(4, 0, 0, 0), false, 0},
        {"header cut", Bytes(one.begin(), one.begin() + 15), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 9, a value no case expects, so a failing call must write 0 itself.
        int32_t w = 0, h = 0, bpp = 9;
        EXPECT_EQ(RAW_ReadHeader(c.data.data(), c.data.size(), &w, &h, &bpp), c.ok);
        EXPECT_EQ(bpp, c.bpp);
        if (!c.ok) {
            EXPECT_EQ(w, -1);
        }
    }
}

TEST(ImageHalving, BilinearAveragesTwoByTwoAndWorksInPlace) {
    // 4 x 2 pixels, channel values chosen so every average is exact and distinct.
    Bytes src(4 * 2 * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 4);
    Bytes want(2 * 1 * 4);
    for (int x = 0; x < 2; ++x) {
        for (int c = 0; c < 4; ++c) {
            // The four source pixels are two neighbours in one row and the two below them; a row
            // is four pixels, hence the 4 +. For x = 0 and c = 0 the values are 0, 16, 64 and 80,
            // which sum to 160 and give 40.
            int sum = src[(2 * x) * 4 + c] + src[(2 * x + 1) * 4 + c] + src[(4 + 2 * x) * 4 + c] +
                      src[(4 + 2 * x + 1) * 4 + c];
            want[x * 4 + c] = static_cast<uint8_t>(sum >> 2);
        }
    }
    Bytes out(want.size());
    Image_ResizeBilinear(2, 1, out.data(), 4, 2, src.data());
    EXPECT_EQ(out, want);
    Bytes inPlace = src;
    Image_ResizeBilinear(2, 1, inPlace.data(), 4, 2, inPlace.data());
    // The result is packed at the front of the buffer, and the source bytes behind it are not
    // looked at.
    EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + 8), want);
    // A larger image halved in place equals the same halving into another buffer.
    Bytes big = Ramp(33 * 17 * 4, 7), copy = big, separate(16 * 8 * 4);
    Image_ResizeBilinear(16, 8, separate.data(), 33, 17, big.data());
    Image_ResizeBilinear(16, 8, copy.data(), 33, 17, copy.data());
    EXPECT_EQ(Bytes(copy.begin(), copy.begin() + static_cast<long>(separate.size())), separate);
}

TEST(ImageHalving, HalfTextureRGBAveragesThreeChannelsAndSaysSo) {
    // Four RGB pixels: red is 0, 4, 8, 12 with an average of 6, green averages 64 / 4 = 16 and
    // blue 104 / 4 = 26.
    const uint8_t src[2 * 2 * 3] = {0, 10, 20, 4, 14, 24, 8, 18, 28, 12, 22, 32};
    uint8_t dst[3] = {};
    CaptureStdout capture;
    HalfTextureRGB(1, 1, dst, 2, 2, src);
    std::string printed = capture.Finish();
    EXPECT_EQ(Bytes(dst, dst + 3), Px({6, 16, 26}));
    // The printed addresses change from run to run, so only the text around them is compared; a
    // search limited to position 0 tests that the line begins this way.
    EXPECT_EQ(printed.rfind("HalfTextureRGB( 1, 1, 0x", 0), 0u) << printed;
    EXPECT_NE(printed.find(", 2,2, 0x"), std::string::npos) << printed;
    EXPECT_EQ(printed.back(), '\n');
}
