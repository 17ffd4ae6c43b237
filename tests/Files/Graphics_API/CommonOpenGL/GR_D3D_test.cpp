// Graphics start-up, the view area and culling rectangle, camera matrices, the frustum and the
// frame brackets on a real context.
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "Files/Base/Matrix.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics/VertexBuffer.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Room/Room.h"
#include "GraphicsFixture.h"

// Extends GraphicsTest, whose SetUp gives a display of 640 x 480 and a current GL context but no
// started device. Each test calls Init itself, so some of them can first check what the calls do
// without a device.
class GRD3DTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so the failure
        // is asked for here. Ready() being false means there is no context to work with.
        if (HasFatalFailure() || !Ready()) return;
        g_WindowControl.deviceWidth = 64;
        g_WindowControl.deviceHeight = 64;
    }
    void TearDown() override {
        // m_gl is null when SetUp gave up early, and deleting GL objects needs the context
        // current. The base TearDown destroys that context, so this part has to come before it.
        if (m_gl && m_gl->Current()) {
            CaptureStdout quiet;
            GR_Shutdown();
            GR_Texture_FreeAll();
            Batch_Reset();
        }
        // The camera test points this at a room on its own stack, which is gone by the time
        // TearDown runs.
        CurrentRoom = nullptr;
        // ResetGraphicsGlobals does not name these globals, so they are put back here. Otherwise a
        // culling flag turned off by GR_D3D_Set2DView would reach the next test.
        g_DeviceWidth = g_DeviceHeight = 0;
        g_SpriteCullEnabled = true;
        GraphicsTest::TearDown();
    }
    // Swallows the start-up log. The default 64 x 64 lies within the 640 x 480 display, so only a
    // test that asks for more meets the clamp.
    bool Init(int w = 64, int h = 64) {
        CaptureStdout quiet;
        return GR_D3D_Init(nullptr, w, h, 0);
    }
};

TEST_F(GRD3DTest, StartUpLeavesAKnownStateAndOneWhitePixel) {
    // A slot left from before start-up is forgotten: the table is emptied before the white pixel.
    const uint32_t stale = 0xFF0000FFu;
    GR_Texture_CreateFromPixels(1, 1, &stale, 4, 6, 0);
    // Start-up empties the table without freeing this texture, so the pointer is kept now and the
    // test frees it further down.
    GLTexture* staleNative = GR_Texture_GetEntry(0)->native;
    const int32_t clears = g_Batch.clears;
    // Each side is clamped by itself: 800 is cut to the display's 640, while 100 is below 480 and
    // stays.
    ASSERT_TRUE(Init(800, 100));
    EXPECT_EQ(g_DeviceWidth, 640); // clamped to the display
    EXPECT_EQ(g_DeviceHeight, 100);
    float world[16];
    Graphics::GetMatrix(MATRIX_WORLD, world);
    EXPECT_EQ(world[0], 1.0f);
    EXPECT_EQ(world[12], 0.0f);
    EXPECT_EQ(g_Batch.clears, clears + 1);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(12), 1u);
    // The device made the back-buffer screen its size: the viewport, view and target follow it.
    const int32_t viewport[4] = {0, 0, 640, 100};
    EXPECT_EQ(std::memcmp(g_Viewport, viewport, sizeof viewport), 0);
    EXPECT_EQ(g_ViewArea[2], 640.0f);
    EXPECT_EQ(g_ViewArea[3], 100.0f);
    EXPECT_EQ(g_GLTarget.width, 640);
    // A count of 1 shows that the stale slot is gone and not merely unused. That is also why the
    // white pixel gets index 0.
    EXPECT_EQ(g_TextureTable.count, 1);
    ASSERT_EQ(g_WhitePixelTexture, 0);
    TextureEntry* white = GR_Texture_GetEntry(0);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->native, g_WhitePixelGLTexture);
    EXPECT_EQ(white->width, 1);
    GLTexture::Free(staleNative);

    // A second start-up keeps the texture it made; shutdown frees it.
    GLTexture* first = g_WhitePixelGLTexture;
    ASSERT_TRUE(Init());
    EXPECT_EQ(g_WhitePixelGLTexture, first);
    EXPECT_EQ(GR_Texture_GetEntry(g_WhitePixelTexture)->native, first);
    GR_Shutdown();
    EXPECT_EQ(g_WhitePixelTexture, -1);
    EXPECT_EQ(g_WhitePixelGLTexture, nullptr);
    EXPECT_EQ(GR_Texture_GetEntry(0), nullptr);
}

TEST_F(GRD3DTest, TheWindowSizeChangesTheViewOnlyWhenItDiffers) {
    ASSERT_TRUE(Init());
    // The serial rises with each matrix change, so an equal serial proves that no view was set,
    // which equal matrices alone would not.
    const uint32_t serial = g_GraphicsDevice.matrixSerial;
    GR_SetViewAreaForWindow(64, 64);
    EXPECT_EQ(g_GraphicsDevice.matrixSerial, serial);
    // The height passes the display's 480 and is clamped, the width of 32 is kept. Viewport, view
    // area and culling rectangle all have to use the clamped height.
    GR_SetViewAreaForWindow(32, 2000);
    EXPECT_NE(g_GraphicsDevice.matrixSerial, serial);
    int32_t w = 0, h = 0;
    GR_GetViewArea(&w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(g_Viewport[3], 480);
    EXPECT_EQ(g_ViewArea[3], 480.0f);
    // The culling rectangle reaches 0.999 beyond an unrotated view: 0 + 480 + 0.999.
    EXPECT_FLOAT_EQ(g_CullRect[3], 480.999f);
}

TEST_F(GRD3DTest, ATwoDimensionalViewLeavesTheAreaAndTurnsCullingOff) {
    ASSERT_TRUE(Init());
    GR_D3D_SetViewArea(0, 0, 640, 480, 0);
    float projection[16];
    Graphics::GetMatrix(MATRIX_PROJECTION, projection);
    // Element 5 is the vertical scale. It is negative on the back buffer, where y runs downwards.
    EXPECT_FLOAT_EQ(projection[5], 2.0f / -480.0f);
    // Only the projection follows the 2D view, with 2 / 100 from its width. The view area and the
    // culling rectangle still describe the 640 x 480 set before, which is why sprite culling has
    // to go off.
    GR_D3D_Set2DView(10, 10, 100, 50, 90);
    EXPECT_FALSE(g_SpriteCullEnabled);
    EXPECT_EQ(g_ViewArea[2], 640.0f);
    EXPECT_FLOAT_EQ(g_CullRect[2], 640.999f);
    Graphics::GetMatrix(MATRIX_PROJECTION, projection);
    EXPECT_FLOAT_EQ(projection[0], 2.0f / 100.0f);
}

TEST_F(GRD3DTest, CameraMatricesGiveTheViewArea) {
    ASSERT_TRUE(Init());
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float perspective[16];
    Matrix_BuildPerspective(perspective, 4, 3, 1, 100);

    // A perspective projection gives no flat rectangle, so the area falls back to the whole room,
    // or to 1 x 1 at the origin when CurrentRoom is null.
    GR_ComputeViewMatrices(identity, perspective, nullptr, nullptr);
    const float none[5] = {0, 0, 1, 1, 0};
    EXPECT_EQ(std::memcmp(g_ViewArea, none, sizeof none), 0);
    CRoom room;
    room.m_width = 300;
    room.m_height = 200;
    CurrentRoom = &room;
    GR_ComputeViewMatrices(identity, perspective, nullptr, nullptr);
    const float whole[5] = {0, 0, 300, 200, 0};
    EXPECT_EQ(std::memcmp(g_ViewArea, whole, sizeof whole), 0);
    EXPECT_FLOAT_EQ(g_CullRect[2], 300.999f);

    // Inverse view-projections whose clip-space +y lies along world +y, -y and -x; the camera sits
    // at (100, 50).
    struct Case {
        float xAxis[3];
        float yAxis[3];
        float angle;
    };
    const Case cases[] = {
        {{320, 0, 0}, {0, 240, 0}, 0.0f},
        {{320, 0, 0}, {0, -240, 0}, 180.0f},
        {{0, 320, 0}, {-240, 0, 0}, 270.0f},
        {{0, 0, 0}, {0, 0, 0}, 0.0f}, // singular: no direction
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const float inverseView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 50, 0, 1};
        // With row vectors the first two rows are where clip-space x and y land in the world, and
        // the last row is the centre. In the first case x reaches 320 to either side, so the width
        // is 640 and the left edge is 100 - 320 = -220. The height is 480 and the top edge 50 -
        // 240 = -190.
        const float inverseVP[16] = {c.xAxis[0], c.xAxis[1], c.xAxis[2], 0, c.yAxis[0], c.yAxis[1], c.yAxis[2], 0,
                                     0,          0,          1,          0, 100,        50,         0,          1};
        const float ortho[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        GR_ComputeViewMatrices(identity, ortho, inverseView, inverseVP);
        const float w = 2.0f * std::sqrt(c.xAxis[0] * c.xAxis[0] + c.xAxis[1] * c.xAxis[1]);
        const float h = 2.0f * std::sqrt(c.yAxis[0] * c.yAxis[0] + c.yAxis[1] * c.yAxis[1]);
        EXPECT_FLOAT_EQ(g_ViewArea[2], w);
        EXPECT_FLOAT_EQ(g_ViewArea[3], h);
        EXPECT_FLOAT_EQ(g_ViewArea[0], 100.0f - w / 2.0f);
        EXPECT_FLOAT_EQ(g_ViewArea[1], 50.0f - h / 2.0f);
        EXPECT_NEAR(g_ViewArea[4], c.angle, 1e-3f);
        // The singular case has axes of length zero, where a division would give NaN or infinity.
        // A rectangle holding such values would make culling comparisons meaningless.
        for (float v : g_CullRect) EXPECT_TRUE(std::isfinite(v));
    }

    // Without the inverses they are computed: a plain 2D view comes back as itself.
    GR_D3D_SetViewArea(20, 30, 200, 100, 0);
    float view[16], projection[16];
    Graphics::GetMatrix(MATRIX_VIEW, view);
    Graphics::GetMatrix(MATRIX_PROJECTION, projection);
    // Zeroed so that the values checked below must come from GR_ComputeViewMatrices and cannot be
    // left from GR_D3D_SetViewArea.
    g_ViewArea[0] = g_ViewArea[1] = g_ViewArea[2] = g_ViewArea[3] = 0;
    GR_ComputeViewMatrices(view, projection, nullptr, nullptr);
    EXPECT_NEAR(g_ViewArea[0], 20.0f, 1e-2f);
    EXPECT_NEAR(g_ViewArea[1], 30.0f, 1e-2f);
    EXPECT_NEAR(g_ViewArea[2], 200.0f, 1e-2f);
    EXPECT_NEAR(g_ViewArea[3], 100.0f, 1e-2f);
}

TEST_F(GRD3DTest, TheFrustumIsRecomputedOnlyAfterAMatrixChange) {
    ASSERT_TRUE(Init());
    GR_D3D_SetViewArea(0, 0, 640, 480, 0);
    const float* planes = GR_D3D_GetFrustum();
    EXPECT_FALSE(g_GraphicsDevice.frustumDirty);
    // Every plane is normalised; the left plane faces +x.
    for (int p = 0; p < 6; ++p) {
        // The planes lie one after another, four floats each with the normal first, so plane 2
        // starts at float 8.
        const float* n = planes + 4 * p;
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-4f) << p;
    }
    EXPECT_GT(planes[0], 0.0f);
    const float left = planes[0];
    // A value the calculation would not give is planted in the cached planes. Reading 42 back
    // proves that the cache was returned. Setting the same view area again still marks the frustum
    // dirty, and the old value comes back.
    g_FrustumPlanes[0][0] = 42.0f;
    EXPECT_EQ(GR_D3D_GetFrustum()[0], 42.0f);
    GR_D3D_SetViewArea(0, 0, 640, 480, 0);
    EXPECT_EQ(GR_D3D_GetFrustum()[0], left);
}

TEST_F(GRD3DTest, FrameBracketsNeedTheDeviceAndRecordThePresent) {
    EXPECT_FALSE(GR_D3D_StartFrame());
    EXPECT_FALSE(GR_D3D_EndFrame(true));
    ASSERT_TRUE(Init());
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        g_GraphicsDevice.presentRequested = false;
        // -1 marks that no present was recorded, so the branch without a present can tell an
        // untouched time from a written one.
        g_LastPresentMicros = -1;
        ASSERT_TRUE(GR_D3D_StartFrame());
        EXPECT_TRUE(g_GraphicsDevice.inScene);
        ASSERT_TRUE(GR_D3D_EndFrame(present));
        EXPECT_FALSE(g_GraphicsDevice.inScene);
        EXPECT_EQ(g_GraphicsDevice.presentRequested, present);
        if (present)
            EXPECT_GE(g_LastPresentMicros, 0);
        else
            EXPECT_EQ(g_LastPresentMicros, -1);
    }
    // The frame's primitive counts start again.
    g_Batch.trianglesDrawn = 7;
    ASSERT_TRUE(GR_D3D_StartFrame());
    ASSERT_TRUE(GR_D3D_EndFrame(false));
    EXPECT_EQ(g_Batch.trianglesDrawn, 0);
}

TEST_F(GRD3DTest, TextureInterpolationIsSamplerZerosMagnificationFilter) {
    ASSERT_TRUE(Init());
    for (uint32_t filter : {1u, 0u, 2u}) {
        // Only the value 1 counts as interpolation. The 2 is there to catch a test for merely
        // non-zero.
        g_RenderStateManager.SetSamplerState(0, 0, filter);
        EXPECT_EQ(GR_GetTextureInterpolation(), filter == 1) << filter;
    }
}

TEST_F(GRD3DTest, TheViewportWaitsForTheDevice) {
    // 5 is a marker: without a device the call must leave the viewport record alone, not just skip
    // GL.
    g_Viewport[2] = 5;
    GR_D3D_SetViewPort(1, 2, 30, 40);
    EXPECT_EQ(g_Viewport[2], 5);
    ASSERT_TRUE(Init());
    GR_D3D_SetViewPort(1, 2, 30, 40);
    const int32_t expected[4] = {1, 2, 30, 40};
    EXPECT_EQ(std::memcmp(g_Viewport, expected, sizeof expected), 0);
    EXPECT_EQ(g_GLTarget.viewport[3], 40);
}

TEST_F(GRD3DTest, ShutdownReleasesTheVertexBuffersGPUSideAndKeepsTheRecords) {
    ASSERT_TRUE(Init());
    // The format takes 12 bytes of position and 4 of colour, 16 per vertex. Three vertices
    // therefore put the write position below at 48.
    const int32_t types[] = {VERTEX_FLOAT3, VERTEX_COLOUR};
    const int32_t usages[] = {USAGE_POSITION, USAGE_COLOUR};
    const int32_t format = VertexFormat_Create(types, usages, 2);
    int32_t indices[2];
    // Two buffers are made so that shutdown has to go through the table and not stop after the
    // first.
    for (int32_t& index : indices) {
        index = VertexBuffer_Create(256);
        VertexBuffer* vb = VertexBuffer_Get(index);
        ASSERT_NE(vb, nullptr);
        vb->formatId = format;
        vb->writePosition = 48;
        vb->vertexCount = 3;
        // Freezing returns 0 on success and creates the GPU buffer. The validity check makes sure
        // there is something for shutdown to release.
        ASSERT_EQ(VertexBuffer_Freeze(vb), 0);
        ASSERT_TRUE(GLVertexBuffer_IsValid(vb->gpuBuffer));
    }
    GR_Shutdown();
    for (int32_t index : indices) {
        const VertexBuffer* vb = VertexBuffer_Get(index);
        ASSERT_NE(vb, nullptr);
        EXPECT_EQ(vb->gpuBuffer, nullptr);
        EXPECT_TRUE(vb->frozen);
        EXPECT_EQ(vb->vertexCount, 3u);
    }
    // The records outlive GR_Shutdown and the fixture's TearDown does not name these tables, so
    // the test empties them.
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
}
