/*
 * Picks single pixels out of an in-memory xwd capture and polls a window until its capture
 * satisfies a caller's test. XwdPixel decodes the header, finds the pixel's four bytes and splits
 * them by the colour masks; XwdPixelIs compares the result. An unusable capture gives an empty
 * vector and so a plain mismatch, which lets XwdPixelIs serve inside a ready callback while the
 * window is still being drawn.
 */
#include "support/XwdReader.h"

#include <chrono>
#include <thread>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

// The caller must ensure offset + 4 bytes exist. The cast through uint8_t stops a byte such as
// 0xFF from being sign-extended.
uint32_t BigEndian32(const std::string& data, size_t offset) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(data[offset + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Counts the zero bits below the mask: 0xFF0000 gives 16. A zero mask gives 0 instead of looping
// forever.
int MaskShift(uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

std::vector<uint32_t> XwdPixel(const std::string& file, int x, int y) {
    if (file.size() < 100 || x < 0 || y < 0) return {};
    uint32_t headerSize = BigEndian32(file, 0);
    uint32_t width = BigEndian32(file, 4 * 4);
    uint32_t height = BigEndian32(file, 5 * 4);
    uint32_t byteOrder = BigEndian32(file, 7 * 4);
    uint32_t bitsPerPixel = BigEndian32(file, 11 * 4);
    uint32_t bytesPerLine = BigEndian32(file, 12 * 4);
    uint32_t masks[3] = {BigEndian32(file, 14 * 4), BigEndian32(file, 15 * 4), BigEndian32(file, 16 * 4)};
    uint32_t colours = BigEndian32(file, 19 * 4);
    if (bitsPerPixel != 32 || static_cast<uint32_t>(x) >= width || static_cast<uint32_t>(y) >= height) return {};
    // Each colour map entry takes 12 bytes. With a 160-byte header, 256 colours and 2560 bytes per
    // line, pixel (2, 1) is at 160 + 3072 + 2560 + 8 = 5800.
    size_t offset = static_cast<size_t>(headerSize) + static_cast<size_t>(colours) * 12 +
                    static_cast<size_t>(y) * bytesPerLine + static_cast<size_t>(x) * 4;
    if (offset + 4 > file.size()) return {};
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t byte = static_cast<uint8_t>(file[offset + i]);
        // Byte order 0 means least significant first: bytes 33 22 11 00 (hex) give 0x00112233,
        // from which the mask 0xFF00 yields 0x22.
        v |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (3 - i));
    }
    std::vector<uint32_t> rgb;
    for (uint32_t m : masks) rgb.push_back((v & m) >> MaskShift(m));
    return rgb;
}

bool XwdPixelIs(const std::string& file, int x, int y, XwdRgb rgb) {
    const std::vector<uint32_t> got = XwdPixel(file, x, y);
    return got.size() == 3 && got[0] == rgb.r && got[1] == rgb.g && got[2] == rgb.b;
}

std::string XwdCaptureWhen(const std::string& title, const std::string& path,
                           const std::function<bool(const std::string&)>& ready) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const std::string info = RunCommand("xwininfo -name '" + title + "'");
        const size_t at = info.find("Window id: ");
        if (at != std::string::npos) {
            // 11 is the length of "Window id: "; the id runs up to the next space.
            const std::string id = info.substr(at + 11, info.find(' ', at + 11) - at - 11);
            RunCommand("xwd -silent -id " + id + " -out " + path);
            const std::string bytes = ReadWholeFile(path);
            if (ready(bytes)) return bytes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}
