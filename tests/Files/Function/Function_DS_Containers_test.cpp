// The stack, queue, priority and grid builtins: their results, the grid's cell accessors with their
// console lines and collector proxy, the legacy read switches, and the direct stack entry point.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Array.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/DsBuiltins.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_ds_containers_test {

namespace {

using StackQueueBuiltins = DsBuiltinsTest;
using PriorityBuiltins = DsBuiltinsTest;
using GridBuiltins = DsBuiltinsTest;

// These four helpers wrap a pool index in a reference of one structure type, so a builtin gets a
// typed handle rather than a bare number. The index is the one TakeHandle took from the matching
// create call.
RValue S(int32_t i) {
    return Ref(REFTYPE_DS_STACK, i);
}
RValue Q(int32_t i) {
    return Ref(REFTYPE_DS_QUEUE, i);
}
RValue P(int32_t i) {
    return Ref(REFTYPE_DS_PRIORITY, i);
}
RValue G(int32_t i) {
    return Ref(REFTYPE_DS_GRID, i);
}

// A real result as its number, undefined as NaN, anything else as -1e9; the result is released.
double Num(RValue v) {
    // Only VALUE_REAL gives a usable number: a bool result falls through to -1e9 as well. NaN is
    // unequal to every number, so an undefined result fails any EXPECT_EQ on a number instead of
    // passing as 0.
    const int32_t kind = RValue_Kind(&v);
    const double d = kind == VALUE_REAL ? v.val : kind == VALUE_UNDEFINED ? NAN : -1e9;
    // The number is copied out first, because the release may drop what the value holds. The
    // caller must not use the result it passed in again.
    RValue_Destroy(&v);
    return d;
}

// Also releases the value, so a result handed to this check is used up by it.
bool IsUndefined(RValue v) {
    const bool undefined = RValue_Kind(&v) == VALUE_UNDEFINED;
    RValue_Destroy(&v);
    return undefined;
}

int32_t NewGrid(int32_t w, int32_t h) {
    // Width comes before height, in the order in which cells are later addressed as x, y.
    return TakeHandle(CallDs("ds_grid_create", {Real(w), Real(h)}), REFTYPE_DS_GRID);
}

// ---- stacks and queues ----

TEST_F(StackQueueBuiltins, PushedValuesPopInReverse) {
    const int32_t stack = TakeHandle(CallDs("ds_stack_create", {}), REFTYPE_DS_STACK);
    // One call pushes several values from left to right, so the last argument, 3, ends on top.
    CallDs("ds_stack_push", {S(stack), Real(1), Real(2), Real(3)});
    EXPECT_EQ(Num(CallDs("ds_stack_size", {S(stack)})), 3.0);
    EXPECT_EQ(Num(CallDs("ds_stack_top", {S(stack)})), 3.0);
    // Each pop removes what it returns, so the three calls drain the stack and leave it empty for
    // the checks below.
    for (double expected : {3.0, 2.0, 1.0}) EXPECT_EQ(Num(CallDs("ds_stack_pop", {S(stack)})), expected);
    // Popping or peeking at an empty stack gives undefined and not 0, so a script can tell it from
    // a stored zero.
    EXPECT_TRUE(IsUndefined(CallDs("ds_stack_pop", {S(stack)})));
    EXPECT_TRUE(IsUndefined(CallDs("ds_stack_top", {S(stack)})));
    EXPECT_EQ(Num(CallDs("ds_stack_empty", {S(stack)})), 1.0);
}

TEST_F(StackQueueBuiltins, PushArgsTakesPointersAfterTheHandle) {
    const int32_t stack = TakeHandle(CallDs("ds_stack_create", {}), REFTYPE_DS_STACK);
    // The three values are locals of the test, because the direct entry point takes an array of
    // pointers and not the values themselves.
    RValue handle = S(stack), a = Real(7), b = Str("eight");
    RValue* args[] = {&handle, &a, &b};
    // The count includes the handle: 3 means one handle and two values. args[0] names the stack,
    // and 7 and then "eight" are pushed.
    DsStack_PushArgs(3, args);
    // The test gives up its string before the pop, so the text can only come back intact if the
    // stack holds a reference of its own.
    RValue_Destroy(&b);
    EXPECT_EQ(TakeText(CallDs("ds_stack_pop", {S(stack)})), "eight");
    EXPECT_EQ(Num(CallDs("ds_stack_pop", {S(stack)})), 7.0);
}

TEST_F(StackQueueBuiltins, StackCopyClearWriteAndRead) {
    const int32_t stack = TakeHandle(CallDs("ds_stack_create", {}), REFTYPE_DS_STACK);
    const int32_t copy = TakeHandle(CallDs("ds_stack_create", {}), REFTYPE_DS_STACK);
    CallDs("ds_stack_push", {S(stack), Real(1), Str("two")});
    // The destination comes first and the source second. Swapped, the empty stack would overwrite
    // the filled one.
    CallDs("ds_stack_copy", {S(copy), S(stack)});
    // The text is taken before the clear below, since it is the only source for reading the
    // contents back.
    const std::string text = TakeText(CallDs("ds_stack_write", {S(stack)}));
    CallDs("ds_stack_clear", {S(stack)});
    EXPECT_EQ(Num(CallDs("ds_stack_size", {S(stack)})), 0.0);
    // The copy keeps its two elements after the source is cleared, so the two stacks do not share
    // storage.
    EXPECT_EQ(Num(CallDs("ds_stack_size", {S(copy)})), 2.0);
    CallDs("ds_stack_read", {S(stack), Str(text.c_str())});
    // "two" was pushed last and is on top again, which shows that the written form keeps the order
    // of the elements.
    EXPECT_EQ(TakeText(CallDs("ds_stack_top", {S(stack)})), "two");
}

TEST_F(StackQueueBuiltins, EnqueuedValuesLeaveInOrder) {
    const int32_t queue = TakeHandle(CallDs("ds_queue_create", {}), REFTYPE_DS_QUEUE);
    // Both reads run before anything is queued: an empty queue gives undefined for taking and for
    // peeking.
    EXPECT_TRUE(IsUndefined(CallDs("ds_queue_dequeue", {Q(queue)})));
    EXPECT_TRUE(IsUndefined(CallDs("ds_queue_head", {Q(queue)})));
    CallDs("ds_queue_enqueue", {Q(queue), Real(1), Real(2)});
    // The head is the oldest value and the tail the newest. With 1 and 2 queued, the head is 1 and
    // the dequeue takes it, leaving 2 alone.
    EXPECT_EQ(Num(CallDs("ds_queue_head", {Q(queue)})), 1.0);
    EXPECT_EQ(Num(CallDs("ds_queue_tail", {Q(queue)})), 2.0);
    EXPECT_EQ(Num(CallDs("ds_queue_dequeue", {Q(queue)})), 1.0);
    EXPECT_EQ(Num(CallDs("ds_queue_size", {Q(queue)})), 1.0);
    EXPECT_EQ(Num(CallDs("ds_queue_empty", {Q(queue)})), 0.0);

    const int32_t copy = TakeHandle(CallDs("ds_queue_create", {}), REFTYPE_DS_QUEUE);
    // The queue now holds 2 and "s", so the copy and the text carry both a number and a string.
    CallDs("ds_queue_enqueue", {Q(queue), Str("s")});
    CallDs("ds_queue_copy", {Q(copy), Q(queue)});
    // The text is written from the copy and read into the original, so a wrong copy would show up
    // in the two dequeues at the end as well.
    const std::string text = TakeText(CallDs("ds_queue_write", {Q(copy)}));
    CallDs("ds_queue_clear", {Q(queue)});
    // The queue was cleared just before, so what leaves it from here on came from the text alone.
    CallDs("ds_queue_read", {Q(queue), Str(text.c_str())});
    EXPECT_EQ(Num(CallDs("ds_queue_dequeue", {Q(queue)})), 2.0);
    EXPECT_EQ(TakeText(CallDs("ds_queue_dequeue", {Q(queue)})), "s");
}

TEST_F(StackQueueBuiltins, AStringDequeuedStaysValidAfterMoreDequeues) {
    const int32_t queue = TakeHandle(CallDs("ds_queue_create", {}), REFTYPE_DS_QUEUE);
    // Forty separate strings, each with its own text, so that a value mixed up with another or
    // released too early would be noticed.
    for (int i = 0; i < 40; ++i) CallDs("ds_queue_enqueue", {Q(queue), Str(("v" + std::to_string(i)).c_str())});
    std::vector<RValue> taken;
    // All results are held while the queue is emptied behind them. The texts are only read
    // afterwards, so each string must outlive the slot it came from and every later dequeue.
    for (int i = 0; i < 40; ++i) taken.push_back(CallDs("ds_queue_dequeue", {Q(queue)}));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(TakeText(taken[size_t(i)]), "v" + std::to_string(i));
}

// ---- priorities ----

TEST_F(PriorityBuiltins, EmptyQueuesGiveZeroOrUndefined) {
    const int32_t p = TakeHandle(CallDs("ds_priority_create", {}), REFTYPE_DS_PRIORITY);
    // On an empty queue the delete forms give 0 while the find forms give undefined. Scripts can
    // see this difference, so the two groups must not be unified.
    EXPECT_EQ(Num(CallDs("ds_priority_delete_min", {P(p)})), 0.0);
    EXPECT_EQ(Num(CallDs("ds_priority_delete_max", {P(p)})), 0.0);
    EXPECT_TRUE(IsUndefined(CallDs("ds_priority_find_min", {P(p)})));
    EXPECT_TRUE(IsUndefined(CallDs("ds_priority_find_max", {P(p)})));
    // Looking up the priority of a value that is not there gives undefined too, not a priority of
    // 0.
    EXPECT_TRUE(IsUndefined(CallDs("ds_priority_find_priority", {P(p), Real(1)})));
}

TEST_F(PriorityBuiltins, ValuesLeaveByPriority) {
    const int32_t p = TakeHandle(CallDs("ds_priority_create", {}), REFTYPE_DS_PRIORITY);
    CallDs("ds_priority_add", {P(p), Str("low"), Real(1)});
    CallDs("ds_priority_add", {P(p), Str("mid"), Real(5)});
    CallDs("ds_priority_add", {P(p), Str("high"), Real(9)});
    // This entry is added only to be deleted by value. If it stayed, the size below would be 4
    // instead of 3.
    CallDs("ds_priority_add", {P(p), Str("gone"), Real(7)});
    CallDs("ds_priority_delete_value", {P(p), Str("gone")});
    // Moves "mid" from 5 to 0, below the 1 of "low". The minimum is then "mid", while without the
    // change it would be "low".
    CallDs("ds_priority_change_priority", {P(p), Str("mid"), Real(0)});
    EXPECT_EQ(Num(CallDs("ds_priority_find_priority", {P(p), Str("mid")})), 0.0);
    EXPECT_EQ(Num(CallDs("ds_priority_size", {P(p)})), 3.0);
    EXPECT_EQ(TakeText(CallDs("ds_priority_find_min", {P(p)})), "mid");
    EXPECT_EQ(TakeText(CallDs("ds_priority_find_max", {P(p)})), "high");
    // The deletes return the same values the finds just gave and also remove them. With "high" and
    // "mid" gone only "low" is left, so the queue is not yet empty.
    EXPECT_EQ(TakeText(CallDs("ds_priority_delete_max", {P(p)})), "high");
    EXPECT_EQ(TakeText(CallDs("ds_priority_delete_min", {P(p)})), "mid");
    EXPECT_EQ(Num(CallDs("ds_priority_empty", {P(p)})), 0.0);

    const int32_t copy = TakeHandle(CallDs("ds_priority_create", {}), REFTYPE_DS_PRIORITY);
    CallDs("ds_priority_copy", {P(copy), P(p)});
    // Clearing the source after the copy shows that the copy holds its own entries: "low" is still
    // found there.
    CallDs("ds_priority_clear", {P(p)});
    EXPECT_EQ(Num(CallDs("ds_priority_empty", {P(p)})), 1.0);
    EXPECT_EQ(TakeText(CallDs("ds_priority_find_min", {P(copy)})), "low");
}

// ---- legacy reads ----

// A text read with the legacy switch set is taken as the oldest form, so a current text does not
// come back as written.
TEST_F(PriorityBuiltins, TheLegacyArgumentOfReadSelectsTheOldForm) {
    const int32_t p = TakeHandle(CallDs("ds_priority_create", {}), REFTYPE_DS_PRIORITY);
    // The value is 4 and its priority 2. They differ, so a read that swapped the two would not
    // pass for a modern one.
    CallDs("ds_priority_add", {P(p), Real(4), Real(2)});
    const std::string text = TakeText(CallDs("ds_priority_write", {P(p)}));
    const struct {
        // The optional separates an argument that is left out from one given as false. Both must
        // select the current form.
        std::optional<RValue> legacy;
        bool modern;
    } cases[] = {{std::nullopt, true}, {Bool(false), true}, {Bool(true), false}};
    for (const auto& c : cases) {
        // Each case reads into a fresh queue, so entries from an earlier case cannot satisfy the
        // check.
        const int32_t target = TakeHandle(CallDs("ds_priority_create", {}), REFTYPE_DS_PRIORITY);
        std::vector<RValue> args = {P(target), Str(text.c_str())};
        if (c.legacy) args.push_back(*c.legacy);
        CallDs("ds_priority_read", args);
        const double min = Num(CallDs("ds_priority_find_min", {P(target)}));
        // If the read left nothing behind, find_min gives undefined, Num turns that into NaN, and
        // NaN == 4.0 is false. An empty target therefore counts as not modern without a case of
        // its own.
        EXPECT_EQ(min == 4.0, c.modern) << "legacy argument given: " << c.legacy.has_value();
    }
}

TEST_F(GridBuiltins, TheLegacyArgumentOfReadSelectsTheOldForm) {
    // The written grid is 2 x 1 and each target starts as 1 x 1, so a width of 2 after the read
    // shows that the text also set the size.
    const int32_t grid = NewGrid(2, 1);
    CallDs("ds_grid_set", {G(grid), Real(0), Real(0), Real(5)});
    const std::string text = TakeText(CallDs("ds_grid_write", {G(grid)}));
    const struct {
        std::optional<double> legacy;
        bool modern;
    } cases[] = {{std::nullopt, true}, {0.0, true}, {1.0, false}};
    for (const auto& c : cases) {
        const int32_t target = NewGrid(1, 1);
        std::vector<RValue> args = {G(target), Str(text.c_str())};
        if (c.legacy) args.push_back(Real(*c.legacy));
        CallDs("ds_grid_read", args);
        // The cell is only asked for when the width came back as 2. Otherwise the read has already
        // counted as failed.
        const bool read = Num(CallDs("ds_grid_width", {G(target)})) == 2.0 &&
                          Num(CallDs("ds_grid_get", {G(target), Real(0), Real(0)})) == 5.0;
        // In a failure message, -1 stands for the case without a legacy argument.
        EXPECT_EQ(read, c.modern) << "legacy " << (c.legacy ? *c.legacy : -1);
    }
}

// ---- grid cells ----

TEST_F(GridBuiltins, CellsOutsideTheGridArePrintedAndLeftAlone) {
    const int32_t grid = NewGrid(3, 2);
    // The console line names the grid by its pool index, which depends on what was created before,
    // so the expected text is built at run time.
    const std::string name = "Grid " + std::to_string(grid);
    // For a 3 x 2 grid the valid cells are x 0 to 2 and y 0 to 1. The cases step just past the
    // right edge (x = 3), before the left edge (x = -1) and just past the bottom (y = 2).
    const struct {
        const char* builtin;
        double x, y;
        std::string line;
    } cases[] = {
        {"ds_grid_set", 3, 0, name + ", index out of bounds writing [3,0] - size is [3,2]\n"},
        {"ds_grid_set_pre", -1, 0, name + ", index out of bounds writing [-1,0] - size is [3,2]\n"},
        {"ds_grid_set_post", 0, 2, name + ", index out of bounds writing [0,2] - size is [3,2]\n"},
        {"ds_grid_get", 0, 2, name + ", index out of bounds reading [0,2] - size is [3,2]\n"},
    };
    for (const auto& c : cases) {
        // The recorder lives for one case, so each comparison sees the line of one call and not
        // the lines before it.
        RecordingSlot console(g_MainConsole);
        std::vector<RValue> args = {G(grid), Real(c.x), Real(c.y)};
        // The three setters take the value to write as a fourth argument, while the getter ends at
        // the coordinates.
        if (std::string(c.builtin) != "ds_grid_get") args.push_back(Real(9));
        RValue result = CallDs(c.builtin, args);
        EXPECT_EQ(console.Text(), c.line) << c.builtin;
        // The setters give undefined here too, even the form that otherwise returns the value it
        // was asked to write.
        EXPECT_TRUE(IsUndefined(result)) << c.builtin;
    }
    // Sums the whole grid. A 9 that had wrapped into a neighbouring row or been clamped to an edge
    // cell would make this differ from 0.
    EXPECT_EQ(Num(CallDs("ds_grid_get_sum", {G(grid), Real(0), Real(0), Real(2), Real(1)})), 0.0);
}

TEST_F(GridBuiltins, CellAccessorFormsGiveThePreviousOrTheWrittenValue) {
    const int32_t grid = NewGrid(3, 2);
    CallDs("ds_grid_set", {G(grid), Real(1), Real(1), Real(5)});
    // The post form gives the value from before the write, 5, while the cell already holds 6. The
    // pre form below gives the new value, 7.
    EXPECT_EQ(Num(CallDs("ds_grid_set_post", {G(grid), Real(1), Real(1), Real(6)})), 5.0);
    EXPECT_EQ(Num(CallDs("ds_grid_get", {G(grid), Real(1), Real(1)})), 6.0);
    EXPECT_EQ(Num(CallDs("ds_grid_set_pre", {G(grid), Real(1), Real(1), Real(7)})), 7.0);
    EXPECT_EQ(Num(CallDs("ds_grid_get", {G(grid), Real(1), Real(1)})), 7.0);
    // Row-major: (1, 1) is cell 1 + 1 * 3.
    int32_t used = 0;
    EXPECT_EQ(DsGrid_GetPool(&used)[grid]->cells[4].val, 7.0);
}

TEST_F(GridBuiltins, StoringAnArrayMakesTheGridsProxyOnce) {
    const int32_t grid = NewGrid(2, 2);
    int32_t used = 0;
    // The grid object is looked up once and kept, so its proxy field can be compared before and
    // after each store.
    CDS_Grid* g = DsGrid_GetPool(&used)[grid];
    CallDs("ds_grid_set", {G(grid), Real(0), Real(0), Real(1)});
    EXPECT_EQ(g->proxy, nullptr) << "a number needs no proxy";
    TestArray first, second;
    // The first array stored makes the proxy. The number that was in this cell did not.
    CallDs("ds_grid_set", {G(grid), Real(0), Real(0), first.Value()});
    DS_GCProxy* proxy = g->proxy;
    ASSERT_NE(proxy, nullptr);
    // The second array goes to another cell and through another builtin, and the grid must keep
    // the proxy it has instead of making a second one.
    CallDs("ds_grid_set_pre", {G(grid), Real(1), Real(0), second.Value()});
    EXPECT_EQ(g->proxy, proxy);
    RValue back = CallDs("ds_grid_get", {G(grid), Real(0), Real(0)});
    EXPECT_EQ(RValue_Kind(&back), VALUE_ARRAY);
    // The pointers are compared: reading the cell gives the very array that was stored, not a
    // duplicate of it.
    EXPECT_EQ(back.pArray, first.Get());
    RValue_Destroy(&back);
    // Overwrites every cell with 0 while both arrays are still in scope, so the grid no longer
    // refers to them when the test ends.
    CallDs("ds_grid_clear", {G(grid), Real(0)});
}

TEST_F(GridBuiltins, AHugeResizeGetsTheGridsErrorAndKeepsTheGrid) {
    const int32_t grid = NewGrid(2, 2);
    CallDs("ds_grid_set", {G(grid), Real(1), Real(1), Real(3)});
    // 100000 x 100000 is 10,000,000,000 cells, more than a 32-bit count can hold. The check only
    // asks that some script error is raised and does not pin its text.
    EXPECT_NE(CaptureScriptError([&] { CallDs("ds_grid_resize", {G(grid), Real(100000), Real(100000)}); }),
              std::nullopt);
    // Width and contents are both read, as a resize that failed halfway could have changed one and
    // not the other.
    EXPECT_EQ(Num(CallDs("ds_grid_width", {G(grid)})), 2.0);
    EXPECT_EQ(Num(CallDs("ds_grid_get", {G(grid), Real(1), Real(1)})), 3.0);
    // An ordinary resize still works after the refused one, growing the width to 3 while shrinking
    // the height to 1.
    CallDs("ds_grid_resize", {G(grid), Real(3), Real(1)});
    EXPECT_EQ(Num(CallDs("ds_grid_width", {G(grid)})), 3.0);
    EXPECT_EQ(Num(CallDs("ds_grid_height", {G(grid)})), 1.0);
}

// Each operation on a 3 x 3 grid of zeros, then the statistic or search that shows its effect.
TEST_F(GridBuiltins, RegionDiskAndCellOperations) {
    // Some sums worked out: setting the region (0, 0) to (1, 1) to 2 fills 4 cells, giving 8.
    // Adding 3 to a 2 x 2 region of a grid of ones gives 9 + 12 = 21; its corners are given in
    // reverse and must still work. A disk of radius 1 around the centre covers 5 cells, so setting
    // them to 4 gives 20.
    const struct {
        const char* op;
        std::vector<double> opArgs; // after the handle
        const char* query;
        // Also after the handle. Region queries take two corners and disk queries a centre and a
        // radius, and searches add the value looked for. With radius 1 around (1, 1), cell (1, 0)
        // lies exactly on the edge and counts as inside; with radius 0 only the centre does.
        std::vector<double> queryArgs;
        double expected;
    } cases[] = {
        {"ds_grid_set_region", {0, 0, 1, 1, 2}, "ds_grid_get_sum", {0, 0, 2, 2}, 8},
        {"ds_grid_add_region", {2, 2, 1, 1, 3}, "ds_grid_get_sum", {0, 0, 2, 2}, 21},
        {"ds_grid_multiply_region", {0, 0, 2, 2, 5}, "ds_grid_get_sum", {0, 0, 2, 2}, 0},
        {"ds_grid_set_disk", {1, 1, 1, 4}, "ds_grid_get_sum", {0, 0, 2, 2}, 20},
        {"ds_grid_add_disk", {0, 0, 0, 6}, "ds_grid_get_max", {0, 0, 2, 2}, 7},
        {"ds_grid_multiply_disk", {1, 1, 0, 3}, "ds_grid_get_min", {0, 0, 2, 2}, 0},
        {"ds_grid_add", {2, 0, 9}, "ds_grid_get_mean", {2, 0, 2, 0}, 9},
        {"ds_grid_multiply", {2, 0, 2}, "ds_grid_value_x", {0, 0, 2, 2, 18}, 2},
        {"ds_grid_set", {1, 2, 4}, "ds_grid_value_y", {0, 0, 2, 2, 4}, 2},
        {"ds_grid_set", {1, 2, 4}, "ds_grid_value_exists", {0, 0, 2, 2, 4}, 1},
        {"ds_grid_set", {1, 1, 4}, "ds_grid_get_disk_sum", {1, 1, 0}, 4},
        {"ds_grid_set", {1, 1, 4}, "ds_grid_get_disk_max", {1, 1, 1}, 4},
        {"ds_grid_set", {1, 1, -4}, "ds_grid_get_disk_min", {1, 1, 1}, -4},
        {"ds_grid_set", {1, 1, 5}, "ds_grid_get_disk_mean", {1, 1, 0}, 5},
        {"ds_grid_set", {1, 0, 3}, "ds_grid_value_disk_exists", {1, 1, 1, 3}, 1},
        {"ds_grid_set", {1, 0, 3}, "ds_grid_value_disk_x", {1, 1, 1, 3}, 1},
        {"ds_grid_set", {1, 0, 3}, "ds_grid_value_disk_y", {1, 1, 1, 3}, 0},
    };
    for (const auto& c : cases) {
        const int32_t grid = NewGrid(3, 3);
        std::vector<RValue> opArgs = {G(grid)};
        for (double d : c.opArgs) opArgs.push_back(Real(d));
        if (std::string(c.op) == "ds_grid_add_region" || std::string(c.op) == "ds_grid_add_disk") {
            // Build on a known base so that the sum shows the added values.
            CallDs("ds_grid_clear", {G(grid), Real(1)});
        }
        if (std::string(c.op) == "ds_grid_multiply_disk") CallDs("ds_grid_clear", {G(grid), Real(0)});
        // Multiplying a zero would show nothing, so the cell starts at 9. Times 2 it becomes 18,
        // which the search finds at x = 2.
        if (std::string(c.op) == "ds_grid_multiply") CallDs("ds_grid_set", {G(grid), Real(2), Real(0), Real(9)});
        CallDs(c.op, opArgs);
        std::vector<RValue> queryArgs = {G(grid)};
        for (double d : c.queryArgs) queryArgs.push_back(Real(d));
        EXPECT_EQ(Num(CallDs(c.query, queryArgs)), c.expected) << c.op << " then " << c.query;
        // Each case destroys its own grid, so every operation starts from a new one and nothing
        // carries over.
        CallDs("ds_grid_destroy", {G(grid)});
    }
}

TEST_F(GridBuiltins, GridRegionOperationsReadTheSourceGrid) {
    const int32_t source = NewGrid(2, 2);
    // Every source cell is 2 and every target cell 3, so the three operations leave different
    // sums.
    CallDs("ds_grid_clear", {G(source), Real(2)});
    // Four of the nine cells are touched and five stay at 3, which is 15. Setting gives 15 + 4 * 2
    // = 23, adding 15 + 4 * 5 = 35 and multiplying 15 + 4 * 6 = 39.
    const struct {
        const char* op;
        double expectedSum;
    } cases[] = {{"ds_grid_set_grid_region", 23}, {"ds_grid_add_grid_region", 35}, {"ds_grid_multiply_grid_region", 39}};
    for (const auto& c : cases) {
        const int32_t grid = NewGrid(3, 3);
        CallDs("ds_grid_clear", {G(grid), Real(3)});
        // The first four numbers are the source corners (0, 0) and (1, 1), the last two the target
        // position. The block lands on (1, 1) to (2, 2), which just fits a 3 x 3 grid.
        CallDs(c.op, {G(grid), G(source), Real(0), Real(0), Real(1), Real(1), Real(1), Real(1)});
        EXPECT_EQ(Num(CallDs("ds_grid_get_sum", {G(grid), Real(0), Real(0), Real(2), Real(2)})), c.expectedSum) << c.op;
        CallDs("ds_grid_destroy", {G(grid)});
    }
}

TEST_F(GridBuiltins, CopySortAndShuffle) {
    const int32_t grid = NewGrid(2, 3);
    for (int32_t y = 0; y < 3; ++y) {
        // Column 0 becomes 3, 2, 1 from the top and column 1 becomes 30, 20, 10, so each row keeps
        // a ratio of ten that shows whether its cells stayed together.
        CallDs("ds_grid_set", {G(grid), Real(0), Real(y), Real(3 - y)});
        CallDs("ds_grid_set", {G(grid), Real(1), Real(y), Real(10 * (3 - y))});
    }
    // Sorts by column 0, ascending. Whole rows must move: the loop below also checks column 1,
    // which would still read 30, 20, 10 if only the key column were sorted.
    CallDs("ds_grid_sort", {G(grid), Real(0), Bool(true)});
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(Num(CallDs("ds_grid_get", {G(grid), Real(0), Real(y)})), y + 1.0);
        EXPECT_EQ(Num(CallDs("ds_grid_get", {G(grid), Real(1), Real(y)})), 10.0 * (y + 1));
    }
    // Now descending by column 1, so the row of 30 comes first and brings its 3 in column 0 along.
    CallDs("ds_grid_sort", {G(grid), Real(1), Bool(false)});
    EXPECT_EQ(Num(CallDs("ds_grid_get", {G(grid), Real(0), Real(0)})), 3.0);
    const int32_t copy = NewGrid(1, 1);
    // The copy is taken before the shuffle, which makes it the record of the sorted order. Its
    // target starts as 1 x 1 and must take on the size of the source.
    CallDs("ds_grid_copy", {G(copy), G(grid)});
    CallDs("ds_grid_shuffle", {G(grid)});
    // The order after a shuffle is not predictable, but the sum is: 1 + 2 + 3 + 10 + 20 + 30 = 66
    // shows that no cell was lost or doubled.
    EXPECT_EQ(Num(CallDs("ds_grid_get_sum", {G(grid), Real(0), Real(0), Real(1), Real(2)})), 66.0);
    EXPECT_EQ(Num(CallDs("ds_grid_height", {G(copy)})), 3.0);
    EXPECT_EQ(Num(CallDs("ds_grid_get", {G(copy), Real(1), Real(0)})), 30.0);
}

} // namespace

} // namespace function_ds_containers_test
