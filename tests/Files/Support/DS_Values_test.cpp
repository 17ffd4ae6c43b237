/*
 * Pins down two things about script values: the answers RValue_Compare gives across kinds, and the
 * hex text DsSaveText builds. Ordinary pairs go through the fixture, which keeps the strings alive
 * and calls the comparison with its raising flag off. Pairs that may raise call RValue_Compare
 * directly inside CaptureScriptError, which gives back the message or nothing. The last test
 * writes the same values through a Stream and through DsSaveText and requires identical text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_Stream.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// Strings live as long as the test that made them.
class CompareTest : public ::testing::Test {
protected:
    // The fixture outlives the test body, so strings passed around by value stay valid until here
    // and are released once each, through strings_.
    ~CompareTest() override {
        for (RValue& v : strings_) RValue_Destroy(&v);
    }
    RValue Str(const char* text) {
        RValue v;
        QxCreateString(&v, text);
        strings_.push_back(v);
        return v;
    }
    // Takes its values by copy so that temporaries can be passed. Differences up to epsilon count
    // as equal; pass 0.0 to compare exactly.
    int32_t Compare(RValue a, RValue b, double epsilon = 0.00001) {
        return RValue_Compare(&a, &b, false, epsilon);
    }
    std::vector<RValue> strings_;
};

TEST_F(CompareTest, Numbers) {
    EXPECT_EQ(Compare(Real(1), Real(2)), -1);
    EXPECT_EQ(Compare(Real(2), Real(1)), 1);
    EXPECT_EQ(Compare(Real(1), Real(1.000001)), 0); // within epsilon
    EXPECT_EQ(Compare(Real(1), Real(1.000001), 0.0), -1);
    // The NaN difference is replaced by 0.00002, which exceeds the epsilon of 0.00001, so the
    // answer is 1. With an epsilon of 0 the replacement is 0 as well, and the next line gets
    // equal.
    EXPECT_EQ(Compare(Real(NAN), Real(1)), 1);
    EXPECT_EQ(Compare(Real(NAN), Real(1), 0.0), 0); // a NaN difference becomes 2 x epsilon
    // Infinity minus infinity is NaN, which would give 1 by the rule above, so equal values have
    // to be settled before the subtraction.
    EXPECT_EQ(Compare(Real(INFINITY), Real(INFINITY)), 0);
    EXPECT_EQ(Compare(Bool(true), Real(1)), 0);
    EXPECT_EQ(Compare(Real(0.5), Bool(true)), -1);
}

TEST_F(CompareTest, IntegersAgainstRealsAndEachOther) {
    // Single precision: 16777217 and 16777216.0 round to the same float.
    EXPECT_EQ(Compare(Int32(16777217), Real(16777216.0), 0.0), 0);
    EXPECT_EQ(Compare(Int32(3), Real(5)), -1);
    EXPECT_EQ(Compare(Real(5), Int32(3)), 1);
    // Against a plain number a reference counts only by its index; its type matters only when both
    // sides are references, as the last lines here show.
    EXPECT_EQ(Compare(Ref(REFTYPE_DS_MAP, 2), Real(2)), 0);
    EXPECT_EQ(Compare(Real(1e300), Int32(1)), 1); // beyond the float range: infinity, no undefined cast
    EXPECT_EQ(Compare(Int64(1LL << 53), Real(9007199254740992.0)), 0);
    EXPECT_EQ(Compare(Int64(-2), Real(-1)), -1);
    EXPECT_EQ(Compare(Bool(true), Int32(1)), 0);
    EXPECT_EQ(Compare(Int32(0), Bool(true)), -1);
    EXPECT_EQ(Compare(Bool(true), Int64(2)), -1);
    EXPECT_EQ(Compare(Int32(-1), Int32(1)), -1);
    EXPECT_EQ(Compare(Int32(5), Int64(5)), 0);
    // Subtracting these two would overflow, and a wrapped result of 1 would have the wrong sign,
    // so the integers must be compared directly.
    EXPECT_EQ(Compare(Int64(INT64_MIN), Int64(INT64_MAX)), -1);
    EXPECT_EQ(Compare(Ref(REFTYPE_DS_MAP, 1), Ref(REFTYPE_DS_LIST, 1)), 1); // type tags differ
    EXPECT_EQ(Compare(Ref(REFTYPE_DS_LIST, 1), Int32(1)), 0);
}

TEST_F(CompareTest, StringsAgainstNumbersParseTheText) {
    EXPECT_EQ(Compare(Str("2.5"), Real(2.5)), 0);
    EXPECT_EQ(Compare(Real(3), Str("2.5")), 1);
    // A text that does not parse gives 1 on either side, so swapping the operands does not flip
    // the sign and such pairs have no consistent order.
    EXPECT_EQ(Compare(Str("abc"), Real(0)), 1); // a failed parse
    EXPECT_EQ(Compare(Real(0), Str("abc")), 1);
    EXPECT_EQ(Compare(Str("12"), Int32(12)), 0);
    EXPECT_EQ(Compare(Int64(13), Str("12")), 1);
    EXPECT_EQ(Compare(Str("true"), Bool(true)), 0);
    EXPECT_EQ(Compare(Bool(false), Str("true")), -1);
}

TEST_F(CompareTest, StringsAgainstStrings) {
    EXPECT_EQ(Compare(Str("abc"), Str("abd")), -1);
    EXPECT_EQ(Compare(Str("b"), Str("abd")), 1);
    EXPECT_EQ(Compare(Str("same"), Str("same")), 0);
    // A string without text equals the empty string and itself, but answers 1 against any real
    // text from both sides.
    RValue textless = Str(nullptr);
    EXPECT_EQ(Compare(textless, Str("")), 0);
    EXPECT_EQ(Compare(textless, textless), 0);
    EXPECT_EQ(Compare(textless, Str("x")), 1);
    EXPECT_EQ(Compare(Str("x"), textless), 1);
}

TEST_F(CompareTest, ArraysObjectsAndUndefined) {
    TestArray a, b;
    TestObject o, p;
    RValue nullArray = OfKind(VALUE_ARRAY);
    EXPECT_EQ(Compare(a.Value(), a.Value()), 0);
    EXPECT_EQ(Compare(a.Value(), b.Value()), 1);
    // Identity makes arrays equal, yet a null array is not equal even to itself, although
    // undefined is equal to it below.
    EXPECT_EQ(Compare(nullArray, nullArray), 1);
    EXPECT_EQ(Compare(a.Value(), Real(1)), 1);
    EXPECT_EQ(Compare(a.Value(), Undefined()), 1);
    EXPECT_EQ(Compare(Undefined(), nullArray), 0);
    EXPECT_EQ(Compare(Undefined(), Undefined()), 0);
    // -2 marks a pair with no real order, but a caller that looks only at the sign will take it as
    // less.
    EXPECT_EQ(Compare(Undefined(), Real(1)), -2);
    EXPECT_EQ(Compare(o.Value(), Undefined()), -2);
    EXPECT_EQ(Compare(o.Value(), o.Value()), 0);
    // Two distinct objects are ordered by address, the lower one counting as greater. The expected
    // sign is worked out at run time because it depends on where they were allocated.
    bool oLower = o.Get() < p.Get();
    EXPECT_EQ(Compare(o.Value(), p.Value()), oLower ? 1 : -1);
    EXPECT_EQ(Compare(Real(1), o.Value()), -1); // any other pair: -1 when the left is a real
    EXPECT_EQ(Compare(OfKind(VALUE_NULL), OfKind(VALUE_NULL)), 1);
    EXPECT_EQ(Compare(Str("s"), Undefined()), 1);
}

TEST_F(CompareTest, ErrorsAreRaisedForUnsetAlwaysAndArraysOnRequest) {
    RValue unset = OfKind(VALUE_UNSET);
    RValue one = Real(1);
    // 7 is no answer of the comparison, so the 1 checked at the end can only come from the last
    // call.
    int32_t result = 7;
    EXPECT_EQ(CaptureScriptError([&] { result = RValue_Compare(&unset, &one, false, 0.0); }),
              std::optional<std::string>("Cannot compare unset variables"));
    {
        // While errors are suppressed a raise is only recorded: the call returns normally with 0,
        // and Raised tells that something went wrong.
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(RValue_Compare(&one, &unset, false, 0.0), 0);
        EXPECT_TRUE(suppressed.Raised());
    }
    TestArray a;
    RValue array = a.Value();
    EXPECT_EQ(CaptureScriptError([&] { RValue_Compare(&array, &one, false, 0.0); }), std::nullopt);
    // The third argument turns errors on for arrays and for text that does not parse; without it
    // the same pairs quietly answer 1.
    EXPECT_EQ(CaptureScriptError([&] { RValue_Compare(&array, &one, true, 0.0); }),
              std::optional<std::string>("Illegal array use"));
    RValue text = Str("abc");
    EXPECT_EQ(CaptureScriptError([&] { RValue_Compare(&text, &one, true, 0.0); }),
              std::optional<std::string>("unable to convert string \"abc\" to float"));
    // An unset value against a string is no numeric comparison: no error.
    EXPECT_EQ(CaptureScriptError([&] { result = RValue_Compare(&unset, &text, false, 0.0); }), std::nullopt);
    EXPECT_EQ(result, 1);
}

// The save text written straight as hex must be the hex of the stream form, for every kind: payloads
// of 4 and 8 bytes, strings of any bytes (cut at a NUL as the stream cut them), nested arrays, the
// kinds written bare, and lengths across the block's growth.
TEST_F(CompareTest, SaveTextIsTheHexOfTheStreamForm) {
    TestArray inner, outer, none;
    RValue innerValue = inner.Value(), outerValue = outer.Value();
    RValue two = Real(2.5), text = Str("\xff\x01 \xc3\xa9");
    Array_SetElement(&innerValue, &two, nullptr, 0);
    Array_SetElement(&innerValue, &text, nullptr, 1);
    Array_SetElement(&outerValue, &innerValue, nullptr, 0);
    // Element 1 is never set, so the nested array also covers a gap between stored elements.
    Array_SetElement(&outerValue, &two, nullptr, 2);
    // This one string adds 2000 hex digits, a large step for the block to grow by at once.
    const std::string longText(1000, 'x');
    const std::vector<RValue> values = {Real(0.0), Real(-1e300), Real(NAN), Bool(true), Int32(-7), Int64(INT64_MIN),
                                        Ref(REFTYPE_DS_MAP, 3), OfKind(VALUE_PTR, 0x123456789A), Undefined(), Str(""),
                                        Str("plain"), Str(longText.c_str()), innerValue, outerValue, none.Value(),
                                        OfKind(VALUE_UNSET, 0)};
    // There are 16 values, so the counts run up to 640 and cycle through the list. The step of 7
    // alternates odd and even counts, so runs with and without a reservation take turns.
    for (size_t count = 1; count <= values.size() * 40; count += 7) {
        Stream stream;
        Stream_Init(&stream, 0);
        DsSaveText save;
        if (count % 2 == 0) save.Reserve(count); // a reservation short of the text, for half of them
        for (size_t i = 0; i < count; ++i) {
            DS_ValueWrite(&stream, &values[i % values.size()]);
            save.Value(&values[i % values.size()]);
        }
        // Both texts are blocks of their own, freed with QX_FREE apart from the stream.
        char* expected = Stream_ToHex(&stream);
        char* written = save.Take();
        ASSERT_NE(written, nullptr);
        EXPECT_STREQ(written, expected) << count;
        QX_FREE(expected);
        QX_FREE(written);
        Stream_Free(&stream);
    }
    DsSaveText empty;
    // With nothing written, Take gives null rather than an empty text, so callers must check
    // before using it.
    EXPECT_EQ(empty.Take(), nullptr);
}

} // namespace
