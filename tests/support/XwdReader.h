// Reads pixels of an xwd window capture (the file `xwd -out` writes: a big-endian header, a colour
// map, then the rows top first), for tests that check what a window shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Red, green and blue of pixel (x, y) of a 32-bit true-colour capture held in file; empty when the
// capture is short, of another depth, or (x, y) lies outside it.
std::vector<uint32_t> XwdPixel(const std::string& file, int x, int y);

struct XwdRgb {
    uint32_t r, g, b;
};
// Whether pixel (x, y) of the capture held in file has that colour.
bool XwdPixelIs(const std::string& file, int x, int y, XwdRgb rgb);

// A pixel a test expects: what it shows, where, and its colour.
struct XwdProbe {
    const char* what;
    int x, y;
    XwdRgb rgb;
};

// Captures the window titled title into path (xwininfo finds it, xwd takes it) until ready accepts a
// capture, at most 200 times 10 ms apart; the accepted capture's bytes, "" when none was.
std::string XwdCaptureWhen(const std::string& title, const std::string& path,
                           const std::function<bool(const std::string&)>& ready);
