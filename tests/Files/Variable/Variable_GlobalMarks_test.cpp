/*
 * Checks the byte array that marks global variable ids, where id 100000 is byte 0. Marking grows
 * the array on demand, asking about an id doesn't, and lower ids are ignored.
 */
#include <gtest/gtest.h>

#include "Files/Variable/Variable_Global.h"

namespace {

class GlobalMarksTest : public ::testing::Test {
protected:
    void SetUp() override { Variable_Global_Init(); }
    void TearDown() override { Variable_Global_FreeMarks(); }
};

TEST_F(GlobalMarksTest, InitGivesTenThousandClearBytes) {
    ASSERT_EQ(g_GlobalMarksSize, 10000);
    for (int32_t k = 0; k < g_GlobalMarksSize; ++k) ASSERT_EQ(g_GlobalMarks[k], 0) << k;
}

TEST_F(GlobalMarksTest, AMarkBeyondTheEndGrowsInStepsOfAThousand) {
    // Id 110500 is byte 10500, so the size goes from 10000 to 11000. Later, 111000 is byte 11000,
    // one past the end, giving 12000, and 125999 needs byte 25999, giving 26000.
    Variable_Global_Mark(110500);
    EXPECT_EQ(g_GlobalMarksSize, 11000);
    EXPECT_EQ(g_GlobalMarks[10500], 1);
    for (int32_t k = 10000; k < 11000; ++k) {
        if (k != 10500) {
            ASSERT_EQ(g_GlobalMarks[k], 0) << k;
        }
    }
    EXPECT_TRUE(Variable_Global_IsMarked(110500));
    EXPECT_FALSE(Variable_Global_IsMarked(110501));
    // Exactly at the end: one more step.
    Variable_Global_Mark(111000);
    EXPECT_EQ(g_GlobalMarksSize, 12000);
    Variable_Global_Mark(125999);
    EXPECT_EQ(g_GlobalMarksSize, 26000);
}

TEST_F(GlobalMarksTest, IdsBelowTheScriptRangeAreNeverMarked) {
    // Nothing below 100000 may turn into a negative byte index.
    for (int32_t id : {-1, 0, 5, 99999}) {
        Variable_Global_Mark(id);
        EXPECT_FALSE(Variable_Global_IsMarked(id)) << id;
    }
    EXPECT_EQ(g_GlobalMarksSize, 10000);
    for (int32_t k = 0; k < g_GlobalMarksSize; ++k) ASSERT_EQ(g_GlobalMarks[k], 0) << k;
    Variable_Global_Mark(100000);
    EXPECT_TRUE(Variable_Global_IsMarked(100000));
    EXPECT_FALSE(Variable_Global_IsMarked(2147483647));
}

TEST_F(GlobalMarksTest, NothingIsMarkedWithoutAnArea) {
    Variable_Global_FreeMarks();
    EXPECT_FALSE(Variable_Global_IsMarked(100000));
    // Growth starts from nothing here: byte 2 needs one step of 1000.
    Variable_Global_Mark(100002);
    EXPECT_EQ(g_GlobalMarksSize, 1000);
    EXPECT_TRUE(Variable_Global_IsMarked(100002));
}

} // namespace
