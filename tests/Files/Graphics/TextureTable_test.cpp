// The texture table's slots: run-time textures beside the game's pages, freeing and reuse, the
// fallback a page that is not resident borrows, the sizes queries and the one check of texture-page
// entry values. Native textures here are bare records: nothing reaches OpenGL.
#include "Files/Graphics/TextureTable.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "support/RecordingConsoles.h"

namespace {

// Exercises the bookkeeping of the texture table without a GL context: which slot a texture gets,
// what freeing leaves behind, and whose native texture a page without one borrows. Tests compare
// exact slot numbers, so each starts from an empty table. A borrower takes its texture from the
// default sprite's frame or from a fallback among the embedded images, both reached through
// globals, which TearDown sets back. Page entries are raw 22-byte records that the table accepts
// as addresses only once they are registered.
class TextureTableTest : public ::testing::Test {
protected:
    void SetUp() override { GR_Texture_ClearTable(); }
    void TearDown() override {
        // The native records made with new in the tests are never deleted there; they are handed
        // to the table.
        GR_Texture_FreeAll();
        g_TextureFallbackCalls = TextureFallbackCalls{nullptr};
        // Only one test creates the manager, so it may be null here; -1 stands for no default
        // sprite.
        if (g_pTextureLoadManager != nullptr) g_pTextureLoadManager->SetDefaultSprite(-1);
        g_EmbeddedImages = EmbeddedImageTable();
        // Searching the now empty table again replaces the remembered fallback, which may lie in
        // an array local to the finished test.
        EmbeddedImage_FindFallbackTexture();
    }

    // A run-time texture with a bare native record of its own.
    static int32_t Owned(int32_t width, int32_t height) { return GR_Texture_WrapNative(new GLTexture(), width, height); }
    // The entry is not checked, so the index must name a slot in use.
    static GLTexture* Native(int32_t index) { return GR_Texture_GetEntry(index)->native; }
    // Makes `images` the embedded images and remembers the fallback among them.
    void UseEmbedded(EmbeddedImage* images, int32_t count) {
        // The table points at the caller's array rather than a copy, so the array must outlive
        // each lookup. The search comes last because it reads the items and count just set.
        g_EmbeddedImages.items = images;
        g_EmbeddedImages.count = count;
        EmbeddedImage_FindFallbackTexture();
    }
    // A texture-page entry on page `texture`.
    static void SetEntryTexture(uint8_t* entry, int32_t texture) {
        // Bytes 20 and 21 hold the page as a 16-bit number, low byte first: 300 (0x012C) is stored
        // as 0x2C, 0x01.
        entry[20] = uint8_t(texture & 0xFF);
        entry[21] = uint8_t((texture >> 8) & 0xFF);
    }

    static int32_t AddPage(int32_t page) {
        const int32_t slot = GR_Texture_AddFromData(nullptr, 0, 0);
        // A page number of 0 or more makes this a page of the game; a run-time texture has -1
        // there.
        GR_Texture_GetEntry(slot)->pageIndex = page;
        return slot;
    }
};

TEST_F(TextureTableTest, FreeingThePagesKeepsRunTimeTexturesWhereTheyAre) {
    // A null native texture is accepted: the slot counts as used and keeps the given size.
    const int32_t white = GR_Texture_WrapNative(nullptr, 1, 1);
    EXPECT_EQ(white, 0);
    EXPECT_EQ(AddPage(0), 1);
    EXPECT_EQ(AddPage(1), 2);
    GR_Texture_FreePages();
    // The run-time texture in slot 0 stays, and the count drops from 3 to 1 as the two pages
    // behind it go.
    EXPECT_EQ(g_TextureTable.count, 1);
    ASSERT_NE(GR_Texture_GetEntry(white), nullptr);
    EXPECT_EQ(GR_Texture_GetEntry(white)->width, 1);
    // A new load's pages take the slots after it again.
    EXPECT_EQ(AddPage(0), 1);
    EXPECT_EQ(AddPage(1), 2);
    // Only pages: the table is empty afterwards.
    GR_Texture_Free(white);
    GR_Texture_FreePages();
    EXPECT_EQ(g_TextureTable.count, 0);
}

TEST_F(TextureTableTest, AFreedRunTimeSlotIsReusedAndAFreedPageKeepsItsSlot) {
    const int32_t a = GR_Texture_WrapNative(nullptr, 4, 4);
    const int32_t page = AddPage(0);
    const int32_t b = GR_Texture_WrapNative(nullptr, 8, 8);
    GR_Texture_Free(a);
    EXPECT_EQ(GR_Texture_GetEntry(a), nullptr);
    GR_Texture_Free(page);
    // Unlike the run-time slot a, the page's entry can still be fetched after the free.
    EXPECT_NE(GR_Texture_GetEntry(page), nullptr);
    // Slot 0 is the one given back by a, so the new texture goes there and not behind b.
    EXPECT_EQ(GR_Texture_WrapNative(nullptr, 2, 2), a);
    EXPECT_NE(GR_Texture_GetEntry(b), nullptr);
    // 3 is the first index past the three slots in use, the nearest value that must be refused.
    for (int32_t bad : {-1, 3, 1 << 20}) {
        EXPECT_EQ(GR_Texture_GetEntry(bad), nullptr) << bad;
        GR_Texture_Free(bad); // nothing
    }
}

TEST_F(TextureTableTest, OnlyKnownPageEntriesAreTakenForAddresses) {
    uint8_t entry[22] = {1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0, 0, 3, 0, 4, 0, 3, 0, 4, 0, 7, 0};
    const int64_t address = static_cast<int64_t>(reinterpret_cast<intptr_t>(entry));
    EXPECT_EQ(GR_Texture_FindPageEntry(address), nullptr);
    GR_Texture_RegisterPageEntry(entry);
    EXPECT_EQ(GR_Texture_FindPageEntry(address), entry);
    // Only the exact start of a registered entry matches: an address 2 bytes into it or 22 bytes
    // before it finds nothing.
    for (int64_t other : {int64_t{0}, int64_t{-1}, int64_t{0x4001}, address + 2, address - 22})
        EXPECT_EQ(GR_Texture_FindPageEntry(other), nullptr) << other;
    const TexturePageEntryFields f = GR_Texture_ReadPageEntry(entry);
    EXPECT_EQ(f.x, 1);
    EXPECT_EQ(f.h, 4);
    EXPECT_EQ(f.texture, 7);
    // The entry is a local array, so its address must not stay registered after the test.
    GR_Texture_UnregisterPageEntry(entry);
    EXPECT_EQ(GR_Texture_FindPageEntry(address), nullptr);
}

TEST_F(TextureTableTest, TheLowestFreeSlotIsTakenNext) {
    int32_t slots[4];
    for (int32_t& slot : slots) slot = GR_Texture_WrapNative(nullptr, 1, 1);
    EXPECT_EQ(slots[3], 3);
    // Slot 2 is freed before slot 0, so handing slots out in the order they were freed would give
    // 2 first.
    GR_Texture_Free(slots[2]);
    GR_Texture_Free(slots[0]);
    // The count includes free slots below the last one in use, so two frees leave it at 4.
    EXPECT_EQ(g_TextureTable.count, 4);
    // AllocSlot alone does not take the slot: the WrapNative that follows gets 0 as well.
    EXPECT_EQ(GR_Texture_AllocSlot(), 0);
    const int32_t next = GR_Texture_WrapNative(nullptr, 5, 6);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(GR_Texture_WrapNative(nullptr, 1, 1), 2);
    // With both gaps filled, the next texture goes to the end.
    EXPECT_EQ(GR_Texture_WrapNative(nullptr, 1, 1), 4);
    // A reused slot starts afresh.
    const TextureEntry* e = GR_Texture_GetEntry(next);
    EXPECT_EQ(e->width, 5);
    EXPECT_EQ(e->pageIndex, -1);
    EXPECT_EQ(e->groupIndex, -1);
    EXPECT_EQ(e->borrowed, 0);
}

TEST_F(TextureTableTest, SizesOfIndicesAndOfKnownEntriesOnly) {
    GLTexture* wide = new GLTexture();
    // 300 / 256 = 1.171875 is the width expected below; the height is 64 on both sides and gives
    // 1.
    wide->width = 256; // the native texture is smaller than the image: clamped
    wide->height = 64;
    const int32_t clamped = GR_Texture_WrapNative(wide, 300, 64);
    const int32_t whole = Owned(16, 8);
    const int32_t freed = Owned(4, 4);
    GR_Texture_Free(freed);
    uint8_t entry[22] = {};
    SetEntryTexture(entry, clamped);
    uint8_t unknown[22] = {};
    // This entry names the same page as the registered one, so only the missing registration can
    // make its result differ.
    SetEntryTexture(unknown, clamped);
    GR_Texture_RegisterPageEntry(entry);
    auto address = [](const uint8_t* e) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(e)); };
    struct Case {
        const char* what;
        int64_t texture;
        float width, height;
    };
    // The queries take one number that is either a slot or the address of an entry; whatever is
    // neither gives 1.
    const Case cases[] = {
        {"no texture", -1, 1.0f, 1.0f},
        {"clamped native texture", clamped, 1.171875f, 1.0f},
        {"native texture of the image's size", whole, 1.0f, 1.0f},
        {"a free slot below the count", freed, 1.0f, 1.0f},
        {"a known entry stands for its page", address(entry), 1.171875f, 1.0f},
        {"an unknown address is no entry", address(unknown), 1.0f, 1.0f},
        {"a number past the table", 1000, 1.0f, 1.0f},
        {"a negative number", -5, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GR_Texture_GetWidth(c.texture), c.width) << c.what;
        EXPECT_EQ(GR_Texture_GetHeight(c.texture), c.height) << c.what;
    }
    GR_Texture_UnregisterPageEntry(entry);
}

TEST_F(TextureTableTest, AMissingPageBorrowsTheSpriteFrameThenTheFallbackImageElseNothing) {
    RecordingConsoles quiet;
    const int32_t image = Owned(4, 4);
    const int32_t frame = Owned(2, 2);
    const int32_t empty = GR_Texture_WrapNative(nullptr, 2, 2); // a sprite frame with no texture
    const int32_t missing = GR_Texture_WrapNative(nullptr, 300, 200);
    // 0.5 is not 1 / 300, so a borrow that recomputed or copied this value would be noticed.
    GR_Texture_GetEntry(missing)->invTextureWidth = 0.5f;

    // Neither a default sprite nor a fallback image: nothing to draw.
    EXPECT_EQ(GR_Texture_Get(missing, false, false, false, true), nullptr);
    // With true as its second argument, Get returns the entry even though it has no texture to
    // draw.
    EXPECT_TRUE(GR_Texture_Get(missing, true, false, false, true) == GR_Texture_GetEntry(missing));

    uint8_t tpe[22] = {};
    SetEntryTexture(tpe, image);
    // Only the middle image has an entry, and that entry names the slot of image.
    EmbeddedImage images[] = {{"particle", nullptr}, {"spr_fallbacktexture", tpe}, {"fallbacktexture2", nullptr}};
    UseEmbedded(images, 3);
    TextureLoadManager_Create();
    // Static, because a lambda that becomes a plain function pointer cannot capture a local
    // variable.
    static int32_t s_frame = -1;
    g_TextureFallbackCalls.defaultSpriteTexture = [](int32_t sprite) { return sprite == 7 ? s_frame : -1; };
    struct Case {
        const char* what;
        int32_t defaultSprite;
        int32_t frameTexture;
        int32_t lender; // -1: none
    };
    const Case cases[] = {
        {"no default sprite: the fallback image", -1, frame, image},
        {"the default sprite's first frame comes first", 7, frame, frame},
        {"a sprite without that sprite's frame", 3, frame, image},
        {"a frame without a texture", 7, empty, image},
    };
    // The borrower is not reset between cases, so each Get must choose its lender anew: the second
    // case moves it from image to frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_pTextureLoadManager->SetDefaultSprite(c.defaultSprite);
        s_frame = c.frameTexture;
        TextureEntry* e = GR_Texture_Get(missing, false, false, false, true);
        ASSERT_EQ(e, GR_Texture_GetEntry(missing));
        EXPECT_EQ(e->native, Native(c.lender));
        EXPECT_EQ(e->borrowed, 1);
        // The borrower keeps its own sizes; its own native texture is none.
        EXPECT_EQ(e->width, 300);
        EXPECT_EQ(e->invTextureWidth, 0.5f);
        // GetNative tells a borrowed texture from an owned one: null for the borrower, the texture
        // itself for the lender.
        EXPECT_EQ(GR_Texture_GetNative(missing), nullptr);
        EXPECT_EQ(GR_Texture_GetNative(c.lender), Native(c.lender));
    }
    // Borrowing prints nothing to the consoles.
    EXPECT_EQ(quiet.Text(), "");

    // Freeing the borrower leaves the lender's texture alone.
    GLTexture* lent = Native(image);
    GR_Texture_Free(missing);
    EXPECT_EQ(GR_Texture_GetEntry(missing), nullptr);
    EXPECT_EQ(Native(image), lent);

    // Freeing the lender takes the texture from every borrower too.
    const int32_t again = GR_Texture_WrapNative(nullptr, 8, 8);
    // Without a default sprite the fallback image is the lender, so again shares the texture of
    // image.
    g_pTextureLoadManager->SetDefaultSprite(-1);
    ASSERT_NE(GR_Texture_Get(again, false, false, false, true), nullptr);
    EXPECT_EQ(Native(again), lent);
    // The shared texture goes with its owner, so the borrower's pointer has to be cleared or it
    // would dangle.
    GR_Texture_Free(image);
    EXPECT_EQ(Native(again), nullptr);
    EXPECT_EQ(GR_Texture_GetEntry(again)->borrowed, 0);
    // The fallback image's page is gone: nothing to lend.
    EXPECT_EQ(GR_Texture_Get(again, false, false, false, true), nullptr);
}

TEST_F(TextureTableTest, FormatsHaveTheirBytesPerPixel) {
    // The position is the format number: format 6 takes 4 bytes, 11 takes 2 and 15 takes 16.
    const int32_t expected[] = {1, 1, 1, 1, 1, 1, 4, 1, 4, 2, 4, 2, 1, 2, 8, 16, 1};
    for (int32_t format = 0; format <= 16; ++format)
        EXPECT_EQ(GR_Texture_FormatBytesPerPixel(format), expected[format]) << format;
    // Numbers outside the table give 1, not 0 or an error.
    EXPECT_EQ(GR_Texture_FormatBytesPerPixel(17), 1);
    EXPECT_EQ(GR_Texture_FormatBytesPerPixel(-1), 1);
}

} // namespace
