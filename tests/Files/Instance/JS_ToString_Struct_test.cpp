// Conversions of structs through their "valueOf" and "toString" members, and the text of the
// primitive kinds. The file sorts after the collector suites of this executable, whose set-up
// forgets the shared prototypes these tests make.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/JS_Conversion.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

void ReturnsSeven(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, 7);
}

void ReturnsText(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    QxCreateString(&result, "made by toString");
}

// Hands the caller's own struct back as the result, so the outcome is an object and never a
// primitive. The tests use it for a conversion that finds a member to call but gets nothing usable
// from it.
void ReturnsStruct(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    result.pObj = reinterpret_cast<QxObjectBase*>(self);
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Structs and functions made here are freed at the end, as the collector would free them.
class StructConversionTest : public ::testing::Test {
protected:
    // The list is walked in the order of creation, so a struct goes before the functions given to
    // it. Nothing may use a struct or function of the test after this point.
    void TearDown() override {
        for (QxObjectBase* o : m_made) QxObjectBase::FreeToPool(o, false);
    }
    // The new struct comes back through the result value, and its pointer is recorded at once, so
    // it is freed even when a later check ends the test early.
    QxObjectBase* NewStruct() {
        RValue v;
        RValue_SetUndefined(&v);
        JS_NewObject(v, nullptr, nullptr, 0, nullptr);
        m_made.push_back(v.pObj);
        return v.pObj;
    }
    // Wraps the routine in a function object and stores that as a member. The function is recorded
    // in the same list as the structs, because it is freed separately from the struct that holds
    // it.
    void Give(QxObjectBase* object, const char* member, BuiltinFunction routine) {
        CScriptRef* function = JS_NewNativeFunction(routine, 0, false);
        m_made.push_back(function);
        object->AddObject(member, function, 7);
    }
    // Builds the object value by hand around the bare pointer. Ownership stays with the list of
    // made objects, so the tests never destroy these values.
    static RValue ValueOf(QxObjectBase* o) {
        RValue v;
        v.pObj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }
    std::vector<QxObjectBase*> m_made;
};

TEST_F(StructConversionTest, NumbersThroughValueOf) {
    RValue plain = ValueOf(NewStruct());
    RValue out;
    // The same result value serves all three conversions without being destroyed in between, since
    // each one leaves a plain real in it.
    RValue_SetUndefined(&out);
    ASSERT_EQ(JS_ToNumber(&out, &plain, false), JS_CONVERT_OK);
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_TRUE(std::isnan(out.val)) << "no valueOf: NaN";

    QxObjectBase* seven = NewStruct();
    Give(seven, "valueOf", ReturnsSeven);
    RValue sevenValue = ValueOf(seven);
    ASSERT_EQ(JS_ToNumber(&out, &sevenValue, false), JS_CONVERT_OK);
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, 7.0);

    QxObjectBase* self = NewStruct();
    Give(self, "valueOf", ReturnsStruct);
    RValue selfValue = ValueOf(self);
    // The status is still JS_CONVERT_OK: a struct that gives no number is a successful conversion
    // to NaN, not a failure. Text conversion differs, as the last case of the next test shows.
    ASSERT_EQ(JS_ToNumber(&out, &selfValue, false), JS_CONVERT_OK);
    EXPECT_TRUE(std::isnan(out.val)) << "a valueOf that gives no primitive: NaN";
}

TEST_F(StructConversionTest, TextThroughToStringThenValueOf) {
    QxObjectBase* named = NewStruct();
    Give(named, "toString", ReturnsText);
    RValue namedValue = ValueOf(named);
    RValue out;
    ASSERT_EQ(JS_ToString(&out, &namedValue), JS_CONVERT_OK);
    EXPECT_STREQ(RValue_StringText(&out), "made by toString");
    RValue_Destroy(&out);

    // The Object prototype's toString: the struct text.
    QxObjectBase* members = NewStruct();
    // The real 1 appears in the struct text without a decimal part.
    members->AddReal("a", 1, 7);
    RValue membersValue = ValueOf(members);
    ASSERT_EQ(JS_ToString(&out, &membersValue), JS_CONVERT_OK);
    EXPECT_STREQ(RValue_StringText(&out), "{ a : 1 }");
    RValue_Destroy(&out);

    // No toString anywhere and a valueOf giving no primitive: the conversion fails.
    QxObjectBase* bare = NewStruct();
    // Cutting the prototype takes away the inherited toString that the case before relied on. Only
    // the struct's own valueOf is left, and it answers with the struct itself.
    bare->m_pPrototype = nullptr;
    Give(bare, "valueOf", ReturnsStruct);
    RValue bareValue = ValueOf(bare);
    EXPECT_EQ(JS_ToString(&out, &bareValue), JS_CONVERT_FAILED);
}

TEST_F(StructConversionTest, PrimitiveTexts) {
    struct Row {
        RValue value;
        const char* text;
    };
    RValue int32, negativeZero, yes, nan;
    RValue_SetInt32(&int32, 5);
    // Negative zero must lose its sign in the text, so the row expects "0" and not "-0".
    RValue_SetReal(&negativeZero, -0.0);
    RValue_SetBool(&yes, true);
    RValue_SetReal(&nan, std::nan(""));
    for (const Row& row : {Row{int32, "5"}, Row{negativeZero, "0"}, Row{yes, "true"}, Row{nan, "NaN"}}) {
        RValue out;
        ASSERT_EQ(JS_ToString(&out, &row.value), JS_CONVERT_OK) << row.text;
        EXPECT_STREQ(RValue_StringText(&out), row.text);
        RValue_Destroy(&out);
    }
}

TEST(HexTextTest, MoreThanSixteenDigitsWrapInUnsignedArithmetic) {
    struct Row {
        const char* text;
        int32_t kind;
        int64_t value;
    };
    // Only the low 64 bits survive. The first text is 2^64 + 1, which wraps to 1, and the second
    // leaves all bits set, which is -1 when read as signed. The third has 19 digits, of which the
    // last sixteen remain: 0x456789ABCDEF0123, written here as its low 52 bits joined with 0x456
    // above them. That number needs more bits than a double holds exactly, and it comes back as an
    // int64.
    for (const Row& row :
         {Row{"0x10000000000000001", VALUE_REAL, 1}, Row{"0xFFFFFFFFFFFFFFFFF", VALUE_REAL, -1},
          Row{"0x123456789ABCDEF0123", VALUE_INT64, int64_t(0x789ABCDEF0123ULL | (0x456ULL << 52))}}) {
        RValue text;
        QxCreateString(&text, row.text);
        RValue out;
        RValue_SetUndefined(&out);
        ASSERT_EQ(JS_ToNumber(&out, &text, false), JS_CONVERT_OK) << row.text;
        EXPECT_EQ(out.kind, row.kind) << row.text;
        // The kind decides which member of the result holds the number: val for a real, v64 for an
        // int64.
        if (row.kind == VALUE_REAL)
            EXPECT_EQ(out.val, double(row.value)) << row.text;
        else
            EXPECT_EQ(out.v64, row.value) << row.text;
        RValue_Destroy(&text);
    }
}

TEST(DoubleTest, NaNOrInfinityIsTheFullExponent) {
    EXPECT_TRUE(Double_IsNaNOrInf(std::nan("")));
    EXPECT_TRUE(Double_IsNaNOrInf(INFINITY));
    EXPECT_TRUE(Double_IsNaNOrInf(-INFINITY));
    // The largest finite double has an exponent one below the full one, so it is the closest
    // finite case to infinity.
    EXPECT_FALSE(Double_IsNaNOrInf(1.7976931348623157e308));
    EXPECT_FALSE(Double_IsNaNOrInf(0.0));
}

} // namespace
