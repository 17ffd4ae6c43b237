/*
 * Carries out the game's window, cursor, mouse and display calls through Xlib, and converts points
 * between window, view ports and room. Most settings are recorded in g_WindowControl and sent to
 * the X server only when a window exists, so a setting made earlier has to be applied after
 * creation, as Window_ReapplyFullscreenAndCentre does for full screen. The second half reads one
 * table of view mappings, filled by GR_Window_SetViewMapping, together with the rectangle of the
 * application surface and the camera matrices. Window_FreeCursors must run before
 * Window_ResetState, which forgets the X handles.
 */
#include "Linux/WindowControl.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/IO/IO_Main.h"
#include "Files/Option/GameOptions.h"
#include "Files/Room/Room.h"
#include "Linux/X11Window.h"
#include "Platform/PlatformServices.h"
#include "Platform/WindowCaption.h"

int32_t g_WindowWidth = 0;
int32_t g_WindowHeight = 0;
// GR_Window_SetSize leaves the size asked for here and raises displayResetRequest; -1 is the value
// before a request and after Window_ResetState.
int32_t g_NewWindowWidth = -1;
int32_t g_NewWindowHeight = -1;
WindowControlState g_WindowControl;

namespace {

// X cursor-font shapes by -value for cursor values -22..0; index 1 is the invisible cursor.
constexpr unsigned int kCursorShapes[23] = {68, 0, 68, 30, 152, 68, 120, 116, 120, 108, 114, 150,
                                            58, 0, 0,  0,  0,   0,  0,   150, 92,  58,  120};

// The gate before the X calls on the window: the setters still record their value when this is
// false, and the getters that ask the server answer 0.
bool HaveWindow() {
    return g_X11.display != nullptr && g_X11.window != 0;
}

// A window without this flag is held at its size by equal minimum and maximum hints, so each size
// or full-screen change has to rewrite them.
bool Resizable() {
    return (g_WindowControl.infoFlags & GAMEINFO_RESIZABLE) != 0;
}

// Offset that centres inner within outer. A window larger than the monitor would get a negative
// offset and lose its top-left corner and title off the screen, so it starts at the monitor's origin.
int32_t CentreOffset(int32_t outer, int32_t inner) {
    // The subtraction is done in 64 bits so that extreme sizes cannot overflow. A 1280 wide window
    // on a 1920 wide monitor gets (1920 - 1280) / 2 = 320; a 2560 wide one would get -320 and gets
    // 0.
    const int64_t offset = (static_cast<int64_t>(outer) - inner) / 2;
    return offset > 0 ? static_cast<int32_t>(offset) : 0;
}

// A client message about the game window to the root window, where the window manager listens
// (SubstructureRedirect) and the other clients watch (SubstructureNotify).
void SendToRoot(Atom type, long l0, long l1, long l2) {
    Display* d = g_X11.display;
    // Zeroed first, so the two data words not set below go out as 0.
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = g_X11.window;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

// In a _NET_WM_STATE message the first word is the action (1 adds the state, 0 removes it), the
// second the state's atom, and the third a second state, here none.
void SendFullscreenRequest(bool on) {
    Display* d = g_X11.display;
    SendToRoot(XInternAtom(d, "_NET_WM_STATE", False), on ? 1 : 0,
               static_cast<long>(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False)), 0);
    // Waits until the server has taken the request. The window manager acts on it in its own time,
    // so the window may still have its old size on return.
    XSync(d, False);
}

// Equal minimum and maximum sizes tell the window manager that the user may not resize the window.
// The call replaces the whole hint property, so whatever hints stood there before are gone.
void SetFixedSizeHints(int32_t w, int32_t h) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = w;
    hints->min_height = hints->max_height = h;
    XSetWMNormalHints(g_X11.display, g_X11.window, hints);
    XFree(hints);
}

// The rectangle of the first monitor; the whole screen when XRandR reports no usable CRTC.
void FirstMonitor(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    Display* d = g_X11.display;
    *x = 0;
    *y = 0;
    *w = DisplayWidth(d, g_X11.screen);
    *h = DisplayHeight(d, g_X11.screen);
    // A negative event base means XRandR is not in use; the whole-screen rectangle stored above
    // stands, as it does for each failure below.
    if (g_X11.randrEventBase < 0) return;
    XRRScreenResources* res = XRRGetScreenResources(d, g_X11.window);
    if (res == nullptr) return;
    if (res->ncrtc > 0) {
        // The first CRTC in the server's list, which need not be the primary monitor. A CRTC that
        // drives no output reports a size of 0 and is passed over below.
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, res->crtcs[0]);
        if (crtc != nullptr) {
            if (crtc->width > 0 && crtc->height > 0) {
                *x = crtc->x;
                *y = crtc->y;
                *w = static_cast<int32_t>(crtc->width);
                *h = static_cast<int32_t>(crtc->height);
            }
            XRRFreeCrtcInfo(crtc);
        }
    }
    XRRFreeScreenResources(res);
}

// The invisible cursor for -1 or a locked mouse, else the font cursor of the current value.
void DefineCursor() {
    Display* d = g_X11.display;
    WindowControlState& s = g_WindowControl;
    // The old font cursor can be freed while the window still shows it: the server keeps the shape
    // until nothing refers to it. Clearing the handle keeps the early return below from leaving a
    // freed id behind.
    if (s.fontCursor != 0) {
        XFreeCursor(d, s.fontCursor);
        s.fontCursor = 0;
    }
    if (s.cursor == -1 || g_MouseLockState.locked) {
        // Before Window_CreateInvisibleCursor has run there is nothing to define, and the window
        // keeps the cursor it has.
        if (s.invisibleCursor != 0) XDefineCursor(d, g_X11.window, s.invisibleCursor);
        return;
    }
    // GR_Window_SetCursor keeps the value within -22..0, which keeps this index within the table:
    // -4 picks entry 4, shape 152.
    s.fontCursor = XCreateFontCursor(d, kCursorShapes[-s.cursor]);
    XDefineCursor(d, g_X11.window, s.fontCursor);
}

} // namespace

void GR_Window_SetFullscreen(bool on) {
    WindowControlState& s = g_WindowControl;
    if (on == s.fullscreen) return;
    g_MainConsole->Output("Set Fullscreen %d\n", on ? 1 : 0);
    // The new state is recorded before the window check, so a change made without a window is kept
    // for Window_ReapplyFullscreenAndCentre.
    s.fullscreenChanged = true;
    s.fullscreen = on;
    if (!HaveWindow()) return;
    // A fixed-size window carries a maximum equal to its own size, which can stop the window
    // manager from enlarging it. The limit is therefore raised to the root window's size, and the
    // minimum dropped, before the request goes out.
    if (!Resizable() && on) {
        XWindowAttributes root = {};
        XGetWindowAttributes(g_X11.display, DefaultRootWindow(g_X11.display), &root);
        XSizeHints* hints = XAllocSizeHints();
        if (hints != nullptr) {
            hints->flags = PMaxSize;
            hints->max_width = root.width;
            hints->max_height = root.height;
            XSetWMNormalHints(g_X11.display, g_X11.window, hints);
            XFree(hints);
        }
    }
    SendFullscreenRequest(on);
    // Back in a window, the fixed size applies again; it comes after the request, so that it does
    // not limit the window while it is still full screen.
    if (!Resizable() && !on) SetFixedSizeHints(g_WindowWidth, g_WindowHeight);
}

uint32_t Window_GetInfoFlags() {
    return g_WindowControl.infoFlags;
}

bool GR_Window_GetFullscreen() {
    return g_WindowControl.fullscreen;
}

bool GR_Window_GetShowBorder() {
    return true;
}

int32_t GR_Window_GetBorderlessFullscreen() {
    return 0;
}

int32_t GR_Window_GetVisibleRects() {
    return 0;
}

void GR_Window_SetMinWidth(int32_t w) {
    g_WindowControl.minWidth = w;
}

void GR_Window_SetMaxWidth(int32_t w) {
    g_WindowControl.maxWidth = w;
}

void GR_Window_SetMinHeight(int32_t h) {
    g_WindowControl.minHeight = h;
}

void GR_Window_SetMaxHeight(int32_t h) {
    g_WindowControl.maxHeight = h;
}

void GR_Window_Minimise() {
    if (!HaveWindow()) return;
    XIconifyWindow(g_X11.display, g_X11.window, g_X11.screen);
    // Xlib buffers requests; without the flush this one could wait until a later call empties the
    // buffer.
    XFlush(g_X11.display);
}

void GR_Window_Restore() {
    if (!HaveWindow()) return;
    // Only a window manager that supports the request has made the atom.
    const Atom active = XInternAtom(g_X11.display, "_NET_ACTIVE_WINDOW", True);
    if (active == None) return;
    // The first word, 1, names an ordinary application as the source of the request; the zeros
    // give no timestamp and no currently active window.
    SendToRoot(active, 1, 0, 0);
    XFlush(g_X11.display);
}

void GR_Window_SetCaption(const char* text) {
    // The caption is kept even without a window. The title below is then read back from the kept
    // copy, so the window and GR_Window_GetCaption show the same text.
    Window_KeepCaption(text);
    if (!HaveWindow()) return;
    char* name = const_cast<char*>(Window_GetCaption());
    XTextProperty prop = {};
    // Nonzero means success, and only then does prop.value hold memory that must be freed.
    if (XStringListToTextProperty(&name, 1, &prop) != 0) {
        XSetWMName(g_X11.display, g_X11.window, &prop);
        XFree(prop.value);
    }
}

const char* GR_Window_GetCaption() {
    return Window_GetCaption();
}

void WindowCentre() {
    if (!HaveWindow()) return;
    int32_t mx = 0, my = 0, mw = 0, mh = 0;
    FirstMonitor(&mx, &my, &mw, &mh);
    // The monitor's origin is added because the position is in root coordinates: on a monitor that
    // starts at x 1920 and is 1920 wide, a 1280 wide window goes to 1920 + 320 = 2240.
    int32_t x = mx + CentreOffset(mw, g_WindowWidth);
    int32_t y = my + CentreOffset(mh, g_WindowHeight);
    g_MainConsole->Output("WindowCentre: %d,%d\n", x, y);
    XMoveWindow(g_X11.display, g_X11.window, x, y);
}

void GR_Window_SetPosition(int32_t x, int32_t y) {
    // In full screen the window manager places the window, so the move is dropped and not
    // remembered.
    if (!HaveWindow() || g_WindowControl.fullscreen) return;
    XMoveWindow(g_X11.display, g_X11.window, x, y);
}

void GR_Window_SetSize(int32_t w, int32_t h) {
    // In full screen the request is dropped whole: neither the pending size nor the reset request
    // is set.
    if (g_WindowControl.fullscreen) return;
    // The current size is not changed here, only the pending one. Asking for the size already in
    // force raises no display reset.
    if (w != g_WindowWidth || h != g_WindowHeight) {
        g_NewWindowWidth = w;
        g_NewWindowHeight = h;
        g_WindowControl.displayResetRequest = true;
    }
    if (!HaveWindow() || w <= 0 || h <= 0) return;
    // The hints change before the size does; otherwise the window manager could hold the window to
    // the old fixed size.
    if (!Resizable()) SetFixedSizeHints(w, h);
    XWindowChanges changes = {};
    changes.width = w;
    changes.height = h;
    XConfigureWindow(g_X11.display, g_X11.window, CWWidth | CWHeight, &changes);
}

void GR_Window_SetRectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    GR_Window_SetPosition(x, y);
    GR_Window_SetSize(w, h);
    // Set even when full screen made both calls above do nothing.
    g_WindowControl.movedByGame = true;
}

int32_t GR_Window_GetX() {
    if (!HaveWindow()) return 0;
    int x = 0, y = 0;
    // Translating the window's own corner to the root gives its place on the screen. The window's
    // x attribute would be relative to its parent, which under most window managers is a frame and
    // not the root.
    Window child = 0;
    XTranslateCoordinates(g_X11.display, g_X11.window, DefaultRootWindow(g_X11.display), 0, 0, &x, &y,
                          &child);
    return x;
}

int32_t GR_Window_GetY() {
    if (!HaveWindow()) return 0;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(g_X11.display, g_X11.window, DefaultRootWindow(g_X11.display), 0, 0, &x, &y,
                          &child);
    return y;
}

namespace {
uint32_t s_windowColour = 0xFF000000u;
} // namespace

void GR_Window_SetColour(uint32_t colour) {
    // Stored with full alpha and returned without it: 0x336699 is kept as 0xFF336699 and read back
    // as 0x336699.
    s_windowColour = colour | 0xFF000000u;
}

uint32_t GR_Window_GetColour() {
    return s_windowColour & 0xFFFFFFu;
}

int32_t GR_Window_GetWidth() {
    return g_WindowControl.deviceWidth;
}

int32_t GR_Window_GetHeight() {
    return g_WindowControl.deviceHeight;
}

int32_t GR_Window_GetBackbufferWidth() {
    return g_WindowControl.backbufferWidth;
}

int32_t GR_Window_GetBackbufferHeight() {
    return g_WindowControl.backbufferHeight;
}

int32_t GR_Display_GetWidth() {
    return g_WindowControl.displayWidth;
}

int32_t GR_Display_GetHeight() {
    return g_WindowControl.displayHeight;
}

float GR_Display_GetFrequency() {
    return g_WindowControl.displayRefreshRate;
}

void GR_Window_SetVSync(bool on) {
    GLX_SetSwapInterval(on);
}

void GR_SetResetFlag(bool vsync) {
    // The choice is remembered for a display reset and also takes effect at once.
    g_WindowControl.resetVsync = vsync;
    GR_Window_SetVSync(vsync);
}

void GR_Window_SetCursor(int32_t value) {
    WindowControlState& s = g_WindowControl;
    // With the cursor turned off in the game options, each request becomes the invisible cursor,
    // whatever value was asked for.
    if (!g_GameOptions.showCursor) value = -1;
    // The range check protects the table lookup in DefineCursor; values outside it are ignored and
    // the current cursor stays.
    if (value < -22 || value > 0 || value == s.cursor) return;
    s.cursor = value;
    if (HaveWindow()) DefineCursor();
}

int32_t GR_Window_GetCursor() {
    return g_WindowControl.cursor;
}

void GR_Window_SetMouseLocked(bool on) {
    if (g_MouseLockState.locked == on) return;
    // The lock changes first because DefineCursor reads the lock state to choose between the
    // invisible and the font cursor.
    IO_SetMouseLocked(on);
    if (HaveWindow()) DefineCursor();
}

bool GR_Window_GetMouseLocked() {
    return g_MouseLockState.locked;
}

int32_t GR_Window_GetMouseDeltaX() {
    return g_MouseLockState.deltaX;
}

int32_t GR_Window_GetMouseDeltaY() {
    return g_MouseLockState.deltaY;
}

namespace {
// The pointer's root position; false without a window or when the pointer is on another screen.
bool QueryRootPointer(int32_t* x, int32_t* y) {
    // On failure the outputs are left alone, and the two callers answer 0.
    if (!HaveWindow()) return false;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(g_X11.display, g_X11.window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask))
        return false;
    *x = rootX;
    *y = rootY;
    return true;
}
} // namespace

int32_t Display_MouseGetX() {
    int32_t x = 0, y = 0;
    return QueryRootPointer(&x, &y) ? x : 0;
}

int32_t Display_MouseGetY() {
    int32_t x = 0, y = 0;
    return QueryRootPointer(&x, &y) ? y : 0;
}

void Display_MouseSet(int32_t x, int32_t y) {
    // A game without the focus must not pull the pointer away from the program the user is working
    // in.
    if (!HaveWindow() || !Platform_WindowHasFocus()) return;
    // No source window makes the move unconditional, and the root as destination makes x and y
    // screen coordinates.
    XWarpPointer(g_X11.display, None, DefaultRootWindow(g_X11.display), 0, 0, 0, 0, x, y);
    XFlush(g_X11.display);
}

void Window_SetDeviceSize(int32_t w, int32_t h) {
    g_WindowControl.deviceWidth = w;
    g_WindowControl.deviceHeight = h;
}

void Window_SetBackbufferSize(int32_t w, int32_t h) {
    g_WindowControl.backbufferWidth = w;
    g_WindowControl.backbufferHeight = h;
}

void Window_CreateInvisibleCursor() {
    WindowControlState& s = g_WindowControl;
    // The bitmap needs a window to name its screen. A second call keeps the existing cursor, so no
    // handle is overwritten and leaked.
    if (!HaveWindow() || s.invisibleCursor != 0) return;
    static const char kEmpty[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    Display* d = g_X11.display;
    s.invisiblePixmap = XCreateBitmapFromData(d, g_X11.window, kEmpty, 8, 8);
    XColor black = {};
    // The same empty bitmap serves as shape and mask; a mask with no bits set draws nothing, so
    // the colours do not matter.
    s.invisibleCursor = XCreatePixmapCursor(d, s.invisiblePixmap, s.invisiblePixmap, &black, &black, 0, 0);
}

void Window_FreeCursors() {
    WindowControlState& s = g_WindowControl;
    // Without a connection the server-side objects can no longer be freed by request, so only the
    // handles are forgotten.
    if (g_X11.display == nullptr) {
        s.fontCursor = s.invisibleCursor = s.invisiblePixmap = 0;
        return;
    }
    Display* d = g_X11.display;
    // The window lets go of its cursor first and falls back to its parent's.
    if (g_X11.window != 0) XUndefineCursor(d, g_X11.window);
    if (s.fontCursor != 0) XFreeCursor(d, s.fontCursor);
    if (s.invisibleCursor != 0) XFreeCursor(d, s.invisibleCursor);
    if (s.invisiblePixmap != 0) XFreePixmap(d, s.invisiblePixmap);
    s.fontCursor = s.invisibleCursor = s.invisiblePixmap = 0;
}

void Window_ReapplyFullscreenAndCentre() {
    if (!HaveWindow()) return;
    // Sent for both states, so a window that should not be full screen is also told so.
    SendFullscreenRequest(g_WindowControl.fullscreen);
    if (g_WindowControl.fullscreen) return;
    int32_t mx = 0, my = 0, mw = 0, mh = 0;
    FirstMonitor(&mx, &my, &mw, &mh);
    // Passing the current size raises no display reset, but it sends the size and any fixed-size
    // hints again. It also sets movedByGame.
    GR_Window_SetRectangle(mx + CentreOffset(mw, g_WindowWidth), my + CentreOffset(mh, g_WindowHeight),
                           g_WindowWidth, g_WindowHeight);
}

void Window_ResetState() {
    // This overwrites the cursor and pixmap handles without freeing them, so Window_FreeCursors
    // has to come first.
    g_WindowControl = WindowControlState();
    g_WindowWidth = g_WindowHeight = 0;
    g_NewWindowWidth = g_NewWindowHeight = -1;
}

// ---- the application surface's rectangle and the view-to-window mapping ----

namespace {
// Entries below ROOM_VIEW_COUNT belong to the room's views of the same number. An entry counts
// only while its valid flag is set; clearing leaves the other fields as they were.
WindowViewMapping s_viewMappings[kWindowViewMappingCount] = {};

// Scale the window point into port-extent pixels (no port origin subtracted).
void ToPortExtent(int32_t mx, int32_t my, int32_t* px, int32_t* py) {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    // The client size is used when known, else the device size. Bars are taken to be equal on both
    // sides, hence twice x1 below.
    const double clientW = double(Window_GetClientWidth() > 0 ? Window_GetClientWidth() : GR_Window_GetWidth());
    const double clientH = double(Window_GetClientHeight() > 0 ? Window_GetClientHeight() : GR_Window_GetHeight());
    const double aw = AppSurface_Width(), ah = AppSurface_Height();
    const double spanW = clientW - 2.0 * x1, spanH = clientH - 2.0 * y1;
    // A scale of 0 counts as 1, which avoids a division by zero. With a 720 x 540 surface shown at
    // x 240..1680 of a 1920 wide window, the span is 1440 and window x 960 becomes 720 / 1440 *
    // (960 - 240) = 360.
    const double sx = g_WindowMapping.scaleX != 0.0f ? g_WindowMapping.scaleX : 1.0f;
    const double sy = g_WindowMapping.scaleY != 0.0f ? g_WindowMapping.scaleY : 1.0f;
    *px = spanW > 0.0 ? int32_t(aw / spanW / sx * (mx - x1)) : mx - x1;
    *py = spanH > 0.0 ? int32_t(ah / spanH / sy * (my - y1)) : my - y1;
}

bool Considered(int32_t view) {
    const WindowViewMapping& m = s_viewMappings[view];
    // Only mappings with surface id -1 take part in finding the view under a window point.
    if (!m.valid || m.surfaceId != -1 || CurrentRoom == nullptr) return false;
    // The first test also guards the array: an index past the room's views has no visible flag to
    // look up.
    return view >= ROOM_VIEW_COUNT || CurrentRoom->m_views[view].visible;
}

bool PortHolds(const WindowViewMapping& m, int32_t px, int32_t py) {
    // The right and bottom edges are excluded, so two ports that meet at x 320 do not both claim
    // that pixel.
    return px >= m.portX && px < m.portX + m.portW && py >= m.portY && py < m.portY + m.portH;
}
} // namespace

void GR_Window_GetAppSurfaceRect(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
    const int32_t W = GR_Window_GetWidth(), H = GR_Window_GetHeight();
    *x1 = *y1 = 0;
    *x2 = W;
    *y2 = H;
    const double aw = g_AppSurface.width, ah = g_AppSurface.height;
    // The surface fills the window unless the aspect ratio is kept and the surface is in use with
    // a real size; the size check also prevents a division by zero below.
    if (!g_GraphicsDevice.keepAspectRatio || !g_AppSurface.inUse || aw <= 0.0 || ah <= 0.0) return;
    // The window is taller than the surface's shape, so bars go above and below: a 640 x 480
    // surface in an 800 x 800 window is 600 high and spans y 100 to 700.
    if (double(H) > double(W) * ah / aw) {
        const double h = double(W) * ah / aw;
        *y1 = int32_t(std::nearbyint((H - h) / 2.0));
        *y2 = int32_t(std::nearbyint(*y1 + h));
    } else {
        // Otherwise the height is filled and bars go left and right: a 720 x 540 surface in a 1920
        // x 1080 window is 1440 wide and spans x 240 to 1680.
        const double w = double(H) * aw / ah;
        *x1 = int32_t(std::nearbyint((W - w) / 2.0));
        *x2 = int32_t(std::nearbyint(*x1 + w));
    }
}

void GR_Window_SetViewMapping(int32_t index, int32_t surfaceId, int32_t cameraId, int32_t portX, int32_t portY,
                              int32_t portW, int32_t portH, float viewX, float viewY, float viewW, float viewH,
                              float angle) {
    if (index < 0 || index >= kWindowViewMappingCount) return;
    s_viewMappings[index] = {true, surfaceId, cameraId, portX, portY, portW, portH, viewX, viewY, viewW, viewH, angle};
}

void GR_Window_ClearViewMapping(int32_t index) {
    if (index < 0 || index >= kWindowViewMappingCount) return;
    s_viewMappings[index].valid = false;
}

void GR_Window_ResetViewMapping() {
    for (WindowViewMapping& m : s_viewMappings) m.valid = false;
    // Dropping the mappings also turns the application surface back on, so
    // GR_Window_GetAppSurfaceRect may add bars again.
    g_AppSurface.enabled = true;
    g_AppSurface.inUse = true;
}

const WindowViewMapping* GR_Window_GetViewMapping(int32_t index) {
    // Points into the live table: later changes show through it, and the entry may be invalid, so
    // callers have to check valid.
    return index >= 0 && index < kWindowViewMappingCount ? &s_viewMappings[index] : nullptr;
}

bool GR_Window_ScreenToRoomView(int32_t view, int32_t mx, int32_t my, int32_t* roomX, int32_t* roomY) {
    if (view < 0 || view >= kWindowViewMappingCount) return false;
    const WindowViewMapping& m = s_viewMappings[view];
    // An empty port would divide by zero below. Each false return comes before the outputs are
    // written, so the caller's values survive.
    if (!m.valid || m.portW == 0 || m.portH == 0) return false;
    int32_t px = 0, py = 0;
    ToPortExtent(mx, my, &px, &py);
    px -= m.portX;
    py -= m.portY;
    CCamera* camera = g_CameraManager.GetCamera(m.cameraId);
    // Without a camera the result is the point's offset within the port.
    if (camera == nullptr) {
        *roomX = px;
        *roomY = py;
        return true;
    }
    // The matrices may lag behind the camera's settings, so they are rebuilt before being read.
    if (camera->IsViewDirty()) camera->BuildDefaultView();
    const float* M = camera->m_invViewProjection;
    // Turns the port pixel into the -1..1 range that the inverse matrix expects: in a 640 wide
    // port, pixel 160 gives 160 / 640 * 2 - 1 = -0.5. Points outside the port fall outside that
    // range and are still converted.
    const float nx = float(px) / float(m.portW) * 2.0f - 1.0f;
    const float ny = float(py) / float(m.portH) * 2.0f - 1.0f;
    *roomX = int32_t(nx * M[0] + ny * M[4] + M[12] + 0.5f);
    *roomY = int32_t(nx * M[1] + ny * M[5] + M[13] + 0.5f);
    return true;
}

namespace {
// A projected coordinate as a whole pixel; false when it is not finite or outside int32.
bool ToPixel(double value, int32_t* out) {
    // Casting such a value to int32 would be undefined behaviour, so it is refused and the output
    // left untouched.
    if (!std::isfinite(value) || value <= -2147483648.0 || value >= 2147483648.0) return false;
    *out = static_cast<int32_t>(value);
    return true;
}
} // namespace

void GR_Window_RoomToScreenView(int32_t view, float roomX, float roomY, int32_t* portX, int32_t* portY) {
    const double rx = roomX, ry = roomY;
    int32_t x = 0, y = 0;
    // The rounded room point is the answer whenever a check below returns early; if either
    // coordinate does not fit, both become 0.
    if (!ToPixel(std::nearbyint(rx), &x) || !ToPixel(std::nearbyint(ry), &y)) x = y = 0;
    *portX = x;
    *portY = y;
    if (view < 0 || view >= kWindowViewMappingCount) return;
    const WindowViewMapping& m = s_viewMappings[view];
    if (!m.valid || m.viewW == 0.0f || m.viewH == 0.0f) return;
    CCamera* camera = g_CameraManager.GetCamera(m.cameraId);
    if (camera == nullptr) return;
    if (camera->IsViewDirty()) camera->BuildDefaultView();
    const float* M = camera->m_viewProjection;
    // The homogeneous divisor of the projected point; at 0 the point has no place on the screen.
    const double t = rx * M[3] + ry * M[7] + M[15];
    if (t == 0.0) return;
    const double nx = (rx * M[0] + ry * M[4] + M[12]) / t;
    const double ny = (rx * M[1] + ry * M[5] + M[13]) / t;
    int32_t px = 0, py = 0;
    // A point the projection cannot place keeps the rounded room point.
    if (!ToPixel((nx * 0.5 + 0.5) * m.portW + m.portX, &px) || !ToPixel((ny * 0.5 + 0.5) * m.portH + m.portY, &py))
        return;
    *portX = px;
    *portY = py;
}

int32_t GR_Window_ViewAtScreen(int32_t mx, int32_t my) {
    int32_t px = 0, py = 0;
    ToPortExtent(mx, my, &px, &py);
    // Runs from the highest view down, so where ports overlap the higher-numbered view wins.
    for (int32_t v = ROOM_VIEW_COUNT - 1; v >= 0; --v)
        if (Considered(v) && PortHolds(s_viewMappings[v], px, py)) return v;
    return -1;
}

void GR_Window_ScreenToRoom(int32_t mx, int32_t my, int32_t* roomX, int32_t* roomY) {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    const CRoom* room = CurrentRoom;
    if (room == nullptr) {
        *roomX = mx - x1;
        *roomY = my - y1;
        return;
    }
    int32_t px = 0, py = 0;
    ToPortExtent(mx, my, &px, &py);
    int32_t last = -1;
    // Stops at the highest view whose port holds the point. If none does, last ends as the lowest
    // view considered, and the point is converted through that one: with views 0 and 2 in play and
    // a point in neither, view 0 is used.
    for (int32_t v = ROOM_VIEW_COUNT - 1; v >= 0; --v) {
        if (!Considered(v)) continue;
        last = v;
        if (PortHolds(s_viewMappings[v], px, py)) break;
    }
    // Falls through when no view qualifies or the chosen one cannot convert; the room is then
    // taken as stretched over the whole surface rectangle.
    if (last >= 0 && GR_Window_ScreenToRoomView(last, mx, my, roomX, roomY)) return;
    const double clientW = double(Window_GetClientWidth() > 0 ? Window_GetClientWidth() : GR_Window_GetWidth());
    const double clientH = double(Window_GetClientHeight() > 0 ? Window_GetClientHeight() : GR_Window_GetHeight());
    // With x1 240 and a 1440 wide span, window x 960 in a 2880 wide room becomes 720 * 2880 / 1440
    // = 1440.
    const double spanW = clientW - 2.0 * x1, spanH = clientH - 2.0 * y1;
    *roomX = spanW > 0.0 ? int32_t((mx - x1) * double(room->m_width) / spanW) : mx - x1;
    *roomY = spanH > 0.0 ? int32_t((my - y1) * double(room->m_height) / spanH) : my - y1;
}
