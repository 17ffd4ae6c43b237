// The surface builtins through their registered entries over a real GL context (Xvfb, llvmpipe): the
// refusals of creation and resizing with their messages, the debugger lines, freeing and the target
// stack, pixels read in each format, copies that keep a half-transparent pixel as it is, PNG files
// written with their alpha, and rectangles reaching outside a surface that read nothing outside it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Value/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Room/Room.h"
#include "Files/Runner/GameData_Header.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/FileAreas.h"
#include "support/PngReader.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_surface_test {

namespace {

// The pixel probes at (17, 17) in the drawing tests must lie inside this screen target, so the
// side cannot drop below 18.
constexpr int kSide = 32;
constexpr char kMissing[] = "Trying to use non-existing surface.";
constexpr char kInUse[] =
    "Surface in use via surface_set_target(). It can not be freed until it has been removed "
    "from the surface stack.";

// Calls the builtins by their registered names on a live GL target. Tests leave their surfaces and
// changed globals behind; SetUp keeps the debug byte and the room, and TearDown frees the surfaces
// and puts both back.
class SurfaceBuiltinsTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // Leaving here keeps m_errors empty, which tells TearDown that nothing was set up. The
        // tests repeat the Ready() check because SetUp returning early does not by itself stop the
        // test body.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        // Set after the last step that can leave SetUp early and before the first global is
        // changed, so a filled m_errors means that the saved values below are valid.
        m_errors.emplace();
        m_areas.emplace();
        g_AppSurface = AppSurfaceState{};
        m_debugByte = g_GameHeader.debugByte;
        m_room = CurrentRoom;
        // With no room the tiled surface draws are expected to stay silent even for a missing
        // surface, which the test of missing surfaces relies on.
        CurrentRoom = nullptr;
        Debug_ClearMessages();
    }
    void TearDown() override {
        // m_errors doubles as the mark of a finished SetUp. Without this check, a setup that
        // stopped early would write the default m_debugByte and a null m_room over the real
        // globals.
        if (m_errors) {
            // Surfaces are released before the base fixture's TearDown runs, as the last resort
            // for the ones that tests do not free themselves.
            GR_Surface_FreeAll();
            GR_Surface_SetDepthEnabled(true);
            g_AppSurface = AppSurfaceState{};
            g_GameHeader.debugByte = m_debugByte;
            CurrentRoom = m_room;
            Debug_ClearMessages();
            // Released in the reverse order of their making in SetUp.
            m_areas.reset();
            m_errors.reset();
        }
        GraphicsTest::TearDown();
    }

    static RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_Surface_Register, "surface_create", name, std::move(args));
    }
    // The message the call raised, "" when none; the result is released.
    static std::string ErrorOf(const char* name, std::vector<RValue> args) {
        // RValue_Free is reached when the call returns normally. An empty string therefore stands
        // for "no error", and an error whose message were empty would look the same.
        return CaptureScriptError([&] {
                   RValue r = Call(name, args);
                   RValue_Free(&r);
               })
            .value_or("");
    }
    static double CallReal(const char* name, std::vector<RValue> args) {
        // A value that no test expects: if the call raises before the assignment, the caller's
        // comparison fails too, beside the failure reported below.
        double value = -12345;
        const std::optional<std::string> error =
            CaptureScriptError([&] { value = TakeReal(Call(name, args)); });
        EXPECT_EQ(error, std::nullopt) << name;
        return value;
    }
    // True for a bool result that is true; the result is released.
    static bool TakeTrue(RValue r) {
        // The kind is part of the answer: a real 1.0 counts as false here, so callers also check
        // that the builtin returns a bool. The value is read before the release.
        const bool truth = RValue_Kind(&r) == VALUE_BOOL && r.val != 0.0;
        RValue_Free(&r);
        return truth;
    }
    // The reals of an array result (empty for another kind); the result is released.
    static std::vector<double> Reals(RValue r) {
        // Elements are read through val without a look at their kind, so this suits arrays of
        // reals. The copy is complete before the array is released, and a result that is no array
        // shows up as an empty vector.
        std::vector<double> out;
        if (RValue_Kind(&r) == VALUE_ARRAY)
            for (int32_t i = 0; i < Array_GetLength(r.pArray); ++i)
                out.push_back(Array_GetElement(r.pArray, i)->val);
        RValue_Free(&r);
        return out;
    }
    // A new surface of the format cleared to one colour (channels 0..1).
    static int32_t Filled(int32_t w, int32_t h, float r, float g, float b, float a, int32_t format = 6) {
        // Made through the builtin rather than the surface table, so with a debug byte of 0 this
        // call also leaves a "Create" line among the debugger messages.
        RValue made = Call("surface_create", {Real(w), Real(h), Real(format)});
        EXPECT_EQ(RValue_Kind(&made), VALUE_REF);
        const int32_t id = RValue_RefIndex(&made);
        // The clear goes to whichever target is bound, so the surface is bound just for it and
        // unbound again. glClear does not blend, so an alpha of 0.5 is stored as given instead of
        // being mixed with old contents.
        EXPECT_TRUE(GR_Surface_SetTarget(0, id, -1));
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_TRUE(GR_Surface_ResetTarget());
        return id;
    }
    static RValue S(int32_t id) { return Ref(REFTYPE_SURFACE, id); }
    // For formats whose pixel comes back as one number. The float surfaces answer with an array
    // and go through Reals instead.
    static double PixelExt(int32_t id, int32_t x, int32_t y) {
        return TakeReal(Call("surface_getpixel_ext", {S(id), Real(x), Real(y)}));
    }

    // Optional so that they are made in SetUp, after the base fixture is ready, and dropped in
    // TearDown at a chosen point.
    std::optional<ErrorStateBeside> m_errors;
    std::optional<FileAreas> m_areas;
    uint8_t m_debugByte = 0;
    CRoom* m_room = nullptr;
};

TEST_F(SurfaceBuiltinsTest, CreationRefusesSizesAndFormatsWithTheirMessages) {
    if (!Ready()) return;
    // The renderer is told it has no four-float textures, so format 15 is valid but unsupported.
    g_GLCapabilities.float4 = false;
    struct Case {
        // Two entries leave the format argument out, three give it.
        std::vector<double> args;
        const char* message;
    };
    // One bad side is enough for a refusal, and zero is as bad as a negative. Formats 7 and -1 are
    // unknown, while 15 is known but switched off above, hence its different message. Messages are
    // compared whole, including the closing newline of the format ones.
    const Case cases[] = {
        {{0, 10},
         "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {{10, -3},
         "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {{10, 10, 7}, "Surface can't be created with format 7\n"},
        {{10, 10, -1}, "Surface can't be created with format -1\n"},
        {{10, 10, 15}, "Platform doesn't support surface created with format 15\n"},
    };
    const int32_t before = GR_Surface_Count();
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        EXPECT_EQ(ErrorOf("surface_create", args), c.message) << c.args[0] << ", " << c.args[1];
    }
    EXPECT_EQ(GR_Surface_Count(), before) << "a refused call makes nothing";
    // Asking about a format never raises in these cases: the unknown 7 answers 0 just like the
    // unsupported 15, and CallReal would report an error.
    EXPECT_EQ(CallReal("surface_format_is_supported", {Real(15)}), 0.0);
    EXPECT_EQ(CallReal("surface_format_is_supported", {Real(7)}), 0.0);
    EXPECT_EQ(CallReal("surface_format_is_supported", {Real(6)}), 1.0);

    // The smallest valid surface and an explicit format still work.
    RValue made = Call("surface_create", {Real(1), Real(1), Real(6)});
    // Fatal on failure, because the id used below is taken out of this reference.
    ASSERT_EQ(RValue_Kind(&made), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&made), REFTYPE_SURFACE);
    const int32_t id = RValue_RefIndex(&made);
    EXPECT_EQ(CallReal("surface_get_width", {S(id)}), 1.0);
    EXPECT_EQ(CallReal("surface_get_format", {S(id)}), 6.0);
    EXPECT_EQ(ErrorOf("surface_create_ext", {Str("x"), Real(4), Real(4)}),
              "surface_create_ext() not supported");
}

TEST_F(SurfaceBuiltinsTest, TheDebuggerHearsOfSurfacesOnlyWhenTheDebugByteIsZero) {
    if (!Ready()) return;
    // Set before Filled, whose surface_create call has to produce the first of the three lines.
    g_GameHeader.debugByte = 0;
    const int32_t id = Filled(10, 10, 0, 0, 0, 1);
    EXPECT_TRUE(TakeTrue(Call("surface_resize", {S(id), Real(12), Real(6)})));
    EXPECT_EQ(ErrorOf("surface_free", {S(id)}), "");
    const std::vector<std::string> expected = {"Create 10x10 surface (id " + std::to_string(id) + ")",
                                               "Resize surface to 12x6 (id " + std::to_string(id) + ")",
                                               "Free surface (id " + std::to_string(id) + ")"};
    // An exact count: binding and clearing the surface in Filled add no line of their own. It is
    // fatal because the loop reads places 0 to 2.
    ASSERT_EQ(Debug_MessageCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        int32_t type = 0;
        EXPECT_EQ(Debug_MessageAt(i, &type), expected[size_t(i)]);
        EXPECT_EQ(type, 4);
    }
    // Emptied so that the count at the end covers just the second surface, whose creation and
    // freeing must both be silent.
    Debug_ClearMessages();
    g_GameHeader.debugByte = 1;
    const int32_t quiet = Filled(10, 10, 0, 0, 0, 1);
    EXPECT_EQ(ErrorOf("surface_free", {S(quiet)}), "");
    EXPECT_EQ(Debug_MessageCount(), 0);
}

TEST_F(SurfaceBuiltinsTest, ResizingChecksTheSidesAndDefersTheApplicationSurface) {
    if (!Ready()) return;
    const int32_t id = Filled(4, 4, 0, 0, 0, 1);
    // Each pair has one bad side, and 8193 is one past the largest side accepted. The first
    // element spells out std::pair so that the bare braces after it can take its type.
    for (auto [w, h] : {std::pair{8193, 4}, {4, 8193}, {0, 4}, {4, -1}})
        EXPECT_EQ(ErrorOf("surface_resize", {S(id), Real(w), Real(h)}), "Invalid surface dimensions")
            << w << "x" << h;
    // The limit itself is allowed: 8192 passes where 8193 was refused.
    EXPECT_TRUE(TakeTrue(Call("surface_resize", {S(id), Real(8192), Real(1)})));
    EXPECT_EQ(GR_Surface_GetWidth(id), 8192);
    // The sides are valid here, so the message can come from the missing surface alone.
    EXPECT_EQ(ErrorOf("surface_resize", {S(424242), Real(4), Real(4)}), "Surface does not exist");

    // The application surface keeps its size until the room drawing applies the request.
    const int32_t app = Filled(16, 16, 0, 0, 0, 1);
    // Matching this id is what makes the surface the application surface for surface_resize.
    g_AppSurface.id = app;
    // The answer is true although nothing has changed size yet: the surface stays 16 wide and the
    // wanted 40x30 waits in g_AppSurface.
    RValue answer = Call("surface_resize", {S(app), Real(40), Real(30)});
    EXPECT_EQ(RValue_Kind(&answer), VALUE_BOOL);
    EXPECT_EQ(answer.val, 1.0);
    EXPECT_EQ(GR_Surface_GetWidth(app), 16);
    EXPECT_TRUE(g_AppSurface.pendingResize);
    EXPECT_EQ(g_AppSurface.resizeWidth, 40);
    EXPECT_EQ(g_AppSurface.resizeHeight, 30);

    // A target is refused by the surface table's own message and keeps its size.
    ASSERT_EQ(CallReal("surface_set_target", {S(id)}), 1.0);
    EXPECT_EQ(
        ErrorOf("surface_resize", {S(id), Real(8), Real(8)}),
        "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
        "surface stack.");
    // Still the width from the successful 8192x1 resize, not the refused 8.
    EXPECT_EQ(GR_Surface_GetWidth(id), 8192);
    EXPECT_EQ(CallReal("surface_reset_target", {}), 1.0);
}

TEST_F(SurfaceBuiltinsTest, FreeingATargetIsRefusedAndNothingIsNoSurface) {
    if (!Ready()) return;
    const int32_t id = Filled(4, 4, 0, 0, 0, 1);
    ASSERT_EQ(CallReal("surface_set_target", {S(id)}), 1.0);
    EXPECT_EQ(ErrorOf("surface_free", {S(id)}), kInUse);
    EXPECT_TRUE(GR_Surface_Exists(id));
    // Taken off the stack so that the later surface_free of the same id can succeed.
    ASSERT_EQ(CallReal("surface_reset_target", {}), 1.0);

    // Undefined and negative ids are accepted without an error and must free nothing, which the
    // unchanged count shows.
    const int32_t count = GR_Surface_Count();
    for (RValue nothing : {Undefined(), Real(-1), Real(-7)})
        EXPECT_EQ(ErrorOf("surface_free", {nothing}), "");
    EXPECT_EQ(GR_Surface_Count(), count);
    EXPECT_EQ(ErrorOf("surface_free", {Real(id)}), "") << "a plain id is taken";
    EXPECT_FALSE(GR_Surface_Exists(id));

    // Existence reads quietly; every other surface argument names the wrong kind.
    EXPECT_EQ(CallReal("surface_exists", {Ref(REFTYPE_SPRITE, 0)}), 0.0);
    // The id freed just above now answers 0 rather than raising.
    EXPECT_EQ(CallReal("surface_exists", {S(id)}), 0.0);
    // The wording around the kind is left open: a part of the message is looked for instead of the
    // whole.
    EXPECT_NE(ErrorOf("surface_get_width", {Ref(REFTYPE_SPRITE, 0)}).find("incorrect type"),
              std::string::npos);
    EXPECT_NE(ErrorOf("draw_surface", {Ref(REFTYPE_BUFFER, 0), Real(0), Real(0)}).find("incorrect type"),
              std::string::npos);
}

TEST_F(SurfaceBuiltinsTest, TargetsPushAndPopByStage) {
    if (!Ready()) return;
    const int32_t a = Filled(4, 4, 0, 0, 0, 1);
    const int32_t b = Filled(4, 4, 0, 0, 0, 1);
    ASSERT_EQ(CallReal("surface_set_target", {S(a)}), 1.0);
    EXPECT_EQ(CallReal("surface_get_target", {}), a);
    EXPECT_EQ(CallReal("surface_get_target_depth", {}), a) << "its own depth target";
    // Stage 2 gets its own target while stage 0 keeps a.
    EXPECT_EQ(CallReal("surface_set_target_ext", {Real(2), S(b)}), 1.0);
    EXPECT_EQ(CallReal("surface_get_target_ext", {Real(2)}), b);
    EXPECT_EQ(CallReal("surface_get_target_ext", {Real(0)}), a);
    // One reset undoes both settings. The stage 2 target joined the level that surface_set_target
    // opened, for otherwise a would still be the target below.
    EXPECT_EQ(CallReal("surface_reset_target", {}), 1.0);
    EXPECT_EQ(CallReal("surface_get_target", {}), -1.0);

    // A second surface argument supplies the depth target in place of the first surface's own.
    ASSERT_EQ(CallReal("surface_set_target", {S(a), S(b)}), 1.0);
    EXPECT_EQ(CallReal("surface_get_target_depth", {}), b);
    EXPECT_EQ(CallReal("surface_reset_target", {}), 1.0);

    // With the error ignored the refusals answer 0.
    ScopedSuppressErrors ignored;
    // The stack is empty again at this point, so this reset has nothing to remove. Call is used
    // directly because CallReal expects no error to be raised.
    EXPECT_EQ(TakeReal(Call("surface_reset_target", {})), 0.0);
    EXPECT_TRUE(ignored.Raised());
    // The same surface may be pushed again and again; it is the number of levels that runs out.
    for (int i = 0; i < kSurfaceTargetLevels; ++i)
        ASSERT_EQ(TakeReal(Call("surface_set_target", {S(a)})), 1.0);
    // One push past the last level is refused.
    EXPECT_EQ(TakeReal(Call("surface_set_target", {S(a)})), 0.0);
    // Exactly as many resets succeed as pushes did, so the refused push took up no level.
    for (int i = 0; i < kSurfaceTargetLevels; ++i) ASSERT_EQ(TakeReal(Call("surface_reset_target", {})), 1.0);
}

TEST_F(SurfaceBuiltinsTest, PixelsComeInTheSurfaceFormatAndOutsideIsZero) {
    if (!Ready()) return;
    const int32_t rgba = Filled(8, 8, 1.0f, 0.0f, 0.0f, 0.5f);
    const double word = PixelExt(rgba, 3, 3);
    // Red sits in the lowest byte and blue in the third, so full red reads as 0x0000FF under the
    // mask.
    EXPECT_EQ(uint32_t(word) & 0xFFFFFFu, 0x0000FFu);
    // An alpha of 0.5 is 127.5 of 255 and may be stored as 127 or 128, hence the tolerance of 1.
    EXPECT_NEAR(double(uint32_t(word) >> 24), 128.0, 1.0);
    EXPECT_EQ(TakeReal(Call("surface_getpixel", {S(rgba), Real(3), Real(3)})), 255.0) << "alpha dropped";
    // (8, 0) and (0, 8) are the first places past the 8x8 surface. 2000000000 still fits in an
    // int32_t while twice that does not, so careless 32-bit index sums would overflow.
    for (auto [x, y] : {std::pair{8, 0}, {0, 8}, {-1, 2}, {2000000000, 2000000000}})
        EXPECT_EQ(PixelExt(rgba, x, y), 0.0) << x << "," << y;

    // A missing float format fails the test rather than skipping it, and GTEST_FAIL returns from
    // the body at once.
    if (!GR_Surface_IsFormatSupported(10)) GTEST_FAIL() << "llvmpipe makes 32-bit float surfaces";
    // 0.25 is exact in binary floating point, so the results can be compared for equality. The
    // clear also gives alpha 1, yet the fourth number of the _ext result is 0: this format keeps
    // the first channel alone.
    const int32_t single = Filled(4, 4, 0.25f, 0.0f, 0.0f, 1.0f, 10);
    EXPECT_EQ(Reals(Call("surface_getpixel", {S(single), Real(1), Real(1)})),
              (std::vector<double>{0.25, 0, 0}));
    EXPECT_EQ(Reals(Call("surface_getpixel_ext", {S(single), Real(1), Real(1)})),
              (std::vector<double>{0.25, 0, 0, 0}));
    // Column 4 is outside the 4-wide surface, and the answer keeps its shape: three zeros, not a
    // single 0.
    EXPECT_EQ(Reals(Call("surface_getpixel", {S(single), Real(4), Real(0)})), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(ErrorOf("surface_getpixel", {S(777), Real(0), Real(0)}), kMissing);
}

TEST_F(SurfaceBuiltinsTest, CopiesArriveUnblendedAndLeaveStateAndTargetAsTheyWere) {
    if (!Ready()) return;
    const int32_t source = Filled(8, 8, 1.0f, 0.0f, 0.0f, 0.5f);
    const int32_t destination = Filled(16, 16, 0.0f, 0.0f, 1.0f, 1.0f);
    // Both colours are read back instead of worked out, so the rounding of the 0.5 alpha cannot
    // upset the exact comparisons below.
    const double blue = PixelExt(destination, 0, 0);
    const double halfRed = PixelExt(source, 0, 0);
    // Kept from before the copy, because a copy has to switch blending off for itself and then put
    // the states back.
    const uint32_t blend = g_RenderStateManager.GetRenderState(12);
    const uint32_t depthTest = g_RenderStateManager.GetRenderState(1);

    EXPECT_EQ(ErrorOf("surface_copy_part",
                      {S(destination), Real(2), Real(2), S(source), Real(0), Real(0), Real(4), Real(4)}),
              "");
    EXPECT_EQ(PixelExt(destination, 2, 2), halfRed) << "the half-transparent pixel arrives as it is";
    // The 4x4 part placed at (2, 2) covers 2 to 5 both ways, so (5, 5) is its last pixel, while
    // (6, 6) and (1, 1) lie just outside and stay blue.
    EXPECT_EQ(PixelExt(destination, 5, 5), halfRed);
    EXPECT_EQ(PixelExt(destination, 6, 6), blue);
    EXPECT_EQ(PixelExt(destination, 1, 1), blue);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(12), blend);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(1), depthTest);
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    EXPECT_EQ(GR_Surface_StackDepth(), 0);

    // A source rectangle hanging over the source's top-left corner copies only its inside part, shifted
    // as it was asked: nothing is sampled from outside the source.
    const int32_t canvas = Filled(16, 16, 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(ErrorOf("surface_copy_part",
                      {S(canvas), Real(0), Real(0), S(source), Real(-4), Real(-4), Real(8), Real(8)}),
              "");
    // The rectangle spans -4 to 3 in the source. Its inside part, 0 to 3, lands four further on at
    // 4 to 7, so the canvas stays blue at 3 and again at 8.
    for (auto [x, y, expected] : {std::tuple{3, 3, blue}, {4, 4, halfRed}, {7, 7, halfRed}, {8, 8, blue}})
        EXPECT_EQ(PixelExt(canvas, x, y), expected) << x << "," << y;

    const int32_t whole = Filled(16, 16, 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(ErrorOf("surface_copy", {S(whole), Real(8), Real(8), S(source)}), "");
    EXPECT_EQ(PixelExt(whole, 8, 8), halfRed);
    // The 8x8 source at (8, 8) fills 8 to 15, ending exactly on the canvas's last pixel.
    EXPECT_EQ(PixelExt(whole, 15, 15), halfRed);
    EXPECT_EQ(PixelExt(whole, 7, 7), blue);
    EXPECT_EQ(ErrorOf("surface_copy", {S(whole), Real(0), Real(0), S(31337)}), kMissing);
}

TEST_F(SurfaceBuiltinsTest, SavedFilesKeepTheirAlphaAndOnlyRgba8CanBeSaved) {
    if (!Ready()) return;
    const int32_t id = Filled(8, 4, 0.0f, 1.0f, 0.0f, 0.5f);
    EXPECT_EQ(ErrorOf("surface_save", {S(id), Str("shots/whole.png")}), "");
    const DecodedPng whole = DecodePNG(m_areas->ReadSave("shots/whole.png"));
    // Fatal on failure, since the checks below read from the decoded image.
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.width, 8);
    EXPECT_EQ(whole.height, 4);
    EXPECT_EQ(whole.At(7, 3) & 0xFFFFFFu, 0x00FF00u);
    EXPECT_NEAR(double(whole.At(7, 3) >> 24), 128.0, 1.0) << "the alpha is kept";

    // A rectangle over the corner: the inside part as read, the rest transparent black.
    EXPECT_EQ(ErrorOf("surface_save_part", {S(id), Str("part.png"), Real(6), Real(2), Real(4), Real(4)}), "");
    const DecodedPng part = DecodePNG(m_areas->ReadSave("part.png"));
    ASSERT_TRUE(part.ok);
    EXPECT_EQ(part.width, 4);
    EXPECT_EQ(part.height, 4);
    // The rectangle starts at (6, 2), so its pixel (1, 1) is the surface's last one, (7, 3). Pixel
    // (2, 1) would be column 8 and (1, 2) row 4, both outside the 8x4 surface.
    EXPECT_EQ(part.At(1, 1), whole.At(7, 3));
    EXPECT_EQ(part.At(2, 1), 0u);
    EXPECT_EQ(part.At(1, 2), 0u);
    // A zero width is no error, but no file is written either.
    EXPECT_EQ(ErrorOf("surface_save_part", {S(id), Str("none.png"), Real(0), Real(0), Real(0), Real(4)}), "");
    EXPECT_EQ(m_areas->ReadSave("none.png"), "<missing>");
    // A rectangle whose pixels would pass 2^31 bytes is refused rather than allocated; the 64-bit
    // product keeps it from wrapping round to a small size.
    EXPECT_EQ(ErrorOf("surface_save_part", {S(id), Str("huge.png"), Real(0), Real(0), Real(65536), Real(65536)}),
              "F_SurfaceSavePart: cannot read 65536x65536 pixels of surface " + std::to_string(id));
    // 65536 x 65536 is 2^32 pixels, or 2^34 bytes at four each, which would come out as 0 in 32
    // bits. The refusal leaves no file behind.
    EXPECT_EQ(m_areas->ReadSave("huge.png"), "<missing>");

    if (!GR_Surface_IsFormatSupported(10)) GTEST_FAIL() << "llvmpipe makes 32-bit float surfaces";
    const int32_t single = Filled(4, 4, 0.25f, 0.0f, 0.0f, 1.0f, 10);
    EXPECT_EQ(ErrorOf("surface_save", {S(single), Str("f.png")}),
              "F_SurfaceSave: surface format is surface_r32float but must be surface_rgba8unorm");
    EXPECT_EQ(ErrorOf("surface_save_part", {S(single), Str("f.png"), Real(0), Real(0), Real(1), Real(1)}),
              "F_SurfaceSavePart: surface format is surface_r32float but must be surface_rgba8unorm");
    // Both refused saves used this name, so one look covers the two.
    EXPECT_EQ(m_areas->ReadSave("f.png"), "<missing>");
    EXPECT_EQ(ErrorOf("surface_save", {S(9999), Str("g.png")}), kMissing);
}

TEST_F(SurfaceBuiltinsTest, DrawsOfAMissingSurfaceRaiseButTheTiledFormsNeedARoomFirst) {
    if (!Ready()) return;
    struct Case {
        const char* name;
        // The number of arguments including the surface itself.
        int count;
        const char* message;
    };
    const Case cases[] = {
        {"draw_surface", 3, kMissing},           {"draw_surface_ext", 8, kMissing},
        {"draw_surface_stretched", 5, kMissing}, {"draw_surface_stretched_ext", 7, kMissing},
        {"draw_surface_part", 7, kMissing},      {"draw_surface_part_ext", 11, kMissing},
        {"draw_surface_general", 15, kMissing},  {"draw_surface_tiled", 3, ""},
        {"draw_surface_tiled_ext", 7, ""},
    };
    for (const Case& c : cases) {
        // The surface is the one bad argument; the rest are filled with 1, so a message can come
        // from nothing else.
        std::vector<RValue> args = {S(4321)};
        for (int i = 1; i < c.count; ++i) args.push_back(Real(1));
        EXPECT_EQ(ErrorOf(c.name, args), c.message) << c.name;
    }

    // A surface drawn to the screen shows there.
    const int32_t red = Filled(4, 4, 1.0f, 0.0f, 0.0f, 1.0f);
    // Cleared to black so that red at the probe can come from the draw alone.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ErrorOf("draw_surface_ext",
                      {S(red), Real(10), Real(10), Real(2), Real(2), Real(0), Real(0xFFFFFF), Real(1)}),
              "");
    // Draws may still be waiting in the batch, and the read below would miss them without this.
    Graphics::FlushBatch();
    int32_t kind = 0;
    // A 4x4 surface at (10, 10) doubled in size covers 10 to 17, so the probe is its last pixel
    // and checks the scale as well as the place. The returned buffer belongs to the caller and
    // goes back through QX_FREE.
    uint8_t* pixel = Graphics::ReadBackBufferRect(17, 17, 1, 1, &kind);
    ASSERT_NE(pixel, nullptr);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    QX_FREE(pixel);
}

// draw_surface_ext reads reals in place and every other kind through the accessors: the same
// pixels and messages either way, and the existence check still comes before the other arguments.
TEST_F(SurfaceBuiltinsTest, DrawSurfaceExtReadsEveryArgumentKindAsTheAccessorsDo) {
    if (!Ready()) return;
    const int32_t red = Filled(4, 4, 1.0f, 0.0f, 0.0f, 1.0f);
    struct Case {
        const char* what;
        int32_t index; // the argument replaced
        // A function rather than a ready value, because a case may need the id of the surface made
        // at run time, and each run gets a freshly made argument.
        RValue (*value)(int32_t surface);
        int32_t redSeen;   // red at (17, 17) afterwards: 255 drawn, 0 tinted black, -1 not drawn
        const char* error; // a part of the message raised, "" for none
    };
    // The good cases restate the same draw in another kind, such as "16777215", which is 0xFFFFFF
    // in decimal, so they must give the same red 255.
    const Case cases[] = {
        {"all reals", 6, [](int32_t) { return Real(0xFFFFFF); }, 255, ""},
        {"the id as a plain number", 0, [](int32_t id) { return Real(id); }, 255, ""},
        {"a black tint", 6, [](int32_t) { return Real(0); }, 0, ""},
        {"the colour as an int64", 6, [](int32_t) { return Int64(0xFFFFFF); }, 255, ""},
        {"the colour as a digit string", 6, [](int32_t) { return Str("16777215"); }, 255, ""},
        {"x as a digit string", 1, [](int32_t) { return Str("10"); }, 255, ""},
        {"alpha as a bool", 7, [](int32_t) { return Bool(true); }, 255, ""},
        {"the colour as text", 6, [](int32_t) { return Str("abc"); }, -1, "expecting a Number"},
        {"a sprite reference", 0, [](int32_t) { return Ref(REFTYPE_SPRITE, 0); }, -1, "incorrect type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Blue separates the two outcomes that both read as red 0: a black tint covers the blue,
        // while a refused draw leaves it at 255. Clearing in every round also removes the previous
        // case's drawing.
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        std::vector<RValue> args = {S(red),  Real(10), Real(10),       Real(2),
                                    Real(2), Real(0),  Real(0xFFFFFF), Real(1)};
        // One argument is swapped in an otherwise valid call, so a difference in the result is
        // down to that argument.
        args[size_t(c.index)] = c.value(red);
        const std::string error = ErrorOf("draw_surface_ext", args);
        // An empty expectation demands that no error was raised; otherwise the text need only
        // occur somewhere in the message.
        if (*c.error == '\0')
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        Graphics::FlushBatch();
        int32_t kind = 0;
        uint8_t* pixel = Graphics::ReadBackBufferRect(17, 17, 1, 1, &kind);
        ASSERT_NE(pixel, nullptr);
        EXPECT_EQ(int(pixel[0]), c.redSeen < 0 ? 0 : c.redSeen);
        EXPECT_EQ(int(pixel[2]), c.redSeen < 0 ? 255 : 0); // the blue clear shows only where nothing drew
        QX_FREE(pixel);
    }
    // A missing surface is reported before a bad argument after it.
    EXPECT_EQ(ErrorOf("draw_surface_ext",
                      {S(4321), Real(10), Real(10), Real(2), Real(2), Real(0), Str("abc"), Real(1)}),
              kMissing);
}

} // namespace

} // namespace function_surface_test
