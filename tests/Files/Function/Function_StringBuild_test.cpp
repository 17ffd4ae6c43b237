// The builtins that make text out of values and split, join, concatenate and walk strings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_String.h"
#include "Files/Value/Array.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/ScriptErrors.h"
#include "support/VMPrograms.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_string_build_test {

namespace {

// NaN goes in as an argument only. The expected results are texts or visit lists, since comparing
// against a NaN would never succeed.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// An array of numbers 1..n.
void FillNumbers(TestArray* array, int n) {
    // Array_SetElement reaches the array through an RValue, so one is made up front and used for
    // all the writes.
    RValue slot = array->Value();
    for (int i = 0; i < n; ++i) {
        // Values are one higher than their index: with n = 3, index 0 holds 1 and index 2 holds 3.
        // The range tests below rely on this.
        RValue v = Real(i + 1);
        Array_SetElement(&slot, &v, nullptr, i);
    }
}

TEST(StringBuild, StringGivesTheTextOfAValue) {
    // A whole number prints without decimals and a fraction with two, so 2.5 becomes 2.50. A bool
    // prints as a number, and the Int64 row needs more than 32 bits, so a narrowing conversion
    // would show.
    const struct {
        RValue value;
        const char* expected;
    } cases[] = {
        {Real(3), "3"}, {Real(2.5), "2.50"}, {Real(-1.25), "-1.25"}, {Real(kNaN), "NaN"},
        {Real(kInf), "inf"}, {Real(-kInf), "-inf"}, {Bool(true), "1"}, {Undefined(), "undefined"},
        {Int64(1LL << 40), "1099511627776"},
    };
    for (const auto& c : cases) EXPECT_EQ(TakeText(CallBuiltin(F_String, {c.value})), c.expected) << c.expected;
    // With no values after it, a string comes back untouched, placeholders included.
    EXPECT_EQ(TakeText(CallBuiltin(F_String, {Str("{0}")})), "{0}");
    EXPECT_EQ(TakeText(CallBuiltin(F_String, {})), "");
}

TEST(StringBuild, StringFillsPlaceholdersWhenTheFirstArgumentIsAString) {
    // Placeholder n takes the argument n + 1 places into the list, because the template itself is
    // argument 0. One value may be used repeatedly, doubled braces stand for literal ones, and an
    // index with no value, such as {2} with a single value, stays in the text as written.
    const struct {
        std::vector<RValue> args;
        const char* expected;
    } cases[] = {
        {{Str("{0} and {1}"), Real(1), Str("x")}, "1 and x"},
        {{Str("{{0}}"), Real(1)}, "{0}"},
        {{Str("{2}"), Real(1)}, "{2}"},
        {{Str("{0}{0}"), Real(0.5)}, "0.500.50"},
        // A first argument that is no string: its text alone.
        {{Real(7), Str("ignored {0}"), Real(1)}, "7"},
    };
    for (const auto& c : cases) EXPECT_EQ(TakeText(CallBuiltin(F_String, c.args)), c.expected) << c.expected;
}

TEST(StringBuild, StringExtTakesItsValuesFromAnArray) {
    TestArray values;
    FillStrings(&values, {"a", "b"});
    EXPECT_EQ(TakeText(CallBuiltin(F_StringExt, {Str("{1}{0}"), values.Value()})), "ba");
    TestArray numbers;
    FillNumbers(&numbers, 3);
    // Three numbers fill indexes 0 to 2: {2} gives 3, {0} gives 1, and {3} has no element and is
    // left as it stands.
    EXPECT_EQ(TakeText(CallBuiltin(F_StringExt, {Str("{2}-{0}-{3}"), numbers.Value()})), "3-1-{3}");

    EXPECT_EQ(CaptureScriptError([&] { TakeText(CallBuiltin(F_StringExt, {Real(1), values.Value()})); }),
              "string_ext :: argument 0 is not a string");
    EXPECT_EQ(CaptureScriptError([&] { TakeText(CallBuiltin(F_StringExt, {Str("{0}"), Real(1)})); }),
              "string_ext :: argument 1 is not an array");
    ScopedSuppressErrors suppress;
    // Once the error is suppressed the call returns no text. TakeText shows this as <undefined>,
    // which differs from the plain word undefined that string makes of an undefined value.
    EXPECT_EQ(TakeText(CallBuiltin(F_StringExt, {Str("{0}"), Real(1)})), "<undefined>");
}

TEST(StringBuild, StringFormatPrintsFixedPointText) {
    // The total counts the places before the decimal point, so the full width is total + 1 +
    // decimals. For 3.14159 with 4 and 2 that is 7, giving three spaces and 3.14. Without decimals
    // there is no point and the width is the total alone. Negative counts act as 0, a number wider
    // than its field is not cut, and exact halves go to the even neighbour: 1.5 and 2.5 both print
    // as 2.
    const struct {
        RValue value;
        double total, decimals;
        const char* expected;
    } cases[] = {
        {Real(3.14159), 4, 2, "   3.14"}, {Real(1.5), 0, 0, "2"},     {Real(-3.14159), 2, 3, "-3.142"},
        {Real(2.5), 0, 0, "2"},           {Real(42), -5, -1, "42"},   {Real(1), 3, 0, "  1"},
        {Real(kNaN), 0, 1, "nan"},        {Real(12345.678), 1, 1, "12345.7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TakeText(CallBuiltin(F_StringFormat, {c.value, Real(c.total), Real(c.decimals)})), c.expected)
            << c.expected;
    // A string in first place is returned unchanged and the two numbers have no effect on it.
    EXPECT_EQ(TakeText(CallBuiltin(F_StringFormat, {Str("as is"), Real(9), Real(9)})), "as is");
}

TEST(StringBuild, StringFormatReturnsWideTextWhole) {
    // The width is 400 + 1 + 2 = 403. The four characters of 1.25 sit at the end, so the first one
    // that is not a space is at 399, and the last seven characters are three spaces and the
    // number.
    const std::string text = TakeText(CallBuiltin(F_StringFormat, {Real(1.25), Real(400), Real(2)}));
    ASSERT_EQ(text.size(), 403u);
    EXPECT_EQ(text.substr(396), "   1.25");
    EXPECT_EQ(text.find_first_not_of(' '), 399u);
    // One digit, the point and 300 decimals make 302 characters, so long precision must not be cut
    // either.
    const std::string precise = TakeText(CallBuiltin(F_StringFormat, {Real(1), Real(0), Real(300)}));
    EXPECT_EQ(precise.size(), 302u);
}

TEST(StringBuild, StringFormatRefusesAWidthBeyondTheLargestInt) {
    // In each pair total + 1 + decimals exceeds the largest int, through the first number, the
    // second, or both. The sum must be refused before it can wrap.
    for (const auto& args : {std::pair<double, double>{2147483647.0, 1}, {1, 2147483647.0},
                             {2147483647.0, 2147483647.0}}) {
        const auto message = CaptureScriptError(
            [&] { TakeText(CallBuiltin(F_StringFormat, {Real(1), Real(args.first), Real(args.second)})); });
        ASSERT_TRUE(message.has_value());
        // rfind with position 0 can match only at the start, so this checks the prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(message->rfind("string_format :: ", 0), 0u) << *message;
        ScopedSuppressErrors suppress;
        // The fallback here is an empty string, unlike the undefined that string_ext returns.
        EXPECT_EQ(TakeText(CallBuiltin(F_StringFormat, {Real(1), Real(args.first), Real(args.second)})), "");
        EXPECT_TRUE(suppress.Raised());
    }
}

using Texts = std::vector<std::string>;

TEST(StringBuild, SplitCutsAtEachDelimiter) {
    // The optional third argument drops empty pieces and the fourth limits the number of cuts, not
    // of pieces. With a limit of 1, a,,b is cut once and the rest stays whole as ,b; a limit of 0
    // cuts nothing. Empty text gives one empty piece, or none when empty pieces are dropped.
    const struct {
        std::vector<RValue> args;
        Texts expected;
    } cases[] = {
        {{Str("a,,b"), Str(",")}, {"a", "", "b"}},
        {{Str("a,,b"), Str(","), Bool(true)}, {"a", "b"}},
        {{Str("a,,b"), Str(","), Bool(false), Real(1)}, {"a", ",b"}},
        {{Str("a,b,"), Str(",")}, {"a", "b", ""}},
        {{Str("a,b,"), Str(","), Bool(true)}, {"a", "b"}},
        {{Str(""), Str(",")}, {""}},
        {{Str(""), Str(","), Bool(true)}, {}},
        {{Str("a,b"), Str("")}, {"a,b"}},
        {{Str("a,b"), Str(","), Bool(false), Real(0)}, {"a,b"}},
        {{Str("h\xc3\xa9::llo::"), Str("::")}, {"h\xc3\xa9", "llo", ""}},
        // A delimiter that matches inside a character is no delimiter.
        {{Str("h\xc3\xa9llo"), Str("\xa9")}, {"h\xc3\xa9llo"}},
    };
    for (const auto& c : cases) EXPECT_EQ(TakeTexts(CallBuiltin(F_StringSplit, c.args)), c.expected);
    // The delimiter "" gives the first argument as passed, whatever it is.
    RValue r = CallBuiltin(F_StringSplit, {Real(12), Str("")});
    // The single element is still the number 12, not its text, so it is read from the array
    // directly. The result must then be destroyed by hand.
    ASSERT_EQ(RValue_Kind(&r), VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(r.pArray), 1);
    EXPECT_EQ(Array_GetElement(r.pArray, 0)->val, 12.0);
    RValue_Destroy(&r);
}

TEST(StringBuild, SplitExtTriesEachDelimiterInOrder) {
    // At each position the delimiters are tried in array order and the first match wins, not the
    // longest. For a--b, listing - first cuts twice and leaves an empty piece between the cuts,
    // while listing -- first cuts once. An empty delimiter is skipped, and one longer than the
    // text cannot match.
    const struct {
        Texts delims;
        const char* text;
        bool removeEmpty;
        Texts expected;
    } cases[] = {
        {{"-", "_"}, "a-b_c", false, {"a", "b", "c"}},
        {{"-", "--"}, "a--b", false, {"a", "", "b"}},
        {{"--", "-"}, "a--b", false, {"a", "b"}},
        {{"", "-"}, "a-b", false, {"a", "b"}},
        {{}, "a-b", false, {"a-b"}},
        {{"-"}, "-a-", true, {"a"}},
        {{"long"}, "ab", false, {"ab"}},
    };
    for (const auto& c : cases) {
        TestArray delims;
        FillStrings(&delims, c.delims);
        EXPECT_EQ(TakeTexts(CallBuiltin(F_StringSplitExt, {Str(c.text), delims.Value(), Bool(c.removeEmpty)})),
                  c.expected)
            << c.text;
    }
    EXPECT_EQ(CaptureScriptError([] { TakeTexts(CallBuiltin(F_StringSplitExt, {Str("a-b"), Str("-")})); }),
              "string_split_ext :: argument 1 is not an array");
    ScopedSuppressErrors suppress;
    // The suppressed error leaves no pieces at all, not the uncut text.
    EXPECT_EQ(TakeTexts(CallBuiltin(F_StringSplitExt, {Str("a-b"), Str("-")})), Texts{});
}

TEST(StringBuild, JoinAndConcatPutTextsTogether) {
    TestArray numbers;
    FillNumbers(&numbers, 3);
    // The Ext forms take an optional offset and length after the array. A negative offset counts
    // from the end and a negative length walks backwards: -1 and -2 start at the 3 and give 3-2.
    // Values out of range are clamped, so 5 and -10 start at the last element and run back to the
    // first. A length of 0, or NaN for both, selects nothing.
    const struct {
        BuiltinFunction f;
        std::vector<RValue> args;
        const char* expected;
    } cases[] = {
        {F_StringJoin, {Str(","), Real(1), Real(2), Real(3)}, "1,2,3"},
        {F_StringJoin, {Str(",")}, ""},
        {F_StringJoin, {Str(", "), Str("a")}, "a"},
        {F_StringJoin, {Str(""), Real(1.5), Undefined()}, "1.50undefined"},
        {F_StringJoinExt, {Str("-"), numbers.Value(), Real(-1), Real(-2)}, "3-2"},
        {F_StringJoinExt, {Str("-"), numbers.Value()}, "1-2-3"},
        {F_StringJoinExt, {Str("-"), numbers.Value(), Real(1)}, "2-3"},
        {F_StringJoinExt, {Str("-"), numbers.Value(), Real(5), Real(-10)}, "3-2-1"},
        {F_StringJoinExt, {Str("-"), numbers.Value(), Real(0), Real(0)}, ""},
        {F_StringJoinExt, {Str("-")}, ""},
        {F_StringConcat, {Str("a"), Real(1)}, "a1"},
        {F_StringConcat, {Real(2)}, "2"},
        {F_StringConcatExt, {numbers.Value()}, "123"},
        {F_StringConcatExt, {numbers.Value(), Real(-1), Real(-3)}, "321"},
        {F_StringConcatExt, {numbers.Value(), Real(kNaN), Real(kNaN)}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TakeText(CallBuiltin(c.f, c.args)), c.expected) << c.expected;
}

TEST(StringBuild, JoinAndConcatReportTheirArguments) {
    // Each call gets arguments of its own: a call releases the strings it was given.
    const struct {
        BuiltinFunction f;
        std::vector<RValue> (*args)();
        const char* message;
    } cases[] = {
        {F_StringJoinExt, [] { return std::vector<RValue>{Str(","), Real(1)}; },
         "string_join_ext :: argument 1 is not an array"},
        {F_StringConcat, [] { return std::vector<RValue>{}; },
         "string_concat :: needs at least 1 argument to operate on"},
        {F_StringConcatExt, [] { return std::vector<RValue>{Str("a")}; },
         "string_concat_ext :: argument 0 is not an array"},
        {F_StringConcatExt, [] { return std::vector<RValue>{}; }, "string_concat_ext :: argument 0 is not an array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureScriptError([&] { TakeText(CallBuiltin(c.f, c.args())); }), c.message);
        // The first call proves the message; this second one, with new arguments, proves that the
        // builtin returns undefined after reporting.
        ScopedSuppressErrors suppress;
        EXPECT_EQ(TakeText(CallBuiltin(c.f, c.args())), "<undefined>") << c.message;
    }
}

// Cut and invalid UTF-8 through the splitting and joining builtins: every text lives in a block of its
// exact size in the sanitizer build, so a read past a terminator is caught there. A cut sequence ends
// at the terminator and keeps its bytes.
TEST(StringBuild, InvalidUtf8SplitsAndJoinsWithinTheText) {
    // These texts mix lead bytes cut off by the terminator, stray continuation bytes, and bytes
    // that can start no character, some of them next to a comma.
    const char* const texts[] = {"ab\xf0", "a,\xf0\x9f", "\x80,\x80x\xbf", "\xff\xfe,", "x\xe2\x82"};
    for (const char* text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        // Besides the comma, the delimiters are bytes that also occur inside the texts, so
        // matching has to cope with invalid input on both sides.
        for (const char* delim : {",", "\x80", "\xf0", "\xbf"}) {
            std::string joined;
            for (const std::string& piece : TakeTexts(CallBuiltin(F_StringSplit, {Str(text), Str(delim)})))
                joined += (joined.empty() ? "" : "|") + piece;
            // A cut removes at least one delimiter byte and adds at most one bar, so the joined
            // pieces cannot outgrow the text. The factor of two is a loose bound that still
            // catches repeated or invented bytes.
            EXPECT_LE(joined.size(), 2 * std::string(text).size());
            TestArray delims;
            FillStrings(&delims, {delim, "x"});
            // The pieces are not compared; the call is made for the memory it reads.
            TakeTexts(CallBuiltin(F_StringSplitExt, {Str(text), delims.Value()}));
        }
        // Joining and placeholder filling must copy invalid bytes through unchanged, neither
        // dropping nor replacing them.
        EXPECT_EQ(TakeText(CallBuiltin(F_StringConcat, {Str(text), Str(text)})), std::string(text) + text);
        EXPECT_EQ(TakeText(CallBuiltin(F_String, {Str("{0}"), Str(text)})), text);
    }
    // The lone lead byte comes after the comma, so it cannot hide the delimiter, and it survives
    // as a piece of its own.
    EXPECT_EQ(TakeTexts(CallBuiltin(F_StringSplit, {Str("a,\xf0"), Str(",")})), (Texts{"a", "\xf0"}));
    // A 3-byte lead swallows the comma after it: no delimiter there.
    EXPECT_EQ(TakeTexts(CallBuiltin(F_StringSplit, {Str("\xe2,a,b"), Str(",")})), (Texts{"\xe2,a", "b"}));
}

// ---- string_foreach ----

std::vector<std::pair<std::string, double>> g_visits;
// Counts visits from 1. The value -1 never equals the size of a list that has just grown, so it
// turns the failure off.
int g_throwAt = -1;

// The callback handed to string_foreach. It receives the character as text and its position
// counted from 1, and stores both in g_visits, so the tests can compare the order of visits as
// well as their content.
void RecordVisit(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ASSERT_EQ(argc, 2);
    g_visits.emplace_back(RValue_StringText(&args[0]), args[1].val);
    // The visit is stored before this check, so the one that fails is counted too.
    if (int(g_visits.size()) == g_throwAt) QxError("callback failed");
    // string_foreach must discard this value: Visit expects its result to be undefined.
    RValue_SetReal(&result, 99);
}

// Registers RecordVisit as a callable builtin and passes its index to string_foreach. The record
// lives in globals because a plain function has no access to the fixture.
class StringForeach : public ::testing::Test {
protected:
    void SetUp() override {
        // Both globals outlast a test, so they are reset here; otherwise a failure set up by one
        // test would carry into the next.
        g_visits.clear();
        g_throwAt = -1;
        m_callback = vmprog::Builtin("string_test_visit", RecordVisit, 2);
    }
    // Runs string_foreach over the text and returns a copy of the recorded visits. The values in
    // more follow the callback as the optional start position and length.
    std::vector<std::pair<std::string, double>> Visit(const char* text, std::vector<RValue> more) {
        // A test may call Visit several times, so old visits are dropped before each run.
        g_visits.clear();
        std::vector<RValue> args = {Str(text), Real(m_callback)};
        for (RValue& v : more) args.push_back(v);
        RValue r = CallBuiltin(F_StringForeach, args);
        EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
        RValue_Destroy(&r);
        return g_visits;
    }
    int32_t m_callback = -1;
};

using Visits = std::vector<std::pair<std::string, double>>;

TEST_F(StringForeach, CallsTheFunctionForEachCharacterOfTheRange) {
    // Five characters in six bytes, so positions counted in bytes would give other results.
    // Starting at -1 with length -2 visits position 5, then 4. In the rows below, a start of 0
    // means the first character, 9 clamps to the last, and -9 clamps to the first, where walking
    // backwards finds just one character. NaN for both visits nothing.
    const char* hello = "h\xc3\xa9llo";
    EXPECT_EQ(Visit(hello, {Real(-1), Real(-2)}), (Visits{{"o", 5}, {"l", 4}}));
    EXPECT_EQ(Visit("abc", {}), (Visits{{"a", 1}, {"b", 2}, {"c", 3}}));
    EXPECT_EQ(Visit(hello, {Real(2), Real(1)}), (Visits{{"\xc3\xa9", 2}}));
    EXPECT_EQ(Visit("abc", {Real(0), Real(2)}), (Visits{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(Visit("abc", {Real(9)}), (Visits{{"c", 3}}));
    EXPECT_EQ(Visit("abc", {Real(-9), Real(-9)}), (Visits{{"a", 1}}));
    EXPECT_EQ(Visit("", {}), Visits{});
    EXPECT_EQ(Visit("ab\xf0", {Real(3)}), (Visits{{"\xf0", 3}}));
    EXPECT_EQ(Visit("abc", {Real(kNaN), Real(kNaN)}), Visits{});
}

TEST_F(StringForeach, AThrowingCallbackUnwindsAndLeavesNothingBehind) {
    // Set in the test body because SetUp has just turned the failure off.
    g_throwAt = 2;
    std::vector<RValue> args = {Str("abcd"), Real(m_callback)};
    EXPECT_EQ(CaptureScriptError([&] { TakeText(CallBuiltin(F_StringForeach, args)); }), "callback failed");
    // The text has four characters, but the error on the second visit ends the walk, so the last
    // two are never passed to the callback.
    EXPECT_EQ(g_visits.size(), 2u);
}

TEST_F(StringForeach, ANonCallableIsReportedAndNothingIsCalled) {
    // A string names no callable here, although the text to walk is valid.
    std::vector<RValue> args = {Str("abc"), Str("nothing")};
    const auto message = CaptureScriptError([&] { TakeText(CallBuiltin(F_StringForeach, args)); });
    ASSERT_TRUE(message.has_value());
    // Only the fixed part of the message is checked, so whatever surrounds it may vary.
    EXPECT_NE(message->find("is neither a method or a function"), std::string::npos) << *message;
    EXPECT_TRUE(g_visits.empty());
}

} // namespace

} // namespace function_string_build_test
