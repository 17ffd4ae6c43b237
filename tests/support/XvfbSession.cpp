#include "support/XvfbSession.h"

#include <cstdlib>

#include "support/Environment.h"

namespace {

constexpr const char* kSessionVariable = "QX_XVFB_SESSION_DISPLAY";
// What the session changes and puts back: the display, the renderer, the home and cache directories
// and the note for child processes.
constexpr const char* kVariables[5] = {"DISPLAY", "LIBGL_ALWAYS_SOFTWARE", "HOME", "XDG_CACHE_HOME",
                                       kSessionVariable};

} // namespace

XvfbSession::XvfbSession(const std::string& screen) {
    for (size_t i = 0; i < 5; ++i) m_saved[i] = GetEnv(kVariables[i]);
    const std::optional<std::string> inherited = GetEnv(kSessionVariable);
    if (inherited && !inherited->empty()) {
        m_display = *inherited;
    } else {
        m_server = std::make_unique<XvfbServer>(screen);
        if (!m_server->Running()) {
            m_problem = m_server->Problem();
            return;
        }
        m_display = m_server->Display();
    }
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("HOME", m_home.Path().c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    setenv(kSessionVariable, m_display.c_str(), 1);
}

XvfbSession::~XvfbSession() {
    // The server first (it puts back what it set itself), then everything as it was before.
    m_server.reset();
    for (size_t i = 0; i < 5; ++i) RestoreEnv(kVariables[i], m_saved[i]);
}
