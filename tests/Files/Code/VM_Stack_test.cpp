// The look at a frame's arguments that decides whether a return must walk them to release them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Files/Code/VM_Stack.h"
#include "Files/Value/RValue.h"

namespace {

// What releasing a value at that kind word does something for: the rule VM_ReleaseValueAt applies.
bool Released(uint32_t kind) {
    return ((VM_KIND_BITS_RELEASED >> (kind & 31)) & 1) != 0 && (kind & uint32_t(KIND_MASK)) < 32;
}

TEST(VMStack, AnyReleasedSeesEveryCountedArgumentAtEveryPosition) {
    // Every kind the low bits can name, with and without high bits set, at each position among
    // numbers, in frames of one to five arguments. A kind whose release frees something must be
    // seen wherever it sits (a miss would leak it); arguments that are all numbers need no walk.
    std::vector<uint32_t> kinds;
    for (uint32_t k = 0; k < 32; ++k) {
        kinds.push_back(k);
        kinds.push_back(k | 0x100u);
        kinds.push_back(k | 0x80000000u);
    }
    kinds.push_back(uint32_t(VALUE_UNSET));
    for (int32_t n = 1; n <= 5; ++n) {
        std::vector<uint8_t> stack(size_t(n) * 16 + 4);
        uint8_t* at = stack.data() + 4; // the stack is only 4-byte aligned
        RValue number;
        RValue_SetReal(&number, 2.5);
        for (int32_t k = 0; k < n; ++k) VM_StoreValue(at + size_t(k) * 16, number);
        EXPECT_FALSE(VM_AnyReleased(at, n)) << n << " numbers";
        for (int32_t position = 0; position < n; ++position) {
            for (uint32_t kind : kinds) {
                RValue v;
                v.v64 = 0;
                v.flags = 0;
                v.kind = int32_t(kind);
                VM_StoreValue(at + size_t(position) * 16, v);
                if (Released(kind)) {
                    EXPECT_TRUE(VM_AnyReleased(at, n)) << "kind " << kind << " at " << position << " of " << n;
                }
                VM_StoreValue(at + size_t(position) * 16, number);
            }
        }
    }
    EXPECT_FALSE(VM_AnyReleased(nullptr, 0)) << "no arguments";
}

TEST(VMStack, AnyReleasedCountsStringsArraysAndPointers) {
    // The kinds the return must walk for, and the plain ones it need not.
    struct Case {
        int32_t kind;
        bool released;
    } cases[] = {{VALUE_STRING, true}, {VALUE_ARRAY, true}, {VALUE_PTR, true},       {VALUE_REAL, false},
                 {VALUE_INT32, false}, {VALUE_INT64, false}, {VALUE_BOOL, false},   {VALUE_UNDEFINED, false},
                 {VALUE_OBJECT, false}, {VALUE_UNSET, false}};
    for (const Case& c : cases) {
        uint8_t slot[16];
        RValue v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = c.kind;
        VM_StoreValue(slot, v);
        EXPECT_EQ(VM_AnyReleased(slot, 1), c.released) << "kind " << c.kind;
        EXPECT_EQ(Released(uint32_t(c.kind)), c.released) << "kind " << c.kind;
    }
}

} // namespace
