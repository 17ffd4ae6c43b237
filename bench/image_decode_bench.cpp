// Decoding one 2048 x 2048 texture page per format, in megabytes of RGBA produced per second, beside
// the libraries' own fastest paths for the same files: libpng's simplified reader and libjpeg-turbo
// decoding straight into RGBA. The page mixes flat areas, gradients and noise, as sprite pages do.
#include <benchmark/benchmark.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <gif_lib.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"
#include "qoif/QoifEncoder.h"

namespace {

// Builds one synthetic page, encodes it in memory as PNG, JPEG, GIF or QOIF, and times turning
// those bytes back into pixels. Encoding happens before the timed loop, so its cost stays out of
// the results. Page is the shared source and is built once; Report gives the benchmarks a common
// measure by counting the same RGBA size per iteration. The DDS and RAW benchmarks assemble their
// files by hand, since their payload is merely copied.
constexpr int kSide = 2048;
// 2048 * 2048 * 4 = 16,777,216 bytes. The int64_t operand comes first so that the whole product is
// computed in 64 bits.
constexpr int64_t kRgbaBytes = int64_t{kSide} * kSide * 4;

// The lambda initialises a function-level static, so the page is generated on the first call and
// later calls just return a reference. That matters to the encoders, which call this once per row
// or even once per pixel.
const std::vector<uint8_t>& Page() {
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(static_cast<size_t>(kRgbaBytes));
        uint32_t seed = 7;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                uint8_t* o = &p[(static_cast<size_t>(y) * kSide + x) * 4];
                // The page is a grid of 16 x 16 cells of 128 pixels, with the four kinds running
                // along diagonals and covering a quarter of it each. For x = 300, y = 130 the sum
                // is 2 + 1 = 3, a noise cell.
                int cell = (x / 128 + y / 128) % 4;
                // The generator steps on every pixel, whether or not the cell uses it, and wraps
                // modulo 2^32, so the page is the same in each run.
                seed = seed * 1664525 + 1013904223;
                if (cell == 0) { // flat, transparent surround
                    o[0] = o[1] = o[2] = 0;
                    o[3] = 0;
                } else if (cell == 1) { // gradient
                    // The casts keep the low eight bits: x = 300 gives 44.
                    o[0] = static_cast<uint8_t>(x);
                    o[1] = static_cast<uint8_t>(y);
                    o[2] = static_cast<uint8_t>(x + y);
                    o[3] = 255;
                } else if (cell == 2) { // flat colour
                    o[0] = 200, o[1] = 80, o[2] = 40, o[3] = 255;
                } else { // noise
                    // The noise uses the upper three bytes, because the low bits of such a
                    // generator repeat after short periods.
                    o[0] = static_cast<uint8_t>(seed >> 24), o[1] = static_cast<uint8_t>(seed >> 16);
                    o[2] = static_cast<uint8_t>(seed >> 8), o[3] = 255;
                }
            }
        }
        return p;
    }();
    return page;
}

std::vector<uint8_t> PngFile() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes nothing and reports the size needed; the second call fills
    // a vector of that size and the resize keeps just what was written. A row stride of 0 means
    // tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, Page().data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, Page().data(), 0, nullptr);
    out.resize(size);
    return out;
}

std::vector<uint8_t> JpegFile() {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler ends the process on a fatal error, so no error path follows. It has to
    // be in place before jpeg_create_compress, which may already report through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    // The defaults depend on in_color_space, so that is set first. The quality follows, because
    // the defaults would overwrite its quantisation tables.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The API takes a non-const row, though compression just reads it. jpeg_write_scanlines
        // advances next_scanline, which moves both this pointer and the loop condition.
        JSAMPROW row = const_cast<JSAMPROW>(Page().data() + static_cast<size_t>(cinfo.next_scanline) * kSide * 4);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // buffer and size are final once jpeg_finish_compress has run. libjpeg allocated the memory
    // with malloc and leaves it to the caller, hence the copy followed by free.
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}

// Output callback for giflib: UserData is the vector given to EGifOpen, and returning fewer bytes
// than length would count as a failed write.
int AppendGif(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// The page's red channel as palette indices, over a grey ramp; index 0 transparent.
std::vector<uint8_t> GifFile() {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendGif, &error);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i), 128};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, kSide, kSide, 8, 0, map);
    // Bit 0 of the first byte turns transparency on, the middle two bytes are a zero delay, and
    // the last byte is the transparent index 0. The extension applies to the image that follows,
    // so it must precede the image descriptor.
    const uint8_t control[4] = {1, 0, 0, 0};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(gif, 0, 0, kSide, kSide, false, nullptr);
    std::vector<GifPixelType> row(kSide);
    for (int y = 0; y < kSide; ++y) {
        // Index 0 arises from more than the transparent cells: gradient columns where x is a
        // multiple of 256 and noise pixels with a zero red byte become transparent too.
        for (int x = 0; x < kSide; ++x) row[x] = Page()[(static_cast<size_t>(y) * kSide + x) * 4];
        EGifPutLine(gif, row.data(), kSide);
    }
    // Closing writes the GIF trailer through AppendGif, so out is complete only after this call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// The rate counts RGBA output, not file bytes, so a format that compresses well is not made to
// look slow; the file size is reported separately.
void Report(benchmark::State& state, size_t fileBytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kRgbaBytes);
    state.counters["file_KiB"] = static_cast<double>(fileBytes) / 1024.0;
}

void BM_PNG_Decode(benchmark::State& state) {
    const std::vector<uint8_t> file = PngFile();
    for (auto _ : state) {
        PngDecoder decoder;
        int32_t w = 0, h = 0;
        // Decoder set-up and release fall inside the timed loop, whereas the libpng peer below
        // writes into one vector allocated beforehand.
        benchmark::DoNotOptimize(DecodePNGWith(&decoder, file.data(), file.size(), &w, &h, false));
        PngDecoder_Release(&decoder, true);
    }
    Report(state, file.size());
}
BENCHMARK(BM_PNG_Decode)->Unit(benchmark::kMillisecond);

// libpng's own simplified reader into RGBA: the peer of the decoder above.
void BM_PNG_Libpng(benchmark::State& state) {
    const std::vector<uint8_t> file = PngFile();
    std::vector<uint8_t> out(static_cast<size_t>(kRgbaBytes));
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // Reading the header sets format to the file's own, so the RGBA request belongs after it
        // and before the pixels are read.
        image.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, file.size());
}
BENCHMARK(BM_PNG_Libpng)->Unit(benchmark::kMillisecond);

void BM_JPEG_Decode(benchmark::State& state) {
    const std::vector<uint8_t> file = JpegFile();
    for (auto _ : state) {
        int32_t w = 0, h = 0;
        uint8_t* px = DecodeJPEG_NoRaise(file.data(), file.size(), &w, &h);
        benchmark::DoNotOptimize(px);
        // Freeing is part of the timed work; without it each iteration would leave a decoded page
        // behind.
        FreeDecodedJPEG(px);
    }
    Report(state, file.size());
}
BENCHMARK(BM_JPEG_Decode)->Unit(benchmark::kMillisecond);

// libjpeg-turbo decoding straight into RGBA rows: the peer of the decoder above.
void BM_JPEG_LibjpegTurbo(benchmark::State& state) {
    const std::vector<uint8_t> file = JpegFile();
    std::vector<uint8_t> out(static_cast<size_t>(kRgbaBytes));
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), file.size());
        jpeg_read_header(&cinfo, TRUE);
        // jpeg_read_header chooses a default output colour space, so the override must come after
        // it and before jpeg_start_decompress. This libjpeg-turbo extension writes four bytes per
        // pixel, matching the row stride below.
        cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out.data() + static_cast<size_t>(cinfo.output_scanline) * kSide * 4;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, file.size());
}
BENCHMARK(BM_JPEG_LibjpegTurbo)->Unit(benchmark::kMillisecond);

void BM_QOIF_Decode(benchmark::State& state) {
    const bool packed = state.range(0) != 0;
    // Argument 0 selects the plain encoding and 1 the packed one, both of the same page, so the
    // two results differ by the encoding alone.
    const std::vector<uint8_t> file =
        packed ? Qoif_EncodePacked(Page().data(), kSide, kSide) : Qoif_Encode(Page().data(), kSide, kSide);
    for (auto _ : state) {
        int32_t w = 0, h = 0;
        uint8_t* px = DecodeQOIF(file.data(), file.size(), &w, &h, false);
        benchmark::DoNotOptimize(px);
        FreeDecodedQOIF(px);
    }
    Report(state, file.size());
}
BENCHMARK(BM_QOIF_Decode)->Arg(0)->Arg(1)->ArgName("packed")->Unit(benchmark::kMillisecond);

// GIF holds a palette: the page's red channel becomes the indices; with filling, the transparent
// pixels (index 0) take their neighbours' average colour.
void BM_GIF_Decode(benchmark::State& state) {
    const std::vector<uint8_t> file = GifFile();
    for (auto _ : state) {
        int32_t w = 0, h = 0;
        // Both arguments decode the same file; a nonzero one turns the filling on.
        uint8_t* px = ReadGIF(file.data(), file.size(), &w, &h, false, state.range(0) != 0);
        benchmark::DoNotOptimize(px);
        FreeDecodedGIF(px);
    }
    Report(state, file.size());
}
BENCHMARK(BM_GIF_Decode)->Arg(0)->Arg(1)->ArgName("fill")->Unit(benchmark::kMillisecond);

// DDS and RAW are not decoded: the work is the header check and the copy the renderer makes.
void BM_DDS_CopyPayload(benchmark::State& state) {
    // A 128-byte header precedes one byte per pixel, 4,194,304 bytes of zeros; a copy takes the
    // same work whatever the contents.
    std::vector<uint8_t> file(128 + static_cast<size_t>(kSide) * kSide, 0);
    // Pairs of byte offset and 32-bit value: {12, kSide} puts 2048 into bytes 12 to 15. Header
    // fields not listed stay zero.
    const uint32_t words[][2] = {{0, 0x20534444}, {4, 124}, {12, kSide}, {16, kSide}, {28, 1}, {76, 32}, {80, 4},
                                 {84, 0x35545844}};
    for (const auto& w : words) std::memcpy(&file[w[0]], &w[1], 4);
    for (auto _ : state) {
        size_t n = 0;
        uint8_t* payload = DDS_CopyPayload(file.data(), file.size(), &n);
        benchmark::DoNotOptimize(payload);
        DDS_FreePayload(payload);
    }
    // DXT5 holds a byte per pixel: the RGBA it stands for is four times that.
    Report(state, file.size());
}
BENCHMARK(BM_DDS_CopyPayload)->Unit(benchmark::kMillisecond);

void BM_RAW_CheckAndCopy(benchmark::State& state) {
    std::vector<uint8_t> file(16 + static_cast<size_t>(kRgbaBytes));
    const uint32_t header[4] = {0x20574152, kSide, kSide, 0};
    std::memcpy(file.data(), header, 16);
    std::memcpy(file.data() + 16, Page().data(), static_cast<size_t>(kRgbaBytes));
    for (auto _ : state) {
        int32_t w = 0, h = 0, bpp = 0;
        RAW_ReadHeader(file.data(), file.size(), &w, &h, &bpp);
        // Allocation, copy and release are all timed. The source starts 16 bytes in, just past the
        // header, and the copy has the full RGBA size.
        uint8_t* copy = static_cast<uint8_t*>(QX_MALLOC(static_cast<size_t>(kRgbaBytes)));
        std::memcpy(copy, file.data() + 16, static_cast<size_t>(kRgbaBytes));
        benchmark::DoNotOptimize(copy);
        QX_FREE(copy);
    }
    Report(state, file.size());
}
BENCHMARK(BM_RAW_CheckAndCopy)->Unit(benchmark::kMillisecond);

} // namespace
