/*
 * Decodes a PNG held in a string into 8-bit RGBA. libpng pulls its input through a callback over
 * the string, and its errors jump back into DecodePNG, which then returns an empty image.
 */
#include "support/PngReader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

struct Source {
    const std::string* bytes;
    size_t at;
};

void ReadFrom(png_structp png, png_bytep out, png_size_t count) {
    Source* source = static_cast<Source*>(png_get_io_ptr(png));
    // png_error does not return; it jumps to the setjmp point in DecodePNG, so the copy below
    // stays within the string.
    if (source->at + count > source->bytes->size()) png_error(png, "read past the end");
    memcpy(out, source->bytes->data() + source->at, count);
    source->at += count;
}

} // namespace

uint32_t DecodedPng::At(int x, int y) const {
    // Four bytes per pixel, row by row: in an image 10 wide, pixel (3, 2) starts at byte (2 * 10 +
    // 3) * 4 = 92.
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return uint32_t(rgba[i]) | uint32_t(rgba[i + 1]) << 8 | uint32_t(rgba[i + 2]) << 16 |
           uint32_t(rgba[i + 3]) << 24;
}

DecodedPng DecodePNG(const std::string& bytes) {
    DecodedPng image;
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
        return image;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return image;
    }
    Source source{&bytes, 0};
    std::vector<png_bytep> rows;
    // A libpng error in any call below lands here. A new DecodedPng is returned, so a half-read
    // image never gets out.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return DecodedPng{};
    }
    png_set_read_fn(png, &source, ReadFrom);
    png_read_info(png, info);
    // These steps bring every colour type to four 8-bit channels; the 0xFF alpha is added only
    // where the file has no transparency of its own.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    image.width = int(png_get_image_width(png, info));
    image.height = int(png_get_image_height(png, info));
    image.rgba.resize(size_t(image.width) * size_t(image.height) * 4);
    // The row pointers lead into rgba, which must not be resized until the image is read.
    for (int y = 0; y < image.height; ++y)
        rows.push_back(image.rgba.data() + size_t(y) * size_t(image.width) * 4);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // Set last, so ok means that the whole file was read.
    image.ok = true;
    return image;
}
