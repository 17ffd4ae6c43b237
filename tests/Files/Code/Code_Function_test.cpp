/*
 * Checks the global table of builtins: how it grows, how entries are read and replaced, and how a
 * name or an identifier is resolved across scripts, extension functions and builtins. Builtins are
 * identified by their plain table index, while scripts start at 100000 and extension functions at
 * 500000. The fixture empties the builtin table and the test script and extension tables around
 * each test, because all of them are shared state. Tests then register what they need and compare
 * the table's fields or the lookup results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "Files/Code/VM_Call.h"
#include "support/FunctionTables.h"

namespace {

// These are told apart by address alone and are not called by the tests.
void BuiltinA(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}
void BuiltinB(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}
void BuiltinC(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// Every test starts with an empty table and no scripts or extension functions.
class BuiltinTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        Function_FreeAll();
        TestFunctionTables_Clear();
    }
    void TearDown() override {
        Function_FreeAll();
        TestFunctionTables_Clear();
    }
    // Names must outlive the table: it keeps the pointers it is given.
    std::vector<std::string> names_;
};

TEST_F(BuiltinTableTest, GrowsByFiveHundredKeepingEarlierEntries) {
    // The table holds the c_str() pointers, so the vector must not reallocate: moving a short
    // string can move its characters and leave the registered pointer dangling.
    names_.reserve(501);
    for (int i = 0; i < 501; ++i) {
        names_.push_back("f" + std::to_string(i));
        // The functions alternate and the counts run from -1 to 15, so neighbouring entries differ
        // and a misplaced copy during growth is noticed.
        Function_Add(names_.back().c_str(), i % 2 ? BuiltinA : BuiltinB, i % 17 - 1, i % 3 == 0);
        // At 499 the 500th entry has just gone in and fills the first block exactly. The next one
        // forces the growth to 1000.
        if (i == 499) {
            EXPECT_EQ(g_BuiltinFunctionTable.m_capacity, 500);
        }
    }
    EXPECT_EQ(g_BuiltinFunctionTable.m_count, 501);
    EXPECT_EQ(g_BuiltinFunctionTable.m_capacity, 1000);
    for (int i = 0; i < 501; ++i) {
        const char* name = nullptr;
        BuiltinFunction fn = nullptr;
        // The value -7 lies outside the registered range of counts, so an output that was not
        // written fails the check.
        int32_t argc = -7;
        ASSERT_TRUE(Function_Get(i, &name, &fn, &argc));
        // This compares addresses, not text: the table must give back the very pointer it was
        // given.
        EXPECT_EQ(name, names_[size_t(i)].c_str());
        EXPECT_EQ(fn, i % 2 ? BuiltinA : BuiltinB);
        EXPECT_EQ(argc, i % 17 - 1);
    }
}

TEST_F(BuiltinTableTest, ANameRegisteredTwiceResolvesToTheFirst) {
    Function_Add("other", BuiltinC, 0, false);
    Function_Add("twice", BuiltinA, 1, true);
    Function_Add("twice", BuiltinB, 2, true);
    int32_t id = -1;
    ASSERT_TRUE(Code_Function_Find("twice", &id));
    EXPECT_EQ(id, 1);
    // Replacing follows the same first match as the lookup and swaps the function alone. Entry 1
    // keeps its count of 1 and the second "twice" is untouched.
    Function_Replace("twice", BuiltinC);
    EXPECT_EQ(g_BuiltinFunctionTable.m_entries[1].m_function, BuiltinC);
    EXPECT_EQ(g_BuiltinFunctionTable.m_entries[1].m_argCount, 1);
    EXPECT_EQ(g_BuiltinFunctionTable.m_entries[2].m_function, BuiltinB);
    // An unknown name and a null name must change nothing. Entry 0 still holding BuiltinC shows
    // that neither fell back to the first entry.
    Function_Replace("nobody", BuiltinA);
    Function_Replace(nullptr, BuiltinA);
    EXPECT_EQ(g_BuiltinFunctionTable.m_entries[0].m_function, BuiltinC);
}

TEST_F(BuiltinTableTest, ArgumentCountsByIdentifierRange) {
    Function_Add("any", BuiltinA, -1, false);
    Function_Add("three", BuiltinA, 3, false);
    int32_t ext = TestExtensions_AddFunction("ext_fn", 4);
    struct Case {
        int32_t id;
        int32_t count;
    };
    // The range of the identifier picks the source of the count. Below 100000 it is a builtin
    // index, from 100000 to 499999 the answer is -1, and from 500000 the extension is asked, which
    // gives 4 here. An identifier that names no function gives -100, as index 2 does with two
    // builtins registered.
    const Case cases[] = {
        {0, -1},    {1, 3},        {2, -100}, // the count itself
        {-5, -100}, {99999, -100}, {100000, -1}, {499999, -1}, {500000 + ext, 4}, {500000 + 99, -100}};
    for (const Case& c : cases) EXPECT_EQ(Function_GetArgCount(c.id), c.count) << c.id;
}

TEST_F(BuiltinTableTest, GetOutsideTheTableLeavesTheOutputs) {
    Function_Add("one", BuiltinA, 1, false);
    const char* name = "untouched";
    BuiltinFunction fn = BuiltinC;
    int32_t argc = 42;
    // With one entry, 1 is the first index past the end, -1 lies before the start and 1 << 30 is
    // far beyond the capacity.
    for (int32_t index : {1, -1, 1 << 30}) {
        EXPECT_FALSE(Function_Get(index, &name, &fn, &argc));
        EXPECT_STREQ(name, "untouched");
        EXPECT_EQ(fn, BuiltinC);
        EXPECT_EQ(argc, 42);
    }
}

TEST_F(BuiltinTableTest, NamesAndLookupsOfNothing) {
    EXPECT_STREQ(Function_GetName(nullptr), "Unknown Function");
    Function_Add("named", BuiltinA, 0, false);
    EXPECT_STREQ(Function_GetName(&g_BuiltinFunctionTable.m_entries[0]), "named");
    int32_t id = 7;
    EXPECT_FALSE(Code_Function_Find(nullptr, &id));
    // A failed lookup stores -1 instead of leaving the output alone, which is why id is set to 7
    // again before each attempt.
    EXPECT_EQ(id, -1);
    id = 7;
    EXPECT_FALSE(Code_Function_Find("", &id));
    EXPECT_EQ(id, -1);
    id = 7;
    EXPECT_FALSE(Code_Function_Find("missing", &id));
    EXPECT_EQ(id, -1);
}

TEST_F(BuiltinTableTest, ScriptsShadowExtensionFunctionsWhichShadowBuiltins) {
    // "filler", "g" and "h" go in ahead of each "f", so the "f" that is found is not the first one
    // added to its table.
    Function_Add("filler", BuiltinA, 0, false);
    Function_Add("f", BuiltinB, 0, false);
    int32_t id = -1;
    ASSERT_TRUE(Code_Function_Find("f", &id));
    EXPECT_EQ(id, 1);
    TestExtensions_AddFunction("g", 0);
    int32_t ext = TestExtensions_AddFunction("f", 2);
    ASSERT_TRUE(Code_Function_Find("f", &id));
    EXPECT_EQ(id, 500000 + ext);
    TestScripts_Add("h");
    int32_t script = TestScripts_Add("f");
    ASSERT_TRUE(Code_Function_Find("f", &id));
    EXPECT_EQ(id, 100000 + script);
}

TEST_F(BuiltinTableTest, WithoutTheExtensionHooksNoExtensionFunctionIsFoundCountedOrCalled) {
    const int32_t ext = TestExtensions_AddFunction("ext_fn", 1);
    int32_t id = -1;
    ASSERT_TRUE(Code_Function_Find("ext_fn", &id)); // through the installed entries
    EXPECT_EQ(id, 500000 + ext);
    EXPECT_EQ(Function_GetArgCount(500000 + ext), 1);

    // The hooks are global, so they are put back at the end. The checks in between are EXPECT and
    // not ASSERT, so that a failure still reaches the restoring line.
    const ExtensionFunctionCalls saved = g_ExtensionFunctionCalls;
    g_ExtensionFunctionCalls = {};
    EXPECT_FALSE(Code_Function_Find("ext_fn", &id));
    EXPECT_EQ(id, -1);
    EXPECT_EQ(Function_GetArgCount(500000 + ext), -100);
    RValue result;
    // Undefined is the starting value, and finding it again after the call shows that no extension
    // function wrote a result.
    RValue_SetUndefined(&result);
    QxCallExtension(nullptr, nullptr, &result, 0, 500000 + ext, nullptr);
    EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    g_ExtensionFunctionCalls = saved;
}

TEST_F(BuiltinTableTest, FreeAllEmptiesTheTable) {
    Function_Add("a", BuiltinA, 0, false);
    Function_FreeAll();
    EXPECT_EQ(g_BuiltinFunctionTable.m_entries, nullptr);
    EXPECT_EQ(g_BuiltinFunctionTable.m_count, 0);
    EXPECT_EQ(g_BuiltinFunctionTable.m_capacity, 0);
    Function_Add("b", BuiltinB, 0, false); // registration starts again from empty (a restart)
    EXPECT_EQ(g_BuiltinFunctionTable.m_count, 1);
}

} // namespace
