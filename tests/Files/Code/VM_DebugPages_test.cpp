// The debugger's pages of data structures and the setters of single elements.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"
#include "Files/Debug/Debug_Structures.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "support/CaptureStdout.h"
#include "support/MemoryBuffer.h"
#include "support/ValueMakers.h"
#include "tests/Files/Code/DebugBytes.h"

namespace vm_debug_pages_test {

namespace {

std::vector<uint8_t> Written(const std::function<void(IBuffer*)>& write) {
    // With an alignment of 1 there is no padding between writes, so the bytes can be compared with
    // a DebugBytes built field by field.
    TestMemoryBuffer buffer(16, BUFFER_GROW, 1);
    write(&buffer);
    return buffer.Bytes();
}

// The value encoding of a real.
DebugBytes& AddReal(DebugBytes& b, double d) {
    // The kind word 0 and an eight-byte double: 12 bytes for each real, the figure that the size
    // check of the grid page counts with.
    return b.U32(0).F64(d);
}

// A list of n elements 0 .. n - 1, destroyed with the guard.
struct ListOf {
    // Each element's value equals its position, so a page that starts at 50 must begin with the
    // number 50.
    explicit ListOf(int32_t n) : index(DsList_Create()) {
        for (int32_t i = 0; i < n; ++i) {
            RValue v = Real(i);
            DsList_Get(index)->Add(&v);
        }
    }
    ~ListOf() { DsList_Destroy(index); }
    int32_t index;
};

} // namespace

TEST(DebugPageCount, NegativeStartsAskForSmallContainersWhole) {
    struct Case {
        // The count is the smaller of 50 and size - start, and it is not held at zero: 5 elements
        // from 7 give -2. A negative start becomes 0 and asks for the whole container: 50 elements
        // are granted, 60 give a count of 0. `startAfter` is what the function leaves in the
        // caller's variable.
        int32_t size, start, count, startAfter;
    } cases[] = {
        {60, -1, 0, 0}, {50, -1, 50, 0},
        {60, 0, 50, 0}, {60, 50, 10, 50},
        {5, 7, -2, 7},  {0, 0, 0, 0},
        {0, -5, 0, 0},  {100, 99, 1, 99},
        {5, 5, 0, 5},   {7, 2147483647, int32_t(7 - 2147483647ll), 2147483647},
    };
    for (const Case& c : cases) {
        // A copy, because the function corrects the start through the pointer while the messages
        // below still need the value that was asked for.
        int32_t start = c.start;
        EXPECT_EQ(VMDebug_PageCount(c.size, &start), c.count) << c.size << " from " << c.start;
        EXPECT_EQ(start, c.startAfter) << c.size << " from " << c.start;
    }
}

TEST(DebugPages, ListPages) {
    ListOf sixty(60), five(5);
    struct Case {
        const char* what;
        int32_t index, start;
        uint32_t size, count;
        int32_t first; // the first element written
        int32_t entries;
    } cases[] = {
        {"60 from -1: too big to send whole", sixty.index, -1, 60, 0, 0, 0},
        {"60 from 0: a page", sixty.index, 0, 60, 50, 0, 50},
        {"60 from 50: the rest", sixty.index, 50, 60, 10, 50, 10},
        {"5 from -1: whole", five.index, -1, 5, 5, 0, 5},
        {"5 from 7: count -2 and nothing", five.index, 7, 5, 0xFFFFFFFEu, 0, 0},
    };
    for (const Case& c : cases) {
        // A page opens with the container's full size and then the count of this page. The count
        // goes out as it was computed, so -2 appears as 0xFFFFFFFE and no element follows it.
        DebugBytes expected;
        expected.U32(c.size).U32(c.count);
        for (int32_t k = 0; k < c.entries; ++k) AddReal(expected, c.first + k);
        EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteListPage(b, c.index, c.start); }), expected.Get())
            << c.what;
    }
}

// Bad container indices of every kind write only 0xFFFFFFFF, and setters refuse them.
TEST(DebugPages, BadIndicesWriteOnlyTheMarker) {
    // An index that was valid once, besides one below the range and one far above it. It comes
    // from the stack pool but is tried on the other kinds too, so no container still alive there
    // may have the same number: tests have to destroy what they create.
    const int32_t destroyed = DsStack_Create();
    DsStack_Destroy(destroyed);
    const std::vector<uint8_t> marker = DebugBytes().U32(0xFFFFFFFFu).Get();
    RValue v = Real(1);
    for (int32_t index : {-1, 1 << 30, destroyed}) {
        EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteListPage(b, index, 0); }), marker) << index;
        EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteStackPage(b, index, 0); }), marker) << index;
        EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteQueuePage(b, index, 0); }), marker) << index;
        EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WritePriorityPage(b, index, 0); }), marker) << index;
        EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteMapPage(b, index, 0); }), marker) << index;
        EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteGridPage(b, index, 0); }), marker) << index;
        EXPECT_FALSE(VMDebug_SetListValue(index, 0, &v));
        EXPECT_FALSE(VMDebug_SetStackValue(index, 0, &v));
        EXPECT_FALSE(VMDebug_SetQueueValue(index, 0, &v));
        EXPECT_FALSE(VMDebug_SetPriorityValue(index, 0, &v));
        EXPECT_FALSE(VMDebug_SetMapValue(index, 0, &v));
        EXPECT_FALSE(VMDebug_SetGridValue(index, 0, 0, &v));
    }
}

TEST(DebugPages, StacksFromTheTopQueuesFromTheFrontPrioritiesWithTheirPriorities) {
    const int32_t stack = DsStack_Create();
    for (double d : {1.0, 2.0, 3.0}) {
        RValue v = Real(d);
        DsStack_Get(stack)->Push(&v);
    }
    DebugBytes stackPage;
    stackPage.U32(3).U32(3);
    for (double d : {3.0, 2.0, 1.0}) AddReal(stackPage, d);
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteStackPage(b, stack, 0); }), stackPage.Get());
    // A start of 1 skips the top element, 3.0. The first word stays the full size of 3, and only
    // the count drops to 2.
    DebugBytes stackFrom1;
    stackFrom1.U32(3).U32(2);
    AddReal(AddReal(stackFrom1, 2.0), 1.0);
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteStackPage(b, stack, 1); }), stackFrom1.Get());

    // A queue whose front has moved on: only the queued elements count.
    const int32_t queue = DsQueue_Create();
    CDS_Queue* q = DsQueue_Get(queue);
    for (double d : {10.0, 20.0, 30.0, 40.0}) {
        RValue v = Real(d);
        q->Enqueue(&v);
    }
    // Moving the head by hand leaves 10.0 in the storage but out of the queue: the size is 4 - 1 =
    // 3. Position 1 is counted from the head, so the page holds 30.0 and 40.0.
    q->head = 1;
    DebugBytes queuePage;
    queuePage.U32(3).U32(2);
    AddReal(AddReal(queuePage, 30.0), 40.0);
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteQueuePage(b, queue, 1); }), queuePage.Get());

    const int32_t priority = DsPriority_Create();
    RValue name;
    QxCreateString(&name, "boss");
    RValue p5 = Real(5), p1 = Real(1), seven = Real(7);
    DsPriority_Get(priority)->Add(&name, &p5);
    DsPriority_Get(priority)->Add(&seven, &p1);
    DebugBytes priorityPage;
    // Each entry is its value with a kind word, then its priority as a bare double. The entries
    // come in the order they were added, priority 5 before priority 1, not sorted.
    priorityPage.U32(2).U32(2).U32(1).Text("boss").F64(5.0).U32(0).F64(7.0).F64(1.0);
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WritePriorityPage(b, priority, -1); }), priorityPage.Get());
    RValue_Destroy(&name);

    DsStack_Destroy(stack);
    DsQueue_Destroy(queue);
    DsPriority_Destroy(priority);
}

TEST(DebugPages, GridColumns) {
    RValue handle;
    // Grids are limited by cells, not by columns alone: the 400 cells of 20 x 20 are sent whole,
    // while the 420 of 21 x 20 get a count of 0 columns when the start is -1.
    const int32_t small = DsGrid_Create(&handle, 20, 20);
    const int32_t big = DsGrid_Create(&handle, 21, 20);
    const int32_t tiny = DsGrid_Create(&handle, 2, 2);
    int32_t used = 0;
    CDS_Grid* t = DsGrid_GetPool(&used)[tiny];
    for (int32_t x = 0; x < 2; ++x)
        for (int32_t y = 0; y < 2; ++y) {
            // The value names its cell: 10 is column 1, row 0. This makes the order of the cells
            // in a page visible.
            RValue v = Real(x * 10 + y);
            t->Set(x, y, &v);
        }
    // The header is width, height and number of columns sent, four bytes each, so the columns
    // stand at offset 8.
    auto columnsOf = [](const std::vector<uint8_t>& bytes) {
        uint32_t columns = 0;
        memcpy(&columns, &bytes[8], 4);
        return columns;
    };
    const std::vector<uint8_t> whole = Written([&](IBuffer* b) { VMDebug_WriteGridPage(b, small, -1); });
    EXPECT_EQ(columnsOf(whole), 20u);
    // 12 header bytes and 400 cells of 12 bytes make 4812.
    EXPECT_EQ(whole.size(), 12u + 400u * 12u) << "every cell, as a real";
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteGridPage(b, big, -1); }),
              DebugBytes().U32(21).U32(20).U32(0).Get());

    // The start counts columns, and a page goes down one column before the next: 0, 1, 10, 11 for
    // the whole grid. From 1 only 10 and 11 are left, and from 2 there are no columns.
    struct Case {
        int32_t start;
        DebugBytes expected;
    } cases[] = {
        {-1, DebugBytes().U32(2).U32(2).U32(2).U32(0).F64(0).U32(0).F64(1).U32(0).F64(10).U32(0).F64(11)},
        {1, DebugBytes().U32(2).U32(2).U32(1).U32(0).F64(10).U32(0).F64(11)},
        {2, DebugBytes().U32(2).U32(2).U32(0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteGridPage(b, tiny, c.start); }), c.expected.Get())
            << "from " << c.start;

    RValue v = Real(99);
    EXPECT_TRUE(VMDebug_SetGridValue(tiny, 1, 0, &v));
    // The cells are stored row by row, unlike the order of the page: column 1, row 0 of a grid 2
    // wide is cell 1 + 0 * 2 = 1.
    EXPECT_EQ(t->cells[1].val, 99.0);
    // Each coordinate must be checked by itself. Column 2, row 0 would give cell 2, which lies
    // inside the four cells but belongs to column 0, row 1.
    for (auto xy : {std::pair{2, 0}, std::pair{0, 2}, std::pair{-1, 0}, std::pair{0, -1}})
        EXPECT_FALSE(VMDebug_SetGridValue(tiny, xy.first, xy.second, &v)) << xy.first << "," << xy.second;
    DsGrid_Destroy(small);
    DsGrid_Destroy(big);
    DsGrid_Destroy(tiny);
}

TEST(DebugPages, MapPagesWalkTheStorageOrder) {
    // Each entry is a key, a number and a text, and the text is the value where it is not null:
    // "c" holds "three", not 0.0.
    const int32_t map = DsMap_CreateFromPairs(3, "a", 1.0, nullptr, "b", 2.0, nullptr, "c", 0.0, "three");
    // The storage order: bucket by bucket, each chain in order.
    std::vector<std::string> keys;
    CDS_Map* m = DsMap_Get(map);
    // The order is read from the table itself, so the test does not depend on how the keys hash.
    m->table->ForEach([&](auto& node) { keys.push_back(RValue_StringText(&node.value->key)); });
    ASSERT_EQ(keys.size(), 3u);
    auto entry = [&](DebugBytes& b, const std::string& key) -> DebugBytes& {
        b.U32(1).Text(key);
        if (key == "c") return b.U32(1).Text("three");
        return b.U32(0).F64(key == "a" ? 1.0 : 2.0);
    };
    DebugBytes whole;
    whole.U32(3).U32(3);
    for (const std::string& k : keys) entry(whole, k);
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteMapPage(b, map, -1); }), whole.Get());
    DebugBytes fromOne;
    fromOne.U32(3).U32(2);
    entry(fromOne, keys[1]);
    entry(fromOne, keys[2]);
    EXPECT_EQ(Written([&](IBuffer* b) { VMDebug_WriteMapPage(b, map, 1); }), fromOne.Get());

    // The setter changes the value of the position-th entry and keeps its key.
    RValue v = Real(8);
    EXPECT_TRUE(VMDebug_SetMapValue(map, 1, &v));
    RValue key;
    QxCreateString(&key, keys[1].c_str());
    // The key is a new string with the same text, so the entry is found by content. This reaches
    // the element without going through the positions under test.
    DsMapElement* e = m->Find(&key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value.kind, VALUE_REAL);
    EXPECT_EQ(e->value.val, 8.0);
    EXPECT_FALSE(VMDebug_SetMapValue(map, 3, &v));
    EXPECT_FALSE(VMDebug_SetMapValue(map, -1, &v));
    RValue_Destroy(&key);
    DsMap_Destroy(map);
}

// Setters store a copy at the position counted their container's way, and refuse positions outside.
TEST(DebugPages, SettersCheckThePositionAndStoreACopy) {
    ListOf list(3);
    const int32_t stack = DsStack_Create();
    const int32_t queue = DsQueue_Create();
    const int32_t priority = DsPriority_Create();
    for (double d : {1.0, 2.0, 3.0}) {
        RValue v = Real(d);
        DsStack_Get(stack)->Push(&v);
        DsQueue_Get(queue)->Enqueue(&v);
        // Each number is its own priority, so the check at the end can tell that the setter
        // replaced a value and left the priority beside it alone.
        DsPriority_Get(priority)->Add(&v, &v);
    }
    RValue text;
    QxCreateString(&text, "set");
    // `element` reads the container's storage directly to check what `set` did. For the stack,
    // position 0 is the top, so of three elements position p is items[2 - p]; the others use the
    // position as it is.
    struct Case {
        const char* what;
        std::function<bool(int32_t, const RValue*)> set;
        std::function<RValue*(int32_t)> element; // the element a position names
    } cases[] = {
        {"list", [&](int32_t p, const RValue* v) { return VMDebug_SetListValue(list.index, p, v); },
         [&](int32_t p) { return &DsList_Get(list.index)->items[p]; }},
        {"stack", [&](int32_t p, const RValue* v) { return VMDebug_SetStackValue(stack, p, v); },
         [&](int32_t p) { return &DsStack_Get(stack)->items[2 - p]; }},
        {"queue", [&](int32_t p, const RValue* v) { return VMDebug_SetQueueValue(queue, p, v); },
         [&](int32_t p) { return &DsQueue_Get(queue)->items[p]; }},
        {"priority", [&](int32_t p, const RValue* v) { return VMDebug_SetPriorityValue(priority, p, v); },
         [&](int32_t p) { return &DsPriority_Get(priority)->values[p]; }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.set(3, &text)) << c.what << ": position 3 of 3";
        EXPECT_FALSE(c.set(-1, &text)) << c.what;
        ASSERT_TRUE(c.set(0, &text)) << c.what;
        RValue* e = c.element(0);
        EXPECT_EQ(e->kind, VALUE_STRING) << c.what;
        EXPECT_EQ(e->pRefString, text.pRefString) << c.what << ": shares the record";
    }
    // One reference of `text` itself and four from the containers. The refused calls before each
    // successful one must not have kept any, or the count would be higher.
    EXPECT_EQ(text.pRefString->m_refCount.load(), 5) << "one reference per container";
    EXPECT_EQ(DsPriority_Get(priority)->priorities[0].val, 1.0) << "the priority is kept";
    DsStack_Destroy(stack);
    DsQueue_Destroy(queue);
    DsPriority_Destroy(priority);
    // The three destroyed containers gave back theirs. What remains is `text` and the list, which
    // its guard destroys at the end of the test.
    EXPECT_EQ(text.pRefString->m_refCount.load(), 2);
    RValue_Destroy(&text);
}

} // namespace vm_debug_pages_test
