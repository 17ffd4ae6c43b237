/*
 * Runs the TimeSource_* functions against a loaded game and checks when callbacks fire, what they
 * are given and what stays behind. The fixture builds one script method whose native function is
 * Record; tests create sources around it, start them, and move time with Step, which feeds both
 * clocks and ticks. Record appends what it received to g_calls and runs g_inside, through which a
 * test acts from within a running callback. Both are globals, so SetUp clears them and tests that
 * loop over cases clear g_calls again. A created source does nothing until it is started, which is
 * why most tests go through MakeStarted.
 */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/TimeSource.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/CWeakRef.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Global.h"
#include "support/AliveWatch.h"
#include "support/CollectorGame.h"
#include "support/ErrorStateFixture.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace time_source_test {

// Second-based sources store their times in microseconds, so Step(kSecond / 4) adds 250000 to one
// driven by the wall clock. Frame-based sources store plain frame counts in the same fields.
constexpr int64_t kSecond = 1000000;

// What the callbacks saw, in order.
struct Call {
    int32_t tag; // the first argument, or -1 without arguments
    // Both pointers are only compared with g_GlobalObject, not followed, so a record stays usable
    // after the objects of the call have gone.
    QxObjectBase* self;
    QxObjectBase* other;
    std::vector<double> args;
};
std::vector<Call> g_calls;
// Run inside every callback, after it is recorded (tag as above).
std::function<void(int32_t tag)> g_inside;

// The order inside matters: the tag is read first because g_inside needs it, and the full
// arguments are read last so that damage done by g_inside would show. Arguments are taken as plain
// numbers through val, so tests must pass arrays of reals.
RValue& Record(CInstance* self, CInstance* other, RValue& result, int32_t argc, RValue** args) {
    Call call{-1, reinterpret_cast<QxObjectBase*>(self), reinterpret_cast<QxObjectBase*>(other), {}};
    // Without arguments the tag stays -1, which is how calls made by TimeSource_CallLater appear
    // in Tags().
    if (argc > 0) call.tag = static_cast<int32_t>(args[0]->val);
    if (g_inside) g_inside(call.tag);
    // Read after the inside work: the arguments must outlive whatever the callback did to its source.
    for (int32_t i = 0; i < argc; ++i) call.args.push_back(args[i]->val);
    // The call joins g_calls only after g_inside has returned, so an inside function that looks at
    // g_calls finds just the earlier calls.
    g_calls.push_back(call);
    return result;
}

// The callback for the error test: it raises a script error with a fixed text and records nothing,
// so g_calls is left alone.
RValue& Raise(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    QxError("callback failed");
    return result;
}

// Gives each test a loaded game with a working collector and one callable method, and demands at
// the end that the object table is empty. Any reference a source fails to give back therefore
// fails the test that made it.
class TimeSourceTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        // The base fixture comes first here and last in TearDown, so that the error state it
        // manages encloses the whole life of the game.
        ErrorStateFixture::SetUp();
        LoadedGame(true);
        CollectorGame_ForgetLeftovers();
        GameRunning = false;
        // Several tests call GC_Collect and judge lifetimes by its result, so collection has to be
        // on whatever an earlier test left.
        GC_SetEnabled(true);
        CollectorGame_Load(16, false);
        // Step overwrites the global delta, so the value from before the test is kept for TearDown
        // to put back.
        m_savedDelta = g_GameState.deltaTime;
        g_calls.clear();
        g_inside = nullptr;
        RValue_NewScriptRef(&m_method);
        // With a native function set, invoking the script method runs Record directly and no
        // compiled script is needed.
        static_cast<CScriptRef*>(m_method.pObj)->m_pNativeObjectFunction = Record;
        // Held by the test as a script variable would hold it.
        g_GlobalObject->AddRValue("tMethod", &m_method, 0);
    }
    // Order counts here. g_inside is dropped first since it may hold references to locals of the
    // finished test body. The sources are freed before the collector shuts down because they keep
    // callbacks and argument copies alive, which would otherwise still be in the object table at
    // the final count.
    void TearDown() override {
        g_inside = nullptr;
        TimeSource_FreeAll();
        g_GameState.deltaTime = m_savedDelta;
        g_bHeadless = false; // a headless run skips the final collection
        CollectorGame_Shutdown();
        EXPECT_EQ(g_ObjectTable.m_count, 0) << "objects left after the shutdown steps";
        ErrorStateFixture::TearDown();
    }

    // A source under parent calling the recorder with its tag as the only argument.
    int32_t Make(int32_t parent, double period, int32_t units, int64_t reps = 1, int32_t expiry = 1,
                 int32_t tag = 0) {
        RValue args = Args({double(tag)});
        // Mind the parameter order: the helper takes period before units, as tests read best,
        // while TimeSource_Create takes units second and the period last.
        const int32_t index = TimeSource_Create(parent, units, &m_method, &args, reps, expiry, period);
        return index;
    }
    int32_t MakeStarted(int32_t parent, double period, int32_t units, int64_t reps = 1, int32_t expiry = 1,
                        int32_t tag = 0) {
        // Starting is a separate step because creation leaves a source in the initial state, where
        // ticks do not advance it.
        const int32_t index = Make(parent, period, units, reps, expiry, tag);
        TimeSource_Start(index);
        return index;
    }
    // A script array of numbers, kept alive by the test's global object.
    RValue Args(const std::vector<double>& values) {
        RValue v;
        v.pArray = Array_Create();
        v.flags = 0;
        v.kind = VALUE_ARRAY;
        for (size_t i = 0; i < values.size(); ++i) {
            RValue element = Real(values[i]);
            Array_SetElement(&v, &element, nullptr, int32_t(i));
        }
        // Each array gets its own variable, tArgs0, tArgs1 and so on, so a later call does not
        // replace and release an earlier array. Make also comes through here, so the numbers count
        // its arrays too.
        g_GlobalObject->AddRValue(("tArgs" + std::to_string(m_argsMade++)).c_str(), &v, 0);
        return v;
    }
    // One step: wall-clock time fed by frame pacing, then the frame's tick with delta_time.
    static void Step(int64_t wall, int64_t delta = 0) {
        // Wall time has to be added before the tick, since the tick is what hands the pending
        // amount to the sources and leaves it at zero. Frame-based call-laters advance by one per
        // step even when both amounts are zero.
        TimeSource_AddWallClock(wall);
        g_GameState.deltaTime = delta;
        TimeSource_Tick();
    }
    // Counts calls by tag, for tests in which several sources fire through the same recorder.
    static int64_t CountTag(int32_t tag) {
        int64_t n = 0;
        for (const Call& c : g_calls) n += c.tag == tag ? 1 : 0;
        return n;
    }
    // Keeps the order of the calls, so a comparison with a list checks sequence as well as number.
    static std::vector<int32_t> Tags() {
        std::vector<int32_t> tags;
        for (const Call& c : g_calls) tags.push_back(c.tag);
        return tags;
    }
    // The downcast is unchecked, so the index must name a source made by TimeSource_Create. The
    // global root is a plain CTimeSource, and call-laters cannot be found by index; tests reach
    // those through the children of their root.
    static CConfigurableTimeSource* Source(int32_t index) {
        return static_cast<CConfigurableTimeSource*>(TimeSource_Lookup(index));
    }

    RValue m_method;
    int64_t m_savedDelta = 0;
    // Starts at zero for each test because gtest builds a new fixture object per test, which lets
    // a test count on its first array being tArgs0.
    int32_t m_argsMade = 0;
};

// Three quarter seconds give 750000 of 1000000 and nothing fires; the fourth reaches the period
// exactly, which is already enough.
TEST_F(TimeSourceTest, ASecondBasedSourceFiresOnceAPeriodHasAccumulatedAndCarriesTheOvershoot) {
    const int32_t s = MakeStarted(TIME_SOURCE_GLOBAL_INDEX, 1.0, TIME_SOURCE_SECONDS, -1);
    for (int i = 0; i < 3; ++i) Step(kSecond / 4);
    EXPECT_TRUE(g_calls.empty());
    Step(kSecond / 4);
    EXPECT_EQ(g_calls.size(), 1u) << "the step in which one second has accumulated";
    // Elapsed is 0 before this step and 3500000 in it. Three periods fit, but one callback runs
    // and 500000 is kept, not 2500000, so the missed periods are dropped and half a second
    // remains.
    Step(3 * kSecond + kSecond / 2);
    EXPECT_EQ(g_calls.size(), 2u) << "a long gap fires once";
    EXPECT_DOUBLE_EQ(TimeSource_GetTimeRemaining(s), 0.5);
    EXPECT_EQ(Source(s)->m_elapsed, kSecond / 2);
}

// A period of 2.5 becomes 2 and fires in steps 2, 4 and 6, while 0.3 would truncate to 0 and is
// raised to 1, which fires in each step. NaN takes the same path as a period that is too low. A
// null warning means that the consoles must stay silent.
TEST_F(TimeSourceTest, FrameBasedPeriodsAreTruncatedOrClippedWithTheirWarning) {
    const struct {
        double period;
        const char* warning;
        std::vector<int32_t> firingSteps;
    } cases[] = {
        {2.5,
         "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n",
         {2, 4, 6}},
        {0.3,
         "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n",
         {1, 2, 3, 4, 5, 6}},
        {NAN,
         "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n",
         {1, 2, 3, 4, 5, 6}},
        {3.0, nullptr, {3, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        g_calls.clear();
        // Made anew for each case so that the text compared is that of this one creation.
        RecordingConsoles consoles;
        const int32_t s = MakeStarted(TIME_SOURCE_GAME_INDEX, c.period, TIME_SOURCE_FRAMES, -1);
        EXPECT_EQ(consoles.Text(), c.warning != nullptr ? c.warning : "");
        std::vector<int32_t> fired;
        for (int32_t step = 1; step <= 6; ++step) {
            const size_t before = g_calls.size();
            // The delta of 16666 plays no part in the count: a frame-based source moves by one per
            // tick.
            Step(0, kSecond / 60);
            if (g_calls.size() > before) fired.push_back(step);
        }
        EXPECT_EQ(fired, c.firingSteps);
        // The source repeats without end, so it must go before the next case or its firings would
        // be mixed into that case's steps.
        TimeSource_Destroy(s);
    }
}

TEST_F(TimeSourceTest, SecondBasedPeriodsAreClippedOrSaturatedBeforeTheIntegerConversion) {
    const char* kLow =
        "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n";
    const struct {
        double period;
        int32_t units;
        const char* warning;
        int64_t stored;
    } cases[] = {
        {1e-7, TIME_SOURCE_SECONDS, kLow, 1},
        {-5.0, TIME_SOURCE_SECONDS, kLow, 1},
        {NAN, TIME_SOURCE_SECONDS, kLow, 1},
        {-INFINITY, TIME_SOURCE_SECONDS, kLow, 1},
        {1e-6, TIME_SOURCE_SECONDS, "", 1},
        {2.5, TIME_SOURCE_SECONDS, "", 2500000},
        {1e300, TIME_SOURCE_SECONDS, "", TIME_SOURCE_PERIOD_MAX},
        {INFINITY, TIME_SOURCE_SECONDS, "", TIME_SOURCE_PERIOD_MAX},
        {1e300, TIME_SOURCE_FRAMES, "", TIME_SOURCE_PERIOD_MAX},
        {INFINITY, TIME_SOURCE_FRAMES, "", TIME_SOURCE_PERIOD_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        RecordingConsoles consoles;
        const int32_t s = Make(TIME_SOURCE_GLOBAL_INDEX, c.period, c.units);
        // Asserted, not expected, because the lines below look the source up and read through the
        // pointer.
        ASSERT_GE(s, 0);
        EXPECT_EQ(consoles.Text(), c.warning);
        EXPECT_EQ(Source(s)->m_period, c.stored);
        TimeSource_Destroy(s);
    }
    // This is 2^63 - 1024, the largest double below 2^63. INT64_MAX itself has no exact double and
    // would round up to 2^63, which no longer fits in an int64_t.
    EXPECT_EQ(TIME_SOURCE_PERIOD_MAX, 9223372036854774784LL);
}

// A repetition count of -1 means endless, and the remaining count keeps answering -1 however many
// periods complete.
TEST_F(TimeSourceTest, EndlessSourcesNeverStopAndCountedOnesStopAfterTheirLastRepetition) {
    const int32_t endless = MakeStarted(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES, -1, 1, 1);
    const int32_t three = MakeStarted(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES, 3, 1, 3);
    for (int i = 0; i < 5; ++i) Step(0, 1000);
    EXPECT_EQ(TimeSource_GetRepsRemaining(endless), -1);
    EXPECT_EQ(TimeSource_GetRepsCompleted(endless), 5);
    EXPECT_EQ(TimeSource_GetState(endless), TIME_SOURCE_ACTIVE);

    EXPECT_EQ(TimeSource_GetRepsCompleted(three), 3);
    EXPECT_EQ(TimeSource_GetRepsRemaining(three), 0);
    EXPECT_EQ(TimeSource_GetState(three), TIME_SOURCE_STOPPED);
    // The finished source reports no time to go; its elapsed time is kept at the period and not
    // set back to zero.
    EXPECT_EQ(TimeSource_GetTimeRemaining(three), 0.0);
    EXPECT_EQ(CountTag(3), 3);

    // Starting a stopped source refills the remaining repetitions to three but does not clear the
    // completed count, which therefore runs on from 3 to 6.
    TimeSource_Start(three);
    g_calls.clear();
    for (int i = 0; i < 5; ++i) Step(0, 1000);
    EXPECT_EQ(CountTag(3), 3) << "started over with three repetitions";
    EXPECT_EQ(TimeSource_GetRepsCompleted(three), 6);
}

// Counters and state are brought up to date before the callback runs, so the last repetition
// already sees itself completed and stopped. Were the state written after the callback returned,
// it would overwrite the restart made inside.
TEST_F(TimeSourceTest, ACallbackSeesTheNewCountsAndStateAndMayStartItsSourceAgain) {
    const int32_t s = MakeStarted(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES, 1);
    int64_t completed = 0, remaining = 0;
    int32_t state = -1;
    // Allows one restart: the first callback finds 1 and starts the source, the second finds 0 and
    // leaves it stopped. That gives two calls in all, and the third step adds none.
    int32_t restarts = 1;
    g_inside = [&](int32_t) {
        completed = TimeSource_GetRepsCompleted(s);
        remaining = TimeSource_GetRepsRemaining(s);
        state = TimeSource_GetState(s);
        if (restarts-- > 0) TimeSource_Start(s);
    };
    Step(0, 1000);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(state, TIME_SOURCE_STOPPED);
    EXPECT_EQ(TimeSource_GetState(s), TIME_SOURCE_ACTIVE) << "the start from the callback holds";
    Step(0, 1000);
    EXPECT_EQ(g_calls.size(), 2u);
    Step(0, 1000);
    EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(TimeSourceTest, ANearestExpiryFiresInTheStepClosestToItsExpiryPoint) {
    // Steps of 0.1 s after a first step of `first`: the fifth step leaves `first` - 0.56 s + 0.04 s
    // of the period to go.
    const struct {
        int32_t expiry;
        int64_t first;
        int32_t firingStep;
        int64_t elapsedAfter;
    } cases[] = {
        {TIME_SOURCE_EXPIRE_NEAREST, 560000, 5, -40000}, // 0.4 of a step remaining: now
        {TIME_SOURCE_EXPIRE_NEAREST, 540000, 6, 40000},  // 0.6 remaining: the next step
        {TIME_SOURCE_EXPIRE_AFTER, 560000, 6, 60000},    // always the full period
    };
    // With a first step of 560000 the fifth step reaches 960000, leaving 40000, or 0.4 of a 100000
    // step, so nearest expiry fires there. With 540000 it reaches 940000, and the 60000 left is
    // 0.6 of a step, so it waits for the sixth.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        g_calls.clear();
        const int32_t s = MakeStarted(TIME_SOURCE_GLOBAL_INDEX, 1.0, TIME_SOURCE_SECONDS, -1, c.expiry);
        // The loop ends at the first firing so that the elapsed time below is read straight after
        // it, before another step can add to it.
        int32_t fired = 0;
        for (int32_t step = 1; step <= 6 && fired == 0; ++step) {
            Step(step == 1 ? c.first : 100000);
            if (!g_calls.empty()) fired = step;
        }
        EXPECT_EQ(fired, c.firingStep);
        // What is carried over is elapsed minus period, and firing early makes it negative: 960000
        // - 1000000 = -40000. The next period is longer by that amount, so early firings do not
        // add up to a drift.
        EXPECT_EQ(Source(s)->m_elapsed, c.elapsedAfter);
        TimeSource_Destroy(s);
    }
}

// One source is prepared for each state and place. The period of 5 frames is long enough that the
// single step fires nothing and changes no state by itself.
TEST_F(TimeSourceTest, PausingAndResumingTheGameSourceTouchesOnlyActiveAndPausedSources) {
    const int32_t active = MakeStarted(TIME_SOURCE_GAME_INDEX, 5, TIME_SOURCE_FRAMES);
    const int32_t child = MakeStarted(active, 5, TIME_SOURCE_FRAMES);
    const int32_t initial = Make(TIME_SOURCE_GAME_INDEX, 5, TIME_SOURCE_FRAMES);
    const int32_t stopped = MakeStarted(TIME_SOURCE_GAME_INDEX, 5, TIME_SOURCE_FRAMES);
    TimeSource_Stop(stopped);
    const int32_t elsewhere = MakeStarted(TIME_SOURCE_GLOBAL_INDEX, 5, TIME_SOURCE_FRAMES);

    // The numbers in the lists below are 0 for initial, 1 for active, 2 for paused and 3 for
    // stopped.
    auto states = [&] {
        return std::vector<int32_t>{TimeSource_GetState(TIME_SOURCE_GAME_INDEX),
                                    TimeSource_GetState(active),
                                    TimeSource_GetState(child),
                                    TimeSource_GetState(initial),
                                    TimeSource_GetState(stopped),
                                    TimeSource_GetState(elsewhere)};
    };
    TimeSource_Pause(TIME_SOURCE_GAME_INDEX);
    EXPECT_EQ(states(), (std::vector<int32_t>{2, 2, 2, 0, 3, 1}));
    Step(0, 1000);
    EXPECT_EQ(Source(active)->m_elapsed, 0) << "paused sources do not advance";
    // Its parent is the global source, outside the paused tree, so it still counts the frame.
    EXPECT_EQ(Source(elsewhere)->m_elapsed, 1);
    TimeSource_Resume(TIME_SOURCE_GAME_INDEX);
    EXPECT_EQ(states(), (std::vector<int32_t>{1, 1, 1, 0, 3, 1}));
}

// Being active is not enough to advance: a source moves only when its parent passes the tick on.
// The cases repeat this for the built-in game source and for a created parent, in both units and
// both kinds of expiry.
TEST_F(TimeSourceTest, AChildStartedUnderAPausedParentWaitsForTheParentsResume) {
    struct Case {
        const char* name;
        bool underGame; // the parent is the game source, else a source made under the global one
        int32_t units;
        double period; // two steps
        int32_t expiry;
    };
    const Case cases[] = {
        {"game source, frames", true, TIME_SOURCE_FRAMES, 2, TIME_SOURCE_EXPIRE_AFTER},
        {"game source, seconds", true, TIME_SOURCE_SECONDS, 0.5, TIME_SOURCE_EXPIRE_AFTER},
        {"made source, frames", false, TIME_SOURCE_FRAMES, 2, TIME_SOURCE_EXPIRE_AFTER},
        {"made source, seconds", false, TIME_SOURCE_SECONDS, 0.5, TIME_SOURCE_EXPIRE_AFTER},
        {"made source, nearest expiry", false, TIME_SOURCE_SECONDS, 0.5, TIME_SOURCE_EXPIRE_NEAREST},
    };
    // Two steps make one period in both units: 2 frames, or 2 * 250000 microseconds for 0.5 s.
    constexpr int64_t kStep = kSecond / 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        const int32_t parent = c.underGame
                                   ? TIME_SOURCE_GAME_INDEX
                                   : MakeStarted(TIME_SOURCE_GLOBAL_INDEX, 100, TIME_SOURCE_SECONDS, -1);
        const int32_t child = Make(parent, c.period, c.units, -1, c.expiry, 1);
        const int32_t grandchild = Make(child, c.period, c.units, -1, c.expiry, 2);
        // The parent is paused before the child is started. In the other order the child would be
        // active at that moment and be paused along with it, which is a different case.
        TimeSource_Pause(parent);
        TimeSource_Start(child); // the child and the grandchild alone become active
        ASSERT_EQ(TimeSource_GetState(parent), TIME_SOURCE_PAUSED);
        ASSERT_EQ(TimeSource_GetState(child), TIME_SOURCE_ACTIVE);
        // Both clocks get the same amount, so one loop serves parents under the global source,
        // driven by wall time, and the game source, driven by delta_time.
        for (int i = 0; i < 6; ++i) Step(kStep, kStep);
        EXPECT_EQ(Source(child)->m_elapsed, 0) << "no ticks under a paused parent";
        EXPECT_EQ(Source(grandchild)->m_elapsed, 0);
        EXPECT_EQ(g_calls.size(), 0u) << "no callbacks under a paused parent";

        TimeSource_Resume(parent);
        for (int i = 0; i < 6; ++i) Step(kStep, kStep);
        // Six steps at two per firing give three. The six steps spent under the paused parent are
        // not made up for, or the count would be higher.
        EXPECT_EQ(CountTag(1), 3) << "once every two steps after the resume";
        EXPECT_EQ(CountTag(2), 3);
        // The game source is built in and must stay, so there only the child's tree is removed; a
        // created parent goes with everything below it.
        TimeSource_DestroyTree(c.underGame ? child : parent);
    }
}

// Four sources in different conditions hang in one tree: a repeating parent, an endless child, one
// not yet started and one already finished. Each operation is called on the parent alone, and the
// checks show what it does to the others.
TEST_F(TimeSourceTest, StopResetAndReconfigureActOnTheSubtree) {
    const int32_t parent = MakeStarted(TIME_SOURCE_GAME_INDEX, 2, TIME_SOURCE_FRAMES, 5);
    const int32_t child = MakeStarted(parent, 1, TIME_SOURCE_FRAMES, -1);
    const int32_t idle = Make(parent, 1, TIME_SOURCE_FRAMES);
    const int32_t done = MakeStarted(parent, 1, TIME_SOURCE_FRAMES, 1);
    // After three frames the parent, with its period of 2, has fired once and holds an elapsed
    // time of 1, so the zero expected after the stop is a real change.
    for (int i = 0; i < 3; ++i) Step(0, 1000);
    ASSERT_EQ(TimeSource_GetState(done), TIME_SOURCE_STOPPED);
    ASSERT_EQ(TimeSource_GetRepsCompleted(parent), 1);

    TimeSource_Stop(parent);
    EXPECT_EQ(TimeSource_GetState(parent), TIME_SOURCE_STOPPED);
    EXPECT_EQ(Source(parent)->m_elapsed, 0);
    EXPECT_EQ(TimeSource_GetState(child), TIME_SOURCE_STOPPED);
    EXPECT_EQ(Source(child)->m_elapsed, 0);
    EXPECT_EQ(TimeSource_GetState(idle), TIME_SOURCE_INITIAL) << "an initial source is not stopped";
    EXPECT_EQ(Source(done)->m_elapsed, 1) << "a finished source keeps its elapsed time";

    // The subtree is set going again first, because a reset of stopped sources would not show that
    // active ones also return to the initial state.
    TimeSource_Start(parent);
    Step(0, 1000);
    // The state goes back for the whole subtree, but the counters only for the source named: the
    // parent returns to 0 of 5 while the child keeps its completed count.
    TimeSource_Reset(parent);
    EXPECT_EQ(TimeSource_GetState(parent), TIME_SOURCE_INITIAL);
    EXPECT_EQ(TimeSource_GetState(child), TIME_SOURCE_INITIAL);
    EXPECT_EQ(TimeSource_GetRepsCompleted(parent), 0);
    EXPECT_EQ(TimeSource_GetRepsRemaining(parent), 5);
    EXPECT_EQ(Source(parent)->m_elapsed, 0);
    EXPECT_GT(TimeSource_GetRepsCompleted(child), 0) << "descendants keep their counters";

    TimeSource_Start(parent);
    RValue args = Args({7});
    // Called on a running source, which ends up in the initial state together with its child and
    // has to be started again to use the new settings.
    TimeSource_Reconfigure(parent, TIME_SOURCE_SECONDS, &m_method, &args, 2, 0, 0.25);
    EXPECT_EQ(TimeSource_GetState(parent), TIME_SOURCE_INITIAL);
    EXPECT_EQ(TimeSource_GetState(child), TIME_SOURCE_INITIAL);
    EXPECT_EQ(TimeSource_GetUnits(parent), TIME_SOURCE_SECONDS);
    EXPECT_DOUBLE_EQ(TimeSource_GetPeriod(parent), 0.25);
    EXPECT_EQ(TimeSource_GetRepsRemaining(parent), 2);
}

// The global source has no state or period and answers -1 for both, without being an unknown
// index. The game source does have a state, active by default, which is what makes it possible to
// pause it.
TEST_F(TimeSourceTest, BuiltInSourcesAnswerTheirOwnWay) {
    const int32_t s = Make(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES);
    EXPECT_EQ(TimeSource_GetState(TIME_SOURCE_GLOBAL_INDEX), -1);
    EXPECT_EQ(TimeSource_GetState(TIME_SOURCE_GAME_INDEX), TIME_SOURCE_ACTIVE);
    EXPECT_EQ(TimeSource_GetParent(s), TIME_SOURCE_GAME_INDEX);
    EXPECT_EQ(TimeSource_GetParent(TIME_SOURCE_GAME_INDEX), -1);
    EXPECT_EQ(TimeSource_GetPeriod(TIME_SOURCE_GLOBAL_INDEX), -1.0);
    const TimeSourceList* children = TimeSource_GetChildren(TIME_SOURCE_GAME_INDEX);
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->m_count, 1);
    EXPECT_EQ(children->m_pItems[0]->m_index, s);
    EXPECT_FALSE(TimeSource_Exists(TIME_SOURCE_CALL_LATER_INDEX)) << "the call-later root has no entry";
    EXPECT_TRUE(TimeSource_Exists(TIME_SOURCE_GLOBAL_INDEX));
}

// A refused call prints one line on the main console and returns without raising a script error.
// The game source can be started, paused and resumed, so those appear here only for the stateless
// global one.
TEST_F(TimeSourceTest, RefusalsPrintTheirLineAndChangeNothing) {
    const int32_t parent = Make(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES);
    // This child is what makes the destruction of the parent fail below; without it the call would
    // succeed and remove the source.
    Make(parent, 1, TIME_SOURCE_FRAMES);
    const std::string kStateless = "Error: Cannot change the state of a stateless built-in time source\n";
    const std::string kBuiltin = "Error: Cannot destroy a built-in time source\n";
    const std::string kReset = "Error: Cannot reset a built-in time source\n";
    const struct {
        const char* what;
        std::function<void()> call;
        std::string line;
    } cases[] = {
        {"destroy game", [] { TimeSource_Destroy(TIME_SOURCE_GAME_INDEX); }, kBuiltin},
        {"destroy global", [] { TimeSource_Destroy(TIME_SOURCE_GLOBAL_INDEX); }, kBuiltin},
        {"destroy parent", [&] { TimeSource_Destroy(parent); },
         "Error: Cannot destroy the time source (index " + std::to_string(parent) +
             ") until its children have been destroyed\n"},
        {"start global", [] { TimeSource_Start(TIME_SOURCE_GLOBAL_INDEX); }, kStateless},
        {"pause global", [] { TimeSource_Pause(TIME_SOURCE_GLOBAL_INDEX); }, kStateless},
        {"resume global", [] { TimeSource_Resume(TIME_SOURCE_GLOBAL_INDEX); }, kStateless},
        {"stop game", [] { TimeSource_Stop(TIME_SOURCE_GAME_INDEX); },
         "Error: Cannot stop a built-in time source\n"},
        {"stop global", [] { TimeSource_Stop(TIME_SOURCE_GLOBAL_INDEX); },
         "Error: Cannot stop a built-in time source\n"},
        {"reset game", [] { TimeSource_Reset(TIME_SOURCE_GAME_INDEX); }, kReset},
        {"reconfigure game",
         [&] { TimeSource_Reconfigure(TIME_SOURCE_GAME_INDEX, 0, &m_method, nullptr, 1, 1, 1.0); }, kReset},
        {"cancel the call-later root", [] { TimeSource_CallCancel(TIME_SOURCE_CALL_LATER_INDEX); }, kBuiltin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSlot main(g_MainConsole);
        c.call();
        EXPECT_EQ(main.Text(), c.line);
    }
    EXPECT_TRUE(TimeSource_Exists(parent));
    EXPECT_EQ(TimeSource_GetState(TIME_SOURCE_GAME_INDEX), TIME_SOURCE_ACTIVE);
    // The count is 1 because the second source hangs under the parent and not directly under the
    // game source.
    EXPECT_EQ(TimeSource_GetChildren(TIME_SOURCE_GAME_INDEX)->m_count, 1);
}

// Each function that takes an index is given one that does not exist. The line must appear on the
// debug console alone, unlike the refusals for built-in sources, which go to the main one.
TEST_F(TimeSourceTest, UnknownIndicesAreReportedOnTheDebugConsoleAndAnswerMinusOne) {
    // A const integer with a constant initialiser can be read in a lambda without being captured,
    // which is why most of the lambdas below have empty brackets. The expected line spells the
    // number out, so the two must change together.
    const int32_t missing = 987654;
    const std::string line = "Error: Index 987654 does not correspond to an existing time source\n";
    const struct {
        const char* what;
        std::function<double()> call;
    } cases[] = {
        {"period", [] { return TimeSource_GetPeriod(missing); }},
        {"completed", [] { return double(TimeSource_GetRepsCompleted(missing)); }},
        {"remaining", [] { return double(TimeSource_GetRepsRemaining(missing)); }},
        {"units", [] { return double(TimeSource_GetUnits(missing)); }},
        {"time remaining", [] { return TimeSource_GetTimeRemaining(missing); }},
        {"state", [] { return double(TimeSource_GetState(missing)); }},
        {"parent", [] { return double(TimeSource_GetParent(missing)); }},
        {"children", [] { return TimeSource_GetChildren(missing) == nullptr ? -1.0 : 0.0; }},
        {"create", [&] { return double(TimeSource_Create(missing, 0, &m_method, nullptr, 1, 1, 1.0)); }},
        {"destroy",
         [] {
             // Functions without a result are followed by a fixed -1.0 so that they fit the table;
             // for them only the console text is tested.
             TimeSource_Destroy(missing);
             return -1.0;
         }},
        {"destroy tree",
         [] {
             TimeSource_DestroyTree(missing);
             return -1.0;
         }},
        {"start",
         [] {
             TimeSource_Start(missing);
             return -1.0;
         }},
        {"stop",
         [] {
             TimeSource_Stop(missing);
             return -1.0;
         }},
        {"pause",
         [] {
             TimeSource_Pause(missing);
             return -1.0;
         }},
        {"resume",
         [] {
             TimeSource_Resume(missing);
             return -1.0;
         }},
        {"reset",
         [] {
             TimeSource_Reset(missing);
             return -1.0;
         }},
        {"reconfigure",
         [&] {
             TimeSource_Reconfigure(missing, 0, &m_method, nullptr, 1, 1, 1.0);
             return -1.0;
         }},
        {"cancel",
         [] {
             TimeSource_CallCancel(missing);
             return -1.0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSlot debug(g_DebugConsole);
        RecordingSlot main(g_MainConsole);
        EXPECT_EQ(c.call(), -1.0);
        EXPECT_EQ(debug.Text(), line);
        EXPECT_EQ(main.Text(), "");
    }
    RecordingConsoles consoles;
    EXPECT_FALSE(TimeSource_Exists(missing));
    EXPECT_EQ(consoles.Text(), "") << "the existence test prints nothing";
}

// Called on a built-in root, the tree removal empties it but leaves the root, where a plain
// destroy would be refused.
TEST_F(TimeSourceTest, DestroyingTheGameSourcesTreeKeepsTheGameSource) {
    const int32_t a = MakeStarted(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES);
    const int32_t b = MakeStarted(a, 1, TIME_SOURCE_FRAMES);
    const int32_t c = Make(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES);
    const int32_t other = Make(TIME_SOURCE_GLOBAL_INDEX, 1, TIME_SOURCE_FRAMES);
    TimeSource_DestroyTree(TIME_SOURCE_GAME_INDEX);
    for (int32_t gone : {a, b, c}) EXPECT_FALSE(TimeSource_Exists(gone)) << gone;
    EXPECT_TRUE(TimeSource_Exists(TIME_SOURCE_GAME_INDEX));
    EXPECT_TRUE(TimeSource_Exists(other));
    EXPECT_EQ(TimeSource_GetChildren(TIME_SOURCE_GAME_INDEX)->m_count, 0);
    // The one left is the source under the global root. Built-in sources are not part of this
    // count.
    EXPECT_EQ(TimeSource_Count(), 1);
    Step(0, 1000);
    EXPECT_TRUE(g_calls.empty());
}

// Removal happens in two stages. The index stops resolving at once, but the object stays among its
// parent's children until the callback has returned, since the code that runs the callback is
// still using it.
TEST_F(TimeSourceTest, ASourceDestroyedFromItsOwnCallbackGoesOnceTheCallbackReturns) {
    const struct {
        const char* what;
        bool tree;
    } cases[] = {{"destroy", false}, {"destroy tree", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        const int32_t s = MakeStarted(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES, -1);
        bool existedAfter = true;
        int32_t childrenInside = -1;
        g_inside = [&](int32_t) {
            if (c.tree) {
                TimeSource_DestroyTree(s);
            } else {
                TimeSource_Destroy(s);
            }
            existedAfter = TimeSource_Exists(s);
            childrenInside = TimeSource_GetChildren(TIME_SOURCE_GAME_INDEX)->m_count;
        };
        Step(0, 1000);
        // The function refers to locals of this loop pass, so it has to be dropped before they go
        // out of scope.
        g_inside = nullptr;
        EXPECT_FALSE(existedAfter);
        EXPECT_EQ(childrenInside, 1) << "still in the tree while its callback runs";
        EXPECT_EQ(TimeSource_GetChildren(TIME_SOURCE_GAME_INDEX)->m_count, 0);
        // The source was endless, so a call in this step would mean that it had survived its own
        // destruction.
        Step(0, 1000);
        EXPECT_EQ(g_calls.size(), 1u);
    }
}

// Call-laters hang under a root of their own and have indices, but the index table does not hold
// them. They are therefore counted by TimeSource_Count and can be cancelled, yet do not exist for
// TimeSource_Exists.
TEST_F(TimeSourceTest, CallLatersRunOnceOrUntilCancelledAndGoAtGameEnd) {
    const int32_t once = TimeSource_CallLater(TIME_SOURCE_FRAMES, &m_method, false, 1);
    const int32_t loop = TimeSource_CallLater(TIME_SOURCE_FRAMES, &m_method, true, 2);
    EXPECT_FALSE(TimeSource_Exists(once)) << "call-laters are not in the table";
    EXPECT_EQ(TimeSource_Count(), 2);
    EXPECT_EQ(TimeSource_GetChildren(TIME_SOURCE_GAME_INDEX)->m_count, 0);
    for (int i = 0; i < 6; ++i) Step(0);
    // The one-shot fires in step 1 and the loop with its period of 2 in steps 2, 4 and 6, which
    // makes four calls. The one-shot then leaves the tree by itself.
    EXPECT_EQ(g_calls.size(), 1u + 3u);
    EXPECT_EQ(TimeSource_CallLaterRoot()->m_children.m_count, 1) << "the one-shot has gone";
    EXPECT_EQ(TimeSource_CallLaterRoot()->m_children.m_pItems[0]->m_index, loop);
    TimeSource_CallCancel(loop);
    EXPECT_EQ(TimeSource_Count(), 0);
    for (int i = 0; i < 4; ++i) Step(0);
    EXPECT_EQ(g_calls.size(), 4u);

    TimeSource_CallLater(TIME_SOURCE_SECONDS, &m_method, false, 1);
    TimeSource_CallLater(TIME_SOURCE_SECONDS, &m_method, true, 1);
    const int32_t created = Make(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES);
    TimeSource_ClearCallLaters();
    EXPECT_EQ(TimeSource_CallLaterRoot()->m_children.m_count, 0);
    EXPECT_TRUE(TimeSource_Exists(created)) << "game end clears only the call-laters";

    RecordingSlot debug(g_DebugConsole);
    // Cancelling a created source must not destroy it, even though its index is valid elsewhere.
    // The same goes for the global source, which is reported as unknown here and not as built in.
    TimeSource_CallCancel(created);
    TimeSource_CallCancel(TIME_SOURCE_GLOBAL_INDEX);
    EXPECT_EQ(debug.Text(), "Error: Index " + std::to_string(created) +
                                " does not correspond to an existing time source\n"
                                "Error: Index 0 does not correspond to an existing time source\n")
        << "cancelling searches only the call-later tree";
    EXPECT_TRUE(TimeSource_Exists(created));
}

TEST_F(TimeSourceTest, ACallLaterCancelledFromItsOwnCallbackStops) {
    const int32_t loop = TimeSource_CallLater(TIME_SOURCE_FRAMES, &m_method, true, 1);
    // The index is no longer needed once the callback returns, but the source is; the removal has
    // to wait until then, as with a created source destroyed from its own callback.
    g_inside = [&](int32_t) { TimeSource_CallCancel(loop); };
    for (int i = 0; i < 3; ++i) Step(0);
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(TimeSource_CallLaterRoot()->m_children.m_count, 0);
}

// The step works on the sources it found before running any callback. One added meanwhile is not
// among them, and one destroyed meanwhile has to be passed over, although the victim was due in
// this very step.
TEST_F(TimeSourceTest, ChildrenMadeInACallbackWaitForTheNextStepAndRemovedOnesAreSkipped) {
    const int32_t maker = MakeStarted(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES, 1, 1, 1);
    const int32_t victim = MakeStarted(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES, 1, 1, 2);
    int32_t made = -1;
    g_inside = [&](int32_t tag) {
        if (tag != 1) return;
        TimeSource_Destroy(victim);
        made = MakeStarted(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES, 1, 1, 3);
        // Setting the elapsed time by hand makes the new source due at once, so only the rule
        // about the running step can hold it back, not its period.
        Source(made)->m_elapsed = 1; // due already
    };
    Step(0, 1000);
    EXPECT_EQ(Tags(), std::vector<int32_t>{1}) << "the removed sibling is skipped, the new one waits";
    EXPECT_FALSE(TimeSource_Exists(victim));
    g_inside = nullptr;
    Step(0, 1000);
    // The maker had a single repetition and is finished, so the second step adds only the new
    // source's call.
    EXPECT_EQ(Tags(), (std::vector<int32_t>{1, 3}));
    (void)maker;
}

TEST_F(TimeSourceTest, TheCallbackRunsWithTheGlobalObjectAndItsOwnCopyOfTheArguments) {
    RValue args = Args({4, 5, 6});
    const int32_t s =
        TimeSource_Create(TIME_SOURCE_GAME_INDEX, TIME_SOURCE_FRAMES, &m_method, &args, 1, 1, 1);
    TimeSource_Start(s);
    RValue changed = Real(99);
    // Changes the script's array after creation but before the call. Seeing 4 and not 99 proves
    // that the source took a copy of the elements.
    Array_SetElement(&args, &changed, nullptr, 0);
    Step(0, 1000);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].self, g_GlobalObject);
    EXPECT_EQ(g_calls[0].other, g_GlobalObject);
    EXPECT_EQ(g_calls[0].args, (std::vector<double>{4, 5, 6}));

    // A null argument array is allowed and gives a call with no arguments. The first source had
    // one repetition, so the second recorded call can only be this one's.
    const int32_t bare =
        TimeSource_Create(TIME_SOURCE_GAME_INDEX, TIME_SOURCE_FRAMES, &m_method, nullptr, 1, 1, 1);
    TimeSource_Start(bare);
    Step(0, 1000);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_TRUE(g_calls[1].args.empty());
}

// Reconfiguring replaces the argument copy that the running call is still using. Record reads its
// arguments after g_inside, so the first call comes out as 1, 2 only if the old copy is held until
// the call ends.
TEST_F(TimeSourceTest, AReconfigurationFromInsideTheCallbackKeepsTheRunningCallsArguments) {
    RValue first = Args({1, 2});
    const int32_t s =
        TimeSource_Create(TIME_SOURCE_GAME_INDEX, TIME_SOURCE_FRAMES, &m_method, &first, -1, 1, 1);
    TimeSource_Start(s);
    std::vector<double> seenAfter;
    RValue second = Args({7});
    g_inside = [&](int32_t tag) {
        if (tag != 1) return;
        TimeSource_Reconfigure(s, TIME_SOURCE_FRAMES, &m_method, &second, -1, 1, 1);
        // A reconfigured source is back in the initial state, so without this start the second
        // step would record nothing.
        TimeSource_Start(s);
        // Collecting right here, in mid-call, is the hard part: an old copy that nothing holds any
        // more would be freed before Record reads it.
        GC_Collect(4);
    };
    Step(0, 1000);
    Step(0, 1000);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].args, (std::vector<double>{1, 2}));
    EXPECT_EQ(g_calls[1].args, (std::vector<double>{7}));
}

// Unlike the fixture's method, this one is put in no global variable, so from its creation on the
// source is what keeps it from being collected.
TEST_F(TimeSourceTest, AMethodCallbackLivesAsLongAsItsSource) {
    RValue method;
    RValue_NewScriptRef(&method);
    static_cast<CScriptRef*>(method.pObj)->m_pNativeObjectFunction = Record;
    AliveWatch watch(method.pObj);
    RValue args = Args({8});
    // Expects creation to take hold of both the method and a copy of the arguments; the
    // collections below then test that hold before the source has even been started.
    const int32_t s = TimeSource_Create(TIME_SOURCE_GAME_INDEX, TIME_SOURCE_FRAMES, &method, &args, -1, 1, 1);
    ASSERT_GE(s, 0);
    RValue undefined = Undefined();
    g_GlobalObject->AddRValue("tArgs0", &undefined, 0); // the script's array goes; the copy stays
    GC_Collect(4);
    GC_Collect(4);
    ASSERT_TRUE(watch.Alive());
    TimeSource_Start(s);
    Step(0, 1000);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].args, std::vector<double>{8});

    TimeSource_Destroy(s);
    GC_Collect(4);
    GC_Collect(4);
    // With the source gone nothing refers to the method, and the local RValue does not count as a
    // reference for the collector.
    EXPECT_FALSE(watch.Alive());
}

// Each row has exactly one wrong setting, so the message identifies the check that failed. Each
// row is tried on creation and on reconfiguration, and on a call-later where that takes the
// setting.
TEST_F(TimeSourceTest, InvalidSettingsRaiseTheirErrorAndLeaveNothingMade) {
    RValue notCallable;
    RValue_NewObject(&notCallable);
    g_GlobalObject->AddRValue("tNotCallable", &notCallable, 0);
    RValue number = Real(-1); // names no builtin or script
    RValue args = Args({1});
    const struct {
        int32_t units;
        const RValue* callback;
        const RValue* arguments;
        int64_t reps;
        int32_t expiry;
        const char* message;
    } cases[] = {
        {5, &m_method, nullptr, 1, 1, "Illegal time source unit type: 5"},
        {-1, &m_method, nullptr, 1, 1, "Illegal time source unit type: -1"},
        {0, &notCallable, nullptr, 1, 1, "Time source callback must be a method or function"},
        {0, &number, nullptr, 1, 1, "Time source callback must be a method or function"},
        {0, &m_method, &number, 1, 1, "Time source callback arguments must be an array"},
        {0, &m_method, &args, 0, 1, "Illegal time source repetition value: 0"},
        {0, &m_method, &args, -2, 1, "Illegal time source repetition value: -2"},
        {0, &m_method, &args, 1, 2, "Illegal time source expiry type: 2"},
        {0, &m_method, &args, 1, -1, "Illegal time source expiry type: -1"},
    };
    // Period 3 and 4 repetitions differ from the values in the rows, so a reconfiguration that
    // stored some settings before failing would be noticed.
    const int32_t existing = Make(TIME_SOURCE_GAME_INDEX, 3, TIME_SOURCE_FRAMES, 4, 1, 9);
    // Counted after the test's own objects have been made, so the comparison at the end covers
    // only what the failed calls left.
    const int32_t objects = g_ObjectTable.m_count;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(CaptureScriptError([&] {
                      TimeSource_Create(TIME_SOURCE_GAME_INDEX, c.units, c.callback, c.arguments, c.reps,
                                        c.expiry, 1.0);
                  }),
                  std::optional<std::string>(c.message));
        EXPECT_EQ(CaptureScriptError([&] {
                      TimeSource_Reconfigure(existing, c.units, c.callback, c.arguments, c.reps, c.expiry,
                                             1.0);
                  }),
                  std::optional<std::string>(c.message));
        EXPECT_EQ(TimeSource_Count(), 1);
        EXPECT_EQ(TimeSource_GetChildren(TIME_SOURCE_GAME_INDEX)->m_count, 1);
        EXPECT_EQ(TimeSource_GetPeriod(existing), 3.0) << "a failed reconfiguration changes nothing";
        EXPECT_EQ(TimeSource_GetUnits(existing), TIME_SOURCE_FRAMES);
        EXPECT_EQ(TimeSource_GetRepsRemaining(existing), 4);
        // A call-later has no arguments, repetitions or expiry to get wrong, so only the rows with
        // a bad unit or a bad callback apply to it.
        if (c.units != 0 || c.callback != &m_method) {
            EXPECT_EQ(CaptureScriptError([&] { TimeSource_CallLater(c.units, c.callback, false, 1.0); }),
                      std::optional<std::string>(c.message));
        }
    }
    // The raised errors' own objects are garbage now.
    GC_Collect(4);
    EXPECT_EQ(TimeSource_CallLaterRoot()->m_children.m_count, 0);
    EXPECT_EQ(g_ObjectTable.m_count, objects) << "no callback holder or argument copy was left behind";
}

// With errors suppressed the raise does not end the function, so the code after it runs with a
// unit it cannot use. It must still give up, print its line and answer -1.
TEST_F(TimeSourceTest, WithErrorsSuppressedAnInvalidUnitIsReportedAndNothingIsMade) {
    RecordingSlot main(g_MainConsole);
    // Starts at 0 so that the -1 checked below must have come from TimeSource_Create.
    int32_t index = 0;
    {
        ScopedSuppressErrors suppressed;
        index = TimeSource_Create(TIME_SOURCE_GAME_INDEX, 7, &m_method, nullptr, 1, 1, 1.0);
        EXPECT_TRUE(suppressed.Raised());
    }
    EXPECT_EQ(index, -1);
    EXPECT_EQ(main.Text(),
              "Error: Time source units were invalid and so the period could not be validated.\n");
    EXPECT_EQ(TimeSource_Count(), 0);
}

TEST_F(TimeSourceTest, ACallbackThatRaisesLeavesItsSourceUsable) {
    RValue raising;
    RValue_NewScriptRef(&raising);
    static_cast<CScriptRef*>(raising.pObj)->m_pNativeObjectFunction = Raise;
    g_GlobalObject->AddRValue("tRaising", &raising, 0);
    const int32_t s =
        TimeSource_Create(TIME_SOURCE_GAME_INDEX, TIME_SOURCE_FRAMES, &raising, nullptr, -1, 1, 1);
    TimeSource_Start(s);
    EXPECT_EQ(CaptureScriptError([] { Step(0, 1000); }), std::optional<std::string>("callback failed"));
    // The mark that a callback is running has to be cleared when the callback leaves by an error
    // as well. Otherwise the destroy below would be put off until a return that has already been
    // missed.
    EXPECT_EQ(TimeSource_Game()->FindInCallback(), nullptr);
    TimeSource_Destroy(s);
    EXPECT_FALSE(TimeSource_Exists(s));
    EXPECT_EQ(TimeSource_GetChildren(TIME_SOURCE_GAME_INDEX)->m_count, 0) << "deleted at once";
    // Runs outside CaptureScriptError, so another call to the raising method would fail the test.
    Step(0, 1000);
}

// The game source's child is made first and yet fires last, so the order seen is that of the roots
// and not of creation.
TEST_F(TimeSourceTest, TheTickFeedsTheRootsAndChecksThemInOrder) {
    // Each root gets one due source; the expiry checks run global, call-later, game.
    MakeStarted(TIME_SOURCE_GAME_INDEX, 1e-6, TIME_SOURCE_SECONDS, 1, 1, 3);
    MakeStarted(TIME_SOURCE_GLOBAL_INDEX, 1e-6, TIME_SOURCE_SECONDS, 1, 1, 1);
    RValue args = Args({2});
    (void)args;
    TimeSource_CallLater(TIME_SOURCE_SECONDS, &m_method, false, 1e-6);
    const int32_t wall = MakeStarted(TIME_SOURCE_GLOBAL_INDEX, 10, TIME_SOURCE_SECONDS, 1, 1, 4);
    const int32_t game = MakeStarted(TIME_SOURCE_GAME_INDEX, 10, TIME_SOURCE_SECONDS, 1, 1, 5);
    // The two amounts differ on purpose: 250000 or 40000 in the elapsed time tells which clock fed
    // the source. The 10 s sources are far from due and only serve for this reading, while the 1
    // microsecond ones all fire.
    Step(250000, 40000);
    EXPECT_EQ(Tags(), (std::vector<int32_t>{1, -1, 3})) << "global, call-later root, game";
    EXPECT_EQ(Source(wall)->m_elapsed, 250000) << "the wall clock drives the global source";
    EXPECT_EQ(Source(game)->m_elapsed, 40000) << "delta_time drives the game source";
    // Pending time must be used up by the tick, or the next one would add the same amount again.
    EXPECT_EQ(TimeSource_Global()->m_pending, 0);
    EXPECT_EQ(TimeSource_CallLaterRoot()->m_pending, 0);
    EXPECT_EQ(TimeSource_Game()->m_pending, 0);
}

// The frame and its pacing reach the time sources through tables of function pointers. The test
// resets both to their defaults, checks the entries, and then makes the calls through the tables.
TEST_F(TimeSourceTest, TheFrameAndFramePacingReachTheTimeSources) {
    Frame_ResetCalls();
    FramePacing_ResetCalls();
    EXPECT_EQ(g_FrameCalls.timeSourceTick, &TimeSource_Tick);
    EXPECT_EQ(g_FramePacingCalls.addTime, &TimeSource_AddWallClock);
    const int32_t s = MakeStarted(TIME_SOURCE_GLOBAL_INDEX, 1, TIME_SOURCE_SECONDS);
    const int32_t later = TimeSource_CallLater(TIME_SOURCE_SECONDS, &m_method, false, 100);
    g_FramePacingCalls.addTime(300000);
    // Added without a tick in between: the amounts must sum to 500000, not replace one another,
    // because wall time may arrive more than once per frame.
    g_FramePacingCalls.addTime(200000);
    g_GameState.deltaTime = 0;
    g_FrameCalls.timeSourceTick();
    EXPECT_EQ(Source(s)->m_elapsed, 500000);
    // Source() cannot be used because call-laters are not in the index table, so the source is
    // taken from the root's children, where it is the only one.
    auto* call = static_cast<CConfigurableTimeSource*>(TimeSource_CallLaterRoot()->m_children.m_pItems[0]);
    ASSERT_EQ(call->m_index, later);
    EXPECT_EQ(call->m_elapsed, 500000);
}

// Indices go on counting after everything has been freed. A script that kept an index from before
// must not reach a source made later.
TEST_F(TimeSourceTest, AfterShutdownOnlyTheBuiltInEntriesRemainAndIndicesAreNotReused) {
    std::vector<int32_t> firstGame;
    for (int i = 0; i < 3; ++i) firstGame.push_back(Make(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES));
    firstGame.push_back(Make(firstGame[0], 1, TIME_SOURCE_FRAMES));
    firstGame.push_back(Make(TIME_SOURCE_GLOBAL_INDEX, 1, TIME_SOURCE_FRAMES));
    TimeSource_CallLater(TIME_SOURCE_FRAMES, &m_method, true, 1);
    TimeSource_FreeAll();
    EXPECT_EQ(TimeSource_Count(), 0);
    // TimeSource_Game returns a more derived type, and the elements of a braced list in a
    // range-for must agree, hence the cast.
    for (CTimeSource* root :
         {TimeSource_Global(), static_cast<CTimeSource*>(TimeSource_Game()), TimeSource_CallLaterRoot()})
        EXPECT_EQ(root->m_children.m_count, 0);
    for (int32_t index : firstGame) EXPECT_FALSE(TimeSource_Exists(index)) << index;
    EXPECT_TRUE(TimeSource_Exists(TIME_SOURCE_GLOBAL_INDEX));
    EXPECT_TRUE(TimeSource_Exists(TIME_SOURCE_GAME_INDEX));

    const int32_t second = Make(TIME_SOURCE_GAME_INDEX, 1, TIME_SOURCE_FRAMES);
    for (int32_t index : firstGame) EXPECT_NE(second, index);
    TimeSource_Start(firstGame[0]); // names nothing now
    // Had the first index been given out again, the start above would have made this source
    // active.
    EXPECT_EQ(TimeSource_GetState(second), TIME_SOURCE_INITIAL);
}

// Both directions are 60 / x, so one expected value serves for both: 0.5 gives 120 and 2 gives 30.
// Zero, negative numbers and NaN have no meaningful tempo and give infinity.
TEST_F(TimeSourceTest, TempoConversionsAnswerInfinityForNonPositiveInput) {
    const struct {
        double x;
        double expected;
    } cases[] = {{0.5, 120}, {2, 30}, {60, 1}, {0, INFINITY}, {-3, INFINITY}};
    for (const auto& c : cases) {
        EXPECT_EQ(Time_SecondsToBPM(c.x), c.expected) << c.x;
        EXPECT_EQ(Time_BPMToSeconds(c.x), c.expected) << c.x;
    }
    EXPECT_EQ(Time_SecondsToBPM(NAN), INFINITY);
}

// Ten thousand sources make a reallocation per step costly enough to matter. The buffer may grow
// in the first step; the same address and capacity after five more show that it is kept and
// reused.
TEST_F(TimeSourceTest, TheExpiryCheckOfManySourcesKeepsOneScratchBuffer) {
    for (int i = 0; i < 10000; ++i) Make(TIME_SOURCE_GAME_INDEX, 1000, TIME_SOURCE_FRAMES);
    // Starting the built-in game source passes down to its children, which saves starting each of
    // them by index.
    TimeSource_Start(TIME_SOURCE_GAME_INDEX);
    Step(0, 1000); // grows the buffer once
    const void* const before = TimeSource_ScratchBlock();
    EXPECT_GE(TimeSource_ScratchCapacity(), 10000);
    const int32_t capacity = TimeSource_ScratchCapacity();
    for (int i = 0; i < 5; ++i) Step(0, 1000);
    EXPECT_EQ(TimeSource_ScratchBlock(), before) << "later steps allocate nothing";
    EXPECT_EQ(TimeSource_ScratchCapacity(), capacity);
}

} // namespace time_source_test
