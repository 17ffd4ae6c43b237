/*
 * Writes script values to a memory buffer, compares the bytes and reads them back. A value is a
 * four-byte kind, low byte first, then a payload that depends on the kind; an array holds a count
 * and then its elements in the same form, so values nest. NewArray and Nested build the input, one
 * as live values and the other as raw bytes, while Serialise and Deserialise wrap a fresh buffer
 * around a single call. The later tests fix the limits: cycles, nesting depth, and damaged input
 * that must leave the target undefined.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Main_Serialise.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/MemoryBuffer.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A new array value holding copies of the items.
RValue NewArray(std::initializer_list<RValue> items) {
    RValueArray* array = Array_Create();
    int32_t i = 0;
    RValue value;
    value.pArray = array;
    value.flags = 0;
    value.kind = VALUE_ARRAY;
    // Items go in through the runtime's indexed setter in list order; an empty list leaves the
    // array at length 0.
    for (const RValue& item : items) RValue_SetIndexed(&value, &item, nullptr, i++);
    return value;
}

// With alignment 1 the fields follow each other without padding, which the expected byte tables
// depend on. A refused write fails the test but still returns whatever was written.
Bytes Serialise(const RValue& value, int32_t alignment = 1) {
    TestMemoryBuffer buffer(0, BUFFER_GROW, alignment);
    EXPECT_TRUE(RValue_WriteToBuffer(&value, &buffer));
    return buffer.Bytes();
}

// Reads one value from the bytes; the value read and whether it was accepted.
struct ReadResult {
    bool ok;
    RValue value;
    int32_t position;
};
ReadResult Deserialise(const Bytes& bytes, int32_t alignment = 1) {
    std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes(bytes, alignment));
    ReadResult r;
    // The reader does not touch the flags of its target, so they need a defined value beforehand.
    r.value.flags = 0;
    r.ok = RValue_ReadFromBuffer(&r.value, buffer.get());
    // The position tells how many bytes the read consumed, which shows whether a following value
    // would start in the right place.
    r.position = buffer->Position();
    return r;
}

TEST(SerialisedValues, EachKindHasItsBytes) {
    RValue ab;
    QxCreateString(&ab, "ab");
    RValue missingText = OfKind(VALUE_STRING, 0);
    RValue i32;
    RValue_SetInt32(&i32, 7);
    RValue minusOne;
    RValue_SetInt64(&minusOne, -1);
    RValue yes;
    RValue_SetBool(&yes, true);
    RValue ref;
    RValue_SetRef(&ref, REFTYPE_SPRITE, 3);
    RValue arrayOf7 = NewArray({i32});
    RValue empty = NewArray({});
    TestObject object;
    // Payloads are low byte first: 1.5 is the double 0x3FF8000000000000, hence six zeros, F8, 3F.
    // A bool is stored as a double too, so true ends in F0, 3F. Only the low 24 bits of the kind
    // are written, which is why unset ends in a zero byte and the mark bit 0x1000000 disappears.
    struct Case {
        const char* what;
        RValue value;
        Bytes bytes;
    } cases[] = {
        {"1.5", Real(1.5), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {"\"ab\"", ab, {1, 0, 0, 0, 'a', 'b', 0}},
        {"missing text", missingText, {1, 0, 0, 0, 4, 0}},
        {"[int32 7]", arrayOf7, {2, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0}},
        {"empty array", empty, {2, 0, 0, 0, 0, 0, 0, 0}},
        {"undefined", OfKind(VALUE_UNDEFINED, 0), {5, 0, 0, 0}},
        {"struct", object.Value(), {6, 0, 0, 0}},
        {"unset", OfKind(VALUE_UNSET, 0), {0xFF, 0xFF, 0xFF, 0}},
        {"int64 -1", minusOne, {10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"true", yes, {13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"ref", ref, {15, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 1}},
        {"marks dropped", OfKind(0x1000000 | VALUE_UNDEFINED, 0), {5, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(Serialise(c.value), c.bytes) << c.what;
    RValue_Free(&ab);
}

TEST(SerialisedValues, FieldsStartAtTheBufferAlignment) {
    TestMemoryBuffer buffer(0, BUFFER_GROW, 4);
    RValue ab;
    QxCreateString(&ab, "ab");
    RValue zero = Real(0.0);
    ASSERT_TRUE(RValue_WriteToBuffer(&ab, &buffer));
    ASSERT_TRUE(RValue_WriteToBuffer(&zero, &buffer));
    Bytes bytes = buffer.Bytes();
    // The string takes 4 kind bytes and 3 for its text with the NUL, ending at 7. One pad byte
    // moves the next kind to 8, and the double fills 12 to 20; packed, the two would take 19
    // bytes.
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{1, 0, 0, 0, 'a', 'b', 0, 0}));
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 12), (Bytes{0, 0, 0, 0}));
    RValue_Free(&ab);

    // Reading uses the same buffer and so the same alignment; the pad byte at offset 7 has to be
    // skipped or the second kind would be read from the wrong place.
    buffer.Seek(0, 0);
    RValue a, b;
    a.flags = b.flags = 0;
    ASSERT_TRUE(RValue_ReadFromBuffer(&a, &buffer));
    ASSERT_TRUE(RValue_ReadFromBuffer(&b, &buffer));
    EXPECT_STREQ(RValue_StringText(&a), "ab");
    EXPECT_EQ(b.kind, VALUE_REAL);
    EXPECT_EQ(b.val, 0.0);
    RValue_Free(&a);
}

TEST(SerialisedValues, ValuesComeBackAsTheyWent) {
    RValue s;
    QxCreateString(&s, "héllo");
    RValue big;
    // The set bit lies above the low 32, so a payload cut to an int32 would come back as 0.
    RValue_SetInt64(&big, int64_t(1) << 40);
    RValue ref;
    RValue_SetRef(&ref, REFTYPE_DS_MAP, 9);
    RValue i32;
    RValue_SetInt32(&i32, -12);
    RValue inner = NewArray({Real(1.0)});
    RValue outer = NewArray({inner, s, big, ref, i32, OfKind(VALUE_UNDEFINED, 0)});
    ReadResult r = Deserialise(Serialise(outer));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.kind, VALUE_ARRAY);
    RValueArray* read = r.value.pArray;
    ASSERT_NE(read, outer.pArray); // a new array
    ASSERT_EQ(read->m_length, 6);
    ASSERT_EQ(read->m_pItems[0].kind, VALUE_ARRAY);
    // The inner array has to be rebuilt as well, not just the outer one, or the copy would share
    // storage with the source.
    EXPECT_NE(read->m_pItems[0].pArray, inner.pArray);
    ASSERT_EQ(read->m_pItems[0].pArray->m_length, 1);
    EXPECT_EQ(read->m_pItems[0].pArray->m_pItems[0].val, 1.0);
    EXPECT_STREQ(RValue_StringText(&read->m_pItems[1]), "héllo");
    EXPECT_EQ(read->m_pItems[2].kind, VALUE_INT64);
    EXPECT_EQ(read->m_pItems[2].v64, int64_t(1) << 40);
    EXPECT_EQ(read->m_pItems[3].kind, VALUE_REF);
    EXPECT_EQ(RValue_RefType(&read->m_pItems[3]), REFTYPE_DS_MAP);
    EXPECT_EQ(RValue_RefIndex(&read->m_pItems[3]), 9);
    EXPECT_EQ(read->m_pItems[4].kind, VALUE_INT32);
    EXPECT_EQ(read->m_pItems[4].v32, -12);
    EXPECT_EQ(read->m_pItems[5].kind, VALUE_UNDEFINED);
    RValue_Free(&s);
}

TEST(SerialisedValues, AStructComesBackWithoutItsObject) {
    TestObject object;
    ReadResult r = Deserialise(Serialise(object.Value()));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.kind, VALUE_OBJECT);
    EXPECT_EQ(r.value.pObj, nullptr);
    // A struct is represented by its kind alone, so the read stops after four bytes and the next
    // value starts there.
    EXPECT_EQ(r.position, 4);
}

// An address in a save file must never become a pointer again.
TEST(SerialisedValues, APointerReadsBackAsUndefinedAndTheNextValueIsIntact) {
    int local = 0;
    RValue ptr = OfKind(VALUE_PTR, int64_t(reinterpret_cast<intptr_t>(&local)));
    Bytes bytes = Concat({Serialise(ptr), Serialise(Real(2.5))});
    // Each value takes 4 + 8 bytes. The pointer keeps its eight payload bytes in the stream, and
    // the reader must consume them although it discards them; otherwise the 2.5 would be read from
    // the middle of the address.
    ASSERT_EQ(bytes.size(), 24u);
    std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes(bytes));
    RValue a, b;
    a.flags = b.flags = 0;
    ASSERT_TRUE(RValue_ReadFromBuffer(&a, buffer.get()));
    EXPECT_EQ(a.kind, VALUE_UNDEFINED);
    EXPECT_EQ(a.v64, 0);
    ASSERT_TRUE(RValue_ReadFromBuffer(&b, buffer.get()));
    EXPECT_EQ(b.val, 2.5);
}

TEST(SerialisedValues, TheTargetFlagsAreLeftAlone) {
    std::unique_ptr<TestMemoryBuffer> buffer(TestMemoryBuffer::FromBytes(Serialise(Real(4.0))));
    RValue target;
    // A nonzero value makes a reader that clears the flags visible.
    target.flags = 7;
    ASSERT_TRUE(RValue_ReadFromBuffer(&target, buffer.get()));
    EXPECT_EQ(target.flags, 7);
    EXPECT_EQ(target.val, 4.0);
}

TEST(SerialisedValues, AnArrayThatContainsItselfIsRefused) {
    RValue array = NewArray({Real(1.0), Real(0.0)});
    RValue* second = &array.pArray->m_pItems[1];
    *second = array; // a raw cycle, no count taken
    TestMemoryBuffer buffer(0, BUFFER_GROW, 1);
    auto error = CaptureScriptError([&] { RValue_WriteToBuffer(&array, &buffer); });
    EXPECT_EQ(error, "Unable to save an array that contains itself");
    // Ends the cycle, so nothing that walks the array afterwards can loop through it.
    RValue_SetReal(second, 0.0);
}

TEST(SerialisedValues, ASharedArrayIsWrittenWhereverItAppears) {
    RValue shared = NewArray({Real(3.0)});
    // Both elements hold the same array side by side, which is not a cycle. The check for
    // self-containing arrays may therefore refuse an array only while it is still being written,
    // not because it was met before.
    RValue outer = NewArray({shared, shared});
    ReadResult r = Deserialise(Serialise(outer));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.pArray->m_length, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(r.value.pArray->m_pItems[i].kind, VALUE_ARRAY);
        EXPECT_EQ(r.value.pArray->m_pItems[i].pArray->m_pItems[0].val, 3.0);
    }
}

TEST(SerialisedValues, NestingBeyondTheLimitIsNotWritten) {
    RValue value = Real(1.0);
    // The loop runs once more than the limit, so the value is wrapped in SERIALISED_MAX_NESTING +
    // 1 arrays.
    for (int32_t i = 0; i <= SERIALISED_MAX_NESTING; ++i) value = NewArray({value});
    TestMemoryBuffer buffer(0, BUFFER_GROW, 1);
    auto error = CaptureScriptError([&] { RValue_WriteToBuffer(&value, &buffer); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("nested"), std::string::npos);
}

Bytes Nested(int32_t depth) {
    Bytes bytes;
    // Each level is an array header with a count of 1, and a single undefined closes the chain:
    // depth 2 gives two 8-byte headers and 4 bytes, 20 in all.
    for (int32_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {2, 0, 0, 0, 1, 0, 0, 0});
    bytes.insert(bytes.end(), {5, 0, 0, 0});
    return bytes;
}

TEST(SerialisedValues, NestingUpToTheLimitIsRead) {
    // Exactly the limit must pass; the damaged cases below hold the matching input one level
    // deeper.
    ReadResult r = Deserialise(Nested(SERIALISED_MAX_NESTING));
    ASSERT_TRUE(r.ok);
    const RValue* v = &r.value;
    for (int32_t i = 0; i < SERIALISED_MAX_NESTING; ++i) {
        ASSERT_EQ(v->kind, VALUE_ARRAY);
        v = &v->pArray->m_pItems[0];
    }
    EXPECT_EQ(v->kind, VALUE_UNDEFINED);
}

// Save data is outside input: every damaged form is refused with the target undefined.
TEST(SerialisedValues, DamagedDataIsRefused) {
    // Some cases would pass a looser reader. The kind with mark bits is followed by eight bytes
    // and would be a valid 0.0 if the marks were masked off, as the writer does. The huge count
    // claims 0x7FFFFFFF elements with four bytes left. The truncated element comes after one that
    // reads correctly, and the very deep nesting has to end at the limit, not at the end of the
    // stack.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"truncated kind", {0, 0}},
        {"truncated number", {0, 0, 0, 0, 1, 2, 3}},
        {"truncated int64", {10, 0, 0, 0, 1}},
        {"truncated ptr", {3, 0, 0, 0, 1, 2, 3, 4}},
        {"truncated int32", {7, 0, 0, 0, 1, 2}},
        {"string without its field", {1, 0, 0, 0}},
        {"kind 16", {16, 0, 0, 0}},
        {"kind -1", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"kind with mark bits", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"kind 0x1000000", {0, 0, 0, 1}},
        {"array without count", {2, 0, 0, 0}},
        {"negative count", {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"huge count", {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 5, 0, 0, 0}},
        {"count beyond the bytes", {2, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0}},
        {"truncated element", Concat({{2, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0}, {0, 0, 0, 0, 0, 0}})},
        {"bad kind inside", {2, 0, 0, 0, 1, 0, 0, 0, 99, 0, 0, 0}},
        {"nested 100000 deep", Nested(100000)},
        {"one past the limit", Nested(SERIALISED_MAX_NESTING + 1)},
    };
    for (const Case& c : cases) {
        ReadResult r = Deserialise(c.bytes);
        EXPECT_FALSE(r.ok) << c.what;
        // No partial result is handed out: even if some elements were read before the fault, the
        // target ends as undefined with a zero payload.
        EXPECT_EQ(r.value.kind, VALUE_UNDEFINED) << c.what;
        EXPECT_EQ(r.value.v64, 0) << c.what;
    }
}

} // namespace
