/*
 * Folds a path into 32 bits that depend on order: entry 0 shifts by 24 and 7, entry 1 by 23 and 8.
 */
#include "Files/Room/Room_TrackPathHash.h"

uint32_t IntArray_Hash(const uint64_t* entries, int32_t count) {
    if (entries == nullptr || count < 1) return 0;
    uint32_t h = 0;
    for (int32_t k = 0; k < count; ++k) {
        const auto v = uint32_t(entries[k]);
        const uint32_t d = uint32_t(k + 7) & 31u;
        h ^= (v << (31u - d)) | (v >> d);
    }
    return h;
}
