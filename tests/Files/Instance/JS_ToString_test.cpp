/*
 * Checks the script text of primitive values and which values count as callable. A helper converts
 * a value, copies the text out and destroys the result, and a table of values runs through it.
 * Strings are tested apart, because converting one shares its record instead of making a new text.
 * The callable checks cover function objects, plain objects, bare kinds and the array kind, which
 * raises a script error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Files/Code/JS_Callable.h"
#include "Files/Code/JS_Conversion.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

std::string ScriptText(const RValue& v) {
    RValue out;
    EXPECT_EQ(JS_ToString(&out, &v), JS_CONVERT_OK);
    EXPECT_EQ(out.kind, VALUE_STRING);
    // A null text is read as empty, and the copy is made before the result is destroyed, because
    // the characters belong to it.
    std::string text = RValue_StringText(&out) ? RValue_StringText(&out) : "";
    RValue_Destroy(&out);
    return text;
}

TEST(JSToString, PrimitivesTheScriptWay) {
    RValue i32;
    RValue_SetInt32(&i32, 5);
    RValue i64;
    RValue_SetInt64(&i64, -123456789012LL);
    RValue t;
    RValue_SetBool(&t, true);
    RValue undefined;
    RValue_SetUndefined(&undefined);
    // The reference row shows that only the low 32 bits of a reference are printed:
    // 0x0200000100000007 gives "7". Kinds without a text of their own give "[[unknown]]".
    const struct {
        RValue value;
        const char* text;
    } cases[] = {
        {i32, "5"},
        {i64, "-123456789012"},
        {Real(-0.0), "0"},
        {Real(0.1), "0.1"},
        {Real(1e21), "1e+21"},
        {Real(NAN), "NaN"},
        {Real(-INFINITY), "-Infinity"},
        {t, "true"},
        {undefined, "undefined"},
        {OfKind(VALUE_NULL, 0), "null"},
        {OfKind(VALUE_REF, 0x0200000100000007LL), "7"},
        {OfKind(VALUE_PTR, 0), "[[unknown]]"},
        {OfKind(VALUE_VEC3, 0), "[[unknown]]"},
    };
    for (const auto& c : cases) EXPECT_EQ(ScriptText(c.value), c.text) << c.text;

    RValue s;
    QxCreateString(&s, "same record");
    RValue out;
    EXPECT_EQ(JS_ToString(&out, &s), JS_CONVERT_OK);
    EXPECT_EQ(out.pRefString, s.pRefString);
    // One reference is held by the source and one by the result, so both must be destroyed.
    EXPECT_EQ(s.pRefString->m_refCount.load(), 2);
    RValue_Destroy(&out);
    RValue_Destroy(&s);
}

TEST(JSIsCallable, OnlyFunctionObjects) {
    TestObject function(OBJECT_KIND_METHOD);
    TestObject plain;
    RValue f = function.Value();
    EXPECT_TRUE(JS_IsCallable(&f));
    RValue p = plain.Value();
    EXPECT_FALSE(JS_IsCallable(&p));
    // VALUE_OBJECT is in this list with a null pointer, so an object value without an object must
    // answer false too.
    for (int32_t kind : {VALUE_REAL, VALUE_STRING, VALUE_UNDEFINED, VALUE_INT32, VALUE_INT64, VALUE_NULL,
                         VALUE_BOOL, VALUE_REF, VALUE_UNSET, VALUE_OBJECT}) {
        RValue v = OfKind(kind, 0);
        EXPECT_FALSE(JS_IsCallable(&v)) << kind;
    }
    RValue array = OfKind(VALUE_ARRAY, 0);
    EXPECT_EQ(CaptureScriptError([&] { JS_IsCallable(&array); }), "unhandled type for JS_IsCallable 2");
    // With errors suppressed the call returns instead of stopping at the error, which makes its
    // answer visible.
    ScopedSuppressErrors suppressed;
    EXPECT_FALSE(JS_IsCallable(&array)) << "when the error returns the answer is false";
    EXPECT_TRUE(suppressed.Raised());
}

} // namespace
