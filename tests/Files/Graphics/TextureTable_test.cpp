// The texture table's slots: run-time textures beside the game's pages, freeing and reuse, and the
// one check of texture-page entry values.
#include "Files/Graphics/TextureTable.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

class TextureTableTest : public ::testing::Test {
protected:
    void SetUp() override { GR_Texture_ClearTable(); }
    void TearDown() override { GR_Texture_FreeAll(); }

    static int32_t AddPage(int32_t page) {
        const int32_t slot = GR_Texture_AddFromData(nullptr, 0, 0);
        GR_Texture_GetSlot(slot)->page = page;
        return slot;
    }
};

TEST_F(TextureTableTest, FreeingThePagesKeepsRunTimeTexturesWhereTheyAre) {
    const int32_t white = GR_Texture_WrapNative(nullptr, 1, 1);
    EXPECT_EQ(white, 0);
    EXPECT_EQ(AddPage(0), 1);
    EXPECT_EQ(AddPage(1), 2);
    GR_Texture_FreePages();
    EXPECT_EQ(GR_Texture_SlotCount(), 1);
    ASSERT_NE(GR_Texture_Get(white), nullptr);
    EXPECT_EQ(GR_Texture_Get(white)->width, 1);
    // A new load's pages take the slots after it again.
    EXPECT_EQ(AddPage(0), 1);
    EXPECT_EQ(AddPage(1), 2);
    // Only pages: the table is empty afterwards.
    GR_Texture_Free(white);
    GR_Texture_FreePages();
    EXPECT_EQ(GR_Texture_SlotCount(), 0);
}

TEST_F(TextureTableTest, AFreedRunTimeSlotIsReusedAndAFreedPageKeepsItsSlot) {
    const int32_t a = GR_Texture_WrapNative(nullptr, 4, 4);
    const int32_t page = AddPage(0);
    const int32_t b = GR_Texture_WrapNative(nullptr, 8, 8);
    GR_Texture_Free(a);
    EXPECT_EQ(GR_Texture_Get(a), nullptr);
    GR_Texture_Free(page);
    EXPECT_NE(GR_Texture_Get(page), nullptr);
    EXPECT_EQ(GR_Texture_WrapNative(nullptr, 2, 2), a);
    EXPECT_NE(GR_Texture_Get(b), nullptr);
    for (int32_t bad : {-1, 3, 1 << 20}) {
        EXPECT_EQ(GR_Texture_Get(bad), nullptr) << bad;
        GR_Texture_Free(bad); // nothing
    }
}

TEST_F(TextureTableTest, OnlyKnownPageEntriesAreTakenForAddresses) {
    uint8_t entry[22] = {1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0, 0, 3, 0, 4, 0, 3, 0, 4, 0, 7, 0};
    const int64_t address = static_cast<int64_t>(reinterpret_cast<intptr_t>(entry));
    EXPECT_EQ(GR_Texture_FindPageEntry(address), nullptr);
    GR_Texture_RegisterPageEntry(entry);
    EXPECT_EQ(GR_Texture_FindPageEntry(address), entry);
    for (int64_t other : {int64_t{0}, int64_t{-1}, int64_t{0x4001}, address + 2, address - 22})
        EXPECT_EQ(GR_Texture_FindPageEntry(other), nullptr) << other;
    const TexturePageEntryFields f = GR_Texture_ReadPageEntry(entry);
    EXPECT_EQ(f.x, 1);
    EXPECT_EQ(f.h, 4);
    EXPECT_EQ(f.texture, 7);
    GR_Texture_UnregisterPageEntry(entry);
    EXPECT_EQ(GR_Texture_FindPageEntry(address), nullptr);
}

} // namespace
