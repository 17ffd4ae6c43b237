/*
 * Checks how script values turn into text, numbers, bools, pointers and hashes. Tables list one
 * value per row with the expected result or the exact error message, and CaptureScriptError turns
 * a raised script error into an optional string that is empty when nothing was raised. Text
 * conversion of arrays and structs shares two pieces of global state, the nesting depth and a
 * sorted guard list of the addresses being converted; several tests check that both are back at
 * zero afterwards, since leftovers would change later conversions. ScopedSuppressErrors lets a
 * conversion carry on past its error, which shows the fallback value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Files/Base/CRC32.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/Error.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/JS_Object.h"
#include "support/CaptureStdout.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// A value released at the end of the test.
struct Value {
    RValue v;
    // Starting as undefined gives the destructor a valid value to release even if the test stores
    // nothing.
    Value() { RValue_SetUndefined(&v); }
    ~Value() { RValue_Destroy(&v); }
    // A copy would release the same string a second time.
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
};

// Sets the fields by hand, so the payload, the flags and the kind must all be written here.
RValue Ptr(void* p) {
    RValue v;
    v.ptr = p;
    v.flags = 0;
    v.kind = VALUE_PTR;
    return v;
}
// A string value without a record (a missing string).
RValue MissingString() {
    return OfKind(VALUE_STRING, 0);
}

// Converts one value and checks the buffer's own bookkeeping on the way. The capacity is just the
// starting size; passing 1 forces the buffer to grow. The returned std::string copies the text
// before the buffer goes out of scope.
std::string ToText(const RValue& v, int32_t capacity = 256) {
    ToTextBuffer buffer(capacity);
    buffer.Append(&v);
    EXPECT_EQ(buffer.m_cursor, buffer.m_start + strlen(buffer.m_start)) << "cursor at the terminator";
    // Strictly less, because the terminator needs a place too.
    EXPECT_LT(buffer.Length(), buffer.m_capacity);
    return buffer.m_start;
}

// An array owned by the test, filled with the items given (the array takes its own references; the
// items' references are released).
class Array {
public:
    // Array_SetElement takes a pointer to the array value, hence the local copy, which refers to
    // the same array.
    explicit Array(std::vector<RValue> items) {
        RValue v = m_array.Value();
        for (size_t i = 0; i < items.size(); ++i) {
            Array_SetElement(&v, &items[i], nullptr, int32_t(i));
            RValue_Destroy(&items[i]);
        }
    }
    RValue Value() { return m_array.Value(); }
    RValueArray* Record() { return m_array.Get(); }
    // Unlike the constructor this does not release the value passed in; the caller keeps its own
    // reference.
    void Set(int32_t i, const RValue& value) {
        RValue v = m_array.Value();
        Array_SetElement(&v, &value, nullptr, i);
    }

private:
    TestArray m_array;
};

TEST(RValueToText, TextOfEveryKind) {
    Value s;
    QxCreateString(&s.v, "a");
    int marker = 0;
    // A real without a fraction prints as an integer while it fits in 64 bits, otherwise with two
    // decimals. The limits show this: -2^63 still fits and prints plainly, while +2^63 is one too
    // large and ends in .00. Negative zero loses its sign, and a string without a record is empty
    // text.
    const struct {
        RValue value;
        const char* text;
    } cases[] = {
        {Real(1), "1"},
        {Real(2.5), "2.50"},
        {Real(-0.0), "0"},
        {Real(1e15), "1000000000000000"},
        {Real(1e20), "100000000000000000000.00"},
        {Real(-9.2233720368547758e18), "-9223372036854775808"},
        {Real(9.2233720368547758e18), "9223372036854775808.00"},
        {Real(NAN), "NaN"},
        {Real(INFINITY), "inf"},
        {Real(-INFINITY), "-inf"},
        {s.v, "a"},
        {MissingString(), ""},
        {Bool(true), "1"},
        {Bool(false), "0"},
        {Undefined(), "undefined"},
        {Ptr(nullptr), "null"},
        {Int32(-7), "-7"},
        {Int64(INT64_MIN), "-9223372036854775808"},
        {Ref(REFTYPE_DS_MAP, 3), "ref ds_map 3"},
        {Ref(0x7777, 1), "ref unknown 1"},
        {OfKind(VALUE_OBJECT, 0), "null"},
        {OfKind(VALUE_VEC3), ""},
        {OfKind(VALUE_NULL), ""},
        {OfKind(VALUE_ITERATOR), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ToText(c.value), c.text) << c.text;
    char expected[32];
    // The look of %p depends on the platform, so the expected text is made with the same format.
    snprintf(expected, sizeof expected, "%p", static_cast<void*>(&marker));
    EXPECT_EQ(ToText(Ptr(&marker)), expected);
}

TEST(RValueToText, NestedArraysQuoteStringsAndSeparateElements) {
    Array inner({Real(2.5)});
    Array outer({Real(1), Str("a"), inner.Value()});
    // Strings get quotes inside an array, whereas a string converted on its own has none.
    EXPECT_EQ(ToText(outer.Value()), "[ 1,\"a\",[ 2.50 ] ]");
    Array empty({});
    // The opening and the closing bracket bring one space each, so an empty array shows two.
    EXPECT_EQ(ToText(empty.Value()), "[  ]");
    EXPECT_EQ(g_ToTextDepth, 0);
    EXPECT_EQ(ToTextGuard_Count(), 0);
}

TEST(RValueToText, SelfContainingArrayWritesTheWarningOnce) {
    // The second element is a placeholder that the next line replaces with the array itself.
    Array self({Real(1), Undefined()});
    self.Set(1, self.Value());
    // The outer pass has put the array in the guard list, so meeting it again as element 1 writes
    // the warning instead of descending without end.
    EXPECT_EQ(ToText(self.Value()), "[ 1,\"Warning: recursive array found\" ]");
    // Takes the array out of itself, because an array that holds a reference to itself keeps its
    // own count above zero.
    self.Set(1, Undefined());
    EXPECT_EQ(ToTextGuard_Count(), 0);

    // An array value without a record gets the same text as a recursive one.
    RValue noRecord = OfKind(VALUE_ARRAY, 0);
    EXPECT_EQ(ToText(noRecord), "\"Warning: recursive array found\"");
}

TEST(RValueToText, AnErrorInsideAnArrayLeavesNoGuardOrDepthBehind) {
    // The unset element raises its error halfway through the array, after the guard entry has been
    // made.
    Array array({Real(1), OfKind(VALUE_UNSET)});
    std::optional<std::string> error = CaptureScriptError([&] { ToText(array.Value()); });
    EXPECT_EQ(error, "STRING argument is unset");
    EXPECT_EQ(g_ToTextDepth, 0);
    EXPECT_EQ(ToTextGuard_Count(), 0);
    // A leftover entry would make the next conversion of this array report recursion that is not
    // there.
    EXPECT_FALSE(ToTextGuard_Contains(array.Record()));
}

TEST(RValueToText, BufferGrowsFromOneByte) {
    std::string longText(5000, 'x');
    Array array({Str(longText.c_str()), Str(longText.c_str())});
    // The result has 10009 characters: two quoted strings of 5002, a comma and two brackets with
    // their spaces. Growing from one byte therefore has to keep the text already written.
    EXPECT_EQ(ToText(array.Value(), 1), "[ \"" + longText + "\",\"" + longText + "\" ]");
}

TEST(RValueToText, RecursiveStructIsAWarning) {
    TestObject object;
    // Entering the struct by hand imitates a conversion already in progress, so no real cycle has
    // to be built.
    Json_PushVisited(object.Get());
    EXPECT_EQ(ToText(object.Value()), "\"Warning: recursive struct found\"");
    Json_PopVisited(object.Get());
}

// The struct's own "toString": what it answers is chosen by the test.
int g_toStringMode = 0;
// Set by the test so that the callback can compare it with self and look it up in the guard list.
QxObjectBase* g_toStringObject = nullptr;
std::string g_toStringSeen;
// Mode 0 records the state seen during the call and returns a string, mode 1 returns a number, and
// other modes raise an error.
void TestToString(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue*) {
    switch (g_toStringMode) {
    case 0:
        g_toStringSeen = std::to_string(argc) + " depth " + std::to_string(g_ToTextDepth) +
                         (ToTextGuard_Contains(g_toStringObject) ? " guarded" : " open") +
                         (reinterpret_cast<QxObjectBase*>(self) == g_toStringObject ? " self" : " other");
        QxCreateString(&result, "custom text");
        break;
    case 1:
        RValue_SetReal(&result, 5);
        break;
    default:
        QxError("toString failed");
    }
}

TEST(RValueToText, StructsAreWhatTheirToStringReturns) {
    RValue object;
    RValue_SetUndefined(&object);
    JS_NewObject(object, nullptr, nullptr, 0, nullptr);
    g_toStringObject = object.pObj;
    object.pObj->AddObject("toString", JS_NewNativeFunction(TestToString, 0, false), 0);
    g_toStringMode = 0;
    EXPECT_EQ(ToText(object), "custom text");
    // The method gets no arguments and the struct as self, at depth 0, and the struct is already
    // guarded while it runs. A toString that converts its own struct would thus meet the recursion
    // check.
    EXPECT_EQ(g_toStringSeen, "0 depth 0 guarded self");

    Array array({object});
    // Text from toString stays without quotes inside an array, unlike an ordinary string element.
    EXPECT_EQ(ToText(array.Value()), "[ custom text ]");
    EXPECT_EQ(g_ToTextDepth, 0);
    EXPECT_EQ(ToTextGuard_Count(), 0);

    // A result that is not a string appends nothing; an error in the call leaves nothing behind.
    g_toStringMode = 1;
    // The number 5 is dropped, not converted to text.
    EXPECT_EQ(ToText(object), "");
    g_toStringMode = 2;
    // Here the error comes from a script call nested inside an array, so both the array's and the
    // struct's guard entries have to be undone.
    EXPECT_EQ(CaptureScriptError([&] { ToText(array.Value()); }), "toString failed");
    EXPECT_EQ(g_ToTextDepth, 0);
    EXPECT_EQ(ToTextGuard_Count(), 0);
}

TEST(RValueToText, AssetReferencesNameTheirAsset) {
    // Other tests free the builtin table, so the name is added whenever it is missing.
    int32_t index = -1;
    if (!Code_Function_Find("conversions_test_builtin", &index)) {
        Function_Add("conversions_test_builtin", nullptr, 0, false);
    }
    // Looks the name up again, since the index is needed below whether the name was just added or
    // already there.
    ASSERT_TRUE(Code_Function_Find("conversions_test_builtin", &index));
    // A script reference prints the name found under its index, while the sprite reference and the
    // index -1 below print the number.
    EXPECT_EQ(ToText(Ref(REFTYPE_SCRIPT, index)), "ref script conversions_test_builtin");
    EXPECT_EQ(ToText(Ref(REFTYPE_SPRITE, 4)), "ref sprite 4");
    EXPECT_EQ(ToText(Ref(REFTYPE_SCRIPT, -1)), "ref script -1");
}

// Numeric conversions: the result and the message each kind gives.
struct NumericCase {
    RValue value;
    int64_t int32Result;
    // Null means that the conversion must succeed and its result is compared. With a message set,
    // the result is used as a filler and the raised text is compared instead.
    const char* int32Error;
    int64_t int64Result;
    const char* int64Error;
};

TEST(RValueConversions, Int32AndInt64ByKind) {
    int marker = 0;
    // Reals are cut toward zero. Out of range the two widths differ: 3e9, NaN and the infinities
    // give INT32_MIN as int32, whereas int64 clamps to the nearer limit and turns NaN into 0. An
    // int64 narrows to its low 32 bits, so 0x100000005 becomes 5. The messages for arrays differ
    // as well, I32 against INT64.
    const NumericCase cases[] = {
        {Real(3.9), 3, nullptr, 3, nullptr},
        {Real(-3.9), -3, nullptr, -3, nullptr},
        {Real(3e9), INT32_MIN, nullptr, 3000000000LL, nullptr},
        {Real(NAN), INT32_MIN, nullptr, 0, nullptr},
        {Real(INFINITY), INT32_MIN, nullptr, INT64_MAX, nullptr},
        {Real(-INFINITY), INT32_MIN, nullptr, INT64_MIN, nullptr},
        {Real(1e19), INT32_MIN, nullptr, INT64_MAX, nullptr},
        {Real(-1e19), INT32_MIN, nullptr, INT64_MIN, nullptr},
        {Bool(true), 1, nullptr, 1, nullptr},
        {Int32(-5), -5, nullptr, -5, nullptr},
        {Int64(0x100000005LL), 5, nullptr, 0x100000005LL, nullptr},
        {Ref(REFTYPE_DS_LIST, -2), -2, nullptr, -2, nullptr},
        {Ptr(&marker), int32_t(uint32_t(reinterpret_cast<uintptr_t>(&marker))), nullptr,
         int64_t(reinterpret_cast<uintptr_t>(&marker)), nullptr},
        {Undefined(), 0, "I32 argument is undefined", 0, "I64 argument is undefined"},
        {OfKind(VALUE_ARRAY, 0), 0, "I32 argument is array", 0, "INT64 argument is array"},
        {OfKind(VALUE_VEC4), 0, "I32 argument incorrect type 8", 0, "I64 argument incorrect type 8"},
        {OfKind(VALUE_NULL), 0, "I32 argument incorrect type 12", 0, "I64 argument incorrect type 12"},
        {OfKind(VALUE_UNSET), 0, "I32 argument is unset", 0, "I64 argument is unset"},
        {MissingString(), 0, nullptr, 0, nullptr},
    };
    for (const NumericCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.value.kind << " payload " << c.value.v64);
        int32_t i32 = 99;
        std::optional<std::string> e32 = CaptureScriptError([&] { i32 = RValue_ToInt32(&c.value); });
        // Comparing the optionals checks both directions: an expected error must appear and an
        // unexpected one must not.
        EXPECT_EQ(e32, c.int32Error ? std::optional<std::string>(c.int32Error) : std::nullopt);
        if (!c.int32Error) {
            EXPECT_EQ(i32, c.int32Result);
        }
        int64_t i64 = 99;
        std::optional<std::string> e64 = CaptureScriptError([&] { i64 = RValue_ToInt64(&c.value); });
        EXPECT_EQ(e64, c.int64Error ? std::optional<std::string>(c.int64Error) : std::nullopt);
        if (!c.int64Error) {
            EXPECT_EQ(i64, c.int64Result);
        }
        // With errors suppressed the conversion goes on with its initial value.
        ScopedSuppressErrors quiet;
        if (c.int32Error) {
            EXPECT_EQ(RValue_ToInt32(&c.value), 0);
        }
        if (c.int64Error) {
            EXPECT_EQ(RValue_ToInt64(&c.value), 0);
        }
        // One comparison covers both conversions, because in this table a row has either both
        // messages or neither.
        EXPECT_EQ(quiet.Raised(), c.int32Error != nullptr);
    }
}

TEST(RValueConversions, RealBoolAndPointerByKind) {
    struct Case {
        RValue value;
        double real;
        const char* realError;
        bool boolean;
        const char* boolError;
        intptr_t pointer;
        const char* pointerError;
    };
    int marker = 0;
    // Numbers are true above 0.5, so 0.5 and -1 are false, but a pointer is true when it is not
    // null. The kinds fail unevenly: undefined is a quiet false as a bool but an error as a real
    // or a pointer, and an array is a quiet 0 as a pointer but an error as a real or a bool.
    const Case cases[] = {
        {Real(0.75), 0.75, nullptr, true, nullptr, 0, nullptr},
        {Real(0.5), 0.5, nullptr, false, nullptr, 0, nullptr},
        {Real(-2.9), -2.9, nullptr, false, nullptr, -2, nullptr},
        {Bool(true), 1.0, nullptr, true, nullptr, 1, nullptr},
        {Int32(-1), -1.0, nullptr, false, nullptr, -1, nullptr},
        {Int32(1), 1.0, nullptr, true, nullptr, 1, nullptr},
        {Int64(1LL << 40), 1099511627776.0, nullptr, true, nullptr, intptr_t(1LL << 40), nullptr},
        {Ref(REFTYPE_BUFFER, 4), 4.0, nullptr, true, nullptr, 4, nullptr},
        {Ptr(nullptr), 0, "REAL argument incorrect type ptr", false, nullptr, 0, nullptr},
        {Ptr(&marker), 0, "REAL argument incorrect type ptr", true, nullptr,
         reinterpret_cast<intptr_t>(&marker), nullptr},
        {Undefined(), 0, "REAL argument incorrect type undefined", false, nullptr, 0,
         "PTR argument is undefined"},
        {OfKind(VALUE_ARRAY, 0), 0, "REAL argument incorrect type array", false, "bool argument is array", 0,
         nullptr},
        {OfKind(VALUE_VEC44), 0, "REAL argument incorrect type vec44", false,
         "bool argument incorrect type 9", 0, "PTR argument incorrect type 9"},
        {OfKind(99), 0, "REAL argument incorrect type unknown", false, "bool argument incorrect type 99", 0,
         "PTR argument incorrect type 99"},
        {OfKind(VALUE_UNSET), 0, "REAL argument is unset", false, "bool argument is unset", 0,
         "PTR argument is unset"},
    };
    auto expectError = [](const std::optional<std::string>& got, const char* want) {
        EXPECT_EQ(got, want ? std::optional<std::string>(want) : std::nullopt);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.value.kind);
        double real = -1;
        expectError(CaptureScriptError([&] { real = RValue_ToReal(&c.value); }), c.realError);
        if (!c.realError) {
            EXPECT_EQ(real, c.real);
        }
        // Starting from the opposite of the expected value exposes a conversion that leaves it
        // unset.
        bool boolean = !c.boolean;
        expectError(CaptureScriptError([&] { boolean = RValue_ToBool(&c.value); }), c.boolError);
        if (!c.boolError) {
            EXPECT_EQ(boolean, c.boolean);
        }
        intptr_t pointer = -1;
        expectError(CaptureScriptError([&] { pointer = RValue_ToPointer(&c.value); }), c.pointerError);
        if (!c.pointerError) {
            EXPECT_EQ(pointer, c.pointer);
        }
    }
}

TEST(RValueConversions, StringsParseOrRaiseWithTheirText) {
    // An empty optional means that this conversion must raise an error for the text.
    struct Case {
        const char* text;
        std::optional<int32_t> i32;
        std::optional<int64_t> i64;
        std::optional<double> real;
        std::optional<bool> boolean;
    };
    // The targets accept different texts: 0.25 is a number and a bool but no integer, and TRUE is
    // just a bool. 0x1F gives 31, which as a bool is above 0.5 and so true.
    const Case cases[] = {
        {"42", 42, 42, 42.0, true},
        {"0.25", std::nullopt, std::nullopt, 0.25, false},
        {"TRUE", std::nullopt, std::nullopt, std::nullopt, true},
        {"fAlSe", std::nullopt, std::nullopt, std::nullopt, false},
        {"0x1F", 31, 31, 31.0, true},
        {"1_000", 1000, 1000, 1000.0, true},
        {"yes", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Value s;
        QxCreateString(&s.v, c.text);
        // The conversions share this beginning and differ in the last word: integer, int64, number
        // or bool.
        std::string quoted = std::string("unable to convert string \"") + c.text + "\" to ";
        int32_t i32 = 0;
        std::optional<std::string> e = CaptureScriptError([&] { i32 = RValue_ToInt32(&s.v); });
        if (c.i32)
            EXPECT_EQ(i32, *c.i32);
        else
            EXPECT_EQ(e, quoted + "integer");
        int64_t i64 = 0;
        e = CaptureScriptError([&] { i64 = RValue_ToInt64(&s.v); });
        if (c.i64)
            EXPECT_EQ(i64, *c.i64);
        else
            EXPECT_EQ(e, quoted + "int64");
        double real = 0;
        e = CaptureScriptError([&] { real = RValue_ToReal(&s.v); });
        if (c.real)
            EXPECT_EQ(real, *c.real);
        else
            EXPECT_EQ(e, quoted + "number");
        bool boolean = false;
        e = CaptureScriptError([&] { boolean = RValue_ToBool(&s.v); });
        if (c.boolean)
            EXPECT_EQ(boolean, *c.boolean);
        else
            EXPECT_EQ(e, quoted + "bool");
    }
}

TEST(RValueConversions, FailedParsesReturnThePartialValueOnceTheErrorReturns) {
    Value s;
    QxCreateString(&s.v, "0xff_ff");
    // Stays in force to the end of the test, so the conversions of both strings return instead of
    // leaving through the error.
    ScopedSuppressErrors quiet;
    // Reading stops at the lower-case f after the separator, which leaves 0xff, that is 255.
    EXPECT_EQ(RValue_ToInt32(&s.v), 255);
    EXPECT_TRUE(quiet.Raised());
    Value t;
    QxCreateString(&t.v, "12abc");
    EXPECT_EQ(RValue_ToReal(&t.v), 12.0);
    EXPECT_EQ(RValue_ToInt64(&t.v), 12);
}

TEST(RValueConversions, PointerOfAStringIsItsHexadecimalValue) {
    // The text is read as hexadecimal with or without the 0x prefix, so ff is 255 and 0x10 is 16.
    // Text without a hexadecimal digit gives 0.
    const struct {
        const char* text;
        intptr_t pointer;
    } cases[] = {{"ff", 255}, {"0x10", 16}, {"zz", 0}, {"", 0}};
    for (const auto& c : cases) {
        Value s;
        QxCreateString(&s.v, c.text);
        EXPECT_EQ(RValue_ToPointer(&s.v), c.pointer) << c.text;
    }
    RValue missing = MissingString();
    EXPECT_EQ(RValue_ToPointer(&missing), 0);
}

TEST(RValueConversions, Hashes) {
    Value s;
    QxCreateString(&s.v, "hash me");
    uint32_t crc = CRC32_String("hash me");
    EXPECT_EQ(RValue_ToHash(&s.v), crc);
    EXPECT_EQ(RValue_ToHash32(&s.v), crc);
    RValue missing = MissingString();
    EXPECT_EQ(RValue_ToHash(&missing), 0u);
    RValue undefined = Undefined();
    // Undefined hashes to 1, which keeps it apart from a missing string with 0.
    EXPECT_EQ(RValue_ToHash(&undefined), 1u);
    EXPECT_EQ(RValue_ToHash32(&undefined), 1u);
    RValue minusOne = Int32(-1);
    // The hash must come from the lower half alone, extended by its sign: 0xFFFFFFFF is -1 and
    // fills all 64 bits.
    minusOne.v64 = 0x12345678FFFFFFFFLL; // upper half undefined for int32
    EXPECT_EQ(RValue_ToHash(&minusOne), UINT64_MAX);
    RValue real = Real(2.5);
    // The 64-bit hash of a real is its bit pattern, copied out here with memcpy. The 32-bit hash
    // is the truncated integer instead, so 2.5 gives 2.
    uint64_t bits;
    memcpy(&bits, &real.val, sizeof bits);
    EXPECT_EQ(RValue_ToHash(&real), bits);
    EXPECT_EQ(RValue_ToHash32(&real), 2u);
    RValue huge = Real(1e300);
    // 1e300 does not fit and gives the same pattern as INT32_MIN.
    EXPECT_EQ(RValue_ToHash32(&huge), 0x80000000u);
    Array array({Real(1)});
    RValue arrayValue = array.Value();
    // An array hashes by the address of its item storage and not by its contents, cut here to the
    // low 32 bits.
    EXPECT_EQ(RValue_ToHash32(&arrayValue), uint32_t(reinterpret_cast<uintptr_t>(array.Record()->m_pItems)));
    RValue unset = OfKind(VALUE_UNSET, 0x700000005LL);
    EXPECT_EQ(CaptureScriptError([&] { RValue_ToHash(&unset); }), "HASH argument is unset");
    // Must come after the capture above, which needs the error to be raised. From here on the raw
    // payload comes back, and its low half is 5.
    ScopedSuppressErrors quiet;
    EXPECT_EQ(RValue_ToHash(&unset), 0x700000005ULL);
    EXPECT_EQ(RValue_ToHash32(&unset), 5u);
}

TEST(ToTextGuard, KeepsAddressesSortedAndRemovesOnlyWhatIsThere) {
    // Elements of one array have rising addresses, which makes the sorted positions predictable.
    int cells[4] = {};
    // The push returns the position where the address was inserted. The list grows from {2} to {0,
    // 2}, then {0, 2, 3}, and the second 2 lands at position 2, giving {0, 2, 2, 3}.
    EXPECT_EQ(Json_PushVisited(&cells[2]), 0);
    EXPECT_EQ(Json_PushVisited(&cells[0]), 0);
    EXPECT_EQ(Json_PushVisited(&cells[3]), 2);
    EXPECT_EQ(Json_PushVisited(&cells[2]), 2); // after the equal one
    EXPECT_EQ(ToTextGuard_Count(), 4);
    EXPECT_TRUE(ToTextGuard_Contains(&cells[2]));
    EXPECT_FALSE(ToTextGuard_Contains(&cells[1]));

    CaptureStdout out;
    // This address was not pushed, so the call prints its message and removes nothing.
    Json_PopVisited(&cells[1]);
    EXPECT_EQ(out.Finish(), "This should not happen\n");
    EXPECT_EQ(ToTextGuard_Count(), 4);

    // Removes one of the two equal entries, so the address still counts as being visited.
    Json_PopVisited(&cells[2]);
    EXPECT_TRUE(ToTextGuard_Contains(&cells[2]));
    for (int i : {2, 0, 3}) Json_PopVisited(&cells[i]);
    EXPECT_EQ(ToTextGuard_Count(), 0);
}

TEST(ToTextGuard, GrowsPastItsFirstCapacity) {
    std::vector<int> cells(100);
    // Pushing from the highest address down puts each new entry at the front, so the entries
    // already there have to move every time, also across a growth.
    for (int i = 99; i >= 0; --i) Json_PushVisited(&cells[size_t(i)]);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ToTextGuard_Contains(&cells[size_t(i)]));
    for (int i = 0; i < 100; ++i) Json_PopVisited(&cells[size_t(i)]);
    EXPECT_EQ(ToTextGuard_Count(), 0);
}

} // namespace
