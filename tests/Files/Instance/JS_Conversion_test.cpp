/*
 * Checks how script values become numbers and which characters count as white space while text is
 * read. A table of texts runs through JS_ToNumber one by one, and a further test feeds it values
 * that are not strings. The white-space tests check JS_IsWhiteSpace directly, then place the same
 * code points around digits, encoded by Utf8 and read by NumberOf, so that the predicate and the
 * text reader must agree. A last sweep compares the predicate with the general category of every
 * code point from U+00A1 up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Files/Code/JS_Conversion.h"
#include "Files/Value/CharProperties.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"

namespace {

// One text and the value it must give. The kind decides which expectation is read: integer for
// VALUE_INT64, real otherwise. Rows that leave integer out get zero there, which is then not
// looked at.
struct TextCase {
    const char* text;
    bool keepInt64;
    int32_t kind;
    double real;
    int64_t integer;
};

// Marks the rows whose text is not a number. It is recognised with std::isnan, since a NaN never
// compares equal, not even to itself.
constexpr double kNaN = NAN;

class JsTextToNumberTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsTextToNumberTest, ReadsTheScriptNumberForm) {
    const TextCase& c = GetParam();
    RValue text;
    QxCreateString(&text, c.text);
    RValue out;
    RValue_SetUndefined(&out);
    // The answer is JS_CONVERT_OK even for text such as "42abc": unreadable text gives a NaN
    // result, not a failed conversion.
    EXPECT_EQ(JS_ToNumber(&out, &text, c.keepInt64), JS_CONVERT_OK);
    // Stops here on a wrong kind, because the checks below pick the member of the value to read by
    // the expected kind.
    ASSERT_EQ(out.kind, c.kind);
    if (c.kind == VALUE_INT64) {
        EXPECT_EQ(out.v64, c.integer);
    } else if (std::isnan(c.real)) {
        // Compares the bits, as an equality check on doubles would fail for any NaN and std::isnan
        // would accept every NaN pattern.
        EXPECT_EQ(uint64_t(out.v64), 0x7FFFFFFFFFFFFFFFu); // the runtime's one NaN pattern
    } else {
        EXPECT_EQ(out.val, c.real);
    }
    RValue_Destroy(&text);
}

// Hexadecimal text stays a real up to 0x7FFFFFFF (2147483647) and becomes an int64 above it, as
// 0xFFFFFFFF (4294967295) shows; with keepInt64 set even 0x10 gives the int64 16. Literals such as
// "\xC2\xA0" "7" are split because a hex escape takes in every hex digit that follows, so the 7
// would become part of it.
const TextCase kTextCases[] = {
    {" 42 ", false, VALUE_REAL, 42},
    {"42abc", false, VALUE_REAL, kNaN},
    {"", false, VALUE_REAL, 0},
    {" \t\n ", false, VALUE_REAL, 0},
    {"0x1F", false, VALUE_REAL, 31},
    {"0x1f", false, VALUE_REAL, 31},
    {"0x", false, VALUE_REAL, kNaN},
    {"0x1G", false, VALUE_REAL, kNaN},
    {"0xFFFFFFFF", false, VALUE_INT64, 0, 4294967295LL},
    {"0x10", true, VALUE_INT64, 0, 16},
    {"0x7FFFFFFF", false, VALUE_REAL, 2147483647.0},
    {"+Infinity", false, VALUE_REAL, INFINITY},
    {"-Infinity", false, VALUE_REAL, -INFINITY},
    {"Infinity ", false, VALUE_REAL, INFINITY},
    {"infinity", false, VALUE_REAL, kNaN},
    {"-2.5e2", false, VALUE_REAL, -250},
    {".5", false, VALUE_REAL, 0.5},
    {".", false, VALUE_REAL, kNaN},
    {"+", false, VALUE_REAL, kNaN},
    {"\xC2\xA0"
     "7\xE3\x80\x80",
     false, VALUE_REAL, 7}, // no-break space, ideographic space
    {"\xE2\x80\xA8"
     "8\xE2\x80\xA9",
     false, VALUE_REAL, 8}, // line and paragraph separators
    {"\xEF\xBB\xBF"
     "9",
     false, VALUE_REAL, 9},             // byte-order mark (a format character)
    {"9\xC2", false, VALUE_REAL, kNaN}, // a cut UTF-8 sequence is no white space
};

INSTANTIATE_TEST_SUITE_P(Texts, JsTextToNumberTest, ::testing::ValuesIn(kTextCases));

TEST(JsToNumberTest, NonStringKinds) {
    struct Case {
        RValue value;
        double expected;
    };
    RValue real, boolean, int32, int64, ref, undefined, null;
    RValue_SetReal(&real, -1.25);
    RValue_SetBool(&boolean, true);
    RValue_SetInt32(&int32, -7);
    RValue_SetInt64(&int64, 1LL << 40);
    RValue_SetRef(&ref, REFTYPE_SPRITE, 3);
    RValue_SetUndefined(&undefined);
    null = undefined;
    null.kind = VALUE_NULL;
    // A reference converts to its bare index, 3 here, without the sprite type. The int64 is 2 to
    // the power of 40, which a double holds exactly, so equality is a fair check.
    const Case cases[] = {{real, -1.25}, {boolean, 1},   {int32, -7}, {int64, 1099511627776.0},
                          {ref, 3},      {undefined, 0}, {null, 0}};
    for (const Case& c : cases) {
        RValue out;
        // Starts from a kind and number that no row expects, so an output left untouched cannot
        // pass.
        RValue_SetInt32(&out, 99);
        EXPECT_EQ(JS_ToNumber(&out, &c.value, false), JS_CONVERT_OK);
        EXPECT_EQ(out.kind, VALUE_REAL);
        EXPECT_EQ(out.val, c.expected) << RValue_KindName(&c.value);
    }
    // A string value with no string behind it must read as 0, like the empty text, and must not be
    // followed through its null pointer.
    RValue missing;
    missing.pRefString = nullptr;
    missing.flags = 0;
    missing.kind = VALUE_STRING;
    RValue out;
    RValue_SetInt32(&out, 99);
    JS_ToNumber(&out, &missing, false);
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, 0.0);

    RValue vector;
    vector.v64 = 0;
    vector.kind = VALUE_VEC3;
    RValue_SetInt32(&out, 99);
    // The answer is JS_CONVERT_OK although nothing is written, so a caller cannot tell this case
    // from the answer and has to give the output a value beforehand.
    EXPECT_EQ(JS_ToNumber(&out, &vector, false), JS_CONVERT_OK);
    EXPECT_EQ(out.kind, VALUE_INT32); // other kinds leave the output as it was
}

// The UTF-8 form of a code point (any value up to 0x1FFFFF, as the reader decodes it).
std::string Utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        // For U+00A0 the lead byte is 0xC0 | 2 = 0xC2 and the next is 0x80 | 0x20 = 0xA0.
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        // Also takes values past U+10FFFF, which the "beyond Unicode" row needs: 0x110000 becomes
        // F4 90 80 80.
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// The number read from the text, NaN when it is not one.
double NumberOf(const std::string& text) {
    RValue value;
    QxCreateString(&value, text.c_str());
    RValue out;
    RValue_SetUndefined(&out);
    EXPECT_EQ(JS_ToNumber(&out, &value, false), JS_CONVERT_OK);
    RValue_Destroy(&value);
    // Any other kind comes back as -1, which matches neither the numbers expected below nor the
    // NaN checks.
    return out.kind == VALUE_REAL ? out.val : -1.0;
}

// Each code point is put before, between and after the digits: white space is skipped at both ends
// and ends the number in the middle.
TEST(JsToNumberTest, WhiteSpaceComesFromTheCharacterDatabase) {
    struct Row {
        uint32_t cp;
        bool white;
        const char* what;
    };
    const Row rows[] = {
        {0x09, true, "tab"},
        {0x0A, true, "line feed"},
        {0x0B, true, "vertical tab"},
        {0x0C, true, "form feed"},
        {0x0D, true, "carriage return"},
        {0x20, true, "blank"},
        {0xA0, true, "no-break space"},
        {0x1680, true, "ogham space mark (Zs)"},
        {0x2000, true, "en quad (Zs)"},
        {0x200A, true, "hair space (Zs)"},
        {0x2028, true, "line separator (Zl)"},
        {0x2029, true, "paragraph separator (Zp)"},
        {0x202F, true, "narrow no-break space (Zs)"},
        {0x205F, true, "medium mathematical space (Zs)"},
        {0x3000, true, "ideographic space (Zs)"},
        {0xFEFF, true, "byte-order mark (Cf)"},
        {0x200B, true, "zero width space (Cf)"},
        {0x180E, true, "Mongolian vowel separator (Cf since Unicode 6.3)"},
        {0x00AD, true, "soft hyphen (Cf)"},
        {0x0903, true, "Devanagari sign visarga (Mc)"},
        {0xE000, true, "private use (Co)"},
        {0x10FFFD, true, "plane 16 private use (Co)"},
        {0x00, false, "nul"},
        {0x08, false, "backspace"},
        {0x0E, false, "shift out"},
        {0x1F, false, "unit separator"},
        {0x7F, false, "delete (Cc below U+00A1)"},
        {0x85, false, "next line (Cc below U+00A1)"},
        {0xA1, false, "inverted exclamation mark (Po)"},
        {0x0300, false, "combining grave accent (Mn)"},
        {0x4E00, false, "CJK ideograph (Lo)"},
        {0x0378, false, "unassigned (Cn)"},
        {0xFFFD, false, "replacement character (So)"},
        {0x110000, false, "beyond Unicode"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(JS_IsWhiteSpace(row.cp), row.white) << row.what;
        if (row.cp == 0) continue; // a nul ends the text
        const std::string w = Utf8(row.cp);
        if (row.white) {
            EXPECT_EQ(NumberOf(w + "12" + w), 12.0) << row.what;
            // Text made of white space alone reads as 0, just as the empty text does.
            EXPECT_EQ(NumberOf(w + w), 0.0) << row.what << " alone";
        } else {
            EXPECT_TRUE(std::isnan(NumberOf(w + "12"))) << row.what;
            EXPECT_TRUE(std::isnan(NumberOf("12" + w))) << row.what;
        }
        // Holds for both sorts of row: between digits, white space ends the number and the 2 left
        // over spoils the text, while any other character spoils it by itself.
        EXPECT_TRUE(std::isnan(NumberOf("1" + w + "2"))) << row.what;
    }
    // Different white-space characters may be mixed at the same end.
    EXPECT_EQ(NumberOf(Utf8(0x3000) + " 12 " + Utf8(0x2029)), 12.0);
}

// The generated ranges agree, code point by code point, with the general categories of the
// character-property table built from the same data.
TEST(JsToNumberTest, WhiteSpaceRangesAgreeWithTheGeneralCategories) {
    int32_t white = 0;
    // Starts at U+00A1 because the category does not decide below it: U+0085 is a control
    // character (Cc) and yet no white space. The lower range has its own explicit list in the last
    // loop.
    for (int32_t cp = 0xA1; cp <= 0x10FFFF; ++cp) {
        const UnicodeCategory c = Unicode_GetCategory(cp);
        const bool expected = c == UCAT_Mc || c == UCAT_Zs || c == UCAT_Zl || c == UCAT_Zp || c == UCAT_Cc ||
                              c == UCAT_Cf || c == UCAT_Cs || c == UCAT_Co;
        // An assertion, so that a wrong range stops the sweep at its first code point and does not
        // report thousands.
        ASSERT_EQ(JS_IsWhiteSpace(uint32_t(cp)), expected) << std::hex << cp;
        white += expected;
    }
    // Guards against an empty agreement: if both sides said false for everything, the loop above
    // would pass. Planes 15 and 16 hold 65534 private-use characters each, 131068 together.
    EXPECT_GT(white, 100000) << "the private-use planes alone hold more";
    for (int32_t cp = 0; cp < 0xA1; ++cp)
        EXPECT_EQ(JS_IsWhiteSpace(uint32_t(cp)), (cp >= 9 && cp <= 13) || cp == 32 || cp == 0xA0)
            << std::hex << cp;
}

} // namespace
