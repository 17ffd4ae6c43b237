/*
 * Checks maps and grids through their index-based functions while looking directly at the objects
 * behind the indices. A map test creates a map, fetches the CDS_Map with DsMap_Get and looks up
 * entries in it; the index remains the handle for adding and destroying. Grid tests read the pool
 * array and its high mark from DsGrid_GetPool before and after creating, to see which slots were
 * taken. That pool outlives a single test, so they compare with the state they found instead of
 * assuming fixed slots, and destroy what they create.
 */
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// The entry of a string key, or null.
DsMapElement* FindText(CDS_Map* map, const char* key) {
    // The key serves only the lookup and is released here; the element found stays the map's
    // property.
    RValue k = Str(key);
    DsMapElement* e = map->Find(&k);
    RValue_Destroy(&k);
    return e;
}

} // namespace

TEST(DsMap, StringKeysAreFoundByTextAndAddedOnce) {
    // Each pair takes three arguments: key, number and text. Null text makes a real entry, so "a"
    // is 1.5, while text that is present wins over the number, so "b" is "text" and not 0.0. The
    // cast gives the null the type of a text argument.
    int32_t index = DsMap_CreateFromPairs(2, "a", 1.5, static_cast<const char*>(nullptr), "b", 0.0, "text");
    CDS_Map* map = DsMap_Get(index);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Size(), 2);
    ASSERT_NE(FindText(map, "a"), nullptr);
    EXPECT_EQ(RValue_Kind(&FindText(map, "a")->value), VALUE_REAL);
    EXPECT_EQ(FindText(map, "a")->value.val, 1.5);
    ASSERT_NE(FindText(map, "b"), nullptr);
    EXPECT_STREQ(RValue_StringText(&FindText(map, "b")->value), "text");
    EXPECT_EQ(FindText(map, "c"), nullptr);

    // Present keys keep their first value; the helpers still report success.
    EXPECT_TRUE(DsMap_AddString(index, "a", "other"));
    EXPECT_EQ(FindText(map, "a")->value.val, 1.5);
    EXPECT_TRUE(DsMap_AddReal(index, "c", 3.0));
    EXPECT_EQ(map->Size(), 3);
    EXPECT_FALSE(DsMap_AddString(index, nullptr, "x"));

    // A number key is another key than any text.
    RValue number;
    RValue_SetReal(&number, 1.0);
    EXPECT_EQ(map->Find(&number), nullptr);
    EXPECT_TRUE(map->Add(&number, &number));
    ASSERT_NE(map->Find(&number), nullptr);
    // The entries are now "a", "b", "c" and the number 1.
    EXPECT_EQ(map->Size(), 4);

    // From here on only the index may be used, as map still points at the destroyed object.
    DsMap_Destroy(index);
    EXPECT_EQ(DsMap_Get(index), nullptr);
    EXPECT_FALSE(DsMap_AddString(index, "a", "x"));
    DsMap_Destroy(index); // already free: ignored
}

TEST(DsMap, ManyKeysSharingBucketsStayDistinct) {
    int32_t index = DsMap_CreateFromPairs(0);
    CDS_Map* map = DsMap_Get(index);
    for (int i = 0; i < 2000; ++i) EXPECT_TRUE(DsMap_AddReal(index, std::to_string(i).c_str(), i));
    EXPECT_EQ(map->Size(), 2000);
    // Steps of 37 sample 55 keys from 0 to 1998, spread over the whole range.
    for (int i = 0; i < 2000; i += 37) {
        DsMapElement* e = FindText(map, std::to_string(i).c_str());
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->value.val, double(i));
    }
    DsMap_Destroy(index);
}

TEST(DsMap, FreedSlotsAreReusedLowestFirst) {
    int32_t a = DsMap_CreateFromPairs(0);
    int32_t b = DsMap_CreateFromPairs(0);
    int32_t c = DsMap_CreateFromPairs(0);
    DsMap_Destroy(b);
    // Since a and b took the lowest free slots in turn, b is the lowest free one again once it is
    // released. The new map now owns that index, and the later destroy of b frees it.
    EXPECT_EQ(DsMap_CreateFromPairs(0), b);
    DsMap_Destroy(a);
    DsMap_Destroy(b);
    DsMap_Destroy(c);
}

TEST(DsGrid, NewGridsHoldRealZeroInRowMajorCells) {
    RValue handle;
    // Other tests of the process may have left emptied slots behind: new grids fill those first,
    // lowest first, and only then extend the pool past its high mark.
    int32_t before;
    CDS_Grid** pool = DsGrid_GetPool(&before);
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < before; ++i)
        if (pool[i] == nullptr) expected.push_back(i);
    // With a high mark of 5 and only slot 2 empty, the expected indices are 2 and then 5 to 20,
    // which makes 17.
    if (expected.size() > 17) expected.resize(17);
    for (int32_t next = before; expected.size() < 17; ++next) expected.push_back(next);
    int32_t indices[17];
    // Each call overwrites the handle, so afterwards it refers to the last grid, indices[16].
    for (int32_t& index : indices) index = DsGrid_Create(&handle, 3, 2);
    EXPECT_EQ(RValue_Kind(&handle), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&handle), REFTYPE_DS_GRID);
    EXPECT_EQ(RValue_RefIndex(&handle), indices[16]);
    EXPECT_EQ(std::vector<int32_t>(std::begin(indices), std::end(indices)), expected);
    int32_t used;
    // The array is asked for again, so the checks do not rely on a pointer from before the
    // creations.
    pool = DsGrid_GetPool(&used);
    // If emptied slots held all 17 grids, the high mark stays where it was.
    EXPECT_EQ(used, std::max(before, expected.back() + 1));
    CDS_Grid* grid = pool[indices[0]];
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->width, 3);
    EXPECT_EQ(grid->height, 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(RValue_Kind(&grid->cells[i]), VALUE_REAL);
        EXPECT_EQ(grid->cells[i].val, 0.0);
    }
    // Cell (x, y) is at x + y * width; a new value releases the old one.
    RValue text = Str("cell");
    grid->Set(2, 1, &text);
    // Storing the same string over itself must leave two references, one in text and one in the
    // cell; a third would mean the old cell value was not released.
    grid->Set(2, 1, &text);
    EXPECT_EQ(text.pRefString->m_refCount.load(), 2);
    EXPECT_STREQ(RValue_StringText(&grid->cells[5]), "cell");
    DsGrid_Destroy(indices[0]);
    EXPECT_EQ(text.pRefString->m_refCount.load(), 1);
    RValue_Destroy(&text);
    EXPECT_EQ(DsGrid_GetPool(&used)[indices[0]], nullptr);
    // The loop meets indices[0] again although it is already destroyed, so destroying an empty
    // slot has to be harmless.
    for (int32_t index : indices) DsGrid_Destroy(index);
}

TEST(DsGrid, NegativeSizesCreateNothing) {
    RValue handle;
    int32_t before;
    DsGrid_GetPool(&before);
    EXPECT_EQ(CaptureScriptError([&] { DsGrid_Create(&handle, -1, 4); }),
              "ds_grid_create :: invalid ds_grid size (-1, 4)");
    {
        // Under suppression the call returns, so its -1 can be seen, while Raised confirms that
        // the error was still reported.
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(DsGrid_Create(&handle, 3, -2), -1);
        EXPECT_TRUE(suppressed.Raised());
    }
    // The handle is written on failure too, as a grid reference with index -1.
    EXPECT_EQ(RValue_RefType(&handle), REFTYPE_DS_GRID);
    EXPECT_EQ(RValue_RefIndex(&handle), -1);
    int32_t after;
    DsGrid_GetPool(&after);
    EXPECT_EQ(after, before);

    // Zero sizes are valid: the grid takes a slot but has no cell array.
    int32_t empty = DsGrid_Create(&handle, 0, 0);
    ASSERT_GE(empty, 0);
    int32_t used;
    EXPECT_EQ(DsGrid_GetPool(&used)[empty]->cells, nullptr);
    DsGrid_Destroy(empty);
}

TEST(DsGrid, SizesBeyondInt32CellsRaiseAndTakeNoSlot) {
    RValue handle;
    int32_t before;
    DsGrid_GetPool(&before);
    // 100000 x 100000 is beyond int32 cells; INT32_MAX squared would wrap the byte count.
    const int32_t sizes[][2] = {{100000, 100000}, {INT32_MAX, INT32_MAX}, {INT32_MAX, 2}};
    for (const auto& size : sizes) {
        EXPECT_EQ(CaptureScriptError([&] { DsGrid_Create(&handle, size[0], size[1]); }),
                  "ds_grid_create :: a grid of " + std::to_string(size[0]) + " x " + std::to_string(size[1]) +
                      " is too large: a grid holds at most 2147483647 cells");
        // Suppression begins after the captured call and ends with each round, so the next capture
        // sees its error again.
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(DsGrid_Create(&handle, size[0], size[1]), -1);
        EXPECT_TRUE(suppressed.Raised());
    }
    int32_t after;
    DsGrid_GetPool(&after);
    EXPECT_EQ(after, before);
    // The largest ordinary grids still work.
    const int32_t made = DsGrid_Create(&handle, 1000, 1000);
    ASSERT_GE(made, 0);
    int32_t used;
    EXPECT_EQ(DsGrid_GetPool(&used)[made]->width, 1000);
    DsGrid_Destroy(made);
}
