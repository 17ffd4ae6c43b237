// The runner's QOI-derived page format, plain ("fioq") and bzip2-packed ("2zoq").
#include <bzlib.h>

#include <cstring>

#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/ByteOrder.h"

namespace {

constexpr uint32_t kMagicPlain = 0x716F6966;  // "fioq"
constexpr uint32_t kMagicPacked = 0x716F7A32; // "2zoq"
constexpr size_t kHeaderSize = 12;
// The most bytes one pixel can take: a literal of all four channels.
constexpr uint64_t kMaxBytesPerPixel = 5;
// The most pixels one byte of the operation stream can give: the two-byte run of 8,224.
constexpr uint64_t kMaxPixelsPerByte = 4112;

// Whether an operation stream of streamBytes can give count pixels. A stream cut short by its last
// operation still decodes (the rest stays transparent), so one more two-byte run is allowed for;
// a header announcing more than that is a false size, refused before the pixels are allocated.
bool StreamCanCover(uint64_t streamBytes, uint64_t count) {
    return streamBytes + 2 >= (count + kMaxPixelsPerByte - 1) / kMaxPixelsPerByte;
}

uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Two's-complement value of the low `bits` bits of v.
int32_t Signed(uint32_t v, int bits) {
    uint32_t mask = (1u << bits) - 1;
    v &= mask;
    return (v & (1u << (bits - 1))) != 0 ? static_cast<int32_t>(v) - static_cast<int32_t>(mask + 1)
                                         : static_cast<int32_t>(v);
}

struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
};

// Runs the operation stream (bytes [0, n)) until count pixels are out or the stream ends.
void DecodeStream(const uint8_t* s, size_t n, uint8_t* out, uint64_t count) {
    Pixel index[64] = {};
    Pixel px;
    px.a = 255;
    uint64_t done = 0;
    size_t pos = 0;
    auto emit = [&](uint64_t times) {
        if (times > count - done) times = count - done;
        for (uint64_t i = 0; i < times; ++i) {
            uint8_t* o = out + (done + i) * 4;
            o[0] = px.r;
            o[1] = px.g;
            o[2] = px.b;
            o[3] = px.a;
        }
        done += times;
    };
    auto store = [&]() { index[(px.r ^ px.g ^ px.b ^ px.a) & 63] = px; };
    auto add = [](uint8_t& c, int32_t d) { c = static_cast<uint8_t>(c + d); };
    while (done < count && pos < n) {
        uint8_t b0 = s[pos];
        if ((b0 & 0xC0) == 0x00) {
            px = index[b0 & 63];
            ++pos;
            emit(1);
        } else if ((b0 & 0xE0) == 0x40) {
            ++pos;
            emit((b0 & 31) + 1u);
        } else if ((b0 & 0xE0) == 0x60) {
            if (n - pos < 2) break;
            emit((static_cast<uint64_t>(b0 & 31) << 8 | s[pos + 1]) + 33);
            pos += 2;
        } else if ((b0 & 0xC0) == 0x80) {
            add(px.r, Signed(b0 >> 4, 2));
            add(px.g, Signed(b0 >> 2, 2));
            add(px.b, Signed(b0, 2));
            ++pos;
            store();
            emit(1);
        } else if ((b0 & 0xE0) == 0xC0) {
            if (n - pos < 2) break;
            uint8_t b1 = s[pos + 1];
            add(px.r, Signed(b0, 5));
            add(px.g, Signed(b1 >> 4, 4));
            add(px.b, Signed(b1, 4));
            pos += 2;
            store();
            emit(1);
        } else if ((b0 & 0xF0) == 0xE0) {
            if (n - pos < 3) break;
            uint8_t b1 = s[pos + 1], b2 = s[pos + 2];
            add(px.r, Signed(static_cast<uint32_t>(b0 & 0x0F) << 1 | b1 >> 7, 5));
            add(px.g, Signed(b1 >> 2, 5));
            add(px.b, Signed(static_cast<uint32_t>(b1 & 3) << 3 | b2 >> 5, 5));
            add(px.a, Signed(b2, 5));
            pos += 3;
            store();
            emit(1);
        } else {
            size_t need = 1 + ((b0 >> 3) & 1) + ((b0 >> 2) & 1) + ((b0 >> 1) & 1) + (b0 & 1);
            if (n - pos < need) break;
            size_t at = pos + 1;
            if (b0 & 8) px.r = s[at++];
            if (b0 & 4) px.g = s[at++];
            if (b0 & 2) px.b = s[at++];
            if (b0 & 1) px.a = s[at++];
            pos += need;
            store();
            emit(1);
        }
    }
}

void* BzAlloc(void*, int count, int size) {
    return QX_MALLOC(static_cast<uint64_t>(count) * static_cast<uint64_t>(size));
}
void BzFree(void*, void* p) {
    if (p != nullptr) QX_FREE(p);
}

// Unpacks a bzip2 stream (bzip2's low-memory mode) into at most `capacity` bytes; *produced
// receives the count. The buffer grows with what the stream really yields, so a header that
// claims a large size costs nothing until the data delivers it. Null when the stream is corrupt,
// ends early or holds more than capacity.
uint8_t* Unpack(const uint8_t* src, size_t n, uint32_t capacity, size_t* produced) {
    bz_stream strm;
    std::memset(&strm, 0, sizeof(strm));
    strm.bzalloc = BzAlloc;
    strm.bzfree = BzFree;
    if (BZ2_bzDecompressInit(&strm, 0, 1) != BZ_OK) return nullptr;
    constexpr uint32_t kFirstSize = 64 * 1024;
    uint32_t size = capacity < kFirstSize ? capacity : kFirstSize;
    uint8_t* out = static_cast<uint8_t*>(QX_MALLOC(size));
    strm.next_out = reinterpret_cast<char*>(out);
    strm.avail_out = size;
    size_t left = n;
    const uint8_t* in = src;
    bool ok = false;
    bool full = false; // the whole capacity is used: one more call must find the end of the stream
    while (true) {
        if (strm.avail_in == 0 && left > 0) {
            unsigned int chunk = left > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(left);
            strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
            strm.avail_in = chunk;
            in += chunk;
            left -= chunk;
        }
        int rc = BZ2_bzDecompress(&strm);
        if (rc == BZ_STREAM_END) {
            ok = true;
            break;
        }
        if (rc != BZ_OK || full) break;
        if (strm.avail_out == 0) {
            if (size == capacity) {
                full = true;
                continue;
            }
            uint32_t used = size;
            size = capacity - size < size ? capacity : size * 2;
            out = static_cast<uint8_t*>(QX_REALLOC(out, size));
            strm.next_out = reinterpret_cast<char*>(out + used);
            strm.avail_out = size - used;
            continue;
        }
        if (strm.avail_in == 0 && left == 0) break; // the stream ends before its end marker
    }
    BZ2_bzDecompressEnd(&strm);
    if (!ok) {
        QX_FREE(out);
        return nullptr;
    }
    *produced = size - strm.avail_out;
    return out;
}

} // namespace

bool QOIF_ReadHeader(const void* data, size_t size, int32_t* width, int32_t* height) {
    *width = -1;
    *height = -1;
    if (data == nullptr || size < kHeaderSize) return false;
    const uint8_t* d = static_cast<const uint8_t*>(data);
    *width = ReadU16(d + 4);
    *height = ReadU16(d + 6);
    return true;
}

uint8_t* DecodeQOIF(const void* data, size_t size, int32_t* width, int32_t* height, bool /*unused*/) {
    *width = -1;
    *height = -1;
    if (data == nullptr || size < kHeaderSize) return nullptr;
    const uint8_t* d = static_cast<const uint8_t*>(data);
    uint32_t magic = ReadLE32(d);
    if (magic != kMagicPlain && magic != kMagicPacked) return nullptr;
    int32_t w = ReadU16(d + 4), h = ReadU16(d + 6);
    if (w == 0 || h == 0 || w > kImageMaxSide || h > kImageMaxSide) return nullptr;
    uint64_t count = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);

    const uint8_t* image = d;
    size_t imageSize = size;
    uint8_t* unpacked = nullptr;
    if (magic == kMagicPacked) {
        uint32_t expected = ReadLE32(d + 8);
        // No image of these sides needs more bytes than this; a larger claim is refused unread.
        if (expected < kHeaderSize || expected > kHeaderSize + count * kMaxBytesPerPixel ||
            !StreamCanCover(expected - kHeaderSize, count)) {
            return nullptr;
        }
        size_t produced = 0;
        unpacked = Unpack(d + kHeaderSize, size - kHeaderSize, expected, &produced);
        if (unpacked == nullptr) return nullptr;
        image = unpacked;
        imageSize = produced;
        if (imageSize < kHeaderSize || ReadLE32(image) != kMagicPlain || ReadU16(image + 4) != w ||
            ReadU16(image + 6) != h) {
            QX_FREE(unpacked);
            return nullptr;
        }
    }
    if (!StreamCanCover(imageSize - kHeaderSize, count)) {
        if (unpacked != nullptr) QX_FREE(unpacked);
        return nullptr;
    }
    uint8_t* pixels = static_cast<uint8_t*>(QX_CALLOC(count * 4));
    DecodeStream(image + kHeaderSize, imageSize - kHeaderSize, pixels, count);
    if (unpacked != nullptr) QX_FREE(unpacked);
    *width = w;
    *height = h;
    return pixels;
}

void FreeDecodedQOIF(uint8_t* pixels) {
    if (pixels != nullptr) QX_FREE(pixels);
}
