/*
 * Checks how atlas text becomes pages, regions, texture coordinates and error messages. Most tests
 * pass a short text through Read, then follow the page list or look a region up by name. Where
 * textures matter, a SkeletonHooksScope is alive from before the read until after the dispose,
 * because it records which page paths were handed out and which pages were given back. The last
 * tests build an atlas by hand and try the colour helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "SkeletonRuntime/SkeletonRuntime.h"
#include "support/SkeletonFixture.h"

namespace {

// The length is passed explicitly and counts bytes. The caller owns the returned atlas and must
// dispose it. With error left null a failed read shows only as a null result.
SkAtlas* Read(const std::string& text, const char* directory = "", SkError* error = nullptr) {
    return SkAtlas_create(text.data(), static_cast<int32_t>(text.size()), directory, nullptr, error);
}

TEST(SkeletonAtlas, FixturePagesComeInFileOrderEachHookedOnceWithDirectoryAndName) {
    SkeletonHooksScope hooks;
    const std::string text = SkeletonFixtureText("hero.atlas");
    SkAtlas* atlas = Read(text, "skins/hero");
    ASSERT_NE(atlas, nullptr);
    // The create hook gets the directory joined to the page name, while page->name keeps the bare
    // name. The dispose list at the end is made of bare names too.
    EXPECT_EQ(hooks.created, (std::vector<std::string>{"skins/hero/hero.png", "skins/hero/hero2.png"}));
    ASSERT_EQ(atlas->pageCount, 2);
    EXPECT_STREQ(atlas->pages->name, "hero.png");
    EXPECT_STREQ(atlas->pages->next->name, "hero2.png");
    EXPECT_EQ(atlas->pages->next->next, nullptr);
    EXPECT_EQ(atlas->regionCount, 4);
    const SkAtlasRegion* cloak = SkAtlas_findRegion(atlas, "cloak");
    ASSERT_NE(cloak, nullptr);
    // One region is checked on each page, so linking every region to the first or the last page
    // would fail.
    EXPECT_EQ(cloak->page, atlas->pages->next);
    EXPECT_EQ(SkAtlas_findRegion(atlas, "body")->page, atlas->pages);
    SkAtlas_dispose(atlas);
    EXPECT_EQ(hooks.disposed, (std::vector<std::string>{"hero.png", "hero2.png"}));
}

TEST(SkeletonAtlas, DirectoryThatEndsInASeparatorIsNotDoubledAndEmptyGivesTheName) {
    SkeletonHooksScope hooks;
    const std::string text = "p.png\nsize: 4, 4\n";
    // The hook scope outlives the loop, so the created list gathers one path per round. A
    // backslash counts as a separator as well as a slash.
    for (const char* directory : {"dir/", "", "dir\\"}) {
        SkAtlas_dispose(Read(text, directory));
    }
    EXPECT_EQ(hooks.created, (std::vector<std::string>{"dir/p.png", "p.png", "dir\\p.png"}));
}

TEST(SkeletonAtlas, RegionUvsFollowThePackedRectangleAndRotationSwapsIt) {
    SkAtlas* atlas = Read(SkeletonFixtureText("hero.atlas"));
    ASSERT_NE(atlas, nullptr);
    const SkAtlasRegion* body = SkAtlas_findRegion(atlas, "body");
    EXPECT_FALSE(body->rotate);
    EXPECT_FLOAT_EQ(body->u, 0.0f);
    EXPECT_FLOAT_EQ(body->v, 0.0f);
    EXPECT_FLOAT_EQ(body->u2, 0.5f);
    EXPECT_FLOAT_EQ(body->v2, 1.0f);
    // arm is 1 x 2 but lies on its side: its packed rectangle is 2 wide and 1 high.
    const SkAtlasRegion* arm = SkAtlas_findRegion(atlas, "arm");
    EXPECT_TRUE(arm->rotate);
    EXPECT_EQ(arm->degrees, 90);
    EXPECT_EQ(arm->width, 1);
    EXPECT_EQ(arm->height, 2);
    // The page is 4 by 4, so the turned 2 by 1 rectangle spans 2/4 in u (0.5 to 1.0) and 1/4 in v
    // (0.5 to 0.75). Width and height above keep the upright size; only the uvs use the swapped
    // one.
    EXPECT_FLOAT_EQ(arm->u, 0.5f);
    EXPECT_FLOAT_EQ(arm->v, 0.5f);
    EXPECT_FLOAT_EQ(arm->u2, 1.0f);
    EXPECT_FLOAT_EQ(arm->v2, 0.75f);
    EXPECT_EQ(arm->originalWidth, 1);
    EXPECT_EQ(arm->originalHeight, 2);
    SkAtlas_dispose(atlas);
}

// Floats are compared exactly, since both spellings should lead to the same arithmetic. The page
// pointers are left out because the two regions come from different atlases.
bool SameRegion(const SkAtlasRegion& a, const SkAtlasRegion& b) {
    return std::string(a.name) == b.name && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height && a.u == b.u && a.v == b.v && a.u2 == b.u2 && a.v2 == b.v2 &&
           a.degrees == b.degrees && a.rotate == b.rotate && a.offsetX == b.offsetX &&
           a.offsetY == b.offsetY && a.originalWidth == b.originalWidth &&
           a.originalHeight == b.originalHeight && a.index == b.index;
}

TEST(SkeletonAtlas, BothRegionKeyStylesGiveIdenticalRegions) {
    struct Case {
        const char* current;
        const char* older;
    };
    // The first pair fixes the defaults: bounds alone equals an original size of 10 by 6, offset
    // 0, 0 and index -1. In the second, offsets holds offset then original size, and rotate 90
    // equals rotate true. The third has CRLF line ends and no indentation.
    const Case cases[] = {
        {"page.png\nsize: 64, 32\nr\n  bounds: 3, 5, 10, 6\n",
         "\npage.png\nsize: 64,32\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\nr\n  rotate: "
         "false\n  xy: 3, 5\n"
         "  size: 10, 6\n  orig: 10, 6\n  offset: 0, 0\n  index: -1\n"},
        {"page.png\n\tsize: 64, 32\nr\n\tbounds: 3, 5, 10, 6\n\toffsets: 1, 2, 14, 9\n\trotate: 90\n\tindex: "
         "4\n",
         "page.png\nsize: 64, 32\nr\n  rotate: true\n  xy: 3, 5\n  size: 10, 6\n  orig: 14, 9\n  offset: 1, "
         "2\n"
         "  index: 4\n"},
        {"page.png\r\nsize: 64, 32\r\nr\r\nbounds: 0, 0, 64, 32\r\n",
         "page.png\nsize: 64, 32\nr\n  xy: 0, 0\n  size: 64, 32\n"},
    };
    for (const Case& c : cases) {
        SkError error{};
        SkAtlas* current = Read(c.current, "", &error);
        ASSERT_NE(current, nullptr) << c.current << error.text;
        SkAtlas* older = Read(c.older, "", &error);
        ASSERT_NE(older, nullptr) << c.older << error.text;
        ASSERT_EQ(current->regionCount, 1);
        ASSERT_EQ(older->regionCount, 1);
        EXPECT_TRUE(SameRegion(*current->regions, *older->regions)) << c.current;
        SkAtlas_dispose(current);
        SkAtlas_dispose(older);
    }
}

TEST(SkeletonAtlas, MalformedTextsGiveNullWithWhatAndWhereAndReleaseHookedPages) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"r\n", ""}, // only a page: no region, reads fine (checked below as the valid edge)
        {"p.png\nsize: 4, 4\n\nq.png\nsize: 4,4\nr\n  bounds: 0, 0, -1, 2\n",
         "atlas: negative region size at line 7"},
        {"p.png\nsize: 4, x\n", "atlas: bad number at line 2"},
        {"p.png\nsize: -4, 4\n", "atlas: negative page size at line 2"},
        {"p.png\nsize: 4, 4\nr\n  bounds: 0, 0, 1\n", "atlas: too few values at line 4"},
        {"p.png\nsize: 4, 4\nr\n  rotate: 45\n", "atlas: bad rotation at line 4"},
        {"p.png\nr\n  bounds: 0, 0, 1, 1\n", "atlas: region on a page without a size at line 3"},
        {"size: 4, 4\n", "atlas: key outside a page or region at line 1"},
        {"p.png\nsize: 4, 4\nr\n  bounds: 0, 0, 99999999999, 1\n", "atlas: bad number at line 4"},
    };
    for (const Case& c : cases) {
        // A fresh scope for each case keeps its hook counts apart from those of other texts.
        SkeletonHooksScope hooks;
        SkError error{};
        SkAtlas* atlas = Read(c.text, "", &error);
        if (c.error[0] == '\0') {
            ASSERT_NE(atlas, nullptr) << c.text;
            SkAtlas_dispose(atlas);
            continue;
        }
        EXPECT_EQ(atlas, nullptr) << c.text;
        EXPECT_STREQ(error.text, c.error) << c.text;
        // Every page that was given a texture gave it back.
        EXPECT_EQ(hooks.created.size(), hooks.disposed.size()) << c.text;
    }
}

TEST(SkeletonAtlas, ARegionBeforeAnyPageIsRefused) {
    // The first name line is a page, so a region before any page needs a key-less line to be read as a
    // region name: that cannot happen in text, and a key line there is refused instead.
    SkError error{};
    EXPECT_EQ(Read("  bounds: 0, 0, 1, 1\n", "", &error), nullptr);
    EXPECT_STREQ(error.text, "atlas: key outside a page or region at line 1");
}

TEST(SkeletonAtlas, TruncatedTextEndsCleanlyAtEveryLength) {
    SkeletonHooksScope hooks;
    const std::string text = SkeletonFixtureText("hero.atlas");
    // The range takes in both the empty text and the whole one. A cut text may be read or refused;
    // what must hold is that creates and disposes balance over all lengths.
    for (size_t n = 0; n <= text.size(); ++n) {
        SkAtlas* atlas = Read(text.substr(0, n));
        SkAtlas_dispose(atlas);
    }
    EXPECT_EQ(hooks.created.size(), hooks.disposed.size());
}

TEST(SkeletonAtlas, PrivateAtlasPagesAndRegionsAreMadeByHand) {
    SkeletonHooksScope hooks;
    SkAtlas* atlas = SkAtlas_createEmpty(nullptr);
    // A page made by hand joins the atlas without a call to the create hook, yet disposing the
    // atlas still reports it to the dispose hook.
    SkAtlasPage* page = SkAtlasPage_create(atlas, "sprite");
    page->width = 16;
    SkAtlasRegion* region = SkAtlasRegion_create(atlas);
    SkAtlasRegion_setName(region, "custom");
    region->page = page;
    EXPECT_TRUE(hooks.created.empty());
    EXPECT_EQ(SkAtlas_findRegion(atlas, "custom"), region);
    EXPECT_EQ(atlas->pageCount, 1);
    SkAtlas_dispose(atlas);
    EXPECT_EQ(hooks.disposed, std::vector<std::string>{"sprite"});
}

TEST(SkeletonColour, SetClampAndCopy) {
    SkColour c;
    // Red and blue start outside 0..1 and are pulled to the nearer end, while green lies inside
    // and must stay 0.25.
    SkColour_set(&c, -0.5f, 0.25f, 2.0f, 1.0f);
    SkColour_clamp(&c);
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.g, 0.25f);
    EXPECT_EQ(c.b, 1.0f);
    SkColour d{};
    SkColour_copy(&d, &c);
    EXPECT_EQ(d.g, 0.25f);
    EXPECT_EQ(d.a, 1.0f);
}

} // namespace
