/*
 * Checks the accessors that builtins use to read their arguments: the conversions for each kind of
 * value, the message and the default for a wrong kind, and the nursery that holds temporary text
 * and values. Error messages take their name from the global current builtin, which
 * CurrentBuiltinScope sets and restores, so the fixture registers "f" and keeps it current during
 * a test. Messages are read by capturing the script error, and defaults by suppressing errors so
 * that the accessor returns. The later tests follow the current builtin through nested failing
 * calls and the nursery through resets.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/FunctionTables.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// A bool value with any real as its payload.
RValue BoolPayload(double payload) {
    // The fields are written directly so that a payload such as NAN reaches the accessor
    // unchanged.
    RValue v;
    v.val = payload;
    v.flags = 0;
    v.kind = VALUE_BOOL;
    return v;
}
void Builtin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// The accessors run as the builtin "f"; strings made by a test are released at its end and the
// nursery is reset as the frame loop would.
class ArgsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Function_FreeAll();
        TestFunctionTables_Clear();
        Function_Add("f", Builtin, -1, false);
        // "g" takes index 1, which the method test uses as a function number.
        Function_Add("g", Builtin, -1, false);
        // The scope points into the table, so it is opened after both registrations, when the
        // entry is in place.
        scope_ = std::make_unique<CurrentBuiltinScope>(&g_BuiltinFunctionTable.m_entries[0]);
    }
    void TearDown() override {
        // The scope ends before the table it points into is freed. The strings are destroyed
        // before the nursery is reset.
        scope_.reset();
        for (RValue& v : strings_) RValue_Destroy(&v);
        Function_FreeAll();
        TestFunctionTables_Clear();
        QxNurseryReset();
    }
    RValue Str(const char* text) {
        RValue v;
        QxCreateString(&v, text);
        // The value kept here is the one TearDown destroys, so a test does not release the string
        // itself.
        strings_.push_back(v);
        return v;
    }

    std::unique_ptr<CurrentBuiltinScope> scope_;
    std::vector<RValue> strings_;
};

TEST_F(ArgsTest, Int32TruncatesAndKeepsTheLow32Bits) {
    struct Case {
        RValue arg;
        int32_t expected;
    };
    // Reals are cut toward zero to 64 bits and the low half is kept: 3000000000 is 2^32 -
    // 1294967296, which gives the negative result. Text follows the same rule, as "4294967301" is
    // 2^32 + 5 and gives 5, and "0x10" is read as hexadecimal.
    const Case cases[] = {
        {Real(3000000000.0), -1294967296},
        {Real(-1.9), -1},
        {Real(NAN), 0},
        {Real(INFINITY), 0}, // out of the int64 range: the processor's indefinite value, low bits 0
        {Real(-INFINITY), 0},
        {Real(1e300), 0},
        {Real(-5e9), int32_t(uint32_t(uint64_t(int64_t(-5000000000))))},
        {BoolPayload(1.0), 1},
        {Int32(-3), -3},
        {Int64(0x100000005), 5},
        {Ref(REFTYPE_DS_MAP, 7), 7},
        {Str("42"), 42},
        {Str("0x10"), 16},
        {Str("4294967301"), 5},
    };
    for (const Case& c : cases) EXPECT_EQ(QxGetInt32(&c.arg, 0), c.expected) << RValue_KindName(&c.arg);
}

TEST_F(ArgsTest, Uint32KeepsLargeValuesAndWrapsNegatives) {
    struct Case {
        RValue arg;
        uint32_t expected;
    };
    // Positive reals keep the full unsigned range, while negative ones are limited to the signed
    // 32-bit range first. So -1 wraps to 0xFFFFFFFF, but -3e9 lies below -2147483648 and gives
    // 0x80000000, as minus infinity does. Reals too large for the conversion, and NAN, give 0.
    const Case cases[] = {
        {Real(4000000000.0), 4000000000u},
        {Real(-1.0), 0xFFFFFFFFu},
        {Real(-0.5), 0},
        {Real(-3e9), 0x80000000u},
        {Real(-INFINITY), 0x80000000u},
        {Real(INFINITY), 0},
        {Real(NAN), 0},
        {Real(1e300), 0},
        {BoolPayload(1.0), 1},
        {Int32(-2), 0xFFFFFFFEu},
        {Str("7"), 7},
    };
    for (const Case& c : cases) EXPECT_EQ(QxGetUint32(&c.arg, 0), c.expected) << c.arg.val;
}

TEST_F(ArgsTest, Int64AndRealAndFloat) {
    RValue args[] = {
        Real(-1.5), Real(NAN),   Real(1e300),  Int32(-7),   Int64(INT64_MIN), Ref(REFTYPE_BUFFER, 9),
        Str("42"),  Str("0x10"), Str("42abc"), Real(3.4e39)};
    EXPECT_EQ(QxGetInt64(args, 0), -1);
    // NAN and 1e300 have no 64-bit value and both give INT64_MIN. Its low 32 bits are zero, which
    // agrees with the 0 that QxGetInt32 gives for them.
    EXPECT_EQ(QxGetInt64(args, 1), INT64_MIN);
    EXPECT_EQ(QxGetInt64(args, 2), INT64_MIN);
    EXPECT_EQ(QxGetInt64(args, 3), -7);
    EXPECT_EQ(QxGetInt64(args, 4), INT64_MIN);
    EXPECT_EQ(QxGetInt64(args, 5), 9);
    EXPECT_EQ(QxGetInt64(args, 6), 42);
    EXPECT_EQ(QxGetInt64(args, 7), 16);
    EXPECT_EQ(QxGetReal(args, 3), -7.0);
    // INT64_MIN is a power of two, so its conversion to a double is exact and can be compared with
    // ==.
    EXPECT_EQ(QxGetReal(args, 4), -9223372036854775808.0);
    EXPECT_EQ(QxGetReal(args, 5), 9.0);
    EXPECT_EQ(QxGetReal(args, 6), 42.0);
    EXPECT_TRUE(std::isnan(QxGetReal(args, 8))); // a digit string goes to the script conversion
    EXPECT_EQ(QxGetFloat(args, 0), -1.5f);
    // The largest float is about 3.4e38, so 3.4e39 becomes infinity without an error being raised.
    EXPECT_EQ(QxGetFloat(args, 9), INFINITY);
    EXPECT_EQ(QxGetFloat(args, 6), 42.0f);
}

TEST_F(ArgsTest, FloatAcceptsANegativeTextThatRealRejects) {
    // The two accessors differ on a leading minus sign: QxGetFloat converts the text, while
    // QxGetReal reports a wrong type.
    RValue arg = Str("-3");
    EXPECT_EQ(QxGetFloat(&arg, 0), -3.0f);
    EXPECT_EQ(CaptureScriptError([&] { QxGetReal(&arg, 0); }),
              std::optional<std::string>("f argument 1 incorrect type (string) expecting a Number (QxGR)"));
    // A minus sign with no digits after it is refused by QxGetFloat too. It is enough here that an
    // error is raised, and its text is not compared.
    RValue minus = Str("-");
    EXPECT_NE(CaptureScriptError([&] { QxGetFloat(&minus, 0); }), std::nullopt);
}

TEST_F(ArgsTest, BoolOfEachKind) {
    TestObject object;
    struct Case {
        RValue arg;
        bool expected;
    };
    // A real must be greater than 0.5 to be true, so 0.5 itself and NAN are false. The same
    // threshold makes Int32(-1) false. A bool is instead tested for being non-zero, which is why a
    // NAN payload is true there, and a reference goes by its index, with 0 false and 1 true.
    const Case cases[] = {
        {Real(0.5), false},
        {Real(0.51), true},
        {Real(NAN), false},
        {BoolPayload(0.0), false},
        {BoolPayload(NAN), true},
        {Ref(REFTYPE_DS_LIST, 0), false},
        {Ref(REFTYPE_DS_LIST, 1), true},
        {Int32(-1), false},
        {Int64(5), true},
        {OfKind(VALUE_PTR), false},
        {object.Value(), true},
        {OfKind(VALUE_UNDEFINED), false},
    };
    for (const Case& c : cases) EXPECT_EQ(QxGetBool(&c.arg, 0), c.expected) << RValue_KindName(&c.arg);
}

TEST_F(ArgsTest, StringGivesTextForms) {
    // A whole real prints without decimals and a fractional one with two, so 2.5 becomes "2.50". A
    // bool prints its payload, giving "1" and not "true".
    RValue args[] = {Real(3),          Real(2.5), OfKind(VALUE_UNDEFINED), Int64(-12),
                     BoolPayload(1.0), Str("hi"), OfKind(VALUE_STRING)};
    EXPECT_STREQ(QxGetString(args, 0), "3");
    EXPECT_STREQ(QxGetString(args, 1), "2.50");
    EXPECT_STREQ(QxGetString(args, 2), "undefined");
    EXPECT_STREQ(QxGetString(args, 3), "-12");
    EXPECT_STREQ(QxGetString(args, 4), "1");
    EXPECT_EQ(QxGetString(args, 5), RValue_StringText(&args[5])); // the argument's own text
    EXPECT_STREQ(QxGetString(args, 6), "");                       // a string without a record
}

TEST_F(ArgsTest, ManufacturedTextLivesInTheNursery) {
    RValue arg = Real(1234);
    const char* text = QxGetString(&arg, 0);
    // A one-byte allocation reveals where the nursery stands. "1234" needs 5 bytes with its
    // terminator, yet the next allocation starts 16 bytes on.
    char* next = static_cast<char*>(QxNurseryAlloc(1));
    EXPECT_EQ(next, text + 16); // the copy took the 16-byte buffer's capacity
}

// Every wrong kind: the accessor's own message, and its default once the raiser returns.
struct WrongKindCase {
    const char* name;
    // Performs the read and tells whether the accessor's default came back. The answer means
    // something only when errors are suppressed, since a raised error otherwise leaves the call
    // before it returns.
    std::function<bool(RValue*)> readGivesDefault;
    RValue arg;
    const char* message;
};

TEST_F(ArgsTest, WrongKindsReportAndGiveDefaults) {
    TestObject instance(OBJECT_KIND_INSTANCE);
    TestArray frozen;
    // The flag makes the array fail where a mutable one is asked for. The same array also serves
    // as a plain wrong kind for the unsigned read.
    frozen.Get()->m_flags = ARRAY_FLAG_IMMUTABLE;
    // The payload is arbitrary bits. The message must come from the kind alone, which has no name
    // and reads "unknown".
    RValue junk = OfKind(VALUE_UNSET, 0x0000DEAD0000BEEF);
    // Each row pairs an accessor with a value it must refuse. In "ref_bounded" the index 5 equals
    // the limit 5 and is the first one out of range. In "ref_unknown_type" the expected type
    // number has no name, so the message says "unknown".
    const WrongKindCase cases[] = {
        {"bool", [](RValue* a) { return QxGetBool(a, 0) == false; }, Str("x"),
         "f argument 1 incorrect type (string) expecting a Boolean (QxGB)"},
        {"int32", [](RValue* a) { return QxGetInt32(a, 0) == 0; }, OfKind(VALUE_UNDEFINED),
         "f argument 1 incorrect type (undefined) expecting a Number (QxGI32)"},
        {"uint32", [](RValue* a) { return QxGetUint32(a, 0) == 0; }, frozen.Value(),
         "f argument 1 incorrect type (array) expecting a Number (QxGU32)"},
        {"int64", [](RValue* a) { return QxGetInt64(a, 0) == 0; }, OfKind(VALUE_VEC3),
         "f argument 1 incorrect type (vec3) expecting a Number"},
        {"real", [](RValue* a) { return QxGetReal(a, 0) == 0.0; }, Str("x42"),
         "f argument 1 incorrect type (string) expecting a Number (QxGR)"},
        {"real_unset", [](RValue* a) { return QxGetReal(a, 0) == 0.0; }, junk,
         "f argument 1 incorrect type (unknown) expecting a Number (QxGR)"},
        {"float", [](RValue* a) { return QxGetFloat(a, 0) == 0.0f; }, OfKind(VALUE_NULL),
         "f argument 1 incorrect type (null) expecting a Number (QxGF)"},
        {"string", [](RValue* a) { return std::string(QxGetString(a, 0)).empty(); }, OfKind(VALUE_ACCESSOR),
         "f argument 1 incorrect type (accessor) expecting a String (QxGS)"},
        {"ptr", [](RValue* a) { return QxGetPtr(a, 0) == nullptr; }, Real(1),
         "f argument 1 incorrect type (number) expecting a Pointer"},
        {"ptr_or_int", [](RValue* a) { return QxGetPtrOrInt(a, 0) == -1; }, BoolPayload(1.0),
         "f argument 1 incorrect type (bool) expecting a Number or Pointer"},
        {"struct", [](RValue* a) { return QxGetStruct(a, 0) == nullptr; }, instance.Value(),
         "f argument 1 incorrect type (struct) needs to be a struct"},
        {"array", [](RValue* a) { return QxGetArray(a, 0, false) == nullptr; }, Real(1),
         "f :: argument 0 is not an array"},
        {"mutable_array", [](RValue* a) { return QxGetArray(a, 0, true) == nullptr; }, frozen.Value(),
         "f :: argument 0 cannot be an immutable array"},
        {"method", [](RValue* a) { return QxGetMethod(a, 0, nullptr, nullptr) == nullptr; }, Str("m"),
         "f :: argument 0 is neither a method or a function"},
        {"ref_other_type", [](RValue* a) { return QxGetRefIndex(a, 0, REFTYPE_DS_MAP, false) == -1; },
         Ref(REFTYPE_DS_LIST, 2), "f argument 1 incorrect type (ds_list) expecting a ds_map"},
        {"ref_undefined", [](RValue* a) { return QxGetRefIndex(a, 0, REFTYPE_DS_MAP, false) == -1; },
         OfKind(VALUE_UNDEFINED), "f argument 1 incorrect type (undefined) expecting a ds_map"},
        {"ref_unknown_type", [](RValue* a) { return QxGetRefIndex(a, 0, 0x2000003, false) == -1; },
         instance.Value(), "f argument 1 incorrect type (struct) expecting a unknown"},
        {"ref_bounded",
         [](RValue* a) { return QxGetRefBounded(a, 0, REFTYPE_DS_MAP, 5, nullptr, false, false) == -1; },
         Ref(REFTYPE_DS_MAP, 5), "f argument 1 invalid reference to (ds_map) - requested 5 max is 5"},
        {"ref_validated",
         [](RValue* a) {
             // The validator refuses every index, so the read fails although the reference has the
             // right type. The message then has no maximum to show.
             return QxGetRefValidated(
                        a, 0, REFTYPE_BUFFER, [](int32_t) { return false; }, false, false) == -1;
         },
         Ref(REFTYPE_BUFFER, 3), "f argument 1 invalid reference to (buffer) - requested 3"},
    };
    for (const WrongKindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const and the accessors take a non-const pointer, so each row works on a
        // copy.
        RValue arg = c.arg;
        // The first run compares the message, and the value of the read is not looked at.
        EXPECT_EQ(CaptureScriptError([&] { c.readGivesDefault(&arg); }),
                  std::optional<std::string>(c.message));
        // Suppression starts after the captured run, so that run still raises its error. With it
        // in place the accessor returns, which lets the default be checked, and Raised() shows
        // that the error was still reported.
        ScopedSuppressErrors suppressed;
        EXPECT_TRUE(c.readGivesDefault(&arg));
        EXPECT_TRUE(suppressed.Raised());
    }
}

TEST_F(ArgsTest, ArgumentNumbersAreOneBasedExceptForArraysAndMethods) {
    // Index 0 is reported as "argument 0" by the array accessor, whereas index 1 is "argument 2"
    // for the number accessor, which adds one.
    RValue args[] = {Real(1), OfKind(VALUE_UNDEFINED)};
    EXPECT_EQ(CaptureScriptError([&] { QxGetArray(args, 0, false); }),
              std::optional<std::string>("f :: argument 0 is not an array"));
    EXPECT_EQ(
        CaptureScriptError([&] { QxGetReal(args, 1); }),
        std::optional<std::string>("f argument 2 incorrect type (undefined) expecting a Number (QxGR)"));
}

TEST_F(ArgsTest, WithNoBuiltinRunningTheNameIsUnknownFunction) {
    // The fixture's "f" is dropped first, and then a scope on a null entry makes it explicit that
    // no builtin is current.
    scope_.reset();
    CurrentBuiltinScope none(nullptr);
    RValue arg = OfKind(VALUE_UNDEFINED);
    EXPECT_EQ(CaptureScriptError([&] { QxGetInt32(&arg, 0); }),
              std::optional<std::string>(
                  "Unknown Function argument 1 incorrect type (undefined) expecting a Number (QxGI32)"));
}

TEST_F(ArgsTest, ReferenceReads) {
    TestObject structure;
    RValue args[] = {Ref(REFTYPE_DS_MAP, 4), Ref(REFTYPE_DS_LIST, 4), Real(3), structure.Value(),
                     Ref(REFTYPE_DS_MAP, 2)};
    EXPECT_EQ(QxGetRefIndex(args, 0, REFTYPE_DS_MAP, false), 4);
    EXPECT_EQ(QxGetRefIndex(args, 2, REFTYPE_DS_MAP, false), 3); // a plain number is an index
    // The last argument asks for a quiet read: a mismatch gives -1 and raises nothing. The outer
    // check sees no error and the inner one sees the value.
    EXPECT_EQ(CaptureScriptError([&] { EXPECT_EQ(QxGetRefIndex(args, 1, REFTYPE_DS_MAP, true), -1); }),
              std::nullopt);
    EXPECT_EQ(CaptureScriptError([&] { EXPECT_EQ(QxGetRefIndex(args, 3, REFTYPE_DS_MAP, true), -1); }),
              std::nullopt);

    // Only null or not null matters in this table, so "this" merely stands for an occupied slot.
    // Slot 2 is empty.
    void* table[5] = {this, this, nullptr, this, this};
    EXPECT_EQ(QxGetRefBounded(args, 0, REFTYPE_DS_MAP, 5, table, false, false), 4);
    // Index 2 is below the limit of 5 and is refused because its slot is null. The message has the
    // same form as for an index out of range.
    EXPECT_EQ(
        CaptureScriptError([&] { QxGetRefBounded(args, 4, REFTYPE_DS_MAP, 5, table, false, false); }),
        std::optional<std::string>("f argument 5 invalid reference to (ds_map) - requested 2 max is 5"));
    EXPECT_EQ(QxGetRefBounded(args, 4, REFTYPE_DS_MAP, 1, nullptr, true, false), 2); // check skipped
    // With the check on and the limit at 1, index 2 fails, but the quiet flag turns the error into
    // a plain -1.
    EXPECT_EQ(CaptureScriptError(
                  [&] { EXPECT_EQ(QxGetRefBounded(args, 4, REFTYPE_DS_MAP, 1, nullptr, false, true), -1); }),
              std::nullopt);
    auto even = [](int32_t index) { return index % 2 == 0; };
    // The validator decides by index, and 4 is even. Passing a null validator, as in the next
    // check, means that the index is accepted as it is.
    EXPECT_EQ(QxGetRefValidated(args, 0, REFTYPE_DS_MAP, even, false, false), 4);
    EXPECT_EQ(QxGetRefValidated(args, 0, REFTYPE_DS_MAP, nullptr, false, false), 4);
    // The skip flag wins over the validator, so an index that would be refused is still returned.
    EXPECT_EQ(QxGetRefValidated(
                  args, 0, REFTYPE_DS_MAP, [](int32_t) { return false; }, true, false),
              4);
}

TEST_F(ArgsTest, PointersStructsAndArrays) {
    TestObject structure, function(OBJECT_KIND_METHOD);
    TestArray array;
    int target = 0;
    RValue args[] = {OfKind(VALUE_PTR, int64_t(reinterpret_cast<intptr_t>(&target))),
                     structure.Value(),
                     function.Value(),
                     array.Value(),
                     Real(-2.7),
                     Int32(-9),
                     Int64(1LL << 40)};
    EXPECT_EQ(QxGetPtr(args, 0), &target);
    EXPECT_EQ(QxGetPtrOrInt(args, 0), reinterpret_cast<intptr_t>(&target));
    // A real is cut toward zero, so -2.7 gives -2 and not -3.
    EXPECT_EQ(QxGetPtrOrInt(args, 4), -2);
    EXPECT_EQ(QxGetPtrOrInt(args, 5), -9);
    EXPECT_EQ(QxGetPtrOrInt(args, 6), intptr_t(1) << 40);
    EXPECT_EQ(QxGetStruct(args, 1), structure.Get());
    // A method object also passes as a struct, while an instance is refused in the table of wrong
    // kinds above.
    EXPECT_EQ(QxGetStruct(args, 2), function.Get());
    EXPECT_EQ(QxGetArray(args, 3, true), array.Get());
    RValue marked = structure.Value();
    // One extra bit leaves the low part of the kind as it was, yet the value must no longer pass
    // as a struct.
    marked.kind |= 0x40000000; // the struct test reads the whole kind word
    EXPECT_NE(CaptureScriptError([&] { QxGetStruct(&marked, 0); }), std::nullopt);
}

TEST_F(ArgsTest, MethodsFromFunctionObjectsAndIndices) {
    TestObject function(OBJECT_KIND_METHOD);
    RValue args[] = {function.Value(), Real(1), Int32(5), Ref(REFTYPE_SCRIPT, 0)};
    // The first script answers to the number 100000, which the last reference below uses.
    TestScripts_Add("script0");
    // A value that already holds a method is handed back in place, as the same pointer.
    EXPECT_EQ(QxGetMethod(args, 0, nullptr, nullptr), &args[0]);
    QxNurseryAlloc(3); // the nursery's bump pointer is now off an 8-byte boundary
    // The number 1 is the builtin "g" from SetUp, and the method value made for it lives in the
    // nursery.
    RValue* method = QxGetMethod(args, 1, nullptr, nullptr);
    ASSERT_NE(method, nullptr);
    // An RValue holds a double, so its storage has to be aligned even after the 3 bytes above.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(method) % 8, 0u);
    EXPECT_STREQ(RValue_KindName(method), "method");
    // Two builtins are registered, so 5 names no function.
    EXPECT_EQ(CaptureScriptError([&] { QxGetMethod(args, 2, nullptr, nullptr); }),
              std::optional<std::string>("f :: argument 2 is neither a method or a function"));
    args[3] = Ref(REFTYPE_SCRIPT, 100000);
    RValue* fromScript = QxGetMethod(args, 3, nullptr, nullptr);
    ASSERT_NE(fromScript, nullptr);
    EXPECT_STREQ(RValue_KindName(fromScript), "method");
}

TEST_F(ArgsTest, NeedsInstance) {
    TestObject instance(OBJECT_KIND_INSTANCE), structure;
    EXPECT_EQ(CaptureScriptError([&] { QxErrorNeedsInstance(reinterpret_cast<CInstance*>(instance.Get())); }),
              std::nullopt);
    // A struct is an object too, but not of the instance kind, so it is refused just as null is.
    EXPECT_EQ(
        CaptureScriptError([&] { QxErrorNeedsInstance(reinterpret_cast<CInstance*>(structure.Get())); }),
        std::optional<std::string>("f() must be called in an instance context"));
    EXPECT_EQ(CaptureScriptError([&] { QxErrorNeedsInstance(nullptr); }),
              std::optional<std::string>("f() must be called in an instance context"));
}

// A builtin that calls another builtin, which fails on its argument: the error names the inner
// builtin, and once it has unwound the outer one is current again, then none.
void Inner(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, QxGetReal(args, 0));
}

void Outer(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const BuiltinFunctionEntry* outer = g_CurrentBuiltin;
    // The inner scope lives inside the captured call, so it is destroyed while the error unwinds,
    // before the message is compared. That is what lets the check below find the outer builtin
    // current again.
    std::optional<std::string> error = CaptureScriptError([&] {
        CurrentBuiltinScope scope(&g_BuiltinFunctionTable.m_entries[1]);
        Inner(result, self, other, 1, args);
    });
    EXPECT_EQ(error, std::optional<std::string>(
                         "inner argument 1 incorrect type (undefined) expecting a Number (QxGR)"));
    EXPECT_EQ(g_CurrentBuiltin, outer);
    QxGetReal(args, 0); // fails again, now naming the outer builtin
}

TEST(CurrentBuiltinTest, IsRestoredWhenANestedCallThrows) {
    Function_FreeAll();
    Function_Add("outer", Outer, 1, false);
    Function_Add("inner", Inner, 1, false);
    RValue arg;
    // An undefined argument makes QxGetReal fail in both builtins, so the two messages differ by
    // the name alone.
    RValue_SetUndefined(&arg);
    RValue result;
    RValue_SetUndefined(&result);
    // The final check expects null again, which proves something only if no builtin was current at
    // the start.
    ASSERT_EQ(g_CurrentBuiltin, nullptr);
    std::optional<std::string> error = CaptureScriptError([&] {
        // The builtin is called directly, so the test makes it current by hand.
        CurrentBuiltinScope scope(&g_BuiltinFunctionTable.m_entries[0]);
        Outer(result, nullptr, nullptr, 1, &arg);
    });
    EXPECT_EQ(error, std::optional<std::string>(
                         "outer argument 1 incorrect type (undefined) expecting a Number (QxGR)"));
    EXPECT_EQ(g_CurrentBuiltin, nullptr);
    Function_FreeAll();
}

class NurseryTest : public ::testing::Test {
protected:
    // Each test starts from an empty nursery: an earlier test (or run) may have grown the base block.
    void SetUp() override { QxNurseryFree(); }
    // One test grows the nursery by megabytes, and freeing it here keeps that block from staying
    // on for later tests.
    void TearDown() override { QxNurseryFree(); }
};

TEST_F(NurseryTest, AllocationsArePackedAndTheLastCanBeGivenBack) {
    QxNurseryFreeLast(QxNurseryAlloc(1000)); // the current block now has room for what follows
    auto* first = static_cast<char*>(QxNurseryAlloc(10));
    auto* second = static_cast<char*>(QxNurseryAlloc(10));
    ASSERT_EQ(second, first + 10);
    QxNurseryFreeLast(second);
    // Giving back the last allocation moves the nursery back to its start, so the next request of
    // that size gets the same address.
    EXPECT_EQ(QxNurseryAlloc(10), second);
    QxNurseryFreeLast(first); // not the most recent: nothing happens
    // The new block follows the second one, which shows that giving back the first had no effect
    // while a later allocation existed.
    EXPECT_EQ(QxNurseryAlloc(10), second + 10);
    auto* bytes = static_cast<char*>(QxNurseryAlloc(3));
    EXPECT_EQ(QxNurseryAlloc(3), bytes + 3);
    RValue* value = QxNurseryAllocValue();
    // Plain allocations are packed without padding, as the 3-byte ones show, so the value
    // allocation has to round the address up itself.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(value) % 8, 0u);
}

TEST_F(NurseryTest, AfterAResetTheBaseBlockServesAWholeFrame) {
    constexpr int32_t kBig = 8 << 20; // larger than anything else asks of the nursery
    QxNurseryAlloc(kBig);             // opens a chunk of 1.5 x kBig unless the base is that large already
    QxNurseryReset();
    auto* start = static_cast<char*>(QxNurseryAlloc(kBig));
    // The 1.5 x kBig of the chunk holds one big request and one of half the size, exactly 12 MiB
    // together. Adjacent addresses show that both came from one block.
    EXPECT_EQ(QxNurseryAlloc(kBig / 2), start + kBig); // the base block took the chunk's size
    QxNurseryReset();
    // The same start address after a second reset shows that the block was reused and not
    // replaced.
    EXPECT_EQ(QxNurseryAlloc(kBig), start); // the next frame allocates nothing new
    EXPECT_EQ(QxNurseryAlloc(kBig / 2), start + kBig);
    EXPECT_NE(QxNurseryAlloc(1), start + kBig + kBig / 2); // the block is full: a new chunk
}

} // namespace
