// A stand-in window manager for window tests: a connection of its own to the display named by
// DISPLAY that holds SubstructureRedirect on the root window, so that the client messages a window
// sends to the window manager (full screen, iconify, activate) arrive here instead of going unheard.
//
// Only one client can hold the redirect: make the probe after the window under test is mapped, since
// while it lives the server hands map and configure requests of top-level windows to the probe
// instead of carrying them out.
//
//   WindowManagerProbe wm;
//   ASSERT_TRUE(wm.Ready()) << wm.Problem();
//   GR_Window_Minimise();
//   XSync(g_X11.display, False);
//   std::vector<WindowManagerProbe::Message> got = wm.Take();
#pragma once

#include <string>
#include <vector>

class WindowManagerProbe {
public:
    struct Message {
        unsigned long window;
        std::string type; // the message type's atom name
        long data[5];
    };

    WindowManagerProbe();
    ~WindowManagerProbe();
    WindowManagerProbe(const WindowManagerProbe&) = delete;
    WindowManagerProbe& operator=(const WindowManagerProbe&) = delete;

    bool Ready() const { return m_display != nullptr && m_problem.empty(); }
    const std::string& Problem() const { return m_problem; }
    // The client messages that reached the root since the last call (after a round trip to the server;
    // the sender should have synchronised first). Other redirected requests are dropped.
    std::vector<Message> Take();
    // The atom's number on this display (made when missing).
    unsigned long Atom(const char* name);

private:
    void* m_display = nullptr;
    std::string m_problem;
};
