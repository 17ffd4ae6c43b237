/*
 * Checks how text becomes numbers and what the character tables answer. The parsing tests run
 * tables of texts through the string parsers and compare both the success flag and the value
 * written, so the partial results of rejected texts count as well. StrictNumberParse is a global
 * that decides whether trailing characters make a text fail; two tests turn it off and the fixture
 * turns it on again. The later tests call the digit, category, case mapping and composition
 * functions directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "Files/Value/CharProperties.h"
#include "Files/Value/Conversions.h"
#include "support/ScriptErrors.h"

namespace {

// Restores the game option after each test.
class ParseTest : public testing::Test {
protected:
    void TearDown() override { StrictNumberParse = true; }
};

// One table shape serves the 32-bit and the 64-bit parser, hence the 64-bit value. It is compared
// even when ok is false and then holds the part read before the text went wrong.
struct IntCase {
    const char* text;
    bool ok;
    int64_t value;
};

TEST_F(ParseTest, Int32WithPrefixesAndSeparators) {
    // 400 digits exceed the range of a double as well as that of the integers. The string must
    // outlive the table, which keeps its c_str() pointer.
    const std::string nines(400, '9');
    // Overflow clamps and still succeeds: 2147483648 gives INT32_MAX with true. A rejected text
    // keeps its leading digits, so 12abc gives 12 with false, and a prefix without digits, as in
    // 0x, gives 0 with false.
    const IntCase cases[] = {
        {"1_000", true, 1000},
        {"0xFF_FF", true, 65535},
        {"0xff_ff", false, 255}, // lower-case digit after a separator
        {"0xff", true, 255},
        {"0b1_0", true, 2},
        {"0b101", true, 5},
        {"12_", true, 12},
        {"1__2", true, 12},
        {" -7", true, -7},
        {"-1_5", true, -15},
        {"1_a", false, 1},
        {"12abc", false, 12},
        {"", false, 0},
        {"_", false, 0},
        {"0x", false, 0},
        {"0b2", false, 0},
        {"2147483647", true, INT32_MAX},
        {"2147483648", true, INT32_MAX},
        {"-99999999999", true, INT32_MIN},
        {"99_999_999_999", true, INT32_MAX},
        {nines.c_str(), true, INT32_MAX},
    };
    for (const IntCase& c : cases) {
        // No row expects -12345, so a parser that leaves out unwritten on failure is caught.
        int32_t out = -12345;
        EXPECT_EQ(String_ParseInt32(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

TEST_F(ParseTest, Int64NeedsTheWholeTextOnlyWhileStrict) {
    const std::string nines(400, '9');
    // Decimal text clamps at the limits, but hexadecimal text fills the 64 bits as a pattern:
    // sixteen F digits are -1 and 0x8000_0000_0000_0000 is INT64_MIN.
    const IntCase cases[] = {
        {"9_223_372_036_854_775_807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", true, INT64_MAX},
        {nines.c_str(), true, INT64_MAX},
        {"0xFFFFFFFFFFFFFFFF", true, -1},
        {"0x8000_0000_0000_0000", true, INT64_MIN},
        {"0b1_1", true, 3},
        {"12abc", false, 12},
        {"", false, 0},
        {"0b2", false, 0},
    };
    for (const IntCase& c : cases) {
        int64_t out = -12345;
        EXPECT_EQ(String_ParseInt64(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    // Without strictness the leading digits are enough, so 12abc now succeeds with the same 12.
    // Text that starts with no digit, such as abc, still fails.
    StrictNumberParse = false;
    int64_t out = 0;
    EXPECT_TRUE(String_ParseInt64("12abc", &out));
    EXPECT_EQ(out, 12);
    EXPECT_FALSE(String_ParseInt64("abc", &out));
}

TEST_F(ParseTest, NumberReadsDecimalTextRefsAndPrefixes) {
    // The ref form yields the number after the word and fails when no number follows. An exponent
    // that is too large, as in 1e999, counts as success with infinity.
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1e3", true, 1000},      {" 2.5", true, 2.5},      {"ref 7", true, 7},
        {"ref sprite", false, 0}, {"1_000.5", false, 1000}, // the separator run stops at the point
        {"1_000", true, 1000},    {"0x10", true, 16},       {"0b11", true, 3},
        {"12abc", false, 12},     {"", false, 0},           {"_", false, 0},
        {"0x", false, 0},         {"-3", true, -3},         {"1e999", true, INFINITY},
    };
    for (const auto& c : cases) {
        double out = -1;
        EXPECT_EQ(String_ParseNumber(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    double nan = 0;
    // NaN compares unequal to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(String_ParseNumber("nan", &nan));
    EXPECT_TRUE(std::isnan(nan));

    StrictNumberParse = false;
    double out = 0;
    EXPECT_TRUE(String_ParseNumber("12abc", &out));
    EXPECT_EQ(out, 12.0);
    EXPECT_FALSE(String_ParseNumber("ref sprite", &out));
}

TEST_F(ParseTest, BaseParsersFollowTheSeparatorRuleOfTheirBase) {
    // A separator is consumed before the next character is judged, so 1_2 in base 2 gives 1 and
    // stops at 2. After a separator a letter digit must be upper case: Z_Z in base 36 is 35 * 36 +
    // 35 = 1295, while z_z stops at 2 with 35.
    const struct {
        const char* text;
        int32_t base;
        int64_t value;
        int32_t stop; // characters consumed
    } cases[] = {
        {"1_0", 2, 2, 3},   {"1_2", 2, 1, 2},        {"7_7", 8, 63, 3},   {"Z_Z", 36, 35 * 36 + 35, 3},
        {"z_z", 36, 35, 2}, {"ff_FF", 16, 65535, 5}, {"12__", 10, 12, 4}, {"", 10, 0, 0},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(String_ParseIntBase(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.stop) << c.text;
        EXPECT_EQ(String_ParseUInt64Base(c.text, &end, c.base), uint64_t(c.value)) << c.text;
        EXPECT_EQ(end - c.text, c.stop) << c.text;
    }
    const char* end = nullptr;
    EXPECT_EQ(String_ParseUInt64Base("FFFF_FFFF_FFFF_FFFF_F", &end, 16), UINT64_MAX);
}

TEST_F(ParseTest, StringConversionsReportWithTheirText) {
    bool failed = false;
    EXPECT_EQ(String_ToFloat("2.5", true, &failed), 2.5);
    EXPECT_FALSE(failed);
    // The second argument chooses how a failure is reported: true raises a script error that
    // quotes the text, false leaves it to the failed flag.
    EXPECT_EQ(CaptureScriptError([&] { String_ToFloat("x1", true, &failed); }),
              "unable to convert string \"x1\" to float");
    EXPECT_EQ(CaptureScriptError([&] { String_ToInt64("x1", true, &failed); }),
              "unable to convert string \"x1\" to int64");
    EXPECT_EQ(CaptureScriptError([&] { String_ToBool("yes", true, &failed); }),
              "unable to convert string \"yes\" to bool");
    failed = false;
    EXPECT_EQ(CaptureScriptError([&] { String_ToBool("maybe", false, &failed); }), std::nullopt);
    EXPECT_TRUE(failed);

    // A number counts as true above 0.5, so 0.5 itself is false. An empty result marks text that
    // neither parser accepts as a bool.
    const struct {
        const char* text;
        std::optional<bool> result;
    } cases[] = {{"0.6", true},    {"0.5", false},        {"TrUe", true},
                 {"FALSE", false}, {"yes", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) {
        bool out = false;
        bool strictOut = !c.result.value_or(false);
        bool ok = String_ToBoolLenient(c.text, &out);
        EXPECT_EQ(ok, c.result.has_value()) << c.text;
        if (c.result) {
            EXPECT_EQ(out, *c.result) << c.text;
        }
        // The flag may still be true from an earlier row or from the calls above.
        failed = false;
        strictOut = String_ToBool(c.text, false, &failed);
        EXPECT_EQ(failed, !c.result.has_value()) << c.text;
        EXPECT_EQ(strictOut, c.result.value_or(false)) << c.text;
    }
}

TEST(DigitValue, DigitsOfEachRadix) {
    EXPECT_EQ(Char_DigitValue('7', 8), 7);
    EXPECT_EQ(Char_DigitValue('8', 8), -1);
    EXPECT_EQ(Char_DigitValue('f', 16), 15);
    EXPECT_EQ(Char_DigitValue('F', 16), 15);
    EXPECT_EQ(Char_DigitValue('g', 16), -1);
    EXPECT_EQ(Char_DigitValue('z', 36), 35);
    EXPECT_EQ(Char_DigitValue('Z', 36), 35);
    EXPECT_EQ(Char_DigitValue('_', 36), -1);
    EXPECT_EQ(Char_DigitValue(0xE9, 36), -1);
    EXPECT_TRUE(Char_IsDigit('1', 2));
    EXPECT_FALSE(Char_IsDigit('2', 2));
}

TEST(CharProperties, RecordsFollowTheCharacterDatabase) {
    EXPECT_EQ(Unicode_GetCategory('A'), UCAT_Lu);
    EXPECT_EQ(Unicode_GetCategory('a'), UCAT_Ll);
    EXPECT_EQ(Unicode_GetCategory('5'), UCAT_Nd);
    EXPECT_EQ(Unicode_GetCategory(' '), UCAT_Zs);
    EXPECT_EQ(Unicode_GetCategory(0x2028), UCAT_Zl);
    EXPECT_EQ(Unicode_GetCategory(0x0301), UCAT_Mn);
    EXPECT_EQ(Unicode_GetCategory(0x0903), UCAT_Mc);
    EXPECT_EQ(Unicode_GetCategory(0x4E00 + 0x100), UCAT_Lo); // inside a ranged block
    EXPECT_EQ(Unicode_GetCategory(0xE123), UCAT_Co);
    EXPECT_EQ(Unicode_GetCategory(0xD900), UCAT_Cs);
    EXPECT_EQ(Unicode_GetCategory(0x0378), UCAT_Cn); // unassigned
    // One past the last code point, U+10FFFF. Input outside the range, negative values included,
    // answers like an unassigned character.
    EXPECT_EQ(Unicode_GetCategory(0x110000), UCAT_Cn);
    EXPECT_EQ(Unicode_GetCategory(-5), UCAT_Cn);

    EXPECT_EQ(Unicode_GetProperties(0x0301)->combiningClass, 230);
    EXPECT_EQ(Unicode_GetProperties(0x05D0)->bidiClass, UBIDI_R);
    EXPECT_EQ(Unicode_GetProperties('1')->bidiClass, UBIDI_EN);
    EXPECT_NE(Unicode_GetProperties(' ')->flags & UCHAR_WHITE_SPACE, 0);
    EXPECT_NE(Unicode_GetProperties(0x00E9)->flags & UCHAR_ALPHABETIC, 0);
    EXPECT_EQ(Unicode_GetProperties('-')->flags & UCHAR_ALPHABETIC, 0);
}

TEST(CharProperties, CaseMappingsAndDecompositions) {
    EXPECT_EQ(Unicode_ToUpper('a'), 'A');
    EXPECT_EQ(Unicode_ToUpper('A'), 'A');
    EXPECT_EQ(Unicode_ToLower(0x0130), 'i');
    EXPECT_EQ(Unicode_ToUpper(0x00E9), 0x00C9);
    EXPECT_EQ(Unicode_ToUpper(0x03C3), 0x03A3);
    EXPECT_EQ(Unicode_ToLower(0x10400), 0x10428);
    EXPECT_EQ(Unicode_ToTitle(0x01C6), 0x01C5);
    EXPECT_EQ(Unicode_CaseFold(0x03A3), 0x03C3);
    EXPECT_EQ(Unicode_ToUpper('1'), '1');
    EXPECT_EQ(Unicode_ToUpper(0x110000), 0x110000);

    // U+FDFA below fills this array exactly; 18 is the longest decomposition in Unicode.
    int32_t parts[18];
    ASSERT_EQ(Unicode_GetDecomposition(0x00E9, parts), 2);
    EXPECT_EQ(parts[0], 'e');
    EXPECT_EQ(parts[1], 0x0301);
    EXPECT_EQ(Unicode_GetProperties(0x00E9)->decompositionType, UDECOMP_CANONICAL);
    EXPECT_EQ(Unicode_GetDecomposition(0xFDFA, parts), 18);
    EXPECT_EQ(Unicode_GetProperties(0xFDFA)->decompositionType, UDECOMP_ISOLATED);
    EXPECT_EQ(Unicode_GetDecomposition('a', parts), 0);

    EXPECT_EQ(Unicode_Compose('e', 0x0301), 0x00E9);
    EXPECT_EQ(Unicode_Compose('A', 0x030A), 0x00C5);
    EXPECT_EQ(Unicode_Compose(0x0915, 0x093C), -1); // composition exclusion
    EXPECT_EQ(Unicode_Compose('x', 0x0301), -1);
}

} // namespace
