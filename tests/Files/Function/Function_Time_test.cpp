// The time-source builtins: argument reading and counts, handles, the answers of the workers shaped
// into script values, call_later and the tempo conversions. The steps are driven as the frame drives
// them: wall-clock time fed by frame pacing, then the tick with delta_time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Function/Function_Time.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/TimeSource.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Global.h"
#include "support/BuiltinCall.h"
#include "support/CollectorGame.h"
#include "support/ErrorStateFixture.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_time_test {

// One second in the unit that both Step arguments use, microseconds. A delta of kSecond / 2 is
// 500000 and leaves 0.5 of a one-second period.
constexpr int64_t kSecond = 1000000;

// The arguments each callback run saw.
std::vector<std::vector<double>> g_runs;

// Stands in for a compiled script function, so it keeps that signature. It copies the numbers out
// at once, one row per run, and reads val without checking the kind, so callbacks here must be
// given reals only. The result is handed back untouched.
RValue& Record(CInstance*, CInstance*, RValue& result, int32_t argc, RValue** args) {
    std::vector<double> seen;
    for (int32_t i = 0; i < argc; ++i) seen.push_back(args[i]->val);
    g_runs.push_back(seen);
    return result;
}

// The answer of time_source_exists (a string argument is released): 1 or 0 for a bool result, -1 for any other kind.
double Exists(const RValue& argument) {
    RValue result = CallBuiltin(F_TimeSourceExists, {argument});
    // The -1 matches neither expected answer, so a builtin that returned a real 1 or 0 instead of
    // a bool would fail the comparison.
    const double answer = RValue_Kind(&result) == VALUE_BOOL ? result.val : -1;
    RValue_Destroy(&result);
    return answer;
}

// The elements of an array result (-1e9 for an element that is not a real; {-1e9} alone when the
// result is no array). The result is released.
std::vector<double> Numbers(RValue result) {
    std::vector<double> numbers;
    // An empty array gives an empty vector while a non-array gives {-1e9}, so a test expecting no
    // elements cannot pass on a wrong kind of result.
    if (RValue_Kind(&result) != VALUE_ARRAY) {
        RValue_Destroy(&result);
        return {-1e9};
    }
    for (int32_t i = 0; i < Array_GetLength(result.pArray); ++i) {
        const RValue* element = Array_GetElement(result.pArray, i);
        numbers.push_back(RValue_Kind(element) == VALUE_REAL ? element->val : -1e9);
    }
    RValue_Destroy(&result);
    return numbers;
}

// Wraps the index without asking whether such a source exists, which lets tests name destroyed
// sources and ones never made, such as 999.
RValue Handle(int32_t index) {
    return Ref(REFTYPE_TIME_SOURCE, index);
}

class TimeBuiltinsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        LoadedGame(true);
        CollectorGame_ForgetLeftovers();
        GC_SetEnabled(true);
        CollectorGame_Load(16, false);
        // Read before any Step overwrites the global delta, so TearDown can put it back for the
        // tests that follow.
        m_savedDelta = g_GameState.deltaTime;
        // The list is a global that outlives the fixture; without this, runs recorded by an
        // earlier test would be counted in the sizes checked here.
        g_runs.clear();
        RValue_NewScriptRef(&m_method);
        // Running the method now ends in Record, so the tests need no compiled script to observe a
        // callback.
        static_cast<CScriptRef*>(m_method.pObj)->m_pNativeObjectFunction = Record;
        // Storing the method on the global object keeps it reachable while the collector is
        // enabled; the fixture's own member is a plain C++ value.
        g_GlobalObject->AddRValue("tMethod", &m_method, 0);
    }
    void TearDown() override {
        // Drops the sources a test left behind, many of which are never destroyed by the test
        // itself. CallLaterRunsOnceOrRepeatsUntilCancelled expects a total count of zero and would
        // fail on leftovers.
        TimeSource_FreeAll();
        g_GameState.deltaTime = m_savedDelta;
        g_bHeadless = false;
        CollectorGame_Shutdown();
        ErrorStateFixture::TearDown();
    }

    // Builds a script array of reals to pass as callback arguments; an empty list gives an empty
    // array, not undefined.
    RValue Args(const std::vector<double>& values) {
        RValue v;
        v.pArray = Array_Create();
        v.flags = 0;
        v.kind = VALUE_ARRAY;
        for (size_t i = 0; i < values.size(); ++i) {
            RValue element = Real(values[i]);
            Array_SetElement(&v, &element, nullptr, int32_t(i));
        }
        // Each array gets its own global name (tArgs0, tArgs1 and so on), so a later call does not
        // replace an array that an earlier source may still be using.
        g_GlobalObject->AddRValue(("tArgs" + std::to_string(m_argsMade++)).c_str(), &v, 0);
        return v;
    }
    // A second-based source under parent, made through the builtin; its handle's index.
    int32_t Create(int32_t parent, double period, std::vector<double> arguments, int64_t reps = 1) {
        RValue result = CallBuiltin(F_TimeSourceCreate, {Handle(parent), Real(period), Real(TIME_SOURCE_SECONDS),
                                                         m_method, Args(arguments), Real(double(reps))});
        // EXPECT rather than ASSERT, because gtest's fatal assertions return void and this helper
        // returns a value. A wrong kind is therefore reported, but the index is still read below.
        EXPECT_EQ(RValue_Kind(&result), VALUE_REF);
        EXPECT_EQ(RValue_RefType(&result), REFTYPE_TIME_SOURCE);
        return RValue_RefIndex(&result);
    }
    // Plays one frame. Both clocks are supplied before the tick because the tick consumes them:
    // sources under the game source advance by delta, while those from call_later advance by wall
    // time. Passing zero for one of them shows which clock a source follows.
    static void Step(int64_t wall, int64_t delta) {
        TimeSource_AddWallClock(wall);
        g_GameState.deltaTime = delta;
        TimeSource_Tick();
    }
    static RValue Get(BuiltinFunction f, int32_t index) { return CallBuiltin(f, {Handle(index)}); }

    RValue m_method;
    int64_t m_savedDelta = 0;
    int32_t m_argsMade = 0;
};

// Follows one source with a one-second period and three repetitions. Two half-second steps
// complete one repetition, leaving 3 - 1 = 2, and the callback sees exactly 7 and 8.
TEST_F(TimeBuiltinsTest, AStartedSourceRunsItsCallbackWithTheArgumentsAndAnswersItsGetters) {
    const int32_t s = Create(TIME_SOURCE_GAME_INDEX, 1, {7, 8}, 3);
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetState, s)), TIME_SOURCE_INITIAL);
    CallBuiltin(F_TimeSourceStart, {Handle(s)});
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetPeriod, s)), 1);
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetUnits, s)), TIME_SOURCE_SECONDS);
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetState, s)), TIME_SOURCE_ACTIVE);
    // Kept as a value instead of going through TakeReal, so that its kind can be checked too.
    RValue parent = Get(F_TimeSourceGetParent, s);
    EXPECT_EQ(RValue_Kind(&parent), VALUE_REAL) << "a plain number, not a handle";
    EXPECT_EQ(parent.val, TIME_SOURCE_GAME_INDEX);

    Step(0, kSecond / 2);
    EXPECT_TRUE(g_runs.empty());
    EXPECT_DOUBLE_EQ(TakeReal(Get(F_TimeSourceGetTimeRemaining, s)), 0.5);
    Step(0, kSecond / 2);
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(g_runs[0], (std::vector<double>{7, 8}));
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetRepsCompleted, s)), 1);
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetRepsRemaining, s)), 2);

    CallBuiltin(F_TimeSourcePause, {Handle(s)});
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetState, s)), TIME_SOURCE_PAUSED);
    // Two seconds would be enough for the two remaining repetitions, so an unchanged run count
    // shows that the pause held.
    Step(0, 2 * kSecond);
    EXPECT_EQ(g_runs.size(), 1u) << "a paused source does not advance";
    CallBuiltin(F_TimeSourceResume, {Handle(s)});
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetState, s)), TIME_SOURCE_ACTIVE);
    // One second after resuming gives exactly one more run; the two seconds spent paused are not
    // caught up.
    Step(0, kSecond);
    EXPECT_EQ(g_runs.size(), 2u);
    CallBuiltin(F_TimeSourceStop, {Handle(s)});
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetState, s)), TIME_SOURCE_STOPPED);
    // Two repetitions were complete by now, so the zero read next comes from the reset.
    CallBuiltin(F_TimeSourceReset, {Handle(s)});
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetRepsCompleted, s)), 0);
    // A plain number names a source as well as a handle does.
    EXPECT_EQ(TakeReal(CallBuiltin(F_TimeSourceGetPeriod, {Real(s)})), 1);
}

TEST_F(TimeBuiltinsTest, ChildrenAreListedAsPlainNumbersInCreationOrder) {
    const int32_t a = Create(TIME_SOURCE_GAME_INDEX, 1, {});
    const int32_t b = Create(TIME_SOURCE_GAME_INDEX, 2, {});
    const int32_t child = Create(a, 3, {});
    // Only direct children are listed: the source made under a is absent here and appears in the
    // list of a.
    EXPECT_EQ(Numbers(Get(F_TimeSourceGetChildren, TIME_SOURCE_GAME_INDEX)), (std::vector<double>{double(a), double(b)}));
    EXPECT_EQ(Numbers(Get(F_TimeSourceGetChildren, a)), std::vector<double>{double(child)});
    EXPECT_EQ(Numbers(Get(F_TimeSourceGetChildren, child)), std::vector<double>{});
}

TEST_F(TimeBuiltinsTest, DestroyingTakesTheTreeOnlyWhenAsked) {
    const int32_t parent = Create(TIME_SOURCE_GAME_INDEX, 1, {});
    const int32_t child = Create(parent, 1, {});
    {
        // Both consoles are captured and their text joined, so the test requires a refusal to be
        // printed without fixing which console receives it.
        RecordingSlot debug(g_DebugConsole);
        RecordingSlot main(g_MainConsole);
        CallBuiltin(F_TimeSourceDestroy, {Handle(parent)});
        EXPECT_FALSE((debug.Text() + main.Text()).empty()) << "the worker's refusal is printed";
    }
    EXPECT_TRUE(TimeSource_Exists(parent));
    // The same parent that was just refused for having a child now goes, and its child with it.
    CallBuiltin(F_TimeSourceDestroy, {Handle(parent), Bool(true)});
    EXPECT_FALSE(TimeSource_Exists(parent));
    EXPECT_FALSE(TimeSource_Exists(child));
    const int32_t lone = Create(TIME_SOURCE_GAME_INDEX, 1, {});
    // A false flag is no obstacle for a source without children, so the refusal above depends on
    // the child and not on the flag alone.
    CallBuiltin(F_TimeSourceDestroy, {Handle(lone), Bool(false)});
    EXPECT_FALSE(TimeSource_Exists(lone));
}

TEST_F(TimeBuiltinsTest, GettersOfADestroyedSourceAreUndefinedAndTheWorkerReportsTheIndex) {
    const int32_t s = Create(TIME_SOURCE_GAME_INDEX, 1, {});
    CallBuiltin(F_TimeSourceDestroy, {Handle(s)});
    // The children getter is left out because it behaves differently: it leaves its result alone
    // instead of setting undefined, as checked after the loop.
    const BuiltinFunction getters[] = {F_TimeSourceGetPeriod, F_TimeSourceGetRepsCompleted,
                                       F_TimeSourceGetRepsRemaining, F_TimeSourceGetUnits,
                                       F_TimeSourceGetTimeRemaining, F_TimeSourceGetState, F_TimeSourceGetParent};
    const std::string line = "Error: Index " + std::to_string(s) + " does not correspond to an existing time source\n";
    for (BuiltinFunction f : getters) {
        // A fresh slot for each getter, so the text compared is that getter's single line and not
        // a running total.
        RecordingSlot debug(g_DebugConsole);
        RValue result = Get(f, s);
        EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
        EXPECT_EQ(debug.Text(), line);
    }
    RecordingSlot debug(g_DebugConsole);
    // The 5 is a marker. The builtin is called directly, not through CallBuiltin, so the test owns
    // the result slot and can see that it was not written.
    RValue children = Real(5);
    RValue arg = Handle(s);
    F_TimeSourceGetChildren(children, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(children.val, 5) << "no result is written for a missing source";
    EXPECT_EQ(debug.Text(), line);
}

TEST_F(TimeBuiltinsTest, ExistsToleratesOtherValuesAndTheOthersRaise) {
    const int32_t s = Create(TIME_SOURCE_GAME_INDEX, 1, {});
    EXPECT_EQ(Exists(Handle(s)), 1);
    EXPECT_EQ(Exists(Real(s)), 1);
    RValue object;
    RValue_SetUndefined(&object);
    JS_NewObject(object, nullptr, nullptr, 0, nullptr);
    g_GlobalObject->AddRValue("tStruct", &object, 0);
    // The map reference carries the same index as the live source, so a lookup that ignored the
    // reference type would wrongly find it.
    const std::vector<RValue> others = {Ref(REFTYPE_DS_MAP, s), Undefined(), object};
    for (const RValue& other : others) {
        EXPECT_EQ(CaptureScriptError([&] { EXPECT_EQ(Exists(other), 0); }),
                  std::nullopt);
        EXPECT_NE(CaptureScriptError([&] { CallBuiltin(F_TimeSourceGetPeriod, {other}); }), std::nullopt);
        EXPECT_NE(CaptureScriptError([&] { CallBuiltin(F_TimeSourceStart, {other}); }), std::nullopt);
    }
    // Strings stay out of the shared list because Exists releases a string argument; each call
    // here gets a newly made one.
    EXPECT_EQ(CaptureScriptError([&] { EXPECT_EQ(Exists(Str("x")), 0); }),
              std::nullopt);
    EXPECT_NE(CaptureScriptError([&] { CallBuiltin(F_TimeSourceGetState, {Str("x")}); }), std::nullopt);
    const std::optional<std::string> message =
        CaptureScriptError([&] { CallBuiltin(F_TimeSourceGetPeriod, {Ref(REFTYPE_DS_MAP, s)}); });
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("incorrect type"), std::string::npos) << *message;

    CallBuiltin(F_TimeSourceDestroy, {Handle(s)});
    EXPECT_EQ(Exists(Handle(s)), 0);
}

TEST_F(TimeBuiltinsTest, CreateAndReconfigureTakeFourToSevenArguments) {
    // The counts just outside the accepted range of 4 to 7.
    for (const size_t n : {size_t(3), size_t(8)}) {
        std::vector<RValue> args = {Handle(TIME_SOURCE_GAME_INDEX), Real(1), Real(0), m_method,
                                    Args({}), Real(1), Real(1), Real(0)};
        // Eight arguments are prepared, and this cuts them to three or keeps them all.
        args.resize(n);
        EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_TimeSourceCreate, args); }),
                  "time_source_create: 4-7 arguments are required");
        {
            // With errors suppressed the call returns normally, which exposes the -1 left as its
            // result.
            ScopedSuppressErrors suppress;
            EXPECT_EQ(TakeReal(CallBuiltin(F_TimeSourceCreate, args)), -1);
            EXPECT_TRUE(suppress.Raised());
        }
        // Reconfigure is given a live source, so the argument count is the only thing wrong with
        // the call. This adds one source per pass.
        args[0] = Handle(Create(TIME_SOURCE_GAME_INDEX, 1, {}));
        EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_TimeSourceReconfigure, args); }),
                  "time_source_reconfigure: 4-7 arguments are required");
    }
    // Two passes made one helper source each; a rejected create that still made a source would
    // raise the count.
    EXPECT_EQ(TimeSource_GetChildren(TIME_SOURCE_GAME_INDEX)->m_count, 2) << "only the helper's sources";

    // Four to seven arguments: the optional ones are read in turn.
    const RValue made =
        CallBuiltin(F_TimeSourceCreate, {Handle(TIME_SOURCE_GAME_INDEX), Real(2), Real(TIME_SOURCE_FRAMES), m_method});
    const int32_t s = RValue_RefIndex(&made);
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetUnits, s)), TIME_SOURCE_FRAMES);
    // With only four arguments given, the repetition count defaults to 1.
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetRepsRemaining, s)), 1);
    CallBuiltin(F_TimeSourceReconfigure, {Handle(s), Real(4), Real(TIME_SOURCE_SECONDS), m_method, Args({1}),
                                          Real(5), Real(TIME_SOURCE_EXPIRE_NEAREST)});
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetPeriod, s)), 4);
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetUnits, s)), TIME_SOURCE_SECONDS);
    EXPECT_EQ(TakeReal(Get(F_TimeSourceGetRepsRemaining, s)), 5);
    // The expiry type is read from the object itself. The cast relies on s having been made by
    // time_source_create.
    EXPECT_EQ(static_cast<CConfigurableTimeSource*>(TimeSource_Lookup(s))->m_expiryType,
              TIME_SOURCE_EXPIRE_NEAREST);
}

TEST_F(TimeBuiltinsTest, ACreateUnderAMissingParentIsUndefined) {
    RecordingSlot debug(g_DebugConsole);
    RValue result = CallBuiltin(F_TimeSourceCreate, {Handle(999), Real(1), Real(0), m_method});
    // A missing parent gives undefined, unlike the -1 that a wrong argument count leaves.
    EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    EXPECT_EQ(debug.Text(), "Error: Index 999 does not correspond to an existing time source\n");
}

TEST_F(TimeBuiltinsTest, CallLaterRunsOnceOrRepeatsUntilCancelled) {
    RValue once = CallBuiltin(F_CallLater, {Real(1), Real(TIME_SOURCE_SECONDS), m_method});
    EXPECT_EQ(RValue_RefType(&once), REFTYPE_TIME_SOURCE);
    RValue loop = CallBuiltin(F_CallLater, {Real(1), Real(TIME_SOURCE_SECONDS), m_method, Bool(true)});
    // Only wall time moves and delta stays zero. Over four seconds the single call runs once and
    // the looping one four times.
    for (int i = 0; i < 4; ++i) Step(kSecond, 0);
    EXPECT_EQ(g_runs.size(), 1u + 4u);
    CallBuiltin(F_CallCancel, {loop});
    for (int i = 0; i < 3; ++i) Step(kSecond, 0);
    EXPECT_EQ(g_runs.size(), 5u);
    // The single call was never cancelled, so it must have been removed after its run; the looping
    // one went with the cancel.
    EXPECT_EQ(TimeSource_Count(), 0);
}

TEST_F(TimeBuiltinsTest, TempoConversions) {
    // Both conversions divide 60 by the argument: 60 / 0.5 = 120. Zero seconds gives infinity, and
    // so does a negative tempo, where plain division would give -20.
    EXPECT_EQ(TakeReal(CallBuiltin(F_TimeSecondsToBPM, {Real(0.5)})), 120);
    EXPECT_EQ(TakeReal(CallBuiltin(F_TimeSecondsToBPM, {Real(0)})), INFINITY);
    EXPECT_EQ(TakeReal(CallBuiltin(F_TimeBPMToSeconds, {Real(120)})), 0.5);
    EXPECT_EQ(TakeReal(CallBuiltin(F_TimeBPMToSeconds, {Real(-3)})), INFINITY);
}

TEST(TimeRegistration, RegistersTheFamilyInOrder) {
    // Taken before registering, so the checks cover only the entries added here, whatever the
    // table already held.
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Time_Register();
    // An argument count of -1 marks a builtin that accepts a varying number, such as call_later
    // with three or four.
    const struct {
        const char* name;
        int32_t argCount;
    } expected[] = {
        {"time_source_create", -1},
        {"time_source_destroy", -1},
        {"time_source_start", 1},
        {"time_source_stop", 1},
        {"time_source_pause", 1},
        {"time_source_resume", 1},
        {"time_source_reset", 1},
        {"time_source_reconfigure", -1},
        {"time_source_get_period", 1},
        {"time_source_get_reps_completed", 1},
        {"time_source_get_reps_remaining", 1},
        {"time_source_get_units", 1},
        {"time_source_get_time_remaining", 1},
        {"time_source_get_state", 1},
        {"time_source_get_parent", 1},
        {"time_source_get_children", 1},
        {"time_source_exists", 1},
        {"time_seconds_to_bpm", 1},
        {"time_bpm_to_seconds", 1},
        {"call_later", -1},
        {"call_cancel", 1},
    };
    // Fatal on purpose: the loop below reads 21 entries, and with fewer registered it would run
    // past the filled part of the table.
    ASSERT_EQ(g_BuiltinFunctionTable.m_count - first, 21);
    for (int32_t i = 0; i < 21; ++i) {
        const BuiltinFunctionEntry& entry = g_BuiltinFunctionTable.m_entries[first + i];
        EXPECT_STREQ(entry.m_name, expected[i].name);
        EXPECT_EQ(entry.m_argCount, expected[i].argCount) << expected[i].name;
    }
}

} // namespace function_time_test
