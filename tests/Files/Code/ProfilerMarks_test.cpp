// The profiler's call tree: nodes per parent, links, calls and microseconds this period and in all,
// the overhead of Profiler_Begin taken off later stamps, and the scope that closes its marker however
// it ends. Times come from a test clock, but for one check of the quick clock the marks read outside
// tests (the time-stamp counter where it is usable).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Files/Code/ProfilerMarks.h"
#include "Platform/TickClock.h"
#include "Platform/Timing.h"
#include "tests/support/TestClock.h"

namespace profiler_marks_test {

// A clock that moves by step microseconds at every reading.
struct Clock {
    static inline int64_t now = 0;
    static inline int64_t step = 0;
    static int64_t Read() { return now += step; }
};

class ProfilerMarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::now = 1000;
        Clock::step = 0;
        TestClock_Install(&Clock::Read);
        g_ProfilerEnabled = false;
        Profiler_ClearMarks();
    }
    void TearDown() override {
        g_ProfilerEnabled = false;
        Profiler_FreeMarks();
        TestClock_Remove();
    }
    // Opens (category, id), lets micros pass and closes it.
    static void Timed(int32_t category, int32_t id, int64_t micros) {
        Profiler_Begin(category, id);
        Clock::now += micros;
        Profiler_End();
    }
    static std::vector<ProfilerNode> Nodes() {
        int32_t count = 0;
        const ProfilerNode* nodes = Profiler_Nodes(&count);
        return std::vector<ProfilerNode>(nodes, nodes + count);
    }
};

TEST_F(ProfilerMarksTest, AMarkerUnderTwoParentsFormsTwoNodesThatTheTotalsAddUp) {
    const int32_t A = 1, B = 2, C = 3;
    Profiler_Begin(PROFILER_SCRIPT, A);
    Timed(PROFILER_BUILTIN, C, 10);
    Timed(PROFILER_BUILTIN, C, 20);
    Profiler_End();
    Profiler_Begin(PROFILER_SCRIPT, B);
    Timed(PROFILER_BUILTIN, C, 5);
    Profiler_End();

    const std::vector<ProfilerNode> n = Nodes();
    ASSERT_EQ(n.size(), 5u);
    struct Expected {
        uint32_t key;
        uint64_t calls, micros;
        int32_t firstChild, nextSibling;
    };
    const Expected expected[] = {
        {0, 0, 0, 1, -1},                                   // root: A then B
        {Profiler_Key(PROFILER_SCRIPT, A), 1, 30, 2, 3},    // A
        {Profiler_Key(PROFILER_BUILTIN, C), 2, 30, -1, -1}, // C under A
        {Profiler_Key(PROFILER_SCRIPT, B), 1, 5, 4, -1},    // B
        {Profiler_Key(PROFILER_BUILTIN, C), 1, 5, -1, -1},  // C under B
    };
    for (size_t i = 0; i < n.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(n[i].key, expected[i].key);
        EXPECT_EQ(n[i].calls, expected[i].calls);
        EXPECT_EQ(n[i].micros, expected[i].micros);
        EXPECT_EQ(n[i].microsAll, uint32_t(expected[i].micros));
        EXPECT_EQ(n[i].firstChild, expected[i].firstChild);
        EXPECT_EQ(n[i].nextSibling, expected[i].nextSibling);
    }
    EXPECT_EQ(Profiler_GetTotals(PROFILER_BUILTIN, C).calls, 3);
    EXPECT_EQ(Profiler_GetTotals(PROFILER_BUILTIN, C).micros, 35);
    EXPECT_EQ(Profiler_Depth(), 0);
}

TEST_F(ProfilerMarksTest, KeysPackTheCategoryInTheTopFourBits) {
    struct Case {
        int32_t category, id;
        uint32_t key;
    };
    const Case cases[] = {
        {0, 0, 0u}, {1, 5, 0x10000005u}, {6, 21, 0x60000015u}, {15, 0x0FFFFFFF, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        EXPECT_EQ(Profiler_Key(c.category, c.id), c.key);
        EXPECT_EQ(Profiler_KeyCategory(c.key), c.category);
        EXPECT_EQ(Profiler_KeyId(c.key), c.id);
    }
}

// Outer bracket, 100 us of work, an empty inner bracket, on a clock of 5 us per reading: each Begin
// costs 5 us, which later stamps leave out.
TEST_F(ProfilerMarksTest, TheTimeInsideBeginIsTakenOffEveryLaterStamp) {
    Clock::step = 5;
    Profiler_Begin(PROFILER_SCRIPT, 1);
    Clock::now += 100;
    Profiler_Begin(PROFILER_BUILTIN, 2);
    Profiler_End();
    Profiler_End();
    EXPECT_EQ(Profiler_GetTotals(PROFILER_BUILTIN, 2).micros, 5);
    EXPECT_EQ(Profiler_GetTotals(PROFILER_SCRIPT, 1).micros, 115);
    EXPECT_EQ(Profiler_Overhead(), 10);
    EXPECT_EQ(Profiler_TakeOverhead(), 10);
    EXPECT_EQ(Profiler_Overhead(), 0);
}

// A clock that steps back inside a mark (counters of two cores a little apart) gives the mark no time
// rather than a wrapped-around one; a mark of no time at all is counted as such.
TEST_F(ProfilerMarksTest, AMarkWhoseClockStepsBackCountsNoTime) {
    for (const int64_t step : {int64_t(-50), int64_t(0), int64_t(3)}) {
        Profiler_ClearMarks();
        Timed(PROFILER_BUILTIN, 5, step);
        const ProfilerTotals totals = Profiler_GetTotals(PROFILER_BUILTIN, 5);
        EXPECT_EQ(totals.calls, 1) << step;
        EXPECT_EQ(totals.micros, std::max<int64_t>(step, 0)) << step;
        EXPECT_EQ(Nodes()[1].microsAll, uint32_t(std::max<int64_t>(step, 0))) << step;
    }
}

TEST_F(ProfilerMarksTest, EndOnAnEmptyStackDoesNothing) {
    Timed(PROFILER_BUILTIN, 4, 7);
    const std::vector<ProfilerNode> before = Nodes();
    Profiler_End();
    Profiler_End();
    const std::vector<ProfilerNode> after = Nodes();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[1].calls, 1u);
    EXPECT_EQ(after[1].micros, 7u);
    EXPECT_EQ(Profiler_Depth(), 0);
    // The next marker still goes under the root.
    Timed(PROFILER_BUILTIN, 5, 1);
    EXPECT_EQ(Nodes()[1].nextSibling, 2);
}

// Past the first room of the stack (10) and of the tree (128): deep nesting and many siblings keep
// every node, link and total.
TEST_F(ProfilerMarksTest, TheStackAndTheTreeGrowPastTheirFirstRoom) {
    constexpr int32_t kDepth = 25;
    constexpr int32_t kSiblings = 300;
    for (int32_t d = 0; d < kDepth; ++d) Profiler_Begin(PROFILER_SCRIPT, d);
    EXPECT_EQ(Profiler_Depth(), kDepth);
    for (int32_t s = 0; s < kSiblings; ++s) Timed(PROFILER_BUILTIN, s, 1);
    for (int32_t d = 0; d < kDepth; ++d) {
        Clock::now += 1;
        Profiler_End();
    }
    const std::vector<ProfilerNode> n = Nodes();
    ASSERT_EQ(n.size(), size_t(1 + kDepth + kSiblings));
    for (int32_t d = 0; d < kDepth; ++d) {
        EXPECT_EQ(n[1 + d].key, Profiler_Key(PROFILER_SCRIPT, d));
        // Each level holds the levels inside it: the siblings' 300 us and one per level below.
        EXPECT_EQ(n[1 + d].micros, uint64_t(kSiblings + (kDepth - d)));
    }
    // The siblings hang off the innermost marker, in order.
    int32_t child = n[kDepth].firstChild;
    for (int32_t s = 0; s < kSiblings; ++s) {
        ASSERT_GE(child, 0);
        EXPECT_EQ(n[child].key, Profiler_Key(PROFILER_BUILTIN, s));
        child = n[child].nextSibling;
    }
    EXPECT_EQ(child, -1);
}

// Markers opened under two parents in turn, in orders that repeat, skip ahead, go back and bring new
// markers late: each parent ends with one node per marker, in the order of first opening, holding
// every opening's call and time (the walk's shortcut through the child found last never hands over
// another parent's node, or a sibling with another key).
TEST_F(ProfilerMarksTest, ReopeningMarkersInAnyOrderFindsTheirOneNodeUnderEachParent) {
    struct Case {
        const char* name;
        std::vector<int32_t> ids; // builtin ids opened, in turn under parent 1 and parent 2
    };
    const Case cases[] = {
        {"the same marker again", {4, 4, 4, 4}},
        {"one order repeated", {1, 2, 3, 1, 2, 3, 1, 2, 3}},
        {"the sibling after the last found, then back", {1, 2, 3, 2, 3, 1, 3, 2, 1}},
        {"new markers between old ones", {1, 2, 5, 1, 6, 2, 7, 5, 6, 7, 1}},
        {"a last found that is not the first child", {1, 2, 3, 3, 1, 1, 2, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profiler_ClearMarks();
        // Each opening under parent p lasts (id + p) microseconds.
        std::vector<int32_t> order[2];
        int64_t calls[2][8] = {}, micros[2][8] = {};
        for (const int32_t id : c.ids) {
            for (int32_t p = 0; p < 2; ++p) {
                Profiler_Begin(PROFILER_SCRIPT, 100 + p);
                Timed(PROFILER_BUILTIN, id, id + p);
                Profiler_End();
                if (calls[p][id]++ == 0) order[p].push_back(id);
                micros[p][id] += id + p;
            }
        }
        const std::vector<ProfilerNode> n = Nodes();
        ASSERT_EQ(n.size(), 3 + order[0].size() + order[1].size());
        for (int32_t p = 0; p < 2; ++p) {
            SCOPED_TRACE(p);
            // The parents are the root's children 1 and 2 (parent 2 made by the first round).
            const int32_t parent = p == 0 ? n[0].firstChild : n[n[0].firstChild].nextSibling;
            ASSERT_GE(parent, 0);
            EXPECT_EQ(n[parent].key, Profiler_Key(PROFILER_SCRIPT, 100 + p));
            EXPECT_EQ(n[parent].calls, uint64_t(c.ids.size()));
            int32_t child = n[parent].firstChild;
            for (const int32_t id : order[p]) {
                ASSERT_GE(child, 0);
                EXPECT_EQ(n[child].key, Profiler_Key(PROFILER_BUILTIN, id));
                EXPECT_EQ(n[child].calls, uint64_t(calls[p][id]));
                EXPECT_EQ(n[child].micros, uint64_t(micros[p][id]));
                EXPECT_EQ(n[child].firstChild, -1);
                child = n[child].nextSibling;
            }
            EXPECT_EQ(child, -1);
        }
    }
}

TEST_F(ProfilerMarksTest, ASampleIsOneCallOfTheChildOfTheCurrentNode) {
    Profiler_Begin(PROFILER_SCRIPT, 1);
    Profiler_AddChildSample(PROFILER_BUILTIN, 9, 40);
    Profiler_AddChildSample(PROFILER_BUILTIN, 9, 2);
    Profiler_End();
    const std::vector<ProfilerNode> n = Nodes();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[1].firstChild, 2);
    EXPECT_EQ(n[2].calls, 2u);
    EXPECT_EQ(n[2].micros, 42u);
    EXPECT_EQ(Profiler_Depth(), 0);
}

TEST_F(ProfilerMarksTest, ClearingLeavesAFreshRootAndDroppingKeepsTheTree) {
    Profiler_Begin(PROFILER_SCRIPT, 1);
    Profiler_Begin(PROFILER_SCRIPT, 2);
    Profiler_DropOpenMarks();
    EXPECT_EQ(Profiler_Depth(), 0);
    EXPECT_EQ(Nodes().size(), 3u);
    // The current node went back to the root.
    Timed(PROFILER_SCRIPT, 3, 1);
    EXPECT_EQ(Nodes()[1].nextSibling, 3);
    Profiler_ClearMarks();
    const std::vector<ProfilerNode> n = Nodes();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].firstChild, -1);
    EXPECT_EQ(Profiler_GetTotals(PROFILER_SCRIPT, 3).calls, 0);
}

TEST_F(ProfilerMarksTest, AScopeOpensAMarkOnlyWhileTheProfilerRecordsAndClosesOnAThrow) {
    for (const bool enabled : {false, true}) {
        Profiler_ClearMarks();
        g_ProfilerEnabled = enabled;
        try {
            ProfilerMarkScope scope(PROFILER_BUILTIN, 9);
            EXPECT_EQ(Profiler_Depth(), enabled ? 1 : 0);
            // Switching the profiler off inside the scope still closes what it opened.
            g_ProfilerEnabled = false;
            throw 1;
        } catch (int) {
        }
        EXPECT_EQ(Profiler_Depth(), 0);
        EXPECT_EQ(Profiler_GetTotals(PROFILER_BUILTIN, 9).calls, enabled ? 1 : 0);
    }
}

// With the system clock the marks count in the runner clock's microseconds: a mark around a sleep
// holds at least the sleep, its parent at least as much, and the overhead is a small part of it.
// Installing a test clock afterwards drops the overhead counted on the other scale.
TEST(ProfilerMarksRealClock, MarksCountRunnerClockMicrosecondsAndDropOverheadWhenTheScaleChanges) {
    Profiler_CalibrateClock();
    g_ProfilerEnabled = true;
    Profiler_ClearMarks();
    const int64_t before = Timing_NowMicros();
    Profiler_Begin(PROFILER_SCRIPT, 1);
    for (int i = 0; i < 1000; ++i) {
        Profiler_Begin(PROFILER_BUILTIN, 2);
        Profiler_End();
    }
    Profiler_Begin(PROFILER_BUILTIN, 3);
    Timing_SleepForward(3000, true);
    Profiler_End();
    Profiler_End();
    const int64_t wall = Timing_NowMicros() - before;
    const ProfilerTotals slept = Profiler_GetTotals(PROFILER_BUILTIN, 3);
    const ProfilerTotals parent = Profiler_GetTotals(PROFILER_SCRIPT, 1);
    // The counter's rate is measured against the runner's clock once, to a small fraction of a percent,
    // so a mark and the runner's clock agree to within that fraction (and the whole microsecond).
    const int64_t slack = 3000 / 200 + 1;
    EXPECT_EQ(slept.calls, 1);
    EXPECT_GE(slept.micros, 3000 - slack);
    EXPECT_GE(parent.micros, slept.micros);
    EXPECT_LE(parent.micros + Profiler_Overhead(), wall + 2 + wall / 200);
    EXPECT_EQ(Profiler_GetTotals(PROFILER_BUILTIN, 2).calls, 1000);

    // The overhead was counted in counter ticks (or microseconds): under a test clock it starts anew.
    TestClock_Install(&Clock::Read);
    Clock::step = 0;
    EXPECT_EQ(Profiler_Overhead(), 0);
    Clock::step = 7;
    Profiler_Begin(PROFILER_BUILTIN, 4);
    Profiler_End();
    EXPECT_EQ(Profiler_Overhead(), 7);
    EXPECT_EQ(g_TickScale.counter, false);
    g_ProfilerEnabled = false;
    Profiler_FreeMarks();
    TestClock_Remove();
}

} // namespace profiler_marks_test
