/*
 * Exercises the graphics device on a real GL context: start-up and shutdown, the matrix slots,
 * scenes, the screen texture, clears and the shader programs. The tests change state through the
 * renderer's calls, then compare its globals with what GL itself reports, so a record that has
 * drifted from GL shows up. Nearly everything goes through g_GraphicsDevice, which the fixture
 * resets around each test. Device calls made before StartDevice are expected to be ignored, and
 * several tests check that first. Matrices are row-vector matrices, and the derived slots and the
 * active program's uniforms follow each change.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "GraphicsFixture.h"

namespace graphics_device_test {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Copies the slot into a vector so that a failed comparison prints all sixteen values. It works
// before the device is started too, when the slots are still zero.
std::vector<float> Slot(int i) {
    float m[16];
    Graphics::GetMatrix(i, m);
    return std::vector<float>(m, m + 16);
}

// The offsets stand in the last row because points are row vectors multiplied from the left.
std::vector<float> Translation(float x, float y, float z) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

std::vector<float> Scale(float x, float y, float z) {
    return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
}

GLint GetInt(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

// The RGBA bytes of pixel (x, y) of the framebuffer currently bound.
std::vector<uint8_t> PixelAt(int x, int y) {
    // GL counts y from the bottom of the framebuffer, so (0, 0) is the lower left pixel.
    std::vector<uint8_t> p(4, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

} // namespace

class GraphicsDeviceTest : public GraphicsTest {};

TEST_F(GraphicsDeviceTest, InitDeviceSetsFixedStateAndLogsCapabilities) {
    // The flag word has to turn on both interpolatePixels and keepAspectRatio, which are checked
    // below.
    ASSERT_TRUE(StartDevice(64, 32, 0x18));
    EXPECT_TRUE(g_GraphicsDevice.deviceReady);
    EXPECT_TRUE(g_GraphicsDevice.interpolatePixels);
    EXPECT_TRUE(g_GraphicsDevice.keepAspectRatio);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_DITHER));
    EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GL_LEQUAL);
    // With an alignment of 1, pixel rows are packed without padding. The GL default of 4 would
    // skew formats whose row length is not a multiple of four bytes.
    EXPECT_EQ(GetInt(GL_PACK_ALIGNMENT), 1);
    EXPECT_EQ(GetInt(GL_UNPACK_ALIGNMENT), 1);
    EXPECT_NE(m_startLog.find("OpenGL: version string "), std::string::npos);
    EXPECT_NE(m_startLog.find("OpenGL GLSL: version string "), std::string::npos);
    EXPECT_NE(m_startLog.find("OpenGL version - detected "), std::string::npos);
    EXPECT_GE(g_GLCapabilities.majorVersion, 2);

    GLTexture* screen = g_GraphicsDevice.screenTexture;
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->width, 64);
    EXPECT_EQ(screen->height, 32);
    // -1 means there is no framebuffer. The screen needs one because the game draws into this
    // texture and not straight into the window.
    EXPECT_NE(screen->framebuffer, -1);
    EXPECT_EQ(GR_Window_GetWidth(), 64);
    EXPECT_EQ(GR_Window_GetHeight(), 32);
    ASSERT_NE(g_GraphicsDevice.whiteTexture, nullptr);
    EXPECT_NE(g_GraphicsDevice.whiteTexture->texture, -1);
}

TEST_F(GraphicsDeviceTest, SetMatrixBeforeInitDeviceChangesNothing) {
    std::vector<float> t = Translation(1, 2, 3);
    Graphics::SetMatrix(MATRIX_WORLD, t.data());
    Graphics::SetMatrices(t.data(), t.data(), t.data());
    // The slots are still the zeros of a fresh device state, not identities, so a write that
    // slipped through would show in the derived slots as well.
    for (int i = 0; i < MATRIX_COUNT; ++i) EXPECT_EQ(Slot(i), std::vector<float>(16, 0.0f)) << i;
    EXPECT_EQ(g_GraphicsDevice.matrixSerial, 0u);
    EXPECT_FALSE(g_GraphicsDevice.frustumDirty);
}

// Row vectors: a point goes through the world, then the view, then the projection.
TEST_F(GraphicsDeviceTest, DerivedMatricesAreWorldThenViewThenProjection) {
    ASSERT_TRUE(StartDevice());
    std::vector<float> world = Translation(1, 2, 3);
    std::vector<float> view = Scale(2, 3, 4);
    std::vector<float> projection = Translation(10, 0, 0);
    Graphics::SetMatrix(MATRIX_WORLD, world.data());
    Graphics::SetMatrix(MATRIX_VIEW, view.data());
    Graphics::SetMatrix(MATRIX_PROJECTION, projection.data());
    // The world offset (1, 2, 3) is scaled by the view to (2, 6, 12). The projection then adds 10
    // to x, which gives 12 in the combined matrix below. The wrong order would scale that 10 or
    // leave the offset unscaled.
    EXPECT_EQ(Slot(MATRIX_WORLD_VIEW), (std::vector<float>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 6, 12, 1}));
    EXPECT_EQ(Slot(MATRIX_WORLD_VIEW_PROJECTION),
              (std::vector<float>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 12, 6, 12, 1}));
    EXPECT_EQ(std::memcmp(Graphics::MatrixSlot(MATRIX_VIEW), view.data(), 64), 0);
    // The slots are 0 to 4, so 5 is the first index past the end.
    EXPECT_EQ(Graphics::MatrixSlot(5), nullptr);

    // The same through SetMatrices, in one call.
    Graphics::SetMatrices(kIdentity, kIdentity, kIdentity);
    Graphics::SetMatrices(world.data(), view.data(), projection.data());
    EXPECT_EQ(Slot(MATRIX_WORLD_VIEW_PROJECTION),
              (std::vector<float>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 12, 6, 12, 1}));
}

TEST_F(GraphicsDeviceTest, MatrixChangesCountAndMarkTheFrustum) {
    ASSERT_TRUE(StartDevice());
    // Start-up may have set matrices of its own, so the counts are relative to this value.
    uint32_t serial = g_GraphicsDevice.matrixSerial;
    Graphics::SetMatrix(MATRIX_WORLD, kIdentity);
    EXPECT_EQ(g_GraphicsDevice.matrixSerial, serial + 1);
    // The world matrix plays no part in the view volume. Only a new view or projection makes the
    // cached planes stale.
    EXPECT_FALSE(g_GraphicsDevice.frustumDirty);
    Graphics::SetMatrix(MATRIX_VIEW, kIdentity);
    EXPECT_TRUE(g_GraphicsDevice.frustumDirty);
    g_GraphicsDevice.frustumDirty = false;
    Graphics::SetMatrices(kIdentity, nullptr, nullptr);
    EXPECT_FALSE(g_GraphicsDevice.frustumDirty);
    Graphics::SetMatrices(nullptr, nullptr, kIdentity);
    EXPECT_TRUE(g_GraphicsDevice.frustumDirty);
    // Two SetMatrix and two SetMatrices calls make four: a call counts once however many matrices
    // it carries, and a null leaves its slot as it was.
    EXPECT_EQ(g_GraphicsDevice.matrixSerial, serial + 4);
    // Slots 3 and 4 are derived, never set.
    std::vector<float> t = Translation(5, 5, 5);
    Graphics::SetMatrix(MATRIX_WORLD_VIEW, t.data());
    EXPECT_EQ(g_GraphicsDevice.matrixSerial, serial + 4);
}

// The front face depends on the target orientation, so a new projection sends culling again.
TEST_F(GraphicsDeviceTest, SettingTheProjectionResendsCulling) {
    ASSERT_TRUE(StartDevice());
    g_RenderStateManager.SetRenderState(RS_CULL_MODE, 1);
    Graphics::FlushBatch();
    EXPECT_EQ(GetInt(GL_FRONT_FACE), GL_CCW);
    // Written directly to the record, so GL hears nothing of it yet. Setting the world matrix must
    // not resend culling, while setting the projection must, and the front face then turns from
    // GL_CCW to GL_CW.
    g_GLTarget.orientation = -1;
    Graphics::SetMatrix(MATRIX_WORLD, kIdentity);
    EXPECT_EQ(GetInt(GL_FRONT_FACE), GL_CCW);
    Graphics::SetMatrix(MATRIX_PROJECTION, kIdentity);
    EXPECT_EQ(GetInt(GL_FRONT_FACE), GL_CW);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
}

TEST_F(GraphicsDeviceTest, ScenesNestOnceAndEndOnlyInsideOne) {
    // The overlay's frame starts and ends with each scene the device really begins and ends.
    static int s_overlayStarts = 0, s_overlayEnds = 0;
    // The counters are static because the lambdas below capture nothing. They keep their values
    // between runs in one process, so they start again from zero here.
    s_overlayStarts = s_overlayEnds = 0;
    const SceneOverlayCalls savedOverlay = g_SceneOverlayCalls;
    g_SceneOverlayCalls = {[] { ++s_overlayStarts; }, [] { ++s_overlayEnds; }, nullptr};
    // Puts the overlay's calls back on leaving the test, also when an ASSERT returns early. Later
    // tests would otherwise call these lambdas.
    struct Restore {
        SceneOverlayCalls calls;
        ~Restore() { g_SceneOverlayCalls = calls; }
    } restore{savedOverlay};

    Graphics::BeginScene(); // not ready: ignored
    EXPECT_EQ(g_GraphicsDevice.sceneCount, 0);
    EXPECT_FALSE(g_GraphicsDevice.inScene);

    ASSERT_TRUE(StartDevice());
    Graphics::EndScene(); // outside a scene: nothing
    EXPECT_FALSE(g_GraphicsDevice.presentAllowed);

    Graphics::BeginScene();
    Graphics::BeginScene();
    // The second begin is ignored, so one EndScene below is enough to leave the scene.
    EXPECT_EQ(g_GraphicsDevice.sceneCount, 1);
    EXPECT_TRUE(g_GraphicsDevice.inScene);
    EXPECT_FALSE(g_GraphicsDevice.presentRequested);
    // A scene starts with the white texture on stage 0, so untextured drawing has something to
    // sample.
    EXPECT_EQ(g_TextureStages.texture[0], g_GraphicsDevice.whiteTexture);
    EXPECT_TRUE(Graphics::RequestPresent());
    EXPECT_TRUE(g_GraphicsDevice.presentRequested);

    PendingRoom = 3; // a change to another room: the frame is not shown
    Graphics::EndScene();
    EXPECT_FALSE(g_GraphicsDevice.inScene);
    // The request made above is not enough: the pending room overrules it.
    EXPECT_FALSE(g_GraphicsDevice.presentAllowed);
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0);

    PendingRoom = -1;
    Graphics::BeginScene();
    Graphics::EndScene();
    // This is a running count of scenes begun, not a nesting depth, so ending a scene does not
    // lower it.
    EXPECT_EQ(g_GraphicsDevice.sceneCount, 2);
    EXPECT_TRUE(g_GraphicsDevice.presentAllowed);
    EXPECT_EQ(s_overlayStarts, 2);
    EXPECT_EQ(s_overlayEnds, 2);
}

TEST_F(GraphicsDeviceTest, ScreenThatCannotBeMadeKeepsTheOldOne) {
    ASSERT_TRUE(StartDevice(32, 16));
    GLTexture* before = g_GraphicsDevice.screenTexture;
    // Four times the largest texture GL offers, so creation has to fail whatever the driver's
    // limit.
    int32_t tooWide = g_GLCapabilities.maxTextureSize * 4;
    CaptureStdout capture;
    EXPECT_FALSE(GR_CreateScreen(tooWide, 4));
    std::string log = capture.Finish();
    EXPECT_NE(log.find("Unable to create a screen that is " + std::to_string(tooWide) +
                       " x 4 - please ensure settings are correct"),
              std::string::npos)
        << log;
    // The same pointer must still be there: the old screen may only be given up once its
    // replacement exists, or drawing would be left without a target.
    EXPECT_EQ(g_GraphicsDevice.screenTexture, before);
    EXPECT_EQ(before->width, 32);
}

TEST_F(GraphicsDeviceTest, InitDeviceFailsWhenTheScreenCannotBeMade) {
    CaptureStdout capture;
    // The device has no screen to fall back on here, so a failed creation must make the whole
    // start-up fail and leave the pointer null.
    EXPECT_FALSE(Graphics::InitDevice(nullptr, 1 << 30, 4, 0));
    EXPECT_NE(capture.Finish().find("Unable to create a screen that is"), std::string::npos);
    EXPECT_EQ(g_GraphicsDevice.screenTexture, nullptr);
}

TEST_F(GraphicsDeviceTest, DisplayResetAppliesOnlyACompleteNewSize) {
    ASSERT_TRUE(StartDevice(32, 16));
    g_WindowWidth = 32;
    g_WindowHeight = 16;
    g_NewWindowWidth = 48;
    // -1 stands for no request. With only a width given, the reset logs its line but changes
    // nothing and keeps the 48 waiting for its height.
    g_NewWindowHeight = -1;
    {
        CaptureStdout capture;
        GraphicsResetM();
        EXPECT_NE(
            capture.Finish().find("GraphicsResetM called with g_NewWindowWidth=48 g_NewWindowHeight=-1 "
                                  "g_WindowWidth=32 g_WindowHeight=16 g_ClientWidth=32 g_ClientHeight=16\n"),
            std::string::npos);
    }
    EXPECT_EQ(g_GraphicsDevice.screenTexture->width, 32);
    EXPECT_EQ(g_NewWindowWidth, 48);

    g_NewWindowHeight = 24;
    {
        CaptureStdout quiet;
        GraphicsResetM();
    }
    EXPECT_EQ(g_GraphicsDevice.screenTexture->width, 48);
    EXPECT_EQ(g_GraphicsDevice.screenTexture->height, 24);
    EXPECT_EQ(g_WindowWidth, 48);
    EXPECT_EQ(g_WindowHeight, 24);
    EXPECT_EQ(GR_Window_GetBackbufferWidth(), 48);
    EXPECT_EQ(GR_Window_GetWidth(), 48);
    // The request is used up once it is applied, so another reset does not build the same screen
    // again.
    EXPECT_EQ(g_NewWindowWidth, -1);
    EXPECT_EQ(g_NewWindowHeight, -1);
}

TEST_F(GraphicsDeviceTest, ClearWritesTheColourWordAndPutsTheMasksBack) {
    ASSERT_TRUE(StartDevice(16, 16));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GraphicsDevice.screenTexture->framebuffer));
    g_GLTarget.width = g_GLTarget.height = 16;
    g_GLTarget.orientation = -1;
    Graphics::SetViewport(0, 0, 16, 16);
    // glClear obeys the colour mask, so with writing off the clear must open the mask for itself
    // and close it afterwards. The mask read below has to be all off again.
    g_RenderStateManager.SetRenderState(RS_COLOUR_WRITE, 0);

    Graphics::Clear(0xFFCC6633, 0, CLEAR_COLOUR, 1.0f);
    // The colour word holds alpha, blue, green and red from the high byte down: 0xFFCC6633 reads
    // back as red 0x33, green 0x66, blue 0xCC.
    EXPECT_EQ(PixelAt(3, 5), (std::vector<uint8_t>{0x33, 0x66, 0xCC, 0xFF}));
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[0] || mask[1] || mask[2] || mask[3]);

    // A depth-only clear leaves the colour alone.
    g_RenderStateManager.SetRenderState(RS_COLOUR_WRITE, 15);
    Graphics::Clear(0xFF000000, 0, CLEAR_DEPTH, 1.0f);
    EXPECT_EQ(PixelAt(3, 5), (std::vector<uint8_t>{0x33, 0x66, 0xCC, 0xFF}));
    Graphics::Clear(0xFF0000FF, 0, 0, 1.0f); // no flags: nothing
    EXPECT_EQ(PixelAt(3, 5), (std::vector<uint8_t>{0x33, 0x66, 0xCC, 0xFF}));

    // A viewport smaller than the target clears only within the scissor.
    Graphics::SetViewport(0, 0, 8, 8);
    // glClear ignores the viewport and is limited by the scissor alone, so the scissor has to
    // follow the viewport. Pixel (1, 1) lies inside the 8 x 8 area and changes, (12, 12) lies
    // outside and keeps the old colour.
    Graphics::Clear(0xFF0000FF, 0, CLEAR_COLOUR, 1.0f);
    EXPECT_EQ(PixelAt(1, 1), (std::vector<uint8_t>{0xFF, 0, 0, 0xFF}));
    EXPECT_EQ(PixelAt(12, 12), (std::vector<uint8_t>{0x33, 0x66, 0xCC, 0xFF}));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(GraphicsDeviceTest, ViewAreaCullingRectangles) {
    ASSERT_TRUE(StartDevice());
    struct Case {
        float angle;
        // Left, top, right and bottom. Unrotated, the 640 x 480 area grows by 0.999 on each side.
        // At 90 degrees it turns about its centre (320, 240), so the half sizes swap: x runs from
        // 320 - 240 = 80 to 560, and y from 240 - 320 = -80 to 560, with no margin added.
        float expected[4];
    };
    const Case cases[] = {
        {0.0f, {-0.999f, -0.999f, 640.999f, 480.999f}},
        {90.0f, {80.0f, -80.0f, 560.0f, 560.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        GR_D3D_SetViewArea(0, 0, 640, 480, c.angle);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(g_CullRect[i], c.expected[i], 1e-3f) << i;
    }
    // On the back buffer the projection's height is negative (y downwards); in a surface positive.
    GR_D3D_SetViewArea(0, 0, 640, 480, 0);
    float onBackBuffer = Graphics::MatrixSlot(MATRIX_PROJECTION)[5];
    // Only the orientation differs between the two calls. It is read when the view area is set, so
    // the area must be set again after a change of target.
    g_GLTarget.orientation = -1;
    GR_D3D_SetViewArea(0, 0, 640, 480, 0);
    float onSurface = Graphics::MatrixSlot(MATRIX_PROJECTION)[5];
    EXPECT_FLOAT_EQ(onBackBuffer, -2.0f / 480.0f);
    EXPECT_FLOAT_EQ(onSurface, 2.0f / 480.0f);
}

TEST_F(GraphicsDeviceTest, FrameBracketsNeedTheDevice) {
    EXPECT_FALSE(GR_D3D_StartFrame());
    EXPECT_FALSE(GR_D3D_EndFrame(true));
    {
        CaptureStdout quiet;
        // Both sides exceed the display and are held at 640 x 480.
        ASSERT_TRUE(GR_D3D_Init(nullptr, 4000, 3000, 0));
    }
    EXPECT_EQ(g_DeviceWidth, 640);
    EXPECT_EQ(g_DeviceHeight, 480);
    EXPECT_EQ(Slot(MATRIX_WORLD), std::vector<float>(kIdentity, kIdentity + 16));
    EXPECT_TRUE(GR_D3D_StartFrame());
    EXPECT_TRUE(g_GraphicsDevice.inScene);
    EXPECT_TRUE(GR_D3D_EndFrame(true));
    EXPECT_FALSE(g_GraphicsDevice.inScene);
    EXPECT_TRUE(g_GraphicsDevice.presentRequested);
    EXPECT_TRUE(GR_PresentFrame());
    // The count is 2 although the test itself opens only one frame, so a change to which calls
    // begin scenes shows up here.
    EXPECT_EQ(g_GraphicsDevice.sceneCount, 2);
}

namespace {

// A user program that reads all five matrices.
int32_t MatrixReadingProgram() {
    // Every element of the array goes into the product because a GLSL linker may drop uniforms
    // that are not used, and those could not be read back.
    const char vertex[] = "#version 120\nattribute vec3 in_Position;\nuniform mat4 mv_Matrices[5];\n"
                          "void main() { gl_Position = mv_Matrices[0] * mv_Matrices[1] * mv_Matrices[2] *"
                          " mv_Matrices[3] * mv_Matrices[4] * vec4(in_Position, 1.0); }\n";
    const char fragment[] = "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    return ShaderManager_CreateProgram(vertex, fragment, nullptr, nullptr, 0, nullptr);
}

// Asks for each array element by its own name, as glGetUniformfv returns one matrix at a time. It
// reads from the named program, which need not be the current one.
std::vector<float> UniformMatrix(const ShaderProgram* p, int i) {
    std::string name = "mv_Matrices[" + std::to_string(i) + "]";
    float m[16] = {};
    glGetUniformfv(p->program, glGetUniformLocation(p->program, name.c_str()), m);
    return std::vector<float>(m, m + 16);
}

// A slot holding -1 has no program. Counting the built and the empty slots with one function lets
// the same total of 28 prove that all are filled after start-up and all are empty after shutdown.
int CountDefaultIds(bool built) {
    int n = 0;
    for (int32_t f = 0; f < DEFAULT_FAMILY_COUNT; ++f)
        for (int32_t v = 0; v < kDefaultVariants[f]; ++v)
            n += (*DefaultPrograms_Slot(static_cast<DefaultFamily>(f), v) != -1) == built;
    return n;
}

} // namespace

TEST_F(GraphicsDeviceTest, StartBuildsTheDefaultProgramsAndShutdownForgetsThem) {
    // The second round shows that shutdown leaves nothing behind that would keep a later start
    // from building the programs again.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_TRUE(StartDevice());
        EXPECT_EQ(CountDefaultIds(true), 28);
        EXPECT_EQ(ShaderManager_ProgramCount(), 28);
        EXPECT_EQ(m_startLog.find("Error compiling shader"), std::string::npos) << m_startLog;
        // A user program beside the defaults, so that the count of 0 below covers both kinds.
        ASSERT_NE(MatrixReadingProgram(), -1);

        CaptureStdout quiet;
        Graphics_Shutdown();
        EXPECT_EQ(CountDefaultIds(false), 28);
        EXPECT_EQ(ShaderManager_ProgramCount(), 0);
        EXPECT_EQ(ShaderManager_GetProgram(0), nullptr);
        // GL keeps a deleted program alive while it is current, so shutdown must also unbind it.
        EXPECT_EQ(GetInt(GL_CURRENT_PROGRAM), 0);
        EXPECT_EQ(g_ShaderManager.activeId, -1);
    }
}

TEST_F(GraphicsDeviceTest, StartAppliesThePendingProgramAndRelinksLostOnes) {
    // Made before the device is started, which the current context allows. Setting it pending only
    // notes the id, and start-up then makes it active.
    int32_t id = MatrixReadingProgram();
    ASSERT_NE(id, -1);
    ShaderManager_SetPending(id);
    ASSERT_TRUE(StartDevice());
    ShaderProgram* p = ShaderManager_GetProgram(id);
    EXPECT_EQ(g_ShaderManager.activeId, id);
    EXPECT_EQ(static_cast<uint32_t>(GetInt(GL_CURRENT_PROGRAM)), p->program);

    // A device started again after its GL objects were lost links the records again.
    ShaderManager_DeleteGLObjects();
    // Only the GL object is gone. The record and its id stay, so p remains usable and the program
    // can be linked again under the same id.
    ASSERT_EQ(p->program, kNoGLObject);
    ASSERT_TRUE(StartDevice());
    EXPECT_NE(p->program, kNoGLObject);
    EXPECT_TRUE(glIsProgram(p->program));
    EXPECT_EQ(static_cast<uint32_t>(GetInt(GL_CURRENT_PROGRAM)), p->program);
    // 28 defaults and the one user program.
    EXPECT_EQ(ShaderManager_ProgramCount(), 29) << "the default programs are not built twice";
}

TEST_F(GraphicsDeviceTest, MatrixChangesReachTheActiveUserProgram) {
    ASSERT_TRUE(StartDevice());
    int32_t id = MatrixReadingProgram();
    ASSERT_NE(id, -1);
    ShaderManager_SetPending(id);
    // The flush turns the pending program into the active one. Until then matrix changes would not
    // be sent to it.
    Graphics::FlushBatch();
    ShaderProgram* p = ShaderManager_GetProgram(id);
    ShaderManager_UseProgram(0); // whatever is current, the upload reaches the active program

    std::vector<float> view = Translation(1, 2, 3);
    std::vector<float> projection = Scale(2, 2, 1);
    std::vector<float> world = Translation(0, 0, 5);
    Graphics::SetMatrix(MATRIX_VIEW, view.data());
    Graphics::SetMatrix(MATRIX_PROJECTION, projection.data());
    Graphics::SetMatrix(MATRIX_WORLD, world.data());
    // Compares all five, as a change to one matrix also alters the derived slots, and the program
    // must receive those too.
    for (int i = 0; i < MATRIX_COUNT; ++i) EXPECT_EQ(UniformMatrix(p, i), Slot(i)) << "matrix " << i;
    // The program notes the serial of its last upload. Equality means its uniforms are up to date
    // and need not be sent again.
    EXPECT_EQ(p->matrixSerial, static_cast<int32_t>(g_GraphicsDevice.matrixSerial));

    std::vector<float> world2 = Scale(3, 3, 3);
    std::vector<float> view2 = Translation(-4, 0, 0);
    // The null keeps the projection set above, yet the combined matrix still has to be worked out
    // anew from it and reach the program.
    Graphics::SetMatrices(world2.data(), view2.data(), nullptr);
    for (int i = 0; i < MATRIX_COUNT; ++i) EXPECT_EQ(UniformMatrix(p, i), Slot(i)) << "matrix " << i;
    EXPECT_EQ(UniformMatrix(p, MATRIX_WORLD), world2);
}

} // namespace graphics_device_test
