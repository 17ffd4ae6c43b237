/*
 * Answers case mapping, decomposition and composition queries from the record that a two-level
 * block table gives for a code point. A negative field means there is no such mapping.
 */
#include "Files/Value/CharProperties.h"

const CharProperties* Unicode_GetProperties(int32_t codePoint) {
    // Out-of-range values get record 0, so callers never receive null. In range, 0x1F600 uses
    // block index entry 0x1F6, slot 0x00.
    if (codePoint < 0 || codePoint > 0x10FFFF) return &g_UnicodeRecords[0];
    return &g_UnicodeRecords[g_UnicodeBlocks[g_UnicodeBlockIndex[codePoint >> 8]][codePoint & 0xFF]];
}

namespace {
int32_t MappedOrSelf(int32_t mapping, int32_t codePoint) {
    return mapping < 0 ? codePoint : mapping;
}
} // namespace

int32_t Unicode_ToUpper(int32_t codePoint) {
    return MappedOrSelf(Unicode_GetProperties(codePoint)->upper, codePoint);
}

int32_t Unicode_ToLower(int32_t codePoint) {
    return MappedOrSelf(Unicode_GetProperties(codePoint)->lower, codePoint);
}

int32_t Unicode_ToTitle(int32_t codePoint) {
    return MappedOrSelf(Unicode_GetProperties(codePoint)->title, codePoint);
}

int32_t Unicode_CaseFold(int32_t codePoint) {
    return MappedOrSelf(Unicode_GetProperties(codePoint)->caseFold, codePoint);
}

int32_t Unicode_GetDecomposition(int32_t codePoint, int32_t* out) {
    int32_t d = Unicode_GetProperties(codePoint)->decomposition;
    if (d < 0) return 0;
    // The low 5 bits are the length, the rest the start: 67 copies 3 values from offset 2. out
    // needs room for up to 31.
    int32_t n = d & 31;
    const int32_t* p = &g_UnicodeDecompositions[d >> 5];
    for (int32_t i = 0; i < n; ++i) out[i] = p[i];
    return n;
}

int32_t Unicode_Compose(int32_t first, int32_t second) {
    int32_t a = Unicode_GetProperties(first)->compositionFirst;
    int32_t b = Unicode_GetProperties(second)->compositionSecond;
    if (a < 0 || b < 0) return -1;
    uint32_t key = (uint32_t(a) << 16) | uint32_t(b);
    // Finds the first key not below the wanted one, so the table must be sorted by ascending key;
    // lo ends at the count when all are smaller.
    int32_t lo = 0;
    int32_t hi = g_UnicodeCompositionCount;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (g_UnicodeCompositions[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < g_UnicodeCompositionCount && g_UnicodeCompositions[lo].key == key
               ? g_UnicodeCompositions[lo].composite
               : -1;
}
