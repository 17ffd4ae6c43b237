#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Files/Code/Code_String.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/JS_Conversion.h"

namespace {

struct TextCase {
    const char* text;
    bool keepInt64;
    int32_t kind;
    double real;
    int64_t integer;
};

constexpr double kNaN = NAN;

class JsTextToNumberTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsTextToNumberTest, ReadsTheScriptNumberForm) {
    const TextCase& c = GetParam();
    RValue text;
    QxCreateString(&text, c.text);
    RValue out;
    RValue_SetUndefined(&out);
    EXPECT_EQ(JS_ToNumber(&out, &text, c.keepInt64), JS_CONVERT_OK);
    ASSERT_EQ(out.kind, c.kind);
    if (c.kind == VALUE_INT64) {
        EXPECT_EQ(out.v64, c.integer);
    } else if (std::isnan(c.real)) {
        EXPECT_EQ(uint64_t(out.v64), 0x7FFFFFFFFFFFFFFFu); // the runtime's one NaN pattern
    } else {
        EXPECT_EQ(out.val, c.real);
    }
    RValue_Destroy(&text);
}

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
    const Case cases[] = {{real, -1.25}, {boolean, 1},   {int32, -7}, {int64, 1099511627776.0},
                          {ref, 3},      {undefined, 0}, {null, 0}};
    for (const Case& c : cases) {
        RValue out;
        RValue_SetInt32(&out, 99);
        EXPECT_EQ(JS_ToNumber(&out, &c.value, false), JS_CONVERT_OK);
        EXPECT_EQ(out.kind, VALUE_REAL);
        EXPECT_EQ(out.val, c.expected) << RValue_KindName(&c.value);
    }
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
    EXPECT_EQ(JS_ToNumber(&out, &vector, false), JS_CONVERT_OK);
    EXPECT_EQ(out.kind, VALUE_INT32); // other kinds leave the output as it was
}

TEST(JsToNumberTest, WhiteSpaceCodePoints) {
    for (uint32_t cp : {9u, 10u, 11u, 12u, 13u, 32u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u,
                        0x202Fu, 0x205Fu, 0x3000u, 0xFEFFu, 0xE000u, 0x10FFFDu})
        EXPECT_TRUE(JS_IsWhiteSpace(cp)) << std::hex << cp;
    for (uint32_t cp : {0u, 8u, 14u, 31u, 33u, 0x41u, 0x7Fu, 0x85u, 0xA1u, 0x4E00u, 0xFFFDu, 0x110000u})
        EXPECT_FALSE(JS_IsWhiteSpace(cp)) << std::hex << cp;
}

} // namespace
