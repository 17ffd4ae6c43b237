// The colour builtins against the real renderer: clears seen in the pixels, pixel reads under a room
// point, and screen shots written as PNG files into the save area (decoded by the test's own libpng
// reader). Also the conversion of one pixel of each surface format into a script value.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Value/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Function_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics/GR_Primitive.h"
#include "GraphicsFixture.h"
#include "support/BuiltinCall.h"
#include "support/FileAreas.h"
#include "support/GLReadback.h"
#include "support/PngReader.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace colour_builtin_pixels_test {

namespace {

// Runs the colour builtins by name, as a script would, and compares what they drew, read or saved
// with exact pixel words. The fixture draws on a square target of this many pixels a side, and
// shots go through the save area, from which they are decoded again. A script colour has red in
// its low byte and a pixel word adds alpha on top, so opaque red is 0xFF0000FF. The pixel
// conversion is tested apart from this, on plain bytes without a target.
constexpr int kSide = 32;

// Each element's real is read without looking at its kind, so the array must hold only reals.
std::vector<double> ArrayReals(const RValue& value) {
    std::vector<double> out;
    for (int32_t i = 0; i < RValue_ArrayLength(&value); ++i)
        out.push_back(Array_GetElement(value.pArray, i)->val);
    return out;
}

TEST(PixelToRValue, EachFormatGivesItsValueAndOthersFailLeavingZero) {
    struct Case {
        int32_t format;
        std::vector<uint8_t> bytes;
        double real;               // when the result is a real
        std::vector<double> reals; // when it is an array
    };
    // The low byte comes first, so 0x1234 becomes 0x34, 0x12.
    auto half = [](uint16_t h) { return std::vector<uint8_t>{uint8_t(h), uint8_t(h >> 8)}; };
    auto floats = [](std::vector<float> f) {
        std::vector<uint8_t> b(f.size() * 4);
        memcpy(b.data(), f.data(), b.size());
        return b;
    };
    std::vector<uint8_t> halves;
    // As half floats these words are 1, 2, -2 and 0, the four reals expected for format 14.
    for (uint16_t h : {0x3C00, 0x4000, 0xC000, 0x0000})
        for (uint8_t byte : half(h)) halves.push_back(byte);
    // In format 11 the nibbles of 0x1234 widen to 0x11, 0x22, 0x33 and 0x44; the first stays on
    // top as alpha and the other three swap ends, giving 0x11443322. Formats 9 and 10 hold a
    // single number, and the array is filled up to four with zeros.
    const Case cases[] = {
        {6, {0xFF, 0, 0, 0xFF}, 4278190335.0, {}},
        {6, {1, 2, 3, 4}, double(0x04030201u), {}},
        {11, half(0x1234), double(0x11443322u), {}}, // each nibble n as n / 15 x 255
        {11, half(0xF00F), double(0xFFFF0000u), {}},
        {12, {200}, 200, {}},
        {13, {0x34, 0x12}, 0x1234, {}},
        {9, half(0x3C00), 0, {1, 0, 0, 0}},
        {10, floats({2.5f}), 0, {2.5, 0, 0, 0}},
        {14, halves, 0, {1, 2, -2, 0}},
        {15, floats({0.25f, -1, 8, 1e10f}), 0, {0.25, -1, 8, double(1e10f)}},
    };
    for (const Case& c : cases) {
        RValue value;
        // 99 is no expected result, so a conversion that left the value untouched would be caught.
        RValue_SetReal(&value, 99.0);
        EXPECT_EQ(GR_PixelToRValue(&value, c.bytes.data(), c.format), 1) << c.format;
        // An empty list of reals marks a case whose result is a single real.
        if (c.reals.empty()) {
            EXPECT_EQ(RValue_Kind(&value), VALUE_REAL) << c.format;
            EXPECT_EQ(value.val, c.real) << c.format;
        } else {
            EXPECT_EQ(ArrayReals(value), c.reals) << c.format;
        }
        // Some results are arrays, which must be released before the next case.
        RValue_Destroy(&value);
    }
    const uint8_t bytes[16] = {1, 2, 3, 4};
    for (int32_t format : {0, 7, 8, 16, -1, 1000}) {
        RValue value;
        RValue_SetReal(&value, 99.0);
        EXPECT_EQ(GR_PixelToRValue(&value, bytes, format), -1) << format;
        EXPECT_EQ(RValue_Kind(&value), VALUE_REAL);
        // The input bytes are not all zero, so the 0 comes from the failure and not from the data.
        EXPECT_EQ(value.val, 0.0) << format;
    }
}

class ColourBuiltinPixelsTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        // The device size is global; the old values are kept so that TearDown can put them back.
        m_savedWidth = g_WindowControl.deviceWidth;
        m_savedHeight = g_WindowControl.deviceHeight;
        g_WindowControl.deviceWidth = g_WindowControl.deviceHeight = kSide;
    }
    void TearDown() override {
        // The test's target is unbound while the context is still there; the base class, which
        // owns the context, tears down last.
        if (m_gl && m_gl->Current()) glBindFramebuffer(GL_FRAMEBUFFER, 0);
        g_WindowControl.deviceWidth = m_savedWidth;
        g_WindowControl.deviceHeight = m_savedHeight;
        GR_Draw_ResetState();
        g_DeviceWidth = g_DeviceHeight = 0;
        GraphicsTest::TearDown();
    }
    // Returns the script error's text, or nullopt when the call raised none. A caller that passes
    // result receives the value and must release it; otherwise it is destroyed here.
    std::optional<std::string> Call(const char* name, std::vector<RValue> args, RValue* result = nullptr) {
        const BuiltinFunctionEntry* entry = RegisteredEntry(name, Function_Colour_Register);
        EXPECT_NE(entry, nullptr) << name;
        // Any text counts as an error, so a builtin that is not registered also fails the caller's
        // comparison with nullopt.
        if (entry == nullptr) return "missing";
        CurrentBuiltinScope scope(entry);
        return CaptureScriptError([&] {
            RValue r = CallBuiltin(entry->m_function, std::move(args));
            if (result != nullptr) {
                *result = r;
            } else {
                RValue_Destroy(&r);
            }
        });
    }
    uint32_t PixelAt(int x, int y) {
        // Drawing is collected in batches, so what is pending must reach the target before the
        // read.
        Graphics::FlushBatch();
        return GL_ReadOpaquePixels(kSide, kSide)[size_t(y * kSide + x)];
    }
    double Read(const char* name, double x, double y) {
        RValue r;
        // Call writes the result only on success, so the value needs a defined state in case of an
        // error.
        RValue_SetUndefined(&r);
        EXPECT_EQ(Call(name, {Real(x), Real(y)}, &r), std::nullopt);
        return TakeReal(r);
    }

    FileAreas m_areas;
    int32_t m_savedWidth = 0, m_savedHeight = 0;
};

TEST_F(ColourBuiltinPixelsTest, ClearsChangeOnlyTheBuffersTheirArgumentsName) {
    // SetUp stops early when no context is ready, and then there is no target to draw on.
    if (!Ready()) return;
    EXPECT_EQ(Call("draw_clear", {Real(0x0000FF)}), std::nullopt);
    EXPECT_EQ(PixelAt(3, 3), 0xFF0000FFu);
    // Only the depth buffer, no colour; nothing at all; colour without its alpha.
    EXPECT_EQ(Call("draw_clear_ext", {Undefined(), Undefined(), Real(1)}), std::nullopt);
    EXPECT_EQ(Call("draw_clear_ext", {}), std::nullopt);
    // A colour without an alpha argument is a script error, and the pixel below is still red:
    // nothing was cleared.
    EXPECT_NE(Call("draw_clear_ext", {Real(0x00FF00)}), std::nullopt);
    EXPECT_EQ(PixelAt(3, 3), 0xFF0000FFu);
    EXPECT_EQ(Call("draw_clear_ext", {Real(0x00FF00), Real(1), Undefined(), Real(0)}), std::nullopt);
    EXPECT_EQ(PixelAt(3, 3), 0xFF00FF00u);
    EXPECT_EQ(Call("draw_clear_alpha", {Real(0xFF0000), Real(1)}), std::nullopt);
    EXPECT_EQ(PixelAt(30, 30), 0xFFFF0000u);
}

TEST_F(ColourBuiltinPixelsTest, PixelReadsGiveTheWordWithAndWithoutAlpha) {
    if (!Ready()) return;
    EXPECT_EQ(Call("draw_clear", {Real(0x0000FF)}), std::nullopt);
    // 4278190335 is 0xFF0000FF, red with full alpha; the plain read drops the alpha and leaves
    // 255.
    EXPECT_EQ(Read("draw_getpixel_ext", 5, 5), 4278190335.0);
    EXPECT_EQ(Read("draw_getpixel", 5, 5), 255.0);
    // Outside the target nothing is read.
    EXPECT_EQ(Read("draw_getpixel_ext", -4, 5), 0.0);
    EXPECT_EQ(Read("draw_getpixel", kSide + 3, 5), 0.0);
    // A point no pixel can stand for is read at the origin, never converted as it is.
    EXPECT_EQ(Read("draw_getpixel", std::numeric_limits<double>::quiet_NaN(), 1e300),
              Read("draw_getpixel", 0, 0));
}

TEST_F(ColourBuiltinPixelsTest, ScreenShotsAreOpaquePngsOfTheRectangleAsked) {
    if (!Ready()) return;
    // Half-transparent blue everywhere, opaque red over the top left quarter.
    EXPECT_EQ(Call("draw_clear_alpha", {Real(0xFF0000), Real(0.5)}), std::nullopt);
    GR_Draw_SetColour(0x0000FF);
    // The corners are inclusive: 0 to 15 covers the 16 pixels of half a side.
    GR_Draw_Rectangle(false, 0, 0, kSide / 2 - 1, kSide / 2 - 1);
    Graphics::FlushBatch();
    // These reads confirm the picture on the target first, so a later mismatch points to the shot.
    ASSERT_EQ(Read("draw_getpixel", 4, 4), 255.0);
    ASSERT_EQ(Read("draw_getpixel", 4, kSide - 4), double(0xFF0000));

    EXPECT_EQ(Call("screen_save", {Str("Shots/Whole.png")}), std::nullopt);
    // The name was given in mixed case and the file is found in lower case.
    const DecodedPng whole = DecodePNG(m_areas.ReadSave("shots/whole.png"));
    ASSERT_TRUE(whole.ok);
    ASSERT_EQ(whole.width, kSide);
    ASSERT_EQ(whole.height, kSide);
    // The target's alpha is about a half outside the red quarter, yet each pixel of the file must
    // be opaque.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) ASSERT_EQ(whole.At(x, y) >> 24, 0xFFu) << x << ", " << y;
    EXPECT_EQ(whole.At(4, 4), 0xFF0000FFu) << "the top row comes first";
    // Blue at the bottom left rules out rows stored upside down, and blue at the top right rules
    // out a mirrored image.
    EXPECT_EQ(whole.At(4, kSide - 4), 0xFFFF0000u);
    EXPECT_EQ(whole.At(kSide - 4, 4), 0xFFFF0000u);

    EXPECT_EQ(Call("screen_save_part", {Str("part.png"), Real(-10), Real(0), Real(30), Real(8)}),
              std::nullopt);
    const DecodedPng part = DecodePNG(m_areas.ReadSave("part.png"));
    ASSERT_TRUE(part.ok);
    // The rectangle runs from -10 to 20 and loses the 10 columns left of the target, so 20 of the
    // 30 remain.
    EXPECT_EQ(part.width, 20);
    EXPECT_EQ(part.height, 8);
    // Column 0 of the part is column 0 of the target: the clipped columns are dropped and do not
    // shift the rest.
    EXPECT_EQ(part.At(0, 0), whole.At(0, 0));
    EXPECT_EQ(part.At(19, 7), whole.At(19, 7));

    // Clipped at the far edges; nothing at all when nothing is left.
    EXPECT_EQ(
        Call("screen_save_part", {Str("edge.png"), Real(kSide - 5), Real(kSide - 3), Real(100), Real(2e9)}),
        std::nullopt);
    const DecodedPng edge = DecodePNG(m_areas.ReadSave("edge.png"));
    // From x = 27 to the edge at 32 are 5 pixels, and from y = 29 there are 3, however large the
    // size asked.
    EXPECT_EQ(edge.width, 5);
    EXPECT_EQ(edge.height, 3);
    // Left edge plus width is -4e9, below the 32-bit range; a sum that wrapped round would come
    // out positive and look like a real rectangle.
    EXPECT_EQ(Call("screen_save_part", {Str("none.png"), Real(-2e9), Real(0), Real(-2e9), Real(8)}),
              std::nullopt);
    EXPECT_EQ(m_areas.ReadSave("none.png"), "<missing>");
}

TEST_F(ColourBuiltinPixelsTest, AShotOutsideTheSaveAreaWritesNothingAndAFailedOneKeepsWhatWasThere) {
    if (!Ready()) return;
    EXPECT_EQ(Call("draw_clear", {Real(0x00FF00)}), std::nullopt);
    // A path that leaves the save area raises no script error; the only sign is that no file
    // appears.
    EXPECT_EQ(Call("screen_save", {Str("../escape.png")}), std::nullopt);
    EXPECT_EQ(m_areas.ReadSave("../escape.png"), "<missing>");
    // A folder in the file's place: the write fails and the folder's file stays.
    m_areas.PutSave("blocked.png/inside", "x");
    // A failed write is no script error either, so the script goes on.
    EXPECT_EQ(Call("screen_save", {Str("blocked.png")}), std::nullopt);
    EXPECT_EQ(m_areas.ReadSave("blocked.png/inside"), "x");
    // A file that was there is replaced whole.
    m_areas.PutSave("kept.png", "old contents");
    EXPECT_EQ(Call("screen_save", {Str("kept.png")}), std::nullopt);
    const DecodedPng kept = DecodePNG(m_areas.ReadSave("kept.png"));
    // Decoding succeeds only if none of the old text is left at the start of the file.
    ASSERT_TRUE(kept.ok);
    EXPECT_EQ(kept.At(1, 1), 0xFF00FF00u);
}

} // namespace

} // namespace colour_builtin_pixels_test
