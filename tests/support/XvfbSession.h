// A private X server (Mesa's software renderer) and a temporary HOME for a suite of tests whose code
// opens the game window, as the runner's start-up does.
//
// The server is shared with child processes: the display is noted in QX_XVFB_SESSION_DISPLAY, and a
// session made in a process that inherited it (a death test's child, which runs the suite's set-up
// again) uses that server instead of starting one that the child's abrupt exit would leave behind.
// Such a child uses the session's home directory too (QX_XVFB_SESSION_HOME) rather than leaving a
// home of its own behind.
//
//   static void SetUpTestSuite() { s_session = new XvfbSession(); }
//   static void TearDownTestSuite() { delete s_session; }
//   void SetUp() override { if (!DisplayAvailable(s_session->Running(), s_session->Problem())) return; }
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/DeathTestSharing.h"
#include "support/DisplayRequirement.h"
#include "support/XvfbFixture.h"

class XvfbSession {
public:
    // screen: the geometry and depth of screen 0 ("WxHxD").
    explicit XvfbSession(const std::string& screen = "640x480x24");
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    bool Running() const { return !m_display.empty(); }
    // ":N" while running.
    const std::string& Display() const { return m_display; }
    const std::string& Problem() const { return m_problem; }
    // The temporary home directory (HOME while the session lives).
    const std::string& Home() const { return m_home.Path(); }

private:
    std::unique_ptr<XvfbServer> m_server; // null when an inherited server is used
    std::string m_display;
    std::string m_problem;
    SharedTempDir m_home{"QX_XVFB_SESSION_HOME"};
    std::optional<std::string> m_saved[5];
};
