/*
 * Claims the window manager's role on the root window through a separate X connection, then reads
 * back the client messages sent there. The constructor records a failed connection or a refused
 * claim in m_problem, and Take and Atom return empty results when there is no display.
 */
#include "support/WindowManagerProbe.h"

#include <X11/Xlib.h>

namespace {

// Set by the error handler while the redirect is being taken: another client already holds it.
bool s_redirectRefused = false;

int NoteRefusal(Display*, XErrorEvent* error) {
    // Returning lets the program go on, where Xlib's default handler would exit. Other errors are
    // ignored.
    if (error->error_code == BadAccess) s_redirectRefused = true;
    return 0;
}

} // namespace

WindowManagerProbe::WindowManagerProbe() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        m_problem = "cannot open the display";
        return;
    }
    m_display = d;
    s_redirectRefused = false;
    XErrorHandler previous = XSetErrorHandler(NoteRefusal);
    XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask);
    // Requests are buffered and errors arrive later, so this round trip brings any refusal in
    // while NoteRefusal is still installed. The handler is shared by the whole process, hence the
    // restore that follows.
    XSync(d, False);
    XSetErrorHandler(previous);
    if (s_redirectRefused) m_problem = "another client holds SubstructureRedirect on the root";
}

WindowManagerProbe::~WindowManagerProbe() {
    if (m_display != nullptr) XCloseDisplay(static_cast<Display*>(m_display));
}

std::vector<WindowManagerProbe::Message> WindowManagerProbe::Take() {
    std::vector<Message> out;
    Display* d = static_cast<Display*>(m_display);
    if (d == nullptr) return out;
    // False keeps the queued events, which the loop then drains.
    XSync(d, False);
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != ClientMessage) continue;
        Message m = {};
        m.window = event.xclient.window;
        char* name = XGetAtomName(d, event.xclient.message_type);
        m.type = name != nullptr ? name : "";
        if (name != nullptr) XFree(name);
        for (int i = 0; i < 5; ++i) m.data[i] = event.xclient.data.l[i];
        out.push_back(m);
    }
    return out;
}

unsigned long WindowManagerProbe::Atom(const char* name) {
    Display* d = static_cast<Display*>(m_display);
    return d != nullptr ? XInternAtom(d, name, False) : 0;
}
