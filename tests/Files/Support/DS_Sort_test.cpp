// Sorting lists and grid rows: the gathered-key paths for all-number and all-string data give exactly
// the order of the general path through the value comparison, ties, values within the precision,
// signed zeros, infinities and NaNs included; and the one merge sort stays a permutation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Files/Support/DS_Sort.h"
#include "Files/Support/DS_SortKeys.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/ScriptErrors.h"
#include "support/SortCases.h"
#include "support/ValueMakers.h"

namespace {

using namespace sortcases;


// Restores the precision and the key paths whatever a case set.
struct SortSettings {
    // Read at construction, so the object must be declared before a test sets its own precision.
    // The destructor puts it back even when an assertion leaves the test early.
    double precision = DS_GetPrecision();
    ~SortSettings() {
        DS_SetPrecision(precision);
        Ds_SetSortKeyPaths(true);
    }
};

// Builds a fresh list on every call, so both paths start from the same input order. The identities
// are taken before the list goes out of scope.
std::vector<Identity> SortedList(const Made& made, bool ascending, bool keyPaths) {
    Ds_SetSortKeyPaths(keyPaths);
    CDS_List list;
    for (const RValue& v : made.Values()) list.Add(&v);
    list.Sort(ascending);
    Ds_SetSortKeyPaths(true);
    std::vector<Identity> out;
    for (int32_t i = 0; i < list.Size(); ++i) out.push_back(IdentityOf(list.GetItem(i)));
    return out;
}

// Grid rows sorted by column 1 of three; columns 0 and 2 tag the row, so the rows must move whole.
std::vector<Identity> SortedGridRows(const Made& made, int32_t direction, bool keyPaths) {
    Ds_SetSortKeyPaths(keyPaths);
    const int32_t n = int32_t(made.Values().size());
    CDS_Grid grid(3, n);
    for (int32_t y = 0; y < n; ++y) {
        // Row y carries y and -y around its sort value. A sort that moved cells separately would
        // leave pairs such as 2 and -1 in one row, which the check below catches.
        RValue tag = Real(y), tail = Real(-y);
        grid.Set(0, y, &tag);
        grid.Set(1, y, &made.Values()[size_t(y)]);
        grid.Set(2, y, &tail);
    }
    grid.Sort(1, direction);
    Ds_SetSortKeyPaths(true);
    std::vector<Identity> out;
    for (int32_t y = 0; y < n; ++y) {
        // Cells lie row by row, three to a row, so row 2 starts at cell 6.
        const RValue* row = &grid.cells[int64_t(y) * 3];
        EXPECT_EQ(row[2].val, -row[0].val) << "row " << y << " moved whole";
        out.push_back(IdentityOf(&row[1]));
    }
    return out;
}

TEST(DsSort, KeyPathsOrderListsExactlyAsTheGeneralPath) {
    SortSettings restore;
    for (const Case& c : Cases()) {
        DS_SetPrecision(c.precision);
        Made made(c.items);
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ascending ? ", ascending" : ", descending"));
            // With the key paths off, the value comparison decides alone, and its order is the
            // reference that the keyed run must match.
            const std::vector<Identity> general = SortedList(made, ascending, false);
            const std::vector<Identity> keyed = SortedList(made, ascending, true);
            EXPECT_EQ(keyed, general);
            // Equal results alone would not show it if both paths lost the same value.
            EXPECT_EQ(keyed.size(), c.items.size());
        }
    }
}

TEST(DsSort, KeyPathsOrderGridRowsExactlyAsTheGeneralPath) {
    SortSettings restore;
    for (const Case& c : Cases()) {
        DS_SetPrecision(c.precision);
        Made made(c.items);
        // Zero is a direction of its own, in which every pair ties; the key path has to leave the
        // rows alone just as the general one does.
        for (int32_t direction : {1, -1, 0}) {
            SCOPED_TRACE(std::string(c.name) + ", direction " + std::to_string(direction));
            EXPECT_EQ(SortedGridRows(made, direction, true), SortedGridRows(made, direction, false));
        }
    }
}

TEST(DsSort, ValuesWithinThePrecisionKeepTheirOrderAndADirectionOfZeroKeepsEveryRow) {
    SortSettings restore;
    DS_SetPrecision(1e-8);
    CDS_List list;
    // 1.0 + 1e-9 and 1.0 differ by less than the precision of 1e-8, so they tie and keep their
    // input order, the slightly larger one first.
    for (double d : {1.0 + 1e-9, 3.0, 1.0, 2.0}) {
        RValue v = Real(d);
        list.Add(&v);
    }
    list.Sort(true);
    std::vector<double> got;
    for (int32_t i = 0; i < list.Size(); ++i) got.push_back(list.GetItem(i)->val);
    EXPECT_EQ(got, (std::vector<double>{1.0 + 1e-9, 1.0, 2.0, 3.0}));

    CDS_Grid grid(1, 4);
    for (int32_t y = 0; y < 4; ++y) {
        // The rows run 4, 3, 2, 1, so sorting them upwards by mistake would show at once.
        RValue v = Real(4 - y);
        grid.Set(0, y, &v);
    }
    grid.Sort(0, 0);
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(grid.cells[y].val, 4 - y);
}

// An unset value cannot be compared: the sort raises before any slot or row has moved, and its
// scratch goes with the unwinding (LeakSanitizer).
TEST(DsSort, AComparisonThatRaisesLeavesEveryValueInPlace) {
    // The unset value sits in the middle, among numbers that are out of order, so a sort that
    // moved values as it went could already have changed something before the raise.
    const std::vector<RValue> values = {Real(3), Real(1), OfKind(VALUE_UNSET), Real(2), Real(0)};
    CDS_List list;
    for (const RValue& v : values) list.Add(&v);
    CDS_Grid grid(2, int32_t(values.size()));
    for (int32_t y = 0; y < grid.height; ++y) {
        RValue tag = Real(y);
        grid.Set(0, y, &values[size_t(y)]);
        grid.Set(1, y, &tag);
    }
    // Both directions use the same list and grid, so the second round also relies on the first
    // having left them untouched.
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        EXPECT_EQ(CaptureScriptError([&] { list.Sort(ascending); }), "Cannot compare unset variables");
        EXPECT_EQ(CaptureScriptError([&] { grid.Sort(0, ascending ? 1 : -1); }), "Cannot compare unset variables");
        for (int32_t i = 0; i < int32_t(values.size()); ++i) {
            EXPECT_EQ(IdentityOf(list.GetItem(i)), IdentityOf(&values[size_t(i)])) << i;
            // Column 1 holds the row number: with two cells to a row, the tag of row 3 is cell 7.
            EXPECT_EQ(grid.cells[2 * i + 1].val, i) << "row " << i;
        }
    }
}

// A script or a NaN can make a comparison contradict itself. The order is then arbitrary, but no
// value may be lost, doubled or read from outside the buffers.
TEST(DsSort, TheMergeSortGivesAPermutationWhateverTheComparisonAnswers) {
    struct Answer {
        const char* name;
        bool (*before)(int32_t, int32_t);
    };
    // None of these is a proper ordering. "always" puts each of two values before the other, and
    // "cyclic" puts 0 before 2, 2 before 4, 4 before 6 and 6 before 0.
    const Answer answers[] = {
        {"always", [](int32_t, int32_t) { return true; }},
        {"never", [](int32_t, int32_t) { return false; }},
        {"by parity", [](int32_t a, int32_t b) { return (a + b) % 2 == 0; }},
        {"cyclic", [](int32_t a, int32_t b) { return (b - a + 7) % 7 < 3; }},
    };
    for (const Answer& answer : answers) {
        for (int32_t n : {0, 1, 2, 3, 17, 64, 1000}) {
            SCOPED_TRACE(std::string(answer.name) + ", " + std::to_string(n));
            std::vector<int32_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) a[size_t(i)] = i;
            // The result must be read through the returned pointer, not by assuming that it ended
            // up in a or in b.
            const int32_t* sorted = MergeSort_SortInto(a.data(), b.data(), n, answer.before, true);
            std::vector<int32_t> seen(static_cast<size_t>(n), 0);
            for (int32_t i = 0; i < n; ++i) {
                // These range checks stop the test before a bad value is used as an index into
                // seen.
                ASSERT_GE(sorted[i], 0);
                ASSERT_LT(sorted[i], n);
                ++seen[size_t(sorted[i])];
            }
            for (int32_t i = 0; i < n; ++i) EXPECT_EQ(seen[size_t(i)], 1) << i;
        }
    }
}

// order[b] names the block that ends up at place b. With {1, 2, 3, 4, 0}, place 0 receives 10, 11,
// 12 and place 4 receives 0, 1, 2.
TEST(DsSort, ApplyingAnOrderMovesWholeBlocksInPlace) {
    struct Case {
        const char* name;
        std::vector<int32_t> order;
    };
    const Case cases[] = {
        {"identity", {0, 1, 2, 3, 4}},
        {"reversed", {4, 3, 2, 1, 0}},
        {"one long cycle", {1, 2, 3, 4, 0}},
        {"two cycles and a fixed block", {2, 0, 1, 4, 3}},
        {"one block", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = int32_t(c.order.size());
        // Block b holds b * 10, b * 10 + 1, b * 10 + 2.
        std::vector<int32_t> blocks;
        for (int32_t b = 0; b < n; ++b)
            for (int32_t e = 0; e < 3; ++e) blocks.push_back(b * 10 + e);
        // DsApplyOrder uses up its order, leaving -1 in every entry, so it works on a copy and
        // c.order stays available for the expected values.
        std::vector<int32_t> order = c.order;
        // Room for exactly one block of three elements, which is all the scratch the move is
        // given.
        int32_t temp[3];
        DsApplyOrder(blocks.data(), 3, n, order.data(), temp);
        for (int32_t b = 0; b < n; ++b)
            for (int32_t e = 0; e < 3; ++e) EXPECT_EQ(blocks[size_t(b * 3 + e)], c.order[size_t(b)] * 10 + e);
        for (int32_t o : order) EXPECT_EQ(o, -1);
    }
    // An order that is no permutation stays inside the blocks (AddressSanitizer).
    std::vector<int32_t> blocks = {0, 1, 2};
    // 7 is past the end and -3 is negative; what the blocks hold afterwards is left open.
    std::vector<int32_t> broken = {7, -3, 1};
    int32_t temp = 0;
    DsApplyOrder(blocks.data(), 1, 3, broken.data(), &temp);
    EXPECT_EQ(blocks.size(), 3u);
}

TEST(DsSort, TheOrderBlockListsEveryPositionAndNothingForNoValues) {
    SortSettings restore;
    // No values means no block at all, so a null result here is not a failure.
    EXPECT_EQ(Ds_SortOrder(nullptr, 1, 0, 1, "test"), nullptr);
    // Every other value of a strided run: the order names positions, not slots.
    std::vector<RValue> values;
    for (double d : {5.0, -1.0, 3.0, -1.0, 1.0, -1.0}) values.push_back(Real(d));
    // A stride of 2 and a count of 3 read slots 0, 2 and 4, holding 5, 3 and 1. Ascending, that is
    // positions 2, 1, 0; the -1 fillers would sort first if they were read.
    int32_t* order = Ds_SortOrder(values.data(), 2, 3, 1, "test");
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(std::vector<int32_t>(order, order + 3), (std::vector<int32_t>{2, 1, 0}));
    // The order block belongs to the caller.
    QX_FREE(order);
}

} // namespace
