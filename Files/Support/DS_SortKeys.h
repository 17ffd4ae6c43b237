// Sorting by the value comparison on gathered keys: the all-number and all-string paths of the
// data-structure sorts and of array_sort. The general path sorts positions with the bottom-up merge
// sort (MergeSort_SortInto) through RValue_Compare; these paths give exactly the order it gives,
// element for element, or decline and leave the values to it.
//
// Numbers (reals and bools) compare by their doubles within epsilon, which is not a strict weak
// ordering in general: a chain of neighbours each within epsilon of the next may span more than
// epsilon, and a NaN is "greater" both ways. Where every chain of neighbours lies within epsilon end to
// end and there is no NaN, the comparison is a strict weak ordering on these values, so the stable
// merge sort's order is the only stable order: classes by value, each in the order of positions. That
// order comes from a radix sort by plain value and a settling pass over the chains. Otherwise the same
// merge sort runs on the keys, which answers as the general path without its dispatch.
//
// Strings with text compare by strcmp, a total order: any stable order is the merge sort's order.
#pragma once

#include <cstdint>

struct RValue;

// Sorts values[0, n) in place by the value comparison at epsilon times direction (1 ascending, -1
// descending), in the order of the general path: MergeSort_SortInto over positions, skipping runs
// already in order when skipOrderedRuns (as the data-structure sorts do) or not (as array_sort does).
// The values move bit for bit (a permutation: no reference is gained or lost). Only all reals and
// bools or all strings with text take this path; false, nothing moved, when the values need the
// general path, the key paths are switched off, or the scratch cannot be had.
bool DS_SortValuesOnKeys(RValue* values, int32_t n, double epsilon, int32_t direction, bool skipOrderedRuns);

// As DS_SortValuesOnKeys for n values stride apart (value i at values[i * stride]), but nothing moves:
// order[i] becomes the index of the value that sorts into place i.
bool DS_SortOrderOnKeys(const RValue* values, int64_t stride, int32_t n, double epsilon, int32_t direction,
                        bool skipOrderedRuns, int32_t* order);

// Switches the key paths of every sort by the value comparison (on at start): Ds_SortOrder, the list
// sort and array_sort. Off, every sort takes the general path, which the tests compare the key paths
// with.
void Ds_SetSortKeyPaths(bool enabled);

// ---- the number keys' sort itself (exposed for its tests and the fuzz target) ----

struct DsRealKey {
    double key;
    int32_t position;
};

// Sorts keys[0, n), gathered in the order of their positions (keys[i].position == i), into the order
// of MergeSort_SortInto(keys, room, n, before, skipOrderedRuns) with before(x, y) being
// DS_CompareReals(x.key, y.key, epsilon) * direction < 0, and returns whichever of keys and room holds
// it (room has room for n keys). Any epsilon and any keys, NaNs included.
DsRealKey* DS_SortRealKeys(DsRealKey* keys, DsRealKey* room, int32_t n, double epsilon, int32_t direction,
                           bool skipOrderedRuns);
