// The GIF builtins over surfaces on a real GL context (Xvfb, llvmpipe); every file they write is
// decoded again with the GIF library's own reader.
#include <gif_lib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Function/Function_Misc_Gif.h"
#include "Files/Graphics/Surface.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/FileAreas.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// The bytes of one GIF and the reader that works through them; at is the next byte to hand out.
// Fill bytes before calling Slurp. The open reader holds a pointer to this object, so it must not
// be moved or copied while gif is set.
struct Decoded {
    std::vector<uint8_t> bytes;
    GifFileType* gif = nullptr;
    size_t at = 0;
    ~Decoded() {
        int error = 0;
        // Closing also frees the slurped images and colour maps, so pointers taken from gif, such
        // as RasterBits, last no longer than this object.
        if (gif != nullptr) DGifCloseFile(gif, &error);
    }
};

// The GIF library's input callback. It copies the next length bytes, or what is left: with 10
// bytes remaining, a request for 16 gives 10. The library takes a short count as a failed read, so
// a cut-off file is refused. Since n is clamped, at stays within the size and the subtraction
// cannot wrap.
int ReadDecoded(GifFileType* gif, GifByteType* out, int length) {
    auto* d = static_cast<Decoded*>(gif->UserData);
    const size_t n = std::min(size_t(length), d->bytes.size() - d->at);
    std::memcpy(out, d->bytes.data() + d->at, n);
    d->at += n;
    return int(n);
}

// The file decoded whole; gif stays null when the reader refuses it.
void Slurp(Decoded& d) {
    int error = 0;
    // The address of d becomes the reader's UserData. The open already calls ReadDecoded for the
    // signature and the screen size, so the bytes have to be in place by now.
    d.gif = DGifOpen(&d, ReadDecoded, &error);
    if (d.gif != nullptr && DGifSlurp(d.gif) != GIF_OK) {
        // Closed here and set to null, so that the destructor does not close the same reader a
        // second time.
        DGifCloseFile(d.gif, &error);
        d.gif = nullptr;
    }
}

class GifTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // When there is no usable context the setup ends here with m_errors still empty, and
        // TearDown takes that as nothing to clean up.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(64));
        m_errors.emplace();
        m_openAtStart = Gif_OpenCount();
    }
    void TearDown() override {
        if (m_errors) {
            // Whatever a test left open is written out and dropped.
            for (int32_t h = 0; h < 64; ++h) {
                // A handle with nothing open answers -1 and is passed over. An open one is closed
                // by the save, which leaves a buffer to free.
                const double b = TakeReal(CallBuiltin(F_GifSaveBuffer, {Real(h)}));
                if (b >= 0) Buffer_Free(int32_t(b));
            }
            GR_Surface_FreeAll();
            m_errors.reset();
        }
        GraphicsTest::TearDown();
    }

    // A surface whose four quadrants are the colours (R, G, B bytes), top-left, top-right,
    // bottom-left, bottom-right.
    static int32_t Quadrants(int32_t w, int32_t h, const uint8_t (*colours)[3]) {
        const int32_t id = GR_Surface_Create(w, h, -1, 6);
        EXPECT_GE(id, 0);
        std::vector<uint8_t> pixels(size_t(w) * h * 4);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Row half times two plus column half picks the colour. In a 16 x 16 surface (15,
                // 0) gives 0 * 2 + 1 = 1, top-right, and (0, 15) gives 1 * 2 + 0 = 2, bottom-left.
                const uint8_t* c = colours[(y >= h / 2) * 2 + (x >= w / 2)];
                uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
                p[3] = 255;
            }
        EXPECT_TRUE(GR_Surface_WriteBack(id, false, pixels.data()));
        return id;
    }
    static double Open(std::vector<RValue> args) { return TakeReal(CallBuiltin(F_GifOpen, std::move(args))); }
    static double Add(std::vector<RValue> args) {
        return TakeReal(CallBuiltin(F_GifAddSurface, std::move(args)));
    }
    // gif_save_buffer, then the buffer's bytes (the buffer freed).
    static std::vector<uint8_t> SaveBytes(int32_t handle) {
        // Saving also closes the GIF, so the handle is free for the next gif_open and must not be
        // used again by the caller.
        const double b = TakeReal(CallBuiltin(F_GifSaveBuffer, {Real(handle)}));
        EXPECT_GE(b, 0);
        if (b < 0) return {};
        void* block = nullptr;
        int32_t size = 0;
        // The block handed out is the caller's to release with QX_FREE, apart from the buffer
        // itself, so the bytes are copied first and then both are freed.
        EXPECT_TRUE(Buffer_GetContent(int32_t(b), &block, &size));
        std::vector<uint8_t> bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
        QX_FREE(block);
        Buffer_Free(int32_t(b));
        return bytes;
    }

    std::optional<ErrorStateBeside> m_errors;
    // GIFs already open before the test; the counts below are taken relative to it.
    int32_t m_openAtStart = 0;
};

// In the order Quadrants expects. With the fixed palette they become the indices 224, 28, 3 and
// 255, which the raster checks look for.
const uint8_t kQuadColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// The expected indices hold three bits of red, three of green and two of blue, from the top down.
// For (100, 50, 130): 100 / 32 = 3, 50 / 32 = 1 and 130 / 64 = 2, so 3 * 32 + 1 * 4 + 2 = 102.
TEST_F(GifTest, FixedPaletteAndItsIndices) {
    const struct {
        int32_t r, g, b, index;
    } cases[] = {{255, 0, 0, 224}, {0, 0, 0, 0},   {255, 255, 255, 255},
                 {0, 255, 0, 28},  {0, 0, 255, 3}, {100, 50, 130, 102}};
    for (const auto& c : cases) {
        EXPECT_EQ(Gif_FixedPaletteIndex(c.r, c.g, c.b), c.index) << c.r << "," << c.g << "," << c.b;
        uint8_t r, g, b;
        Gif_FixedPaletteColour(c.index, &r, &g, &b);
        // The palette colour of an index falls back into the same index.
        EXPECT_EQ(Gif_FixedPaletteIndex(r, g, b), c.index);
    }
    uint8_t r, g, b;
    // A palette colour lies in the middle of the range its index covers: red 0 to 31 gives 15 and
    // blue 0 to 63 gives 31. At the top end, 7 * 32 + 15 = 239 and 3 * 64 + 31 = 223.
    Gif_FixedPaletteColour(0, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{15, 15, 31}));
    Gif_FixedPaletteColour(255, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{239, 239, 223}));
}

TEST_F(GifTest, HandlesTakeTheFirstFreeSlotAndBadArgumentsGiveMinusOne) {
    const double first = Open({Real(8), Real(8)});
    const double second = Open({Real(8), Real(8)});
    ASSERT_GE(first, 0);
    EXPECT_EQ(second, first + 1);
    // This frees the lower slot while the second GIF stays open, so the next open has a gap to
    // fill instead of taking the slot after the second.
    EXPECT_EQ(SaveBytes(int32_t(first)).empty(), false);
    EXPECT_EQ(Open({Real(4), Real(4)}), first);
    EXPECT_EQ(Gif_OpenCount(), m_openAtStart + 2);

    EXPECT_EQ(CaptureScriptError([] { Open({Real(4)}); }), "gif_open: must specify dimensions for gif");
    // Both sides must lie in 1 to 65535, as the GIF format stores the screen size in 16 bits. The
    // pairs sit just outside that range or well beyond it.
    for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {65536, 1}, {1, 70000}, {-1, 5}})
        EXPECT_EQ(Open({Real(w), Real(h)}), -1) << w << " x " << h;
    const double edge = Open({Real(65535), Real(1)});
    EXPECT_GE(edge, 0);
    // Second, the reopened first and the edge case are open; the refused sizes took no slot.
    EXPECT_EQ(Gif_OpenCount(), m_openAtStart + 3);

    // A valid surface, so that the bad handle alone can be the reason for -1 in the loop below.
    const int32_t surface = GR_Surface_Create(4, 4, -1, 6);
    for (double bad : {-1.0, 999.0}) EXPECT_EQ(Add({Real(bad), Ref(REFTYPE_SURFACE, surface), Real(1)}), -1);
    EXPECT_EQ(Add({Real(first), Ref(REFTYPE_SURFACE, 4711), Real(1)}), -1);
    EXPECT_EQ(TakeReal(CallBuiltin(F_GifSaveBuffer, {Real(999)})), -1);
    EXPECT_EQ(TakeReal(CallBuiltin(F_GifSave, {Real(-3), Str("x.gif")})), -1);
}

TEST_F(GifTest, FixedPaletteFramesDecodeWithTheirBlocks) {
    const int32_t surface = Quadrants(16, 16, kQuadColours);
    // The third argument is the background colour. White falls on palette index 7 * 32 + 7 * 4 + 3
    // = 255, which is checked as SBackGroundColor.
    const double g = Open({Real(16), Real(16), Real(0xFFFFFF)});
    ASSERT_GE(g, 0);
    // After the surface come the delay, the x and y offsets and the quality; quality 0 selects the
    // fixed palette. Both adds answer 0, so the result means success and is not a frame number.
    ASSERT_EQ(Add({Real(g), Ref(REFTYPE_SURFACE, surface), Real(300), Real(0), Real(0), Real(0)}), 0);
    ASSERT_EQ(Add({Real(g), Ref(REFTYPE_SURFACE, surface), Real(7), Real(0), Real(0), Real(0)}), 0);
    Decoded d;
    d.bytes = SaveBytes(int32_t(g));
    ASSERT_GE(d.bytes.size(), 6u);
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.begin() + 6), "GIF89a");
    Slurp(d);
    ASSERT_NE(d.gif, nullptr);
    EXPECT_EQ(d.gif->SWidth, 16);
    EXPECT_EQ(d.gif->SBackGroundColor, 255);
    ASSERT_NE(d.gif->SColorMap, nullptr);
    ASSERT_EQ(d.gif->SColorMap->ColorCount, 256);
    for (int i = 0; i < 256; ++i) {
        uint8_t r, gr, b;
        Gif_FixedPaletteColour(i, &r, &gr, &b);
        const GifColorType& c = d.gif->SColorMap->Colors[i];
        ASSERT_EQ((std::vector<int>{c.Red, c.Green, c.Blue}), (std::vector<int>{r, gr, b})) << i;
    }
    ASSERT_EQ(d.gif->ImageCount, 2);
    const int delays[2] = {300, 7};
    for (int f = 0; f < 2; ++f) {
        const SavedImage& image = d.gif->SavedImages[f];
        // No table of its own: the frame uses the global one checked above.
        EXPECT_EQ(image.ImageDesc.ColorMap, nullptr);
        ASSERT_EQ(image.ExtensionBlockCount, 3);
        EXPECT_EQ(image.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        // The identifier is 11 bytes with no terminating zero, so the length is given.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(image.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
        ASSERT_EQ(image.ExtensionBlocks[1].ByteCount, 3);
        // Sub-block 1 of the looping extension with a 16-bit repeat count of 0, which viewers take
        // as repeating without end.
        EXPECT_EQ((std::vector<int>(image.ExtensionBlocks[1].Bytes, image.ExtensionBlocks[1].Bytes + 3)),
                  (std::vector<int>{1, 0, 0}));
        EXPECT_EQ(image.ExtensionBlocks[2].Function, GRAPHICS_EXT_FUNC_CODE);
        ASSERT_EQ(image.ExtensionBlocks[2].ByteCount, 4);
        // Flags, delay with the low byte first, then the transparent index. A delay of 300 is 1 *
        // 256 + 44, stored as 44, 1; a delay of 7 is stored as 7, 0. The flags are 0, so index
        // 0xFF is not marked as transparent.
        EXPECT_EQ((std::vector<int>(image.ExtensionBlocks[2].Bytes, image.ExtensionBlocks[2].Bytes + 4)),
                  (std::vector<int>{0, delays[f] & 0xFF, delays[f] >> 8, 0xFF}));
        const GifByteType* raster = image.RasterBits;
        EXPECT_EQ(raster[0], 224);            // red
        EXPECT_EQ(raster[15], 28);            // green
        EXPECT_EQ(raster[15 * 16], 3);        // blue
        EXPECT_EQ(raster[15 * 16 + 15], 255); // white
    }
}

TEST_F(GifTest, SurfacesLargerOrSmallerThanTheFrame) {
    const int32_t big = Quadrants(16, 16, kQuadColours);
    const double g = Open({Real(6), Real(6), Real(0)});
    // From (8, 2) of the big surface: its right half, green above and white below.
    ASSERT_EQ(Add({Real(g), Ref(REFTYPE_SURFACE, big), Real(1), Real(8), Real(2), Real(0)}), 0);
    const int32_t small = Quadrants(4, 2, kQuadColours);
    ASSERT_EQ(Add({Real(g), Ref(REFTYPE_SURFACE, small), Real(1), Real(0), Real(0), Real(0)}), 0);
    Decoded d;
    d.bytes = SaveBytes(int32_t(g));
    Slurp(d);
    ASSERT_NE(d.gif, nullptr);
    ASSERT_EQ(d.gif->ImageCount, 2);
    const GifByteType* cut = d.gif->SavedImages[0].RasterBits;
    // Frame pixel (0, 0) is surface pixel (8, 2): column 8 is the first of the right half and row
    // 2 is in the top half, hence green.
    EXPECT_EQ(cut[0], 28);
    EXPECT_EQ(cut[5 * 6 + 5], 28); // row 7 of the surface: still the top half
    const GifByteType* padded = d.gif->SavedImages[1].RasterBits;
    EXPECT_EQ(padded[0], 224);
    EXPECT_EQ(padded[3], 28);
    EXPECT_EQ(padded[4], 0); // beyond the small surface: the background index
    // Row 2 is the first one below the small surface, which is two rows high.
    EXPECT_EQ(padded[2 * 6], 0);
}

TEST_F(GifTest, QuantisedFramesCarryTheirOwnTableAndMapBackClosely) {
    const int32_t surface = Quadrants(32, 32, kQuadColours);
    const double g = Open({Real(32), Real(32)});
    // The same surface is accepted by the 32 x 32 GIF below, so it is the size of the GIF that
    // counts here. The tiny GIF stays open and TearDown closes it.
    EXPECT_EQ(CaptureScriptError([&] {
                  const double tiny = Open({Real(20), Real(20)});
                  Add({Real(tiny), Ref(REFTYPE_SURFACE, surface), Real(1), Real(0), Real(0), Real(1)});
              }),
              "Gif too small");
    ASSERT_EQ(Add({Real(g), Ref(REFTYPE_SURFACE, surface), Real(4), Real(0), Real(0), Real(3)}), 0);
    ASSERT_EQ(Add({Real(g), Ref(REFTYPE_SURFACE, surface), Real(4)}), 0); // quality 10 by default
    Decoded d;
    d.bytes = SaveBytes(int32_t(g));
    Slurp(d);
    ASSERT_NE(d.gif, nullptr);
    ASSERT_EQ(d.gif->ImageCount, 2);
    for (int f = 0; f < 2; ++f) {
        const SavedImage& image = d.gif->SavedImages[f];
        ASSERT_NE(image.ImageDesc.ColorMap, nullptr);
        EXPECT_EQ(image.ImageDesc.ColorMap->ColorCount, 256);
        for (int q = 0; q < 4; ++q) {
            // A point well inside each quadrant, away from the borders: quadrant 3 gives (1 * 16 +
            // 5, 1 * 16 + 5) = (21, 21).
            const int x = (q % 2) * 16 + 5, y = (q / 2) * 16 + 5;
            const GifColorType& c = image.ImageDesc.ColorMap->Colors[image.RasterBits[y * 32 + x]];
            // The quantiser approximates, so the three channel differences are summed and a small
            // total is allowed instead of an exact match.
            const int error = std::abs(c.Red - kQuadColours[q][0]) + std::abs(c.Green - kQuadColours[q][1]) +
                              std::abs(c.Blue - kQuadColours[q][2]);
            EXPECT_LE(error, 12) << "frame " << f << " quadrant " << q;
        }
    }
}

TEST_F(GifTest, OtherFormatsArePrintedAndRefused) {
    if (!GR_Surface_IsFormatSupported(9)) GTEST_SKIP() << "the driver makes no 16-bit float textures";
    const int32_t half = GR_Surface_Create(8, 8, -1, 9);
    const double g = Open({Real(8), Real(8)});
    // Put in place just before the add, so that the text compared below holds that call's output
    // and nothing from the setup.
    RecordingSlot console(g_MainConsole);
    EXPECT_EQ(Add({Real(g), Ref(REFTYPE_SURFACE, half), Real(1)}), -1);
    EXPECT_EQ(
        console.Text(),
        "gif_add_surface - can't add surface with format surface_r16float, must be surface_rgba8unorm\n");
}

TEST_F(GifTest, SaveWritesTheFileIntoTheSaveArea) {
    FileAreas areas;
    const int32_t surface = Quadrants(8, 8, kQuadColours);
    const double g = Open({Real(8), Real(8)});
    ASSERT_EQ(Add({Real(g), Ref(REFTYPE_SURFACE, surface), Real(2), Real(0), Real(0), Real(0)}), 0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_GifSave, {Real(g), Str("out.gif")})), 0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_GifSaveBuffer, {Real(g)})), -1); // the slot is free again
    Decoded d;
    const std::string file = areas.ReadSave("out.gif");
    d.bytes.assign(file.begin(), file.end());
    Slurp(d);
    ASSERT_NE(d.gif, nullptr);
    ASSERT_EQ(d.gif->ImageCount, 1);
    EXPECT_EQ(d.gif->SavedImages[0].RasterBits[0], 224);
}

} // namespace
