/*
 * Checks the table of built-in variables and the debug text of values. The fixture fills the table
 * with a small set of rows before each of its tests and empties it afterwards, so indices are
 * predictable: a name is looked up to an index, and that index then drives the get, set and name
 * calls. A log kept by the test rows shows whether a getter or setter ran and with what. A derived
 * fixture also swaps the call table through which Init registers rows. The last group needs no
 * table: it builds values, prints them to a recording console and compares the text.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"
#include "Platform/MurmurHash3.h"
#include "support/BuiltinVariableRows.h"
#include "support/CaptureStdout.h"
#include "support/RecordingConsoles.h"
#include "support/TempDir.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// Reports failure and leaves the result untouched. It fills rows where only the name or index
// matters, and lets a test tell what Variable_BuiltIn_Get wrote by itself.
bool NoGet(CInstance*, int32_t, RValue*) {
    return false;
}

class BuiltinVariableTest : public ::testing::Test {
protected:
    void SetUp() override { TestBuiltinRows_Register(); }
    void TearDown() override { GlobalVars_Free(); }
};

TEST_F(BuiltinVariableTest, RegistrationOrderFixesTheIndices) {
    // Instance rows take the indices from 0 and the global rows follow without a gap, so the
    // instance count is also the index of the first global row. Lookup is case-sensitive: "X" does
    // not find "x".
    EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
    EXPECT_EQ(g_InstanceBuiltinVariableCount, kTestInstanceRowCount);
    EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), g_InstanceBuiltinVariableCount);
    for (int32_t i = 0; i < kTestGlobalRowCount; ++i)
        EXPECT_EQ(Variable_BuiltIn_Find(kTestGlobalRows[i]), kTestInstanceRowCount + i);
    EXPECT_EQ(g_BuiltinVariableCount, kTestInstanceRowCount + kTestGlobalRowCount);
    EXPECT_EQ(Variable_BuiltIn_Find("X"), -1);
    EXPECT_EQ(Variable_BuiltIn_Find(""), -1);
    EXPECT_STREQ(Variable_BuiltIn_Name(2), "depth");
}

TEST_F(BuiltinVariableTest, NamesOutsideTheTableAreUnknown) {
    // Covers a negative index, the first index past the rows in use, the first past the table's
    // capacity, and the lowest int32_t, which a check of the upper bound alone would let through.
    for (int32_t index : {-1, g_BuiltinVariableCount, BUILTIN_VARIABLE_MAX, int32_t(0x80000000u)})
        EXPECT_STREQ(Variable_BuiltIn_Name(index), "<unknown built-in variable>") << index;
}

TEST_F(BuiltinVariableTest, GetPassesSelfAndIndexToTheGetter) {
    // Any non-null address will do, because the test only compares it with what the getter was
    // handed; nothing may read through it.
    auto* self = reinterpret_cast<CInstance*>(uintptr_t(0x1000));
    RValue out;
    RValue_SetUndefined(&out);
    int32_t score = Variable_BuiltIn_Find("score");
    EXPECT_TRUE(Variable_BuiltIn_Get(self, score, 7, &out));
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, TestBuiltinRows_Value(score));
    EXPECT_EQ(g_TestBuiltinRowLog.self, self);
    EXPECT_EQ(g_TestBuiltinRowLog.arrayIndex, 7);
}

TEST_F(BuiltinVariableTest, GetOfAMissingIndexIsFalseAndLeavesTheResultUnset) {
    for (int32_t index : {-1, g_BuiltinVariableCount, 9999}) {
        RValue out;
        // Starts as 5.0 so that an unset kind afterwards proves the call cleared the result,
        // although no getter was reached.
        RValue_SetReal(&out, 5.0);
        EXPECT_FALSE(Variable_BuiltIn_Get(nullptr, index, ARRAY_INDEX_NONE, &out)) << index;
        EXPECT_EQ(out.kind, VALUE_UNSET) << index;
    }
    EXPECT_EQ(g_TestBuiltinRowLog.gets, 0);
}

TEST_F(BuiltinVariableTest, GetSetsUnsetBeforeAGetterThatFails) {
    // As NoGet writes nothing, the change from 5.0 to unset has to come from Variable_BuiltIn_Get.
    Variable_BuiltIn_Add("failing", NoGet, nullptr, false);
    RValue out;
    RValue_SetReal(&out, 5.0);
    EXPECT_FALSE(Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find("failing"), 0, &out));
    EXPECT_EQ(out.kind, VALUE_UNSET);
}

TEST_F(BuiltinVariableTest, SettableExactlyWhenASetterWasGiven) {
    struct Case {
        const char* name;
        bool settable;
    } cases[] = {
        {"room_width", true}, {"async_load", false}, {"fps", false}, {"x", true}, {"image_number", false}};
    for (const Case& c : cases) {
        int32_t index = Variable_BuiltIn_Find(c.name);
        EXPECT_EQ(g_BuiltinVariables[index].m_settable, c.settable) << c.name;
        RValue value;
        RValue_SetReal(&value, 3.0);
        // The log's counter runs on from case to case, so the difference is compared: 1 when the
        // row has a setter, 0 when the set is refused.
        int32_t setsBefore = g_TestBuiltinRowLog.sets;
        EXPECT_EQ(Variable_BuiltIn_Set(nullptr, index, ARRAY_INDEX_NONE, &value), c.settable) << c.name;
        EXPECT_EQ(g_TestBuiltinRowLog.sets - setsBefore, c.settable ? 1 : 0) << c.name;
    }
    RValue value;
    RValue_SetReal(&value, 3.0);
    EXPECT_FALSE(Variable_BuiltIn_Set(nullptr, -1, 0, &value));
    EXPECT_FALSE(Variable_BuiltIn_Set(nullptr, g_BuiltinVariableCount, 0, &value));
}

TEST_F(BuiltinVariableTest, DumpNamesMarksReadOnlyRows) {
    TempDir dir;
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // The dump goes to vnames.txt in the working directory, so the test moves into a temporary
    // one. It moves back before checking the text, because the working directory belongs to the
    // whole process and a later test would inherit it.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    Variable_BuiltIn_DumpNames();
    std::string written = ReadWholeFile(dir.File("vnames.txt"));
    ASSERT_EQ(chdir(saved), 0);
    // One name per line in index order, with a star on rows that have no setter: fps carries it,
    // room_width does not.
    EXPECT_EQ(
        written,
        "x\ny\ndepth\nimage_number*\nalarm\nargument_relative*\nroom_width\nfps*\nasync_load*\nscore\n");
}

TEST_F(BuiltinVariableTest, DumpOfAnEmptyTableWritesNoFile) {
    GlobalVars_Free();
    TempDir dir;
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    Variable_BuiltIn_DumpNames();
    // The path is relative, so it must be tested before moving back.
    bool exists = access("vnames.txt", F_OK) == 0;
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_FALSE(exists);
}

TEST_F(BuiltinVariableTest, TheFiveHundredAndFirstRowIsRefused) {
    // Each name carries the index its row will get, because filling starts at the current count.
    // The limit is 500, so the last accepted row is row499 at index 499.
    std::vector<std::string> names;
    for (int32_t i = g_BuiltinVariableCount; i < BUILTIN_VARIABLE_MAX; ++i)
        names.push_back("row" + std::to_string(i));
    for (const std::string& n : names) Variable_BuiltIn_Add(n.c_str(), NoGet, nullptr, false);
    ASSERT_EQ(g_BuiltinVariableCount, BUILTIN_VARIABLE_MAX);
    // Capture begins once the table is full, so the text holds just the message of the refused
    // add.
    CaptureStdout capture;
    Variable_BuiltIn_Add("one_too_many", NoGet, nullptr, false);
    EXPECT_EQ(capture.Finish(), "ShowMessage: INTERNAL ERROR: Adding too many variables\n");
    EXPECT_EQ(g_BuiltinVariableCount, BUILTIN_VARIABLE_MAX);
    EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
    // Names are copies: the table outlives the caller's texts.
    names.clear();
    EXPECT_STREQ(Variable_BuiltIn_Name(BUILTIN_VARIABLE_MAX - 1), "row499");
    EXPECT_EQ(Variable_BuiltIn_Find("row499"), BUILTIN_VARIABLE_MAX - 1);
}

TEST_F(BuiltinVariableTest, NamesSharingAHashResolveToTheirOwnRows) {
    // The mask keeps the low 31 bits of the hash. The assertion below proves that the two names
    // really collide; without a collision the test would show nothing.
    auto hash = [](const char* s) { return MurmurHash3_x86_32(s, uint32_t(strlen(s)), 0) & 0x7FFFFFFFu; };
    ASSERT_EQ(hash("var_120"), hash("var_22307"));
    Variable_BuiltIn_Add("var_120", NoGet, nullptr, false);
    // Only var_120 is registered here. An equal hash must not be enough for a match, so the names
    // have to be compared too.
    EXPECT_EQ(Variable_BuiltIn_Find("var_22307"), -1);
    Variable_BuiltIn_Add("var_22307", NoGet, nullptr, false);
    EXPECT_EQ(Variable_BuiltIn_Find("var_120"), g_BuiltinVariableCount - 2);
    EXPECT_EQ(Variable_BuiltIn_Find("var_22307"), g_BuiltinVariableCount - 1);
}

TEST_F(BuiltinVariableTest, FreeEmptiesTheTableAndTheMarkArea) {
    // Both areas hold something first, so that emptying them can be seen.
    Variable_Global_Init();
    Variable_Global_Mark(100003);
    GlobalVars_Free();
    EXPECT_EQ(g_BuiltinVariableCount, 0);
    EXPECT_EQ(g_BuiltinVariables[0].m_name, nullptr);
    EXPECT_EQ(g_BuiltinVariables[0].m_getter, nullptr);
    EXPECT_EQ(g_GlobalMarksSize, 0);
    EXPECT_EQ(g_GlobalMarks, nullptr);
    EXPECT_FALSE(Variable_Global_IsMarked(100003));
    EXPECT_EQ(Variable_BuiltIn_Find("x"), -1);
    EXPECT_STREQ(Variable_BuiltIn_Name(0), "<unknown built-in variable>");
}

TEST_F(BuiltinVariableTest, InitRegistersTheSubsystemRowsAfterTheInstanceRows) {
    Variable_BuiltIn_Init();
    EXPECT_EQ(Variable_BuiltIn_Find("depth"), 21); // the table's own rows replace the test rows
    int32_t rollback = Variable_BuiltIn_Find("rollback_current_frame");
    // Only the start of the rollback rows is compared with the instance count; the rest are
    // distances from it, so the test doesn't depend on how many global rows come before.
    EXPECT_GE(rollback, g_InstanceBuiltinVariableCount);
    EXPECT_EQ(Variable_BuiltIn_Find("rollback_api_server"), rollback + 5);
    int32_t wallpaper = Variable_BuiltIn_Find("wallpaper_config");
    EXPECT_EQ(wallpaper, rollback + 6);
    EXPECT_EQ(Variable_BuiltIn_Find("wallpaper_subscription_data"), wallpaper + 1);
    EXPECT_EQ(wallpaper + 2, g_BuiltinVariableCount); // the wallpaper rows come last
}

// Init reaches the rows through g_VariableCalls; each test puts the runtime's entry back.
class BuiltinVariableCallsTest : public BuiltinVariableTest {
protected:
    void SetUp() override {
        // The base fixture registers its rows first and frees them last. The entry is saved by
        // value, so a test may overwrite all of g_VariableCalls.
        BuiltinVariableTest::SetUp();
        m_saved = g_VariableCalls;
    }
    void TearDown() override {
        g_VariableCalls = m_saved;
        BuiltinVariableTest::TearDown();
    }
    VariableCalls m_saved{};
};

TEST_F(BuiltinVariableCallsTest, WithoutTheRowsInitLeavesAnEmptyTable) {
    // An empty call table has no registerRows to call. Init still clears what SetUp registered, so
    // both counts fall to 0 instead of keeping the old rows.
    g_VariableCalls = {};
    Variable_BuiltIn_Init();
    EXPECT_EQ(g_BuiltinVariableCount, 0);
    EXPECT_EQ(g_InstanceBuiltinVariableCount, 0);
    EXPECT_EQ(Variable_BuiltIn_Find("x"), -1);
    RValue out;
    EXPECT_FALSE(Variable_BuiltIn_Get(nullptr, 0, ARRAY_INDEX_NONE, &out));
    // Rows added afterwards take the indices from 0.
    Variable_BuiltIn_Add("late", NoGet, nullptr, false);
    EXPECT_EQ(Variable_BuiltIn_Find("late"), 0);
}

TEST_F(BuiltinVariableCallsTest, InitRegistersWhatTheInstalledEntryAddsIntoAClearedTable) {
    // Static so that the lambda can count without a capture, which keeps it convertible to a plain
    // function pointer. It is reset by hand because it outlives a single run of the test.
    static int32_t calls;
    calls = 0;
    g_VariableCalls.registerRows = [] {
        ++calls;
        Variable_BuiltIn_Add("first", NoGet, nullptr, false);
        // The callback itself marks where the instance rows end: with one row added so far the
        // instance count is 1, and the second row falls on the global side.
        g_InstanceBuiltinVariableCount = g_BuiltinVariableCount;
        Variable_BuiltIn_Add("second", NoGet, nullptr, false);
    };
    Variable_BuiltIn_Init();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g_BuiltinVariableCount, 2); // the test rows from SetUp are gone
    EXPECT_EQ(g_InstanceBuiltinVariableCount, 1);
    EXPECT_EQ(Variable_BuiltIn_Find("first"), 0);
    EXPECT_EQ(Variable_BuiltIn_Find("second"), 1);
    EXPECT_EQ(Variable_BuiltIn_Find("x"), -1);
}

// Uses a fresh console for each value, so the output of one can't mix with that of another.
std::string DebugText(const RValue& v) {
    RecordingConsole console;
    RValue_DebugPrint(&console, &v);
    return console.Text();
}

TEST(RValueDebugPrint, EveryKindPrintsItsForm) {
    RValue str;
    RValue_SetStringConst(&str, "ab");
    RValue i64;
    RValue_SetInt64(&i64, -5000000000);
    RValue b0, b1;
    RValue_SetBool(&b0, false);
    RValue_SetBool(&b1, true);
    RValue i32;
    RValue_SetInt32(&i32, -7);
    RValue ref;
    RValue_SetRef(&ref, REFTYPE_SPRITE, 12);
    // A whole real that fits int32_t prints as an integer: -2147483648.0 does, while 3000000000.0
    // doesn't and gets six decimals. Negative zero loses its sign. A reference shows its index 12
    // without its type. Kinds with extra high bits, such as 0x1000000 | VALUE_REAL, aren't masked
    // down and count as unknown.
    struct Case {
        RValue value;
        const char* expected;
    } cases[] = {
        {Real(2.0), "2"},
        {Real(2.5), "2.500000"},
        {Real(-3.0), "-3"},
        {Real(-0.0), "0"},
        {Real(3000000000.0), "3000000000.000000"},
        {Real(-2147483648.0), "-2147483648"},
        {str, "\"ab\""},
        {OfKind(VALUE_UNDEFINED, 0), "undefined"},
        {i32, "-7"},
        {ref, "12"},
        {i64, "-5000000000"},
        {b0, "false"},
        {b1, "true"},
        {OfKind(VALUE_ITERATOR, 0), "iterator"},
        {OfKind(VALUE_UNSET, 0), "unset"},
        {OfKind(VALUE_VEC3, 0), "UNKNOWN TYPE!!!"},
        {OfKind(VALUE_ACCESSOR, 0), "UNKNOWN TYPE!!!"},
        {OfKind(VALUE_NULL, 0), "UNKNOWN TYPE!!!"},
        {OfKind(0x1000000 | VALUE_REAL, 0), "UNKNOWN TYPE!!!"},
        {OfKind(0x2000000 | VALUE_INT32, 0), "UNKNOWN TYPE!!!"},
        {OfKind(99, 0), "UNKNOWN TYPE!!!"},
    };
    for (const Case& c : cases) EXPECT_EQ(DebugText(c.value), c.expected) << c.expected;
    // Released after the loop, since the cases use the string until then.
    RefString_Release(str.pRefString);
}

TEST(RValueDebugPrint, NaNAndInfinityTakeTheFloatForm) {
    // The printed form of NaN can carry a sign, so only the word itself is looked for.
    EXPECT_NE(DebugText(Real(__builtin_nan(""))).find("nan"), std::string::npos);
    EXPECT_EQ(DebugText(Real(__builtin_inf())), "inf");
}

// Gives the array n elements (the holder frees them).
RValue* SetItems(TestArray& array, int32_t n) {
    // Even for n = 0 room for one element is requested, so an empty array doesn't ask for a block
    // of zero bytes; its length is still 0.
    array.Get()->m_pItems = static_cast<RValue*>(QX_CALLOC(uint64_t(n > 0 ? n : 1) * sizeof(RValue)));
    array.Get()->m_length = n;
    return array.Get()->m_pItems;
}

TEST(RValueDebugPrint, ArraysShowAtMostThirtyElements) {
    auto arrayText = [](int32_t n) {
        TestArray array;
        RValue* items = SetItems(array, n);
        for (int32_t i = 0; i < n; ++i) RValue_SetReal(&items[i], i);
        return DebugText(array.Value());
    };
    EXPECT_EQ(arrayText(0), "{  }");
    EXPECT_EQ(arrayText(3), "{ 0 ,1 ,2 }");
    // Builds elements 0 to 29. Thirty elements print in full; with 31, dots stand in for the last
    // one before the closing brace.
    std::string thirty = "{ 0";
    for (int i = 1; i < 30; ++i) thirty += " ," + std::to_string(i);
    EXPECT_EQ(arrayText(30), thirty + " }");
    EXPECT_EQ(arrayText(31), thirty + " ...  }");
    // An array value with no array behind it prints like an empty one.
    RValue missing = OfKind(VALUE_ARRAY, 0);
    EXPECT_EQ(DebugText(missing), "{  }");
}

TEST(RValueDebugPrint, NestedArraysPrintRecursively) {
    TestArray inner, outer;
    RValue* innerItems = SetItems(inner, 2);
    RValue_SetReal(&innerItems[0], 1);
    RValue_SetUndefined(&innerItems[1]);
    RValue* outerItems = SetItems(outer, 1);
    outerItems[0] = inner.Value(); // no count taken: the holders free each other's nothing
    EXPECT_EQ(DebugText(outer.Value()), "{ { 1 ,undefined } }");
    // Cuts the link before the holders end. Being declared last, outer goes first, and it must not
    // release the array that inner frees.
    RValue_SetUndefined(&outerItems[0]);
}

} // namespace
