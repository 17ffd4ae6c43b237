// x11close: asks a window to close the way a window manager does, with a WM_DELETE_WINDOW client
// message. Used to end a runner that shows its window on a display without a window manager.
//
//   x11close NAME     the first top-level window (depth first) whose WM_NAME is NAME
//   x11close -id ID   the window with that id (decimal or 0x hex)
//
// Exit status 0 when the message was sent, 1 when no such window exists, 2 on a usage or display
// error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool HasName(Display* d, Window w, const char* name) {
    char* found = nullptr;
    bool same = XFetchName(d, w, &found) != 0 && found != nullptr && std::strcmp(found, name) == 0;
    if (found != nullptr) XFree(found);
    return same;
}

Window FindByName(Display* d, Window parent, const char* name) {
    if (HasName(d, parent, name)) return parent;
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count)) return 0;
    Window hit = 0;
    for (unsigned int i = 0; i < count && hit == 0; ++i) hit = FindByName(d, children[i], name);
    if (children != nullptr) XFree(children);
    return hit;
}

int NoWindow(Display*, XErrorEvent* e) {
    if (e->error_code == BadWindow) {
        std::fprintf(stderr, "x11close: no such window\n");
        std::exit(1);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::strcmp(argv[1], "-id") == 0)) {
        std::fprintf(stderr, "usage: x11close NAME | x11close -id ID\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "x11close: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(NoWindow);
    Window target = argc == 3 ? static_cast<Window>(std::strtoul(argv[2], nullptr, 0))
                              : FindByName(d, DefaultRootWindow(d), argv[1]);
    if (target == 0) {
        std::fprintf(stderr, "x11close: no window named %s\n", argv[1]);
        XCloseDisplay(d);
        return 1;
    }
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, target, False, NoEventMask, &ev);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
