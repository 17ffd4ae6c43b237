// The overlay console's command line without ImGui: splitting a typed line, turning its words into
// values, and running it against the builtin table, with what it prints read from the consoles.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Debug/DebugConsole.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/RecordingConsoles.h"
#include "support/ValueMakers.h"

namespace debug_console_test {

namespace {

// The words of a line as split in place.
std::vector<std::string> Split(std::string line, int32_t capacity = 1024) {
    // Zero-filled and at least one byte longer than the line, so reads stay inside it even when
    // the line exceeds the capacity. Forty characters with a capacity of 16 give 41 bytes, none of
    // the first 16 being zero.
    std::vector<char> buffer(size_t(std::max<int32_t>(capacity, int32_t(line.size()) + 1)), '\0');
    memcpy(buffer.data(), line.data(), line.size());
    int32_t count = -1;
    char** args = reinterpret_cast<char**>(&count); // must be replaced
    DebugConsole_SplitArgs(buffer.data(), capacity, &count, &args);
    std::vector<std::string> words;
    // Copied into strings because both the argument array and the buffer are gone once this
    // returns.
    for (int32_t i = 0; i < count; ++i) words.emplace_back(args[i]);
    // A line without words must give a null array. As args started out non-null, this also shows
    // that the splitter set it.
    if (count == 0) {
        EXPECT_EQ(args, nullptr);
    }
    // The array belongs to the caller and is released here; for a line without words this is a
    // null pointer.
    QX_FREE(args);
    return words;
}

// Raises a script error, as a script that throws does.
void RaiseForTest(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    QxError("the console test raised this");
}

// A builtin variable that reads 12 on element 0.
bool ReadTestVariable(CInstance*, int32_t index, RValue* out) {
    // Any other element reads -1, so a printed 12 shows that the console asked for element 0.
    RValue_SetReal(out, index == 0 ? 12 : -1);
    return true;
}

class ConsoleTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        RegisteredEntry("script_execute", Function_Resource_Register);
        RegisteredEntry("show_debug_message", Function_Debug_Register);
        RegisteredEntry("console_test_raise",
                        [] { Function_Add("console_test_raise", RaiseForTest, 0, true); });
        // SetUp runs before each test while the variable table lives on, so the name is added only
        // the first time.
        if (Variable_BuiltIn_Find("console_test_value") < 0)
            Variable_BuiltIn_Add("console_test_value", ReadTestVariable, nullptr, false);
    }
    // Takes a line through the same steps as the console, split then execute, and returns what was
    // printed meanwhile. The buffer is a fixed 1,024 bytes and the copy is not bounded, so a line
    // must be at most 1,023 characters to keep its terminator.
    std::string Run(std::string line) {
        RecordingConsoles consoles;
        std::vector<char> buffer(1024, '\0');
        memcpy(buffer.data(), line.data(), line.size());
        int32_t count = 0;
        char** args = nullptr;
        DebugConsole_SplitArgs(buffer.data(), 1024, &count, &args);
        DebugConsole_Execute(count, args, false);
        QX_FREE(args);
        return consoles.Text();
    }
};

} // namespace

TEST(DebugConsoleSplitTest, WordsQuotesAndBlankLines) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    // Quotes stay part of the word at this stage. Inside them blanks do not split, even when the
    // quote opens in the middle of a word: a"b c"d is one word, and the e after the next blank is
    // another.
    const Case cases[] = {
        {"show_debug_message \"a b\"", {"show_debug_message", "\"a b\""}},
        {"  f\t1   2 ", {"f", "1", "2"}},
        {"", {}},
        {"   \t  ", {}},
        {"f \"open quote runs to the end", {"f", "\"open quote runs to the end"}},
        {"a\"b c\"d e", {"a\"b c\"d", "e"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.words) << c.line;
}

TEST(DebugConsoleSplitTest, AFullBufferIsNeverReadPastItsEnd) {
    // 1,023 characters and the terminator fill the default capacity of 1,024 exactly, so nothing
    // may be lost.
    const std::string full(1023, 'x');
    EXPECT_EQ(Split(full), std::vector<std::string>{full});
    // No terminator inside the capacity: the last byte becomes one.
    std::vector<std::string> cut = Split(std::string(40, 'y'), 16);
    // Stops the test here if the count is wrong, as the next line reads the first word.
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], std::string(15, 'y'));
}

TEST_F(ConsoleTest, ArgumentsBecomeTheValuesTheyName) {
    struct Case {
        const char* text;
        std::string described;
    };
    // Expected texts come from describing a value made directly. Hexadecimal 0x10 is 16 and binary
    // 0b101 is 4 + 1 = 5; a lone quote is an empty string, and a word that is none of these forms
    // stays a string without needing quotes.
    const Case cases[] = {
        {"\"a b\"", DescribeResult(Str("a b"))}, {"\"", DescribeResult(Str(""))},
        {"true", DescribeResult(Bool(true))},    {"false", DescribeResult(Bool(false))},
        {"0x10", DescribeResult(Real(16))},      {"0b101", DescribeResult(Real(5))},
        {"2.5", DescribeResult(Real(2.5))},      {"hello", DescribeResult(Str("hello"))},
    };
    for (const Case& c : cases) {
        RValue v = Undefined();
        DebugConsole_ParseArg(&v, c.text);
        EXPECT_EQ(DescribeResult(v), c.described) << c.text;
    }
    RValue v = Undefined();
    DebugConsole_ParseArg(&v, nullptr);
    EXPECT_EQ(RValue_Kind(&v), VALUE_UNDEFINED);
    DebugConsole_ParseArg(&v, "global");
    EXPECT_EQ(RValue_Kind(&v), VALUE_OBJECT);
    // Comparing pointers shows that the word yields the global object itself and not a copy.
    EXPECT_EQ(v.pObj, g_GlobalObject);
}

TEST_F(ConsoleTest, CommandsPrintTheirResultOrWhyNot) {
    EXPECT_EQ(Run("console_test_value"), "12\n");
    EXPECT_EQ(Run("nosuch"), "ERROR : unknown command \"nosuch\"\n");
    const std::string shown = Run("show_debug_message \"a b\"");
    // Only the start is fixed, since the console may print more after the message.
    EXPECT_EQ(shown.find("a b\n"), 0u) << shown;
    // Splitting keeps the quotes in the word, so they have to be dropped when it becomes a value,
    // before the builtin is called.
    EXPECT_EQ(shown.find('"'), std::string::npos) << "the quotes are not passed on: " << shown;
    EXPECT_EQ(Run(""), "");
    EXPECT_EQ(Run("   "), "");
}

TEST_F(ConsoleTest, AScriptErrorIsPrintedAndTheConsoleGoesOn) {
    const std::string printed = Run("console_test_raise");
    EXPECT_EQ(printed.rfind("ERROR : the console test raised this\n", 0), 0u) << printed;
    // A second command on the same consoles' state shows that the raised error did not stay behind
    // and block later lines.
    EXPECT_EQ(Run("console_test_value"), "12\n");
}

} // namespace debug_console_test
