#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Code/Exception.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/Profiler.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Runner/Runner.h"
#include "Files/Value/ObjectPool_Trim.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RunnerState.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include "tests/support/BufferMutexProbe.h"
#include "tests/support/ErrorStateFixture.h"
#include "tests/support/TestClock.h"

namespace {

// A clock that moves by step (one microsecond unless a test says otherwise) per reading and by the
// request on a sleep, so waits are
// measured without waiting; and a trace of what the pass called, in order.
struct Fake {
    static inline int64_t now = 0;
    static inline int64_t step = 1;
    static inline std::vector<std::string> trace;
    static inline int64_t frameMicros = 0; // how long the frame takes
    static inline bool roomChangeEnds = false;
    static inline int64_t waitStart = 0; // clock when the pass fed the time sources
    static inline int64_t waitEnd = 0;   // clock when the locked part began
    static inline bool mutexFreeDuringFrame = true;

    static int64_t Clock() { return now += step; }
    static void Sleep(int64_t micros) {
        trace.push_back("sleep");
        now += micros;
    }
    static void AddTime(int64_t) {
        waitStart = now;
        trace.push_back("addTime");
    }
    static void AudioTick() {
        waitEnd = now;
        trace.push_back("audioTick");
    }
    static void DisplayResetTick() { trace.push_back("displayResetTick"); }
    static bool DisplayReset() {
        trace.push_back("displayReset");
        return true;
    }
    static bool StartFrame() {
        trace.push_back("startFrame");
        return true;
    }
    static void ProfilerBeginFrame() { trace.push_back("profilerBeginFrame"); }
    static void RunFrame() {
        trace.push_back("runFrame");
        now += frameMicros;
        mutexFreeDuringFrame = MutexFreeOnAnotherThread();
    }
    static void ProfilerEndFrame() { trace.push_back("profilerEndFrame"); }
    static void DrawVirtualKeys() { trace.push_back("drawVirtualKeys"); }
    static bool EndFrame(bool present) {
        trace.push_back(present ? "endFrame(present)" : "endFrame(hidden)");
        return true;
    }
    static bool ProcessRoomChange() {
        trace.push_back("processRoomChange");
        return roomChangeEnds;
    }
    static void ProfilerRecordFrame() { trace.push_back("profilerRecordFrame"); }
    static void DebuggerUpdate() { trace.push_back("debuggerUpdate"); }

    static bool MutexFreeOnAnotherThread() { return BufferMutexFreeOnAnotherThread(); }
};

constexpr FramePacingCalls kRecordingCalls = {
    &Fake::AddTime,         &Fake::AudioTick,          &Fake::DisplayResetTick,  &Fake::DisplayReset,
    &Fake::StartFrame,      &Fake::ProfilerBeginFrame, &Fake::RunFrame,          &Fake::ProfilerEndFrame,
    &Fake::DrawVirtualKeys, &Fake::EndFrame,           &Fake::ProcessRoomChange, &Fake::ProfilerRecordFrame,
    &Fake::DebuggerUpdate,
};

// Deleting one of these takes a millisecond of fake time.
class SlowToDelete : public QxObjectBase {
public:
    SlowToDelete() : QxObjectBase(0, 0) {}
    ~SlowToDelete() override {
        Fake::trace.push_back("trim");
        Fake::now += 1000;
    }
};

// Puts count slow objects on the free list of a kind.
void PoolSlowObjects(int32_t kind, int count) {
    for (int i = 0; i < count; ++i) {
        QxObjectBase* object = new SlowToDelete();
        object->m_pNext = g_ObjectFreeLists[kind];
        if (object->m_pNext != nullptr) object->m_pNext->m_pPrev = object;
        g_ObjectFreeLists[kind] = object;
    }
}

int ListLength(const QxObjectBase* head) {
    int n = 0;
    for (; head != nullptr; head = head->m_pNext) ++n;
    return n;
}

int Count(const std::vector<std::string>& trace, const std::string& what) {
    int n = 0;
    for (const std::string& s : trace) n += s == what;
    return n;
}

void JobRecord(void*) {
    Fake::trace.push_back("job");
    Fake::now += 5000;
}

class FramePacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Fake::now = 7000000;
        Fake::step = 1;
        Fake::trace.clear();
        Fake::frameMicros = 0;
        Fake::roomChangeEnds = false;
        TestClock_Install(&Fake::Clock, &Fake::Sleep);
        ObjectPool_FreeAll();
        m_jobManager = g_pJobManager;
        g_pJobManager = nullptr;
        m_pendingRoom = PendingRoom;
        PendingRoom = ROOM_PENDING_NONE;
        Profiler_Free();
        GameSpeed_SetFPS(0.0);
        g_FramePacingCalls = kRecordingCalls;
        FramePacing_Start();
    }
    void TearDown() override {
        ObjectPool_FreeAll();
        g_pJobManager = m_jobManager;
        PendingRoom = m_pendingRoom;
        Profiler_Free();
        GameSpeed_SetFPS(0.0);
        FramePacing_ResetCalls();
        TestClock_Remove();
        FramePacing_Start();
    }
    // The profiler set up and enabled: the next pass records.
    static void RecordProfile() {
        Profiler_Start(nullptr, 0);
        Profiler_SetEnabled(true);
    }
    // Runs a pass and answers how long it waited before its frame.
    static int64_t PassWait() {
        Fake::trace.clear();
        Run_FramePacing();
        return Fake::waitEnd - Fake::waitStart;
    }

private:
    JobManager* m_jobManager = nullptr;
    int32_t m_pendingRoom = ROOM_PENDING_NONE;
};

TEST(FramePacingBudget, WaitIsTheFrameLengthLessTheTimeSpentClampedToOneSecond) {
    struct Case {
        double fps;
        int64_t elapsed;
        int64_t wait;
    };
    const Case cases[] = {
        {30.0, 10000, 23333},
        {30.0, 40000, 0},
        {30.9, 0, 33333},
        {60.0, 0, 16666},
        {0.5, 0, 1000000},
        {0.5, 5000000, 1000000},
        {0.999, 0, 1000000},
        {1.0, 250000, 750000},
        {0.0, 0, 0},
        {-30.0, 0, 0},
        {1e306, 0, 0},
        {1e-300, 0, 1000000},
        {30.0, -5000000, 1000000},
        {30.0, INT64_MAX, 0},
        {1e7, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FramePacing_WaitBudget(c.fps, c.elapsed), c.wait) << c.fps << " " << c.elapsed;
}

TEST(FramePacingTimingMethod, OnlyZeroOneAndTwoAreStored) {
    struct Case {
        int32_t set;
        int32_t stored;
    };
    const Case cases[] = {{2, 2}, {0, 0}, {3, 0}, {-1, 0}, {1, 1}, {INT32_MAX, 1}, {2, 2}};
    FramePacing_Start();
    for (const Case& c : cases) {
        FramePacing_SetTimingMethod(c.set);
        EXPECT_EQ(g_FramePacing.timingMethod, c.stored) << c.set;
    }
    FramePacing_Start();
}

TEST_F(FramePacingTest, PassesWaitForTheGameSpeedOnlyWhileTheLimiterAndTimingMethodAllowIt) {
    struct Case {
        double fps;
        int64_t frame;
        bool limiter;
        int32_t method;
        int64_t wait;
    };
    const Case cases[] = {
        {30.0, 10000, true, TIMING_METHOD_DEFAULT, 23333},  {30.0, 40000, true, TIMING_METHOD_DEFAULT, 0},
        {0.5, 10000, true, TIMING_METHOD_DEFAULT, 1000000}, {0.0, 10000, true, TIMING_METHOD_DEFAULT, 0},
        {30.0, 10000, true, TIMING_METHOD_SLEEP, 23333},    {30.0, 10000, false, TIMING_METHOD_DEFAULT, 0},
        {30.0, 10000, true, TIMING_METHOD_NO_WAIT, 0},
    };
    for (const Case& c : cases) {
        FramePacing_Start();
        g_FramePacing.frameLimiter = c.limiter;
        FramePacing_SetTimingMethod(c.method);
        GameSpeed_SetFPS(c.fps);
        Fake::frameMicros = c.frame;
        PassWait();
        // The second pass measures from the start of a frame that took c.frame.
        const int64_t waited = PassWait();
        // A handful of clock readings lie between the measuring points.
        EXPECT_GE(waited, c.wait) << c.fps << " " << c.frame;
        EXPECT_LT(waited, c.wait + 12) << c.fps << " " << c.frame;
        if (c.wait == 0) {
            EXPECT_EQ(Count(Fake::trace, "sleep"), 0) << c.fps << " " << c.frame;
        }
    }
}

TEST_F(FramePacingTest, TheWaitMarkerOpensOnlyWhenThePassMayWait) {
    struct Case {
        bool limiter;
        int32_t method;
        int64_t marks;
    };
    const Case cases[] = {{true, TIMING_METHOD_DEFAULT, 1},
                          {false, TIMING_METHOD_DEFAULT, 0},
                          {true, TIMING_METHOD_NO_WAIT, 0}};
    for (const Case& c : cases) {
        FramePacing_Start();
        RecordProfile();
        g_FramePacing.frameLimiter = c.limiter;
        FramePacing_SetTimingMethod(c.method);
        GameSpeed_SetFPS(30.0);
        // A finished overlay frame, so that the wait's record, if any, starts the next one.
        DebugOverlay_Init();
        DebugOverlay_DrawMenuBar();
        PassWait();
        g_ProfilerEnabled = false;
        EXPECT_EQ(Profiler_GetTotals(6, 20).calls, c.marks) << c.limiter << " " << c.method;
        EXPECT_EQ(Profiler_Depth(), 0);
        // The overlay's record of the wait spans the sleep.
        int32_t count = 0;
        const DbgTimingRecord* records = DbgTiming_GetRecords(&count);
        int64_t overlayMarks = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (std::string(records[i].name) != "TimingWait") continue;
            ++overlayMarks;
            EXPECT_EQ(records[i].colour, 0xff804040u);
            EXPECT_GT(records[i].endMicros - records[i].startMicros, 33000);
            EXPECT_EQ(DbgTiming_OpenCount(), 1); // only the frame's "Total" stays open
        }
        EXPECT_EQ(overlayMarks, c.marks) << c.limiter << " " << c.method;
    }
    DebugOverlay_DrawMenuBar();
}

TEST_F(FramePacingTest, TheBudgetGoesToJobsThenToPooledObjectsAndTheRestIsSlept) {
    JobManager jobs;
    g_pJobManager = &jobs;
    jobs.AddJob(&JobRecord, nullptr, true);
    PoolSlowObjects(0, 3);
    PoolSlowObjects(4, 2);
    GameSpeed_SetFPS(30.0);
    const int64_t waited = PassWait();
    g_pJobManager = nullptr;

    // addTime, then the job (5 ms), five objects (1 ms each), then the sleep, then the frame.
    ASSERT_GE(Fake::trace.size(), 8u);
    EXPECT_EQ(Fake::trace[0], "addTime");
    EXPECT_EQ(Fake::trace[1], "job");
    for (size_t i = 2; i < 7; ++i) EXPECT_EQ(Fake::trace[i], "trim") << i;
    EXPECT_EQ(Fake::trace[7], "sleep");
    EXPECT_EQ(Count(Fake::trace, "trim"), 5);
    EXPECT_EQ(g_ObjectFreeLists[0], nullptr);
    EXPECT_EQ(g_ObjectFreeLists[4], nullptr);
    EXPECT_GE(waited, 33333);
    EXPECT_LT(waited, 33333 + 12);
}

TEST_F(FramePacingTest, TrimmingStopsWithinEightObjectsOfTheBudgetAndSleepsNothingAfter) {
    JobManager jobs;
    g_pJobManager = &jobs;
    jobs.AddJob(&JobRecord, nullptr, true);
    PoolSlowObjects(2, 100);
    GameSpeed_SetFPS(30.0);
    const int64_t waited = PassWait();
    g_pJobManager = nullptr;

    const int trimmed = Count(Fake::trace, "trim");
    // About 28 ms were left after the job: the 29th object uses them up, the next check is at 32.
    EXPECT_EQ(trimmed % 8, 0);
    EXPECT_GE(trimmed, 29);
    EXPECT_LT(trimmed, 29 + 8);
    EXPECT_EQ(Count(Fake::trace, "sleep"), 0);
    EXPECT_GE(waited, 33333);
    EXPECT_LT(waited, 33333 + 8 * 1000);
    // The rest stays pooled, headed by an object with no backward link.
    ASSERT_NE(g_ObjectFreeLists[2], nullptr);
    EXPECT_EQ(g_ObjectFreeLists[2]->m_pPrev, nullptr);
    EXPECT_EQ(ListLength(g_ObjectFreeLists[2]), 100 - trimmed);
}

TEST_F(FramePacingTest, TrimmingLeavesLaterListsAloneOnceTheTimeIsUsed) {
    PoolSlowObjects(1, 20);
    PoolSlowObjects(3, 20);
    // The check after the 8th object finds 8 ms used of 5: the trimming ends there.
    EXPECT_EQ(ObjectPool_Trim(5000), 0);
    EXPECT_EQ(Count(Fake::trace, "trim"), 8);
    EXPECT_EQ(ListLength(g_ObjectFreeLists[1]), 12);
    EXPECT_EQ(ListLength(g_ObjectFreeLists[3]), 20);
    // With time to spare every list is emptied and the budget left is returned.
    Fake::trace.clear();
    const int64_t left = ObjectPool_Trim(1000000);
    EXPECT_EQ(Count(Fake::trace, "trim"), 32);
    EXPECT_EQ(g_ObjectFreeLists[1], nullptr);
    EXPECT_EQ(g_ObjectFreeLists[3], nullptr);
    EXPECT_GT(left, 1000000 - 32000 - 12);
    EXPECT_LE(left, 1000000 - 32000);
}

TEST_F(FramePacingTest, FpsReadsZeroInTheFirstSecondAndChangesOnlyWhenASecondBegins) {
    // Start 0.3 s into a second of the runner clock; each frame takes 100 ms (no speed set).
    Fake::now += 300000;
    FramePacing_Start();
    Fake::frameMicros = 100000;
    std::vector<int32_t> seen;
    for (int i = 0; i < 25; ++i) {
        Run_FramePacing();
        seen.push_back(g_GameState.fps);
    }
    // Passes start at 0.3, 0.4, ... 0.9 s (7 frames), 1.0 s begins the next second.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(seen[i], 0) << i;
    for (int i = 7; i < 17; ++i) EXPECT_EQ(seen[i], 7) << i;
    for (int i = 17; i < 25; ++i) EXPECT_EQ(seen[i], 10) << i;
    EXPECT_EQ(g_FramePacing.passCount, 25);
}

TEST_F(FramePacingTest, AClockThatGoesBackStartsTheFrameNow) {
    GameSpeed_SetFPS(30.0);
    Fake::frameMicros = 10000;
    PassWait();
    // Five seconds back: the old frame start lies in the future.
    Fake::now -= 5000000;
    const int64_t waited = PassWait();
    EXPECT_GE(waited, 33333);
    EXPECT_LT(waited, 33333 + 12);
    EXPECT_LE(g_FramePacing.frameStartTime, Timing_NowMicros());
    // The counting second follows the clock back too.
    EXPECT_LE(g_FramePacing.secondStart, Timing_NowMicros());
}

TEST_F(FramePacingTest, OneFrameRunsInOrderUnderTheBufferMutex) {
    RecordProfile();
    PassWait();
    Profiler_SetEnabled(false);
    const std::vector<std::string> expected = {
        "addTime",           "audioTick",           "startFrame",      "profilerBeginFrame",
        "runFrame",          "profilerEndFrame",    "drawVirtualKeys", "endFrame(present)",
        "processRoomChange", "profilerRecordFrame", "debuggerUpdate"};
    EXPECT_EQ(Fake::trace, expected);
    EXPECT_FALSE(Fake::mutexFreeDuringFrame);
    EXPECT_TRUE(Fake::MutexFreeOnAnotherThread());
    EXPECT_EQ(g_FramePacing.passCount, 1);
}

// The frame's brackets cost the profiler 10 us (a clock of 5 us per reading: two readings in each
// Begin), the wait's own marker before them 1 us; the next pass waits that much longer than the
// frame's elapsed time alone would let it.
TEST_F(FramePacingTest, TheProfilersOverheadInTheLastFrameIsTakenOffTheElapsedTime) {
    GameSpeed_SetFPS(1.0);
    for (const bool profiled : {false, true}) {
        SCOPED_TRACE(profiled);
        FramePacing_Start();
        if (profiled) RecordProfile();
        g_FramePacingCalls.runFrame = [] {
            if (!g_ProfilerEnabled) return;
            Fake::step = 5;
            Profiler_Begin(PROFILER_FRAME_PHASES, PROFILER_PHASE_HANDLE_STEP);
            Fake::now += 100;
            Profiler_Begin(PROFILER_BUILTIN, 3);
            Profiler_End();
            Profiler_End();
            Fake::step = 1;
        };
        PassWait();
        const int64_t frameStart = g_FramePacing.frameStartTime;
        g_FramePacingCalls.runFrame = &Fake::RunFrame;
        Fake::frameMicros = 0;
        const int64_t waited = PassWait();
        const int64_t overhead = profiled ? 1 + 10 : 0;
        EXPECT_EQ(Profiler_LastFrameOverhead(), overhead);
        const int64_t expected = 1000000 - (g_FramePacing.lastTickTime - frameStart - overhead);
        EXPECT_GE(waited, expected);
        EXPECT_LT(waited, expected + 12);
        Profiler_Free();
    }
}

TEST_F(FramePacingTest, SuspendedFramesOnlyTickAudioAndServeTheProfilerAndDebugger) {
    g_FramePacing.framesSuspended = true;
    g_FramePacing.displayResetCountdown = 1;
    PendingRoom = 2;
    PassWait();
    PassWait();
    const std::vector<std::string> expected = {"addTime", "audioTick", "profilerRecordFrame",
                                               "debuggerUpdate"};
    EXPECT_EQ(Fake::trace, expected);
    EXPECT_EQ(g_FramePacing.displayResetCountdown, 1);
    EXPECT_EQ(g_FramePacing.passCount, 2);
}

TEST_F(FramePacingTest, EveryPassCountsOneFrameForTheMemoryManagerAlsoWhenFramesAreSuspended) {
    const uint32_t before = MemoryManager_GetFrameCount();
    PassWait();
    g_FramePacing.framesSuspended = true;
    PassWait();
    g_FramePacing.frameLimiter = false;
    PassWait();
    EXPECT_EQ(MemoryManager_GetFrameCount(), before + 3);
}

TEST_F(FramePacingTest, TheDisplayResetCountsDownOneFramePerPass) {
    struct Case {
        int32_t countdown;
        std::vector<std::string> calls; // display calls over four passes
    };
    const Case cases[] = {
        {3, {"displayResetTick", "displayResetTick", "displayReset"}},
        {1, {"displayReset"}},
        {0, {}},
    };
    for (const Case& c : cases) {
        g_FramePacing.displayResetCountdown = c.countdown;
        std::vector<std::string> calls;
        for (int pass = 0; pass < 4; ++pass) {
            PassWait();
            for (const std::string& s : Fake::trace)
                if (s.rfind("displayReset", 0) == 0) calls.push_back(s);
            // The display calls come before the frame is opened.
            if (Fake::trace[2].rfind("displayReset", 0) == 0) {
                EXPECT_EQ(Fake::trace[3], "startFrame");
            }
        }
        EXPECT_EQ(calls, c.calls) << c.countdown;
        EXPECT_EQ(g_FramePacing.displayResetCountdown, 0);
    }
}

TEST_F(FramePacingTest, AFrameIsPresentedUnlessDrawingIsOffOrAnotherRoomIsPending) {
    struct Case {
        int32_t pending;
        bool drawEvents;
        const char* endFrame;
    };
    const Case cases[] = {
        {ROOM_PENDING_NONE, true, "endFrame(present)"},
        {0, true, "endFrame(hidden)"},
        {5, true, "endFrame(hidden)"},
        {ROOM_PENDING_GAME_END, true, "endFrame(present)"},
        {ROOM_PENDING_RESTART, true, "endFrame(present)"},
        {ROOM_PENDING_NONE, false, "endFrame(hidden)"},
    };
    for (const Case& c : cases) {
        PendingRoom = c.pending;
        g_FramePacing.drawEventsEnabled = c.drawEvents;
        PassWait();
        EXPECT_EQ(Count(Fake::trace, c.endFrame), 1) << c.pending << " " << c.drawEvents;
    }
}

TEST_F(FramePacingTest, AGameEndingInTheRoomChangeReturnsAtOnceWithTheMutexReleased) {
    Fake::roomChangeEnds = true;
    PendingRoom = ROOM_PENDING_GAME_END;
    PassWait();
    EXPECT_EQ(Fake::trace.back(), "processRoomChange");
    EXPECT_EQ(Count(Fake::trace, "debuggerUpdate"), 0);
    EXPECT_TRUE(Fake::MutexFreeOnAnotherThread());
}

// Reports on standard error whether another thread could take the buffer mutex when the report of
// the escaped exception was written.
void ReportMutexState(const char*) {
    static bool reported = false;
    if (reported) return;
    reported = true;
    const char* text =
        Fake::MutexFreeOnAnotherThread() ? "buffer mutex free at report\n" : "buffer mutex held at report\n";
    if (write(STDERR_FILENO, text, strlen(text)) < 0) _exit(3);
}

void ThrowFromFrame() {
    QxMVLException e;
    RValue_SetReal(&e.m_value, 12.5);
    throw e;
}

class FramePacingErrorTest : public ErrorStateFixture {};

TEST_F(FramePacingErrorTest, AnExceptionFromTheFrameIsReportedAfterTheBufferMutexIsReleased) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Timing_InitBase();
            FramePacing_Start();
            g_FramePacingCalls = FramePacingCalls{};
            g_FramePacingCalls.runFrame = &ThrowFromFrame;
            Console_SetOutputHook(&ReportMutexState);
            Run_FramePacing();
        },
        testing::ExitedWithCode(1), "buffer mutex free at report");
}

} // namespace
