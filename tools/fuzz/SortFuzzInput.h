// One input of the sort fuzz target, shared with the test that replays its kept findings: the bytes
// make a precision and a run of values (reals of any bits, reals a little apart, bools, strings of any
// bytes, int32s, undefined), repeated as the first byte says, and the key paths of the sorts by the
// value comparison must order them exactly as the general path does: through Ds_SortOrder in both
// directions, and the number keys without the ordered-run shortcut (array_sort's merge) against the
// merge sort itself. A difference traps.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of values the input made.
size_t SortFuzz_OneInput(const uint8_t* data, size_t size);
