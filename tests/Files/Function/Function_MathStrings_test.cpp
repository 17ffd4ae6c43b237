// The Math family's registration: its string builtins in their fixed relative order, and a game's code
// calling them by their registered indices through the virtual machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_String.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/VMPrograms.h"

namespace {

// One row of the string table: the name scripts use, the routine behind it and the registered
// argument count. A count of -1 marks builtins that take a varying number of arguments, such as
// string_join, which the program below calls with four.
struct Expected {
    const char* name;
    BuiltinFunction function;
    int32_t argCount;
};

// The string entries in their registration order; the family's other builtins come between them.
const Expected kStringEntries[] = {
    {"string", F_String, -1},
    {"string_format", F_StringFormat, 3},
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
    {"string_length", F_StringLength, 1},
    {"string_pos", F_StringPos, 2},
    {"string_pos_ext", F_StringPosExt, 3},
    {"string_last_pos", F_StringLastPos, 2},
    {"string_last_pos_ext", F_StringLastPosExt, 3},
    {"string_copy", F_StringCopy, 3},
    {"string_char_at", F_StringCharAt, 2},
    {"string_ord_at", F_StringOrdAt, 2},
    {"string_byte_length", F_StringByteLength, 1},
    {"string_byte_at", F_StringByteAt, 2},
    {"string_set_byte_at", F_StringSetByteAt, 3},
    {"string_delete", F_StringDelete, 3},
    {"string_insert", F_StringInsert, 3},
    {"string_lower", F_StringLower, 1},
    {"string_upper", F_StringUpper, 1},
    {"string_repeat", F_StringRepeat, 2},
    {"string_letters", F_StringLetters, 1},
    {"string_digits", F_StringDigits, 1},
    {"string_lettersdigits", F_StringLettersDigits, 1},
    {"string_replace", F_StringReplace, 3},
    {"string_replace_all", F_StringReplaceAll, 3},
    {"string_count", F_StringCount, 2},
    {"string_hash_to_newline", F_StringHashToNewline, 1},
    {"string_ext", F_StringExt, 2},
    {"string_trim_start", F_StringTrimStart, 1},
    {"string_trim_end", F_StringTrimEnd, 1},
    {"string_trim", F_StringTrim, 1},
    {"string_starts_with", F_StringStartsWith, 2},
    {"string_ends_with", F_StringEndsWith, 2},
    {"string_split", F_StringSplit, -1},
    {"string_split_ext", F_StringSplitExt, -1},
    {"string_join", F_StringJoin, -1},
    {"string_join_ext", F_StringJoinExt, -1},
    {"string_concat", F_StringConcat, -1},
    {"string_concat_ext", F_StringConcatExt, -1},
    {"string_foreach", F_StringForeach, -1},
};

TEST(MathRegistration, RegistersTheStringBuiltinsInTheirOrderWithTheirCounts) {
    // Another test in the same program may have registered the family already, so the checks look
    // just at the entries this call appends, from first up to last.
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Math_Register();
    const int32_t last = g_BuiltinFunctionTable.m_count;
    // Starting one below first lets an entry at exactly first pass the strict order check.
    int32_t previous = first - 1;
    for (const Expected& e : kStringEntries) {
        int32_t at = -1;
        // The search stops at the first match because at is part of the loop condition; at stays
        // -1 when the name is absent.
        for (int32_t i = first; i < last && at < 0; ++i)
            if (std::string(g_BuiltinFunctionTable.m_entries[i].m_name) == e.name) at = i;
        // This has to be an ASSERT: going on with -1 would read in front of the table.
        ASSERT_GE(at, 0) << e.name << " is not registered";
        // Positions must rise strictly, but gaps are allowed, since builtins that are not in the
        // list may stand between two rows.
        EXPECT_GT(at, previous) << e.name << " comes too early";
        previous = at;
        const BuiltinFunctionEntry& entry = g_BuiltinFunctionTable.m_entries[at];
        EXPECT_EQ(entry.m_function, e.function) << e.name;
        EXPECT_EQ(entry.m_argCount, e.argCount) << e.name;
        // Each name once.
        for (int32_t i = at + 1; i < last; ++i)
            EXPECT_NE(std::string(g_BuiltinFunctionTable.m_entries[i].m_name), e.name);
    }
}

// What the game's code prints, one text a call.
std::vector<std::string> g_printed;

// Stands in for a game's output routine. It has the builtin signature, so the virtual machine can
// call it like a registered function.
void Print(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    StringBuilder text;
    // A call without arguments still records an empty text, which keeps one entry in g_printed for
    // each call.
    if (argc > 0) StringBuilder_AppendRValue(&text, &args[0]);
    g_printed.push_back(text.Text());
    // The program discards this result with popz.v after each print.
    RValue_SetUndefined(&result);
}

class MathBuiltinsInGameCode : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        Script_Free();
        g_printed.clear();
        int32_t id = -1;
        // string_foreach is the last row of kStringEntries, so finding it means the string
        // builtins are there and the family is not registered a second time.
        if (!Code_Function_Find("string_foreach", &id)) Function_Math_Register();
    }
    void TearDown() override {
        Script_Free();
        ErrorStateFixture::TearDown();
    }
    // The source with every "@name" replaced by the registered index of that builtin.
    static std::string Bind(std::string source) {
        // After a replacement the search resumes at the same position, which now holds digits and
        // no '@', so the loop always moves on. Failures inside use EXPECT because a fatal gtest
        // assertion needs a function that returns void.
        for (size_t at = source.find('@'); at != std::string::npos; at = source.find('@', at)) {
            // The name runs over letters, digits and underscores. The cast to uint8_t keeps a
            // negative char from reaching isalnum, which does not accept one.
            size_t end = at + 1;
            while (end < source.size() && (isalnum(uint8_t(source[end])) || source[end] == '_')) ++end;
            // For "@string_length 1" this gives "string_length"; the space and the count after it
            // stay in the source.
            const std::string name = source.substr(at + 1, end - at - 1);
            int32_t id = -1;
            // print is not a Math builtin, so it is bound to the local Print under a test name
            // instead of being looked up.
            if (name == "print")
                id = vmprog::Builtin("string_test_print", Print);
            else
                EXPECT_TRUE(Code_Function_Find(name.c_str(), &id)) << name;
            source.replace(at, end - at, std::to_string(id));
        }
        return source;
    }
};

TEST_F(MathBuiltinsInGameCode, CodeCallsTheRegisteredNamesAndPrintsTheirResults) {
    // Each block converts its operands to values, calls a builtin by index with its argument
    // count, passes the result to print and drops what print returns. The raw string leaves
    // escapes such as \xc3 to be read by the program's loader.
    const std::string source = Bind(R"(.code strings
    ; print(string_length("h\xc3\xa9llo"))
    push.s "h\xc3\xa9llo"
    conv.s.v
    call.i @string_length 1
    call.i @print 1
    popz.v
    ; print(string_pos_ext("a", "banana", 3)): arguments are pushed last first
    push.e 3
    conv.i.v
    push.s "banana"
    conv.s.v
    push.s "a"
    conv.s.v
    call.i @string_pos_ext 3
    call.i @print 1
    popz.v
    ; print(string_copy("h\xc3\xa9llo", 2, 3))
    push.e 3
    conv.i.v
    push.e 2
    conv.i.v
    push.s "h\xc3\xa9llo"
    conv.s.v
    call.i @string_copy 3
    call.i @print 1
    popz.v
    ; print(string_replace_all("aaaa", "aa", "b"))
    push.s "b"
    conv.s.v
    push.s "aa"
    conv.s.v
    push.s "aaaa"
    conv.s.v
    call.i @string_replace_all 3
    call.i @print 1
    popz.v
    ; print(string_join(",", 1, 2, 3))
    push.e 3
    conv.i.v
    push.e 2
    conv.i.v
    push.e 1
    conv.i.v
    push.s ","
    conv.s.v
    call.i @string_join 4
    call.i @print 1
    popz.v
    ; print(string("{0} and {1}", 1, "x"))
    push.s "x"
    conv.s.v
    push.e 1
    conv.i.v
    push.s "{0} and {1}"
    conv.s.v
    call.i @string 3
    call.i @print 1
    popz.v
    ; print(string_format(3.14159, 4, 2))
    push.e 2
    conv.i.v
    push.e 4
    conv.i.v
    push.d 3.14159
    conv.d.v
    call.i @string_format 3
    call.i @print 1
    popz.v
    ; print(string_trim("  x  ")): the trims count their own arguments
    push.s "  x  "
    conv.s.v
    call.i @string_trim 1
    call.i @print 1
    popz.v
    ; print(chr(0x20AC))
    push.i 8364
    conv.i.v
    call.i @chr 1
    call.i @print 1
    popz.v
    exit.i
)");
    TestGameImage image;
    std::string error;
    // Running a body that failed to load would be pointless, so this stops the test and shows the
    // loader's message.
    ASSERT_TRUE(image.Load(source, &error)) << error;
    CCode code(0, 0);
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_TRUE(Code_ExecuteBody(nullptr, nullptr, &code, &result, 0));
    RValue_Destroy(&result);
    // The values pin down some rules. The first text has six bytes but five characters, giving
    // "5". The search from position 3 of "banana" finds the "a" at position 4, counted from 1.
    // Replacing "aa" in "aaaa" takes two separate pairs, giving "bb". string_format pads the whole
    // part to four places, so 3.14 gets three spaces in front.
    EXPECT_EQ(g_printed, (std::vector<std::string>{"5", "4", "\xc3\xa9ll", "bb", "1,2,3", "1 and x", "   3.14", "x",
                                                   "\xe2\x82\xac"}));
}

} // namespace
