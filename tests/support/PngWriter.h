// Encodes small PNG files with libpng for tests of the decoder and of the window icon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
    int width = 0;
    int height = 0;
    int colourType = 6; // PNG_COLOR_TYPE_RGB_ALPHA
    int bitDepth = 8;
    int interlace = 0; // PNG_INTERLACE_NONE
    // Rows as the PNG stores them (height rows of the colour type's width in bytes).
    std::vector<uint8_t> rows;
    // Palette as r, g, b triples, and palette transparency (PLTE and tRNS), when given.
    std::vector<uint8_t> palette;
    std::vector<uint8_t> transparency;
};

// The encoded file.
std::string EncodePNG(const PngImage& image);
// An 8-bit RGBA image of width x height from pixels (r, g, b, a per pixel).
std::string EncodePNG_RGBA(int width, int height, const std::vector<uint8_t>& rgba);
