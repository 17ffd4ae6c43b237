#include "Files/Support/DS_SortKeys.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/MergeSort.h"
#include "Files/Support/DS_Values.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

bool s_keyPaths = true;

// ---- numbers ----

// The bits of a double (not a NaN) as an unsigned number in the doubles' order: -0.0 lands just
// below 0.0, which the settling pass puts right, since the comparison holds them equal.
inline uint64_t OrderedBits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b ^ (uint64_t(int64_t(b) >> 63) | 0x8000000000000000ull);
}

constexpr int32_t kDigitBits = 11;
constexpr int32_t kDigits = (64 + kDigitBits - 1) / kDigitBits;
constexpr int32_t kBuckets = 1 << kDigitBits;
// Below this many keys the histograms cost more than they save.
constexpr int32_t kRadixFrom = 1024;

bool ByValueThenPosition(const DsRealKey& x, const DsRealKey& y) {
    return x.key < y.key || (x.key == y.key && x.position < y.position);
}

bool ByPosition(const DsRealKey& x, const DsRealKey& y) {
    return x.position < y.position;
}

// Sorts the keys (no NaN) by plain value, stably, with an LSD radix sort over their ordered bits,
// and returns whichever of keys and room holds them; false when the histograms cannot be had.
DsRealKey* RadixByValue(DsRealKey* keys, DsRealKey* room, int32_t n) {
    auto* counts = static_cast<uint32_t*>(QX_MALLOC(uint64_t(kDigits) * kBuckets * sizeof(uint32_t)));
    if (counts == nullptr) return nullptr;
    std::memset(counts, 0, size_t(kDigits) * kBuckets * sizeof(uint32_t));
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t u = OrderedBits(keys[i].key);
        for (int32_t d = 0; d < kDigits; ++d) ++counts[d * kBuckets + ((u >> (d * kDigitBits)) & (kBuckets - 1))];
    }
    DsRealKey* from = keys;
    DsRealKey* to = room;
    for (int32_t d = 0; d < kDigits; ++d) {
        uint32_t* count = counts + d * kBuckets;
        const int32_t shift = d * kDigitBits;
        // A digit that every key shares moves nothing.
        if (count[(OrderedBits(from[0].key) >> shift) & (kBuckets - 1)] == uint32_t(n)) continue;
        uint32_t sum = 0;
        for (int32_t b = 0; b < kBuckets; ++b) {
            const uint32_t c = count[b];
            count[b] = sum;
            sum += c;
        }
        for (int32_t i = 0; i < n; ++i) to[count[(OrderedBits(from[i].key) >> shift) & (kBuckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    QX_FREE(counts);
    return from;
}

// The end of the chain of neighbours within epsilon that starts at i.
inline int32_t ChainEnd(const DsRealKey* s, int32_t i, int32_t n, double epsilon) {
    int32_t j = i + 1;
    while (j < n && DS_CompareReals(s[j - 1].key, s[j].key, epsilon) == 0) ++j;
    return j;
}

// Turns keys sorted by plain value (ascending, no NaN) into the merge sort's order: each chain of
// neighbours within epsilon is one class of equals, kept in the order of positions, the classes in
// the direction. False when a chain spans more than epsilon end to end: then the comparison is not
// transitive on these keys and only the merge sort itself knows its order.
bool Settle(DsRealKey* s, int32_t n, double epsilon, int32_t direction) {
    for (int32_t i = 0; i < n;) {
        const int32_t j = ChainEnd(s, i, n, epsilon);
        if (j - i > 1) {
            // The keys are in plain order, so the ends of a chain are its farthest pair.
            if (DS_CompareReals(s[i].key, s[j - 1].key, epsilon) != 0) return false;
            if (!std::is_sorted(s + i, s + j, ByPosition)) std::sort(s + i, s + j, ByPosition);
        }
        i = j;
    }
    if (direction < 0) {
        // The classes turn round; each class keeps its order of positions.
        std::reverse(s, s + n);
        for (int32_t i = 0; i < n;) {
            const int32_t j = ChainEnd(s, i, n, epsilon);
            if (j - i > 1) std::reverse(s + i, s + j);
            i = j;
        }
    }
    return true;
}

// The plain-order path: keys sorted by value and settled. False when it declines (a NaN, an epsilon it
// cannot reason about, a chain wider than epsilon, no memory); *attempt is then the buffer that holds
// the keys, in some permutation.
bool SortPlain(DsRealKey* keys, DsRealKey* room, int32_t n, double epsilon, int32_t direction, DsRealKey** attempt) {
    *attempt = keys;
    if (!(epsilon >= 0.0) || !std::isfinite(epsilon)) return false;
    for (int32_t i = 0; i < n; ++i)
        if (std::isnan(keys[i].key)) return false;
    if (n >= kRadixFrom) {
        DsRealKey* sorted = RadixByValue(keys, room, n);
        if (sorted == nullptr) return false;
        *attempt = sorted;
    } else {
        std::sort(keys, keys + n, ByValueThenPosition);
    }
    return Settle(*attempt, n, epsilon, direction);
}

// ---- strings ----

struct DsTextKey {
    uint64_t prefix;  // up to eight bytes of the text past the common prefix, big-endian, zero-padded
    const char* text; // the whole text
    int32_t position;
};

// Up to eight bytes of a text, big-endian and zero-padded, so that the prefixes compare as strcmp
// compares those bytes (unsigned); equal prefixes ending in a zero byte are equal texts.
uint64_t TextKeyPrefix(const char* text) {
    uint64_t prefix = 0;
    for (int32_t k = 0; k < 8 && text[k] != '\0'; ++k) prefix |= uint64_t(uint8_t(text[k])) << (56 - 8 * k);
    return prefix;
}

template <int32_t Direction> struct TextBefore {
    int32_t common;
    bool operator()(const DsTextKey& x, const DsTextKey& y) const {
        if (x.prefix != y.prefix) return Direction > 0 ? x.prefix < y.prefix : x.prefix > y.prefix;
        // Equal prefixes ending in a zero byte are equal whole texts; otherwise both texts go on.
        if ((x.prefix & 0xFF) != 0) {
            const int c = std::strcmp(x.text + common + 8, y.text + common + 8);
            if (c != 0) return Direction > 0 ? c < 0 : c > 0;
        }
        return x.position < y.position;
    }
};

// The number of leading bytes every text shares (none of them the end of a text).
int32_t CommonPrefix(const RValue* values, int64_t stride, int32_t n) {
    const char* first = RValue_StringText(&values[0]);
    size_t common = std::strlen(first);
    for (int32_t i = 1; i < n && common > 0; ++i) {
        const char* t = RValue_StringText(&values[int64_t(i) * stride]);
        size_t k = 0;
        while (k < common && t[k] == first[k]) ++k;
        common = k;
    }
    return common > size_t(INT32_MAX - 16) ? 0 : int32_t(common);
}

// Sorts keys[0, n) by strcmp of their texts times direction, equal texts in the order of their
// positions (strcmp is a total order, so this is the merge sort's stable order). Every text begins
// with the first common bytes, and the prefixes were made from there.
void SortTextKeys(DsTextKey* keys, int32_t n, int32_t common, int32_t direction) {
    if (direction > 0)
        std::sort(keys, keys + n, TextBefore<1>{common});
    else
        std::sort(keys, keys + n, TextBefore<-1>{common});
}

// ---- gathering ----

enum class KeyKind { None, Numbers, Texts };

KeyKind KindOfAll(const RValue* values, int64_t stride, int32_t n) {
    bool numbers = true, texts = true;
    for (int32_t i = 0; i < n && (numbers || texts); ++i) {
        const RValue* v = &values[int64_t(i) * stride];
        const int32_t kind = v->kind & KIND_MASK;
        numbers = numbers && (kind == VALUE_REAL || kind == VALUE_BOOL);
        texts = texts && kind == VALUE_STRING && RValue_StringText(v) != nullptr;
    }
    return numbers ? KeyKind::Numbers : texts ? KeyKind::Texts : KeyKind::None;
}

// Frees a scratch block when the sort ends.
struct FreeOnExit {
    void* p;
    ~FreeOnExit() {
        if (p != nullptr) QX_FREE(p);
    }
};

// Sorts the values on keys and hands the result to use(position, room): position(i) is the index of
// the value that sorts into place i, room a block with room for n values that the result does not
// occupy. False (use not called) when the values need the general path or there is no memory.
template <class Use>
bool WithSortedKeys(const RValue* values, int64_t stride, int32_t n, double epsilon, int32_t direction,
                    bool skipOrderedRuns, Use&& use) {
    if (!s_keyPaths || n < 1 || direction == 0) return false;
    const KeyKind kind = KindOfAll(values, stride, n);
    if (kind == KeyKind::Numbers) {
        static_assert(sizeof(DsRealKey) >= sizeof(RValue) && alignof(DsRealKey) >= alignof(RValue),
                      "a key's room holds a value");
        auto* keys = static_cast<DsRealKey*>(QX_MALLOC(uint64_t(n) * 2 * sizeof(DsRealKey)));
        if (keys == nullptr) return false;
        FreeOnExit release{keys};
        for (int32_t i = 0; i < n; ++i) keys[i] = DsRealKey{values[int64_t(i) * stride].val, i};
        const DsRealKey* sorted = DS_SortRealKeys(keys, keys + n, n, epsilon, direction, skipOrderedRuns);
        use([sorted](int32_t i) { return sorted[i].position; }, sorted == keys ? keys + n : keys);
        return true;
    }
    if (kind == KeyKind::Texts) {
        static_assert(alignof(DsTextKey) >= alignof(RValue), "a key block's end holds values");
        const uint64_t keyBytes = uint64_t(n) * sizeof(DsTextKey);
        auto* keys = static_cast<DsTextKey*>(QX_MALLOC(keyBytes + uint64_t(n) * sizeof(RValue)));
        if (keys == nullptr) return false;
        FreeOnExit release{keys};
        const int32_t common = CommonPrefix(values, stride, n);
        for (int32_t i = 0; i < n; ++i) {
            const char* text = RValue_StringText(&values[int64_t(i) * stride]);
            keys[i] = DsTextKey{TextKeyPrefix(text + common), text, i};
        }
        SortTextKeys(keys, n, common, direction);
        use([keys](int32_t i) { return keys[i].position; }, keys + n);
        return true;
    }
    return false;
}

} // namespace

DsRealKey* DS_SortRealKeys(DsRealKey* keys, DsRealKey* room, int32_t n, double epsilon, int32_t direction,
                           bool skipOrderedRuns) {
    if (n < 2) return keys;
    DsRealKey* attempt = keys;
    if (SortPlain(keys, room, n, epsilon, direction, &attempt)) return attempt;
    // Declined: the keys go back to the order of their positions, then the merge sort itself runs with
    // the general path's answers.
    if (attempt == keys) {
        std::memcpy(static_cast<void*>(room), keys, size_t(n) * sizeof(DsRealKey));
        attempt = room;
    }
    for (int32_t i = 0; i < n; ++i) keys[attempt[i].position] = attempt[i];
    if (direction > 0)
        return MergeSort_SortInto(
            keys, room, n,
            [epsilon](const DsRealKey& x, const DsRealKey& y) { return DS_CompareReals(x.key, y.key, epsilon) < 0; },
            skipOrderedRuns);
    return MergeSort_SortInto(
        keys, room, n,
        [epsilon](const DsRealKey& x, const DsRealKey& y) { return DS_CompareReals(x.key, y.key, epsilon) > 0; },
        skipOrderedRuns);
}

bool DS_SortValuesOnKeys(RValue* values, int32_t n, double epsilon, int32_t direction, bool skipOrderedRuns) {
    return WithSortedKeys(values, 1, n, epsilon, direction, skipOrderedRuns, [values, n](auto position, void* room) {
        // Gathering into room lets the scattered reads overlap, where following the cycles in place
        // would wait on each in turn.
        auto* sorted = static_cast<RValue*>(room);
        for (int32_t i = 0; i < n; ++i) sorted[i] = values[position(i)];
        std::memcpy(static_cast<void*>(values), sorted, size_t(n) * sizeof(RValue));
    });
}

bool DS_SortOrderOnKeys(const RValue* values, int64_t stride, int32_t n, double epsilon, int32_t direction,
                        bool skipOrderedRuns, int32_t* order) {
    return WithSortedKeys(values, stride, n, epsilon, direction, skipOrderedRuns, [order, n](auto position, void*) {
        for (int32_t i = 0; i < n; ++i) order[i] = position(i);
    });
}

void Ds_SetSortKeyPaths(bool enabled) {
    s_keyPaths = enabled;
}
