/*
 * Tests the per-frame timing records behind the debug overlay: nested begin and end calls, the
 * frame's own "Total" record, the limits on records and the frame rate taken from them. The
 * fixture puts a clock in place that the tests set by hand, so the expected times are exact. A
 * frame runs from DebugOverlay_Init, or from the first DbgTiming_Begin outside a frame, to
 * DebugOverlay_DrawMenuBar, and Records copies what it collected. The timing state is global, so
 * the fixture ends a started frame both before and after a test.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Debug/DebugOverlay.h"
#include "Platform/Timing.h"
#include "support/TestClock.h"

namespace {

// A clock that stands still until a test moves it.
struct Clock {
    // Static so that Read, which is handed over as a bare address, needs no object.
    static inline int64_t now = 0;
    static int64_t Read() { return now; }
};

struct Seen {
    std::string name;
    uint32_t colour;
    int64_t start;
    int64_t end;
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.name << " " << std::hex << s.colour << std::dec << " " << s.start << ".." << s.end;
}

std::vector<Seen> Records() {
    int32_t count = 0;
    const DbgTimingRecord* records = DbgTiming_GetRecords(&count);
    // Copies the records so that a later frame cannot change what a test compares; the name
    // becomes a string and is compared by its text, not by its pointer.
    std::vector<Seen> seen;
    for (int32_t i = 0; i < count; ++i)
        seen.push_back({records[i].name, records[i].colour, records[i].startMicros, records[i].endMicros});
    return seen;
}

class DbgTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::now = 0;
        TestClock_Install(&Clock::Read);
        // Saved before the call below, because a frame end writes this global.
        m_fpsReal = DebugOverlay_FpsReal;
        // Ends whatever frame an earlier test left started.
        DebugOverlay_DrawMenuBar();
    }
    void TearDown() override {
        // Ends the test's frame while the test clock is still installed.
        DebugOverlay_DrawMenuBar();
        DebugOverlay_FpsReal = m_fpsReal;
        TestClock_Remove();
    }
    static void At(int64_t micros) { Clock::now = micros; }

private:
    float m_fpsReal = 0.0f;
};

TEST_F(DbgTimingTest, NestedRecordsCloseInnermostFirstInsideTheFramesTotal) {
    At(100);
    DebugOverlay_Init();
    At(110);
    DbgTiming_Begin(0xff0000ff, "Update");
    At(120);
    DbgTiming_Begin(0xff00ffff, "Draw");
    At(130);
    DbgTiming_End();
    At(140);
    DbgTiming_End();
    // Both nested records are closed, which leaves just "Total" open.
    EXPECT_EQ(DbgTiming_OpenCount(), 1);
    EXPECT_EQ(DbgTiming_FrameStartMicros(), 100);
    const uint32_t counter = DebugOverlay_FrameCounter;
    At(20100);
    DebugOverlay_DrawMenuBar();
    // Records stand in the order they began, so "Draw" follows "Update" although it closed first.
    const std::vector<Seen> expected = {
        {"Total", 0xff000080, 100, 20100}, {"Update", 0xff0000ff, 110, 140}, {"Draw", 0xff00ffff, 120, 130}};
    EXPECT_EQ(Records(), expected);
    EXPECT_EQ(DbgTiming_OpenCount(), 0);
    // "Total" lasted 20,000 microseconds.
    EXPECT_EQ(DebugOverlay_FpsReal, 50.0f);
    EXPECT_EQ(DebugOverlay_FrameCounter, counter + 1);
}

TEST_F(DbgTimingTest, ARecordOutsideAFrameStartsOneFirst) {
    At(500);
    DbgTiming_Begin(0xff804040, "TimingWait");
    At(510);
    DbgTiming_End();
    EXPECT_EQ(DbgTiming_FrameStartMicros(), 500);
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(Records()[0].name, "Total");
    EXPECT_EQ(Records()[1], (Seen{"TimingWait", 0xff804040, 500, 510}));
    // The scene start that follows begins the frame again, forgetting that record.
    DebugOverlay_Init();
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].name, "Total");
}

TEST_F(DbgTimingTest, AFrameKeepsItsFirst1024RecordsAndAtMost623OpenOnes) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < 1100; ++i) n.push_back("r" + std::to_string(i));
        return n;
    }();
    DebugOverlay_Init();
    // Slot 0 holds "Total", so r0 to r1022 fill slots 1 to 1023 and the other 77 are dropped.
    for (int i = 0; i < 1100; ++i) {
        At(i);
        DbgTiming_Begin(1, names[size_t(i)].c_str());
        DbgTiming_End();
    }
    std::vector<Seen> records = Records();
    ASSERT_EQ(records.size(), 1024u);
    EXPECT_EQ(records[1023].name, "r1022");
    EXPECT_EQ(records[1023].start, 1022);
    // The End paired with the first dropped Begin closes the one record still open, "Total"; the
    // Ends after it find nothing open.
    EXPECT_EQ(records[0].end, 1023);
    EXPECT_EQ(DbgTiming_OpenCount(), 0);

    DebugOverlay_Init();
    // Without an End the open limit is met before the record limit: "Total" and r0 to r621 make
    // 623.
    for (int i = 0; i < 700; ++i) DbgTiming_Begin(2, names[size_t(i)].c_str());
    EXPECT_EQ(DbgTiming_OpenCount(), 623);
    records = Records();
    ASSERT_EQ(records.size(), 623u);
    EXPECT_EQ(records.back().name, "r621");
}

TEST_F(DbgTimingTest, AnEndWithNothingOpenDoesNothing) {
    At(10);
    DebugOverlay_Init();
    At(20);
    // With nothing nested, this End closes "Total" itself at 20; the one at 30 must leave that
    // time alone.
    DbgTiming_End();
    At(30);
    DbgTiming_End();
    EXPECT_EQ(Records(), (std::vector<Seen>{{"Total", 0xff000080, 10, 20}}));
    // Nor does it start a frame after the frame end.
    DebugOverlay_DrawMenuBar();
    At(40);
    DbgTiming_End();
    At(50);
    DbgTiming_Begin(3, "next");
    EXPECT_EQ(DbgTiming_FrameStartMicros(), 50);
}

TEST_F(DbgTimingTest, ARecordLeftOpenIsNotClosedAndKeepsItsSlotsOldEnd) {
    At(0);
    DebugOverlay_Init();
    DbgTiming_Begin(4, "a");
    At(7);
    DbgTiming_End();
    DebugOverlay_DrawMenuBar();

    At(100);
    DebugOverlay_Init();
    DbgTiming_Begin(5, "left open");
    DbgTiming_Begin(6, "inner");
    At(150);
    // The frame end closes only the top record.
    DebugOverlay_DrawMenuBar();
    const std::vector<Seen> records = Records();
    ASSERT_EQ(records.size(), 3u);
    // The second frame reuses slot 1, where "a" ended at 7, so this record shows an end before its
    // own start at 100.
    EXPECT_EQ(records[1], (Seen{"left open", 5, 100, 7}));
    EXPECT_EQ(records[2], (Seen{"inner", 6, 100, 150}));
    EXPECT_EQ(records[0].end, 7);
}

} // namespace
