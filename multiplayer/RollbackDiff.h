// The report of how two saved rollback states differ (a desynchronisation): both blobs are read back
// into detached instances and every builtin field, variable and reachable value that differs is
// printed on the main console, named by its path ("i_x", "varMap.myvar", "varMap.list[2]",
// "varMap.s.varMap.hp"). The first blob is called "orig" or "base" in the lines, the second
// "rollback"; "Instance %d (%s)" names the position in the instance block and the base instance's
// object. Main thread only.
#pragma once

#include <cstdint>
#include <unordered_set>

struct RollbackDiff {
    // Every comparison prints its line whether or not the two sides differ.
    bool verbose = false;
    // The values already compared (objects and arrays by their identity), so shared and cyclic
    // graphs are walked once.
    std::unordered_set<const void*> seen;
};

// Prints "============= Diff =============", the first differing byte position (the shorter length
// when none), the frame numbers and lengths when they differ, a line for a blob that cannot be read
// ("Couldn't deserialize orig instances" or "... rollback ...": what was read is still compared), the
// instance counts when they differ (and nothing more), else every differing item of every instance
// pair; then "=========== End Diff ===========".
void RollbackState_Diff(RollbackDiff* context, const uint8_t* base, int32_t baseLength,
                        const uint8_t* rollback, int32_t rollbackLength);
// Prints every field and value the blob holds: the blob diffed with itself in verbose mode.
void RollbackState_Dump(RollbackDiff* context, const uint8_t* state, int32_t length);
