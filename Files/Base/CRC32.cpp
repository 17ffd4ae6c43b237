/*
 * Computes CRCs as a raw register value by handing the bytes to zlib, and separately builds and
 * checks a 256-entry table that the functions here do not use for their own results. The update
 * functions can be chained, each result being the next call's crc; the others start from
 * 0xFFFFFFFF.
 */
#include "Files/Base/CRC32.h"

#include <cstring>
#include <zlib.h>

// zlib's crc32 inverts at both ends; inverting its input and output gives the uninverted register
// this runner works with.

uint32_t CRC32Table[256];
static bool s_TableBuilt = false;

static uint32_t TableEntry(uint32_t i) {
    uint32_t c = i;
    // For i = 128 seven shifts bring the set bit down to bit 0 and the eighth replaces it with the
    // polynomial, so the entry is 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    return c;
}

void CRC32_BuildTable() {
    if (s_TableBuilt) return;
    for (uint32_t i = 0; i < 256; ++i) CRC32Table[i] = TableEntry(i);
    s_TableBuilt = true;
}

bool CRC32_VerifyTable() {
    for (uint32_t i = 0; i < 256; ++i)
        if (CRC32Table[i] != TableEntry(i)) return false;
    return true;
}

uint32_t CRC32_Update(const void* bytes, int32_t n, uint32_t crc) {
    if (n <= 0 || bytes == nullptr) return crc;
    return ~uint32_t(crc32(~crc & 0xFFFFFFFFul, static_cast<const Bytef*>(bytes), uInt(n)));
}

uint32_t CRC32_Buffer(const void* bytes, int32_t n) {
    return CRC32_Update(bytes, n, 0xFFFFFFFFu);
}

uint32_t CRC32_StringUpdate(const char* text, uint32_t crc) {
    if (text == nullptr) return crc;
    // crc32_z takes a size_t length, so strlen's result is not narrowed.
    return ~uint32_t(crc32_z(~crc & 0xFFFFFFFFul, reinterpret_cast<const Bytef*>(text), strlen(text)));
}

uint32_t CRC32_String(const char* text) {
    return CRC32_StringUpdate(text, 0xFFFFFFFFu);
}

uint32_t CRC32_StringNoCheck(const char* text) {
    return ~uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(text), strlen(text)));
}

uint32_t CRC32_Int32(uint32_t value) {
    // Splitting by shifts gives the same byte order, and so the same hash, on any host.
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
    return ~uint32_t(crc32(0, bytes, 4));
}

uint32_t CRC32_Int64(uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
    return ~uint32_t(crc32(0, bytes, 8));
}
