// Reads pixels of an xwd window capture (the file `xwd -out` writes: a big-endian header, a colour
// map, then the rows top first), for tests that check what a window shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Red, green and blue of pixel (x, y) of a 32-bit true-colour capture held in file; empty when the
// capture is short, of another depth, or (x, y) lies outside it.
std::vector<uint32_t> XwdPixel(const std::string& file, int x, int y);
