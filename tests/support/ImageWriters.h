// Encoders of JPEG (libjpeg) and GIF (giflib) test fixtures, a reference JPEG decode straight
// through libjpeg to check the decoder's channel mapping against, and DDS headers written by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A JPEG of width x height with `components` channels per pixel (1 grey, 3 RGB, 4 CMYK), quality 95.
std::string EncodeJPEG(int width, int height, int components, const std::vector<uint8_t>& samples);
// The samples libjpeg itself decodes from a JPEG (components per pixel, in the file's colour space).
std::vector<uint8_t> ReferenceDecodeJPEG(const std::string& file, int* width, int* height, int* components);

struct GifImage {
    int screenWidth = 0;
    int screenHeight = 0;
    std::vector<uint8_t> globalColours; // r, g, b triples (a power of two of them), or empty
    // Graphics-control blocks before the image: each is its flags byte and transparent index.
    std::vector<std::pair<uint8_t, uint8_t>> controls;
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<uint8_t> localColours;
    std::vector<uint8_t> indices; // width x height, rows in display order
    bool secondFrame = false;     // a 1 x 1 second image after the first
};

std::string EncodeGIF(const GifImage& image);

// A 128-byte DDS header (plus the 20-byte extension for "DX10") and payloadSize bytes of payload.
std::vector<uint8_t> DdsFile(uint32_t width, uint32_t height, uint32_t mips, uint32_t fourCC, uint32_t dxgi,
                             size_t payloadSize);
