// The merge sort behind every data-structure sort (lists, grid rows). The value comparison is not
// a strict weak ordering (numbers within the precision are equal, NaN is "greater" both ways), so a
// quicksort could run off its range; a bottom-up merge sort touches only [0, n) whatever the
// comparison answers, and always yields a permutation. The general path (indices compared through
// the value comparison) and the all-numbers and all-strings paths (gathered keys) all run this one
// routine with comparisons that answer alike, so they produce the same order.
#pragma once

#include <cstdint>
#include <cstring>

// Sorts the n elements of a by before(x, y) (true: x goes before y), with b (n more elements) as
// scratch. Returns whichever of a and b holds the result. Equal runs keep their order (the merge
// takes the left element unless the right one goes before it), and two runs already in order are
// copied without merging.
template <class T, class Before> T* DsMergeSort(T* a, T* b, int64_t n, Before&& before) {
    T* from = a;
    T* to = b;
    if (n < 2) return from;
    for (int64_t width = 1; width < n; width *= 2) {
        for (int64_t lo = 0; lo < n; lo += 2 * width) {
            const int64_t mid = lo + width < n ? lo + width : n;
            const int64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int64_t i = lo, j = mid, k = lo;
            if (mid < hi && !before(from[mid], from[mid - 1])) {
                for (; k < hi; ++k) to[k] = from[k];
                continue;
            }
            while (i < mid && j < hi) {
                if (before(from[j], from[i]))
                    to[k++] = from[j++];
                else
                    to[k++] = from[i++];
            }
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        T* t = from;
        from = to;
        to = t;
    }
    return from;
}

// Moves n blocks of length elements each, in place, so that block i becomes what block order[i] was
// (order a permutation of 0 .. n - 1, as DsMergeSort leaves it). Each block moves once along its cycle
// through temp (one block of room), bit for bit; order is used up (every entry becomes -1). An entry
// outside 0 .. n - 1 ends its cycle rather than reaching outside the blocks.
template <class T> void DsApplyOrder(T* items, int64_t length, int32_t n, int32_t* order, T* temp) {
    const size_t bytes = size_t(length) * sizeof(T);
    for (int32_t start = 0; start < n; ++start) {
        if (order[start] < 0) continue;
        if (order[start] == start) {
            order[start] = -1;
            continue;
        }
        std::memcpy(static_cast<void*>(temp), static_cast<const void*>(items + start * length), bytes);
        int32_t j = start;
        for (;;) {
            const int32_t k = order[j];
            order[j] = -1;
            if (k == start || k < 0 || k >= n) {
                std::memcpy(static_cast<void*>(items + j * length), static_cast<const void*>(temp), bytes);
                break;
            }
            std::memcpy(static_cast<void*>(items + j * length), static_cast<const void*>(items + k * length), bytes);
            j = k;
        }
    }
}
