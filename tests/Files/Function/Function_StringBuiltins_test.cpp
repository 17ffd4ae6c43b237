// The string builtins that measure, search, cut, edit, map the case of and trim text by code point.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_String.h"
#include "Files/Runner/Runner.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_string_builtins_test {

namespace {

// Used as a hostile argument below. It is never an expected value, since NaN compares unequal even
// to itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An argument of a table row: a text or a number.
struct Arg {
    // The constructors are deliberately usable as implicit conversions, so a table row can be a
    // plain brace list such as {"abc", 0, 2}.
    Arg(const char* t) : isText(true), text(t) {}
    Arg(std::string t) : isText(true), text(std::move(t)) {}
    Arg(double d) : number(d) {}
    // Without this overload a literal 0 would be ambiguous, as it converts equally well to a null
    // const char* and to double.
    Arg(int i) : number(i) {}
    // Makes a new value on each use, so a row can be called more than once even though a call
    // releases the strings it was given.
    RValue Make() const { return isText ? Str(text.c_str()) : Real(number); }
    bool isText = false;
    std::string text;
    double number = 0;
};

// Turns a row into fresh values and passes ownership of the list to the call. Tests that check the
// message first and the fallback second can therefore repeat the same arguments.
RValue Call(BuiltinFunction f, const std::vector<Arg>& args) {
    std::vector<RValue> values;
    for (const Arg& a : args) values.push_back(a.Make());
    return CallBuiltin(f, std::move(values));
}

// The name serves the failure label alone; the function pointer decides what is called.
struct NumberCase {
    const char* name;
    BuiltinFunction f;
    std::vector<Arg> args;
    double expected;
};

struct TextCase {
    const char* name;
    BuiltinFunction f;
    std::vector<Arg> args;
    std::string expected;
};

// Writes a row as a call for failure messages. Numbers go through std::to_string and a separator
// follows every argument, so a row reads like string_char_at('abc', 4.000000, ).
std::string Label(const char* name, const std::vector<Arg>& args) {
    std::string label = std::string(name) + "(";
    for (const Arg& a : args) label += (a.isText ? "'" + a.text + "'" : std::to_string(a.number)) + ", ";
    return label + ")";
}

void CheckNumbers(const std::vector<NumberCase>& cases) {
    // The label is built only when the comparison fails, so passing rows do not pay for it.
    for (const NumberCase& c : cases) EXPECT_EQ(TakeReal(Call(c.f, c.args)), c.expected) << Label(c.name, c.args);
}

void CheckTexts(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) EXPECT_EQ(TakeText(Call(c.f, c.args)), c.expected) << Label(c.name, c.args);
}

// Five characters in six bytes: the accented letter fills bytes 2 and 3. Character and byte
// positions differ from there on, which exposes a builtin that mixes the two up.
const char* const kHello = "h\xc3\xa9llo"; // 'héllo'

TEST(StringBuiltins, LengthsCountCodePointsOrBytes) {
    // A number is measured by its text: 12.5 becomes 12.50, which has five characters. ord decodes
    // the first whole character, so the three-byte euro sign gives 0x20AC and not its first byte.
    CheckNumbers({
        {"string_length", F_StringLength, {kHello}, 5},
        {"string_byte_length", F_StringByteLength, {kHello}, 6},
        {"string_length", F_StringLength, {""}, 0},
        {"string_length", F_StringLength, {12.5}, 5},
        {"ord", F_Ord, {"\xe2\x82\xac!"}, 0x20AC},
        {"ord", F_Ord, {""}, 0},
    });
}

TEST(StringBuiltins, PositionsAreOneBasedCodePoints) {
    // The text searched for comes first and the text searched in second; 0 means not found. The
    // start position is included in the search: from 4, the l at 4 is found. For banana, searching
    // forward from 3 finds the a at 4, and searching back from 5 finds that same one. A forward
    // start past the end finds nothing, while a backward start past the end begins at the last
    // character.
    CheckNumbers({
        {"string_pos", F_StringPos, {"", "abc"}, 1},
        {"string_pos", F_StringPos, {"abcd", "abc"}, 0},
        {"string_pos", F_StringPos, {"l", kHello}, 3},
        {"string_pos", F_StringPos, {"lo", kHello}, 4},
        {"string_pos", F_StringPos, {"x", kHello}, 0},
        {"string_pos_ext", F_StringPosExt, {"a", "banana", 3}, 4},
        {"string_pos_ext", F_StringPosExt, {"a", "banana", -1}, 0},
        {"string_pos_ext", F_StringPosExt, {"a", "banana", 0}, 2},
        {"string_pos_ext", F_StringPosExt, {"a", "banana", 7}, 0},
        {"string_pos_ext", F_StringPosExt, {"l", kHello, 4}, 4},
        {"string_last_pos", F_StringLastPos, {"a", "banana"}, 6},
        {"string_last_pos", F_StringLastPos, {"l", kHello}, 4},
        {"string_last_pos", F_StringLastPos, {"a", ""}, 0},
        {"string_last_pos", F_StringLastPos, {"abcd", "abc"}, 0},
        {"string_last_pos_ext", F_StringLastPosExt, {"a", "banana", 5}, 4},
        {"string_last_pos_ext", F_StringLastPosExt, {"a", "abca", 10}, 4},
        {"string_last_pos_ext", F_StringLastPosExt, {"a", "banana", -1}, 0},
        {"string_last_pos_ext", F_StringLastPosExt, {"h", kHello, 3}, 1},
    });
}

TEST(StringBuiltins, ABytesMatchInsideACharacterIsNoOccurrence) {
    // "\xa9" is the second byte of 'é': found as bytes, never at a character start.
    CheckNumbers({
        {"string_pos", F_StringPos, {"\xa9", kHello}, 0},
        {"string_count", F_StringCount, {"\xa9", kHello}, 0},
    });
    // Replacing that byte would leave half a character behind, so the text must come back
    // unchanged.
    CheckTexts({{"string_replace_all", F_StringReplaceAll, {kHello, "\xa9", "X"}, kHello}});
}

TEST(StringBuiltins, PiecesTakeCodePoints) {
    // A position of 0 acts as 1, and one past the end gives empty text. string_copy clips a count
    // that runs over the end, so 100 characters from position 2 of abc give bc, and a negative
    // count copies nothing.
    CheckTexts({
        {"string_char_at", F_StringCharAt, {"abc", 0}, "a"},
        {"string_char_at", F_StringCharAt, {"abc", 1}, "a"},
        {"string_char_at", F_StringCharAt, {"abc", 4}, ""},
        {"string_char_at", F_StringCharAt, {kHello, 2}, "\xc3\xa9"},
        {"string_copy", F_StringCopy, {kHello, 2, 3}, "\xc3\xa9ll"},
        {"string_copy", F_StringCopy, {"abc", 0, 2}, "ab"},
        {"string_copy", F_StringCopy, {"abc", 2, -1}, ""},
        {"string_copy", F_StringCopy, {"abc", 5, 1}, ""},
        {"string_copy", F_StringCopy, {"abc", 2, 100}, "bc"},
    });
    // The two index readers treat the end differently. string_ord_at gives 0 just past the last
    // character, where the terminator is, and -1 beyond that. string_byte_at clamps instead: 10
    // reads the last byte of abc, 99, and -3 reads the first, 97. Its index counts bytes, so 3 in
    // the accented text lands on the second byte of the accented letter.
    CheckNumbers({
        {"string_ord_at", F_StringOrdAt, {"abc", 4}, 0},
        {"string_ord_at", F_StringOrdAt, {"abc", 5}, -1},
        {"string_ord_at", F_StringOrdAt, {kHello, 2}, 0xE9},
        {"string_byte_at", F_StringByteAt, {"abc", 10}, 99},
        {"string_byte_at", F_StringByteAt, {"abc", -3}, 97},
        {"string_byte_at", F_StringByteAt, {kHello, 3}, 0xA9},
        {"string_byte_at", F_StringByteAt, {"", 1}, 0},
    });
}

TEST(StringBuiltins, TheDirectByteReadMatchesTheBuiltin) {
    // This variant takes a plain C string, but must clamp the index as the builtin does. The
    // lowest int32 checks that turning the position into an offset does not overflow.
    EXPECT_EQ(Direct_string_byte_at("abc", 10), 99);
    EXPECT_EQ(Direct_string_byte_at("abc", 2), 98);
    EXPECT_EQ(Direct_string_byte_at("abc", INT32_MIN), 97);
    // The byte has to be read as unsigned; a signed char would give -1.
    EXPECT_EQ(Direct_string_byte_at("\xff", 1), 255);
    EXPECT_EQ(Direct_string_byte_at("", 1), 0);
    // A null pointer reads as empty text here.
    EXPECT_EQ(Direct_string_byte_at(nullptr, 1), 0);
}

TEST(StringBuiltins, EditingCutsAndInsertsByCodePoint) {
    // For string_delete a negative position counts from the end and a negative count deletes
    // backwards from the position, which is included: at 3 with -2, b and c go and adef remains.
    // Position 10 clamps to the last character. string_insert puts the new text before the
    // position and appends when it is past the end. string_replace_all resumes after each match,
    // so aaa with aa becomes ba. string_set_byte_at keeps the low byte, so 0x158 writes 0x58, an
    // X, and writing 0 ends the text there.
    CheckTexts({
        {"string_delete", F_StringDelete, {"abcdef", -1, 1}, "abcde"},
        {"string_delete", F_StringDelete, {"abcdef", 3, -2}, "adef"},
        {"string_delete", F_StringDelete, {"abcdef", 0, 1}, "bcdef"},
        {"string_delete", F_StringDelete, {"abcdef", 10, 1}, "abcde"},
        {"string_delete", F_StringDelete, {kHello, 2, 1}, "hllo"},
        {"string_delete", F_StringDelete, {"", 1, 1}, ""},
        {"string_insert", F_StringInsert, {"X", "abc", 10}, "abcX"},
        {"string_insert", F_StringInsert, {"X", "abc", 0}, "Xabc"},
        {"string_insert", F_StringInsert, {"X", kHello, 3}, "h\xc3\xa9Xllo"},
        {"string_replace_all", F_StringReplaceAll, {"aaaa", "aa", "b"}, "bb"},
        {"string_replace_all", F_StringReplaceAll, {"aaa", "aa", "b"}, "ba"},
        {"string_replace_all", F_StringReplaceAll, {"abc", "", "x"}, "abc"},
        {"string_replace_all", F_StringReplaceAll, {kHello, "l", "L"}, "h\xc3\xa9LLo"},
        {"string_replace", F_StringReplace, {"a-b-c", "-", "+"}, "a+b-c"},
        {"string_replace", F_StringReplace, {"abc", "x", "+"}, "abc"},
        {"string_repeat", F_StringRepeat, {"ab", 3}, "ababab"},
        {"string_repeat", F_StringRepeat, {"ab", 0}, ""},
        {"string_repeat", F_StringRepeat, {"ab", -2}, ""},
        {"string_repeat", F_StringRepeat, {7, 2}, "77"},
        {"string_set_byte_at", F_StringSetByteAt, {"abc", 2, 0x158}, "aXc"},
        {"string_set_byte_at", F_StringSetByteAt, {"abc", 2, 0}, "a"},
    });
    // Counting lets matches overlap, unlike replacing: aa occurs twice in aaa, and ana twice in
    // banana. An empty text to look for counts the characters, hence 5 and not the 6 bytes.
    CheckNumbers({
        {"string_count", F_StringCount, {"aa", "aaa"}, 2},
        {"string_count", F_StringCount, {"", kHello}, 5},
        {"string_count", F_StringCount, {"a", "banana"}, 3},
        {"string_count", F_StringCount, {"ana", "banana"}, 2},
    });
}

TEST(StringBuiltins, SettingAByteBeyondTheEndRaisesAndKeepsTheText) {
    // Valid positions in abc are 1 to 3. Writing does not clamp as string_byte_at does, so one
    // past the end, 0 and a negative index are all errors.
    for (int index : {4, 0, -1}) {
        EXPECT_EQ(CaptureScriptError([&] { TakeText(Call(F_StringSetByteAt, {"abc", index, 65})); }),
                  "string_set_byte_at : index beyond end of string")
            << index;
        ScopedSuppressErrors suppress;
        // With the error suppressed, the original text is returned without any byte changed.
        EXPECT_EQ(TakeText(Call(F_StringSetByteAt, {"abc", index, 65})), "abc");
        EXPECT_TRUE(suppress.Raised());
    }
}

TEST(StringBuiltins, HashesBecomeLineBreaksUnlessEscaped) {
    // Source escapes double the backslashes. A hash becomes carriage return and line feed, and a
    // backslash directly before a hash is dropped and keeps the hash. In the third row the text is
    // two backslashes and a hash: the first backslash stays and the second escapes the hash,
    // leaving a backslash and a hash.
    CheckTexts({
        {"string_hash_to_newline", F_StringHashToNewline, {"a#b\\#c"}, "a\r\nb#c"},
        {"string_hash_to_newline", F_StringHashToNewline, {"\\##"}, "#\r\n"},
        {"string_hash_to_newline", F_StringHashToNewline, {"\\\\#"}, "\\#"},
        {"string_hash_to_newline", F_StringHashToNewline, {"\xc3\xa9#"}, "\xc3\xa9\r\n"},
    });
}

TEST(StringBuiltins, FiltersKeepAsciiLettersAndDigits) {
    // The accented letter is dropped as a whole, both bytes. Some literals are split in two
    // because a hex escape takes in all hex digits that follow it; the 9 and the abc would
    // otherwise become part of the byte. In the last row the lead byte takes a and b with it, so c
    // alone is left.
    CheckTexts({
        {"string_letters", F_StringLetters, {"a1\xc3\xa9Z"}, "aZ"},
        {"string_digits", F_StringDigits, {"a1\xc3\xa9" "9"}, "19"},
        {"string_lettersdigits", F_StringLettersDigits, {"a1-\xc3\xa9_Z"}, "a1Z"},
        // A 3-byte lead swallows the letters after it.
        {"string_letters", F_StringLetters, {"\xe0" "abc"}, "c"},
    });
}

TEST(StringBuiltins, CharactersAreEncodedAsUtf8) {
    // chr encodes a code point in one to four bytes, while ansi_char writes a single raw byte: 200
    // gives the byte 0xC8, which is not valid UTF-8 by itself, and 0x141 keeps its low byte 0x41,
    // an A. Zero gives empty text in both, as it is the terminator.
    CheckTexts({
        {"chr", F_Chr, {0x1F600}, "\xf0\x9f\x98\x80"},
        {"chr", F_Chr, {0x41}, "A"},
        {"chr", F_Chr, {0xE9}, "\xc3\xa9"},
        {"chr", F_Chr, {0x20AC}, "\xe2\x82\xac"},
        {"chr", F_Chr, {0}, ""},
        {"ansi_char", F_AnsiChar, {200}, "\xc8"},
        {"ansi_char", F_AnsiChar, {0x141}, "A"},
        {"ansi_char", F_AnsiChar, {0}, ""},
    });
}

// The runner's own character locale, as start-up sets it, for the length of a test.
class RunnerLocale {
public:
    RunnerLocale() {
        // A null second argument only queries the locale. The names are copied into strings
        // because a later setlocale call may overwrite the buffer that was returned, and they must
        // be saved before the next line changes the locale.
        for (int i = 0; i < 3; ++i) m_saved[i] = std::setlocale(kCategories[i], nullptr);
        Runner_SetLocale();
    }
    // Restoring in the destructor also covers a test that leaves early, so the process-wide locale
    // does not leak into other tests.
    ~RunnerLocale() {
        for (int i = 0; i < 3; ++i) std::setlocale(kCategories[i], m_saved[i].c_str());
    }

private:
    // The two loops and m_saved use the same order and count of 3, so a category added here needs
    // all of them changed.
    static constexpr int kCategories[3] = {LC_CTYPE, LC_NUMERIC, LC_TIME};
    std::string m_saved[3];
};

TEST(StringBuiltins, CaseMapsThroughTheRunnersLocale) {
    // Must be in place before the first conversion and stay in scope until the last, because the C
    // locale is shared by the whole process.
    RunnerLocale locale;
    // The accented letter changes case inside its two bytes. The sharp s has no single-character
    // upper case and stays as it is, and the Greek row shows that the mapping reaches past Latin
    // letters.
    CheckTexts({
        {"string_upper", F_StringUpper, {"\xc3\xa9"}, "\xc3\x89"},
        {"string_upper", F_StringUpper, {"abc-\xc3\xa9\xc3\x9f"}, "ABC-\xc3\x89\xc3\x9f"},
        {"string_lower", F_StringLower, {"\xc3\x89XY1"}, "\xc3\xa9xy1"},
        {"string_lower", F_StringLower, {"\xce\xa3"}, "\xcf\x83"},
    });
}

TEST(StringBuiltins, TrimsWhiteSpaceOrTheArraysStrings) {
    // White space includes the ideographic space U+3000 and the no-break space U+00A0, whose
    // encodings are several bytes long. Space inside the text is kept, and text made only of white
    // space becomes empty.
    CheckTexts({
        {"string_trim", F_StringTrim, {"  \xe3\x80\x80 x \t"}, "x"},
        {"string_trim_start", F_StringTrimStart, {" \t x y "}, "x y "},
        {"string_trim_end", F_StringTrimEnd, {" x y \xc2\xa0\r\n"}, " x y"},
        {"string_trim", F_StringTrim, {"   "}, ""},
        {"string_trim", F_StringTrim, {""}, ""},
    });
    // An array replaces the default set, so an empty one trims nothing, not even spaces. Its
    // strings are removed repeatedly in any order: cabcxabc loses c, ab and c on the left, then c
    // and ab on the right, leaving x. An element longer than the text cannot match, and looking
    // for it at the end must not reach before the start.
    struct Case {
        BuiltinFunction f;
        std::vector<std::string> trims;
        const char* text;
        const char* expected;
    } cases[] = {
        {F_StringTrimStart, {"-"}, "--a--", "a--"},
        {F_StringTrimEnd, {"-"}, "--a--", "--a"},
        {F_StringTrim, {"-"}, "--a--", "a"},
        {F_StringTrim, {"ab", "c"}, "cabcxabc", "x"},
        {F_StringTrim, {}, " a ", " a "},
        // An empty element matches everywhere and is passed over.
        {F_StringTrim, {"", "-", ""}, "-a-", "a"},
        {F_StringTrimEnd, {"long one"}, "one", "one"},
    };
    for (const Case& c : cases) {
        TestArray trims;
        FillStrings(&trims, c.trims);
        EXPECT_EQ(TakeText(CallBuiltin(c.f, {Str(c.text), trims.Value()})), c.expected) << c.text;
    }
}

TEST(StringBuiltins, TrimsReportTheirArgumentsExactly) {
    // An array whose one element is a number passes as an array but fails the check for strings,
    // which is what the later cases need.
    TestArray numbers;
    RValue slot = numbers.Value();
    RValue one = Real(1);
    Array_SetElement(&slot, &one, nullptr, 0);
    struct Case {
        BuiltinFunction f;
        std::vector<RValue> args;
        const char* message;
    };
    // Messages are compared whole, so the differences in spacing around the colons between the
    // builtins matter.
    std::vector<Case> cases;
    cases.push_back({F_StringTrim, {}, "string_trim :: function expects either 1 or 2 arguments"});
    cases.push_back({F_StringTrimStart, {}, "string_trim_start:: function expects either 1 or 2 arguments"});
    cases.push_back({F_StringTrimEnd, {Str("a"), Real(1), Real(2)},
                     "string_trim_end :: function expects either 1 or 2 arguments"});
    cases.push_back({F_StringTrimEnd, {Str("a"), numbers.Value()}, "string_trim_end :: argument1 should be an array of strings"});
    cases.push_back({F_StringTrim, {Str("a"), numbers.Value()}, "string_trim :: argument1 should be an array of strings"});
    cases.push_back({F_StringTrimStart, {Str("a"), numbers.Value()},
                     "string_trim_start :: argument1 should be an array of strings"});
    // Each case's strings are released by its one call.
    for (Case& c : cases) EXPECT_EQ(CaptureScriptError([&] { TakeText(CallBuiltin(c.f, c.args)); }), c.message);
    ScopedSuppressErrors suppress;
    EXPECT_EQ(TakeText(CallBuiltin(F_StringTrim, {Str("a"), numbers.Value()})), "<undefined>");
    // A second argument that is no array at all is refused with the same undefined result.
    EXPECT_EQ(TakeText(CallBuiltin(F_StringTrim, {Str("a"), Real(3)})), "<undefined>");
}

TEST(StringBuiltins, PrefixAndSuffixTests) {
    // An empty prefix or suffix fits any of the texts. One longer than the text is false, and the
    // suffix test in particular must not compare from before the start.
    struct Case {
        BuiltinFunction f;
        const char* str;
        const char* sub;
        bool expected;
    } cases[] = {
        {F_StringStartsWith, "abc", "ab", true}, {F_StringStartsWith, "abc", "bc", false},
        {F_StringStartsWith, "abc", "", true},   {F_StringStartsWith, "ab", "abc", false},
        {F_StringEndsWith, "abc", "bc", true},   {F_StringEndsWith, "abc", "ab", false},
        {F_StringEndsWith, "abc", "", true},     {F_StringEndsWith, "bc", "abc", false},
    };
    for (const Case& c : cases) {
        RValue r = CallBuiltin(c.f, {Str(c.str), Str(c.sub)});
        // The result has to be a real bool value, not merely a number that is 0 or 1.
        EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL) << c.str << " " << c.sub;
        EXPECT_EQ(r.val != 0, c.expected) << c.str << " " << c.sub;
    }
}

// ---- bad input ----

// Invalid UTF-8 through the builtins. Every text lives in a block of its exact size (the sanitizer
// build's memory manager hands out plain malloc blocks), so a read past a terminator is caught there.
TEST(StringBuiltins, InvalidUtf8NeverReadsPastTheTerminator) {
    const char* const texts[] = {
        "ab\xf0",       // a 4-byte lead as the last byte
        "ab\xf0\x9f",   // a 4-byte lead with one of its three continuation bytes
        "\x80\x80x\xbf", // stray continuation bytes
        "\xff\xfe",     // bytes that are no lead at all
        "x\xe2\x82",    // a 3-byte sequence cut short
    };
    // The builtins are grouped by the arguments they take, so one loop can drive each group. Most
    // of the results are released without a check, since the point is which memory the calls read.
    const BuiltinFunction oneText[] = {F_Ord, F_StringLength, F_StringByteLength, F_StringLower, F_StringUpper,
                                       F_StringLetters, F_StringDigits, F_StringLettersDigits,
                                       F_StringHashToNewline, F_StringTrim, F_StringTrimStart, F_StringTrimEnd};
    const BuiltinFunction textIndex[] = {F_StringCharAt, F_StringOrdAt, F_StringByteAt};
    const BuiltinFunction textIndexCount[] = {F_StringCopy, F_StringDelete};
    for (const char* text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        for (BuiltinFunction f : oneText) {
            RValue r = CallBuiltin(f, {Str(text)});
            RValue_Destroy(&r);
        }
        // The longest text has four bytes, so indexes from -2 to 6 cover positions before the
        // start, inside a broken sequence, at the terminator and past it.
        for (BuiltinFunction f : textIndex)
            for (int i = -2; i < 7; ++i) {
                RValue r = CallBuiltin(f, {Str(text), Real(i)});
                RValue_Destroy(&r);
            }
        // The count runs through negative values too, which makes string_delete walk backwards
        // over the broken sequences.
        for (BuiltinFunction f : textIndexCount)
            for (int i = -2; i < 7; ++i)
                for (int n = -3; n < 6; ++n) {
                    RValue r = CallBuiltin(f, {Str(text), Real(i), Real(n)});
                    RValue_Destroy(&r);
                }
        // The texts to find are empty, plain ASCII, a lone continuation byte, a lone lead byte,
        // and the whole text itself, so a match may start or end inside a broken sequence.
        for (const char* sub : {"", "b", "\x9f", "\xf0", text}) {
            for (BuiltinFunction f : {F_StringPos, F_StringLastPos, F_StringCount})
                EXPECT_GE(TakeReal(CallBuiltin(f, {Str(sub), Str(text)})), 0);
            for (int i = -1; i < 7; ++i) {
                TakeReal(CallBuiltin(F_StringPosExt, {Str(sub), Str(text), Real(i)}));
                TakeReal(CallBuiltin(F_StringLastPosExt, {Str(sub), Str(text), Real(i)}));
                TakeText(CallBuiltin(F_StringInsert, {Str(sub), Str(text), Real(i)}));
            }
            TakeText(CallBuiltin(F_StringReplaceAll, {Str(text), Str(sub), Str("<>")}));
            TakeText(CallBuiltin(F_StringReplace, {Str(text), Str(sub), Str("<>")}));
        }
    }
    // A cut sequence ends at the terminator: the length counts it once, the copy keeps its bytes.
    EXPECT_EQ(TakeReal(Call(F_StringLength, {"ab\xf0"})), 3);
    EXPECT_EQ(TakeText(Call(F_StringCharAt, {"ab\xf0", 3})), "\xf0");
    EXPECT_EQ(TakeText(Call(F_StringCopy, {"x\xe2\x82", 2, 5})), "\xe2\x82");
    // The missing continuation bytes count as zero bits. 0x9F contributes its low six bits, 0x1F,
    // shifted left by 12, which gives 0x1F000.
    EXPECT_EQ(TakeReal(Call(F_StringOrdAt, {"ab\xf0\x9f", 3})), 0x1F000);
    // The cut lead byte is the third character, so position 4 is just past the end and reads 0.
    EXPECT_EQ(TakeReal(Call(F_StringOrdAt, {"ab\xf0", 4})), 0);
}

TEST(StringBuiltins, HostileNumbersStayInsideTheText) {
    // Values at and just beyond the int32 limits, far outside them, NaN and infinity. Converting
    // such a double to an index, and adding a count to it, must not lead out of the text.
    const double hostile[] = {2147483648.0, -2147483648.0, 2147483647.0, -2147483647.0, 1e300, -1e300, kNaN,
                              std::numeric_limits<double>::infinity()};
    for (double a : hostile) {
        for (double b : hostile) {
            SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
            const std::string copy = TakeText(Call(F_StringCopy, {kHello, a, b}));
            // The whole text has six bytes, so neither a copy nor a deletion may return more.
            EXPECT_LE(copy.size(), 6u);
            EXPECT_LE(TakeText(Call(F_StringDelete, {kHello, a, b})).size(), 6u);
        }
        // Six bytes of text and the one inserted.
        EXPECT_LE(TakeText(Call(F_StringInsert, {"X", kHello, a})).size(), 7u);
        // The last l is at position 4, so no search may report a higher one.
        EXPECT_LE(TakeReal(Call(F_StringPosExt, {"l", kHello, a})), 4);
        EXPECT_LE(TakeReal(Call(F_StringLastPosExt, {"l", kHello, a})), 4);
        // The longest character in this text takes two bytes.
        EXPECT_LE(TakeText(Call(F_StringCharAt, {kHello, a})).size(), 2u);
        EXPECT_GE(TakeReal(Call(F_StringByteAt, {kHello, a})), 0);
    }
    // 2^31 wraps to the lowest int32 in the accessor: the first character.
    EXPECT_EQ(TakeText(Call(F_StringCharAt, {"abc", 2147483648.0})), "a");
}

TEST(StringBuiltins, ARepeatTooLargeToHoldIsAScriptError) {
    // Two bytes repeated 2^30 times need 2^31 bytes, one more than the largest int32. The size
    // must be found too large, not wrapped to a small or negative one.
    const auto message = CaptureScriptError([] { TakeText(Call(F_StringRepeat, {"ab", 1073741824.0})); });
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("unable to allocate"), std::string::npos) << *message;
    ScopedSuppressErrors suppress;
    // The fallback is empty text, not a shortened repeat.
    EXPECT_EQ(TakeText(Call(F_StringRepeat, {"ab", 1073741824.0})), "");
    EXPECT_TRUE(suppress.Raised());
}

TEST(StringBuiltins, WrongKindsAreReportedByTheAccessorsThenReadAsEmpty) {
    // The accessors name the running builtin in their messages, and the scope sets which one that
    // is. The entry is declared first because the scope holds its address and must end before it
    // does.
    BuiltinFunctionEntry entry{"string_length", F_StringLength, 1};
    CurrentBuiltinScope scope(&entry);
    EXPECT_EQ(CaptureScriptError([] { TakeReal(CallBuiltin(F_StringLength, {OfKind(VALUE_NULL)})); }),
              "string_length argument 1 incorrect type (null) expecting a String (QxGS)");
    ScopedSuppressErrors suppress;
    // After the report the wrong value reads as empty text, so the length is 0.
    EXPECT_EQ(TakeReal(CallBuiltin(F_StringLength, {OfKind(VALUE_NULL)})), 0);
    EXPECT_EQ(TakeText(CallBuiltin(F_StringUpper, {OfKind(VALUE_NULL)})), "");
    // The null index reads as 0, which string_copy treats as the first position, so two characters
    // from the start come back.
    EXPECT_EQ(TakeText(CallBuiltin(F_StringCopy, {Str("abc"), OfKind(VALUE_NULL), Real(2)})), "ab");
    EXPECT_TRUE(suppress.Raised());
}

} // namespace

} // namespace function_string_builtins_test
