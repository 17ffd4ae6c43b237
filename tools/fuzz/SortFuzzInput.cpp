#include "fuzz/SortFuzzInput.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Files/Base/MergeSort.h"
#include "Files/Support/DS_SortKeys.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// The precisions an input picks from: the usual one, none, coarse ones, the extremes, and those the
// plain-order path declines.
const double kPrecisions[] = {1e-8, 0.0, 0.5, 1.0, 1e-300, 1e300, -1e-8, std::numeric_limits<double>::quiet_NaN()};
constexpr size_t kMaxValues = 4096;

// Reads the input's bytes; past its end every read is zero.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint64_t Bits() {
        uint64_t b = 0;
        for (int k = 0; k < 8; ++k) b |= uint64_t(Byte()) << (8 * k);
        return b;
    }
};

// The next value, of a kind the mode allows: 0 numbers only, 1 strings only, else any.
RValue NextValue(Reader& r, uint8_t mode) {
    const uint8_t tag = r.Byte();
    RValue v;
    RValue_SetUndefined(&v);
    uint8_t kind = tag % 8;
    if (mode == 0) kind = tag % 5;
    if (mode == 1) kind = 5;
    switch (kind) {
    case 0: {
        const uint64_t bits = r.Bits();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        RValue_SetReal(&v, d);
        break;
    }
    case 1: RValue_SetReal(&v, double(int8_t(r.Byte())) * 0.3e-8); break;
    case 2: RValue_SetReal(&v, double(int8_t(r.Byte())) * 0.25); break;
    case 3: RValue_SetReal(&v, (tag & 8) != 0 ? -0.0 : double(int8_t(r.Byte()))); break;
    case 4: RValue_SetBool(&v, (tag & 8) != 0); break;
    case 5: {
        std::string text;
        for (uint8_t n = r.Byte() % 24; n > 0 && r.More(); --n) text.push_back(char(r.Byte() | 1));
        QxCreateString(&v, text.c_str());
        break;
    }
    case 6: RValue_SetInt32(&v, int8_t(r.Byte())); break;
    default: break;
    }
    return v;
}

// The order Ds_SortOrder gives on the key paths or the general path.
std::vector<int32_t> OrderOf(const std::vector<RValue>& values, int32_t direction, bool keyPaths) {
    Ds_SetSortKeyPaths(keyPaths);
    const int32_t n = int32_t(values.size());
    int32_t* order = Ds_SortOrder(values.data(), 1, n, direction, "sort_fuzz");
    Ds_SetSortKeyPaths(true);
    if (order == nullptr) __builtin_trap();
    std::vector<int32_t> out(order, order + n);
    QX_FREE(order);
    return out;
}

std::vector<int32_t> Positions(const DsRealKey* keys, size_t n) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(keys[i].position);
    return out;
}

// The number keys without the ordered-run shortcut against the merge sort itself.
void CheckNumberKeys(const std::vector<RValue>& values, double epsilon, int32_t direction) {
    std::vector<DsRealKey> keys, reference, room(values.size());
    for (const RValue& v : values) keys.push_back(DsRealKey{v.val, int32_t(keys.size())});
    reference = keys;
    const int32_t n = int32_t(values.size());
    const DsRealKey* expected = MergeSort_SortInto(
        reference.data(), room.data(), n,
        [epsilon, direction](const DsRealKey& x, const DsRealKey& y) {
            return DS_CompareReals(x.key, y.key, epsilon) * direction < 0;
        },
        false);
    const std::vector<int32_t> want = Positions(expected, values.size());
    std::vector<DsRealKey> keyRoom(values.size());
    const DsRealKey* got = DS_SortRealKeys(keys.data(), keyRoom.data(), n, epsilon, direction, false);
    if (Positions(got, values.size()) != want) __builtin_trap();
}

} // namespace

size_t SortFuzz_OneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Reader r{data, size};
    const uint8_t head = r.Byte();
    const double epsilon = kPrecisions[head % 8];
    const uint8_t mode = uint8_t((head >> 3) % 3);
    // The values made are repeated 1, 4, 16 ... times (up to kMaxValues in all), so that short inputs
    // reach the radix sort and make runs of equal values.
    const size_t copies = size_t(1) << (2 * (head >> 5));
    std::vector<RValue> values;
    bool numbers = true;
    while (r.More() && values.size() < kMaxValues) {
        values.push_back(NextValue(r, mode));
        const int32_t kind = values.back().kind & KIND_MASK;
        numbers = numbers && (kind == VALUE_REAL || kind == VALUE_BOOL);
    }
    if (values.empty()) return 0;
    const size_t made = values.size();
    for (size_t c = 1; c < copies && values.size() + made <= kMaxValues; ++c) {
        for (size_t i = 0; i < made; ++i) {
            RValue copy;
            RValue_SetUndefined(&copy);
            RValue_Assign(&copy, &values[i]);
            values.push_back(copy);
        }
    }
    const double saved = DS_GetPrecision();
    DS_SetPrecision(epsilon);
    for (int32_t direction : {1, -1}) {
        if (OrderOf(values, direction, true) != OrderOf(values, direction, false)) __builtin_trap();
        if (numbers) CheckNumberKeys(values, epsilon, direction);
    }
    DS_SetPrecision(saved);
    for (RValue& v : values) RValue_Destroy(&v);
    return values.size();
}
