// The buffer table: slots reused lowest first, capacity doubling from 32, the live count, lookups,
// the writes by index and the services native extensions reach.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Platform/MemoryManager.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// Every test starts and ends with an empty table of capacity 0.
class BufferTableTest : public ::testing::Test {
protected:
    void SetUp() override { Buffer_FreeAll(); }
    void TearDown() override { Buffer_FreeAll(); }

    // The fields stand in the order the tests spell them, and the defaulted comparison checks the
    // three together.
    struct Live {
        int32_t count, highest, capacity;
        bool operator==(const Live&) const = default;
    };
    // The count is the return value, while the highest live index and the capacity come back
    // through the pointers.
    static Live Count() {
        Live live{};
        live.count = Buffer_CountLive(&live.highest, &live.capacity);
        return live;
    }
};

TEST_F(BufferTableTest, SlotsAreReusedLowestFirstAndTheCapacityDoubles) {
    EXPECT_EQ(Count(), (Live{0, -1, 0}));
    std::vector<int32_t> made;
    // One more than the first capacity of 32, so the last create has to double the table to 64.
    for (int i = 0; i < 33; ++i) made.push_back(Buffer_Create(4, BUFFER_FIXED, 1));
    for (int i = 0; i < 33; ++i) EXPECT_EQ(made[size_t(i)], i);
    EXPECT_EQ(Count(), (Live{33, 32, 64}));
    EXPECT_EQ(Buffer_TableSize(), 64);
    // Freed out of order on purpose. 33 less 3 leaves 30 live, and with 32 gone the highest is 31.
    // The next creates take 3, 7 and 32, so the lowest free slot wins, not the one freed last.
    Buffer_Free(7);
    Buffer_Free(3);
    Buffer_Free(32);
    EXPECT_EQ(Count(), (Live{30, 31, 64}));
    EXPECT_EQ(Buffer_Get(3), nullptr);
    EXPECT_EQ(Buffer_Create(1, BUFFER_GROW, 1), 3);
    EXPECT_EQ(Buffer_Create(1, BUFFER_GROW, 1), 7);
    EXPECT_EQ(Buffer_Create(1, BUFFER_GROW, 1), 32);
    Buffer_Free(-1);  // outside: nothing
    Buffer_Free(500); // outside: nothing
    Buffer_FreeAll();
    EXPECT_EQ(Count(), (Live{0, -1, 0}));
}

TEST_F(BufferTableTest, CreateMakesTheKindOfEachType) {
    struct Case {
        int32_t type;
        int32_t alignment, roundedAlignment;
    };
    // Alignments are rounded up to a power of two: 3 becomes 4 and 5 becomes 8, while 1 and 1024
    // stay as they are.
    const Case cases[] = {{BUFFER_FIXED, 1, 1}, {BUFFER_GROW, 3, 4}, {BUFFER_WRAP, 1024, 1024},
                          {BUFFER_FAST, 1, 1},  {BUFFER_VBUFFER, 5, 8}};
    // The table starts empty, so the cases take slots 0 to 4 in order, which is why the fast
    // buffer is found at index 3 afterwards.
    for (const Case& c : cases) {
        IBuffer* buffer = Buffer_Get(Buffer_Create(10, c.type, c.alignment));
        ASSERT_NE(buffer, nullptr) << c.type;
        EXPECT_EQ(buffer->m_type, c.type);
        EXPECT_EQ(buffer->m_size, 10);
        EXPECT_EQ(buffer->m_alignment, c.roundedAlignment);
    }
    // The fast buffer answers reals from its own reads.
    IBuffer* fast = Buffer_Get(3);
    RValue value = Real(200);
    fast->Write(BUFFER_U8, &value);
    // A fast buffer takes single unsigned bytes but refuses a wider type with an error code.
    EXPECT_EQ(fast->Write(BUFFER_U16, &value), BUFFER_BAD_TYPE);
}

TEST_F(BufferTableTest, AnUnknownTypeRaisesAndTakesNoSlot) {
    EXPECT_EQ(CaptureScriptError([] { Buffer_Create(4, 9, 1); }),
              "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
              "buffer_vbuffer");
    {
        // Suppression lets the call return, so its result of -1 can be checked as well as the
        // message. The inner block ends the suppression before the creates that follow.
        ScopedSuppressErrors suppress;
        EXPECT_EQ(Buffer_Create(4, -1, 1), -1);
        EXPECT_TRUE(suppress.Raised());
    }
    EXPECT_EQ(Count().count, 0);
    EXPECT_EQ(Buffer_Create(4, BUFFER_FIXED, 1), 0) << "slot 0 was never kept";
}

TEST_F(BufferTableTest, CreateFromMemoryWrapsOrCopies) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    // Standard types wrap the block itself and own it.
    auto* owned = static_cast<uint8_t*>(QX_MALLOC(5));
    // The block comes from QX_MALLOC because the buffer takes it over, and this test must not free
    // it afterwards.
    std::memcpy(owned, bytes, 5);
    const int32_t wrapped = Buffer_CreateFromMemory(owned, 5, true, BUFFER_GROW, 1);
    IBuffer* standard = Buffer_Get(wrapped);
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard->m_pData, owned);
    EXPECT_EQ(standard->m_usedSize, 5);
    // The lookup goes by the address of the block. It finds the wrapped block, but not the array
    // the fast buffer copied from, since that buffer holds a different address.
    EXPECT_EQ(Buffer_FindByData(owned), standard);
    // A fast buffer copies; the caller keeps its block.
    uint8_t kept[5];
    std::memcpy(kept, bytes, 5);
    IBuffer* fast = Buffer_Get(Buffer_CreateFromMemory(kept, 5, false, BUFFER_FAST, 1));
    ASSERT_NE(fast, nullptr);
    EXPECT_NE(fast->m_pData, kept);
    EXPECT_EQ(std::memcmp(fast->m_pData, bytes, 5), 0);
    EXPECT_EQ(fast->m_usedSize, 5);
    EXPECT_EQ(fast->m_position, 0);
    EXPECT_EQ(Buffer_FindByData(kept), nullptr);
    // An unknown type and a null block both give -1 instead of an index.
    EXPECT_EQ(Buffer_CreateFromMemory(kept, 5, false, 7, 1), -1);
    EXPECT_EQ(Buffer_CreateFromMemory(nullptr, 5, false, BUFFER_FIXED, 1), -1);
}

TEST_F(BufferTableTest, WritesByIndex) {
    // Starting from capacity 0, the three bytes and then the 16-bit value each make the buffer
    // grow. The value 0x0201 is stored low byte first, as 1, 2.
    const int32_t index = Buffer_Create(0, BUFFER_GROW, 1);
    const uint8_t bytes[] = {'G', 'I', 'F'};
    EXPECT_EQ(Buffer_WriteBytes(index, bytes, 3), BUFFER_OK);
    RValue value = Real(0x0201);
    EXPECT_EQ(Buffer_WriteValue(index, BUFFER_U16, &value), BUFFER_OK);
    IBuffer* buffer = Buffer_Get(index);
    EXPECT_EQ(std::vector<uint8_t>(buffer->m_pData, buffer->m_pData + buffer->m_usedSize),
              std::vector<uint8_t>({'G', 'I', 'F', 1, 2}));
    EXPECT_EQ(CaptureScriptError([&] { Buffer_WriteBytes(5, bytes, 3); }), "Illegal Buffer Index 5");
    EXPECT_EQ(CaptureScriptError([&] { Buffer_WriteValue(-2, BUFFER_U8, &value); }), "Illegal Buffer Index -2");
    // The same bad index is tried again with errors suppressed, to see the -1 that the raised
    // error hides above.
    ScopedSuppressErrors suppress;
    EXPECT_EQ(Buffer_WriteBytes(5, bytes, 3), -1);
    EXPECT_EQ(Buffer_WriteValue(5, BUFFER_U8, &value), -1);
}

TEST_F(BufferTableTest, ExtensionServices) {
    const int32_t grow = Buffer_Create(4, BUFFER_GROW, 1);
    const int32_t fixed = Buffer_Create(4, BUFFER_FIXED, 1);
    // Starts at a value no buffer can have, so a call that fails to store the size is noticed.
    int32_t size = -1;
    EXPECT_TRUE(Buffer_GetSizeByIndex(grow, &size));
    EXPECT_EQ(size, 4);
    EXPECT_FALSE(Buffer_GetSizeByIndex(9, &size));
    EXPECT_TRUE(Buffer_ResizeByIndex(grow, 12));
    EXPECT_EQ(Buffer_Get(grow)->m_size, 12);
    EXPECT_FALSE(Buffer_ResizeByIndex(fixed, 12)) << "only grow buffers resize";
    EXPECT_EQ(Buffer_Get(fixed)->m_size, 4);
    EXPECT_FALSE(Buffer_ResizeByIndex(9, 12));

    // A buffer with pending users keeps its block.
    IBuffer* busy = Buffer_Get(grow);
    // Set by hand to imitate two pending users. A resize could move the block under them, so it
    // has to raise and leave both the pointer and the size alone.
    busy->m_refCount = 2;
    uint8_t* block = busy->m_pData;
    EXPECT_EQ(CaptureScriptError([&] { Buffer_ResizeByIndex(grow, 40); }),
              "Cannot resize buffer, it's in use by 2 others");
    EXPECT_EQ(busy->m_pData, block);
    EXPECT_EQ(busy->m_size, 12);
    // Cleared so that no pending users remain for the later calls and the table teardown.
    busy->m_refCount = 0;

    // Content out and in.
    const uint8_t bytes[] = {9, 8, 7};
    // The result is the offset just after the written bytes, 2 + 3 = 5. The two bytes skipped in
    // front count as used, so the content read back starts with two zeros.
    EXPECT_EQ(Buffer_WriteContent(grow, 2, bytes, 3, true, false), 5);
    void* copy = nullptr;
    int32_t length = -1;
    EXPECT_TRUE(Buffer_GetContent(grow, &copy, &length));
    ASSERT_EQ(length, 5);
    EXPECT_EQ(std::memcmp(copy, "\0\0\x09\x08\x07", 5), 0);
    // The content is a copy that belongs to the caller, who releases it with QX_FREE.
    QX_FREE(copy);
    // Three bytes from offset 3 of 4 land at 3, 0 and 1, so the end offset 6 comes back as 2. The
    // used size then covers the full 4 bytes.
    EXPECT_EQ(Buffer_WriteContent(fixed, 3, bytes, 3, true, true), 2) << "wraps around the fixed buffer's end";
    EXPECT_TRUE(Buffer_GetContent(fixed, &copy, &length));
    EXPECT_EQ(length, 4);
    QX_FREE(copy);
    const int32_t empty = Buffer_Create(8, BUFFER_FIXED, 1);
    // A buffer with capacity but no used bytes is a success with null and 0, unlike an index
    // without a buffer, which gives false.
    EXPECT_TRUE(Buffer_GetContent(empty, &copy, &length));
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(Buffer_GetContent(30, &copy, &length));
    EXPECT_EQ(Buffer_WriteContent(30, 0, bytes, 3, true, false), -1);
}

} // namespace
