/*
 * Exercises code entries: how a CCode is filled from a game's records or from a table of compiled
 * functions, how it is listed while alive and how it runs. The bytecode tests first load a small
 * game written as text, because the constructor looks its index up in the data that is current.
 * Code_ExecuteBody and Code_Execute then run an entry and leave the outcome in the result value.
 * The code table, the compiled functions and the execution switch are global, so the fixture puts
 * them back after a test. The last tests cover the text of function objects, string builder growth
 * and the argument-relative flag.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Error.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
#include "support/GameImage.h"
#include "support/ScriptErrors.h"

namespace {

// The entries get indices 0, 1 and 2 in order. main has four instructions of 4 bytes, 16 in all,
// and its label start lies at byte 8, where inner enters the same bytecode.
const char* const kGame = R"(
.code main locals=3 args=2 flags=1
.text "a = 1;\nb = 2;"
.line 0
    push.i.e 1
    popz.i
.line 7
start:
    push.i.e 2
    ret.i
.code empty
.code inner shares=main start=start locals=1 args=1
)";

class CCodeTest : public ::testing::Test {
protected:
    // This runs before image_ is destroyed, so table entries that point into the loaded game go
    // first.
    void TearDown() override {
        CodeTable_Free();
        Code_SetCompiledFunctions(nullptr, 0);
        g_bCodeExecution = true;
    }
    // A failed assertion here leaves this helper but not the calling test, which carries on after
    // reporting the error.
    void Load(const std::string& source) {
        std::string error;
        ASSERT_TRUE(image_.Load(source, &error)) << error;
    }
    TestGameImage image_;
};

TEST_F(CCodeTest, ABytecodeEntryTakesNameTextCountsAndBuffersFromItsRecord) {
    Load(kGame);
    // The top bit of the index is a mark, not part of the number: it is removed to give index 0
    // and turns up in m_codeFlags beside the record's flag 1, giving 0x80000001.
    CCode code(int32_t(0x80000000u), 0);
    EXPECT_EQ(code.m_index, 0);
    EXPECT_EQ(code.m_kind, 1);
    EXPECT_STREQ(code.m_pName, "main");
    // The name points into the loaded game data instead of being a copy, so it is valid just as
    // long as the game is loaded.
    EXPECT_TRUE(GameData_Contains(code.m_pName));
    EXPECT_STREQ(code.m_pText, "a = 1;\nb = 2;");
    EXPECT_EQ(code.m_pTextCopy, code.m_pText);
    EXPECT_EQ(code.m_localsCount, 3);
    EXPECT_EQ(code.m_argCount, 2);
    EXPECT_EQ(code.m_codeFlags, int32_t(0x80000001u));
    EXPECT_EQ(code.m_offset, 0);
    EXPECT_EQ(code.m_pCompiled, nullptr);

    int32_t length = 0;
    ASSERT_NE(code.m_pVM, nullptr);
    EXPECT_EQ(code.m_pVM->m_pCode, GameData_GetCodeBytecode(0, &length));
    EXPECT_EQ(code.m_pVM->m_size, 16);
    EXPECT_EQ(code.m_pVM->m_localsCount, 3u);
    // The argument count 2 sits in the low bits and bit 13 is set on top of it, which makes 8194.
    EXPECT_EQ(code.m_pVM->m_argWord, 2 | (1 << 13));
    ASSERT_NE(code.m_pVMDebugInfo, nullptr);
    EXPECT_EQ(code.m_pVMDebugInfo->m_size, 16);
    const auto* pairs = reinterpret_cast<const LineTableEntry*>(code.m_pVMDebugInfo->m_pCode);
    // The second line mark stands after two 4-byte instructions, so its pair ties byte offset 8 to
    // position 7.
    EXPECT_EQ(pairs[1].offset, 8);
    EXPECT_EQ(pairs[1].position, 7);
}

TEST_F(CCodeTest, AnEntrySharingBytecodeStartsAtItsOffsetAndSharesThePreparedTables) {
    Load(kGame);
    CCode main(0, 0);
    CCode inner(2, 0);
    EXPECT_EQ(inner.m_offset, 8);
    EXPECT_EQ(inner.m_localsCount, 1);
    EXPECT_EQ(inner.m_codeFlags, 0);
    EXPECT_EQ(inner.m_pText, nullptr); // the code text table has none for it
    EXPECT_EQ(inner.m_pVMDebugInfo, nullptr);
    ASSERT_EQ(inner.m_pVM->m_pCode, main.m_pVM->m_pCode);
    // main prepares the tables first, and inner must then find and reuse them instead of building
    // its own for the same bytecode.
    ASSERT_TRUE(main.m_pVM->PrepareHandlers());
    ASSERT_TRUE(inner.m_pVM->PrepareHandlers());
    EXPECT_EQ(inner.m_pVM->m_pHandlers, main.m_pVM->m_pHandlers);
    // The map is indexed by 4-byte words. Byte 8 is word 2, and the two instructions before it
    // take one word each, so it leads to handler 2.
    EXPECT_EQ(inner.m_pVM->m_pOffsetMap[inner.m_offset / 4], 2);
}

TEST_F(CCodeTest, AnIndexBeyondTheRecordsHasNoBytecodeAndAnEmptyText) {
    Load(kGame);
    // There are three records, so 7 is out of range. The name is null but the text is an empty
    // string, which can be printed without a check.
    CCode code(7, 0);
    EXPECT_EQ(code.m_pVM, nullptr);
    EXPECT_EQ(code.m_pName, nullptr);
    EXPECT_STREQ(code.m_pText, "");
}

TEST_F(CCodeTest, LiveEntriesAreListedNewestFirstAndUnlinkedWhenDestroyed) {
    Load(kGame);
    // The count is compared with its starting value, so entries alive from elsewhere do not upset
    // the test.
    const int32_t before = g_TotalCodeBlocks;
    auto a = std::make_unique<CCode>(0, 0);
    auto b = std::make_unique<CCode>(1, 0);
    auto c = std::make_unique<CCode>(2, 0);
    EXPECT_EQ(g_TotalCodeBlocks, before + 3);
    EXPECT_EQ(g_pFirstCode, c.get());
    EXPECT_EQ(c->m_pNext, b.get());
    // Removing the middle entry must join its neighbours; removing the newest one afterwards must
    // move the list's head.
    b.reset();
    EXPECT_EQ(g_TotalCodeBlocks, before + 2);
    EXPECT_EQ(c->m_pNext, a.get());
    c.reset();
    EXPECT_EQ(g_pFirstCode, a.get());
    a.reset();
    EXPECT_EQ(g_TotalCodeBlocks, before);
}

// Compiled functions are plain pointers with no context, so they report what they saw through
// these globals.
CInstance* g_lastSelf = nullptr;
int g_eventCalls = 0;

RValue& CompiledScript(CInstance* self, CInstance*, RValue& result, int32_t argc, RValue**) {
    g_lastSelf = self;
    result.kind = VALUE_REAL;
    // Adding argc to 40 lets the result show how many arguments were passed.
    result.val = 40 + argc;
    return result;
}

void CompiledEvent(CInstance* self, CInstance*) {
    g_lastSelf = self;
    ++g_eventCalls;
}

TEST_F(CCodeTest, CompiledEntriesAreScriptsByTheirNamePrefix) {
    // The event takes two parameters and returns nothing, so it is stored through a cast. The type
    // is no longer visible in the record, and the entry's m_offset, 1 for a script and 0 for an
    // event, keeps the two apart.
    const CompiledFunctionRecord table[] = {
        {"mvl_GlobalScript_macros", CompiledScript, nullptr},
        {"mvl_Object_obj_launcher_Draw_0",
         reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(CompiledEvent)), nullptr},
        {"mvl_Script_update", CompiledScript, nullptr},
        {"mvl_Scrip", CompiledScript, nullptr},
    };
    g_eventCalls = 0;
    g_lastSelf = nullptr;
    Code_SetCompiledFunctions(table, 4);
    // The last name stops one letter short of the script prefix and therefore counts as an event.
    const int32_t expected[] = {1, 0, 1, 0};
    for (int32_t i = 0; i < 4; ++i) {
        CCode code(i, 0);
        EXPECT_EQ(code.m_offset, expected[i]) << table[i].m_pName;
        EXPECT_EQ(code.m_pName, table[i].m_pName);
        EXPECT_STREQ(code.m_pText, "");
        EXPECT_EQ(code.m_pVM, nullptr);
    }
    CCode past(4, 0);
    EXPECT_EQ(past.m_pCompiled, nullptr);

    // This is just a recognisable address; the compiled functions store it without reading through
    // it.
    auto* self = reinterpret_cast<CInstance*>(&g_eventCalls);
    CCode script(0, 0);
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_TRUE(Code_ExecuteBody(self, nullptr, &script, &result, 0));
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 40.0); // called with no arguments
    EXPECT_EQ(g_lastSelf, self);
    CCode event(1, 0);
    g_lastSelf = nullptr;
    EXPECT_TRUE(Code_Execute(self, nullptr, &event, &result, 0));
    EXPECT_EQ(g_eventCalls, 1);
    EXPECT_EQ(g_lastSelf, self);
}

TEST_F(CCodeTest, WithExecutionSwitchedOffNothingRunsAndTheResultStays) {
    const CompiledFunctionRecord table[] = {{"mvl_Script_a", CompiledScript, nullptr}};
    Code_SetCompiledFunctions(table, 1);
    CCode code(0, 0);
    g_bCodeExecution = false;
    // The flag is raised beforehand to show the difference: a switched-off run leaves it and the
    // result alone, while a real run clears it first. Both report success.
    g_ErrorRaised = true;
    RValue result;
    RValue_SetReal(&result, 3);
    EXPECT_TRUE(Code_ExecuteBody(nullptr, nullptr, &code, &result, 0));
    EXPECT_EQ(result.val, 3.0);
    EXPECT_TRUE(g_ErrorRaised);
    g_bCodeExecution = true;
    EXPECT_TRUE(Code_ExecuteBody(nullptr, nullptr, &code, &result, 0));
    EXPECT_FALSE(g_ErrorRaised);
    EXPECT_EQ(result.val, 40.0);
}

TEST_F(CCodeTest, EmptyBytecodeRunsNothingAndOtherBytecodeRunsFromItsStart) {
    Load(kGame);
    CCode empty(1, 0);
    RValue result;
    // The 5 must still be there afterwards, since an empty entry succeeds without storing a
    // result.
    RValue_SetReal(&result, 5);
    EXPECT_TRUE(Code_ExecuteBody(nullptr, nullptr, &empty, &result, 0));
    EXPECT_EQ(result.val, 5.0);
    // main returns the int32 2; inner runs the same words from "start".
    for (int32_t index : {0, 2}) {
        CCode code(index, 0);
        // Resetting to a real 5 keeps the first run's int32 from passing for the second one's.
        // main drops the 1 it pushed before it reaches the push of 2.
        RValue_SetReal(&result, 5);
        EXPECT_TRUE(Code_ExecuteBody(nullptr, nullptr, &code, &result, 0));
        EXPECT_EQ(result.kind, VALUE_INT32) << code.m_pName;
        EXPECT_EQ(result.v32, 2) << code.m_pName;
    }
}

std::string ManyCodes(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += ".code c" + std::to_string(i) + "\n ret.i\n";
    return text;
}

TEST_F(CCodeTest, TheCreationCodeTableGrowsFromTheRecordCountByHalves) {
    Load(ManyCodes(10));
    // Index -1 still takes a slot, which holds null, and this first call sizes the table to the 10
    // records.
    EXPECT_EQ(Code_Add(-1, 0), 0);
    EXPECT_EQ(Code_Get(0), nullptr);
    EXPECT_EQ(g_CodeTable.m_capacity, 10);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(Code_Add(i, 0), i);
    EXPECT_EQ(g_CodeTable.m_capacity, 10);
    // The return value is the position in the table, not the code index: record 3 is added again
    // and lands in slot 10. The table was full, so it grows from 10 to 15.
    EXPECT_EQ(Code_Add(3, 0), 10);
    EXPECT_EQ(g_CodeTable.m_capacity, 15);
    ASSERT_NE(Code_Get(10), nullptr);
    EXPECT_STREQ(Code_Get(10)->m_pName, "c3");
    // Slot 11 lies within the capacity but has not been filled, so it is refused like a negative
    // index.
    EXPECT_EQ(Code_Get(11), nullptr);
    EXPECT_EQ(Code_Get(-1), nullptr);
    EXPECT_STREQ(Code_GetText(Code_Get(10)), nullptr);
}

TEST_F(CCodeTest, AGameWithoutCodeRecordsStillGrowsItsTable) {
    // No CODE chunk and no compiled code: entries are null, yet each Code_Add has room.
    Load(".omit CODE\n");
    EXPECT_FALSE(GameData_HasCode());
    EXPECT_EQ(Code_Add(0, 0), 0);
    // With no records the starting size is 0, and growing by halves alone would stay there. Even 1
    // x 1.5 rounds down to 1, so the second add needs a minimum step too.
    EXPECT_EQ(g_CodeTable.m_capacity, 1);
    EXPECT_EQ(Code_Get(0), nullptr);
    EXPECT_EQ(Code_Add(5, 0), 1);
    EXPECT_EQ(Code_Get(1), nullptr);
}

TEST_F(CCodeTest, LiveEntriesKeepOneMethodPrototypeEach) {
    Load(kGame);
    EXPECT_EQ(Code_GetLiveMethodPrototype(1), nullptr);
    auto code = std::make_unique<CCode>(1, 0);
    // The lookup succeeds just while an entry with this index is alive, and it gives the same
    // object as the entry itself.
    QxObjectBase* prototype = Code_GetLiveMethodPrototype(1);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype, code->GetMethodPrototype());
    EXPECT_STREQ(prototype->m_pClassName, "[[Method]]");
    EXPECT_EQ(prototype->m_pPrototype, JS_GetObjectPrototype());
    EXPECT_NE(prototype->m_flags & OBJECT_FLAG_STRUCT, 0u);
    EXPECT_EQ(prototype->m_getOwnProperty, JS_DefaultGetOwnProperty);
    // Creating a prototype directly gives a new object, so the sameness above comes from the entry
    // keeping its own.
    EXPECT_NE(JS_CreateMethodPrototype(), prototype);
    code.reset();
    EXPECT_EQ(Code_GetLiveMethodPrototype(1), nullptr);
}

TEST_F(CCodeTest, FunctionObjectsPrintAsFunctionWithTheirScriptsName) {
    RValue function;
    RValue_NewScriptRef(&function);
    RValue text;
    RValue_SetUndefined(&text);
    JS_FunctionToString(&text, function.pObj);
    EXPECT_STREQ(RValue_StringText(&text), "function");
    // The text is released before it is used for the next result.
    RValue_Free(&text);

    CScript script("mvl_Script_update");
    static_cast<CScriptRef*>(function.pObj)->m_pScript = &script;
    JS_FunctionToString(&text, function.pObj);
    EXPECT_STREQ(RValue_StringText(&text), "function mvl_Script_update");
    RValue_Free(&text);
    // The script is a local that ends with the test, so the function object must not be left
    // pointing at it.
    static_cast<CScriptRef*>(function.pObj)->m_pScript = nullptr;
}

TEST(StringBuilderTextTest, GrowsByHalvesOrToWhatTheTextNeeds) {
    StringBuilder builder;
    // Null text is accepted and allocates nothing.
    StringBuilder_AppendText(&builder, nullptr);
    EXPECT_EQ(builder.m_capacity, 0);
    StringBuilder_AppendText(&builder, "abc");
    EXPECT_EQ(builder.m_capacity, 5); // empty: 3 x 1.5 + 1
    StringBuilder_AppendText(&builder, "d");
    EXPECT_EQ(builder.m_capacity, 7); // 5 - 1 - 3 is not above 1: 5 x 1.5 beats 3 x 1.5 + 1 + 1
    // The room left is 7 - 1 - 4 = 2, which is above the one character needed, so the capacity
    // stays.
    StringBuilder_AppendText(&builder, "e");
    EXPECT_EQ(builder.m_capacity, 7);
    StringBuilder_AppendText(&builder, std::string(40, 'x').c_str());
    EXPECT_EQ(builder.m_capacity, 48); // 5 x 1.5 + 40 + 1 beats 7 x 1.5
    EXPECT_EQ(builder.m_length, 45);
    EXPECT_EQ(std::string(builder.Text()), "abcde" + std::string(40, 'x'));
}

TEST(ArgumentRelativeTest, OnlyOneSetsTheFlag) {
    Code_SetArgumentRelative(1);
    EXPECT_TRUE(Code_GetArgumentRelative());
    // The flag is not a test for non-zero: 2 clears it. It is set again below so that the final 0
    // has something to clear.
    Code_SetArgumentRelative(2);
    EXPECT_FALSE(Code_GetArgumentRelative());
    Code_SetArgumentRelative(1);
    Code_SetArgumentRelative(0);
    EXPECT_FALSE(Code_GetArgumentRelative());
}

} // namespace
