// Surfaces over a real GL context (Xvfb, llvmpipe): the id table, the target stack of four stages
// with its saved viewport and camera, drawing surfaces, and their pixels read into memory and
// written back.
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Graphics/Buffer_Surface.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Surface.h"
#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"
#include "support/ErrorStateFixture.h"
#include "support/MemoryBuffer.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"

namespace {

// Side of the on-screen target that the fixture starts before each test. The surfaces in the tests
// have sizes of their own.
constexpr int kSide = 64;
constexpr uint32_t kWhite = 0xFFFFFFu;
// Compared in full with the raised text. The renderer's own target stack reports a similar message
// that starts with a small "s", so the capital tells which of the two stacks ran out.
const char kStackFull[] =
    "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().";
const char kUnbalanced[] = "Unbalanced surface stack. you are trying to pop a surface that has not been set.";

// The surface table, target stack, cameras and GUI settings are globals, so a test can leave
// surfaces alive or settings changed and rely on TearDown to put them back before the next one
// starts.
class SurfaceTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // The base set-up may fail or find no usable context. Returning here leaves m_errors
        // empty, which tells TearDown that there is nothing of this class to undo.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        // Engaged only after the target has started, so it also serves as the mark that set-up got
        // this far.
        m_errors.emplace();
        g_AppSurface = AppSurfaceState{};
        g_CameraManager.Clear();
    }
    void TearDown() override {
        if (m_errors) {
            // Surfaces go first, while the error state and the base fixture's graphics set-up are
            // still in place.
            GR_Surface_FreeAll();
            // Several tests switch depth off and return without restoring it. Left off, surfaces
            // in later tests would be created without a depth texture.
            GR_Surface_SetDepthEnabled(true);
            g_GuiSettings.applyView = false;
            g_AppSurface = AppSurfaceState{};
            g_CameraManager.Clear();
            // Ends before the base class tears down, the reverse of the order in SetUp.
            m_errors.reset();
        }
        GraphicsTest::TearDown();
    }

    // A surface cleared to one RGBA colour.
    static int32_t Filled(int32_t w, int32_t h, float r, float g, float b, float a = 1.0f) {
        // An id of -1 asks for a new one, and format 6 is surface_rgba8unorm. The checks here are
        // EXPECT because the fatal ASSERT macros need a function that returns void.
        const int32_t id = GR_Surface_Create(w, h, -1, 6);
        EXPECT_GE(id, 0);
        EXPECT_TRUE(GR_Surface_SetTarget(0, id, -1));
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
        // Leaves the stack as the caller had it, so the helper can be used between a test's own
        // pushes.
        EXPECT_TRUE(GR_Surface_ResetTarget());
        return id;
    }
    // Pixel (x, y) of a bitmap as R, G, B, A.
    static std::vector<uint8_t> At(TBitmap* bitmap, int32_t x, int32_t y) {
        // Locks at row y and then steps four bytes per pixel, so x = 10 reads bytes 40 to 43.
        // Nothing checks x or y against the bitmap, so callers must pass a pixel inside it.
        uint8_t* row = nullptr;
        int32_t stride = 0;
        bitmap->Lock(y, &row, &stride);
        return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
    }

    // Optional so that its lifetime can start after the base SetUp and end before the base
    // TearDown, instead of following the fixture object.
    std::optional<ErrorStateBeside> m_errors;
};

TEST_F(SurfaceTest, IdsComeFromACounterAndFreedIdsLeaveNoEntry) {
    const int32_t before = GR_Surface_Count();
    const int32_t a = GR_Surface_Create(4, 4, -1, 6);
    const int32_t b = GR_Surface_Create(4, 4, -1, 6);
    const int32_t c = GR_Surface_Create(4, 4, -1, 6);
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    GR_Surface_Free(b, false);
    EXPECT_FALSE(GR_Surface_Exists(b));
    // The freed b is a + 1, yet the next id is a + 3: the counter goes on and does not fill the
    // gap.
    EXPECT_EQ(GR_Surface_Create(4, 4, -1, 6), a + 3);
    // Four surfaces were made and one was freed, which leaves three more than at the start.
    EXPECT_EQ(GR_Surface_Count(), before + 3);
    // An id given explicitly must name a surface whose textures were released.
    EXPECT_EQ(GR_Surface_Create(4, 4, b, 6), -1);
    // The freed b has no entry to fill and c still owns its textures, so both explicit ids are
    // refused.
    EXPECT_EQ(GR_Surface_Create(4, 4, c, 6), -1);
    // Releasing the textures keeps the entry. The id then reads as having no texture, and a create
    // may fill it again, here with a different size.
    ASSERT_TRUE(GR_Surface_ReleaseTextures(c));
    EXPECT_EQ(GR_Surface_GetTexture(c), -1);
    EXPECT_EQ(GR_Surface_Create(8, 2, c, 6), c);
    EXPECT_EQ(GR_Surface_GetWidth(c), 8);

    GR_Surface_FreeAll();
    // The loop below needs many ids but no depth, so the setting spares it a depth texture per
    // surface.
    GR_Surface_SetDepthEnabled(false);
    for (int i = 0; i < 10000; ++i) GR_Surface_Free(GR_Surface_Create(1, 1, -1, 6), false);
    EXPECT_EQ(GR_Surface_Count(), 0);
    // Freeing the last surface also gives back the slots, so a long run of short-lived surfaces
    // does not leave a table of 10000 empty ones.
    EXPECT_EQ(GR_Surface_CountSlots(), 0);
    // The counter still only grows.
    const int32_t later = GR_Surface_Create(1, 1, -1, 6);
    // The first four surfaces took a to a + 3 and the loop took the next 10000, up to a + 10003,
    // so a + 10004 is the lowest id that can follow.
    EXPECT_GE(later, a + 10004);
    // Slots are counted from id 0 up to the highest live one, so a single surface with id 20 would
    // need 21.
    EXPECT_EQ(GR_Surface_CountSlots(), later + 1);
}

// The rows cover the valid numbers between 6 and 15, the gap at 7 and 8, and values just outside
// either end. An invalid format still gets a printable name.
TEST_F(SurfaceTest, FormatNamesAndTheFormatsASurfaceMayHave) {
    const struct {
        int32_t format;
        const char* name;
        bool valid;
    } cases[] = {
        {6, "surface_rgba8unorm", true},   {7, "surface_unknown", false},  {8, "surface_unknown", false},
        {9, "surface_r16float", true},     {10, "surface_r32float", true}, {11, "surface_rgba4unorm", true},
        {12, "surface_r8unorm", true},     {13, "surface_rg8unorm", true}, {14, "surface_rgba16float", true},
        {15, "surface_rgba32float", true}, {0, "surface_unknown", false},  {16, "surface_unknown", false},
        {-1, "surface_unknown", false}};
    for (const auto& c : cases) {
        EXPECT_STREQ(GR_Surface_FormatName(c.format), c.name) << c.format;
        EXPECT_EQ(GR_Surface_IsValidFormat(c.format), c.valid) << c.format;
    }
}

TEST_F(SurfaceTest, SizesOutsideOneToTheLargestTextureSideKeepNoEntry) {
    // Lowering the recorded limit lets a side of 33 count as too large, with no need for a texture
    // near the driver's real limit.
    g_GLCapabilities.maxTextureSize = 32;
    // This probe surface stays alive, so the count on the next line must be taken after it.
    const int32_t next = GR_Surface_Create(1, 1, -1, 6) + 1;
    const int32_t before = GR_Surface_Count();
    for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {-3, 4}, {33, 4}, {4, 33}}) {
        EXPECT_EQ(GR_Surface_Create(w, h, -1, 6), -1) << w << " x " << h;
        EXPECT_EQ(GR_Surface_Count(), before);
    }
    // A side equal to the limit and a side of 1 are both still accepted.
    const int32_t edge = GR_Surface_Create(32, 1, -1, 6);
    // A lower bound instead of an exact id, which leaves open whether the refused attempts above
    // used up numbers.
    ASSERT_GE(edge, next);
    EXPECT_EQ(GR_Surface_GetWidth(edge), 32);
    EXPECT_EQ(GR_Surface_GetFormat(edge), 6);
}

TEST_F(SurfaceTest, DepthTexturesFollowTheSetting) {
    const int32_t deep = GR_Surface_Create(8, 8, -1, 6);
    EXPECT_TRUE(GR_Surface_HasDepth(deep));
    EXPECT_NE(GR_Surface_GetDepthTexture(deep), GR_Surface_GetTexture(deep));
    // The setting acts on surfaces created from here on. The earlier one keeps its depth texture
    // and can still lend it below.
    GR_Surface_SetDepthEnabled(false);
    EXPECT_FALSE(GR_Surface_GetDepthEnabled());
    const int32_t flat = GR_Surface_Create(8, 8, -1, 6);
    EXPECT_FALSE(GR_Surface_HasDepth(flat));
    EXPECT_EQ(GR_Surface_GetDepthTexture(flat), -1);
    // A flat surface may borrow another's depth; a missing one is an error.
    EXPECT_TRUE(GR_Surface_SetTarget(0, flat, deep));
    EXPECT_EQ(GR_Surface_GetTargetDepth(), deep);
    // Lending its depth is enough to count as on the stack, though its colour texture is not the
    // target.
    EXPECT_TRUE(GR_Surface_IsOnStack(deep));
    EXPECT_TRUE(GR_Surface_ResetTarget());
    EXPECT_EQ(GR_Surface_GetTargetDepth(), -1);
    // The colour surface exists, so it is the depth id that raises. The failed call must not leave
    // a level behind.
    EXPECT_EQ(CaptureScriptError([&] { GR_Surface_SetTarget(0, flat, 999999); }),
              "Trying to use a depth buffer of a surface target that does not exist.");
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
}

TEST_F(SurfaceTest, SeventeenLevelsFitAndTheEighteenthRaises) {
    const int32_t a = GR_Surface_Create(8, 8, -1, 6);
    const int32_t b = GR_Surface_Create(8, 8, -1, 6);
    // Two surfaces alternate so that each level changes the bound target. Repeating one would need
    // no backend push and would leave the renderer's own stack untested.
    for (int i = 0; i < kSurfaceTargetLevels; ++i)
        ASSERT_TRUE(GR_Surface_SetTarget(0, i % 2 ? b : a, -1)) << i;
    // The literal pins the value of kSurfaceTargetLevels, so changing the constant shows up here.
    EXPECT_EQ(GR_Surface_StackDepth(), 17);
    EXPECT_EQ(CaptureScriptError([&] { GR_Surface_SetTarget(0, a, -1); }), kStackFull);
    EXPECT_EQ(GR_Surface_StackDepth(), 17);
    for (int i = 0; i < kSurfaceTargetLevels; ++i) ASSERT_TRUE(GR_Surface_ResetTarget()) << i;
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    // The backend stack must empty together with the surface stack; -1 is its empty state.
    EXPECT_EQ(g_GLTargetStack.top, -1);
    EXPECT_EQ(CaptureScriptError([] { GR_Surface_ResetTarget(); }), kUnbalanced);
}

TEST_F(SurfaceTest, TheSameTargetTwiceNeedsTwoResetsAndUpperStagesPushNothing) {
    const int32_t a = GR_Surface_Create(8, 8, -1, 6);
    const int32_t b = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
    ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
    EXPECT_EQ(GR_Surface_StackDepth(), 2);
    EXPECT_EQ(g_GLTargetStack.top, 0); // the second level needed no backend push
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_EQ(GR_Surface_GetTarget(), a);
    // A target on stage 2 belongs to the current level, so the depth stays at 1 while the surface
    // still counts as on the stack.
    ASSERT_TRUE(GR_Surface_SetTarget(2, b, -1));
    EXPECT_EQ(GR_Surface_StackDepth(), 1);
    EXPECT_EQ(GR_Surface_GetTargetOfStage(2), b);
    EXPECT_TRUE(GR_Surface_IsOnStack(b));
    // The reset pops the stage-0 level below, and the stage-2 target with it.
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    EXPECT_EQ(GR_Surface_GetTargetOfStage(2), -1);
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    // Stages run from 0 to 3. Asking about stage 4 answers -1, and setting it below fails with a
    // console line instead of a script error.
    EXPECT_EQ(GR_Surface_GetTargetOfStage(4), -1);
    EXPECT_FALSE(GR_Surface_IsOnStack(a));

    RecordingSlot console(g_MainConsole);
    EXPECT_FALSE(GR_Surface_SetTarget(4, a, -1));
    EXPECT_EQ(console.Text(), "surface_set_target failing as stage not valid 4 0\n");
    EXPECT_EQ(CaptureScriptError([] { GR_Surface_SetTarget(0, 424242, -1); }),
              "Trying to set a surface target that does not exist.");
}

TEST_F(SurfaceTest, AFailedBindLeavesTheStackAsItWas) {
    const int32_t a = GR_Surface_Create(8, 8, -1, 6);
    // The renderer's own target stack is full, so the push below it fails.
    int pushed = 0;
    while (GLFramebuffer_PushTarget() != nullptr) ++pushed;
    // The surface stack is empty here, so the text must be the one with the small "s" from the
    // renderer's stack.
    EXPECT_EQ(
        CaptureScriptError([&] { GR_Surface_SetTarget(0, a, -1); }),
        "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    // The level begun for the failed bind has to be taken back, or a later reset would pop a
    // target that was never bound.
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    // Pops exactly as many as were pushed, so the same call that just failed can now succeed.
    for (int i = 0; i < pushed; ++i) Graphics::PopRenderTarget();
    ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
    EXPECT_EQ(GR_Surface_StackDepth(), 1);
    EXPECT_TRUE(GR_Surface_ResetTarget());
}

TEST_F(SurfaceTest, FreeingACurrentTargetPopsItAndResizingOneOnTheStackRaises) {
    const int32_t outer = GR_Surface_Create(8, 8, -1, 6);
    const int32_t inner = GR_Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, outer, -1));
    ASSERT_TRUE(GR_Surface_SetTarget(0, inner, -1));
    // The outer surface is not the current target but lies one level below it, and that is enough
    // to refuse the resize. Its size and texture must survive the refusal.
    EXPECT_EQ(
        CaptureScriptError([&] { GR_Surface_Resize(outer, 4, 4); }),
        "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
        "surface stack.");
    EXPECT_EQ(GR_Surface_GetWidth(outer), 8);
    EXPECT_GE(GR_Surface_GetTexture(outer), 0);
    // Freeing the current target takes its level off the stack and binds the outer surface again,
    // so a single reset is left to do below.
    GR_Surface_Free(inner, false);
    EXPECT_EQ(GR_Surface_StackDepth(), 1);
    EXPECT_EQ(GR_Surface_GetTarget(), outer);
    // Checks the renderer's own record as well: the bound target is 8 wide again, not 16.
    EXPECT_EQ(g_GLTarget.width, 8);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    ASSERT_TRUE(GR_Surface_Resize(outer, 4, 2));
    EXPECT_EQ(GR_Surface_GetWidth(outer), 4);
    EXPECT_EQ(GR_Surface_GetHeight(outer), 2);
}

TEST_F(SurfaceTest, TheResetRestoresViewportAndCamera) {
    CCamera* view = g_CameraManager.CreateCamera();
    const int32_t viewId = view->GetID();
    g_CameraManager.SetActiveCamera(viewId);
    // Set before the push, because the push saves the viewport that is current at that moment.
    GR_D3D_SetViewPort(3, 4, 50, 40);
    const int32_t a = GR_Surface_Create(16, 8, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
    EXPECT_EQ(g_GLTarget.viewport[2], 16);
    // The push makes another camera active, so the check after the reset proves a real restore.
    EXPECT_NE(g_CameraManager.GetActiveCamera(), view);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), view);
    const int32_t expected[4] = {3, 4, 50, 40};
    EXPECT_EQ(std::memcmp(g_GLTarget.viewport, expected, sizeof expected), 0);

    // A camera destroyed while levels hold it: they get -2, and the pop points the active camera at
    // the view area saved by the push.
    GR_D3D_SetViewArea(5.0f, 6.0f, 30.0f, 20.0f, 0.0f);
    ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
    CCamera* def = g_CameraManager.GetActiveCamera();
    ASSERT_NE(def, nullptr);
    ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
    // Each level keeps the camera that was active just before its push: level 0 the test's own,
    // level 1 the one that the first push made active.
    EXPECT_EQ(GR_Surface_StackCamera(0), viewId);
    EXPECT_EQ(GR_Surface_StackCamera(1), def->GetID());
    g_CameraManager.DestroyCamera(viewId);
    // Levels holding the destroyed id are marked, so that the pop does not look it up. Level 1
    // holds another camera and keeps its id, and the unused level 2 answers -1.
    EXPECT_EQ(GR_Surface_StackCamera(0), -2);
    EXPECT_EQ(GR_Surface_StackCamera(1), def->GetID());
    EXPECT_EQ(GR_Surface_StackCamera(2), -1);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    // This second reset reaches the marked level and has to fall back on the saved view area.
    ASSERT_TRUE(GR_Surface_ResetTarget());
    CCamera* active = g_CameraManager.GetActiveCamera();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->m_viewX, 5.0f);
    EXPECT_EQ(active->m_viewY, 6.0f);
    EXPECT_EQ(active->m_viewWidth, 30.0f);
    EXPECT_EQ(active->m_viewHeight, 20.0f);
}

TEST_F(SurfaceTest, AnEmptiedStackInTheGuiPassPutsTheGuiMatricesBack) {
    const int32_t a = GR_Surface_Create(16, 8, -1, 6);
    // One push and pop outside the GUI pass leaves the window's own target bound, as in a frame.
    ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
    ASSERT_TRUE(GR_Surface_ResetTarget());
    Display_ApplyGUIMatrices();
    float gui[16];
    Graphics::GetMatrix(MATRIX_PROJECTION, gui);
    g_GuiSettings.applyView = true;
    ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
    float onSurface[16];
    Graphics::GetMatrix(MATRIX_PROJECTION, onSurface);
    // Guards the comparison at the end: if the surface had the same projection as the GUI, equal
    // matrices would prove no restore.
    ASSERT_NE(std::memcmp(gui, onSurface, sizeof gui), 0);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    float after[16];
    Graphics::GetMatrix(MATRIX_PROJECTION, after);
    // Compared as floats with a small tolerance, since matrices that are computed again may differ
    // in the last bits.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(after[i], gui[i]) << i;
}

TEST_F(SurfaceTest, ScreenshotPartReadsRedAndPadsWhatLiesOutside) {
    const int32_t red = Filled(64, 48, 1.0f, 0.0f, 0.0f);
    TBitmap* whole = GR_Surface_Screenshot_Part(red, 0, 0, 64, 48);
    ASSERT_NE(whole, nullptr);
    // Bitmaps number their formats separately: as a surface format, 7 is not valid.
    EXPECT_EQ(whole->GetFormat(), 7);
    EXPECT_EQ(whole->GetWidth(), 64);
    EXPECT_EQ(whole->GetHeight(), 48);
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {30, 20}})
        EXPECT_EQ(At(whole, x, y), (std::vector<uint8_t>{255, 0, 0, 255})) << x << "," << y;
    delete whole;

    RecordingSlot console(g_MainConsole);
    // Columns 54 to 63 exist, so the first 10 of the 20 hold surface pixels and the other 10 are
    // padding. Rows 10 to 14 lie inside the height of 48.
    TBitmap* over = GR_Surface_Screenshot_Part(red, 54, 10, 20, 5);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(console.Text(),
              "Trying to grab data from outside surface bounds: x = 54, y = 10, w = 20, h = 5\n");
    EXPECT_EQ(over->GetWidth(), 20);
    EXPECT_EQ(over->GetHeight(), 5);
    for (int y = 0; y < 5; ++y) {
        EXPECT_EQ(At(over, 9, y), (std::vector<uint8_t>{255, 0, 0, 255}));
        // Padding is zero in alpha too, which sets it apart from opaque black.
        EXPECT_EQ(At(over, 10, y), (std::vector<uint8_t>{0, 0, 0, 0}));
        EXPECT_EQ(At(over, 19, y), (std::vector<uint8_t>{0, 0, 0, 0}));
    }
    delete over;

    // The last pair is 536,936,448 pixels. At four bytes each that is 2,147,745,792 bytes, more
    // than a signed 32-bit size can hold.
    for (auto [w, h] : {std::pair{0, 4}, {4, -1}, {65536, 8193}})
        EXPECT_EQ(GR_Surface_Screenshot_Part(red, 0, 0, w, h), nullptr);
    EXPECT_EQ(GR_Surface_Screenshot_Part(777777, 0, 0, 4, 4), nullptr);
}

TEST_F(SurfaceTest, ScreenshotPartRefusesOtherFormats) {
    if (!GR_Surface_IsFormatSupported(9)) GTEST_SKIP() << "the driver makes no 16-bit float textures";
    const int32_t half = GR_Surface_Create(8, 8, -1, 9);
    ASSERT_GE(half, 0);
    EXPECT_EQ(GR_Surface_GetFormat(half), 9);
    RecordingSlot console(g_MainConsole);
    EXPECT_EQ(GR_Surface_Screenshot_Part(half, 0, 0, 8, 8), nullptr);
    EXPECT_EQ(console.Text(), "GR_Surface_Screenshot_Part - can't add surface with format surface_r16float, "
                              "must be surface_rgba8unorm\n");
}

TEST_F(SurfaceTest, DrawingSurfacesIntoAnother) {
    const int32_t green = Filled(8, 8, 0.0f, 1.0f, 0.0f);
    // Opaque black, so an untouched pixel reads as 0, 0, 0, 255.
    const int32_t canvas = Filled(16, 16, 0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(GR_Surface_SetTarget(0, canvas, -1));
    GR_Surface_DrawStretched(green, kWhite, 0.0f, 0.0f, 0.0f, 16.0f, 1.0f);
    GR_Surface_DrawStretched(green, kWhite, 0.0f, 0.0f, 16.0f, 0.0f, 1.0f);
    // Takes a 2 by 2 part to (12, 12), covering pixels 12 and 13 on each axis. That is why (13,
    // 13) turns green and (14, 14) stays black below.
    GR_Surface_DrawPart(green, kWhite, 0.0f, 0.0f, 2.0f, 2.0f, 12.0f, 12.0f, 1.0f, 1.0f, 1.0f);
    // Drawn at its own size of 8 by 8, so it reaches (3, 3) but not (10, 10).
    GR_Surface_Draw(green, 0.0f, 0.0f);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    TBitmap* seen = GR_Surface_Screenshot_Part(canvas, 0, 0, 16, 16);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(At(seen, 3, 3), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(At(seen, 10, 10), (std::vector<uint8_t>{0, 0, 0, 255})); // width or height 0 drew nothing
    EXPECT_EQ(At(seen, 13, 13), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(At(seen, 14, 14), (std::vector<uint8_t>{0, 0, 0, 255}));
    delete seen;

    ASSERT_TRUE(GR_Surface_SetTarget(0, canvas, -1));
    // Stretched to the full 16 by 16, the surface now covers (10, 10), which was black a moment
    // ago.
    GR_Surface_DrawStretched(green, kWhite, 0.0f, 0.0f, 16.0f, 16.0f, 1.0f);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    seen = GR_Surface_Screenshot_Part(canvas, 10, 10, 1, 1);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(At(seen, 0, 0), (std::vector<uint8_t>{0, 255, 0, 255}));
    delete seen;
    EXPECT_EQ(CaptureScriptError([] { GR_Surface_DrawPart(31337, kWhite, 0, 0, 1, 1, 0, 0, 1, 1, 1); }),
              "Trying to use non-existing surface.");
}

// The draw with scale, angle, colour and alpha answers whether the surface exists, which is all a
// caller raising on a missing surface needs: a surface whose textures are released exists but draws
// nothing, and neither answer raises anything.
TEST_F(SurfaceTest, DrawExtAnswersWhetherTheSurfaceExists) {
    const int32_t green = Filled(8, 8, 0.0f, 1.0f, 0.0f);
    const int32_t released = Filled(8, 8, 0.0f, 1.0f, 0.0f);
    ASSERT_TRUE(GR_Surface_ReleaseTextures(released));
    struct Case {
        const char* what;
        int32_t id;
        bool exists;
        uint8_t greenSeen; // at (6, 6) of a black canvas, inside where the surface would land
    };
    const Case cases[] = {
        {"drawn", green, true, 255},
        {"textures released", released, true, 0},
        {"missing", 31337, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t canvas = Filled(16, 16, 0.0f, 0.0f, 0.0f);
        ASSERT_TRUE(GR_Surface_SetTarget(0, canvas, -1));
        // Starts as the opposite of the expected answer, so a call that never assigned it would
        // fail the check.
        bool exists = !c.exists;
        // Placed at (4, 4) with scale 1, the 8 by 8 surface covers pixels 4 to 11, which takes in
        // (6, 6).
        EXPECT_EQ(CaptureScriptError([&] { exists = GR_Surface_DrawExt(c.id, kWhite, 4, 4, 1, 1, 0, 1); }),
                  std::nullopt);
        EXPECT_EQ(exists, c.exists);
        ASSERT_TRUE(GR_Surface_ResetTarget());
        TBitmap* seen = GR_Surface_Screenshot_Part(canvas, 6, 6, 1, 1);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(At(seen, 0, 0), (std::vector<uint8_t>{0, c.greenSeen, 0, 255}));
        delete seen;
        GR_Surface_Free(canvas, true);
    }
}

TEST_F(SurfaceTest, BuffersMoveRealPixelsAndDepth) {
    const int32_t w = 5, h = 3;
    const int32_t id = GR_Surface_Create(w, h, -1, 6);
    std::vector<uint8_t> pattern(size_t(w) * h * 4);
    // The 60 bytes all differ, because steps of 7 modulo 256 repeat only after 256 steps. Shifted
    // or swapped bytes therefore show; the last is 59 * 7 + 1 = 414, stored as 158.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + 1);
    TestMemoryBuffer* in = TestMemoryBuffer::FromBytes(pattern);
    Buffer_SetSurface(in, id, 0);
    // Starts smaller than the 60 bytes to come, so the read must make it grow.
    TestMemoryBuffer out(16, BUFFER_GROW, 1);
    Buffer_GetSurface(&out, id);
    EXPECT_EQ(out.Bytes(), pattern);
    delete in;

    TestMemoryBuffer depth(16, BUFFER_GROW, 1);
    ASSERT_TRUE(Buffer_GetSurfaceDepth(&depth, id));
    const std::vector<uint8_t> bytes = depth.Bytes();
    // One float per pixel: 15 values, again 60 bytes.
    ASSERT_EQ(bytes.size(), size_t(w) * h * sizeof(float));
    std::vector<float> values(size_t(w) * h);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    // Depth values in buffers run from -1 to 1, not from 0 to 1.
    for (float v : values) EXPECT_TRUE(v >= -1.0f && v <= 1.0f) << v;

    std::vector<float> written(values.size());
    // Fifteen distinct depths from -1 up to 0.75, all inside that range.
    for (size_t i = 0; i < written.size(); ++i) written[i] = -1.0f + 0.125f * float(i);
    std::vector<uint8_t> writtenBytes(written.size() * sizeof(float));
    std::memcpy(writtenBytes.data(), written.data(), writtenBytes.size());
    TestMemoryBuffer* depthIn = TestMemoryBuffer::FromBytes(writtenBytes);
    ASSERT_TRUE(Buffer_SetSurfaceDepth(depthIn, id, 0));
    delete depthIn;
    // Reads the depth straight from the surface, without a buffer between. The caller owns the
    // memory and must release it with QX_FREE.
    float* back = reinterpret_cast<float*>(GR_Surface_ReadBack(id, true));
    ASSERT_NE(back, nullptr);
    // Storing a value in a depth texture may round it, so exact equality is not asked for.
    for (size_t i = 0; i < written.size(); ++i) EXPECT_NEAR(back[i], written[i], 1e-4f) << i;
    QX_FREE(back);

    GR_Surface_SetDepthEnabled(false);
    const int32_t flat = GR_Surface_Create(w, h, -1, 6);
    TestMemoryBuffer none(16, BUFFER_GROW, 1);
    // With no depth texture the call answers false and leaves the buffer empty, so a caller can
    // tell this from real depth data.
    EXPECT_FALSE(Buffer_GetSurfaceDepth(&none, flat));
    EXPECT_EQ(none.Bytes().size(), 0u);
}

} // namespace
