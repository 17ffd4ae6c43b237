// A private Xvfb (640 x 480) with a temporary HOME and game directory for the window tests, and
// the window, the device and their globals released and put back after each test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLCapabilities.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Linux/WindowControl.h"
#include "Linux/X11Window.h"
#include "Platform/PlatformPaths.h"
#include "support/CaptureStdout.h"
#include "support/MesaDriverPin.h"
#include "support/TempDir.h"
#include "support/TempHome.h"
#include "support/XvfbFixture.h"

class X11WindowTest : public XvfbFixture {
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
        Platform_SetGameDirectory((m_game.Path() + "/").c_str());
    }
    void TearDown() override {
        {
            CaptureStdout quiet;
            if (g_GraphicsDevice.deviceReady) Graphics_Shutdown();
            // The white pixel and any texture a test made belong to this window's context.
            GR_Shutdown();
            GR_Texture_FreeAll();
            Batch_Reset();
            X11_DestroyWindow();
        }
        g_GraphicsDevice = GraphicsDeviceState();
        GLCapabilities_Reset(g_GLCapabilities);
        g_TextureStages = TextureStageState();
        g_GLRenderValues = GLRenderValues();
        for (GLSamplerValues& s : g_GLSamplerValues) s = GLSamplerValues();
        g_GLSamplerSerial = 0;
        g_GLTarget = GLTargetState();
        Window_ResetState();
        Platform_SetGameDirectory(nullptr);
    }

    // Creates the window; what it printed is kept in m_log.
    void Create(int width, int height, uint32_t flags, const char* title) {
        CaptureStdout capture;
        CreateDesktopWindow(width, height, flags, title);
        Mesa_KeepDriverLoaded();
        XSync(g_X11.display, False);
        m_log = capture.Finish();
    }

    // The standard output of a shell command (a child process: the test's own connection stays
    // with the main thread).
    static std::string Run(const std::string& command) {
        std::string out;
        FILE* p = popen((command + " 2>&1").c_str(), "r");
        if (p == nullptr) return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }

    static std::string WindowId(unsigned long window) {
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", window);
        return id;
    }

    // The x11close tool built beside the test executables.
    static std::string CloseTool() {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return "x11close";
        std::string path(exe, size_t(n));
        return path.substr(0, path.rfind('/')) + "/../tools/x11close";
    }

    bool Logged(const std::string& line) const { return m_log.find(line) != std::string::npos; }

    TempDir m_game;
    std::string m_log;

private:
    static inline TempHome* s_home = nullptr;
};
