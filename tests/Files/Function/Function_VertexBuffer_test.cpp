// The vertex-format and vertex-buffer builtins without a device: building formats, filling buffers
// with the validating and the lean writers, and the bulk copies. Drawing is tested with the renderer.
#include "Files/Function/Function_VertexBuffer.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Value/Array.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Function_VertexFormat.h"
#include "Files/Function/Quon_Functions.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Graphics/VertexBuffer.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Runner/Runner.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_vertex_buffer_test {

namespace {

// The prefix is 14 characters long, so the compare stops right after its last underscore and
// ignores the rest of the name.
bool IsFormatBuiltin(const char* name) {
    return std::strncmp(name, "vertex_format_", 14) == 0;
}

// Picks the registration function by name prefix, because the format builtins and the buffer
// builtins are registered by two different functions. A builtin from a third set, such as
// mvl_release_mode, can't go through here. The caller owns the result and must destroy it if it
// can hold a reference.
RValue Call(const char* name, std::vector<RValue> args = {}) {
    if (IsFormatBuiltin(name))
        return CallRegistered(Function_VertexFormat_Register, "vertex_format_begin", name, std::move(args));
    return CallRegistered(Function_VertexBuffer_Register, "vertex_begin", name, std::move(args));
}

// Takes the value by copy and destroys that copy, for calls whose result the test doesn't need.
void Drop(RValue v) {
    RValue_Destroy(&v);
}

double CallReal(const char* name, std::vector<RValue> args = {}) {
    return TakeReal(Call(name, std::move(args)));
}

// The message the call raises, "" when it raises none.
std::string ErrorOf(const char* name, std::vector<RValue> args = {}) {
    // The arguments are passed on as a copy, since the lambda only borrows them. With
    // value_or(""), tests can compare against "" to say that the call must succeed.
    return CaptureScriptError([&] { Drop(Call(name, args)); }).value_or("");
}

// Wraps the index without looking it up, so tests can also build handles to freed, negative or
// out-of-range slots.
RValue VB(int32_t index) {
    return Ref(REFTYPE_VERTEX_BUFFER, index);
}
RValue VF(int32_t id) {
    return Ref(REFTYPE_VERTEX_FORMAT, id);
}

// Consumes the value: the index is read first, then the value is destroyed. A result that isn't a
// reference gives -2, which keeps it apart from the invalid reference, whose index is -1.
int32_t RefIndexOf(RValue v) {
    const int32_t index = RValue_Kind(&v) == VALUE_REF ? RValue_RefIndex(&v) : -2;
    RValue_Destroy(&v);
    return index;
}

// A format of the named adders, in order.
int32_t MakeFormat(std::initializer_list<const char*> adders) {
    // The adders take no format argument; they work on the one format in progress, so begin,
    // adders and end must run in this order with no other format open. An empty list is allowed
    // and gives a format with no elements. Adders that need arguments can't be used here, since
    // each is called with none.
    Call("vertex_format_begin");
    for (const char* adder : adders) Call(adder);
    return RefIndexOf(Call("vertex_format_end"));
}

// The common 12-byte format: a position of two floats at bytes 0 to 8, then a colour word at 8 to
// 12. Many expected offsets and sizes in these tests rest on that stride.
int32_t PositionColour() {
    return MakeFormat({"vertex_format_add_position", "vertex_format_add_colour"});
}

// The default of 256 equals the smallest capacity a created buffer gets, so a smaller size makes
// no difference to the result.
int32_t NewBuffer(int64_t size = 256) {
    return RefIndexOf(Call("vertex_create_buffer_ext", {Real(double(size))}));
}

// Returns -12345 when the member is missing or isn't a real, a number no test expects, so either
// case fails the comparison instead of crashing. The value passed must hold an object, as pObj is
// followed unchecked.
double Member(const RValue& s, const char* name) {
    RValue* v = s.pObj->FindVariable(name);
    return v != nullptr && RValue_Kind(v) == VALUE_REAL ? v->val : -12345.0;
}

// Copies the bytes out rather than casting the pointer, so the offset needs no alignment. Nothing
// is bounds-checked: offset + 4 must lie inside the buffer's block.
uint32_t WordAt(const VertexBuffer* vb, uint32_t offset) {
    uint32_t w;
    std::memcpy(&w, vb->data + offset, 4);
    return w;
}

float FloatAt(const VertexBuffer* vb, uint32_t offset) {
    float f;
    std::memcpy(&f, vb->data + offset, 4);
    return f;
}

class VertexBuiltinsTest : public ::testing::Test {
protected:
    // Buffers, formats and the release mode are global state that outlives a fixture, so each test
    // has to hand them back. The check that refused creations leave zero slots in use depends on
    // earlier tests having freed theirs.
    void TearDown() override {
        // Checks on again, whatever a test left: the validating writers and the grid checks.
        SetReleaseMode(false);
        VertexBuffer_FreeAll();
        VertexFormat_FreeAll();
    }
};

// ---- formats ----

TEST_F(VertexBuiltinsTest, AFormatLaysItsElementsOutInOrder) {
    // Two floats, one colour word and two floats take 8, 4 and 8 bytes, which gives offsets 0, 8
    // and 12 and a stride of 20.
    const int32_t id =
        MakeFormat({"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"});
    const VertexFormat* f = VertexFormat_Get(id);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->elementCount, 3);
    const int32_t offsets[] = {0, 8, 12};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f->elements[i].offset, offsets[i]);
        // Each element owns one bit, by its place in the format. Together the three make the full
        // mask: 1 + 2 + 4 = 7.
        EXPECT_EQ(f->elements[i].bit, 1 << i);
    }
    EXPECT_EQ(f->stride, 20);
    EXPECT_EQ(f->fullMask, 7);
    // One bit per usage number: position is 1, colour is 2 and texcoord is 4, so the mask is 2 + 4
    // + 16 = 0x16.
    EXPECT_EQ(f->usageMask, 0x16);
    // Ending the format clears the global builder, which is what lets the next vertex_format_begin
    // succeed.
    EXPECT_EQ(g_VertexFormatBuilding, nullptr);
}

TEST_F(VertexBuiltinsTest, TheCustomAdderChecksTypeAndUsage) {
    struct Case {
        int32_t type, usage;
        const char* error;
        int32_t storedUsage;
    };
    // The rows probe both edges of each range: types 1 and 6 pass while 0 and 7 fail, usages 1 and
    // 14 pass while 0 and 15 fail. Usages 5 and 6 are accepted but stored as USAGE_TEXCOORD, hence
    // the separate storedUsage column.
    const Case cases[] = {
        {4, 6, "", USAGE_TEXCOORD},
        {4, 5, "", USAGE_TEXCOORD},
        {6, 14, "", 14},
        {1, 1, "", 1},
        {7, 1, "vertex_format_add_custom(): illegal types", 0},
        {0, 1, "vertex_format_add_custom(): illegal types", 0},
        {1, 15, "vertex_format_add_custom(): illegal usage", 0},
        {1, 0, "vertex_format_add_custom(): illegal usage", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "," + std::to_string(c.usage));
        Call("vertex_format_begin");
        EXPECT_EQ(ErrorOf("vertex_format_add_custom", {Real(c.type), Real(c.usage)}), c.error);
        // The format is ended after a refused adder too. That closes it for the next row's
        // vertex_format_begin and shows that the refusal left the format open but without the
        // element.
        const VertexFormat* f = VertexFormat_Get(RefIndexOf(Call("vertex_format_end")));
        ASSERT_NE(f, nullptr);
        if (c.error[0] != '\0') {
            EXPECT_EQ(f->elementCount, 0);
            continue;
        }
        ASSERT_EQ(f->elementCount, 1);
        EXPECT_EQ(f->elements[0].type, c.type);
        EXPECT_EQ(f->elements[0].usage, c.storedUsage);
        // With a single element the stride is just the size of its type.
        EXPECT_EQ(f->stride, VertexFormat_TypeSize(c.type));
    }
}

TEST_F(VertexBuiltinsTest, EveryAdderRefusesWithoutAFormatAndAfterThirtyTwoElements) {
    const char* const adders[] = {"vertex_format_add_position", "vertex_format_add_position_3d",
                                  "vertex_format_add_normal",   "vertex_format_add_colour",
                                  "vertex_format_add_color",    "vertex_format_add_textcoord",
                                  "vertex_format_add_texcoord", "vertex_format_add_custom"};
    for (const char* adder : adders) {
        SCOPED_TRACE(adder);
        const bool custom = std::strcmp(adder, "vertex_format_add_custom") == 0;
        // The custom adder needs a type and a usage to get past its own checks; the other adders
        // are called without arguments. A lambda builds a fresh list for each call.
        auto args = [&] { return custom ? std::vector<RValue>{Real(2), Real(1)} : std::vector<RValue>{}; };
        // The message starts with the name the script used, so the two colour spellings and the
        // two texcoord spellings each report their own.
        EXPECT_EQ(ErrorOf(adder, args()), std::string(adder) + "(): haven't started a new format.");
        Call("vertex_format_begin");
        // An element takes one bit of a 32-bit mask, so 32 elements fill it: bits 0 to 31 give
        // 0xFFFFFFFF. The 33rd is refused and the count stays at 32.
        for (int32_t i = 0; i < 32; ++i) ASSERT_EQ(ErrorOf(adder, args()), "");
        EXPECT_EQ(ErrorOf(adder, args()), std::string(adder) + "(): Too many elements");
        const VertexFormat* f = VertexFormat_Get(RefIndexOf(Call("vertex_format_end")));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->elementCount, 32);
        // The mask is a signed field, so with bit 31 set it reads as negative; the cast compares
        // the bits.
        EXPECT_EQ(uint32_t(f->fullMask), 0xFFFFFFFFu);
    }
}

TEST_F(VertexBuiltinsTest, OneFormatIsBuiltAtATime) {
    EXPECT_EQ(ErrorOf("vertex_format_end"),
              "vertex_format_end(): Can't end format, you haven't started one yet.");
    Call("vertex_format_begin");
    Call("vertex_format_add_position");
    EXPECT_EQ(ErrorOf("vertex_format_begin"),
              "vertex_format_begin(): Can't start a new format, still creating another one.");
    // A format is still in progress here, yet the message is about the arguments, so the argument
    // count is checked before the state.
    EXPECT_EQ(ErrorOf("vertex_format_begin", {Real(1)}), "vertex_format_begin(): Illegal argument count");
    // The format in progress kept its element.
    const VertexFormat* f = VertexFormat_Get(RefIndexOf(Call("vertex_format_end")));
    // One element means that neither refused vertex_format_begin threw away or restarted the
    // format.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->elementCount, 1);
}

TEST_F(VertexBuiltinsTest, IdsCountOnAndAreNeverGivenTwice) {
    const int32_t first = PositionColour();
    // Ids carry the bit 0x1000000. Only that bit is tested, because the rest depends on how many
    // formats earlier tests made in the same process.
    EXPECT_EQ(first & 0x1000000, 0x1000000);
    Call("vertex_format_delete", {VF(first)});
    EXPECT_EQ(VertexFormat_Get(first), nullptr);
    const int32_t second = PositionColour();
    // The new id is one higher although the first format is gone: a deleted id isn't handed out
    // again, so an old reference can't come to mean a new format.
    EXPECT_EQ(second, first + 1);
    // Deleting again, or an id never given, changes nothing.
    Call("vertex_format_delete", {VF(first)});
    Call("vertex_format_delete", {VF(second + 100)});
    EXPECT_NE(VertexFormat_Get(second), nullptr);
}

TEST_F(VertexBuiltinsTest, TheFirstFormatOfAProcessHasTheLowestId) {
    // The threadsafe style runs the test binary again for the child process, with just this test.
    // A plain fork would inherit an id counter that earlier tests had already moved on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can't report through EXPECT macros, so it folds both id checks into its exit code:
    // 0 when the ids are 0x1000000 and 0x1000001, otherwise 1. The delete in between shows that
    // the second id moves on even when the first format no longer exists.
    EXPECT_EXIT(
        {
            const int32_t first = PositionColour();
            Call("vertex_format_delete", {VF(first)});
            const int32_t second = PositionColour();
            std::_Exit(first == 0x1000000 && second == 0x1000001 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(VertexBuiltinsTest, AMissCachedForAnIdDoesNotHideTheFormatMadeUnderIt) {
    const int32_t id = PositionColour();
    // This lookup comes before the format exists on purpose. If a lookup remembers the miss,
    // making a format under that id has to undo it, or the last lookup would still return null.
    EXPECT_EQ(VertexFormat_Get(id + 1), nullptr);
    EXPECT_EQ(PositionColour(), id + 1);
    EXPECT_NE(VertexFormat_Get(id + 1), nullptr);
}

TEST_F(VertexBuiltinsTest, InfoDescribesStrideAndElements) {
    // A 3D position and a normal are three floats each and the colour is one word: 12 + 12 + 4 =
    // 28 bytes.
    const int32_t id =
        MakeFormat({"vertex_format_add_position_3d", "vertex_format_add_normal", "vertex_format_add_colour"});
    RValue info = Call("vertex_format_get_info", {VF(id)});
    ASSERT_EQ(RValue_Kind(&info), VALUE_OBJECT);
    EXPECT_EQ(Member(info, "stride"), 28);
    EXPECT_EQ(Member(info, "num_elements"), 3);
    RValue* elements = info.pObj->FindVariable("elements");
    ASSERT_NE(elements, nullptr);
    ASSERT_EQ(RValue_Kind(elements), VALUE_ARRAY);
    // Sizes and offsets are in bytes, and each offset is the sum of the sizes before it. The
    // usages 1, 3, 2 follow the order of the adders, not numeric order.
    const double sizes[] = {12, 12, 4}, offsets[] = {0, 12, 24}, usages[] = {1, 3, 2}, types[] = {3, 3, 5};
    for (int32_t i = 0; i < 3; ++i) {
        RValue* e = Array_GetElementRef(elements, i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Member(*e, "size"), sizes[i]);
        EXPECT_EQ(Member(*e, "offset"), offsets[i]);
        EXPECT_EQ(Member(*e, "usage"), usages[i]);
        EXPECT_EQ(Member(*e, "type"), types[i]);
    }
    // Destroyed only now, since the elements pointer and each entry read through it point into
    // this object.
    RValue_Destroy(&info);
    // An id with no format gives undefined, not a script error.
    RValue none = Call("vertex_format_get_info", {VF(id + 1)});
    EXPECT_EQ(RValue_Kind(&none), VALUE_UNDEFINED);
}

// ---- writing ----

TEST_F(VertexBuiltinsTest, FillingOutOfOrderWarnsOnceAndStillCompletesTheVertex) {
    // The format declares position first, so writing the colour first is what sets off the
    // warning.
    const int32_t f = PositionColour();
    const int32_t b = NewBuffer();
    Call("vertex_begin", {VB(b), VF(f)});
    CaptureStdout out;
    Call("vertex_colour", {VB(b), Real(0x0000FF), Real(1)});
    Call("vertex_position", {VB(b), Real(3), Real(4)});
    // The exact match on the whole output also proves that the position written afterwards printed
    // no second warning.
    EXPECT_EQ(out.Finish(),
              "warning - vertex_colour - vertex buffer is being filled out of order, should be filled "
              "in same order as format declaration\n");
    // The vertex counts as complete once both elements are in, whatever their order, and the write
    // position moves on by the stride of 12. Each value still sits at its declared offset: the
    // floats at 0 and 4, the colour at 8.
    const VertexBuffer* vb = VertexBuffer_Get(b);
    EXPECT_EQ(vb->vertexCount, 1u);
    EXPECT_EQ(vb->writePosition, 12u);
    EXPECT_EQ(FloatAt(vb, 0), 3.0f);
    EXPECT_EQ(FloatAt(vb, 4), 4.0f);
    // Alpha 1 becomes 0xFF in the top byte and the colour 0x0000FF keeps the lower three.
    EXPECT_EQ(WordAt(vb, 8), 0xFF0000FFu);
}

TEST_F(VertexBuiltinsTest, TheValidatingWritersRefuseWhatTheFormatOrStateForbids) {
    const int32_t f = PositionColour();
    const int32_t b = NewBuffer();
    EXPECT_EQ(ErrorOf("vertex_position", {VB(b), Real(1), Real(2)}),
              "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    Call("vertex_begin", {VB(b), VF(f)});
    EXPECT_EQ(ErrorOf("vertex_position", {VB(b), Real(1)}), "VERTEX BUILDER: Illegal argument count");
    EXPECT_EQ(ErrorOf("vertex_position", {VB(b), Real(1), Real(2)}), "");
    // The position was already written for this vertex and the colour is still due, so a second
    // position is refused rather than taken as the start of the next vertex.
    EXPECT_EQ(ErrorOf("vertex_position", {VB(b), Real(1), Real(2)}),
              "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    EXPECT_EQ(ErrorOf("vertex_normal", {VB(b), Real(1), Real(2), Real(3)}),
              "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    // Only the position has been written, so the buffer can't be closed on half a vertex.
    EXPECT_EQ(ErrorOf("vertex_end", {VB(b)}), "Must finish writing vertex before end.");
    // Still open: the vertex can be finished and the buffer ended.
    EXPECT_EQ(VertexBuffer_Get(b)->buildingFormatId, f);
    // Writing the missing colour completes the vertex, and the same vertex_end that was just
    // refused now succeeds.
    Call("vertex_colour", {VB(b), Real(0), Real(1)});
    EXPECT_EQ(ErrorOf("vertex_end", {VB(b)}), "");
    EXPECT_EQ(VertexBuffer_Get(b)->formatId, f);
    EXPECT_EQ(VertexBuffer_Get(b)->vertexCount, 1u);
}

TEST_F(VertexBuiltinsTest, HandlesThatNameNoUsableBufferAreRefusedWithTheBuiltinsMessage) {
    const int32_t f = PositionColour();
    const int32_t live = NewBuffer();
    const int32_t freed = NewBuffer();
    Call("vertex_delete_buffer", {VB(freed)});
    // Four ways to be unusable: a freed slot, a negative index, an index past the table, and a
    // live index under the wrong reference type. The last one fails only if the type is checked as
    // well as the index.
    const RValue handles[] = {VB(freed), VB(-1), VB(4096), Ref(REFTYPE_BUFFER, live)};
    for (const RValue& h : handles) {
        // The texts differ from builtin to builtin, even in the final full stop, and each is
        // compared exactly, so they can't be merged into one message without changing this test.
        EXPECT_EQ(ErrorOf("vertex_begin", {h, VF(f)}), "Illegal vertex buffer specified");
        EXPECT_EQ(ErrorOf("vertex_end", {h}), "Illegal vertex buffer specified.");
        EXPECT_EQ(ErrorOf("vertex_delete_buffer", {h}),
                  "vertex_delete_buffer: Invalid vertex buffer specified");
        EXPECT_EQ(ErrorOf("vertex_get_number", {h}),
                  "vertex_get_number: specified vertex buffer doesn't exists");
        EXPECT_EQ(ErrorOf("vertex_get_buffer_size", {h}), "Vertex Buffer index is out of range");
        EXPECT_EQ(ErrorOf("vertex_position", {h, Real(0), Real(0)}),
                  "VERTEX BUILDER: Illegal vertex buffer specified.");
    }
    // The id f + 1 hasn't been given out yet. The refusal must leave the buffer closed, with
    // buildingFormatId at -1, so that the correct vertex_begin afterwards works.
    EXPECT_EQ(ErrorOf("vertex_begin", {VB(live), VF(f + 1)}), "Illegal vertex format specified");
    EXPECT_EQ(VertexBuffer_Get(live)->buildingFormatId, -1);
    EXPECT_EQ(ErrorOf("vertex_begin", {VB(live), VF(f)}), "");
}

TEST_F(VertexBuiltinsTest, AFormatWithNoElementsLaysOutNoVertices) {
    // Such a format can be made and looked up, but its vertices would have no size, so a byte
    // count can't be turned into a vertex count. Each call below refuses it as if it were unknown.
    const int32_t empty = MakeFormat({});
    ASSERT_NE(VertexFormat_Get(empty), nullptr);
    const int32_t b = NewBuffer();
    EXPECT_EQ(ErrorOf("vertex_begin", {VB(b), VF(empty)}), "Illegal vertex format specified");
    const int32_t buffer = Buffer_Create(64, BUFFER_GROW, 1);
    EXPECT_EQ(ErrorOf("vertex_create_buffer_from_buffer", {Ref(REFTYPE_BUFFER, buffer), VF(empty)}),
              "vertex_create_buffer_from_buffer: specified vertex format doesn't exist");
    EXPECT_EQ(ErrorOf("vertex_create_buffer_from_buffer_ext",
                      {Ref(REFTYPE_BUFFER, buffer), VF(empty), Real(0), Real(2)}),
              "vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist");
    // vertex_begin has just refused the empty format, so the test writes the id into the buffer
    // directly to reach the checks in the two update builtins.
    VertexBuffer_Get(b)->formatId = empty;
    EXPECT_EQ(ErrorOf("vertex_update_buffer_from_buffer", {VB(b), Real(0), Ref(REFTYPE_BUFFER, buffer)}),
              "vertex_update_buffer_from_buffer: unknown vertex buffer format");
    const int32_t other = NewBuffer();
    EXPECT_EQ(ErrorOf("vertex_update_buffer_from_vertex", {VB(other), Real(0), VB(b)}),
              "vertex_update_buffer_from_vertex: unknown source vertex buffer format");
    // The fixture's TearDown frees only vertex buffers and formats, so this plain buffer has to be
    // freed here.
    Buffer_Free(buffer);
}

TEST_F(VertexBuiltinsTest, BuffersStartAtLeast256BytesAndGrowByHalfPlusAVertex) {
    // The requested 10 bytes are raised to the minimum of 256.
    const int32_t b = NewBuffer(10);
    EXPECT_EQ(CallReal("vertex_get_buffer_size", {VB(b)}), 256);
    const int32_t f =
        MakeFormat({"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"});
    Call("vertex_begin", {VB(b), VF(f)});
    // The stride is 20, so twelve vertices fill 240 of the 256 bytes and growth falls on the
    // thirteenth.
    for (int32_t v = 0; v < 13; ++v) {
        Call("vertex_position", {VB(b), Real(v), Real(0)});
        Call("vertex_colour", {VB(b), Real(0), Real(1)});
        Call("vertex_texcoord", {VB(b), Real(0), Real(0)});
    }
    // The 13th vertex needs 260 bytes: 20 + 256 + 128.
    EXPECT_EQ(CallReal("vertex_get_buffer_size", {VB(b)}), 404);
    EXPECT_EQ(CallReal("vertex_get_number", {VB(b)}), 13);
    // The thirteenth vertex starts at byte 240, and its x is its own index, 12.
    EXPECT_EQ(FloatAt(VertexBuffer_Get(b), 12 * 20), 12.0f);
}

TEST_F(VertexBuiltinsTest, SizesPastTwoGibibytesAreRefused) {
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold.
    EXPECT_EQ(ErrorOf("vertex_create_buffer_ext", {Real(2147483648.0)}),
              "vertex_create_buffer_ext: size 2147483648 is out of range");
    EXPECT_EQ(ErrorOf("vertex_create_buffer_ext", {Real(-1)}),
              "vertex_create_buffer_ext: size -1 is out of range");
    // The refusals come before a slot is taken, so the table is still empty.
    EXPECT_EQ(VertexBuffer_CountSlots(nullptr, nullptr), 0);
    // Growth whose next capacity passes the limit raises before anything moves.
    const int32_t b = NewBuffer();
    VertexBuffer* vb = VertexBuffer_Get(b);
    const uint32_t realCapacity = vb->capacity;
    // The capacity and write position are faked, so no huge block is needed. Growth would ask for
    // 20 + 1610612736 + 805306368 = 2415919124 bytes, which is past 2147483648.
    vb->capacity = 0x60000000u;
    vb->writePosition = 0x60000000u;
    EXPECT_EQ(
        CaptureScriptError([&] { EXPECT_FALSE(VertexBuffer_Grow(vb, 20, "vertex_position")); }).value_or(""),
        "vertex_position: vertex buffer cannot grow beyond 2 GiB");
    EXPECT_EQ(vb->capacity, 0x60000000u);
    // The true capacity has to be back before the next growth, because the block itself is still
    // its original size and the faked number would describe memory that isn't there.
    vb->capacity = realCapacity;
    vb->writePosition = 0;
    // The valid edge still grows.
    vb->writePosition = realCapacity;
    EXPECT_TRUE(VertexBuffer_Grow(vb, 20, "vertex_position"));
    EXPECT_EQ(vb->capacity, 20 + realCapacity + realCapacity / 2);
}

TEST_F(VertexBuiltinsTest, ColourWordsKeepTheColourAndClampTheAlpha) {
    struct Case {
        const char* writer;
        double colour, alpha;
        uint32_t word;
    };
    // The alpha is clamped to 0..1, scaled by 255 and cut down to a whole number: 0.5 gives 127.5
    // and so 0x7F, 0.2 gives 51 and so 0x33. It replaces the top byte of the colour, so the 0xAB
    // is lost. vertex_argb takes its alpha from the word itself and swaps the first and third
    // colour bytes: 0x80112233 is stored as 0x80332211.
    const Case cases[] = {
        {"vertex_colour", double(0x123456), 1.0, 0xFF123456u},
        {"vertex_colour", double(0xAB123456u), 0.5, 0x7F123456u},
        {"vertex_colour", double(0x00FF00), -3.0, 0x0000FF00u},
        {"vertex_colour", double(0x00FF00), 7.0, 0xFF00FF00u},
        {"vertex_color", double(0x0000FF), 0.2, 0x330000FFu},
        {"vertex_argb", double(0x80112233u), 0, 0x80332211u},
        {"vertex_argb", double(0x00FF0000u), 0, 0x000000FFu},
    };
    // With the colour as the only element each write completes a vertex of 4 bytes, so the word of
    // case i sits at byte i * 4.
    const int32_t f = MakeFormat({"vertex_format_add_colour"});
    const int32_t b = NewBuffer();
    Call("vertex_begin", {VB(b), VF(f)});
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // vertex_argb has no alpha argument; the alpha column in its rows is unused.
        if (std::strcmp(c.writer, "vertex_argb") == 0)
            Call(c.writer, {VB(b), Real(c.colour)});
        else
            Call(c.writer, {VB(b), Real(c.colour), Real(c.alpha)});
        EXPECT_EQ(WordAt(VertexBuffer_Get(b), uint32_t(i * 4)), c.word);
    }
}

// Fills buffer b with vertices of position, colour, texcoord, float4, ubyte4, in order.
void FillMixed(int32_t b, int32_t f, int32_t vertices) {
    // One vertex takes 8 + 4 + 8 + 16 + 4 = 40 bytes. The calls must follow the declared order,
    // because the lean writers append each element where the last one ended.
    Call("vertex_begin", {VB(b), VF(f)});
    for (int32_t v = 0; v < vertices; ++v) {
        Call("vertex_position", {VB(b), Real(v), Real(-v)});
        Call("vertex_colour", {VB(b), Real(0x102030 + v), Real(0.75)});
        Call("vertex_texcoord", {VB(b), Real(v * 0.5), Real(0.25)});
        Call("vertex_float4", {VB(b), Real(1), Real(2), Real(3), Real(v)});
        // 300 doesn't fit in a byte, so the comparison also covers how both sets of writers bring
        // it into range.
        Call("vertex_ubyte4", {VB(b), Real(v), Real(300), Real(2), Real(3)});
    }
    Call("vertex_end", {VB(b)});
}

TEST_F(VertexBuiltinsTest, ReleaseModesLeanWritersFillTheSameBytes) {
    // Built by hand because the custom adder needs arguments, which MakeFormat doesn't pass.
    Call("vertex_format_begin");
    Call("vertex_format_add_position");
    Call("vertex_format_add_colour");
    Call("vertex_format_add_texcoord");
    Call("vertex_format_add_custom", {Real(VERTEX_FLOAT4), Real(7)});
    Call("vertex_format_add_custom", {Real(VERTEX_UBYTE4), Real(8)});
    const int32_t f = RefIndexOf(Call("vertex_format_end"));
    // Filled before release mode is switched on, so these bytes come from the validating writers.
    // Forty vertices of 40 bytes make 1600, so both fills also grow their buffer from 256 bytes.
    const int32_t checked = NewBuffer();
    FillMixed(checked, f, 40);

    // mvl_release_mode belongs to another registered set, so it is called directly rather than
    // through Call.
    auto releaseMode = [](double on) {
        Drop(CallRegistered(Quon_Functions_Register, "mvl_release_mode", "mvl_release_mode", {Real(on)}));
    };
    releaseMode(1);
    const int32_t lean = NewBuffer();
    FillMixed(lean, f, 40);
    const VertexBuffer* a = VertexBuffer_Get(checked);
    const VertexBuffer* b = VertexBuffer_Get(lean);
    EXPECT_EQ(b->vertexCount, a->vertexCount);
    // An ASSERT, since the memcmp below uses one length for both blocks and would be meaningless
    // if they differed.
    ASSERT_EQ(b->writePosition, a->writePosition);
    EXPECT_EQ(std::memcmp(a->data, b->data, a->writePosition), 0);
    // The lean writers take a second position as the next element, without a word.
    Call("vertex_begin", {VB(lean), VF(f)});
    EXPECT_EQ(ErrorOf("vertex_position", {VB(lean), Real(1), Real(2)}), "");
    EXPECT_EQ(ErrorOf("vertex_position", {VB(lean), Real(1), Real(2)}), "");

    releaseMode(0);
    // Begins again so that the two positions just appended don't count towards the vertex the
    // validating writers now check.
    Call("vertex_begin", {VB(lean), VF(f)});
    EXPECT_EQ(ErrorOf("vertex_position", {VB(lean), Real(1), Real(2)}), "");
    EXPECT_EQ(ErrorOf("vertex_position", {VB(lean), Real(1), Real(2)}),
              "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
}

TEST_F(VertexBuiltinsTest, TheLeanWritersNeverWriteOutsideABuffer) {
    const int32_t f = PositionColour();
    const int32_t b = NewBuffer();
    // After registration, which binds the validating set.
    VertexBuffer_SelectFunctionSet(false);
    const int32_t freed = NewBuffer();
    Call("vertex_delete_buffer", {VB(freed)});
    // Free slot, out of range, another reference type: nothing happens.
    for (const RValue& h : {VB(freed), VB(-5), VB(1 << 20), Ref(REFTYPE_BUFFER, b)})
        EXPECT_EQ(ErrorOf("vertex_float4", {h, Real(1), Real(2), Real(3), Real(4)}), "");
    // The last handle carries this buffer's own index under another type, so a writer that looked
    // only at the index would have moved this position.
    EXPECT_EQ(VertexBuffer_Get(b)->writePosition, 0u);
    // Without vertex_begin the elements are appended and the block grows to hold them.
    for (int32_t i = 0; i < 100; ++i) Call("vertex_float4", {VB(b), Real(i), Real(2), Real(3), Real(4)});
    const VertexBuffer* vb = VertexBuffer_Get(b);
    // A hundred writes of 16 bytes each. The last one starts at byte 99 * 16 = 1584.
    EXPECT_EQ(vb->writePosition, 1600u);
    EXPECT_GE(vb->capacity, 1600u);
    EXPECT_EQ(FloatAt(vb, 99 * 16), 99.0f);
    // An in-order fill after vertex_begin counts whole vertices.
    Call("vertex_begin", {VB(b), VF(f)});
    for (int32_t i = 0; i < 3; ++i) {
        Call("vertex_position", {VB(b), Real(i), Real(i)});
        Call("vertex_colour", {VB(b), Real(0xFF), Real(1)});
    }
    EXPECT_EQ(vb->vertexCount, 3u);
    // Three vertices of 12 bytes. The position was at 1600 before, so vertex_begin restarted the
    // buffer from 0.
    EXPECT_EQ(vb->writePosition, 36u);
}

// ---- copies ----

class VertexCopiesTest : public VertexBuiltinsTest {
protected:
    // The plain buffers are freed here and the rest by the base class, which has to be called
    // explicitly because this override replaces it.
    void TearDown() override {
        for (int32_t b : m_buffers) Buffer_Free(b);
        VertexBuiltinsTest::TearDown();
    }
    // A grow buffer of size bytes holding 0, 1, 2, ...
    int32_t Bytes(int32_t size) {
        const int32_t b = Buffer_Create(size, BUFFER_GROW, 1);
        // Each byte holds its own offset, wrapping after 255, so a copied byte tells which source
        // offset it came from.
        for (int32_t i = 0; i < size; ++i) Buffer_Get(b)->m_pData[i] = uint8_t(i);
        m_buffers.push_back(b);
        return b;
    }
    // The buffers made by Bytes, kept for TearDown. GoogleTest builds a new fixture for each test,
    // so the list starts empty.
    std::vector<int32_t> m_buffers;
};

int32_t Stride24() {
    // Three floats, a colour word and two floats: 12 + 4 + 8 = 24 bytes.
    return MakeFormat(
        {"vertex_format_add_position_3d", "vertex_format_add_colour", "vertex_format_add_texcoord"});
}

TEST_F(VertexCopiesTest, ABufferBecomesAVertexBufferOfItsExactSize) {
    const int32_t f = Stride24();
    struct Case {
        int32_t bytes;
        uint32_t vertices;
    };
    // Only whole vertices count: 100 / 24 gives 4 with 4 bytes over, and 10 / 24 gives 0. The
    // leftover bytes are still copied, so the capacity and write position equal the source size.
    for (const Case c : {Case{100, 4}, Case{10, 0}, Case{24, 1}}) {
        SCOPED_TRACE(c.bytes);
        const int32_t b = Bytes(c.bytes);
        const int32_t v =
            RefIndexOf(Call("vertex_create_buffer_from_buffer", {Ref(REFTYPE_BUFFER, b), VF(f)}));
        const VertexBuffer* vb = VertexBuffer_Get(v);
        ASSERT_NE(vb, nullptr);
        EXPECT_EQ(vb->capacity, uint32_t(c.bytes));
        EXPECT_EQ(vb->writePosition, uint32_t(c.bytes));
        EXPECT_EQ(vb->vertexCount, c.vertices);
        EXPECT_EQ(vb->formatId, f);
        EXPECT_EQ(vb->buildingFormatId, -1);
        EXPECT_EQ(vb->elementsPerVertex, 3u);
        EXPECT_EQ(vb->data[c.bytes - 1], uint8_t(c.bytes - 1));
    }
}

TEST_F(VertexCopiesTest, TheExtendedCreateTakesARangeOfVertices) {
    const int32_t f = Stride24();
    const int32_t b = Bytes(100);
    const RValue buf = Ref(REFTYPE_BUFFER, b);
    // The offset is in bytes and the count in vertices: two vertices of 24 bytes from byte 4, so
    // the first byte copied is 4 and the capacity is 48.
    int32_t v = RefIndexOf(Call("vertex_create_buffer_from_buffer_ext", {buf, VF(f), Real(4), Real(2)}));
    ASSERT_NE(VertexBuffer_Get(v), nullptr);
    EXPECT_EQ(VertexBuffer_Get(v)->vertexCount, 2u);
    EXPECT_EQ(VertexBuffer_Get(v)->capacity, 48u);
    EXPECT_EQ(VertexBuffer_Get(v)->data[0], 4);
    // Offset 0 with a negative count takes the whole buffer.
    v = RefIndexOf(Call("vertex_create_buffer_from_buffer_ext", {buf, VF(f), Real(0), Real(-1)}));
    EXPECT_EQ(VertexBuffer_Get(v)->capacity, 100u);
    EXPECT_EQ(VertexBuffer_Get(v)->vertexCount, 4u);
    // A negative count elsewhere, or one whose bytes pass 2 GiB, makes nothing.
    const int32_t before = VertexBuffer_CountSlots(nullptr, nullptr);
    // 200000000 vertices of 24 bytes would take 4.8 billion bytes, past the limit. The count -1
    // means the whole buffer only at offset 0, and the offset here is 4.
    for (double count : {-1.0, 200000000.0}) {
        EXPECT_EQ(ErrorOf("vertex_create_buffer_from_buffer_ext", {buf, VF(f), Real(4), Real(count)}),
                  "vertex_create_buffer_from_buffer_ext: could not create vertex buffer");
        // Shown rather than thrown, the error leaves the invalid reference as the result.
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(
            RefIndexOf(Call("vertex_create_buffer_from_buffer_ext", {buf, VF(f), Real(4), Real(count)})), -1);
        EXPECT_TRUE(suppressed.Raised());
    }
    // Neither the raised nor the suppressed failures left a slot behind.
    EXPECT_EQ(VertexBuffer_CountSlots(nullptr, nullptr), before);
}

TEST_F(VertexCopiesTest, UpdatesFromABufferLandOnElementWords) {
    const int32_t f = PositionColour(); // position 0..8, colour 8..12
    const int32_t src = Bytes(64);
    struct Case {
        double destination, size;
        const char* error;
    };
    // Alignment is to 4-byte words, not to whole elements: destination 4 lies in the middle of the
    // position and is accepted, while destination 2 and size 6 are refused. -4 is a multiple of 4
    // but fails for its sign.
    const Case cases[] = {
        {4, 8, ""},
        {0, 12, ""},
        {2, 8, "vertex_update_buffer_from_buffer: destination offset must be aligned to a vertex element"},
        {4, 6, "vertex_update_buffer_from_buffer: destination size must be aligned to a vertex element"},
        {-4, 8, "vertex_update_buffer_from_buffer: destination offset must be a positive number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        const int32_t v = NewBuffer();
        // Beginning and ending without a vertex gives the buffer its format while it stays empty,
        // and the update needs that format.
        Call("vertex_begin", {VB(v), VF(f)});
        Call("vertex_end", {VB(v)});
        EXPECT_EQ(ErrorOf("vertex_update_buffer_from_buffer",
                          {VB(v), Real(c.destination), Ref(REFTYPE_BUFFER, src), Real(0), Real(c.size)}),
                  c.error);
        const VertexBuffer* vb = VertexBuffer_Get(v);
        if (c.error[0] != '\0') {
            EXPECT_EQ(vb->writePosition, 0u);
            continue;
        }
        // The write position ends where the copied range ends, 4 + 8 or 0 + 12, so both rows give
        // 12.
        EXPECT_EQ(vb->writePosition, uint32_t(c.destination + c.size));
        EXPECT_EQ(vb->data[int32_t(c.destination)], 0);
        EXPECT_EQ(vb->data[int32_t(c.destination) + 1], 1);
    }
}

TEST_F(VertexCopiesTest, AnUpdatePastTheEndGrowsTheBufferToTheLastWholeVertex) {
    const int32_t f = PositionColour();
    const int32_t v =
        RefIndexOf(Call("vertex_create_buffer_from_buffer", {Ref(REFTYPE_BUFFER, Bytes(24)), VF(f)}));
    const int32_t src = Bytes(40);
    // The buffer holds 24 bytes and the copy runs from 12 to 12 + 40 = 52. It grows to exactly 52,
    // without the extra half that element writes add, and 52 / 12 gives 4 whole vertices.
    Call("vertex_update_buffer_from_buffer", {VB(v), Real(12), Ref(REFTYPE_BUFFER, src), Real(0), Real(40)});
    const VertexBuffer* vb = VertexBuffer_Get(v);
    EXPECT_EQ(vb->capacity, 52u);
    EXPECT_EQ(vb->writePosition, 52u);
    EXPECT_EQ(vb->vertexCount, 4u);
    // Destination byte 51 came from source byte 51 - 12 = 39, the last one.
    EXPECT_EQ(vb->data[51], 39);
    // A source offset past the buffer, or a size of 0, copies nothing.
    for (double offset : {40.0, 1000.0}) {
        EXPECT_EQ(ErrorOf("vertex_update_buffer_from_buffer",
                          {VB(v), Real(60), Ref(REFTYPE_BUFFER, src), Real(offset)}),
                  "");
        // The destination offset 60 lies past the end, but with nothing to copy the buffer doesn't
        // grow to reach it.
        EXPECT_EQ(vb->capacity, 52u);
    }
    EXPECT_EQ(
        ErrorOf("vertex_update_buffer_from_buffer", {VB(v), Real(0), Ref(REFTYPE_BUFFER, src), Real(-1)}),
        "vertex_update_buffer_from_buffer: source offset must be a positive number");
}

TEST_F(VertexCopiesTest, VerticesCopyBetweenBuffersOfOneFormat) {
    const int32_t f = PositionColour();
    const int32_t source =
        RefIndexOf(Call("vertex_create_buffer_from_buffer", {Ref(REFTYPE_BUFFER, Bytes(48)), VF(f)}));
    const int32_t empty = NewBuffer();
    // Here the offsets and the count are in vertices. The source has 48 / 12 = 4 of them, so from
    // vertex 2 only two are left and the count of 5 is cut to 2.
    Call("vertex_update_buffer_from_vertex", {VB(empty), Real(1), VB(source), Real(2), Real(5)});
    const VertexBuffer* vb = VertexBuffer_Get(empty);
    // The destination had no format yet and took over the source's.
    EXPECT_EQ(vb->formatId, f);
    EXPECT_EQ(vb->vertexCount, 3u); // vertices 2 and 3 of the source at 1 and 2
    EXPECT_EQ(vb->writePosition, 36u);
    // Vertex 2 of the source starts at byte 24 and lands on vertex 1, at byte 12. The last byte,
    // 47, lands on 35.
    EXPECT_EQ(vb->data[12], 24);
    EXPECT_EQ(vb->data[35], 47);

    // The same two elements in the opposite order give the same stride of 12 but a different
    // format, so an equal stride isn't enough for a copy.
    const int32_t other = MakeFormat({"vertex_format_add_colour", "vertex_format_add_position"});
    const int32_t unlike =
        RefIndexOf(Call("vertex_create_buffer_from_buffer", {Ref(REFTYPE_BUFFER, Bytes(24)), VF(other)}));
    struct Case {
        std::vector<RValue> args;
        const char* error;
    };
    const Case cases[] = {
        {{VB(source), Real(0), VB(source)},
         "vertex_update_buffer_from_vertex: source and destination cannot be the same vertex buffer"},
        {{VB(unlike), Real(0), VB(source)},
         "vertex_update_buffer_from_vertex: source and destination vertex buffers must use the same vertex "
         "format"},
        {{VB(empty), Real(-1), VB(source)},
         "vertex_update_buffer_from_vertex: destination vertex must be a positive number"},
        {{VB(empty), Real(0), VB(source), Real(-2)},
         "vertex_update_buffer_from_vertex: source vertex must be a positive number"},
        {{VB(empty), Real(0), VB(999)},
         "vertex_update_buffer_from_vertex: source vertex buffer index is out of range"},
        {{VB(999), Real(0), VB(source)},
         "vertex_update_buffer_from_vertex: destination vertex buffer index is out of range"},
        {{VB(empty), Real(0)}, "vertex_update_buffer_from_vertex: Illegal argument count"},
        // A source vertex past the count copies nothing.
        {{VB(empty), Real(0), VB(source), Real(9)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(ErrorOf("vertex_update_buffer_from_vertex", c.args), c.error);
        // vb is still the destination filled above. A refused call, or one that copies nothing,
        // must leave its length and its copied bytes as they were.
        EXPECT_EQ(vb->writePosition, 36u);
        EXPECT_EQ(vb->data[12], 24);
    }
}

} // namespace

} // namespace function_vertex_buffer_test
