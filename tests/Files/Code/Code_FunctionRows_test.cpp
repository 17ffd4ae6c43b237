// Registration from constant tables, the run-by-run cursor over one table, and the routine of
// builtins whose subsystem has not arrived.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/ScriptErrors.h"

namespace {

// The empty builtins are never run here. Their addresses tell which registration filled a table
// entry.
void First(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}
void Second(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// The counts differ from row to row, so a swapped or shifted row shows up in the comparisons. The
// -1 is carried through like the other counts.
constexpr BuiltinRow kRows[] = {{"row_a", 0}, {"row_b", -1}, {"row_c", 3}, {"row_d", 1}};

// A copy of one table entry that holds the name as its own string, so the defaulted comparison
// looks at the text and not at the pointer.
struct Registered {
    std::string name;
    int32_t argCount;
    BuiltinFunction function;
    bool operator==(const Registered&) const = default;
};

std::vector<Registered> Table() {
    std::vector<Registered> entries;
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctionTable.m_entries[i];
        entries.push_back({e.m_name, e.m_argCount, e.m_function});
    }
    return entries;
}

class FunctionRowsTest : public ::testing::Test {
protected:
    // The table is global, so it is emptied on both sides of a test. The exact comparisons with
    // Table() would otherwise see entries left from elsewhere.
    void SetUp() override { Function_FreeAll(); }
    void TearDown() override { Function_FreeAll(); }
};

TEST_F(FunctionRowsTest, RowsAreAppendedInOrderWithTheirCounts) {
    Function_AddRows(kRows, First);
    const std::vector<Registered> expected = {
        {"row_a", 0, First}, {"row_b", -1, First}, {"row_c", 3, First}, {"row_d", 1, First}};
    EXPECT_EQ(Table(), expected);
}

// Runs of one table come out between other builtins, in the table's order; a run longer than what is
// left registers nothing.
TEST_F(FunctionRowsTest, TheCursorHandsOutConsecutiveRunsAndNeverPastTheEnd) {
    BuiltinRowCursor cursor(kRows, First);
    EXPECT_TRUE(cursor.Add(1));
    // This goes straight into the table while the cursor keeps its own place, so the next run
    // resumes at row_b.
    Function_Add("between", Second, 2, true);
    EXPECT_TRUE(cursor.Add(2));
    // Three of the four rows are out, so a run of two does not fit. It is refused whole and row_d
    // stays available.
    EXPECT_FALSE(cursor.Add(2));
    EXPECT_EQ(cursor.Remaining(), 1u);
    EXPECT_TRUE(cursor.Add(1));
    EXPECT_EQ(cursor.Remaining(), 0u);
    EXPECT_FALSE(cursor.Add(1));
    // An empty run succeeds even on a used-up cursor, since zero rows are not more than what is
    // left.
    EXPECT_TRUE(cursor.Add(0));
    const std::vector<Registered> expected = {{"row_a", 0, First},
                                              {"between", 2, Second},
                                              {"row_b", -1, First},
                                              {"row_c", 3, First},
                                              {"row_d", 1, First}};
    EXPECT_EQ(Table(), expected);
}

TEST_F(FunctionRowsTest, APlaceholderRaisesWithTheRunningBuiltinsNameAndLeavesTheResult) {
    Function_AddRows(kRows, F_NotAvailableYet);
    // Index 2 is row_c, the name the messages below must carry.
    const BuiltinFunctionEntry* entry = &g_BuiltinFunctionTable.m_entries[2];
    RValue result;
    // The 4.0 is a marker: the checks after the calls show that the raising builtin neither
    // overwrites nor retypes the result.
    RValue_SetReal(&result, 4.0);
    const auto call = [&](int32_t argc) {
        return CaptureScriptError([&] {
            RValue args[2];
            RValue_SetReal(&args[0], 1.0);
            RValue_SetUndefined(&args[1]);
            F_NotAvailableYet(result, nullptr, nullptr, argc, args);
        });
    };
    {
        CurrentBuiltinScope named(entry);
        EXPECT_EQ(call(0), std::optional<std::string>("row_c :: not available yet"));
        EXPECT_EQ(call(2), std::optional<std::string>("row_c :: not available yet"));
    }
    // The scope has ended and no builtin is current, so the fallback name appears.
    EXPECT_EQ(call(0), std::optional<std::string>("Unknown Function :: not available yet"));
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 4.0);
    // Even with errors suppressed it is no silent success: the error is still raised.
    ScopedSuppressErrors suppressed;
    {
        CurrentBuiltinScope named(entry);
        F_NotAvailableYet(result, nullptr, nullptr, 0, nullptr);
    }
    EXPECT_TRUE(suppressed.Raised());
}

} // namespace
