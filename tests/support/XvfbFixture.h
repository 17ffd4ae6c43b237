// A private X server for tests that need a display or OpenGL.
//
// XvfbServer starts its own Xvfb on a free display (the server picks it and reports it through
// -displayfd), with Mesa's software renderer forced (LIBGL_ALWAYS_SOFTWARE=1), points DISPLAY at
// it, and stops it and restores both variables when it goes. When Xvfb is not installed or does not
// start, Running() is false and Problem() says why.
//
// XvfbFixture is the test base: one server for the whole suite; every test of a suite without a
// server is skipped with that reason, or fails with it under QX_REQUIRE_DISPLAY
// (support/DisplayRequirement.h). A derived SetUp calls XvfbFixture::SetUp() first and returns
// unless Ready(). XvfbGLContext makes a GLX context current on a small unmapped
// window of the display, for code that calls OpenGL.
//
//   class MyGLTest : public XvfbFixture {};
//   TEST_F(MyGLTest, Something) { XvfbGLContext gl; ASSERT_TRUE(gl.Current()) << gl.Problem(); ... }
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

class XvfbServer {
public:
    // screen: the geometry and depth of screen 0 ("WxHxD").
    explicit XvfbServer(const std::string& screen = "640x480x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Running() const { return m_pid > 0; }
    // ":N" while running.
    const std::string& Display() const { return m_display; }
    // Why the server is not running ("" while it runs).
    const std::string& Problem() const { return m_problem; }

private:
    void Start(const std::string& screen);
    void Stop();

    pid_t m_pid = -1;
    std::string m_display;
    std::string m_problem;
    std::optional<std::string> m_savedDisplay;
    std::optional<std::string> m_savedSoftware;
};

class XvfbFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    // After XvfbFixture::SetUp: true when the server runs (the test was neither skipped nor failed).
    bool Ready() const;

    static XvfbServer* Server() { return s_server; }

private:
    static XvfbServer* s_server;
};

// Opens the display named by DISPLAY and makes a GLX context current on a 64 x 64 window.
// Everything is released (context, window, display) when the object goes.
class XvfbGLContext {
public:
    XvfbGLContext();
    ~XvfbGLContext();
    XvfbGLContext(const XvfbGLContext&) = delete;
    XvfbGLContext& operator=(const XvfbGLContext&) = delete;

    bool Current() const { return m_current; }
    const std::string& Problem() const { return m_problem; }
    // The X display (a Display*), for tests that need their own X calls.
    void* NativeDisplay() const { return m_display; }

private:
    void* m_display = nullptr;
    unsigned long m_window = 0;
    unsigned long m_colormap = 0;
    void* m_context = nullptr;
    bool m_current = false;
    std::string m_problem;
};
