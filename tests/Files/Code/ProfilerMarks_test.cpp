#include <gtest/gtest.h>

#include "Files/Code/ProfilerMarks.h"

namespace {

// Each test starts with no marks and totals and the profiler off, and leaves it so.
class ProfilerMarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_enabled = g_ProfilerEnabled;
        g_ProfilerEnabled = false;
        Profiler_Reset();
    }
    void TearDown() override {
        Profiler_Reset();
        g_ProfilerEnabled = m_enabled;
    }

private:
    bool m_enabled = false;
};

TEST_F(ProfilerMarksTest, NestedMarksCloseInnermostFirst) {
    Profiler_Begin(PROFILER_SCRIPT, 7);
    Profiler_Begin(PROFILER_BUILTIN, 3);
    EXPECT_EQ(Profiler_Depth(), 2);
    Profiler_End();
    EXPECT_EQ(Profiler_GetTotals(PROFILER_BUILTIN, 3).calls, 1);
    EXPECT_EQ(Profiler_GetTotals(PROFILER_SCRIPT, 7).calls, 0);
    Profiler_End();
    EXPECT_EQ(Profiler_GetTotals(PROFILER_SCRIPT, 7).calls, 1);
    EXPECT_GE(Profiler_GetTotals(PROFILER_SCRIPT, 7).micros, Profiler_GetTotals(PROFILER_BUILTIN, 3).micros);
    // Closing with nothing open changes nothing.
    Profiler_End();
    EXPECT_EQ(Profiler_Depth(), 0);
    EXPECT_EQ(Profiler_GetTotals(PROFILER_SCRIPT, 7).calls, 1);
}

TEST_F(ProfilerMarksTest, DroppingOpenMarksKeepsTheTotalsAndResetForgetsBoth) {
    Profiler_Begin(PROFILER_SCRIPT, 1);
    Profiler_End();
    Profiler_Begin(PROFILER_SCRIPT, 1);
    Profiler_Begin(PROFILER_SCRIPT, 2);
    Profiler_DropOpenMarks();
    EXPECT_EQ(Profiler_Depth(), 0);
    // The dropped marks never close: only the first run counts.
    Profiler_End();
    EXPECT_EQ(Profiler_GetTotals(PROFILER_SCRIPT, 1).calls, 1);
    EXPECT_EQ(Profiler_GetTotals(PROFILER_SCRIPT, 2).calls, 0);

    Profiler_Begin(PROFILER_SCRIPT, 2);
    Profiler_Reset();
    EXPECT_EQ(Profiler_Depth(), 0);
    EXPECT_EQ(Profiler_GetTotals(PROFILER_SCRIPT, 1).calls, 0);
}

TEST_F(ProfilerMarksTest, AScopeOpensAMarkOnlyWhileTheProfilerRecords) {
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        Profiler_Reset();
        g_ProfilerEnabled = enabled;
        {
            ProfilerMarkScope scope(PROFILER_BUILTIN, 9);
            EXPECT_EQ(Profiler_Depth(), enabled ? 1 : 0);
            // Switching the profiler off inside the scope still closes what it opened.
            g_ProfilerEnabled = false;
        }
        EXPECT_EQ(Profiler_Depth(), 0);
        EXPECT_EQ(Profiler_GetTotals(PROFILER_BUILTIN, 9).calls, enabled ? 1 : 0);
    }
}

} // namespace
