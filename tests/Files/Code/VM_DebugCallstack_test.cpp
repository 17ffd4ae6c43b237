// debug_get_callstack over the compiled code's stack-trace chain, and the message call-stack text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Files/Code/StackTrace.h"
#include "Files/Code/VM_DebugCallstack.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/ErrorStateFixture.h"

namespace {

// The elements of an array result: strings as their text, numbers as "#<value>".
std::vector<std::string> Elements(RValue& result) {
    std::vector<std::string> out;
    // A result of another kind gives one marker text instead of reading `pArray` from it, so a
    // failed comparison shows what went wrong.
    if (RValue_Kind(&result) != VALUE_ARRAY) return {"<not an array>"};
    for (int32_t i = 0; i < Array_GetLength(result.pArray); ++i) {
        RValue* e = Array_GetElement(result.pArray, i);
        // The text is checked for null because a std::string cannot be made from a null pointer.
        if (RValue_Kind(e) == VALUE_STRING)
            out.push_back(RValue_StringText(e) != nullptr ? RValue_StringText(e) : "<no text>");
        else if (RValue_Kind(e) == VALUE_REAL)
            out.push_back("#" + std::to_string(int(e->val)));
        else
            out.push_back("<kind " + std::to_string(RValue_Kind(e)) + ">");
    }
    return out;
}

class CallstackTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // Set again for each test, since one of them replaces this pointer with null to stand for
        // a program without a chain.
        g_ppStackTraceHead = &g_StackTraceHead;
        g_StackTraceHead = nullptr;
    }
    void TearDown() override {
        m_links.clear();
        ErrorStateFixture::TearDown();
    }
    // Links records outermost first, so the last one is the innermost.
    void Link(const char* name, int32_t line) {
        // The records stay alive in `m_links` until TearDown. Each has its own allocation, so its
        // address holds when the vector grows, and the chain can go on pointing at it.
        m_links.push_back(std::make_unique<StackTraceLink>(name, line));
    }

    // The arguments are taken by value so that the builtin gets an array it may write to. The
    // result is turned into texts before it is destroyed, so what is returned no longer depends on
    // it.
    std::vector<std::string> Call(std::vector<RValue> args) {
        RValue result;
        RValue_SetUndefined(&result);
        F_DebugGetCallstack(result, nullptr, nullptr, int32_t(args.size()), args.data());
        std::vector<std::string> out = Elements(result);
        RValue_Destroy(&result);
        return out;
    }
    static RValue Number(double d) {
        RValue v;
        RValue_SetReal(&v, d);
        return v;
    }

    std::vector<std::unique_ptr<StackTraceLink>> m_links;
};

} // namespace

TEST_F(CallstackTest, ElementsNameTheRecordsInnermostFirstAndEndWithZero) {
    // Lines are stored counting from 0 and reported from 1: 9 becomes ":10" and 0 becomes ":1". A
    // line of -1 gives the name with no number, as for show_debug_message.
    Link("mvl_Script_outer", 9);
    Link("mvl_Object_obj_Step_0", 0);
    Link("show_debug_message", -1);
    Link("mvl_Script_middle", 41);
    Link("mvl_Script_inner", 2);
    struct Case {
        const char* what;
        std::vector<RValue> args;
        std::vector<std::string> expected;
    } cases[] = {
        {"no argument: up to 100",
         {},
         {"mvl_Script_inner:3", "mvl_Script_middle:42", "show_debug_message", "mvl_Object_obj_Step_0:1",
          "mvl_Script_outer:10", "#0"}},
        {"maximum 2 of 5", {Number(2)}, {"mvl_Script_inner:3", "mvl_Script_middle:42", "#0"}},
        {"maximum above the depth",
         {Number(50)},
         {"mvl_Script_inner:3", "mvl_Script_middle:42", "show_debug_message", "mvl_Object_obj_Step_0:1",
          "mvl_Script_outer:10", "#0"}},
        {"maximum 0", {Number(0)}, {"#0"}},
        {"negative maximum counts as 0", {Number(-3)}, {"#0"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.args), c.expected) << c.what;
}

TEST_F(CallstackTest, AnEmptyChainOrNoChainGivesOnlyTheZero) {
    EXPECT_EQ(Call({}), std::vector<std::string>{"#0"});
    g_ppStackTraceHead = nullptr;
    EXPECT_EQ(Call({Number(5)}), std::vector<std::string>{"#0"});
}

TEST_F(CallstackTest, TheResultReplacesWhatTheCallerLeftThere) {
    Link("mvl_Script_only", 4);
    RValue result;
    // The result starts out holding a string, not undefined as in Call, so the builtin has to
    // replace a value that is already in use. A leftover string would come out of Elements as
    // "<not an array>".
    QxCreateString(&result, "left by the caller");
    F_DebugGetCallstack(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(Elements(result), (std::vector<std::string>{"mvl_Script_only:5", "#0"}));
    RValue_Destroy(&result);
}

TEST(CallstackText, IsTheEmptyText) {
    EXPECT_STREQ(VM_GetCallstackText(), "");
}
