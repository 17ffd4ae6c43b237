// The buffer builtins: registration order, handles and their messages, creation and deletion, typed
// access, copies, queries, digests, base64, compression, the surface and vertex-buffer builtins that
// have nothing to work on yet, and the debug report's buffer row (the asynchronous builtins have their
// own file).
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/IBuffer.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_buffer_test {

namespace {

using Bytes = std::vector<uint8_t>;

RValue Handle(int32_t index) {
    return Ref(REFTYPE_BUFFER, index);
}

// The index of a buffer handle result, -100 for any other kind (a real -1 is -1).
int32_t TakeHandle(RValue result) {
    // Starts from a number that is neither an index nor the -1 of a failed call, so a result of
    // the wrong kind stands out in a comparison.
    int32_t index = -100;
    if (RValue_Kind(&result) == VALUE_REF && RValue_RefType(&result) == REFTYPE_BUFFER)
        index = RValue_RefIndex(&result);
    else if (RValue_Kind(&result) == VALUE_REAL && result.val == -1)
        index = -1;
    // The index is read before this, since the value must not be used once destroyed.
    RValue_Destroy(&result);
    return index;
}

// True when another thread can take "Buffer_Alloc" now.
bool AllocLockFree() {
    bool free = false;
    // The attempt is made on another thread because a thread that still held a recursive mutex
    // could take it again, and the check would then prove nothing.
    std::thread probe([&free] {
        if (pthread_mutex_trylock(&g_BufferAllocMutex.m) == 0) {
            free = true;
            pthread_mutex_unlock(&g_BufferAllocMutex.m);
        }
    });
    // Joined before the flag is read, so there is no race on it.
    probe.join();
    return free;
}

// Runs the builtin with errors suppressed: the result it leaves and whether it raised.
struct Suppressed {
    double value; // the result's number (NaN for another kind; a handle's index)
    bool raised;
};
// Lets the raise return to the builtin, so that the result it had preset can be seen.
// CaptureScriptError shows the message instead, which is why many tests run the same call through
// both.
Suppressed RunSuppressed(BuiltinFunction f, std::vector<RValue> args) {
    ScopedSuppressErrors suppress;
    RValue result = CallBuiltin(f, std::move(args));
    // Stays NaN for kinds without a number. NaN equals nothing, so an unexpected kind fails a
    // comparison with any preset.
    double value = NAN;
    if (RValue_Kind(&result) == VALUE_REAL || RValue_Kind(&result) == VALUE_BOOL) value = result.val;
    if (RValue_Kind(&result) == VALUE_REF) value = RValue_RefIndex(&result);
    RValue_Destroy(&result);
    return {value, suppress.Raised()};
}

class BufferBuiltinsTest : public ::testing::Test {
protected:
    // Starting from an empty table makes the first buffer of each test index 0 and the second
    // index 1, which several tests depend on.
    void SetUp() override { Buffer_FreeAll(); }
    void TearDown() override { Buffer_FreeAll(); }

    // A buffer made through buffer_create; its index.
    static int32_t Create(int32_t size, int32_t type, int32_t alignment = 1) {
        return TakeHandle(CallBuiltin(F_BufferCreate, {Real(size), Real(type), Real(alignment)}));
    }
    // A fixed buffer holding these bytes, all used.
    static int32_t Holding(const Bytes& bytes, int32_t type = BUFFER_FIXED) {
        // The bytes are copied straight into the block, past the write builtin, so the used size
        // has to be set by hand. Without it the compression test, for one, would have nothing to
        // compress. The position stays where creation left it.
        const int32_t index = Create(int32_t(bytes.size()), type);
        IBuffer* buffer = Buffer_Get(index);
        // Skipped for no bytes, because an empty vector may give a null pointer, which memcpy must
        // not be handed.
        if (!bytes.empty()) std::memcpy(buffer->m_pData, bytes.data(), bytes.size());
        buffer->m_usedSize = int32_t(bytes.size());
        return index;
    }
    static Bytes Content(int32_t index) {
        const IBuffer* b = Buffer_Get(index);
        // Returns the whole block and not just the used part, so bytes that were never written
        // show up in the comparisons as well.
        return b == nullptr ? Bytes() : Bytes(b->m_pData, b->m_pData + b->m_size);
    }
};

// ---- registration ----

TEST(BufferRegistration, RegistersTheFamilyInOrder) {
    // Registration appends to a table that may already hold entries, so everything below is
    // measured from this count.
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Buffer_Register();
    // The order matters as well as the names: entry i is compared with position first + i. A new
    // builtin needs its row at the place where it is registered.
    const struct {
        const char* name;
        int32_t argCount;
    } expected[] = {
        {"buffer_create", 3},
        {"buffer_delete", 1},
        {"buffer_write", 3},
        {"buffer_read", 2},
        {"buffer_poke", 4},
        {"buffer_peek", 3},
        {"buffer_seek", 3},
        {"buffer_save", 2},
        {"buffer_save_ext", 4},
        {"buffer_load", 1},
        {"buffer_load_ext", 3},
        {"buffer_load_partial", 5},
        {"buffer_save_async", 4},
        {"buffer_load_async", 4},
        {"buffer_async_group_begin", 1},
        {"buffer_async_group_end", 0},
        {"buffer_async_group_option", 2},
        {"buffer_copy", 5},
        {"buffer_copy_stride", 8},
        {"buffer_exists", 1},
        {"buffer_get_type", 1},
        {"buffer_get_alignment", 1},
        {"buffer_fill", 5},
        {"buffer_get_size", 1},
        {"buffer_tell", 1},
        {"buffer_resize", 2},
        {"buffer_md5", 3},
        {"buffer_sha1", 3},
        {"buffer_crc32", 3},
        {"buffer_base64_encode", 3},
        {"buffer_base64_decode", 1},
        {"buffer_base64_decode_ext", 3},
        {"buffer_sizeof", 1},
        {"buffer_get_address", 1},
        {"buffer_get_surface", 3},
        {"buffer_get_surface_depth", 3},
        {"buffer_set_surface", 3},
        {"buffer_set_surface_depth", 3},
        {"buffer_get_used_size", 1},
        {"buffer_set_used_size", 2},
        {"buffer_create_from_vertex_buffer", 3},
        {"buffer_create_from_vertex_buffer_ext", 5},
        {"buffer_copy_from_vertex_buffer", 5},
        {"buffer_compress", 3},
        {"buffer_decompress", 1},
    };
    constexpr int32_t kCount = int32_t(sizeof expected / sizeof expected[0]);
    // Guards the list above: a row lost or added by mistake fails to compile.
    static_assert(kCount == 45);
    // Must be fatal, since the loop below would otherwise read entries that were not registered.
    ASSERT_EQ(g_BuiltinFunctionTable.m_count - first, kCount);
    for (int32_t i = 0; i < kCount; ++i) {
        const BuiltinFunctionEntry& entry = g_BuiltinFunctionTable.m_entries[first + i];
        EXPECT_STREQ(entry.m_name, expected[i].name);
        EXPECT_EQ(entry.m_argCount, expected[i].argCount) << expected[i].name;
    }
}

// ---- create and delete ----

TEST_F(BufferBuiltinsTest, CreateChecksSizeAlignmentAndType) {
    struct Case {
        int32_t size, type, alignment;
        std::optional<std::string> error;
    };
    // Each row is wrong in one argument only, so the message shows which check refused it.
    // Alignment is tried just below its lowest value, at 0, and at 1025.
    const Case cases[] = {
        {-1, BUFFER_FIXED, 1, "buffer_create: Illegal size -1"},
        {4, BUFFER_FIXED, 0, "buffer_create: Illegal alignment size 0"},
        {4, BUFFER_FIXED, 1025, "buffer_create: Illegal alignment size 1025"},
        {4, 9, 1,
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureScriptError([&] { Create(c.size, c.type, c.alignment); }), c.error);
        // The same call again with the raise returning: the handle result is then the number -1.
        const Suppressed s = RunSuppressed(F_BufferCreate, {Real(c.size), Real(c.type), Real(c.alignment)});
        EXPECT_EQ(s.value, -1) << "the preset stays";
        EXPECT_TRUE(s.raised);
    }
    int32_t highest = 0;
    EXPECT_EQ(Buffer_CountLive(&highest, nullptr), 0) << "no reserved slot is left behind";
    // A raise that left the lock held would block the next create or delete made from another
    // thread.
    EXPECT_TRUE(AllocLockFree());
}

TEST_F(BufferBuiltinsTest, AnEmptyFixedBufferRefusesEveryWrite) {
    // Size 0 is legal, unlike -1; the buffer simply has no room and, being fixed, cannot get any.
    const int32_t index = Create(0, BUFFER_FIXED, 1);
    ASSERT_EQ(index, 0);
    for (int32_t type = BUFFER_U8; type <= BUFFER_TEXT; ++type) {
        // The two text types need a string argument. With a number the call could fail on the
        // argument before it reached the full buffer.
        RValue value = type == BUFFER_STRING || type == BUFFER_TEXT ? Str("x") : Real(1);
        // A full buffer is reported by the result -2 and not by a raise.
        EXPECT_EQ(TakeReal(CallBuiltin(F_BufferWrite, {Handle(index), Real(type), value})), -2) << type;
    }
}

TEST_F(BufferBuiltinsTest, DeleteRefusesWhileInUseAndIgnoresEmptySlots) {
    const int32_t busy = Create(4, BUFFER_GROW);
    // Plays the part of a pending asynchronous load, which counts itself as a user of the buffer.
    Buffer_Get(busy)->m_refCount = 1;
    EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferDelete, {Handle(busy)}); }),
              "Cannot delete buffer, it's in use by 1 others");
    EXPECT_TRUE(AllocLockFree()) << "the raise unwound through the lock";
    ASSERT_NE(Buffer_Get(busy), nullptr);
    Buffer_Get(busy)->m_refCount = 0;
    EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferDelete, {Handle(busy)}); }), std::nullopt);
    EXPECT_EQ(Buffer_Get(busy), nullptr);
    // Deleting the same index again, or one far outside the table such as 77, is silently ignored,
    // unlike the other builtins, which raise for such a handle.
    EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferDelete, {Handle(busy)}); }), std::nullopt);
    EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferDelete, {Real(77)}); }), std::nullopt);
}

TEST_F(BufferBuiltinsTest, HandlesThatNameNoBuffer) {
    const int32_t live = Create(4, BUFFER_FIXED);
    const int32_t freed = Create(4, BUFFER_FIXED);
    Buffer_Free(freed);
    // The freed buffer had index 1, inside the table but empty. A reference and a plain number
    // that name it give the same message.
    EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferGetSize, {Handle(freed)}); }), "Illegal Buffer Index 1");
    EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferGetSize, {Real(freed)}); }), "Illegal Buffer Index 1");
    // Index 40 lies beyond the table's 32 slots and is refused earlier, by the general reference
    // check with its own wording.
    const std::optional<std::string> outside = CaptureScriptError([&] { CallBuiltin(F_BufferGetSize, {Real(40)}); });
    ASSERT_TRUE(outside.has_value());
    EXPECT_NE(outside->find("invalid reference to (buffer) - requested 40 max is 32"), std::string::npos) << *outside;
    // The index is that of a live buffer; what is wrong is the kind of the reference, which alone
    // is enough to raise.
    EXPECT_NE(CaptureScriptError([&] { CallBuiltin(F_BufferGetSize, {Ref(REFTYPE_DS_LIST, live)}); }), std::nullopt);
    // Presets stay when the raise returns.
    const struct {
        BuiltinFunction f;
        std::vector<RValue> args;
        // The number left when the raise returns. It is not the same everywhere: buffer_read and
        // buffer_save leave 0, the others in this table -1.
        double preset;
    } presets[] = {
        {F_BufferGetSize, {Handle(freed)}, -1},      {F_BufferTell, {Handle(freed)}, -1},
        {F_BufferGetUsedSize, {Handle(freed)}, -1},  {F_BufferSeek, {Handle(freed), Real(0), Real(0)}, -1},
        {F_BufferRead, {Handle(freed), Real(1)}, 0}, {F_BufferWrite, {Handle(freed), Real(1), Real(1)}, -1},
        {F_BufferSave, {Handle(freed), Real(0)}, 0},
    };
    for (const auto& p : presets) {
        const Suppressed s = RunSuppressed(p.f, p.args);
        EXPECT_EQ(s.value, p.preset);
        EXPECT_TRUE(s.raised);
    }
    EXPECT_EQ(TakeReal(CallBuiltin(F_BufferGetSize, {Handle(live)})), 4);
}

// ---- typed access ----

TEST_F(BufferBuiltinsTest, ReadPeekAndWriteAtTheEdges) {
    const int32_t index = Holding({1, 2});
    // One past the last byte of a two-byte buffer, so even the smallest read has nothing left to
    // take.
    Buffer_Get(index)->m_position = 2;
    EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferRead, {Handle(index), Real(BUFFER_U8)}); }),
              "Attempting to read from outside the buffer, returning 0");
    const Suppressed read = RunSuppressed(F_BufferRead, {Handle(index), Real(BUFFER_U8)});
    EXPECT_EQ(read.value, 0);
    EXPECT_TRUE(read.raised);

    std::optional<std::string> error;
    // Starts as a number, so that the undefined seen afterwards must come from the call.
    RValue peeked = Real(5);
    // Peeking outside gives undefined quietly, where reading outside raises and gives 0.
    error = CaptureScriptError([&] { peeked = CallBuiltin(F_BufferPeek, {Handle(index), Real(2), Real(BUFFER_U8)}); });
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(RValue_Kind(&peeked), VALUE_UNDEFINED);
    RValue inside = CallBuiltin(F_BufferPeek, {Handle(index), Real(1), Real(BUFFER_U8)});
    EXPECT_EQ(RValue_Kind(&inside), VALUE_INT32);
    EXPECT_EQ(inside.v32, 2);

    // The argument is checked before anything is stored, so the contents below are unchanged.
    EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferWrite, {Handle(index), Real(BUFFER_U8), Undefined()}); }),
              "buffer_write: argument 3 incorrect type (undefined) expecting a Number (QxGR)");
    EXPECT_EQ(Content(index), Bytes({1, 2}));

    const int32_t grow = Create(0, BUFFER_GROW);
    // Makes an empty grow buffer two bytes long. The bytes lie low first, 02 01, so poking 9 at
    // offset 0 turns them into 09 01, which reads back as 0x0109.
    EXPECT_EQ(TakeReal(CallBuiltin(F_BufferWrite, {Handle(grow), Real(BUFFER_U16), Real(0x0102)})), 0);
    CallBuiltin(F_BufferPoke, {Handle(grow), Real(0), Real(BUFFER_U8), Real(9)});
    // The write moved the position to 2, so it has to go back to the start before reading.
    EXPECT_EQ(TakeReal(CallBuiltin(F_BufferSeek, {Handle(grow), Real(0), Real(0)})), 0);
    RValue back = CallBuiltin(F_BufferRead, {Handle(grow), Real(BUFFER_U16)});
    EXPECT_EQ(RValue_Kind(&back), VALUE_INT32);
    EXPECT_EQ(back.v32, 0x0109);
    EXPECT_EQ(TakeReal(CallBuiltin(F_BufferTell, {Handle(grow)})), 2);
}

TEST_F(BufferBuiltinsTest, SetUsedSizeOnlyRaisesIt) {
    const int32_t index = Holding({1, 2, 3, 4, 5, 6, 7, 8});
    IBuffer* buffer = Buffer_Get(index);
    buffer->m_usedSize = 4;
    const struct {
        // The rows share one buffer of 8 bytes with 4 used, so their order matters: 2 is below 4
        // and changes nothing, 6 raises it, 100 is cut to the size 8, and 0 no longer lowers it.
        int32_t given, used;
    } cases[] = {{2, 4}, {6, 6}, {100, 8}, {0, 8}};
    for (const auto& c : cases) {
        CallBuiltin(F_BufferSetUsedSize, {Handle(index), Real(c.given)});
        EXPECT_EQ(TakeReal(CallBuiltin(F_BufferGetUsedSize, {Handle(index)})), c.used) << c.given;
    }
    // A negative size is not ignored like a small one; it raises.
    EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferSetUsedSize, {Handle(index), Real(-3)}); }),
              "Illegal size passed to buffer_set_used_size -3");
}

TEST_F(BufferBuiltinsTest, ResizeRefusesWhileInUse) {
    const int32_t index = Holding({1, 2, 3, 4}, BUFFER_GROW);
    IBuffer* buffer = Buffer_Get(index);
    buffer->m_refCount = 2;
    // Kept to show that the refused resize did not move the block: whoever holds the buffer may
    // still be using its address.
    uint8_t* block = buffer->m_pData;
    EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferResize, {Handle(index), Real(64)}); }),
              "Cannot resize buffer, it's in use by 2 others");
    EXPECT_EQ(buffer->m_pData, block);
    EXPECT_EQ(buffer->m_size, 4);
    buffer->m_refCount = 0;
    // With no users left it may shrink; the first bytes are kept and the rest cut off.
    CallBuiltin(F_BufferResize, {Handle(index), Real(2)});
    EXPECT_EQ(Content(index), Bytes({1, 2}));
}

// ---- copies ----

TEST_F(BufferBuiltinsTest, CopyChecksSourceThenDestination) {
    const int32_t a = Holding({1, 2, 3, 4});
    const int32_t b = Create(4, BUFFER_FIXED);
    struct Case {
        int32_t source, destination;
        std::optional<std::string> error;
    };
    // In the second row both buffers are missing and the source is the one named, so it is checked
    // first. The last row copies two bytes from offset 1 to offset 2.
    const Case cases[] = {
        {a, a, "Source and Destination buffers can't be the same"},
        {9, 8, "Illegal Source Buffer Index 9"},
        {-1, b, "Illegal Source Buffer Index -1"},
        {a, 8, "Illegal Destination Buffer Index 8"},
        {a, b, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureScriptError([&] {
                      CallBuiltin(F_BufferCopy,
                                  {Handle(c.source), Real(1), Real(2), Handle(c.destination), Real(2)});
                  }),
                  c.error);
    }
    // The first half is still zero, so none of the refused copies wrote there.
    EXPECT_EQ(Content(b), Bytes({0, 0, 2, 3}));
}

TEST_F(BufferBuiltinsTest, StrideCopies) {
    struct Case {
        const char* what;
        int32_t sourceType, destinationSize, destinationType;
        // Element e is read at sourceOffset + e * sourceStride and written at destinationOffset +
        // e * destinationStride, size bytes each time.
        int32_t sourceOffset, size, sourceStride, count, destinationOffset, destinationStride;
        Bytes content;
    };
    // The source holds 1 to 12, so a byte's value is its offset plus one. In the wrap destination
    // row the elements land at 1, 3 and 5: 5 goes to position 3, 6 wraps to 0, and 9 and 10
    // overwrite positions 1 and 2, leaving 6, 9, 10, 5. With negative offsets, -2 reads from 10
    // and -1 writes at 3; the second byte no longer fits the fixed buffer and is dropped.
    const Case cases[] = {
        {"stops at the third element", BUFFER_FIXED, 4, BUFFER_FIXED, 0, 2, 4, 3, 0, 2, {1, 2, 5, 6}},
        {"grow destination is enlarged", BUFFER_FIXED, 1, BUFFER_GROW, 0, 2, 4, 3, 0, 3, {1, 2, 0, 5, 6, 0, 9, 10}},
        {"wrap destination", BUFFER_FIXED, 4, BUFFER_WRAP, 0, 2, 4, 3, 1, 2, {6, 9, 10, 5}},
        {"wrap source", BUFFER_WRAP, 4, BUFFER_FIXED, 10, 2, 1, 2, 0, 2, {11, 12, 12, 1}},
        {"negative offsets wrap by size", BUFFER_FIXED, 4, BUFFER_FIXED, -2, 2, 0, 1, -1, 0, {0, 0, 0, 11}},
        {"count 0", BUFFER_FIXED, 2, BUFFER_FIXED, 0, 2, 0, 0, 0, 0, {0, 0}},
        {"strides 0 and a huge count", BUFFER_FIXED, 2, BUFFER_FIXED, 0, 2, 0, INT32_MAX, 0, 0, {1, 2}},
    };
    Bytes twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back(uint8_t(i));
    for (const Case& c : cases) {
        const int32_t s = Holding(twelve, c.sourceType);
        const int32_t d = Create(c.destinationSize, c.destinationType);
        EXPECT_EQ(TakeReal(CallBuiltin(F_BufferCopyStride,
                                       {Handle(s), Real(c.sourceOffset), Real(c.size), Real(c.sourceStride),
                                        Real(c.count), Handle(d), Real(c.destinationOffset),
                                        Real(c.destinationStride)})),
                  0)
            << c.what;
        EXPECT_EQ(Content(d), c.content) << c.what;
        Buffer_FreeAll();
    }
    // Between two wrap buffers the elements repeat (here every 12): a huge count leaves what one whole
    // period and the remainder leave, and finishes at once.
    auto wrapped = [&twelve](int32_t count) {
        // Source stride 5 over 12 bytes repeats after 12 elements and destination stride 3 over 4
        // bytes after 4, so the pair repeats after 12.
        const int32_t source = Holding(twelve, BUFFER_WRAP);
        const int32_t target = Create(4, BUFFER_WRAP);
        CallBuiltin(F_BufferCopyStride, {Handle(source), Real(1), Real(3), Real(5), Real(count), Handle(target),
                                         Real(0), Real(3)});
        const Bytes content = Content(target);
        Buffer_FreeAll();
        return content;
    };
    // Element by element, for a count small enough to copy every element.
    auto byHand = [&twelve](int64_t count) {
        // A plain model of the copy with no shortcut, computed in 64 bits so that the products
        // cannot overflow.
        Bytes target(4, 0);
        for (int64_t e = 0; e < count; ++e)
            for (int64_t j = 0; j < 3; ++j) target[size_t((e * 3 + j) % 4)] = twelve[size_t((1 + e * 5 + j) % 12)];
        return target;
    };
    // Less than a period, exactly one, one more, and two long counts that end at different points
    // within it.
    for (int32_t count : {5, 12, 13, 1000, 1001}) EXPECT_EQ(wrapped(count), byHand(count)) << count;
    // INT32_MAX leaves 7 when divided by 12, so the model needs only 19 elements to give the same
    // bytes as two thousand million.
    EXPECT_EQ(wrapped(INT32_MAX), byHand(12 + INT32_MAX % 12));

    const int32_t s = Holding(twelve);
    const int32_t d = Create(4, BUFFER_FIXED);
    // Again one wrong argument per row. The handles are given as plain numbers, which the builtin
    // accepts as well.
    const struct {
        std::vector<double> args;
        std::string error;
    } errors[] = {
        {{9, 0, 1, 1, 1, double(d), 0, 1}, "Illegal Source Buffer Index 9"},
        {{double(s), 0, -1, 1, 1, double(d), 0, 1}, "Size cannot be a negative number"},
        {{double(s), 0, 1, 1, -1, double(d), 0, 1}, "Count cannot be a negative number"},
        {{double(s), 0, 1, 1, 1, 9, 0, 1}, "Illegal Destination Buffer Index 9"},
        {{double(s), 0, 1, 1, 1, double(s), 0, 1}, "Source and Destination buffers can't be the same"},
    };
    for (const auto& e : errors) {
        std::vector<RValue> args;
        for (double a : e.args) args.push_back(Real(a));
        EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(F_BufferCopyStride, args); }), e.error);
    }
}

// Between two wrap buffers an element longer than the destination is copied by its last destination-size
// bytes only (each element overwrites the whole destination): a huge element size finishes at once and
// leaves what copying every byte would leave. Smaller elements still copy byte by byte.
TEST_F(BufferBuiltinsTest, WrapToWrapStrideCopiesOfHugeElementsAreBoundedByTheSizes) {
    struct Case {
        const char* what;
        int32_t destinationSize;
        int32_t sourceOffset, size, sourceStride, count, destinationOffset, destinationStride;
        Bytes content; // worked out from the last byte of the last element that lands on each position
    };
    // The value leaves 7 when divided by the source's 12 and 3 when divided by a destination of 4,
    // which is what the expected bytes below follow from.
    constexpr int32_t kHuge = INT32_MAX;
    // In the first row the last byte is number 2147483646: it lands on position 2 and comes from
    // source offset 6, so 7 is there. The bytes before it put 6 and 5 on positions 1 and 0, and
    // the one before those wraps round to put 4 on position 3.
    const Case cases[] = {
        {"one huge element", 4, 0, kHuge, 0, 1, 0, 0, {5, 6, 7, 4}},
        {"three huge elements", 4, 1, kHuge, 5, 3, 2, 3, {4, 5, 6, 3}},
        {"huge elements and a huge count", 4, 1, kHuge, 5, kHuge, 0, 3, {2, 11, 12, 1}},
        {"negative strides", 4, 11, kHuge, -7, kHuge, 3, -5, {9, 10, 11, 12}},
        {"2^30 bytes", 4, 7, 1 << 30, -3, 2, 1, 1, {7, 8, 5, 6}},
        {"a destination larger than the source", 16, 3, kHuge, 1, 2, 5, 7,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 8, 9, 10, 11, 12}},
    };
    Bytes twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back(uint8_t(i));
    // Returns copies of the bytes and of the used size, since both buffers are freed before it
    // ends.
    auto copy = [&twelve](int32_t destinationSize, const std::vector<double>& a) {
        const int32_t source = Holding(twelve, BUFFER_WRAP);
        const int32_t target = Create(destinationSize, BUFFER_WRAP);
        CallBuiltin(F_BufferCopyStride, {Handle(source), Real(a[0]), Real(a[1]), Real(a[2]), Real(a[3]),
                                         Handle(target), Real(a[4]), Real(a[5])});
        std::pair<Bytes, int32_t> result{Content(target), Buffer_Get(target)->m_usedSize};
        Buffer_FreeAll();
        return result;
    };
    for (const Case& c : cases) {
        const auto [content, used] =
            copy(c.destinationSize, {double(c.sourceOffset), double(c.size), double(c.sourceStride),
                                     double(c.count), double(c.destinationOffset), double(c.destinationStride)});
        EXPECT_EQ(content, c.content) << c.what;
        // Each element covers the whole destination, so all of it must count as used although only
        // its last bytes are really copied.
        EXPECT_EQ(used, c.destinationSize) << c.what;
    }
    // Elements shorter than, as long as and a little longer than the destination, against every byte of
    // every element copied in order.
    for (int32_t size : {3, 4, 5, 17, 1000}) {
        for (int32_t count : {1, 3, 7}) {
            // Built with the plain loop over every byte, later ones overwriting earlier ones,
            // using the same offsets and strides as the call below. Sizes up to 1000 keep this
            // affordable.
            Bytes expected(4, 0);
            for (int64_t e = 0; e < count; ++e)
                for (int64_t j = 0; j < size; ++j)
                    expected[size_t((2 + e * 3 + j) % 4)] = twelve[size_t((1 + e * 5 + j) % 12)];
            EXPECT_EQ(copy(4, {1, double(size), 5, double(count), 2, 3}).first, expected)
                << size << " bytes, " << count << " elements";
        }
    }
}

// ---- queries ----

TEST_F(BufferBuiltinsTest, QuietQueriesAnswerNoneForOtherKindsAndMissingBuffers) {
    // The first buffer after the reset, so it sits in slot 0. The cases for false and for the
    // string "0" depend on that.
    const int32_t wrap = Create(4, BUFFER_WRAP, 8);
    struct Case {
        const char* what;
        RValue value; // a string is made afresh for each call (the call releases it)
        bool exists;
        double type, alignment;
    };
    // Numbers, int64 values and booleans are taken as an index. Strings are not converted, and a
    // reference of another kind is not accepted although its index names a live buffer.
    const Case cases[] = {
        {"handle", Handle(wrap), true, BUFFER_WRAP, 8},
        {"number", Real(wrap), true, BUFFER_WRAP, 8},
        {"int64", Int64(wrap), true, BUFFER_WRAP, 8},
        {"bool false names slot 0", Bool(false), true, BUFFER_WRAP, 8},
        {"missing", Real(5), false, -1, -1},
        {"negative", Real(-1), false, -1, -1},
        {"string", OfKind(VALUE_STRING), false, -1, -1},
        {"struct", OfKind(VALUE_OBJECT), false, -1, -1},
        {"undefined", Undefined(), false, -1, -1},
        {"another kind of reference", Ref(REFTYPE_DS_MAP, wrap), false, -1, -1},
    };
    for (const Case& c : cases) {
        // The string row holds only the kind, as a marker. The real string is made here for each
        // of the three calls, because each call releases its argument.
        auto value = [&c] { return RValue_Kind(&c.value) == VALUE_STRING ? Str("0") : c.value; };
        // All three queries run inside the capture, as none of them may raise, not even for a
        // struct or undefined.
        std::optional<std::string> error = CaptureScriptError([&] {
            RValue exists = CallBuiltin(F_BufferExists, {value()});
            EXPECT_EQ(RValue_Kind(&exists), VALUE_BOOL);
            EXPECT_EQ(exists.val != 0, c.exists) << c.what;
            EXPECT_EQ(TakeReal(CallBuiltin(F_BufferGetType, {value()})), c.type) << c.what;
            EXPECT_EQ(TakeReal(CallBuiltin(F_BufferGetAlignment, {value()})), c.alignment) << c.what;
        });
        EXPECT_EQ(error, std::nullopt) << c.what;
    }
    EXPECT_EQ(TakeReal(CallBuiltin(F_BufferSizeof, {Real(BUFFER_F64)})), 8);
    // Text has no fixed length, so its size is given as 0; a caller cannot use it to step through
    // a buffer.
    EXPECT_EQ(TakeReal(CallBuiltin(F_BufferSizeof, {Real(BUFFER_STRING)})), 0);
    RValue address = CallBuiltin(F_BufferGetAddress, {Handle(wrap)});
    EXPECT_EQ(RValue_Kind(&address), VALUE_PTR);
    // This is the block itself and not a copy, so it must not be kept once the buffer is resized
    // or freed.
    EXPECT_EQ(address.ptr, Buffer_Get(wrap)->m_pData);
}

// ---- digests, base64, fill ----

TEST_F(BufferBuiltinsTest, DigestsBase64AndFill) {
    const int32_t abc = Holding({'a', 'b', 'c'});
    // The size -1 takes everything up to the end. The checksum comes without the usual final
    // inversion: the common CRC-32 of "abc" is 891568578, and this is its complement in 32 bits.
    EXPECT_EQ(TakeReal(CallBuiltin(F_BufferCRC32, {Handle(abc), Real(0), Real(-1)})), 3403398717.0);
    EXPECT_EQ(TakeText(CallBuiltin(F_BufferMD5, {Handle(abc), Real(0), Real(-1)})),
              "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(TakeText(CallBuiltin(F_BufferSHA1, {Handle(abc), Real(0), Real(-1)})),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(TakeText(CallBuiltin(F_BufferBase64Encode, {Handle(abc), Real(0), Real(-1)})), "YWJj");
    const int32_t empty = Create(0, BUFFER_GROW);
    // With no bytes the starting value, all 32 bits set, comes back unchanged, while a digest of
    // nothing is undefined and not the known digest of an empty message.
    EXPECT_EQ(TakeReal(CallBuiltin(F_BufferCRC32, {Handle(empty), Real(0), Real(-1)})), 4294967295.0);
    RValue md5 = CallBuiltin(F_BufferMD5, {Handle(empty), Real(0), Real(-1)});
    EXPECT_EQ(RValue_Kind(&md5), VALUE_UNDEFINED);

    const int32_t decoded = TakeHandle(CallBuiltin(F_BufferBase64Decode, {Str("YWJj")}));
    ASSERT_GE(decoded, 0);
    EXPECT_EQ(Content(decoded), Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(Buffer_Get(decoded)->m_type, BUFFER_GROW);
    // Taken before the failing decode, so that the count after it shows whether a slot was kept.
    int32_t live = Buffer_CountLive(nullptr, nullptr);
    EXPECT_EQ(TakeHandle(CallBuiltin(F_BufferBase64Decode, {Str("")})), -1);
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), live) << "a failed decode keeps no buffer";
    // Decodes into an existing buffer: the two bytes "xy" go to offset 1 and the "a" before them
    // stays.
    CallBuiltin(F_BufferBase64DecodeExt, {Handle(abc), Str("eHk="), Real(1)});
    EXPECT_EQ(Content(abc), Bytes({'a', 'x', 'y'}));

    const int32_t fill = Create(10, BUFFER_FIXED, 4);
    // The alignment of 4 applies to each one-byte value, so the 7s land on 0, 4 and 8 and the
    // bytes skipped between them keep their zeros.
    CallBuiltin(F_BufferFill, {Handle(fill), Real(0), Real(BUFFER_U8), Real(7), Real(10)});
    EXPECT_EQ(Content(fill), Bytes({7, 0, 0, 0, 7, 0, 0, 0, 7, 0}));
}

// ---- compression ----

TEST_F(BufferBuiltinsTest, CompressAndDecompressMakeNewBuffersOfTheSourceKind) {
    Bytes data(3000);
    // Runs of ten equal bytes, which compress well; the value starts again from 0 after 2560
    // bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 10);
    for (int32_t type : {BUFFER_GROW, BUFFER_FAST}) {
        const int32_t source = Holding(data, type);
        const int32_t packed = TakeHandle(CallBuiltin(F_BufferCompress, {Handle(source), Real(0), Real(-1)}));
        ASSERT_GE(packed, 0) << type;
        // The result takes over the type of its source, so each of the two types is followed
        // through both directions.
        EXPECT_EQ(Buffer_Get(packed)->m_type, type);
        EXPECT_LT(Buffer_Get(packed)->m_size, 3000);
        const int32_t unpacked = TakeHandle(CallBuiltin(F_BufferDecompress, {Handle(packed)}));
        ASSERT_GE(unpacked, 0) << type;
        EXPECT_EQ(Content(unpacked), data) << type;
        EXPECT_EQ(Buffer_Get(unpacked)->m_usedSize, 3000);
    }
    // Sixteen bytes are allocated but none is used, and only used bytes are compressed, so there
    // is nothing to do and the result is -1.
    const int32_t unused = Create(16, BUFFER_GROW);
    EXPECT_EQ(TakeHandle(CallBuiltin(F_BufferCompress, {Handle(unused), Real(0), Real(-1)})), -1);

    const int32_t junk = Holding({'j', 'u', 'n', 'k'});
    RecordingSlot console(g_MainConsole);
    // Data that cannot be unpacked gives -1 and a console line with zlib's own message. It does
    // not raise, unlike a missing buffer below.
    EXPECT_EQ(TakeHandle(CallBuiltin(F_BufferDecompress, {Handle(junk)})), -1);
    EXPECT_EQ(console.Text(), "inflate failed with error:-3 incorrect header check\n");

    EXPECT_EQ(CaptureScriptError([] { CallBuiltin(F_BufferCompress, {Real(30), Real(0), Real(-1)}); }),
              "Error in buffer_compress(): Illegal Buffer Index");
    EXPECT_EQ(CaptureScriptError([] { CallBuiltin(F_BufferDecompress, {Real(30)}); }),
              "Error in buffer_decompress(): Illegal Buffer Index");
}

// ---- what has nothing to work on yet ----

TEST_F(BufferBuiltinsTest, SurfaceAndVertexBufferBuiltinsReportWhatIsMissing) {
    const int32_t index = Create(16, BUFFER_GROW);
    // The reference is of the right kind, but nothing has created a surface with this index; the
    // same holds for the vertex buffer.
    const RValue surface = Ref(REFTYPE_SURFACE, 3);
    const RValue vb = Ref(REFTYPE_VERTEX_BUFFER, 2);
    // In the row with buffer 20 the surface is missing as well, yet the buffer is reported, so the
    // buffer is checked first.
    const struct {
        BuiltinFunction f;
        std::vector<RValue> args;
        std::string error;
    } cases[] = {
        {F_BufferGetSurface, {Handle(index), surface, Real(0)}, "surface does not exist 3"},
        {F_BufferGetSurfaceDepth, {Handle(index), surface, Real(0)}, "surface does not exist 3"},
        {F_BufferSetSurface, {Handle(index), surface, Real(0)}, "surface does not exist 3"},
        {F_BufferSetSurfaceDepth, {Handle(index), surface, Real(0)}, "surface does not exist 3"},
        {F_BufferSetSurface, {Real(20), surface, Real(0)}, "Illegal Buffer Index 20"},
        {F_BufferCreateFromVertexBuffer,
         {vb, Real(BUFFER_FIXED), Real(1)},
         "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."},
        {F_BufferCreateFromVertexBufferExt,
         {vb, Real(BUFFER_FIXED), Real(1), Real(0), Real(1)},
         "buffer_create_from_vertex_buffer_ext: Specified vertex buffer doesn't exist."},
        {F_BufferCopyFromVertexBuffer,
         {vb, Real(0), Real(1), Handle(index), Real(0)},
         "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index"},
    };
    for (const auto& c : cases) EXPECT_EQ(CaptureScriptError([&] { CallBuiltin(c.f, c.args); }), c.error);
    // The presets differ: the depth builtin leaves 0, while the one that would create a buffer
    // leaves -1, the value for no handle.
    EXPECT_EQ(RunSuppressed(F_BufferGetSurfaceDepth, {Handle(index), surface, Real(0)}).value, 0);
    EXPECT_EQ(RunSuppressed(F_BufferCreateFromVertexBuffer, {vb, Real(0), Real(1)}).value, -1);
    // None of the failed calls wrote into the buffer: it was created with nothing used and still
    // is.
    EXPECT_EQ(Buffer_Get(index)->m_usedSize, 0);
}

// ---- the debug report ----

TEST_F(BufferBuiltinsTest, ResourceCountsReportTheTable) {
    Create(4, BUFFER_FIXED);
    Create(4, BUFFER_FIXED);
    Create(4, BUFFER_FIXED);
    // Frees the lowest slot, so that the count of live buffers and the highest index differ: two
    // are left, in slots 1 and 2.
    Buffer_Free(0);
    CaptureStdout capture;
    RValue result = CallBuiltin(F_DebugEvent, {Str("ResourceCounts")});
    RValue_Destroy(&result);
    const std::string printed = capture.Finish();
    // The allocated size is the table's number of slots, 32, and not the bytes held by the
    // buffers, which would be 8.
    EXPECT_NE(printed.find("Buffers : 2 (Max Index 2 Allocated Size 32)\n"), std::string::npos) << printed;
}

} // namespace

} // namespace function_buffer_test
