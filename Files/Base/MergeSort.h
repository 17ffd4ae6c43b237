// A stable merge sort that stays inside its two buffers whatever the ordering answers: an ordering
// that contradicts itself (a script comparator) gives some permutation of the items, never a read or
// write outside them. The ordering may throw; the buffers are the caller's, so nothing is lost.
#pragma once

#include <cstdint>

// Sorts items[0, n) by less(a, b) ("a goes strictly before b"), using scratch[0, n) as room. T is
// copied by assignment (indices, pointers, plain records).
template <typename T, typename Less> void MergeSort_Sort(T* items, T* scratch, int64_t n, Less&& less) {
    if (n < 2) return;
    T* from = items;
    T* to = scratch;
    for (int64_t width = 1; width < n; width *= 2) {
        for (int64_t lo = 0; lo < n; lo += 2 * width) {
            const int64_t mid = lo + width < n ? lo + width : n;
            const int64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // Take the right one only when it goes strictly before: equal items keep their order.
                if (less(from[j], from[i]))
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
    if (from != items)
        for (int64_t k = 0; k < n; ++k) items[k] = from[k];
}
