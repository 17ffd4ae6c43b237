// Every decoder refuses a header announcing a size its data could not produce, before the pixels
// are allocated, and still loads the smallest image and a large one its data can produce.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"
#include "qoif/QoifEncoder.h"
#include "support/CaptureStdout.h"
#include "support/ImageWriters.h"
#include "support/PngWriter.h"

namespace image_size_bound_test {

namespace {

using Bytes = std::vector<uint8_t>;

// The largest block the memory manager asks the system for while it lives (the decoders' pixels,
// rows and rasters all come through it).
class LargestRequest {
public:
    LargestRequest() {
        s_largest = 0;
        MemoryManager::SetSystemAllocator(Alloc, nullptr);
    }
    ~LargestRequest() { MemoryManager::SetSystemAllocator(nullptr, nullptr); }
    LargestRequest(const LargestRequest&) = delete;
    LargestRequest& operator=(const LargestRequest&) = delete;
    size_t Largest() const { return s_largest; }

private:
    static void* Alloc(size_t size, bool clear) {
        if (size > s_largest) s_largest = size;
        return clear ? calloc(1, size) : malloc(size);
    }
    static inline size_t s_largest = 0;
};

struct Decoded {
    bool ok = false;
    int32_t width = 0, height = 0;
    Bytes first, last; // the first and the last pixel
    std::string printed;
    size_t largestRequest = 0;
};

Decoded Keep(uint8_t* px, int32_t w, int32_t h) {
    Decoded d;
    d.ok = px != nullptr;
    d.width = w;
    d.height = h;
    if (px != nullptr) {
        d.first.assign(px, px + 4);
        const size_t end = static_cast<size_t>(w) * h * 4;
        d.last.assign(px + end - 4, px + end);
    }
    return d;
}

using Decoder = std::function<Decoded(const std::string& file)>;

Decoded DecodePng(const std::string& file) {
    PngDecoder decoder;
    int32_t w = 0, h = 0;
    uint8_t* px = DecodePNGWith(&decoder, file.data(), file.size(), &w, &h, false);
    Decoded d = Keep(px, w, h);
    PngDecoder_Release(&decoder, true);
    return d;
}
Decoded DecodeJpeg(const std::string& file) {
    int32_t w = 0, h = 0;
    uint8_t* px = DecodeJPEG_NoRaise(file.data(), file.size(), &w, &h);
    Decoded d = Keep(px, w, h);
    FreeDecodedJPEG(px);
    return d;
}
Decoded DecodeGif(const std::string& file) {
    int32_t w = 0, h = 0;
    uint8_t* px = ReadGIF(file.data(), file.size(), &w, &h, false, true);
    Decoded d = Keep(px, w, h);
    FreeDecodedGIF(px);
    return d;
}
Decoded DecodeQoif(const std::string& file) {
    int32_t w = 0, h = 0;
    uint8_t* px = DecodeQOIF(file.data(), file.size(), &w, &h, false);
    Decoded d = Keep(px, w, h);
    FreeDecodedQOIF(px);
    return d;
}

Decoded DecodeCounting(const Decoder& decode, const std::string& file) {
    CaptureStdout capture;
    LargestRequest requests;
    Decoded d = decode(file);
    d.largestRequest = requests.Largest();
    d.printed = capture.Finish();
    return d;
}

std::string Str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

void PutBE32(std::string* s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s->push_back(static_cast<char>(v >> (8 * i)));
}

// A PNG chunk with its length and CRC.
void Chunk(std::string* png, const char* type, const std::string& data) {
    PutBE32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    *png += body;
    PutBE32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A well-formed PNG whose header announces w x h 8-bit RGBA but whose one image-data chunk holds
// only rowBytes of deflated zeros.
std::string PngAnnouncing(uint32_t w, uint32_t h, size_t rowBytes) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    PutBE32(&ihdr, w);
    PutBE32(&ihdr, h);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    Chunk(&png, "IHDR", ihdr);
    std::string raw(rowBytes, '\0');
    uLongf n = compressBound(raw.size());
    std::string packed(n, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                       raw.size()),
              Z_OK);
    packed.resize(n);
    Chunk(&png, "IDAT", packed);
    Chunk(&png, "IEND", "");
    return png;
}

// A grey 1-bit PNG of w x h, every pixel black: about a thousandth of its rows once deflated.
std::string BlackBitPng(int w, int h) {
    PngImage image;
    image.width = w;
    image.height = h;
    image.colourType = 0;
    image.bitDepth = 1;
    image.rows.assign(static_cast<size_t>(h) * ((w + 7) / 8), 0);
    return EncodePNG(image);
}

// The JPEG with its frame header's sides replaced (the scan data is left as it was).
std::string JpegAnnouncing(std::string jpeg, uint16_t w, uint16_t h) {
    size_t sof = jpeg.find("\xFF\xC0", 2);
    EXPECT_NE(sof, std::string::npos);
    jpeg[sof + 5] = static_cast<char>(h >> 8);
    jpeg[sof + 6] = static_cast<char>(h);
    jpeg[sof + 7] = static_cast<char>(w >> 8);
    jpeg[sof + 8] = static_cast<char>(w);
    return jpeg;
}

GifImage Gif(int screenW, int screenH, int w, int h) {
    GifImage g;
    g.screenWidth = screenW;
    g.screenHeight = screenH;
    g.width = w;
    g.height = h;
    g.globalColours = {10, 20, 30, 200, 100, 50};
    g.indices.assign(static_cast<size_t>(w) * h, 1);
    return g;
}

// The GIF with its first image descriptor's sides replaced (its raster is left as it was).
std::string GifImageAnnouncing(std::string gif, uint16_t w, uint16_t h) {
    const uint8_t flags = static_cast<uint8_t>(gif[10]);
    const size_t at = 13 + ((flags & 0x80) != 0 ? size_t(3) << ((flags & 7) + 1) : 0);
    EXPECT_EQ(gif[at], ',');
    gif[at + 5] = static_cast<char>(w);
    gif[at + 6] = static_cast<char>(w >> 8);
    gif[at + 7] = static_cast<char>(h);
    gif[at + 8] = static_cast<char>(h >> 8);
    return gif;
}

// A plain "fioq" image of w x h whose stream is `runs` runs of 8,224 pixels.
std::string QoifRuns(uint16_t w, uint16_t h, size_t runs) {
    std::string f = {'f', 'i', 'o', 'q', static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(h),
                     static_cast<char>(h >> 8), 0, 0, 0, 0};
    for (size_t i = 0; i < runs; ++i) f += std::string("\x7F\xFF", 2);
    return f;
}

Bytes Solid(int w, int h, Bytes pixel) {
    Bytes rgba(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) std::memcpy(&rgba[i], pixel.data(), 4);
    return rgba;
}

// A refused decode asks the system for no more than this (the data itself is a few kilobytes).
constexpr size_t kSmallRequest = 1 << 20;

} // namespace

TEST(ImageSizeBound, AnnouncedSizesTheDataCannotProduceAreRefusedBeforeAllocating) {
    const std::string png = "ReadPNG :: a PNG error occured\n";
    const std::string gif = "ReadGIF :: a GIF error occured\n";
    const std::string jpeg = "Premature end of JPEG file\n";
    const Bytes black = {0, 0, 0, 255};
    const Bytes red = {200, 100, 50, 255};
    const Bytes white = {255, 255, 255, 255};
    const Bytes clear = {0, 0, 0, 0};
    const std::string bigJpeg = EncodeJPEG(4096, 4096, 1, Bytes(size_t(4096) * 4096, 255));
    const size_t fullRuns = (size_t(4096) * 4096 + 8223) / 8224;
    struct Case {
        const char* what;
        Decoder decode;
        std::string file;
        int32_t side;      // the decoded image's width and height; 0: refused
        Bytes first, last; // its first and last pixels
        std::string refusal;
    };
    const Case cases[] = {
        {"PNG: the smallest image", DecodePng, EncodePNG_RGBA(1, 1, {1, 2, 3, 4}), 1, {1, 2, 3, 4}, {1, 2, 3, 4}, ""},
        {"PNG: 16384 x 16384 in a few hundred bytes", DecodePng, PngAnnouncing(16384, 16384, 4096), 0, {}, {}, png},
        {"PNG: 4096 x 4096 of one colour in a few kilobytes", DecodePng, BlackBitPng(4096, 4096), 4096, black, black,
         ""},
        {"JPEG: the smallest image", DecodeJpeg, EncodeJPEG(1, 1, 1, {255}), 1, white, white, ""},
        {"JPEG: 16384 x 16384 in a few hundred bytes", DecodeJpeg,
         JpegAnnouncing(EncodeJPEG(8, 8, 1, Bytes(64, 255)), 16384, 16384), 0, {}, {}, jpeg},
        {"JPEG: 16384 x 16384 with the scans of 4096 x 4096", DecodeJpeg, JpegAnnouncing(bigJpeg, 16384, 16384), 0,
         {}, {}, jpeg},
        {"JPEG: 4096 x 4096 of one colour", DecodeJpeg, bigJpeg, 4096, white, white, ""},
        {"GIF: the smallest image", DecodeGif, EncodeGIF(Gif(1, 1, 1, 1)), 1, red, red, ""},
        {"GIF: a 16384 x 16384 screen in a few hundred bytes", DecodeGif, EncodeGIF(Gif(16384, 16384, 2, 2)), 0, {},
         {}, gif},
        {"GIF: a 16384 x 16384 image in a few hundred bytes", DecodeGif,
         GifImageAnnouncing(EncodeGIF(Gif(2, 2, 2, 2)), 16384, 16384), 0, {}, {}, gif},
        {"GIF: 4096 x 4096 of one colour", DecodeGif, EncodeGIF(Gif(4096, 4096, 4096, 4096)), 4096, red, red, ""},
        {"QOIF: the smallest image", DecodeQoif, Str(Qoif_Encode(Bytes{1, 2, 3, 4}.data(), 1, 1)), 1, {1, 2, 3, 4},
         {1, 2, 3, 4}, ""},
        {"QOIF: 16384 x 16384 in a few hundred bytes", DecodeQoif, QoifRuns(16384, 16384, 150), 0, {}, {}, ""},
        {"QOIF: 4096 x 4096 short of more than its last run", DecodeQoif, QoifRuns(4096, 4096, fullRuns - 2), 0, {},
         {}, ""},
        {"QOIF: 4096 x 4096 short of its last run", DecodeQoif, QoifRuns(4096, 4096, fullRuns - 1), 4096, black,
         clear, ""},
        {"QOIF: 4096 x 4096 in runs", DecodeQoif, QoifRuns(4096, 4096, fullRuns), 4096, black, black, ""},
        {"QOIF packed: 4096 x 4096 of one colour in a few hundred bytes", DecodeQoif,
         Str(Qoif_EncodePacked(Solid(4096, 4096, red).data(), 4096, 4096)), 4096, red, red, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = DecodeCounting(c.decode, c.file);
        if (c.side == 0) {
            EXPECT_LT(c.file.size(), kSmallRequest);
            EXPECT_FALSE(d.ok);
            EXPECT_EQ(d.width, -1);
            EXPECT_EQ(d.height, -1);
            EXPECT_EQ(d.printed, c.refusal);
            EXPECT_LE(d.largestRequest, kSmallRequest) << "refused before the pixels were allocated";
            continue;
        }
        ASSERT_TRUE(d.ok) << d.printed;
        EXPECT_EQ(d.width, c.side);
        EXPECT_EQ(d.height, c.side);
        EXPECT_EQ(d.first, c.first);
        EXPECT_EQ(d.last, c.last);
    }
}

} // namespace image_size_bound_test
