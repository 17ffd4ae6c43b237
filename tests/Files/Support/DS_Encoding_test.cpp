// The data-structure precision, the map key hash and the stored-value encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_Stream.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/RecordingConsoles.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// Restores the precision the process started with whatever the test set.
class PrecisionScope {
public:
    // The precision is one setting for the whole process. Saving it here and restoring it in the
    // destructor keeps later tests unaffected, even when a failed ASSERT leaves the test early.
    PrecisionScope() : m_saved(DS_GetPrecision()) {}
    ~PrecisionScope() { DS_SetPrecision(m_saved); }

private:
    double m_saved;
};

// Frees the text that Stream_ToHex returns but leaves the stream alone, so the caller still has to
// call Stream_Free.
std::string Hex(Stream* s) {
    char* text = Stream_ToHex(s);
    std::string out = text != nullptr ? text : "";
    if (text != nullptr) QX_FREE(text);
    return out;
}

// Reads one value from the hex text after skipping `skip` bytes.
struct ReadResult {
    bool ok;
    RValue value;
    int64_t position;
};
// Builds a stream from the hex text, reads one value from it and frees the stream before
// returning, so the value in the result has to stand on its own without the stream's bytes. A
// string in it is the caller's to destroy.
ReadResult ReadFromHex(const std::string& text, DsValueForm form, int64_t skip = 0) {
    Stream s;
    Stream_Init(&s, 0);
    Stream_FromHex(&s, text.c_str());
    s.position = skip;
    ReadResult r;
    // The output starts as undefined so that it holds a defined kind whatever the read does. The
    // tests expect to find undefined after a failed read.
    RValue_SetUndefined(&r.value);
    r.ok = DS_ValueRead(&s, &r.value, form);
    r.position = s.position;
    Stream_Free(&s);
    return r;
}

} // namespace

TEST(DsPrecision, StartsAtOneHundredMillionthAndTakesTheSizeOfANegativeValue) {
    PrecisionScope scope;
    EXPECT_EQ(DS_GetPrecision(), 1e-08);
    // The sign is dropped, so -0.5 is stored as 0.5. At that precision 1.4 is equal to 1.0, being
    // 0.4 away, and 1.6 is not, being 0.6 away.
    DS_SetPrecision(-0.5);
    EXPECT_EQ(DS_GetPrecision(), 0.5);
    RValue one = Real(1.0), near = Real(1.4), far = Real(1.6);
    EXPECT_EQ(RValue_Compare(&one, &near, false, DS_GetPrecision()), 0);
    EXPECT_NE(RValue_Compare(&one, &far, false, DS_GetPrecision()), 0);
}

TEST(DsHashKey, KnownHashesAndKindsThatHashAlike) {
    RValue abc = Str("abc"), empty = Str(""), textless = Str(nullptr);
    struct Case {
        const char* name;
        RValue value;
        uint32_t hash;
    } cases[] = {
        {"abc", abc, 0xCADBBE3Du},      {"empty text", empty, 0xFFFFFFFFu},
        {"textless", textless, 0xFFFFFFFFu}, {"1.0", Real(1.0), 0x3807EC16u},
        {"0.0", Real(0.0), 0x9ADD2096u},  {"int32 1", Int32(1), 0x3807EC16u},
        {"bool true", Bool(true), 0x3807EC16u}, {"undefined", Undefined(), 0u},
    };
    // Real 1.0, int32 1 and true share one hash, so a map key can be found again through another
    // numeric kind. A string without text hashes like an empty one, and undefined hashes to 0.
    for (const Case& c : cases) EXPECT_EQ(DS_HashKey(&c.value), c.hash) << c.name;
    RValue five = Real(5.0), int5 = Int32(5), long5 = Int64(5), negZero = Real(-0.0), zero = Real(0.0);
    EXPECT_EQ(DS_HashKey(&int5), DS_HashKey(&five));
    EXPECT_EQ(DS_HashKey(&long5), DS_HashKey(&five));
    // The two zeros compare equal as doubles but differ in their sign bit, and the hash tells them
    // apart.
    EXPECT_NE(DS_HashKey(&negZero), DS_HashKey(&zero));
    // The table above holds the same strings as these three variables, so they are released once,
    // here, and not again through the table.
    RValue_Destroy(&abc);
    RValue_Destroy(&empty);
    RValue_Destroy(&textless);
}

TEST(DsValueWrite, ListAndMapTextsAsWritten) {
    Stream s;
    Stream_Init(&s, 0);
    Stream_WriteInt32(&s, 303);
    Stream_WriteInt32(&s, 2);
    RValue one = Real(1.0), ab = Str("ab");
    DS_ValueWrite(&s, &one);
    DS_ValueWrite(&s, &ab);
    // A literal text pins the bytes themselves. It reads as 303 and the count 2 in little-endian
    // words, then kind 0 with the eight bytes of 1.0, then kind 1 with the length 2 and the two
    // letters.
    EXPECT_EQ(Hex(&s), "2F0100000200000000000000000000000000F03F01000000020000006162");
    Stream_Free(&s);
    RValue_Destroy(&ab);
}

TEST(DsValueWrite, EveryEncodedKindReadsBackInTheThirdGeneration) {
    RValue k = Str("k");
    // The int64 is 2^40, which does not fit in 32 bits, so a writer or reader that narrowed it
    // would be caught.
    RValue cases[] = {Real(2.5), Bool(true), Int32(-7), Int64(int64_t(1) << 40), Ref(REFTYPE_DS_MAP, 5),
                      Undefined(), k};
    for (RValue& c : cases) {
        Stream s;
        Stream_Init(&s, 0);
        DS_ValueWrite(&s, &c);
        ReadResult r = ReadFromHex(Hex(&s), DS_FORM_GEN3);
        Stream_Free(&s);
        EXPECT_TRUE(r.ok);
        // The kind is checked apart from the value because RValue_Compare can call values of
        // different kinds equal, such as an int32 and a real.
        EXPECT_EQ(RValue_Kind(&r.value), RValue_Kind(&c));
        EXPECT_EQ(RValue_Compare(&r.value, &c, false, 0.0), 0) << RValue_Kind(&c);
        RValue_Destroy(&r.value);
    }
    RValue_Destroy(&k);
}

TEST(DsValueWrite, UnsupportedKindsWriteTheirBareKindAndReadBackUndefined) {
    TestObject object;
    RValue structValue = object.Value();
    RecordingSlot main(g_MainConsole);
    Stream s;
    Stream_Init(&s, 0);
    RValue after = Real(3.0);
    DS_ValueWrite(&s, &structValue);
    // A real follows the unsupported value to show that nothing is misread after it. The struct
    // leaves just its kind word and no payload, so the reader has to consume exactly four bytes
    // for it before the next kind.
    DS_ValueWrite(&s, &after);
    // Both writes are done by now and the count is 1, so the real caused no message.
    EXPECT_EQ(main.Count("Attempting to WriteValue for unsupported type 6\n"), 1u);
    const std::string text = Hex(&s);
    Stream_Free(&s);
    EXPECT_EQ(text.substr(0, 8), "06000000");
    Stream r;
    Stream_Init(&r, 0);
    Stream_FromHex(&r, text.c_str());
    RValue first, second;
    RValue_SetUndefined(&first);
    RValue_SetUndefined(&second);
    EXPECT_TRUE(DS_ValueRead(&r, &first, DS_FORM_GEN3));
    EXPECT_TRUE(DS_ValueRead(&r, &second, DS_FORM_GEN3));
    Stream_Free(&r);
    EXPECT_EQ(main.Count("Attempting to ReadValue for unsupported type 6\n"), 1u);
    EXPECT_EQ(RValue_Kind(&first), VALUE_UNDEFINED);
    EXPECT_EQ(RValue_Kind(&second), VALUE_REAL); // the stream stayed in step
    EXPECT_EQ(second.val, 3.0);
}

TEST(DsValueRead, ArrayFieldsByGeneration) {
    // An array field 1, count 2, the reals 1.0 and 2.0 (each with its kind).
    const std::string field =
        "02000000" "01000000" "02000000" "00000000" "000000000000F03F" "00000000" "0000000000000040";
    // In this generation the word 1 after the kind is the field number and the 2 after it is the
    // count, which gives the reals 1.0 and 2.0.
    ReadResult second = ReadFromHex(field, DS_FORM_GEN2);
    ASSERT_TRUE(second.ok);
    ASSERT_EQ(RValue_Kind(&second.value), VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(second.value.pArray), 2);
    EXPECT_EQ(Array_GetElement(second.value.pArray, 0)->val, 1.0);
    EXPECT_EQ(Array_GetElement(second.value.pArray, 1)->val, 2.0);

    // The same bytes in the third generation: one element, whose kind word is 2 and whose count is
    // the 0 of the next kind: a nested empty array.
    ReadResult third = ReadFromHex(field, DS_FORM_GEN3);
    ASSERT_TRUE(third.ok);
    ASSERT_EQ(RValue_Kind(&third.value), VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(third.value.pArray), 1);
    RValue* inner = Array_GetElement(third.value.pArray, 0);
    ASSERT_EQ(RValue_Kind(inner), VALUE_ARRAY);
    EXPECT_EQ(Array_GetLength(inner->pArray), 0);

    // The first generation: rows of values.
    ReadResult first = ReadFromHex("02000000" "01000000" "01000000" "00000000" "000000000000F03F", DS_FORM_GEN1);
    // Here the first 1 is the number of rows and the second 1 the number of values in that row, so
    // the result is an array that holds one array with the single real 1.0.
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(Array_GetLength(first.value.pArray), 1);
    RValue* row = Array_GetElement(first.value.pArray, 0);
    ASSERT_EQ(Array_GetLength(row->pArray), 1);
    EXPECT_EQ(Array_GetElement(row->pArray, 0)->val, 1.0);
}

TEST(DsValueRead, LegacyFormMakesEveryValueAString) {
    // kind 0, a double, then the text "hi"; then kind 1, a double and an empty text.
    ReadResult r = ReadFromHex("00000000000000000000F03F020000006869", DS_FORM_LEGACY);
    ASSERT_TRUE(r.ok);
    // The kind word says 0, yet the result is a string: this form takes the text and passes over
    // the double 1.0 before it.
    EXPECT_EQ(RValue_Kind(&r.value), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&r.value), "hi");
    RValue_Destroy(&r.value);
    ReadResult empty = ReadFromHex("01000000000000000000000000000000", DS_FORM_LEGACY);
    EXPECT_EQ(RValue_Kind(&empty.value), VALUE_STRING);
    // An empty legacy text gives a string whose text pointer is null, so callers of
    // RValue_StringText have to allow for null.
    EXPECT_EQ(RValue_StringText(&empty.value), nullptr);
}

TEST(DsValueRead, HostileAndTruncatedTextsFailOrStopAtTheDecodedBytes) {
    // Running out of bytes is not an error in itself: missing words read as 0 and a string ends
    // where the bytes do. An array count that is negative or larger than the bytes could hold does
    // fail, before it can drive an allocation.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"empty", "", true},                                          // kind 0 read as 0: a real 0
        {"non-hex", "zz", true},                                      // no bytes at all
        {"count beyond the bytes", "02000000FFFFFF7F", false},        // 2^31-1 elements in 0 bytes
        {"negative count", "02000000FFFFFFFF", false},
        {"string cut short", "0100000010000000616263", true},         // length 16, 3 bytes there
        {"negative string length", "01000000FEFFFFFF", true},
    };
    for (const Case& c : cases) {
        ReadResult r = ReadFromHex(c.text, DS_FORM_GEN3);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(RValue_Kind(&r.value), VALUE_UNDEFINED) << c.name;
        }
        RValue_Destroy(&r.value);
    }
    // The length says 16 but three bytes remain, so the text stops at "abc". A negative length, -2
    // in the next read, gives an empty text that is not null.
    ReadResult cut = ReadFromHex("0100000010000000616263", DS_FORM_GEN3);
    EXPECT_STREQ(RValue_StringText(&cut.value), "abc");
    RValue_Destroy(&cut.value);
    ReadResult negative = ReadFromHex("01000000FEFFFFFF", DS_FORM_GEN3);
    EXPECT_STREQ(RValue_StringText(&negative.value), "");
    RValue_Destroy(&negative.value);
}

TEST(DsValueRead, NestingDeeperThanTheLimitFailsWithoutExhaustingTheStack) {
    // Each level: kind 2, count 1. Enough bytes for every count, but too deep.
    std::string deep;
    // Each level adds eight bytes and asks for one element, so the counts are always backed by
    // bytes and the depth limit alone can stop the read.
    for (int i = 0; i < DS_READ_MAX_DEPTH + 10; ++i) deep += "0200000001000000";
    deep += "05000000";
    ReadResult r = ReadFromHex(deep, DS_FORM_GEN3);
    EXPECT_FALSE(r.ok);
    // The failure at the bottom passes up through every level, and the caller gets undefined
    // instead of a partly built array.
    EXPECT_EQ(RValue_Kind(&r.value), VALUE_UNDEFINED);
    // Just inside the limit reads.
    std::string fits;
    for (int i = 0; i < 50; ++i) fits += "0200000001000000";
    fits += "05000000";
    ReadResult ok = ReadFromHex(fits, DS_FORM_GEN3);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(RValue_Kind(&ok.value), VALUE_ARRAY);
}

TEST(DsFormOfVersion, LastDigitWithinTheStructuresThreeVersions) {
    // The result is the version minus the base when that is 1 to 3, otherwise -1. 303 ends in a
    // valid digit but is refused because it belongs to the base 300.
    EXPECT_EQ(DS_FormOfVersion(401, 400), 1);
    EXPECT_EQ(DS_FormOfVersion(403, 400), 3);
    EXPECT_EQ(DS_FormOfVersion(404, 400), -1);
    EXPECT_EQ(DS_FormOfVersion(400, 400), -1);
    EXPECT_EQ(DS_FormOfVersion(303, 400), -1);
}

TEST(DsPrecision, ComparisonsAtTheDataStructurePrecision) {
    PrecisionScope scope;
    RValue ten = Str("10"), abc = Str("abc"), truth = Str("true"), empty = Str("");
    // 16777217 equals 16777216.0 although they differ by 1, far above the precision, because the
    // int32 is compared at the width of a float, which cannot hold 2^24 + 1. Infinity minus
    // infinity is NaN, so equal infinities need more than a test of the difference. The result is
    // not always a sign: undefined against 0 gives -2.
    struct Case {
        const char* name;
        RValue lhs, rhs;
        double precision;
        int32_t result;
    } cases[] = {
        {"int32 16777217 = 16777216.0", Int32(16777217), Real(16777216.0), 1e-08, 0},
        {"int32 max = 2^31", Int32(2147483647), Real(2147483648.0), 1e-08, 0},
        {"\"10\" = 10", ten, Real(10), 1e-08, 0},
        {"\"abc\" vs 10", abc, Real(10), 1e-08, 1},
        {"\"true\" = true", truth, Bool(true), 1e-08, 0},
        {"undefined = undefined", Undefined(), Undefined(), 1e-08, 0},
        {"undefined vs 0", Undefined(), Real(0), 1e-08, -2},
        {"undefined vs \"\"", Undefined(), empty, 1e-08, 1},
        {"NaN vs NaN", Real(NAN), Real(NAN), 1e-08, 1},
        {"NaN = NaN at precision 0", Real(NAN), Real(NAN), 0.0, 0},
        {"+inf = +inf", Real(INFINITY), Real(INFINITY), 1e-08, 0},
        {"+inf vs -inf", Real(INFINITY), Real(-INFINITY), 1e-08, 1},
    };
    for (const Case& c : cases) {
        // Set for each row because the NaN pair depends on it: unequal at 1e-08, equal at 0.
        DS_SetPrecision(c.precision);
        EXPECT_EQ(RValue_Compare(&c.lhs, &c.rhs, false, DS_GetPrecision()), c.result) << c.name;
    }
    for (RValue* v : {&ten, &abc, &truth, &empty}) RValue_Destroy(v);
}
