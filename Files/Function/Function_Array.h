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

class CInstance;
struct RValue;

// The comparators of the array sorts running now, innermost on top: a comparator may itself sort.
struct ArraySortComparator {
    RValue* method;
    CInstance* self;
    CInstance* other;
    ArraySortComparator* below;
};
extern ArraySortComparator* ArraySortComparatorStack;

// Compiled code's direct forms of array_get and array_set (same messages as the builtins). A value
// that is not an array reads as undefined.
void Array_GetDirect(RValue* result, RValue* array, int32_t index, bool ref);
void Array_SetDirect(RValue* array, int32_t index, const RValue* value);

// Access, measuring, comparison, creation and editing.
void F_ArrayLength(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayLength2D(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayHeight2D(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArraySet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArraySetPre(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArraySetPost(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayGet2D(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArraySet2D(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArraySet2DPre(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArraySet2DPost(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArraySetOwner(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayEquals(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayCreateExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayCopy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayResize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayPush(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayPop(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayShift(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayInsert(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayFirst(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayLast(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArraySort(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayShuffle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayShuffleExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Searching, callbacks and set operations.
void F_ArrayFindIndex(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayGetIndex(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayContains(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayContainsExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayAny(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayAll(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayForeach(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayReduce(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayFilter(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayFilterExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayMap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayMapExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayCopyWhile(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayUnique(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayUniqueExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayReverse(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayReverseExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayConcat(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayUnion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArrayIntersection(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
