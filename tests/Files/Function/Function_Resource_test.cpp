// The Resource family's registration as a whole: its size and ends, names entered once, and the two
// spellings of the room background colour stub.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/ValueMakers.h"

namespace function_resource_test {

// The index of the entry of that name from first on, -1 when none.
int32_t IndexFrom(int32_t first, const char* name) {
    // Searching from first skips rows that an earlier registration left in the shared table; a
    // match there would be an entry of another block.
    for (int32_t i = first; i < g_BuiltinFunctionTable.m_count; ++i)
        if (std::strcmp(g_BuiltinFunctionTable.m_entries[i].m_name, name) == 0) return i;
    return -1;
}

TEST(ResourceTable, RegistersExactlyItsRowsEachNameOnce) {
    // Registration appends to whatever the table already holds, so every position below is counted
    // from this start.
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Resource_Register();
    // Stops the test on a wrong count, since the reads up to first + 191 below depend on it.
    ASSERT_EQ(g_BuiltinFunctionTable.m_count - first, 192);
    EXPECT_STREQ(g_BuiltinFunctionTable.m_entries[first].m_name, "sprite_exists");
    EXPECT_STREQ(g_BuiltinFunctionTable.m_entries[first + 191].m_name, "asset_clear_tags");
    std::set<std::string> names;
    for (int32_t i = first; i < g_BuiltinFunctionTable.m_count; ++i) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctionTable.m_entries[i];
        // insert reports false in second when the name is already in the set.
        EXPECT_TRUE(names.insert(e.m_name).second) << e.m_name << " is registered twice";
        EXPECT_NE(e.m_function, nullptr) << e.m_name;
        EXPECT_NE(e.m_function, F_NotAvailableYet) << e.m_name << " has no routine of its own";
    }
    // Positions that compiled code and bytecode call by index.
    const struct {
        // Counted from the start of the family's block. Inserting or removing a row above one of
        // these shifts it, and callers that use the index would reach another builtin.
        int32_t offset;
        const char* name;
        int32_t argCount;
    } rows[] = {
        {71, "script_exists", 1}, {73, "script_execute", -1},  {75, "path_exists", 1},
        {106, "path_shift", 3},   {107, "timeline_exists", 1}, {130, "object_set_mask", 2},
        {131, "room_exists", 1},  {147, "room_get_camera", 2}, {149, "asset_get_index", 1},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(g_BuiltinFunctionTable.m_entries[first + r.offset].m_name, r.name) << r.offset;
        EXPECT_EQ(g_BuiltinFunctionTable.m_entries[first + r.offset].m_argCount, r.argCount) << r.name;
    }
}

TEST(ResourceTable, BothSpellingsOfTheBackgroundColourAreOneStubAnsweringZero) {
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Resource_Register();
    const int32_t color = IndexFrom(first, "room_set_background_color");
    const int32_t colour = IndexFrom(first, "room_set_background_colour");
    ASSERT_GE(color, 0);
    ASSERT_GE(colour, 0);
    // Two separate rows, although the check below finds the same routine behind both.
    EXPECT_NE(color, colour);
    EXPECT_EQ(g_BuiltinFunctionTable.m_entries[color].m_function,
              g_BuiltinFunctionTable.m_entries[colour].m_function);
    for (int32_t index : {color, colour}) {
        EXPECT_EQ(g_BuiltinFunctionTable.m_entries[index].m_argCount, 3);
        // No room is loaded by this test, yet the stub still answers 0. Both indices are called,
        // so each row is shown to work.
        EXPECT_EQ(TakeReal(CallBuiltin(g_BuiltinFunctionTable.m_entries[index].m_function,
                                       {Real(0), Real(0xFF), Bool(true)})),
                  0.0);
    }
}

} // namespace function_resource_test
