/*
 * Tests the time base, the sleeps, the tick clock and the frame pacing of GameSpeed. Most tests
 * run on a fake clock installed by the fixture, where time passes only through readings and sleeps
 * or when a test adds to it, so results can be checked to the microsecond. As a reading itself
 * costs a tick, many expected values add or subtract kTick. The real-clock tests check only lower
 * bounds or tolerances.
 */
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/TickClock.h"
#include "Platform/Timing.h"
#include "support/TestClock.h"

namespace {

// A clock that moves only when read (by kTick, as a real clock moves between two readings) or
// when slept on (by the request plus a configurable oversleep).
struct FakeTime {
    static constexpr int64_t kTick = 3;
    // Not reset between tests, so fake time keeps growing over the whole run; tests compare
    // differences or start from a new base.
    static inline int64_t now = 1000000000;
    static inline int64_t oversleep = 0;
    static inline int64_t reads = 0;
    static inline std::vector<int64_t> sleeps;

    static int64_t Clock() {
        ++reads;
        now += kTick;
        return now;
    }
    static void Sleep(int64_t micros) {
        sleeps.push_back(micros);
        now += micros + oversleep;
    }
};

class TimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the counters are cleared, so that readings or sleeps made during the
        // installation are not counted.
        TestClock_Install(&FakeTime::Clock, &FakeTime::Sleep);
        FakeTime::oversleep = 0;
        FakeTime::reads = 0;
        FakeTime::sleeps.clear();
    }
    void TearDown() override { TestClock_Remove(); }
    // Fake time that passed during one precise sleep.
    static int64_t TimePreciseSleep(int64_t micros) {
        // Reads the variable, not Clock(), so measuring adds no tick of its own.
        int64_t start = FakeTime::now;
        Timing_Sleep(micros, true);
        return FakeTime::now - start;
    }
};

TEST_F(TimingTest, NowCountsFromTheBaseAndEachInitStartsANewOne) {
    int64_t base = FakeTime::now;
    EXPECT_EQ(Timing_GetStartTime(), base);
    FakeTime::now += 5000;
    // The reading moves the clock too, which gives 5003 since the base.
    EXPECT_EQ(Timing_NowMicros(), 5000 + FakeTime::kTick);
    Timing_InitBase();
    EXPECT_EQ(Timing_NowMicros(), FakeTime::kTick);
    EXPECT_GT(Timing_GetStartTime(), base);
}

TEST_F(TimingTest, ZeroOrNegativeSleepReturnsWithoutSleepingOrReadingTheClock) {
    // INT64_MIN is included because it overflows when negated or reduced.
    for (int64_t micros : {int64_t(0), int64_t(-1), INT64_MIN}) {
        for (bool precise : {false, true}) {
            Timing_Sleep(micros, precise);
            Timing_SleepForward(micros, precise);
        }
    }
    EXPECT_TRUE(FakeTime::sleeps.empty());
    EXPECT_EQ(FakeTime::reads, 0);
}

TEST_F(TimingTest, CoarseSleepIsOneSystemSleepCappedAtThreeSeconds) {
    struct Case {
        int64_t requested;
        int64_t slept;
    };
    const Case cases[] = {
        {1, 1}, {250, 250}, {50000, 50000}, {3000000, 3000000}, {5000000, 3000000}, {INT64_MAX, 3000000}};
    for (const Case& c : cases) {
        FakeTime::sleeps.clear();
        Timing_SleepForward(c.requested, false);
        // The list must hold exactly one entry, so a request for 5000000 sleeps 3000000 and
        // returns. A caller that wants more has to call again.
        EXPECT_EQ(FakeTime::sleeps, std::vector<int64_t>{c.slept}) << c.requested;
    }
}

TEST_F(TimingTest, PreciseSleepBelowOneMillisecondOnlySpins) {
    int64_t passed = TimePreciseSleep(500);
    EXPECT_TRUE(FakeTime::sleeps.empty());
    EXPECT_GE(passed, 500);
    // Two ticks of slack: one for an opening reading, and less than one for overshooting the
    // target on the last.
    EXPECT_LT(passed, 500 + 2 * FakeTime::kTick);
}

TEST_F(TimingTest, PreciseSleepStepsInMillisecondsAndEndsWithinAClockTick) {
    // Each system sleep oversleeps by 170 us; the loop subtracts what really passed.
    FakeTime::oversleep = 170;
    int64_t passed = TimePreciseSleep(5000);
    ASSERT_FALSE(FakeTime::sleeps.empty());
    for (int64_t s : FakeTime::sleeps) EXPECT_EQ(s, 1000);
    // Each sleep really takes 1170 us. Four take 4680 and leave about 320 to spin; a fifth would
    // end at 5850, far beyond the limit of 5006.
    EXPECT_LT(FakeTime::sleeps.size(), 5u);
    EXPECT_GE(passed, 5000);
    EXPECT_LT(passed, 5000 + 2 * FakeTime::kTick);
}

TEST_F(TimingTest, PreciseSleepIsCappedAtThreeSeconds) {
    int64_t passed = TimePreciseSleep(5000000);
    EXPECT_GE(passed, 3000000);
    EXPECT_LT(passed, 3000000 + 2 * FakeTime::kTick);
}

TEST(TimingRealClock, PreciseSleepOfFiveMillisecondsLastsAtLeastThat) {
    Timing_InitBase();
    int64_t start = Timing_NowMicros();
    Timing_SleepForward(5000, true);
    // Only a lower bound, since a real system may return late.
    EXPECT_GE(Timing_NowMicros() - start, 5000);
}

// Under a test's clock a tick is that clock's microsecond, whether or not the counter was measured.
TEST_F(TimingTest, UnderATestClockTicksAreTheClocksOwnMicroseconds) {
    TickClock_Calibrate();
    EXPECT_FALSE(g_TickScale.counter);
    Timing_InitBase();
    const int64_t ticks = TickClock_Now();
    EXPECT_EQ(ticks, Timing_NowMicros() - FakeTime::kTick); // the clock moved on by one read
    EXPECT_EQ(TickClock_Micros(ticks), ticks);
    // A reading from 40 ticks earlier converts on the same scale, as a stored timestamp would.
    EXPECT_EQ(TickClock_Micros(ticks - 40), ticks - 40);
    EXPECT_EQ(TickClock_Length(40), 40);
}

// With the system clock, a tick reading's microseconds fall between the runner-clock readings taken
// around it (to within the rounding of each and the measured rate's error, which grows with the time
// since the calibration: a few parts in a hundred thousand, allowed ten), and a length converts at the
// same rate as a difference of readings.
TEST(TimingRealClock, TickReadingsLieOnTheRunnerClocksTimeline) {
    TickClock_Calibrate();
    Timing_InitBase();
    for (int i = 0; i < 3; ++i) {
        const int64_t before = Timing_NowMicros();
        const int64_t ticks = TickClock_Now();
        const int64_t after = Timing_NowMicros();
        const int64_t micros = TickClock_Micros(ticks);
        // One part in 10000 of the time since the calibration: 50000 us allow an error of 5.
        // Without the counter no rate was measured, so nothing is allowed.
        const int64_t rateError = g_TickScale.counter ? (after - g_TickScale.baseMicros) / 10000 : 0;
        EXPECT_GE(micros, before - 2 - rateError);
        EXPECT_LE(micros, after + 2 + rateError);
        const int64_t later = TickClock_Now();
        // Each conversion rounds by itself, so the difference of two may be one microsecond off
        // the converted length.
        EXPECT_LE(TickClock_Length(later - ticks), TickClock_Micros(later) - micros + 1);
        EXPECT_GE(TickClock_Length(later - ticks), TickClock_Micros(later) - micros - 1);
        // Lets time pass between rounds, so an error in the rate has room to grow and show.
        Timing_SleepForward(1000, false);
    }
}

class GameSpeedTest : public TimingTest {
protected:
    GameSpeed m_speed;
};

TEST_F(GameSpeedTest, WithASpeedSetDeadlinesAdvanceByWholeFramesWhateverTheClockDoes) {
    GameSpeed_SetFPS(&m_speed, 60.0);
    int64_t previous = m_speed.frameDeadline.load();
    // Setting a speed puts the deadline at the current time; the tick taken off is the one this
    // check's own reading adds.
    EXPECT_EQ(previous, Timing_NowMicros() - FakeTime::kTick);
    // A delay of 40000 us is longer than two frames, yet the step stays 1000000 / 60 cut to 16666.
    // Lateness is neither skipped nor added to the deadline.
    for (int64_t late : {0, 40000, 3}) {
        FakeTime::now += late;
        GameSpeed_AdvanceFrame(&m_speed);
        int64_t deadline = m_speed.frameDeadline.load();
        EXPECT_EQ(deadline - previous, 16666);
        EXPECT_EQ(m_speed.lastFrameStep.load(), 16666);
        previous = deadline;
    }
    EXPECT_EQ(m_speed.totalElapsed.load(), 3 * 16666);
    EXPECT_DOUBLE_EQ(GameSpeed_GetFPS(&m_speed), 60.0);
}

TEST_F(GameSpeedTest, WithoutASpeedTheRateIsMeasuredFromTheFrameSteps) {
    GameSpeed_Reset(&m_speed);
    EXPECT_DOUBLE_EQ(GameSpeed_GetFPS(&m_speed), 30.0);
    // The first frame only gives the later steps a point to be measured from.
    GameSpeed_AdvanceFrame(&m_speed);
    for (int i = 0; i < 3; ++i) {
        // AdvanceFrame's own reading adds the tick back: 19997 + 3 = 20000 us, or 50 frames a
        // second. GetFPS must not read the clock, or the next step would come out longer.
        FakeTime::now += 20000 - FakeTime::kTick;
        GameSpeed_AdvanceFrame(&m_speed);
        EXPECT_EQ(m_speed.lastFrameStep.load(), 20000);
        EXPECT_DOUBLE_EQ(GameSpeed_GetFPS(&m_speed), 50.0);
    }
}

TEST_F(GameSpeedTest, PausedFramesAreNotAddedToTheTotal) {
    GameSpeed_SetFPS(&m_speed, 50.0);
    GameSpeed_AdvanceFrame(&m_speed);
    EXPECT_EQ(m_speed.totalElapsed.load(), 20000);
    m_speed.paused.store(true);
    GameSpeed_AdvanceFrame(&m_speed);
    GameSpeed_AdvanceFrame(&m_speed);
    EXPECT_EQ(m_speed.totalElapsed.load(), 20000);
    m_speed.paused.store(false);
    GameSpeed_AdvanceFrame(&m_speed);
    // The frame after the pause adds just its own 20000; the two paused ones are not made up for.
    EXPECT_EQ(m_speed.totalElapsed.load(), 40000);
}

TEST_F(GameSpeedTest, SettingTheSpeedRestartsTheTiming) {
    GameSpeed_SetFPS(&m_speed, 50.0);
    GameSpeed_AdvanceFrame(&m_speed);
    // Left paused on purpose, to show that setting a speed also clears the pause.
    m_speed.paused.store(true);

    GameSpeed_SetFPS(&m_speed, 25.0);
    EXPECT_EQ(m_speed.totalElapsed.load(), 0);
    EXPECT_FALSE(m_speed.paused.load());
    EXPECT_EQ(m_speed.lastFrameStep.load(), 0);
    EXPECT_EQ(m_speed.frameDeadline.load(), Timing_NowMicros() - FakeTime::kTick);

    // A speed of zero leaves no deadline and no step, so the rate falls back to 30.
    GameSpeed_SetFPS(&m_speed, 0.0);
    EXPECT_EQ(m_speed.frameDeadline.load(), 0);
    EXPECT_DOUBLE_EQ(GameSpeed_GetFPS(&m_speed), 30.0);
}

TEST_F(GameSpeedTest, ATinySpeedKeepsTheDeadlineMovingForwardWithoutOverflow) {
    // At 1e-300 a frame length is far beyond int64_t, and at 4.9e-324 the division gives infinity.
    // At 1e-12 one frame of 1e18 us fits, but ten added together do not.
    for (double fps : {1e-300, 1e-12, 4.9e-324}) {
        GameSpeed_SetFPS(&m_speed, fps);
        int64_t previous = m_speed.frameDeadline.load();
        for (int i = 0; i < 20000; ++i) {
            GameSpeed_AdvanceFrame(&m_speed);
            int64_t deadline = m_speed.frameDeadline.load();
            // Equal is accepted, because a deadline that has reached its limit can only stay
            // there.
            ASSERT_GE(deadline, previous) << fps;
            previous = deadline;
        }
    }
}

TEST_F(GameSpeedTest, NonFiniteAndNonPositiveSpeedsMeanNoFixedSpeed) {
    const double cases[] = {0.0,
                            -0.0,
                            -5.0,
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN()};
    for (double fps : cases) {
        // A valid speed and a frame come first in each round, so anything left over from them
        // would show in the checks below.
        GameSpeed_SetFPS(&m_speed, 60.0);
        GameSpeed_AdvanceFrame(&m_speed);
        GameSpeed_SetFPS(&m_speed, fps);
        EXPECT_EQ(m_speed.fps.load(), 0.0) << fps;
        EXPECT_EQ(m_speed.frameDeadline.load(), 0) << fps;
        EXPECT_DOUBLE_EQ(GameSpeed_GetFPS(&m_speed), 30.0) << fps;
        // Without a speed the deadline follows the clock, so the step is the time between frames.
        GameSpeed_AdvanceFrame(&m_speed);
        FakeTime::now += 25000 - FakeTime::kTick;
        GameSpeed_AdvanceFrame(&m_speed);
        EXPECT_EQ(m_speed.lastFrameStep.load(), 25000) << fps;
        EXPECT_DOUBLE_EQ(GameSpeed_GetFPS(&m_speed), 40.0) << fps;
    }
}

TEST_F(GameSpeedTest, FrameLengthsAreTruncatedToWholeMicroseconds) {
    struct Case {
        double fps;
        int64_t step;
    };
    // The fraction is dropped: 1000000 / 7 gives 142857. At 3000000 frames a second the length
    // becomes 0, so neither the deadline nor the total moves.
    const Case cases[] = {{30.0, 33333},  {60.0, 16666},  {0.5, 2000000},
                          {1000000.0, 1}, {3000000.0, 0}, {7.0, 142857}};
    for (const Case& c : cases) {
        GameSpeed_SetFPS(&m_speed, c.fps);
        int64_t start = m_speed.frameDeadline.load();
        GameSpeed_AdvanceFrame(&m_speed);
        GameSpeed_AdvanceFrame(&m_speed);
        EXPECT_EQ(m_speed.lastFrameStep.load(), c.step) << c.fps;
        EXPECT_EQ(m_speed.frameDeadline.load() - start, 2 * c.step) << c.fps;
        EXPECT_EQ(m_speed.totalElapsed.load(), 2 * c.step) << c.fps;
    }
}

TEST(GameSpeedGlobal, TheProcessWideObjectServesTheShortForms) {
    GameSpeed_SetFPS(60.0);
    EXPECT_DOUBLE_EQ(GameSpeed_GetFPS(), 60.0);
    GameSpeed_AdvanceFrame();
    EXPECT_EQ(g_GameSpeed.lastFrameStep.load(), 16666);
    // The global object outlives this test, so it is put back to having no speed.
    GameSpeed_SetFPS(0.0);
    GameSpeed_Reset();
    EXPECT_DOUBLE_EQ(GameSpeed_GetFPS(), 30.0);
}

} // namespace
