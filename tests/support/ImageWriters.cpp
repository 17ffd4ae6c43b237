/*
 * Makes image files in memory for tests and decodes JPEG files to raw samples for comparison. JPEG
 * goes through libjpeg and GIF through giflib, while the DDS bytes are laid out by hand. The GIF
 * writer throws when a checked giflib call fails, whereas libjpeg's standard error handler ends
 * the process on a fatal error.
 */
#include "support/ImageWriters.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

std::string EncodeJPEG(int width, int height, int components, const std::vector<uint8_t>& samples) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // Starting from a null buffer makes libjpeg allocate it with malloc and replace it as the data
    // grows. Pointer and size are final only after jpeg_finish_compress, and freeing the buffer is
    // left to this function.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are packed without padding, so samples needs width * height * components bytes.
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<size_t>(cinfo.next_scanline) * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    free(buffer);
    return out;
}

std::vector<uint8_t> ReferenceDecodeJPEG(const std::string& file, int* width, int* height, int* components) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    *width = static_cast<int>(cinfo.output_width);
    *height = static_cast<int>(cinfo.output_height);
    *components = cinfo.output_components;
    // The output fields are set once decompression has started, so the buffer cannot be sized
    // earlier.
    std::vector<uint8_t> out(static_cast<size_t>(*width) * *height * *components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + static_cast<size_t>(cinfo.output_scanline) * *width * *components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

namespace {

int Append(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    // giflib takes a count other than length as a write error.
    return length;
}

ColorMapObject* MakeMap(const std::vector<uint8_t>& rgb) {
    // No colours means no map. Otherwise giflib needs a power of two as the count and returns null
    // for others.
    if (rgb.empty()) return nullptr;
    int count = static_cast<int>(rgb.size() / 3);
    std::vector<GifColorType> colours(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) colours[i] = GifColorType{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
    return GifMakeMapObject(count, colours.data());
}

void Check(int rc) {
    if (rc != GIF_OK) throw std::runtime_error("EncodeGIF failed");
}

} // namespace

std::string EncodeGIF(const GifImage& image) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Append, &error);
    if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = MakeMap(image.globalColours);
    ColorMapObject* local = MakeMap(image.localColours);
    Check(EGifPutScreenDesc(gif, image.screenWidth, image.screenHeight, 8, 0, global));
    for (const auto& control : image.controls) {
        // The packed flags, a two-byte delay of 0 and the transparent colour index.
        uint8_t block[4] = {control.first, 0, 0, control.second};
        Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block));
    }
    Check(EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, image.interlaced, local));
    // A copy, since EGifPutLine takes a pointer to writable pixels.
    std::vector<uint8_t> indices = image.indices;
    auto row = [&](int y) { return indices.data() + static_cast<size_t>(y) * image.width; };
    if (image.interlaced) {
        // Interlaced rows are stored in four passes: at height 10 they come as 0, 8, then 4, then
        // 2, 6, then 1, 3, 5, 7, 9.
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = start[pass]; y < image.height; y += step[pass]) Check(EGifPutLine(gif, row(y), image.width));
        }
    } else {
        for (int y = 0; y < image.height; ++y) Check(EGifPutLine(gif, row(y), image.width));
    }
    if (image.secondFrame) {
        uint8_t one = 0;
        Check(EGifPutImageDesc(gif, 0, 0, 1, 1, false, nullptr));
        Check(EGifPutLine(gif, &one, 1));
    }
    Check(EGifCloseFile(gif, &error));
    // giflib made its own copies of the maps, so these are still ours to free.
    if (global != nullptr) GifFreeMapObject(global);
    if (local != nullptr) GifFreeMapObject(local);
    return out;
}

std::vector<uint8_t> DdsFile(uint32_t width, uint32_t height, uint32_t mips, uint32_t fourCC, uint32_t dxgi,
                             size_t payloadSize) {
    bool dx10 = fourCC == 0x30315844;
    // The plain header takes 128 bytes; the DX10 form adds 20, starting with the dxgi value at
    // 128.
    std::vector<uint8_t> b(dx10 ? 148 : 128, 0);
    auto put = [&](size_t at, uint32_t v) {
        // Stores the lowest byte first, so 124 becomes 7C 00 00 00.
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, 0x20534444);
    put(4, 124);
    put(12, height);
    put(16, width);
    put(28, mips);
    put(32, 0xA1A2A3A4);
    put(36, 0xB1B2B3B4);
    put(76, 32);
    put(80, 4);
    put(84, fourCC);
    if (dx10) put(128, dxgi);
    // The bytes run 1, 4, 7 and so on modulo 256, reaching 0 at i = 85; no value repeats within
    // 256 bytes, so a shifted read shows up.
    for (size_t i = 0; i < payloadSize; ++i) b.push_back(static_cast<uint8_t>(i * 3 + 1));
    return b;
}
