// The data-structure builtins' handles: registration order, handle errors, creation and destruction,
// ds_exists, the precision, and release mode's grid accessors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Runner/Runner.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/DsBuiltins.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_data_structures_test {

namespace {

using Handles = DsBuiltinsTest;

// One expected table row. The registration test compares the rows with the real table position by
// position, so a builtin added in the middle shifts the index of all that follow it.
struct Registered {
    const char* name;
    // Compared as it stands: -1 is the count registered for builtins such as ds_list_add that have
    // no fixed number of arguments.
    int32_t argCount;
};

// Compiled code calls builtins by index: the order and the counts are an interface.
constexpr Registered kFamily[] = {
    {"ds_set_precision", 1}, {"ds_exists", 2},
    {"ds_stack_create", 0}, {"ds_stack_destroy", 1}, {"ds_stack_clear", 1}, {"ds_stack_copy", 2},
    {"ds_stack_size", 1}, {"ds_stack_empty", 1}, {"ds_stack_push", -1}, {"ds_stack_pop", 1},
    {"ds_stack_top", 1}, {"ds_stack_write", 1}, {"ds_stack_read", 2},
    {"ds_queue_create", 0}, {"ds_queue_destroy", 1}, {"ds_queue_clear", 1}, {"ds_queue_copy", 2},
    {"ds_queue_size", 1}, {"ds_queue_empty", 1}, {"ds_queue_enqueue", -1}, {"ds_queue_dequeue", 1},
    {"ds_queue_head", 1}, {"ds_queue_tail", 1}, {"ds_queue_write", 1}, {"ds_queue_read", 2},
    {"ds_list_create", 0}, {"ds_list_destroy", 1}, {"ds_list_clear", 1}, {"ds_list_copy", 2},
    {"ds_list_size", 1}, {"ds_list_empty", 1}, {"ds_list_add", -1}, {"ds_list_insert", 3},
    {"ds_list_replace", 3}, {"ds_list_delete", 2}, {"ds_list_find_index", 2}, {"ds_list_find_value", 2},
    {"ds_list_is_map", 2}, {"ds_list_is_list", 2}, {"ds_list_mark_as_list", 2}, {"ds_list_mark_as_map", 2},
    {"ds_list_sort", 2}, {"ds_list_shuffle", 1}, {"ds_list_write", 1}, {"ds_list_read", 2},
    {"ds_list_set", 3}, {"ds_list_set_post", 3}, {"ds_list_set_pre", 3},
    {"ds_map_create", 0}, {"ds_map_destroy", 1}, {"ds_map_clear", 1}, {"ds_map_copy", 2},
    {"ds_map_size", 1}, {"ds_map_empty", 1}, {"ds_map_add", 3}, {"ds_map_set", 3},
    {"ds_map_set_pre", 3}, {"ds_map_set_post", 3}, {"ds_map_add_list", 3}, {"ds_map_add_map", 3},
    {"ds_map_replace", 3}, {"ds_map_replace_list", 3}, {"ds_map_replace_map", 3}, {"ds_map_delete", 2},
    {"ds_map_exists", 2}, {"ds_map_keys_to_array", -1}, {"ds_map_values_to_array", -1},
    {"ds_map_find_value", 2}, {"ds_map_is_map", 2}, {"ds_map_is_list", 2}, {"ds_map_find_previous", 2},
    {"ds_map_find_next", 2}, {"ds_map_find_first", 1}, {"ds_map_find_last", 1}, {"ds_map_write", 1},
    {"ds_map_read", 2}, {"ds_map_secure_save", 2}, {"ds_map_secure_load", 1},
    {"ds_map_secure_load_buffer", 1}, {"ds_map_secure_save_buffer", 2},
    {"ds_priority_create", 0}, {"ds_priority_destroy", 1}, {"ds_priority_clear", 1}, {"ds_priority_copy", 2},
    {"ds_priority_size", 1}, {"ds_priority_empty", 1}, {"ds_priority_add", 3},
    {"ds_priority_change_priority", 3}, {"ds_priority_find_priority", 2}, {"ds_priority_delete_value", 2},
    {"ds_priority_delete_min", 1}, {"ds_priority_find_min", 1}, {"ds_priority_delete_max", 1},
    {"ds_priority_find_max", 1}, {"ds_priority_write", 1}, {"ds_priority_read", 2},
    {"ds_grid_create", 2}, {"ds_grid_destroy", 1}, {"ds_grid_copy", 2}, {"ds_grid_resize", 3},
    {"ds_grid_width", 1}, {"ds_grid_height", 1}, {"ds_grid_clear", 2}, {"ds_grid_set", 4},
    {"ds_grid_set_pre", 4}, {"ds_grid_set_post", 4}, {"ds_grid_add", 4}, {"ds_grid_multiply", 4},
    {"ds_grid_set_region", 6}, {"ds_grid_add_region", 6}, {"ds_grid_multiply_region", 6},
    {"ds_grid_set_disk", 5}, {"ds_grid_add_disk", 5}, {"ds_grid_multiply_disk", 5},
    {"ds_grid_set_grid_region", 8}, {"ds_grid_add_grid_region", 8}, {"ds_grid_multiply_grid_region", 8},
    {"ds_grid_get", 3}, {"ds_grid_get_sum", 5}, {"ds_grid_get_max", 5}, {"ds_grid_get_min", 5},
    {"ds_grid_get_mean", 5}, {"ds_grid_get_disk_sum", 4}, {"ds_grid_get_disk_max", 4},
    {"ds_grid_get_disk_min", 4}, {"ds_grid_get_disk_mean", 4}, {"ds_grid_value_exists", 6},
    {"ds_grid_value_x", 6}, {"ds_grid_value_y", 6}, {"ds_grid_value_disk_exists", 5},
    {"ds_grid_value_disk_x", 5}, {"ds_grid_value_disk_y", 5}, {"ds_grid_shuffle", 1}, {"ds_grid_write", 1},
    {"ds_grid_read", 2}, {"ds_grid_sort", 3},
    {"ds_grid_to_mp_grid", -1},
};

// Measures from the table's count before the call, so entries registered earlier do not matter.
// The entries added here stay in the global table after the test.
TEST(DsRegistration, RegistersTheFamilyInOrderWithItsCounts) {
    // A fatal check, since the loop below reads 137 rows of kFamily and a shorter list would be
    // read past its end.
    ASSERT_EQ(std::size(kFamily), 137u);
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Data_Structures_Register();
    // Also fatal: with fewer entries registered, the loop would look at slots that this call did
    // not fill.
    ASSERT_EQ(g_BuiltinFunctionTable.m_count - first, 137);
    for (int32_t i = 0; i < 137; ++i) {
        const BuiltinFunctionEntry& entry = g_BuiltinFunctionTable.m_entries[first + i];
        // Compares the characters, because the two names are separate string literals and their
        // addresses need not match.
        EXPECT_STREQ(entry.m_name, kFamily[i].name) << "at " << i;
        EXPECT_EQ(entry.m_argCount, kFamily[i].argCount) << kFamily[i].name;
        EXPECT_NE(entry.m_function, nullptr) << kFamily[i].name;
    }
}

// Gives the bare index rather than the reference, so a test can pass it on either as a Ref of a
// chosen kind or as a plain number.
int32_t NewList() {
    return TakeHandle(CallDs("ds_list_create", {}), REFTYPE_DS_LIST);
}
int32_t NewMap() {
    return TakeHandle(CallDs("ds_map_create", {}), REFTYPE_DS_MAP);
}

// Each kind has its own numbering, so each starts again at 0 here although the kinds before it
// left structures behind. The test counts on all five pools being empty when it starts.
TEST_F(Handles, CreateGivesTheLowestFreeIndexOfItsKind) {
    const struct {
        const char* create;
        const char* destroy;
        int32_t refType;
    } kinds[] = {
        {"ds_list_create", "ds_list_destroy", REFTYPE_DS_LIST},
        {"ds_map_create", "ds_map_destroy", REFTYPE_DS_MAP},
        {"ds_stack_create", "ds_stack_destroy", REFTYPE_DS_STACK},
        {"ds_queue_create", "ds_queue_destroy", REFTYPE_DS_QUEUE},
        {"ds_priority_create", "ds_priority_destroy", REFTYPE_DS_PRIORITY},
    };
    for (const auto& kind : kinds) {
        int32_t made[3];
        for (int32_t& index : made) index = TakeHandle(CallDs(kind.create, {}), kind.refType);
        EXPECT_EQ(made[0], 0) << kind.create;
        EXPECT_EQ(made[1], 1) << kind.create;
        EXPECT_EQ(made[2], 2) << kind.create;
        // Frees the middle one of three: a pool that only appended would give 3 next, while taking
        // the lowest free slot gives 1.
        CallDs(kind.destroy, {Ref(kind.refType, made[1])});
        EXPECT_EQ(TakeHandle(CallDs(kind.create, {}), kind.refType), 1) << kind.create;
    }
}

// Lists and maps differ here from the other kinds, whose second destruction raises an error, as
// the next test shows.
TEST_F(Handles, DestroyingAListOrMapTwiceIsSilent) {
    const int32_t list = NewList();
    const int32_t map = NewMap();
    // The first pass destroys live structures, the second meets the freed slots; neither may
    // raise.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(CaptureScriptError([&] { CallDs("ds_list_destroy", {Ref(REFTYPE_DS_LIST, list)}); }), std::nullopt);
        EXPECT_EQ(CaptureScriptError([&] { CallDs("ds_map_destroy", {Ref(REFTYPE_DS_MAP, map)}); }), std::nullopt);
    }
    // The silence must not come from the structures having survived: both lookups have to find the
    // slots empty.
    EXPECT_EQ(DsList_Find(list), nullptr);
    EXPECT_EQ(DsMap_Get(map), nullptr);
}

// The second destruction must name the builtin, the argument, the kind, the requested index and
// the pool's used count in its message.
TEST_F(Handles, DestroyingAnyOtherKindTwiceRaisesTheInvalidReference) {
    const struct {
        const char* create;
        const char* destroy;
        int32_t refType;
        const char* typeName;
    } kinds[] = {
        {"ds_stack_create", "ds_stack_destroy", REFTYPE_DS_STACK, "ds_stack"},
        {"ds_queue_create", "ds_queue_destroy", REFTYPE_DS_QUEUE, "ds_queue"},
        {"ds_priority_create", "ds_priority_destroy", REFTYPE_DS_PRIORITY, "ds_priority"},
    };
    for (const auto& kind : kinds) {
        const int32_t index = TakeHandle(CallDs(kind.create, {}), kind.refType);
        // The expected message has "requested 0" written into it, so another index would make the
        // comparison below meaningless.
        ASSERT_EQ(index, 0);
        CallDs(kind.destroy, {Ref(kind.refType, index)});
        // Read after the first destruction, because the message reports the used count that the
        // second call sees. Asking the pool avoids assuming whether freeing a slot lowers that
        // count.
        int32_t used = 0;
        if (kind.refType == REFTYPE_DS_STACK) DsStack_GetPool(&used);
        if (kind.refType == REFTYPE_DS_QUEUE) DsQueue_GetPool(&used);
        if (kind.refType == REFTYPE_DS_PRIORITY) DsPriority_GetPool(&used);
        EXPECT_EQ(CaptureScriptError([&] { CallDs(kind.destroy, {Ref(kind.refType, index)}); }),
                  std::string(kind.destroy) + " argument 1 invalid reference to (" + kind.typeName +
                      ") - requested 0 max is " + std::to_string(used));
    }
    // Grids stand apart from the loop because their create builtin needs a width and a height. The
    // handle is kept as the value the builtin wrote and is passed back unchanged to both destroy
    // calls.
    RValue grid;
    RValue_SetUndefined(&grid);
    CallDsInto(&grid, "ds_grid_create", {Real(2), Real(2)});
    CallDs("ds_grid_destroy", {grid});
    int32_t used = 0;
    DsGrid_GetPool(&used);
    EXPECT_EQ(CaptureScriptError([&] { CallDs("ds_grid_destroy", {grid}); }),
              "ds_grid_destroy argument 1 invalid reference to (ds_grid) - requested 0 max is " + std::to_string(used));
}

// Two stages are told apart by their messages: a value of the wrong kind is an "incorrect type",
// while a number or a map reference is taken as an index and can only be an "invalid reference".
TEST_F(Handles, ArgumentsOfTheWrongKindAreRefusedAndNumbersAreIndices) {
    const int32_t list = NewList();
    const int32_t map = NewMap();
    TestObject strukt;
    // Fetched before the table is built, since the expected texts contain it. As an index it is
    // also the first one past the used slots, which makes it the upper boundary case.
    int32_t mapsUsed = 0;
    DsMap_GetPool(&mapsUsed);
    // The list and the map are the first of their kinds and so share index 0. The first row can
    // therefore be refused only for the kind in the reference, not for a missing map. The last
    // three rows name the same map as a reference, a real and a 64-bit integer.
    const struct {
        RValue handle;
        std::optional<std::string> error;
    } cases[] = {
        {Ref(REFTYPE_DS_LIST, list), "ds_map_size argument 1 incorrect type (ds_list) expecting a ds_map"},
        {Undefined(), "ds_map_size argument 1 incorrect type (undefined) expecting a ds_map"},
        {strukt.Value(), "ds_map_size argument 1 incorrect type (struct) expecting a ds_map"},
        {Real(-1), "ds_map_size argument 1 invalid reference to (ds_map) - requested -1 max is " +
                       std::to_string(mapsUsed)},
        {Real(mapsUsed), "ds_map_size argument 1 invalid reference to (ds_map) - requested " +
                             std::to_string(mapsUsed) + " max is " + std::to_string(mapsUsed)},
        {Ref(REFTYPE_DS_MAP, map), std::nullopt},
        {Real(map), std::nullopt},
        {Int64(map), std::nullopt},
    };
    for (const auto& c : cases) {
        // Holds a defined value from the start, because a call that raises may leave no result to
        // assign.
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_EQ(CaptureScriptError([&] { result = CallDs("ds_map_size", {c.handle}); }), c.error)
            << RValue_KindName(&c.handle);
        // Only accepted handles have a size to read, and the new map holds no entries, so it is 0.
        if (!c.error) {
            EXPECT_EQ(TakeReal(result), 0.0);
        }
    }
}

// An index can lie within the used range and still name nothing. The error is then the same as for
// an index past the end.
TEST_F(Handles, AFreeSlotBelowTheUsedCountIsRefused) {
    const int32_t first = NewList();
    // This second list stays alive behind the first, which keeps slot 0 inside the used range once
    // the first is destroyed.
    NewList();
    CallDs("ds_list_destroy", {Ref(REFTYPE_DS_LIST, first)});
    int32_t used = 0;
    DsList_GetPool(&used);
    EXPECT_EQ(CaptureScriptError([&] { CallDs("ds_list_add", {Ref(REFTYPE_DS_LIST, first), Real(1)}); }),
              "ds_list_add argument 1 invalid reference to (ds_list) - requested " + std::to_string(first) +
                  " max is " + std::to_string(used));
    EXPECT_EQ(DsList_Find(first), nullptr) << "no slot is touched";
}

// Unlike the other builtins, ds_exists must answer false for a bad value or a bad type instead of
// raising.
TEST_F(Handles, ExistsAnswersWithoutRaising) {
    const int32_t list = NewList();
    const int32_t map = NewMap();
    // Both indices must be 0 for the table to prove anything: a list reference asked about as a
    // map then fails on its kind, although a map with that index does exist.
    ASSERT_EQ(list, 0);
    ASSERT_EQ(map, 0);
    TestObject strukt;
    // Type 1 asks about maps and type 2 about lists. A plain number carries no kind, so Real(0) is
    // true for type 1 but false for type 3, of which nothing was created. Type 7 and an undefined
    // type match no kind.
    const struct {
        RValue value;
        RValue type;
        bool exists;
    } cases[] = {
        {Real(5), Real(1), false},
        {Ref(REFTYPE_DS_LIST, 0), Real(1), false},
        {Undefined(), Real(1), false},
        {Real(0), Real(7), false},
        {Real(0), Real(1), true},
        {Ref(REFTYPE_DS_MAP, 0), Real(1), true},
        {Ref(REFTYPE_DS_LIST, 0), Real(2), true},
        {Real(0), Real(3), false},
        {Real(-1), Real(2), false},
        {strukt.Value(), Real(1), false},
        {Real(0), Undefined(), false},
    };
    for (const auto& c : cases) {
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_EQ(CaptureScriptError([&] { result = CallDs("ds_exists", {c.value, c.type}); }), std::nullopt);
        // The answer has to be a real boolean value, not a number that happens to be 0 or 1.
        EXPECT_EQ(RValue_Kind(&result), VALUE_BOOL);
        EXPECT_EQ(result.val, c.exists ? 1.0 : 0.0) << RValue_KindName(&c.value) << " type " << c.type.val;
        RValue_Destroy(&result);
    }
    // Map 0 exists, so converting this text to a number would wrongly give true.
    RValue text = Str("0");
    RValue result = CallDs("ds_exists", {text, Real(1)});
    EXPECT_EQ(result.val, 0.0) << "a string names nothing";
}

TEST_F(Handles, GridCreateRefusesANegativeSizeAndGivesHandleMinusOne) {
    // The builtin writes into this value directly, so what it left there can still be looked at
    // after the error.
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_EQ(CaptureScriptError([&] { CallDsInto(&result, "ds_grid_create", {Real(-1), Real(4)}); }),
              "ds_grid_create :: invalid ds_grid size (-1, 4)");
    EXPECT_EQ(RValue_Kind(&result), VALUE_REF);
    // The lower 32 bits, FFFFFFFF, are the index -1. Comparing all 64 bits also fixes the upper
    // half, so a plain number -1 would not pass.
    EXPECT_EQ(uint64_t(result.v64), 0x02000004FFFFFFFFull);

    // Zero is the smallest size allowed: a 0 by 0 grid gets an ordinary handle and reports both
    // sizes as 0.
    const int32_t empty = TakeHandle(CallDs("ds_grid_create", {Real(0), Real(0)}), REFTYPE_DS_GRID);
    ASSERT_GE(empty, 0);
    EXPECT_EQ(TakeReal(CallDs("ds_grid_width", {Ref(REFTYPE_DS_GRID, empty)})), 0.0);
    EXPECT_EQ(TakeReal(CallDs("ds_grid_height", {Ref(REFTYPE_DS_GRID, empty)})), 0.0);
}

// The builtin is registered with no arguments but still reads one when it is passed. Without it
// the table gets 256 buckets, and zero or a negative count is raised to 1.
TEST_F(Handles, MapCreateTakesABucketCount) {
    const struct {
        std::vector<double> args;
        int32_t buckets;
    } cases[] = {{{}, 256}, {{8}, 8}, {{0}, 1}, {{-5}, 1}};
    for (const auto& c : cases) {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Real(d));
        const int32_t index = TakeHandle(CallDs("ds_map_create", args), REFTYPE_DS_MAP);
        ASSERT_NE(DsMap_Get(index), nullptr);
        // The mask is one less than the bucket count, so a mask of 7 means 8 buckets and a mask of
        // 0 means 1.
        EXPECT_EQ(DsMap_Get(index)->table->Mask() + 1, c.buckets);
    }
}

// The sign is dropped on storing. A negative tolerance would make every comparison fail, since no
// distance is below it.
TEST_F(Handles, PrecisionIsStoredAsItsSize) {
    CallDs("ds_set_precision", {Real(-0.5)});
    EXPECT_EQ(DS_GetPrecision(), 0.5);
    const int32_t list = NewList();
    CallDs("ds_list_add", {Ref(REFTYPE_DS_LIST, list), Real(1)});
    // 1.4 is 0.4 away from the stored 1, which is within 0.5, so the search gives position 0
    // rather than a miss.
    EXPECT_EQ(TakeReal(CallDs("ds_list_find_index", {Ref(REFTYPE_DS_LIST, list), Real(1.4)})), 0.0);
}

// Cells of the data grid that hold 0 leave the motion cell at 0, and the cell set to 1 becomes -1.
TEST_F(Handles, DsGridToMpGridFillsTheMotionGridAndRefusesAStructureOfAnotherKind) {
    // Two columns and one row, the same shape as the data grid created next, so the cells
    // correspond one to one.
    const int32_t grid = MPGrid_Create(0, 0, 2, 1, 8, 8);
    const int32_t ds = TakeHandle(CallDs("ds_grid_create", {Real(2), Real(1)}), REFTYPE_DS_GRID);
    CallDs("ds_grid_set", {Ref(REFTYPE_DS_GRID, ds), Real(1), Real(0), Real(1)});
    CallDs("ds_grid_to_mp_grid", {Ref(REFTYPE_DS_GRID, ds), Real(grid)});
    EXPECT_EQ(MPGrid_GetCell(grid, 0, 0), 0);
    EXPECT_EQ(MPGrid_GetCell(grid, 1, 0), -1);
    const int32_t list = NewList();
    // The source is checked by kind: a list is refused even though its index 0 is also the index
    // of a live grid.
    EXPECT_EQ(CaptureScriptError([&] {
                  CallDs("ds_grid_to_mp_grid", {Ref(REFTYPE_DS_LIST, list), Real(grid)});
              }),
              std::string("ds_grid_to_mp_grid :: Invalid source or destination grid"));
    EXPECT_EQ(CaptureScriptError([&] {
                  // Now the source is good and the destination is an index this test did not
                  // create; the message is the same for both sides.
                  CallDs("ds_grid_to_mp_grid", {Ref(REFTYPE_DS_GRID, ds), Real(grid + 1)});
              }),
              std::string("ds_grid_to_mp_grid :: Invalid source or destination grid"));
    // Neither refused call may have altered the cell that the good call filled.
    EXPECT_EQ(MPGrid_GetCell(grid, 1, 0), -1);
    // Motion grids are kept globally, so they are released here to keep them from reaching later
    // tests.
    MPGrid_FreeAll();
}

// Map builtins work under the shared lock, and one that raises must still give it back. Otherwise
// the next thread to use a structure would wait forever.
TEST_F(Handles, AMapErrorLeavesTheLockFreeForOtherThreads) {
    EXPECT_NE(CaptureScriptError([] { CallDs("ds_map_size", {Undefined()}); }), std::nullopt);
    // A second way to fail: the first call has a value of the wrong kind, this one an index out of
    // range.
    EXPECT_NE(CaptureScriptError([] { CallDs("ds_map_keys_to_array", {Real(-3)}); }), std::nullopt);
    // Atomic because one thread writes it while the other polls it.
    std::atomic<bool> taken{false};
    // The lock has to be tried from another thread, since a lock that its holder may take again
    // would look free from this one.
    std::thread other([&] {
        DsMutex_Lock();
        taken = true;
        DsMutex_Unlock();
    });
    // Waits at most 500 times 10 ms, about five seconds, and stops as soon as the other thread has
    // had the lock.
    for (int i = 0; i < 500 && !taken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The verdict is saved before the loop below, which ends only once taken is true and would
    // hide a failure.
    const bool tookIt = taken;
    // A lock left held by this thread is given back so that the other thread can end.
    while (!taken) {
        // Repeated, because the two failed calls may each have left a hold and one unlock gives
        // back only one.
        DsMutex_Unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Must come before the test ends: destroying a thread that can still be joined terminates the
    // program.
    other.join();
    EXPECT_TRUE(tookIt);
}

// ---- release mode ----

TEST_F(Handles, ReleaseModeSilencesTheGridAccessorsAndKeepsThemInBounds) {
    const int32_t grid = TakeHandle(CallDs("ds_grid_create", {Real(3), Real(2)}), REFTYPE_DS_GRID);
    // Collects what is written to the main console from here on, so one recording covers both the
    // silent and the reporting half.
    RecordingSlot console(g_MainConsole);
    SetReleaseMode(true);
    EXPECT_EQ(DsGrid_ChecksOn, 0);
    // The rows are 0 and 1, so row 2 is the first one outside.
    RValue got = CallDs("ds_grid_get", {Ref(REFTYPE_DS_GRID, grid), Real(0), Real(2)});
    EXPECT_EQ(RValue_Kind(&got), VALUE_UNDEFINED);
    CallDs("ds_grid_set", {Ref(REFTYPE_DS_GRID, grid), Real(3), Real(0), Real(9)});
    CallDs("ds_grid_set", {Ref(REFTYPE_DS_GRID, grid), Real(-1), Real(1), Real(9)});
    EXPECT_EQ(console.Text(), "");
    // Sums the whole grid, because a missing bounds check could hit a valid cell. In a row-by-row
    // layout, [3,0] would land on [0,1] and [-1,1] on [2,0].
    EXPECT_EQ(TakeReal(CallDs("ds_grid_get_sum", {Ref(REFTYPE_DS_GRID, grid), Real(0), Real(0), Real(2), Real(1)})),
              0.0)
        << "nothing was written outside or inside";
    // Release mode drops the reports, not the work: the last valid cell can still be written and
    // read.
    CallDs("ds_grid_set", {Ref(REFTYPE_DS_GRID, grid), Real(2), Real(1), Real(4)});
    EXPECT_EQ(TakeReal(CallDs("ds_grid_get", {Ref(REFTYPE_DS_GRID, grid), Real(2), Real(1)})), 4.0);

    // The mode is global, so it is switched back here, which also lets the same read be tried with
    // checks on.
    SetReleaseMode(false);
    EXPECT_EQ(DsGrid_ChecksOn, 1);
    RValue again = CallDs("ds_grid_get", {Ref(REFTYPE_DS_GRID, grid), Real(0), Real(2)});
    EXPECT_EQ(RValue_Kind(&again), VALUE_UNDEFINED);
    // The whole recording is this single line, which proves that the calls in release mode wrote
    // nothing.
    EXPECT_EQ(console.Text(), "Grid " + std::to_string(grid) + ", index out of bounds reading [0,2] - size is [3,2]\n");
}

// These accessors take a bare index and coordinates. With checks on, a missing grid raises an
// error, while a bad cell is only reported on the console.
TEST_F(Handles, DirectGridAccessChecksOnlyWhileChecksAreOn) {
    const int32_t grid = TakeHandle(CallDs("ds_grid_create", {Real(2), Real(2)}), REFTYPE_DS_GRID);
    int32_t used = 0;
    DsGrid_GetPool(&used);
    RValue five = Real(5);
    DsGrid_SetDirect(grid, 1, 1, &five);
    // Starts as -1 so that a read which writes nothing cannot pass for a result.
    RValue out = Real(-1);
    DsGrid_GetDirect(&out, grid, 1, 1);
    EXPECT_EQ(TakeReal(out), 5.0);

    RValue missing = Real(-1);
    // The used count is the first index past the pool. Besides raising, the call must replace the
    // -1 with undefined.
    EXPECT_EQ(CaptureScriptError([&] { DsGrid_GetDirect(&missing, used, 0, 0); }),
              "Data structure with index does not exist.");
    EXPECT_EQ(RValue_Kind(&missing), VALUE_UNDEFINED);
    EXPECT_EQ(CaptureScriptError([&] { DsGrid_SetDirect(-1, 0, 0, &five); }),
              "Data structure with index does not exist.");
    {
        // Confined to its own block so that this recording ends before the next one, which has to
        // start empty.
        RecordingSlot console(g_MainConsole);
        DsGrid_SetDirect(grid, 2, 0, &five);
        EXPECT_EQ(console.Text(),
                  "Grid " + std::to_string(grid) + ", index out of bounds writing [2,0] - size is [2,2]\n");
    }

    SetReleaseMode(true);
    RecordingSlot console(g_MainConsole);
    RValue silent = Real(-1);
    // The same missing grid as above: without checks there is no error, but the result is still
    // set to undefined.
    EXPECT_EQ(CaptureScriptError([&] { DsGrid_GetDirect(&silent, used, 0, 0); }), std::nullopt);
    EXPECT_EQ(RValue_Kind(&silent), VALUE_UNDEFINED);
    EXPECT_EQ(CaptureScriptError([&] { DsGrid_SetDirect(grid, 5, 5, &five); }), std::nullopt);
    DsGrid_GetDirect(&silent, grid, 0, -3);
    EXPECT_EQ(RValue_Kind(&silent), VALUE_UNDEFINED);
    // Covers the missing grid, the write to [5,5] and the read at row -3 together.
    EXPECT_EQ(console.Text(), "");
}

} // namespace

} // namespace function_data_structures_test
