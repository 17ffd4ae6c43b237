// Time lines: the moment list kept in step order, moments cleared and replaced, the actions a time
// line owns, and the table with its names, additions, deletions and preparation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Object/CEvent.h"
#include "Files/Runner/GameData.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "support/GameImage.h"

namespace {

using Moments = std::vector<std::pair<int32_t, uintptr_t>>;

Moments MomentsOf(const CTimeLine& timeline) {
    Moments moments;
    for (int32_t i = 0; i < timeline.GetMomentCount(); ++i)
        moments.emplace_back(timeline.GetMomentTime(i), timeline.GetMomentEvent(i));
    return moments;
}

uintptr_t Script(int32_t script) {
    return TimeLine_ScriptAction(script);
}

// The preparation's writes to the current event, in order: {'o'|'t'|'s', value}.
std::vector<std::pair<char, int32_t>> g_eventWrites;

// Time lines loaded from an assembled TMLN chunk: their moments are events the time lines own and
// their names point into the image.
class TimeLineTest : public ::testing::Test {
protected:
    void TearDown() override {
        TimeLine_Shutdown();
        g_TimeLineCalls = m_savedCalls;
    }
    void Load(const std::string& timelines) {
        std::string error;
        ASSERT_TRUE(m_image.Load(".code body\n exit.i\n" + timelines, &error)) << error;
        const uint32_t base = m_image.Chunk("TMLN");
        ASSERT_NE(base, 0u);
        uint32_t size = 0;
        memcpy(&size, m_image.game.data() + base - 4, 4);
        ASSERT_TRUE(TMLN_Load(base, size)) << GameData_GetError();
    }

    TimeLineCalls m_savedCalls = g_TimeLineCalls;
    TestGameImage m_image;
};

TEST(TimeLineMomentsTest, MomentsAreKeptInStepOrderAndAStepIsAddedOnce) {
    CTimeLine timeline;
    EXPECT_EQ(timeline.AddMoment(30, 3), 0);
    EXPECT_EQ(timeline.AddMoment(10, 1), 0);
    EXPECT_EQ(timeline.AddMoment(20, 2), 1);
    const Moments ordered = {{10, Script(1)}, {20, Script(2)}, {30, Script(3)}};
    EXPECT_EQ(MomentsOf(timeline), ordered);
    EXPECT_EQ(timeline.AddMoment(20, 9), 1) << "the moment at 20 is found, not added";
    EXPECT_EQ(MomentsOf(timeline), ordered);
}

TEST_F(TimeLineTest, ClearingAMomentShiftsTheLaterActionsDownAndKeepsTheCount) {
    // (10, A) and (30, C) are events, (20, B) a script.
    struct Case {
        int32_t step;
        const char* expected; // the moments afterwards: A, B, C, or 0 for an empty action
        const char* steps;
    } cases[] = {
        {10, "BC0", "20 30 30"},
        {15, "ABC", "10 20 30"}, // no moment at 15: nothing changes
        {20, "AC0", "10 30 30"}, // a script reference is taken away, never deleted
        {30, "AB0", "10 20 30"},
        {31, "ABC", "10 20 30"},
        {5, "ABC", "10 20 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Load(".timeline tl\n.moment 10 -1\n.moment 30 -1\n");
        CTimeLine* timeline = TimeLine_Get(0);
        ASSERT_NE(timeline, nullptr);
        timeline->AddMoment(20, 2);
        const uintptr_t a = timeline->GetMomentEvent(0), b = Script(2), c3 = timeline->GetMomentEvent(2);

        timeline->ClearMoment(c.step);

        Moments expected;
        std::vector<int32_t> steps;
        for (const char* s = c.steps; *s != '\0';) {
            char* end = nullptr;
            steps.push_back(int32_t(strtol(s, &end, 10)));
            s = end;
        }
        for (size_t i = 0; i < 3; ++i) {
            const char k = c.expected[i];
            expected.emplace_back(steps[i], k == 'A' ? a : k == 'B' ? b : k == 'C' ? c3 : 0);
        }
        EXPECT_EQ(MomentsOf(*timeline), expected);
        EXPECT_EQ(timeline->GetMomentCount(), 3);
    }
}

TEST_F(TimeLineTest, ClearingATimeLineDeletesItsEventsAndLeavesScriptReferencesAlone) {
    // A script reference deleted as an event, or an event left behind, is what the sanitizers catch.
    Load(".timeline tl\n.moment 10 -1\n.moment 30 -1\n");
    CTimeLine* timeline = TimeLine_Get(0);
    timeline->AddMoment(20, 4);
    timeline->AddMoment(40, 0);
    timeline->Clear();
    EXPECT_EQ(timeline->GetMomentCount(), 0);
    EXPECT_EQ(timeline->FindMoment(20), -1);
    EXPECT_EQ(timeline->GetMomentTime(0), 0);
    timeline->AddMoment(5, 1);
    EXPECT_EQ(MomentsOf(*timeline), (Moments{{5, Script(1)}}));
}

TEST_F(TimeLineTest, AScriptPutAtAnExistingStepReplacesItsAction) {
    Load(".timeline tl\n.moment 10 -1\n.moment 30 -1\n");
    CTimeLine* timeline = TimeLine_Get(0);
    timeline->AddMoment(20, 2);
    const uintptr_t c = timeline->GetMomentEvent(2);
    EXPECT_EQ(timeline->InsertMomentIndex(10, 7), 0); // the event at 10 is deleted
    EXPECT_EQ(timeline->InsertMomentIndex(20, 8), 1);
    EXPECT_EQ(timeline->InsertMomentIndex(25, 9), 2); // no moment there: added in order
    EXPECT_EQ(MomentsOf(*timeline), (Moments{{10, Script(7)}, {20, Script(8)}, {25, Script(9)}, {30, c}}));
}

TEST_F(TimeLineTest, AddedTimeLinesAreNamedByIndexAndADeletionShiftsTheLaterOnesDown) {
    Load(".timeline tl_a\n.moment 1 -1\n.timeline tl_b\n.timeline tl_c\n.moment 3 -1\n");
    ASSERT_EQ(TimeLine_Count(), 3);
    const CTimeLine* c = TimeLine_Get(2);

    EXPECT_EQ(TimeLine_Add(), 3);
    EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");
    const CTimeLine* added = TimeLine_Get(3);
    EXPECT_EQ(added->GetMomentCount(), 0);

    EXPECT_TRUE(TimeLine_Delete(1));
    EXPECT_EQ(TimeLine_Count(), 4);
    EXPECT_EQ(TimeLine_Get(1), c);
    EXPECT_STREQ(TimeLine_GetName(1), "tl_c");
    EXPECT_EQ(TimeLine_Get(2), added);
    EXPECT_STREQ(TimeLine_GetName(2), "__newtimeline3");
    EXPECT_FALSE(TimeLine_Exists(3));
    EXPECT_STREQ(TimeLine_GetName(3), "<undefined>");
    EXPECT_EQ(TimeLine_CountLoaded(), 3);

    EXPECT_EQ(TimeLine_Add(), 4);
    EXPECT_STREQ(TimeLine_GetName(4), "__newtimeline4");

    // An image name is forgotten, never freed (the sanitizers see a bad free); an added one is freed.
    EXPECT_TRUE(TimeLine_Delete(0)); // tl_a: tl_c, __newtimeline3, empty, __newtimeline4, empty
    EXPECT_TRUE(TimeLine_Delete(1)); // __newtimeline3: tl_c, empty, __newtimeline4, empty, empty
    EXPECT_STREQ(TimeLine_GetName(0), "tl_c");
    EXPECT_STREQ(TimeLine_GetName(2), "__newtimeline4");
    for (int32_t index : {-1, 1, 3, 4, 5}) EXPECT_FALSE(TimeLine_Delete(index)) << index;
    EXPECT_EQ(TimeLine_Count(), 5);
}

TEST_F(TimeLineTest, NamesAreFoundExactlyAndEmptySlotsNever) {
    Load(".timeline tl_a\n.timeline TL_A\n.timeline tl_b\n");
    TimeLine_Delete(0); // TL_A 0, tl_b 1, slot 2 empty
    struct Case {
        const char* name;
        int32_t index;
    } cases[] = {{"TL_A", 0}, {"tl_b", 1}, {"tl_a", -1}, {"tl_", -1}, {"", -1}};
    for (const Case& c : cases) EXPECT_EQ(TimeLine_FindByName(c.name), c.index) << c.name;
    std::vector<int32_t> ids = {99};
    TimeLine_GetIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{99, 0, 1}));
    TimeLine_Shutdown();
    EXPECT_EQ(TimeLine_FindByName("TL_A"), -1);
    TimeLine_Shutdown(); // nothing left to free
    EXPECT_EQ(TimeLine_Count(), 0);
}

TEST_F(TimeLineTest, PreparationSetsTheTimeLineEventWithEachMomentsStep) {
    Load(".timeline tl_a\n.moment 10 -1\n.moment 20 body\n.timeline tl_b\n.timeline tl_c\n.moment 5 -1\n");
    TimeLine_Delete(1);
    TimeLine_Add(); // 3, deleted below: the last slots end empty and are passed over
    TimeLine_Add(); // 4, moved to 3; without moments only its object and type are set
    TimeLine_Delete(3);
    g_eventWrites.clear();
    g_TimeLineCalls = {[](int32_t v) { g_eventWrites.emplace_back('t', v); },
                       [](int32_t v) { g_eventWrites.emplace_back('s', v); },
                       [](int32_t v) { g_eventWrites.emplace_back('o', v); }};
    EXPECT_TRUE(TimeLine_PrepareAll());
    const std::vector<std::pair<char, int32_t>> expected = {
        {'o', 0}, {'t', EVENT_TYPE_TIMELINE}, {'s', 10}, {'s', 20}, {'o', 1}, {'t', EVENT_TYPE_TIMELINE},
        {'s', 5}, {'o', 3}, {'t', EVENT_TYPE_TIMELINE}};
    EXPECT_EQ(g_eventWrites, expected);
    EXPECT_EQ(EVENT_TYPE_TIMELINE, 100000);
}

} // namespace
