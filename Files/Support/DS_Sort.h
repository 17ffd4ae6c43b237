// The merge sort behind every data-structure sort (lists, grid rows). The value comparison is not
// a strict weak ordering (numbers within the precision are equal, NaN is "greater" both ways), so a
// quicksort could run off its range; a bottom-up merge sort touches only [0, n) whatever the
// comparison answers, and always yields a permutation. The general path compares indices through the
// value comparison with this one routine (MergeSort_SortInto, skipping runs already in order); the
// all-numbers and all-strings paths (DS_SortKeys.h) sort gathered keys into exactly the order it
// gives.
#pragma once

#include <cstdint>
#include <cstring>

#include "Files/Base/MergeSort.h"

// Moves n blocks of length elements each, in place, so that block i becomes what block order[i] was
// (order a permutation of 0 .. n - 1, as the merge sort leaves it). Each block moves once along its cycle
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
