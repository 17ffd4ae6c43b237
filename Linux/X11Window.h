// The X display, the game window with its GLX context, and the hidden dialog window.
//
// CreateDesktopWindow opens the display and creates everything at start-up; X11_DestroyWindow
// releases it at shutdown (and before a relaunch opens it again). The main thread owns the display
// and the GL context for the whole run.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/xf86vmode.h>
#include <GL/glx.h>

#include <cstdint>

#include "Platform/PlatformWindow.h"

struct X11Dialog;

// Header info-flag bits read by window creation.
enum : uint32_t {
    GAMEINFO_FULLSCREEN = 0x1,
    GAMEINFO_VSYNC = 0x2,
    GAMEINFO_RESIZABLE = 0x40,
    GAMEINFO_F11_FULLSCREEN = 0x80,
};

struct X11WindowState {
    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    Window window = 0;
    GLXContext context = nullptr;
    Colormap colormap = 0;
    XSetWindowAttributes attributes = {};
    bool doubleBuffered = false;
    bool createdFullscreen = false; // windows are always created windowed
    XF86VidModeModeInfo desktopMode = {};
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    int randrEventBase = -1;
    int randrErrorBase = -1;
    Window dialogWindow = 0;
    X11Dialog* dialog = nullptr;
    Atom wmDeleteWindow = 0;
    Atom clipboardAtom = 0;       // "CLIPBOARD", 0 when the server has none
    Atom clipboardTargetAtom = 0; // the transfer property
    int xfixesEventBase = -1;     // -1 without XFixes
};

extern X11WindowState g_X11;
// Keyboard text input.
extern XIM g_XInputMethod;
extern XIC g_XInputContext;

// The window's title when the game names none.
constexpr const char* kDefaultWindowTitle = "Made with Mavrel";
// The name of the clipboard transfer property.
constexpr const char* kClipboardTargetProperty = "MV_CLIPBOARD_TARGET";
// Icons larger than this on either side are not used.
constexpr int kMaxIconSide = 1024;

// CreateDesktopWindow (Platform/PlatformWindow.h), the start-up entry, opens the display, computes
// the sizes (width x height clamped to the display), creates the window titled title
// (kDefaultWindowTitle for null or "") and prepares text input and the clipboard, and hands the
// window to the event handling (X11Events_SetWindow). Without a display, input method or input
// context it prints the reason on standard error and exits with status 1. Platform_HasWindow and
// Platform_NativeWindowHandle answer from g_X11.
// Visual, context, window, icon and dialog window. Returns false when no visual or context could
// be had (printed).
bool X11_CreateGLWindow(const char* title, int width, int height, bool fullscreen);
// Chooses a visual as glXChooseVisual would (the runner passes glXChooseVisual itself).
typedef XVisualInfo* (*GLXVisualChooser)(Display* display, int screen, int* attributes);
// The window's visual: RGB of at least 4 bits each, double-buffered with a 24-bit depth buffer,
// else single-buffered with a 16-bit one; each with an 8-bit stencil first and, when no visual has
// one, without (logged: text frames and masks then do not clip). Logs the buffering, sets
// *doubleBuffered and returns the visual (the caller XFrees it); null when none fits.
XVisualInfo* GLX_ChooseVisual(Display* display, int screen, GLXVisualChooser choose, bool* doubleBuffered);
// Vertical sync on or off through the first swap-control extension the server offers.
void GLX_SetSwapInterval(bool on);
// Looks up a GLX function by name (glXGetProcAddressARB in the runner).
typedef void* (*GLXProcLookup)(const char* name);
// The choice GLX_SetSwapInterval makes, given the server's GLX extension string and a lookup:
// GLX_EXT_swap_control, then GLX_SGI_swap_control (which can only switch sync on), then
// GLX_MESA_swap_control, each logged; without any, "Sync to vblank: Unable to switch on".
void GLX_ApplySwapInterval(const char* extensions, bool on, GLXProcLookup lookup);
// Measures the mode of the monitor that shows the window; without force only a change is stored.
void Display_UpdateMode(bool force);
// Releases the context, the windows and the display, and forgets them (the event handling too).
void X11_DestroyWindow();

// The _NET_WM_ICON property for w x h pixels of 32-bit RGBA (red in the low byte): width, height,
// then one 0xAARRGGBB value per pixel, as longs. Null (and *count 0) when either side is not in
// 1..kMaxIconSide. The result comes from the memory manager; *count receives its length.
long* X11_BuildIconProperty(const uint8_t* rgba, int width, int height, size_t* count);
