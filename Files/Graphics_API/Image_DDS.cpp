// Header checks of the formats the renderer uploads without decoding: DDS and "RAW ".
#include <cstring>

#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/ByteOrder.h"

namespace {

// The first character sits in the lowest byte, matching what ReadLE32 returns for the text in file
// order.
constexpr uint32_t kFourCCDXT5 = 0x35545844; // "DXT5"
constexpr uint32_t kFourCCDX10 = 0x30315844; // "DX10"
constexpr uint32_t kFourCCExtended = 0xFFFFFFFF;
constexpr uint32_t kDxgiBC7 = 98;
constexpr uint32_t kMagicRaw = 0x20574152; // "RAW "
constexpr size_t kRawHeaderSize = 16;

// The comparison is unsigned, so 0 and values with the top bit set are both refused, and accepted
// sides fit an int32_t.
bool SideFits(uint32_t side) {
    return side >= 1 && side <= static_cast<uint32_t>(kImageMaxSide);
}

// Where the payload of a header DDS_ReadHeader accepts begins; 0 when it refuses it.
size_t PayloadStart(const void* header, size_t size) {
    int32_t w = 0, h = 0, mips = 0, format = 0;
    uint32_t extra1 = 0, extra2 = 0;
    // Once the header is accepted, the fourCC is known to lie within the data and can be read
    // again to tell the two header lengths apart.
    if (!DDS_ReadHeader(header, size, &w, &h, &mips, &format, 0, &extra1, &extra2)) return 0;
    return ReadLE32(static_cast<const uint8_t*>(header) + 84) == kFourCCDX10 ? kDdsHeaderSizeDX10
                                                                             : kDdsHeaderSize;
}

} // namespace

// Writes no output when it returns false. The extra values are written only for the extended
// fourCC, so callers should initialise them. The mip count has its top bit masked off and is never
// negative, but may be 0.
bool DDS_ReadHeader(const void* header, size_t size, int32_t* width, int32_t* height, int32_t* mipCount,
                    int32_t* format, int32_t /*unused*/, uint32_t* extra1, uint32_t* extra2) {
    if (header == nullptr || size < kDdsHeaderSize) return false;
    const uint8_t* d = static_cast<const uint8_t*>(header);
    // The header must state its own size (124) and its pixel format's size (32), and the
    // pixel-format flags must say that a fourCC is present and nothing else.
    if (ReadLE32(d + 4) != 124 || ReadLE32(d + 76) != 32 || ReadLE32(d + 80) != 4) return false;
    // Height comes before width in a DDS header.
    uint32_t h = ReadLE32(d + 12), w = ReadLE32(d + 16);
    if (!SideFits(w) || !SideFits(h)) return false;
    uint32_t fourCC = ReadLE32(d + 84);
    switch (fourCC) {
    case kFourCCDXT5:
        *format = kDdsFormatDXT5;
        break;
    case kFourCCDX10:
        // The DXGI format lies beyond the basic header, so the longer length is checked before
        // reading it.
        if (size < kDdsHeaderSizeDX10) return false;
        // Another DXGI format is still accepted but leaves *format as the caller set it.
        if (ReadLE32(d + 128) == kDxgiBC7) *format = kDdsFormatBC7;
        break;
    case kFourCCExtended:
        *format = kDdsFormatExtended;
        *extra1 = ReadLE32(d + 32);
        *extra2 = ReadLE32(d + 36);
        break;
    default:
        return false;
    }
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    *mipCount = static_cast<int32_t>(ReadLE32(d + 28) & 0x7FFFFFFF);
    return true;
}

uint8_t* DDS_CopyPayload(const void* header, size_t size, size_t* payloadSize) {
    *payloadSize = 0;
    size_t start = PayloadStart(header, size);
    // A header with nothing after it counts as a failure: null, with *payloadSize 0.
    if (start == 0 || size <= start) return nullptr;
    size_t n = size - start;
    uint8_t* payload = static_cast<uint8_t*>(QX_MALLOC(n));
    std::memcpy(payload, static_cast<const uint8_t*>(header) + start, n);
    *payloadSize = n;
    return payload;
}

void DDS_FreePayload(uint8_t* payload) {
    if (payload != nullptr) QX_FREE(payload);
}

bool RAW_ReadHeader(const void* data, size_t size, int32_t* width, int32_t* height, int32_t* bytesPerPixel) {
    *width = -1;
    *height = -1;
    *bytesPerPixel = 0;
    if (data == nullptr || size < kRawHeaderSize) return false;
    const uint8_t* d = static_cast<const uint8_t*>(data);
    if (ReadLE32(d) != kMagicRaw) return false;
    uint32_t w = ReadLE32(d + 4), h = ReadLE32(d + 8);
    if (!SideFits(w) || !SideFits(h)) return false;
    // A format field of 1 means 2 bytes per pixel; any other value means 4.
    uint64_t bpp = ReadLE32(d + 12) == 1 ? 2 : 4;
    // The size check above keeps the subtraction from wrapping, and the product is computed in 64
    // bits. A 256 x 256 image at 4 bytes needs 262144 bytes after the header; extra bytes are
    // accepted.
    if (size - kRawHeaderSize < uint64_t{w} * h * bpp) return false;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    *bytesPerPixel = static_cast<int32_t>(bpp);
    return true;
}
