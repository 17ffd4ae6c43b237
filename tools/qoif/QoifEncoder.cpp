/*
 * Encodes RGBA pixels in one pass, remembering the previous pixel, a 64-entry table of earlier
 * pixels and the length of the current run. A pixel equal to the previous one only lengthens the
 * run; a different one first flushes it and then becomes an index hit, a difference or literals.
 * The packed form runs the plain encoder and compresses its whole output, header included. A
 * decoder has to keep the same pixel and table state, so changes to either alter the format.
 */
#include "qoif/QoifEncoder.h"

#include <bzlib.h>

#include <cstring>

namespace {

struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
};

void PutU16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Whether d fits a signed field of that many bits: 2 bits hold -2 to 1, 5 bits hold -16 to 15.
bool Fits(int d, int bits) {
    return d >= -(1 << (bits - 1)) && d < (1 << (bits - 1));
}

// The difference wraps modulo 256, so going from 255 to 0 is +1 and still fits the small forms.
int Diff(uint8_t to, uint8_t from) {
    return static_cast<int8_t>(static_cast<uint8_t>(to - from));
}

// Writes the pending run and leaves it at zero. One byte holds 1 to 32 pixels, two bytes 33 to
// 8224 (13 bits above 33), and longer runs are split. A run of 100 gives 67, written as 0x60 0x43.
void FlushRun(std::vector<uint8_t>& out, uint32_t& run) {
    while (run > 0) {
        uint32_t n = run > 8224 ? 8224 : run;
        if (n <= 32) {
            out.push_back(static_cast<uint8_t>(0x40 | (n - 1)));
        } else {
            uint32_t v = n - 33;
            out.push_back(static_cast<uint8_t>(0x60 | (v >> 8)));
            out.push_back(static_cast<uint8_t>(v));
        }
        run -= n;
    }
}

} // namespace

std::vector<uint8_t> Qoif_Encode(const uint8_t* rgba, int width, int height) {
    if (rgba == nullptr || width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return {};
    std::vector<uint8_t> out(12, 0);
    std::memcpy(out.data(), "fioq", 4);
    PutU16(out, 4, static_cast<uint32_t>(width));
    PutU16(out, 6, static_cast<uint32_t>(height));
    Pixel index[64] = {};
    // The run starts against opaque black, which is not in the table, while the table itself
    // starts as transparent black.
    Pixel px;
    px.a = 255;
    uint32_t run = 0;
    size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i) {
        Pixel next{rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]};
        if (next == px) {
            ++run;
            continue;
        }
        FlushRun(out, run);
        int slot = (next.r ^ next.g ^ next.b ^ next.a) & 63;
        if (index[slot] == next) {
            out.push_back(static_cast<uint8_t>(slot));
            px = next;
            continue;
        }
        int dr = Diff(next.r, px.r), dg = Diff(next.g, px.g), db = Diff(next.b, px.b), da = Diff(next.a, px.a);
        // The forms are tried in this order and the first that fits is taken. Fields are plain
        // two's complement without a bias: differences of -1, 1 and 0 give 0xB4.
        if (da == 0 && Fits(dr, 2) && Fits(dg, 2) && Fits(db, 2)) {
            out.push_back(static_cast<uint8_t>(0x80 | (dr & 3) << 4 | (dg & 3) << 2 | (db & 3)));
        } else if (da == 0 && Fits(dr, 5) && Fits(dg, 4) && Fits(db, 4)) {
            out.push_back(static_cast<uint8_t>(0xC0 | (dr & 31)));
            out.push_back(static_cast<uint8_t>((dg & 15) << 4 | (db & 15)));
        } else if (Fits(dr, 5) && Fits(dg, 5) && Fits(db, 5) && Fits(da, 5)) {
            uint32_t v = static_cast<uint32_t>(dr & 31) << 15 | static_cast<uint32_t>(dg & 31) << 10 |
                         static_cast<uint32_t>(db & 31) << 5 | static_cast<uint32_t>(da & 31);
            out.push_back(static_cast<uint8_t>(0xE0 | (v >> 16)));
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        } else {
            // At least one flag is set, since a pixel equal to px was already taken by the run.
            uint8_t flags = static_cast<uint8_t>((next.r != px.r) << 3 | (next.g != px.g) << 2 |
                                                 (next.b != px.b) << 1 | (next.a != px.a));
            out.push_back(static_cast<uint8_t>(0xF0 | flags));
            if (flags & 8) out.push_back(next.r);
            if (flags & 4) out.push_back(next.g);
            if (flags & 2) out.push_back(next.b);
            if (flags & 1) out.push_back(next.a);
        }
        px = next;
        index[slot] = px;
    }
    // A run that reaches the last pixel is still pending here, and must be written before the
    // total size is taken.
    FlushRun(out, run);
    PutU32(out, 8, static_cast<uint32_t>(out.size()));
    return out;
}

std::vector<uint8_t> Qoif_EncodePacked(const uint8_t* rgba, int width, int height) {
    std::vector<uint8_t> plain = Qoif_Encode(rgba, width, height);
    if (plain.empty()) return {};
    // bzip2's bound: the input plus 1% and 600 bytes.
    unsigned int packedSize = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
    // A plain form of 10000 bytes gets room for 10700, plus the 12-byte header.
    std::vector<uint8_t> out(12 + packedSize);
    std::memcpy(out.data(), "2zoq", 4);
    PutU16(out, 4, static_cast<uint32_t>(width));
    PutU16(out, 6, static_cast<uint32_t>(height));
    PutU32(out, 8, static_cast<uint32_t>(plain.size()));
    // packedSize goes in as the room available and comes back as the length written, which the
    // resize below relies on.
    int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 12), &packedSize,
                                      reinterpret_cast<char*>(plain.data()), static_cast<unsigned int>(plain.size()),
                                      9, 0, 0);
    if (rc != BZ_OK) return {};
    out.resize(12 + packedSize);
    return out;
}
