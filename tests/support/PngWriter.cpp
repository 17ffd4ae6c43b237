/*
 * Encodes an image to PNG in memory: libpng passes its output piece by piece to a callback, which
 * appends it to the returned string. The header, palette and transparency are set before
 * png_write_info writes them, and the rows follow as pointers into the caller's buffer, not as
 * copies. An error raised by libpng becomes a std::runtime_error.
 */
#include "support/PngWriter.h"

#include <png.h>

#include <stdexcept>

namespace {
void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
void Flush(png_structp) {}
} // namespace

std::string EncodePNG(const PngImage& image) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given above, libpng reports an error by a longjmp that lands here with
    // a non-zero result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("EncodePNG failed");
    }
    png_set_write_fn(png, &out, Append, Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.bitDepth, image.colourType, image.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // An incomplete last triple is left out: 7 bytes give two colours.
    for (size_t i = 0; i + 2 < image.palette.size(); i += 3) {
        palette.push_back(png_color{image.palette[i], image.palette[i + 1], image.palette[i + 2]});
    }
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!image.transparency.empty()) {
        png_set_tRNS(png, info, image.transparency.data(), static_cast<int>(image.transparency.size()),
                     nullptr);
    }
    png_write_info(png, info);
    // The row length comes from the data, not from width and colour type: 48 bytes over 4 rows
    // give 12 a row.
    size_t stride = image.height > 0 ? image.rows.size() / static_cast<size_t>(image.height) : 0;
    std::vector<png_bytep> rows;
    for (int y = 0; y < image.height; ++y) {
        rows.push_back(const_cast<png_bytep>(image.rows.data() + stride * static_cast<size_t>(y)));
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string EncodePNG_RGBA(int width, int height, const std::vector<uint8_t>& rgba) {
    PngImage image;
    image.width = width;
    image.height = height;
    image.rows = rgba;
    return EncodePNG(image);
}
