#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/ValueFactory.h"

namespace {

// The collector's thread releases strings of freed objects while the main thread copies values: no
// count update may be lost, or the record is freed twice or never.
TEST(RValueConcurrencyTest, StringCountsSurviveCopiesAndReleasesOnTwoThreads) {
    constexpr int kCopies = 20000;
    RValue s;
    QxCreateString(&s, "shared");
    std::vector<RValue> released(kCopies);
    for (RValue& r : released) {
        r.kind = VALUE_UNDEFINED;
        RValue_Assign(&r, &s);
    }
    std::vector<RValue> copies(kCopies);
    std::thread collector([&] {
        for (RValue& r : released) RValue_Free(&r);
    });
    for (RValue& c : copies) {
        c.kind = VALUE_UNDEFINED;
        RValue_Assign(&c, &s);
    }
    collector.join();
    EXPECT_EQ(s.pRefString->m_refCount.load(), 1 + kCopies);
    for (RValue& c : copies) RValue_Destroy(&c);
    EXPECT_EQ(s.pRefString->m_refCount.load(), 1);
    RValue_Destroy(&s);
}

TEST(RValueConcurrencyTest, ArraySharingCountsSurviveTwoThreads) {
    constexpr int kCopies = 20000;
    TestArray array;
    array.Get()->m_copyOwner = 1; // owned already: only the counts change
    RValue a = array.Value();
    std::vector<RValue> released(kCopies);
    for (RValue& r : released) {
        r.kind = VALUE_UNDEFINED;
        RValue_Assign(&r, &a);
    }
    std::vector<RValue> copies(kCopies);
    std::thread other([&] {
        for (RValue& r : released) RValue_Free(&r);
    });
    for (RValue& c : copies) {
        c.kind = VALUE_UNDEFINED;
        RValue_Assign(&c, &a);
    }
    other.join();
    EXPECT_EQ(array.Get()->m_refCount.load(), 1 + kCopies);
}

} // namespace
