// Helpers of the array builtins shared with the string builtins.
#pragma once

#include <cstdint>

// The elements a builtin with an optional offset and length visits: start, then start + step, ...,
// count of them. Every index visited lies in [0, length).
struct ArrayRange {
    int64_t start;
    int64_t step; // +1 or -1
    int64_t count;
};

// The offset and length rule of the array and string builtins, for an array of length elements (the
// builtins' defaults are offset 0 and count length). A negative offset counts from the end (-1 the
// last element, clamped to the first); an offset past the end means the last element; the start is
// the offset truncated. A count of 0 or more walks forward over at most count elements, a negative
// one walks backward over at most -count elements; the count is truncated. NaN counts as 0 for the
// offset and gives an empty range for the count; an empty array gives an empty range.
ArrayRange ArrayRange_Resolve(int64_t length, double offset, double count);
