// Decodes PNG files with libpng alone, for tests of what the runtime wrote (independent of the
// runtime's own decoder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DecodedPng {
    bool ok = false;
    int width = 0;
    int height = 0;
    // width x height pixels, each as the bytes red, green, blue, alpha (whatever the file's colour
    // type, expanded to 8-bit RGBA).
    std::vector<uint8_t> rgba;
    // The pixel at (x, y) as a word with red in the low byte and alpha in the top one.
    uint32_t At(int x, int y) const;
};

// The decoded image of the file's bytes; ok false when they are no PNG libpng can read.
DecodedPng DecodePNG(const std::string& bytes);
