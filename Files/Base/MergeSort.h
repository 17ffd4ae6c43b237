// A stable merge sort that stays inside its two buffers whatever the ordering answers: an ordering
// that contradicts itself (a script comparator) gives some permutation of the items, never a read or
// write outside them. The ordering may throw; the buffers are the caller's, so nothing is lost.
#pragma once

#include <cstdint>

// Sorts the n items of a by less(x, y) ("x goes strictly before y"), with b (n more items) as room,
// and returns whichever of a and b holds the result. Equal items keep their order (the merge takes
// the left item unless the right one goes strictly before it). With skipOrderedRuns, two runs already
// in order are copied without merging (one comparison instead of a merge's worth). T is copied by
// assignment (indices, pointers, plain records).
template <typename T, typename Less>
T* MergeSort_SortInto(T* a, T* b, int64_t n, Less&& less, bool skipOrderedRuns) {
    T* from = a;
    T* to = b;
    if (n < 2) return from;
    for (int64_t width = 1; width < n; width *= 2) {
        for (int64_t lo = 0; lo < n; lo += 2 * width) {
            const int64_t mid = lo + width < n ? lo + width : n;
            const int64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int64_t i = lo, j = mid, k = lo;
            if (skipOrderedRuns && mid < hi && !less(from[mid], from[mid - 1])) {
                for (; k < hi; ++k) to[k] = from[k];
                continue;
            }
            while (i < mid && j < hi) {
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
    return from;
}

// Sorts items[0, n) by less(a, b), using scratch[0, n) as room; the result ends in items.
template <typename T, typename Less> void MergeSort_Sort(T* items, T* scratch, int64_t n, Less&& less) {
    T* sorted = MergeSort_SortInto(items, scratch, n, less, false);
    if (sorted != items)
        for (int64_t k = 0; k < n; ++k) items[k] = sorted[k];
}
