// Copying, merging and editing sprites at run time, and writing a frame out as a PNG. Textures come
// from pixels held in memory and are read back from there (no device).
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <png.h>

#include <gtest/gtest.h>

#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Internal.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"
#include "support/FileAreas.h"
#include "support/RecordingConsoles.h"
#include "support/RunTimeSprites.h"
#include "support/ScriptErrors.h"
#include "support/VectorBlockWriter.h"

namespace {

// Ignores the two coordinates, so it can stand as the body of a per-pixel callback that paints a
// whole image in one colour.
Rgba8 Solid(Rgba8 c, int, int) {
    return c;
}

// Hands out sprites in known states: with textures and bitmaps from Add, without bitmaps after
// DropBitmaps, and with records alone from Unreadable. The tests edit them through the sprite
// table and then check counts, pixels and raised messages.
class SpriteEditTest : public ::testing::Test {
protected:
    // A sprite of width x height made from a PNG, every pixel colour, in frames frames.
    int32_t Add(int width, int height, Rgba8 colour, int frames = 1) {
        // The counter gives each call its own file, s0.png, s1.png and so on, so a later sprite
        // does not overwrite the image of an earlier one.
        const std::string name = "s" + std::to_string(m_files++) + ".png";
        m_areas.PutSave(name, RunTimePng(width, height, [=](int x, int y) { return Solid(colour, x, y); }));
        // The image is a horizontal strip, so its width is divided among the frames: a 4 x 4 image
        // added with two frames gives frames 2 wide.
        const int32_t index = Sprite_Add(name.c_str(), frames, false, false, false, 0, 0);
        EXPECT_GE(index, 0);
        return index;
    }
    // The sprite keeps only its textures and records, as one loaded with sprite_add_ext does.
    static void DropBitmaps(CSprite* s) {
        // The bitmaps go first, then the array that holds them. Pointer and count are reset
        // together so that clearing the sprite later finds nothing to delete a second time.
        for (int32_t i = 0; i < s->m_bitmapCount; ++i) delete s->m_ppBitmaps[i];
        QX_FREE(s->m_ppBitmaps);
        s->m_ppBitmaps = nullptr;
        s->m_bitmapCount = 0;
    }
    // A sprite whose two frames are records of the game data's kind that name no texture, so their
    // pixels cannot be read back.
    int32_t Unreadable() {
        const int32_t index = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(index);
        s->m_frameCount = 2;
        s->m_width = s->m_height = 8;
        // The array belongs to the sprite, which is why m_ownsFrameArray is set. The records in it
        // do not: m_ownsFrames stays unset and m_records keeps them for TearDown.
        s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(2 * sizeof(uint8_t*)));
        s->m_ownsFrameArray = true;
        for (int i = 0; i < 2; ++i) {
            m_records.push_back(Sprite_NewWholeFrameRecord(8, 8, 999));
            s->m_ppFrames[i] = m_records.back();
        }
        return index;
    }
    void TearDown() override {
        // The reset comes before the records are freed, because the frame arrays of sprites still
        // in the table point at them.
        Sprite_ResetTable();
        for (uint8_t* r : m_records) QX_FREE(r);
    }

    FileAreas m_areas;
    RunTimeSpriteTables m_tables;
    RecordingSlot m_console{g_MainConsole};
    // Records handed to sprites without ownership; freed in TearDown.
    std::vector<uint8_t*> m_records;
    int m_files = 0;
};

TEST_F(SpriteEditTest, AFrameWrittenAsPngReadsBackWithItsBytesAndRedStaysRed) {
    const int32_t index = Add(3, 2, {255, 0, 0, 255});
    // One pixel of every channel, so any swap shows.
    Sprite_Get(index)->m_ppBitmaps[0]->pixels[1] = 0x80123456u; // A 0x80, R 0x12, G 0x34, B 0x56
    // The caller owns the returned bitmap and deletes it, here as soon as its pixels have been
    // taken over. The write happens after that, so it depends on out alone.
    TBitmap* frame = Sprite_Get(index)->FrameToTBitmap(0);
    ASSERT_NE(frame, nullptr);
    CBitmap32 out;
    out.InitFromBitmap(frame, false, false);
    delete frame;
    ASSERT_TRUE(write_png_file(&out, "frame.png"));

    png_image image{};
    // libpng's simplified reader needs the version set before the header is read. The format is
    // chosen between the begin and finish calls, and PNG_IMAGE_SIZE depends on it: 3 x 2 pixels of
    // 4 bytes make 24.
    image.version = PNG_IMAGE_VERSION;
    const std::string path = m_areas.Save() + "frame.png";
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
    ASSERT_EQ(image.width, 3u);
    // The first row as R, G, B, A bytes: 3 pixels of 4 bytes. The middle one is 0x80123456 with
    // its alpha moved from the top byte to the end.
    const std::vector<uint8_t> want = {255, 0, 0, 255, 0x12, 0x34, 0x56, 0x80, 255, 0, 0, 255};
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 12), want);

    // The sprite has frame 0 only. A frame number outside the range gives null and is not wrapped.
    EXPECT_EQ(Sprite_Get(index)->FrameToTBitmap(1), nullptr);
    EXPECT_EQ(Sprite_Get(index)->FrameToTBitmap(-1), nullptr);
}

TEST_F(SpriteEditTest, AssignCopiesABitmapSpriteAndLeavesTheDestinationForAnyOtherKind) {
    const int32_t source = Add(4, 4, {0, 255, 0, 255}, 2);
    const int32_t destination = Add(2, 2, {255, 0, 0, 255});
    m_areas.PutSave("v.qxs", VectorBlock_EmptySWF(3, 10, 10));
    const int32_t vector = Sprite_Add("v.qxs", 1, false, false, false, 0, 0);
    ASSERT_GE(vector, 0);

    // The result is true although nothing is copied: it tells that both indices were accepted, not
    // that the destination changed.
    EXPECT_TRUE(Sprite_Assign(destination, vector));
    EXPECT_EQ(Sprite_Get(destination)->m_width, 2) << "a vector source changes nothing";
    EXPECT_EQ(Sprite_Get(destination)->m_kind, SPRITE_KIND_BITMAP);

    EXPECT_TRUE(Sprite_Assign(destination, source));
    const CSprite* d = Sprite_Get(destination);
    const CSprite* s = Sprite_Get(source);
    EXPECT_EQ(d->m_frameCount, 2);
    // Each of the source's two frames is half of the 4 pixel wide image.
    EXPECT_EQ(d->m_width, 2);
    ASSERT_EQ(d->m_textureCount, 2);
    EXPECT_NE(d->m_pTextures[0], s->m_pTextures[0]) << "textures of its own";
    EXPECT_NE(d->m_ppBitmaps[0], s->m_ppBitmaps[0]);
    // The arguments after the sprite are frame, x and y, so this reads the last pixel of the
    // second frame.
    EXPECT_EQ(BitmapPixel(d, 1, 1, 1).g, 255);
    // The name the table reports and the one the sprite holds have to agree after the copy.
    EXPECT_STREQ(Sprite_GetName(destination), d->m_pName);

    // An empty slot receives a sprite, empty when the source is no bitmap sprite.
    ASSERT_TRUE(Sprite_Delete(destination));
    // Deleting empties the slot but keeps its index within the table, so it is still a valid
    // destination.
    EXPECT_TRUE(Sprite_Assign(destination, vector));
    ASSERT_NE(Sprite_Get(destination), nullptr);
    EXPECT_EQ(Sprite_Get(destination)->m_frameCount, 0);
    // The count is one past the last slot, the smallest index that is out of range. It is refused
    // both as destination and as source.
    EXPECT_FALSE(Sprite_Assign(g_Sprites.count, source));
    EXPECT_FALSE(Sprite_Assign(destination, g_Sprites.count));
}

TEST_F(SpriteEditTest, NineSliceSettingsAreCopiedAsANewStruct) {
    const int32_t source = Add(8, 8, {0, 0, 255, 255});
    auto* settings = new CNineSliceData();
    settings->m_left = 1;
    settings->m_top = 2;
    settings->m_right = 3;
    settings->m_bottom = 4;
    settings->m_enabled = true;
    settings->m_tileMode[4] = 1;
    // Cleared in the source so that the set flag in the copy, checked at the end, cannot have been
    // copied: a copy starts dirty whatever the source says.
    settings->m_dirty = false;
    Sprite_Get(source)->SetNineSlice(settings);
    const int32_t copy = Sprite_Duplicate(source);
    const CNineSliceData* got = Sprite_Get(copy)->m_pNineSlice;
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got, settings);
    // Each margin takes a decimal digit of its own, 1 + 20 + 300 + 4000, so swapping any two of
    // them changes the sum.
    EXPECT_EQ(got->m_left + got->m_top * 10 + got->m_right * 100 + got->m_bottom * 1000, 4321);
    EXPECT_TRUE(got->m_enabled);
    EXPECT_EQ(got->m_tileMode[4], 1);
    EXPECT_TRUE(got->m_dirty);
}

TEST_F(SpriteEditTest, MergingAddsBitmapFramesStretchedToTheDestination) {
    const int32_t destination = Add(8, 4, {255, 0, 0, 255});
    const int32_t source = Add(4, 2, {0, 0, 255, 255}, 2);
    // The source frames are 2 x 2, half of a 4 x 2 image each. They are appended behind the
    // destination's own frame, which makes 1 + 2 = 3, and each is enlarged to 8 x 4.
    ASSERT_TRUE(Sprite_Get(destination)->AddFromSprite(Sprite_Get(source)));
    const CSprite* d = Sprite_Get(destination);
    ASSERT_EQ(d->m_frameCount, 3);
    ASSERT_EQ(d->m_bitmapCount, 3);
    ASSERT_EQ(d->m_ownedFrameCount, 3);
    EXPECT_EQ(d->m_ppBitmaps[2]->width, 8);
    // Frame 2 at x 7, y 3 is the bottom right pixel of the last added frame, so the stretch has to
    // reach the far corner.
    EXPECT_EQ(BitmapPixel(d, 2, 7, 3).b, 255);
}

TEST_F(SpriteEditTest, EditsThatCannotHaveTheirFramesPixelsRaiseAndChangeNothing) {
    // Made first so that it takes index 0, which the expected messages name as "sprite 0".
    const int32_t unreadable = Unreadable();
    const int32_t textures = Add(8, 8, {255, 0, 0, 255});
    // Without bitmaps this sprite has only textures and records, so merging into it takes a
    // different path from merging into the sprite made next.
    DropBitmaps(Sprite_Get(textures));
    const int32_t bitmaps = Add(8, 8, {255, 0, 0, 255}, 1);
    struct Case {
        const char* what;
        int32_t target;
        std::function<bool()> edit;
        const char* error;
    } cases[] = {
        {"merge into a game-data sprite", textures,
         [&] {
             // Set only when the edit runs, so the other cases with this target see an ordinary
             // sprite. The raised error leaves the lambda early, so the loop below clears the
             // flag.
             Sprite_Get(textures)->m_fromGameData = true;
             return Sprite_Get(textures)->AddFromSprite(Sprite_Get(bitmaps));
         },
         "sprite_merge() requires the destination sprite to have been either duplicated or loaded "
         "dynamically"},
        {"merge of unreadable frames into records", textures,
         [&] { return Sprite_Get(textures)->AddFromSprite(Sprite_Get(unreadable)); },
         "sprite_merge() - the frames of sprite 0 cannot be read back"},
        {"merge of unreadable frames into bitmaps", bitmaps,
         [&] { return Sprite_Get(bitmaps)->AddFromSprite(Sprite_Get(unreadable)); },
         "sprite_merge() - the frames of sprite 0 cannot be read back"},
        {"alpha from a game-data source", bitmaps,
         [&] { return Sprite_Get(bitmaps)->SetAlphaFromSprite(Sprite_Get(unreadable)); },
         "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated"},
    };
    ASSERT_EQ(unreadable, 0);
    for (const Case& c : cases) {
        const CSprite* t = Sprite_Get(c.target);
        // Taken before the edit. A refused edit has to leave all three as they were, with no
        // half-added frame.
        const int32_t frames = t->m_frameCount, owned = t->m_ownedFrameCount, bitmapCount = t->m_bitmapCount;
        // The raised error unwinds out of the edit, as inside a script's try block.
        const std::optional<std::string> error = CaptureScriptError([&] { c.edit(); });
        Sprite_Get(textures)->m_fromGameData = false;
        EXPECT_EQ(error.value_or("<none>"), c.error) << c.what;
        EXPECT_EQ(t->m_frameCount, frames) << c.what;
        EXPECT_EQ(t->m_ownedFrameCount, owned) << c.what;
        EXPECT_EQ(t->m_bitmapCount, bitmapCount) << c.what;
    }
    // A surface added to a sprite whose frames cannot be read back.
    CSprite* u = Sprite_Get(unreadable);
    TBitmap* surface = SolidTBitmap(8, 8, {1, 2, 3, 255});
    const std::optional<std::string> error =
        CaptureScriptError([&] { u->AddFromSurface(surface, false, false, true); });
    // The surface stays the caller's even when the call raises. The error ends inside
    // CaptureScriptError, so this line is reached either way.
    delete surface;
    EXPECT_EQ(error.value_or("<none>"),
              "sprite_add_from_surface() - the frames of sprite 0 cannot be read back");
    EXPECT_EQ(u->m_frameCount, 2);
    EXPECT_EQ(u->m_bitmapCount, 0);
}

TEST_F(SpriteEditTest, TheFirstSurfaceFixesTheSizeAndALaterOneIsStretchedToIt) {
    const int32_t index = Sprite_AddEmpty();
    CSprite* s = Sprite_Get(index);
    TBitmap* first = SolidTBitmap(4, 2, {255, 0, 0, 255});
    ASSERT_TRUE(s->AddFromSurface(first, false, false, true));
    delete first;
    EXPECT_EQ(s->m_width, 4);
    EXPECT_EQ(s->m_height, 2);
    // 2 x 1: blue, then green; nearest neighbour doubles each.
    TBitmap* second = SolidTBitmap(2, 1, {0, 0, 255, 255});
    // The second pixel begins at byte 4. Its three colour bytes are replaced and the alpha at p[7]
    // keeps its 255.
    uint8_t* p = second->Lock(0, nullptr, nullptr);
    p[4] = 0, p[5] = 255, p[6] = 0;
    second->Unlock();
    ASSERT_TRUE(s->AddFromSurface(second, false, false, true));
    delete second;
    ASSERT_EQ(s->m_frameCount, 2);
    ASSERT_EQ(s->m_bitmapCount, 2);
    EXPECT_EQ(s->m_ownedFrameCount, 2);
    EXPECT_EQ(s->m_ppBitmaps[1]->width, 4);
    // Columns 0 and 1 come from the blue source pixel, columns 2 and 3 from the green one, and
    // both rows from the single source row.
    EXPECT_EQ(BitmapPixel(s, 1, 1, 1).b, 255);
    EXPECT_EQ(BitmapPixel(s, 1, 2, 0).g, 255);
    EXPECT_EQ(BitmapPixel(s, 0, 3, 1).r, 255);
    // The new frame's record has to name the texture made for that same frame.
    EXPECT_EQ(RecordOf(s, 1).texture, s->m_pTextures[1]);
}

TEST_F(SpriteEditTest, AlphaComesFromTheSourceFramesInTurnAndNeverRises) {
    const int32_t destination = Add(2, 2, {10, 20, 30, 255}, 1);
    CSprite* d = Sprite_Get(destination);
    // Together with the frame made by Add, the destination's alphas are 255, 150 and 255.
    for (int alpha : {150, 255}) {
        TBitmap* frame = SolidTBitmap(2, 2, {10, 20, 30, uint8_t(alpha)});
        ASSERT_TRUE(d->AddFromSurface(frame, false, false, true));
        delete frame;
    }
    const int32_t source = Sprite_AddEmpty();
    // The source frames are opaque, so the 100 and 200 can only come from their colour, not from
    // their alpha.
    for (uint8_t grey : {100, 200}) {
        TBitmap* frame = SolidTBitmap(2, 2, {grey, grey, grey, 255});
        ASSERT_TRUE(Sprite_Get(source)->AddFromSurface(frame, false, false, true));
        delete frame;
    }
    ASSERT_TRUE(d->SetAlphaFromSprite(Sprite_Get(source)));
    // Destination frame f takes source frame f modulo 2 and keeps the smaller alpha: min(255, 100)
    // = 100, min(150, 200) = 150, min(255, 100) = 100. The colour is left alone.
    const int want[3] = {100, 150, 100};
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(BitmapPixel(d, f, 1, 1).a, want[f]) << f;
        EXPECT_EQ(BitmapPixel(d, f, 1, 1).r, 10) << f;
    }
}

TEST_F(SpriteEditTest, TheFallbackCircleNeedsADrawingSurface) {
    const int32_t index = Add(2, 2, {255, 0, 0, 255});
    // No device here: no surface can be made the target.
    EXPECT_EQ(Sprite_SetFallbackCircle(index), -1);
    // The failed call leaves the sprite with its old size.
    EXPECT_EQ(Sprite_Get(index)->m_width, 2);
}

} // namespace
