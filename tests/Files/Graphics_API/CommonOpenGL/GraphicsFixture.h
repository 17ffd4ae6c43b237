// A GL context on a private Xvfb for the renderer's tests, with a temporary HOME (Mesa keeps its
// shader cache there) and the renderer's globals put back to their start values around each test.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Files/Value/RunnerState.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"
#include "Files/Graphics_API/CommonOpenGL/GLCapabilities.h"
#include "Files/Graphics_API/CommonOpenGL/GLLights.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Linux/WindowControl.h"
#include "support/CaptureStdout.h"
#include "support/MesaDriverPin.h"
#include "support/TempDir.h"
#include "support/TempHome.h"
#include "support/XvfbFixture.h"

inline void ResetGraphicsGlobals() {
    g_GraphicsDevice = GraphicsDeviceState();
    GLCapabilities_Reset(g_GLCapabilities);
    g_TextureStages = TextureStageState();
    g_GLRenderValues = GLRenderValues();
    for (GLSamplerValues& s : g_GLSamplerValues) s = GLSamplerValues();
    g_GLSamplerSerial = 0;
    g_GLTarget = GLTargetState();
    g_GLTargetStack = GLTargetStack();
    g_RenderStateManager = RenderStateManager();
    RenderStateManager_ResetCalls();
    // The program table's GL objects are deleted (context current) before this runs.
    ShaderManager_Free();
    DefaultPrograms_Reset();
    Light_Reset();
    g_VertexFormatUsages = nullptr;
    PendingRoom = -1;
    Window_ResetState();
}

class GraphicsTest : public XvfbFixture {
protected:
    static void SetUpTestSuite() {
        XvfbFixture::SetUpTestSuite();
        s_home = new TempHome();
    }
    static void TearDownTestSuite() {
        delete s_home;
        s_home = nullptr;
        XvfbFixture::TearDownTestSuite();
    }

    void SetUp() override {
        XvfbFixture::SetUp();
        if (!Ready()) return;
        m_gl = std::make_unique<XvfbGLContext>();
        ASSERT_TRUE(m_gl->Current()) << m_gl->Problem();
        Mesa_KeepDriverLoaded();
        ResetGraphicsGlobals();
        g_WindowControl.displayWidth = 640;
        g_WindowControl.displayHeight = 480;
    }
    void TearDown() override {
        if (m_gl && m_gl->Current()) {
            CaptureStdout quiet;
            // The white pixel and any texture a test made belong to this test's context.
            GR_Shutdown();
            GR_Texture_FreeAll();
            Batch_Reset();
            if (g_GraphicsDevice.deviceReady) Graphics_Shutdown();
            // Programs a test made without the device.
            ShaderManager_DeleteGLObjects();
        }
        ResetGraphicsGlobals();
        m_gl.reset();
    }

    // Starts the device on the test's context; the start-up log is kept in m_startLog.
    bool StartDevice(int width = 64, int height = 64, uint32_t flags = 0) {
        CaptureStdout capture;
        bool ok = Graphics::InitDevice(nullptr, width, height, flags);
        m_startLog = capture.Finish();
        return ok;
    }

    // Starts the device at side x side and draws on its screen texture: the whole target as viewport
    // and view area, an identity world matrix, the draw state afresh.
    bool StartOnScreenTarget(int side) {
        if (!StartDevice(side, side)) return false;
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GraphicsDevice.screenTexture->framebuffer));
        g_GLTarget.width = g_GLTarget.height = side;
        g_GLTarget.orientation = -1;
        g_DeviceWidth = g_DeviceHeight = side;
        static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Graphics::SetMatrix(MATRIX_WORLD, kIdentity);
        GR_D3D_SetViewPort(0, 0, side, side);
        GR_D3D_SetViewArea(0, 0, static_cast<float>(side), static_cast<float>(side), 0);
        Graphics::FlushBatch();
        GR_Draw_ResetState();
        return true;
    }

    std::unique_ptr<XvfbGLContext> m_gl;
    std::string m_startLog;

private:
    static inline TempHome* s_home = nullptr;
};
