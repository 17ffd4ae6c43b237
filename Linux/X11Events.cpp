#include "Linux/X11Events.h"

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <GL/glx.h>

#include "Files/Base/Console.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_Game.h"
#include "Files/Value/Error.h"
#include "Linux/WindowControl.h"
#include "Linux/X11Clipboard.h"
#include "Linux/X11Dialog.h"
#include "Linux/X11Window.h"
#include "Platform/PlatformServices.h"

bool g_bSplashActive = false;
bool g_bWindowHasFocus = false;
bool g_bFocusLost = false;

namespace {

constexpr X11EventWindow kNoWindow = {nullptr, 0, 0, None, None, None, -1, false, 0, -1};
X11EventWindow s_window = kNoWindow;
// Set when an event of the batch moved the game window to another root window.
bool s_rootChanged = false;
// Cleared while the game window is unmapped (hidden or iconified).
bool s_windowMapped = true;

// The pointer as pointer events report it, and the put-back of a locked pointer. While the mouse is
// locked, each frame's update puts the pointer back at the window's centre and measures the motion as
// the pending position minus the centre; that position is then the centre plus the motion that the
// events since the put-back report, added up event by event. The put-back's request number tells the
// events the server made before it (their motion counts from the last event's position, and was not
// yet measured) from those it made after (from the put-back's target on; the put-back's own event
// lands there and adds nothing). Taking each event's position as it is would lose motion that reached
// the server after the frame's events were drained but before the put-back: the put-back's event
// comes after it and reports the centre.
struct PointerTrack {
    bool known = false;       // false until the first pointer event of the window
    int lastX = 0, lastY = 0; // the pointer where the last pointer event put it
    bool warpPending = false; // a put-back no event has come after yet
    unsigned long warpSerial = 0;
    int warpX = 0, warpY = 0;
};
PointerTrack s_pointer;

// The longest the modal pump sleeps between passes while a dialog is shown: one frame.
constexpr int kPumpWaitMilliseconds = 16;

// Sleeps until the connection has something to read or the time passes.
void WaitForEvents(int milliseconds) {
    if (s_window.display == nullptr || XPending(s_window.display) > 0) return;
    pollfd fd = {ConnectionNumber(s_window.display), POLLIN, 0};
    poll(&fd, 1, milliseconds);
}

// Keyboard and pointer events of any window but the game window are not the game's input.
bool IsInputForOtherWindow(const XEvent& event) {
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
        return event.xany.window != s_window.window;
    default:
        return false;
    }
}

bool IsCloseRequest(const XEvent& event) {
    return event.type == ClientMessage && s_window.wmDeleteWindow != None &&
           static_cast<Atom>(event.xclient.data.l[0]) == s_window.wmDeleteWindow;
}

void OnCloseRequest() {
    g_MainConsole->Output("Window closed\n");
    GameRunning = false;
}

// A pointer event's position (serial: the request number the server had reached when it made it): the
// pending position, or while locked the pending position moved by the motion since the last event.
void OnPointerAt(int x, int y, unsigned long serial) {
    PointerTrack& t = s_pointer;
    if (t.warpPending && static_cast<long>(serial - t.warpSerial) >= 0) {
        t.known = true;
        t.lastX = t.warpX;
        t.lastY = t.warpY;
        t.warpPending = false;
    }
    // The window's first event has no earlier position to count from: it only says where the pointer is.
    if (g_MouseLockState.locked && t.known) {
        g_MousePosX += x - t.lastX;
        g_MousePosY += y - t.lastY;
    } else if (!g_MouseLockState.locked) {
        g_MousePosX = x;
        g_MousePosY = y;
    }
    t.known = true;
    t.lastX = x;
    t.lastY = y;
}

// The pointer's position over the game window, asked of the server. Not while the mouse is locked:
// the position is then the motion the events add up, which a position asked now would count twice.
void RefreshPointerPosition() {
    if (s_window.display == nullptr || g_MouseLockState.locked) return;
    Window root, child;
    int rootX, rootY, windowX, windowY;
    unsigned int mask;
    if (XQueryPointer(s_window.display, s_window.window, &root, &child, &rootX, &rootY, &windowX, &windowY,
                      &mask)) {
        g_MousePosX = s_pointer.lastX = windowX;
        g_MousePosY = s_pointer.lastY = windowY;
        s_pointer.known = true;
        s_pointer.warpPending = false;
    }
}

// The keysym of a key event, looked up with no modifier applied (index 0).
unsigned long KeysymOf(XKeyEvent* key) {
    return key->display != nullptr ? XLookupKeysym(key, 0) : NoSymbol;
}

void OnKeyPress(XKeyEvent* key) {
    const unsigned long keysym = KeysymOf(key);
    // The text the key types: none while Control or Alt is held, and at most 4 bytes (one character).
    char text[5] = {};
    if ((key->state & (ControlMask | Mod1Mask)) == 0 && g_XInputContext != nullptr) {
        Status status = 0;
        int n = Xutf8LookupString(g_XInputContext, key, text, 4, nullptr, &status);
        if ((status != XLookupChars && status != XLookupBoth) || n < 0 || n > 4) n = 0;
        text[n] = '\0';
    }
    IO_OnKeyDown(keysym, key->keycode);
    IO_OnTextInput(keysym, key->keycode, text);
    if (keysym == XK_F11 && (g_WindowControl.infoFlags & GAMEINFO_F11_FULLSCREEN) != 0)
        GR_Window_SetFullscreen(!GR_Window_GetFullscreen());
}

void OnKeyRelease(XKeyEvent* key) {
    // A held key repeats as a release and a press with the same time and keycode: drop both.
    Display* display = key->display;
    if (display != nullptr && XEventsQueued(display, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(display, &next);
        if (next.type == KeyPress && next.xkey.time == key->time && next.xkey.keycode == key->keycode) {
            XNextEvent(display, &next);
            return;
        }
    }
    IO_OnKeyUp(KeysymOf(key), key->keycode);
}

void OnButton(const XButtonEvent& button, bool down) {
    OnPointerAt(button.x, button.y, button.serial);
    int32_t mapped = X11_MapMouseButton(button.button);
    if (mapped == 0) return;
    if (down) {
        IO_OnMouseButtonDown(mapped);
    } else {
        IO_OnMouseButtonUp(mapped);
    }
}

void OnFocusOut() {
    g_bWindowHasFocus = false;
    if (s_window.display == nullptr) return;
    Window focus;
    int revert;
    XGetInputFocus(s_window.display, &focus, &revert);
    if (focus != s_window.window) g_bFocusLost = true;
}

void OnConfigure(const XConfigureEvent& configure) {
    if (configure.width != Window_GetClientWidth() || configure.height != Window_GetClientHeight()) {
        if (configure.window != s_window.window) return;
        Window_SetClientSize(configure.width, configure.height);
        g_MainConsole->Output("Window Size w=%d h=%d\n", configure.width, configure.height);
    }
    // A window moved to another screen has another root window.
    if (s_window.display == nullptr || configure.window != s_window.window) return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(s_window.display, s_window.window, &attributes)) return;
    if (attributes.root != s_window.rootWindow) {
        g_MainConsole->Output("Root window changed (%lu -> %lu)\n", s_window.rootWindow, attributes.root);
        // Screen changes are heard on the root the window is on.
        if (s_window.randrEventBase >= 0) {
            XRRSelectInput(s_window.display, s_window.rootWindow, 0);
            XRRSelectInput(s_window.display, attributes.root, RRScreenChangeNotifyMask);
        }
        s_window.rootWindow = attributes.root;
        s_rootChanged = true;
    }
}

} // namespace

bool Platform_TakeFocusLost() {
    bool lost = g_bFocusLost;
    g_bFocusLost = false;
    return lost;
}

void X11Events_SetWindow(const X11EventWindow* window) {
    s_window = window != nullptr ? *window : kNoWindow;
    s_windowMapped = true;
    s_pointer = PointerTrack{};
}

const X11EventWindow& X11Events_GetWindow() {
    return s_window;
}

int32_t X11_MapMouseButton(unsigned int xButton) {
    switch (xButton) {
    case 1:
    case 4:
    case 5:
    case 8:
    case 9:
        return int32_t(xButton);
    case 2:
        return 3;
    case 3:
        return 2;
    default:
        return 0;
    }
}

void X11Events_Dispatch(XEvent* event) {
    if (s_window.dialogWindow != 0 && event->xany.window == s_window.dialogWindow) {
        if (g_X11.dialog != nullptr) X11Dialog_HandleEvent(g_X11.dialog, event);
        return;
    }
    if (s_window.xfixesEventBase >= 0 && event->type == s_window.xfixesEventBase + XFixesSelectionNotify) {
        Clipboard_OnOwnerChange(event);
        return;
    }
    if (s_window.randrEventBase >= 0 && event->type == s_window.randrEventBase + RRScreenChangeNotify) {
        const auto* change = reinterpret_cast<const XRRScreenChangeNotifyEvent*>(event);
        if (change->root == s_window.rootWindow) {
            g_MainConsole->Output("ScreenChangeNotifyEvent received\n");
            Display_UpdateMode(false);
        }
        return;
    }
    if (IsInputForOtherWindow(*event)) return;
    switch (event->type) {
    case MapNotify:
        if (event->xmap.window == s_window.window) s_windowMapped = true;
        break;
    case UnmapNotify:
        if (event->xunmap.window == s_window.window) s_windowMapped = false;
        break;
    case KeyPress:
        OnKeyPress(&event->xkey);
        break;
    case KeyRelease:
        OnKeyRelease(&event->xkey);
        break;
    case ButtonPress:
        OnButton(event->xbutton, true);
        break;
    case ButtonRelease:
        OnButton(event->xbutton, false);
        break;
    case MotionNotify:
        OnPointerAt(event->xmotion.x, event->xmotion.y, event->xmotion.serial);
        break;
    case FocusIn:
        g_bWindowHasFocus = true;
        break;
    case FocusOut:
        OnFocusOut();
        break;
    case Expose:
        // The last of a batch of exposures: the uncovered window is drawn again at once, one frame
        // more than the loop's own, and shown.
        if (event->xexpose.count == 0) {
            RefreshPointerPosition();
            Run_FramePacing();
            X11Events_SwapBuffers();
        }
        break;
    case ConfigureNotify:
        OnConfigure(event->xconfigure);
        break;
    case SelectionClear:
        Clipboard_OnSelectionClear();
        break;
    case SelectionRequest:
        Clipboard_OnSelectionRequest(event);
        break;
    case SelectionNotify:
        Clipboard_OnSelectionNotify(event);
        break;
    case ClientMessage:
        if (IsCloseRequest(*event)) OnCloseRequest();
        break;
    default:
        break;
    }
}

bool Platform_WindowVisible() {
    return s_windowMapped;
}

bool Platform_WindowHasFocus() {
    return g_bWindowHasFocus;
}

void Platform_WarpPointer(int32_t x, int32_t y) {
    // The pointer belongs to the window that has the focus: a game in the background leaves it alone.
    if (s_window.display == nullptr || s_window.window == 0 || !g_bWindowHasFocus) return;
    s_pointer.warpPending = true;
    s_pointer.warpSerial = NextRequest(s_window.display);
    s_pointer.warpX = x;
    s_pointer.warpY = y;
    XWarpPointer(s_window.display, None, s_window.window, 0, 0, 0, 0, x, y);
    XFlush(s_window.display);
    // A locked pointer's motion is measured from here on (what came before was taken by this frame).
    if (g_MouseLockState.locked) {
        g_MousePosX = x;
        g_MousePosY = y;
    }
}

void X11Events_DrainQueue() {
    if (s_window.display == nullptr) return;
    s_rootChanged = false;
    while (XPending(s_window.display) > 0) {
        XEvent event;
        XNextEvent(s_window.display, &event);
        X11Events_Dispatch(&event);
    }
    if (s_rootChanged) {
        s_rootChanged = false;
        Display_UpdateMode(false);
    }
}

void X11Events_SwapBuffers() {
    if (s_window.display != nullptr && s_window.doubleBuffered)
        glXSwapBuffers(s_window.display, s_window.window);
}

bool Platform_PumpWindowEvents() {
    bool noDialogActive = false;
    for (;;) {
        if (!GameRunning && !g_bSplashActive) return false;
        // A fatal error that is ending the game stops the dialogs too.
        if (noDialogActive || g_ErrorAborting) return true;
        if (s_window.display != nullptr) {
            while (XPending(s_window.display) > 0) {
                XEvent event;
                XNextEvent(s_window.display, &event);
                if (s_window.dialogWindow != 0 && event.xany.window == s_window.dialogWindow) {
                    if (g_X11.dialog != nullptr) X11Dialog_HandleEvent(g_X11.dialog, &event);
                } else if (IsCloseRequest(event)) {
                    OnCloseRequest();
                } else if (event.type == Expose && event.xexpose.count == 0) {
                    RefreshPointerPosition();
                    X11Events_SwapBuffers();
                }
            }
        }
        if (X11Dialog_Active()) {
            X11Dialog_Step(g_X11.dialog);
        } else {
            noDialogActive = true;
        }
        X11Events_SwapBuffers();
        // While a dialog waits for the user, sleep on the connection rather than spin: at most one
        // frame, so the caret still blinks.
        if (!noDialogActive) WaitForEvents(kPumpWaitMilliseconds);
    }
}
