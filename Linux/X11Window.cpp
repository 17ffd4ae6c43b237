/*
 * Opens the X connection and builds on it the GL game window, the hidden dialog window, the input
 * context and the clipboard and monitor hooks, then takes them all down again. CreateDesktopWindow
 * runs first: it fixes the sizes, has X11_CreateGLWindow make both windows, and ends by handing a
 * copy of the ids to the event code through X11Events_SetWindow. Everything made is kept in g_X11,
 * which the helpers read, so a step that needs an id must come after the step that stores it.
 * Display_UpdateMode measures the monitor at creation and again when the event code hears of a
 * screen change. X11_DestroyWindow cuts off the users of the window before it frees anything, and
 * leaves the state as it was before creation.
 */
#include "Linux/X11Window.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/LoadSave.h"
#include "Linux/WindowControl.h"
#include "Linux/X11Clipboard.h"
#include "Linux/X11Dialog.h"
#include "Linux/X11Events.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformServices.h"

// The state of the one window and its connection. A null display means there is no connection,
// which the functions below test before they ask anything of the server.
X11WindowState g_X11;
// The input context depends on this input method, so it is created after it and destroyed before
// it.
XIM g_XInputMethod = nullptr;
// Null until CreateDesktopWindow has made the window; while it is null, OnKeyPress reports keys
// without text.
XIC g_XInputContext = nullptr;

namespace {

// The dialog window's size at creation, which X11Dialog_Init is told as well, so the two must
// agree.
constexpr int kDialogWidth = 480;
constexpr int kDialogHeight = 240;
// KeyPress, KeyRelease, ButtonPress, ButtonRelease, PointerMotion, Exposure, StructureNotify and
// FocusChange.
constexpr long kWindowEventMask = 0x22804F;

// Does not return, so callers go on to use the pointer they have just tested without another
// branch.
[[noreturn]] void FatalToStderr(const char* message) {
    std::fputs(message, stderr);
    std::exit(1);
}

// The lookup that GLX_SetSwapInterval passes on. glXGetProcAddressARB may return a non-null
// pointer even for a function the driver does not support, so a name is looked up only after its
// extension was found in the extension string.
void* LookupGLXProc(const char* name) {
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

// Reads, checks and converts icon.png from the game's directory; null when there is none, it does
// not decode or it is larger than kMaxIconSide on a side.
long* LoadIcon(size_t* count) {
    *count = 0;
    int32_t size = 0;
    uint8_t* file = LoadSave_ReadBundleFile("icon.png", &size);
    if (file == nullptr) return nullptr;
    long* icon = nullptr;
    int32_t w = 0, h = 0;
    // The size is checked from the header before anything of the image is decoded.
    if (PNG_ReadSize(file, static_cast<size_t>(size), &w, &h) && w >= 1 && h >= 1 && w <= kMaxIconSide &&
        h <= kMaxIconSide) {
        // The decoder writes w and h again, so X11_BuildIconProperty checks the limits once more
        // on the values that go with these pixels.
        const uint8_t* pixels = DecodePNG(file, static_cast<size_t>(size), &w, &h, false);
        if (pixels != nullptr) {
            g_MainConsole->Output("Icon: w=%d h=%d\n", w, h);
            icon = X11_BuildIconProperty(pixels, w, h, count);
        }
        // The pixels belong to the decoder, and the icon is already a separate copy by now. This
        // also runs when decoding failed.
        FreeDecodedPNG();
    }
    // The file's bytes are this function's to free, whether or not an icon came out of them. The
    // icon itself goes to the caller, who frees it with QX_FREE.
    QX_FREE(file);
    return icon;
}

// Asks the window manager to send a close request as a ClientMessage, the event IsCloseRequest
// looks for; without it, closing the window would usually cut the X connection.
// g_X11.wmDeleteWindow must have been interned before the call.
void SetDeleteProtocol(Display* d, Window w) {
    Atom atom = g_X11.wmDeleteWindow;
    XSetWMProtocols(d, w, &atom, 1);
}

} // namespace

// Builds the _NET_WM_ICON layout: width, height, then one ARGB value for each pixel, row by row. A
// 2x1 image gives 4 elements. On refused input the result is null and the count 0; otherwise the
// caller owns the block and frees it with QX_FREE.
long* X11_BuildIconProperty(const uint8_t* rgba, int width, int height, size_t* count) {
    *count = 0;
    if (rgba == nullptr || width < 1 || height < 1 || width > kMaxIconSide || height > kMaxIconSide)
        return nullptr;
    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    size_t n = pixels + 2;
    // Xlib takes format 32 property data as an array of long, even where long has 64 bits, so the
    // elements must not be narrowed to 32-bit integers.
    long* data = static_cast<long*>(QX_MALLOC(n * sizeof(long)));
    data[0] = width;
    data[1] = height;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgba + i * 4;
        // Reorders the bytes from R, G, B, A to ARGB: 11 22 33 FF in hexadecimal becomes FF112233.
        // Each byte is widened before its shift, as an int would overflow when alpha moves up 24
        // bits.
        unsigned long argb = (static_cast<unsigned long>(p[3]) << 24) |
                             (static_cast<unsigned long>(p[0]) << 16) |
                             (static_cast<unsigned long>(p[1]) << 8) | p[2];
        data[i + 2] = static_cast<long>(argb);
    }
    *count = n;
    return data;
}

// True from the moment the connection is open until X11_DestroyWindow resets the state.
bool Platform_HasWindow() {
    return g_X11.display != nullptr;
}

// The X window id itself carried in a pointer's type, not an address: it must not be dereferenced.
void* Platform_NativeWindowHandle() {
    return g_X11.display != nullptr ? reinterpret_cast<void*>(g_X11.window) : nullptr;
}

// Needs to run before anything that draws or reads input. A missing display, visual, context or
// input method ends the process with status 1, so a return means the window is usable; a missing
// XFixes or XRandR only turns off what depends on it.
void CreateDesktopWindow(int width, int height, uint32_t infoFlags, const char* title) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) FatalToStderr("Cannot open X Display\n");
    g_X11.display = d;
    g_MainConsole->Output("display=%p\n", static_cast<void*>(d));

    int displayW = DisplayWidth(d, 0);
    int displayH = DisplayHeight(d, 0);
    int displayMMW = DisplayWidthMM(d, 0);
    int displayMMH = DisplayHeightMM(d, 0);
    g_MainConsole->Output("Display Size(Pixels): %d,%d\n", displayW, displayH);
    // A server may report no physical size, which would divide by zero, so the DPI is then left as
    // it was. The factor turns millimetres into inches: 1920 pixels over 508 mm are 20 inches,
    // about 96 DPI.
    if (displayMMW > 0 && displayMMH > 0) {
        Display_SetDpi(static_cast<float>(displayW / (displayMMW * 0.03937008)),
                       static_cast<float>(displayH / (displayMMH * 0.03937008)));
    }

    WindowControlState& wc = g_WindowControl;
    wc.infoFlags = infoFlags;
    wc.displayWidth = displayW;
    wc.displayHeight = displayH;
    wc.displayRefreshRate = 60.0f;
    // The header's size is outside input: a window has at least one pixel and at most the display.
    int w = width < 1 ? 1 : (width > displayW ? displayW : width);
    // On a display 1080 pixels high, a height of 0 becomes 1 and 1440 becomes 1080.
    int h = height < 1 ? 1 : (height > displayH ? displayH : height);
    wc.realDeviceWidth = w;
    wc.realDeviceHeight = h;
    Window_SetDeviceSize(w, h);
    Window_SetClientSize(w, h);
    g_WindowWidth = w;
    g_WindowHeight = h;
    // The back buffer takes the size as requested, not the clamped w and h.
    Window_SetBackbufferSize(width, height);
    g_MainConsole->Output("CreateDesktopWindow %d,%d\n", w, h);

    if (title == nullptr || title[0] == '\0') title = kDefaultWindowTitle;
    // The reason has already been written to standard error by the time this returns false.
    if (!X11_CreateGLWindow(title, w, h, false)) std::exit(1);

    g_XInputMethod = XOpenIM(d, nullptr, nullptr, nullptr);
    if (g_XInputMethod == nullptr) FatalToStderr("Cannot open X Input Method\n");
    // The context is tied to the game window's id, so it can only be made after
    // X11_CreateGLWindow. The style asks for no preedit or status display from the program.
    g_XInputContext = XCreateIC(g_XInputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                XNClientWindow, g_X11.window, nullptr);
    if (g_XInputContext == nullptr) FatalToStderr("Cannot create X Input Context\n");
    XSetICFocus(g_XInputContext);

    // Created when missing: on a server where no client has used the clipboard yet the atom does
    // not exist, and asking only for an existing one would leave the clipboard off for the run.
    g_X11.clipboardAtom = XInternAtom(d, "CLIPBOARD", False);
    if (g_X11.clipboardAtom == None) g_MainConsole->Output("CLIPBOARD Atom not found\n");
    g_X11.clipboardTargetAtom = XInternAtom(d, kClipboardTargetProperty, False);
    if (g_X11.clipboardTargetAtom == None)
        g_MainConsole->Output("Unable to create %s property\n", kClipboardTargetProperty);

    int fixesEvent = 0, fixesError = 0, fixesMajor = 0, fixesMinor = 0;
    // The version query is also required by the protocol: a client has to announce its version
    // before it makes other XFixes requests.
    if (XFixesQueryExtension(d, &fixesEvent, &fixesError) &&
        XFixesQueryVersion(d, &fixesMajor, &fixesMinor)) {
        g_X11.xfixesEventBase = fixesEvent;
        g_MainConsole->Output("XFixes extension version %d.%d found\n", fixesMajor, fixesMinor);
        if (g_X11.clipboardAtom != None && g_X11.clipboardTargetAtom != None) {
            // Owner changes then arrive as events numbered xfixesEventBase +
            // XFixesSelectionNotify, which X11Events_Dispatch passes to the clipboard code.
            XFixesSelectSelectionInput(d, DefaultRootWindow(d), g_X11.clipboardAtom,
                                       XFixesSetSelectionOwnerNotifyMask);
        }
    } else {
        g_X11.xfixesEventBase = -1;
        g_MainConsole->Output("XFixes extension not found\n");
    }

    Clipboard_Reset();
    // Until this description is handed over the event code has a null display and takes nothing
    // from the queue. It keeps a copy, so the local may go out of scope, but a later change to
    // these ids in g_X11 reaches it only through another X11Events_SetWindow call.
    X11EventWindow events = {};
    events.display = d;
    events.window = g_X11.window;
    events.rootWindow = g_X11.root;
    events.wmDeleteWindow = g_X11.wmDeleteWindow;
    events.clipboard = g_X11.clipboardAtom;
    events.clipboardProperty = g_X11.clipboardTargetAtom;
    events.xfixesEventBase = g_X11.xfixesEventBase;
    events.doubleBuffered = g_X11.doubleBuffered;
    events.dialogWindow = g_X11.dialogWindow;
    events.randrEventBase = g_X11.randrEventBase;
    X11Events_SetWindow(&events);
}

// Expects g_X11.display to be open and g_WindowControl to hold the info flags and display size.
// The visual is chosen first because the context, the colormap and both windows must all be made
// with it. On false, what was made so far stays in g_X11.
bool X11_CreateGLWindow(const char* title, int w, int h, bool /*fullscreen*/) {
    Display* d = g_X11.display;
    g_MainConsole->Output("Win #1\n");
    GR_Window_SetCaption(title);
    g_X11.screen = DefaultScreen(d);
    g_X11.createdFullscreen = false;

    // Asking a server without the extension makes Xlib complain on standard error, so look first.
    int vmOpcode = 0, vmEvent = 0, vmError = 0;
    int vmMajor = 0, vmMinor = 0;
    if (XQueryExtension(d, "XFree86-VidModeExtension", &vmOpcode, &vmEvent, &vmError) &&
        XF86VidModeQueryVersion(d, &vmMajor, &vmMinor)) {
        g_MainConsole->Output("XF86VidModeExtension-Version %d.%d\n", vmMajor, vmMinor);
        int count = 0;
        XF86VidModeModeInfo** modes = nullptr;
        if (XF86VidModeGetAllModeLines(d, g_X11.screen, &count, &modes) && modes != nullptr) {
            if (count > 0) {
                // The first mode line of the list is the current one, so this keeps the desktop's
                // mode.
                g_X11.desktopMode = *modes[0];
                // The private data belongs to the list freed below.
                g_X11.desktopMode.privsize = 0;
                g_X11.desktopMode.c_private = nullptr;
            }
            XFree(modes);
        }
    }

    XVisualInfo* vi = GLX_ChooseVisual(d, g_X11.screen, glXChooseVisual, &g_X11.doubleBuffered);
    if (vi == nullptr) {
        std::fputs("Cannot find an OpenGL visual\n", stderr);
        return false;
    }
    int glxMajor = 0, glxMinor = 0;
    glXQueryVersion(d, &glxMajor, &glxMinor);
    g_MainConsole->Output("glX-Version %d.%d\n", glxMajor, glxMinor);
    g_X11.root = RootWindow(d, vi->screen);
    g_MainConsole->Output("Root window %lu\n", static_cast<unsigned long>(g_X11.root));

    // True asks for direct rendering where it is possible; the glXIsDirect call further down
    // reports what was granted.
    g_X11.context = glXCreateContext(d, vi, nullptr, True);
    if (g_X11.context == nullptr) {
        XFree(vi);
        std::fputs("Cannot create an OpenGL context\n", stderr);
        return false;
    }
    // A window whose visual differs from its parent's needs a colormap of its own visual and an
    // explicit border pixel, or the server refuses it with BadMatch.
    g_X11.colormap = XCreateColormap(d, g_X11.root, vi->visual, AllocNone);
    XSetWindowAttributes& attrs = g_X11.attributes;
    attrs = XSetWindowAttributes();
    attrs.border_pixel = 0;
    attrs.colormap = g_X11.colormap;
    attrs.background_pixel = WhitePixel(d, g_X11.screen);
    attrs.event_mask = kWindowEventMask;
    // The server reads only the attributes named in this mask. The dialog window is created with
    // the same mask and attributes, so it gets the same events.
    const unsigned long valueMask = CWBorderPixel | CWEventMask | CWColormap;

    size_t iconCount = 0;
    long* icon = LoadIcon(&iconCount);

    XSync(d, False);
    g_X11.window = XCreateWindow(d, g_X11.root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                 vi->depth, InputOutput, vi->visual, valueMask, &attrs);
    XSync(d, False);
    g_X11.wmDeleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    SetDeleteProtocol(d, g_X11.window);
    XSync(d, False);
    g_MainConsole->Output("Creating window of width %d, height %d\n", w, h);
    XSetStandardProperties(d, g_X11.window, title, title, None, nullptr, 0, nullptr);
    XSync(d, False);
    // The icon is set before the window is mapped, so the window manager finds it when the window
    // first appears. The count is in elements, not bytes.
    if (icon != nullptr) {
        Atom netWmIcon = XInternAtom(d, "_NET_WM_ICON", False);
        XChangeProperty(d, g_X11.window, netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(icon), static_cast<int>(iconCount));
    }
    XMapRaised(d, g_X11.window);

    int randrEvent = 0, randrError = 0;
    if (XRRQueryExtension(d, &randrEvent, &randrError)) {
        g_X11.randrEventBase = randrEvent;
        g_X11.randrErrorBase = randrError;
        // Mode changes are reported on the root window; OnConfigure moves this selection when the
        // game window lands on another root.
        XRRSelectInput(d, g_X11.root, RRScreenChangeNotifyMask);
    } else {
        g_MainConsole->Output("XRandR extension not found\n");
        g_X11.randrEventBase = -1;
        g_X11.randrErrorBase = -1;
    }

    WindowCentre();
    // XChangeProperty has copied the data into its request, so the block is no longer needed.
    if (icon != nullptr) QX_FREE(icon);

    // The context must be current before GLX_SetSwapInterval below, as the SGI and MESA functions
    // act on the current context.
    glXMakeCurrent(d, g_X11.window, g_X11.context);
    Window geometryRoot = 0;
    // Records the geometry as the server holds it after the centring, with x and y relative to the
    // parent window.
    XGetGeometry(d, g_X11.window, &geometryRoot, &g_X11.x, &g_X11.y, &g_X11.width, &g_X11.height,
                 &g_X11.border, &g_X11.depth);
    g_MainConsole->Output("Depth %d\n", static_cast<int>(g_X11.depth));
    if (glXIsDirect(d, g_X11.context)) {
        g_MainConsole->Output("Congrats, you have Direct Rendering!\n");
    } else {
        g_MainConsole->Output("Sorry, no Direct Rendering possible!\n");
    }

    WindowControlState& wc = g_WindowControl;
    if ((wc.infoFlags & GAMEINFO_FULLSCREEN) != 0) {
        g_MainConsole->Output("Setting dimensions to %d by %d\n", wc.displayWidth, wc.displayHeight);
        Window_SetDeviceSize(wc.displayWidth, wc.displayHeight);
    } else if ((wc.infoFlags & GAMEINFO_RESIZABLE) == 0) {
        XSizeHints* hints = XAllocSizeHints();
        if (hints != nullptr) {
            hints->flags = PMinSize | PMaxSize;
            hints->min_width = hints->max_width = w;
            hints->min_height = hints->max_height = h;
            XSetWMNormalHints(d, g_X11.window, hints);
            XFree(hints);
        }
    }

    GLX_SetSwapInterval((wc.infoFlags & GAMEINFO_VSYNC) != 0);
    if (g_X11.doubleBuffered) g_MainConsole->Output("DOUBLE BUFFERED\n");

    // Created but not mapped here, so it stays hidden until a dialog is shown. The position
    // centres it within an area of the game window's size at the root's origin: 1024x768 gives
    // (272, 264), and a window narrower than the dialog gives a negative x.
    g_X11.dialogWindow =
        XCreateWindow(d, g_X11.root, (w - kDialogWidth) / 2, (h - kDialogHeight) / 2, kDialogWidth,
                      kDialogHeight, 0, vi->depth, InputOutput, vi->visual, valueMask, &attrs);
    XSetStandardProperties(d, g_X11.dialogWindow, title, title, None, nullptr, 0, nullptr);
    SetDeleteProtocol(d, g_X11.dialogWindow);
    // Marks the dialog as belonging to the game window, so window managers keep it above that
    // window.
    XSetTransientForHint(d, g_X11.dialogWindow, g_X11.window);
    // Owned by g_X11; X11_DestroyWindow releases its X resources and then deletes it.
    g_X11.dialog = new X11Dialog();
    X11Dialog_Init(g_X11.dialog, d, g_X11.dialogWindow, kDialogWidth, kDialogHeight);
    // From now on messages for the user are shown in the dialog rather than printed.
    ShowMessage_SetDialog(X11Dialog_ShowMessage);
    // The dialog window was the last user of the visual, so it cannot be freed earlier on this
    // path.
    XFree(vi);

    if ((wc.infoFlags & GAMEINFO_FULLSCREEN) != 0) {
        // The window was created in windowed form at w by h; a fullscreen start is a switch made
        // once it exists and is mapped.
        GR_Window_SetFullscreen(true);
        g_MainConsole->Output("DeviceWidth/h %d by %d\n", GR_Window_GetWidth(), GR_Window_GetHeight());
        g_MainConsole->Output("ClientWidth/h %d by %d\n", Window_GetClientWidth(), Window_GetClientHeight());
        g_MainConsole->Output("RealDeviceWidth/h %d by %d\n", wc.realDeviceWidth, wc.realDeviceHeight);
        g_MainConsole->Output("WindowWidth/h %d by %d\n", g_WindowWidth, g_WindowHeight);
    }
    // Forced, so that the measured mode replaces the values CreateDesktopWindow filled in even
    // when they match.
    Display_UpdateMode(true);
    return true;
}

// Returns the first visual the chooser grants, in the table's order, or null when it refuses every
// entry. The caller frees the result with XFree. doubleBuffered is written on both outcomes, and
// X11Events_SwapBuffers later depends on it.
XVisualInfo* GLX_ChooseVisual(Display* d, int screen, GLXVisualChooser choose, bool* doubleBuffered) {
    // Text frames and masks clip through the stencil, so a visual with one is asked for first;
    // double buffering, which every frame needs, is kept over the stencil, which only clipping does.
    struct Choice {
        bool doubleBuffered;
        bool stencil;
        // A list in glXChooseVisual's form: GLX_RGBA and GLX_DOUBLEBUFFER stand alone, the sizes
        // are pairs giving a minimum, and None ends it. The longest list here takes 13 of the 14
        // places; a longer one needs a larger array.
        int attributes[14];
    };
    static const Choice kChoices[] = {
        {true,
         true,
         {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4, GLX_DEPTH_SIZE,
          24, GLX_STENCIL_SIZE, 8, None}},
        {true,
         false,
         {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4, GLX_DEPTH_SIZE,
          24, None}},
        {false,
         true,
         {GLX_RGBA, GLX_RED_SIZE, 4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4, GLX_DEPTH_SIZE, 16,
          GLX_STENCIL_SIZE, 8, None}},
        {false,
         false,
         {GLX_RGBA, GLX_RED_SIZE, 4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4, GLX_DEPTH_SIZE, 16, None}},
    };
    // The order of the table is the order of preference: a double-buffered visual without stencil
    // is tried before a single-buffered one with it.
    for (const Choice& c : kChoices) {
        // glXChooseVisual does not write to the list; its declaration predates const.
        XVisualInfo* vi = choose(d, screen, const_cast<int*>(c.attributes));
        if (vi == nullptr) continue;
        *doubleBuffered = c.doubleBuffered;
        g_MainConsole->Output(c.doubleBuffered ? "Got Doublebuffered Visual!\n"
                                               : "Only Singlebuffered Visual!\n");
        if (!c.stencil) g_MainConsole->Output("No stencil buffer: text frames and masks do not clip\n");
        return vi;
    }
    *doubleBuffered = false;
    return nullptr;
}

// Tries the EXT, SGI and MESA extensions in that order and stops at the first that is both listed
// and has a function to call. One that is listed but whose lookup gives null falls through to the
// next.
void GLX_ApplySwapInterval(const char* extensions, bool on, GLXProcLookup lookup) {
    if (extensions == nullptr) extensions = "";
    g_MainConsole->Output("Checking for GLX_EXT_swap_control\n");
    if (std::strstr(extensions, "GLX_EXT_swap_control") != nullptr) {
        // The EXT function sets the interval on a drawable, so it needs the display and window
        // from g_X11; the other two take only the interval.
        auto fn = reinterpret_cast<void (*)(Display*, GLXDrawable, int)>(lookup("glXSwapIntervalEXT"));
        if (fn != nullptr) {
            g_MainConsole->Output("Vsync: GLX_EXT\n");
            fn(g_X11.display, g_X11.window, on ? 1 : 0);
            return;
        }
    }
    g_MainConsole->Output("Checking for GLX_SGI_swap_control\n");
    if (std::strstr(extensions, "GLX_SGI_swap_control") != nullptr) {
        auto fn = reinterpret_cast<int (*)(int)>(lookup("glXSwapIntervalSGI"));
        if (fn != nullptr) {
            g_MainConsole->Output("Vsync: GLX_SGI\n");
            // This variant cannot switch sync off.
            if (on) fn(1);
            return;
        }
    }
    g_MainConsole->Output("Checking for GLX_MESA_swap_control\n");
    if (std::strstr(extensions, "GLX_MESA_swap_control") != nullptr) {
        auto fn = reinterpret_cast<int (*)(unsigned int)>(lookup("glXSwapIntervalMESA"));
        if (fn != nullptr) {
            g_MainConsole->Output("Vsync: GLX_MESA\n");
            fn(on ? 1u : 0u);
            return;
        }
    }
    g_MainConsole->Output("Sync to vblank: Unable to switch on\n");
}

void GLX_SetSwapInterval(bool on) {
    if (g_X11.display == nullptr || g_X11.window == 0) return;
    g_MainConsole->Output("sync = %d\n", on ? 1 : 0);
    // The string belongs to GLX and is not freed. It may be null, which the log line and
    // GLX_ApplySwapInterval both treat as empty.
    const char* extensions = glXQueryExtensionsString(g_X11.display, g_X11.screen);
    g_MainConsole->Output("**** GLX Extensions ***\n%s\n", extensions != nullptr ? extensions : "");
    GLX_ApplySwapInterval(extensions, on, LookupGLXProc);
}

// Finds the monitor the game window is on and stores its size and refresh rate in g_WindowControl.
// Without force, nothing is stored or logged when the mode is unchanged, so screen events that
// alter nothing stay quiet.
void Display_UpdateMode(bool force) {
    Display* d = g_X11.display;
    if (d == nullptr || g_X11.window == 0) return;
    int32_t wx = GR_Window_GetX();
    int32_t wy = GR_Window_GetY();
    // Zeroed first, so if the query fails the window counts as a single point at wx, wy.
    XWindowAttributes wa = {};
    XGetWindowAttributes(d, g_X11.window, &wa);

    // Without XRandR, or when it reports no usable CRTC (as a virtual server may), the screen
    // stands in for the monitor.
    int32_t modeW = DisplayWidth(d, g_X11.screen);
    int32_t modeH = DisplayHeight(d, g_X11.screen);
    double rate = 0.0;
    if (g_X11.randrEventBase >= 0) {
        XRRScreenResources* res = XRRGetScreenResources(d, g_X11.window);
        if (res != nullptr) {
            for (int i = 0; i < res->ncrtc; ++i) {
                XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, res->crtcs[i]);
                if (crtc == nullptr) continue;
                // Widened to 64 bits because the CRTC's width and height are unsigned: mixed with
                // a negative window position they would wrap, and the sums below could overflow.
                int64_t cx = crtc->x, cy = crtc->y, cw = crtc->width, ch = crtc->height;
                // A CRTC matches when its rectangle overlaps or touches the window's; one that is
                // switched off has size 0 and is passed over. With two 1920-wide monitors side by
                // side, a window at x=2000 fails the first (1920 < 2000) and matches the second
                // (1920 <= 2000 + width, 3840 >= 2000).
                bool found = cw != 0 && ch != 0 && cx <= int64_t(wx) + wa.width && cx + cw >= wx &&
                             cy <= int64_t(wy) + wa.height && cy + ch >= wy;
                if (found) {
                    modeW = static_cast<int32_t>(cw);
                    modeH = static_cast<int32_t>(ch);
                    // crtc->mode is an id, not an index, so the mode list has to be searched for
                    // it.
                    for (int m = 0; m < res->nmode; ++m) {
                        const XRRModeInfo& mode = res->modes[m];
                        if (mode.id != crtc->mode) continue;
                        if (mode.hTotal != 0 && mode.vTotal != 0) {
                            // Pixels per second divided by pixels per frame, blanking included:
                            // 148500000 / (2200 * 1125) is 60 Hz. The totals are checked first,
                            // since a zero would divide by zero.
                            rate = static_cast<double>(mode.dotClock) /
                                   (static_cast<double>(mode.hTotal) * static_cast<double>(mode.vTotal));
                        }
                        break;
                    }
                }
                XRRFreeCrtcInfo(crtc);
                // The first match in the server's order wins, even when the window spans several
                // monitors. The break comes after the free so the CRTC's data is released on this
                // path too.
                if (found) break;
            }
            XRRFreeScreenResources(res);
        }
    }
    // Still 0 when no CRTC matched, its mode was not in the list or its timings were zero.
    if (rate == 0.0) {
        g_MainConsole->Output("Couldn't determine display refresh rate - assuming 60Hz\n");
        rate = 60.0;
    }

    WindowControlState& wc = g_WindowControl;
    // The rates are compared as whole numbers, so 59.94 and 60 count as the same mode.
    if (!force && modeW == wc.displayWidth && modeH == wc.displayHeight &&
        std::lround(rate) == std::lround(wc.displayRefreshRate)) {
        return;
    }
    wc.displayWidth = modeW;
    wc.displayHeight = modeH;
    wc.displayRefreshRate = static_cast<float>(rate);
    g_MainConsole->Output("Display mode: %dx%d@%fHz\n", modeW, modeH, rate);
}

// Also works when only part of the window was made or none of it: each resource is tested before
// it is freed. Messages and events are detached first, so neither can reach the dialog or window
// while they go away.
void X11_DestroyWindow() {
    ShowMessage_SetDialog(nullptr);
    X11Events_SetWindow(nullptr);
    Clipboard_Reset();
    Display* d = g_X11.display;
    if (g_X11.context != nullptr && d != nullptr) {
        // A context that is still current is not destroyed until it is released, so it is let go
        // first.
        if (!glXMakeCurrent(d, None, nullptr)) g_MainConsole->Output("Could not release drawing context.\n");
        glXDestroyContext(d, g_X11.context);
    }
    if (d != nullptr) {
        if (g_XInputContext != nullptr) XDestroyIC(g_XInputContext);
        if (g_XInputMethod != nullptr) XCloseIM(g_XInputMethod);
        // Waits for the server to handle the requests so far and discards the events still queued,
        // which may name the windows about to be destroyed.
        XSync(d, True);
        // Must come before XCloseDisplay, because the dialog was set up on this connection. The
        // object itself is deleted after the close.
        if (g_X11.dialog != nullptr) X11Dialog_Release(g_X11.dialog);
        if (g_X11.window != 0) XDestroyWindow(d, g_X11.window);
        if (g_X11.dialogWindow != 0) XDestroyWindow(d, g_X11.dialogWindow);
        if (g_X11.colormap != 0) XFreeColormap(d, g_X11.colormap);
        XCloseDisplay(d);
    }
    delete g_X11.dialog;
    // Back to the initial state, so Platform_HasWindow is false and a second call finds nothing to
    // free.
    g_X11 = X11WindowState();
    g_XInputMethod = nullptr;
    g_XInputContext = nullptr;
    g_WindowControl.fullscreen = false;
    // These ids belonged to the connection just closed, so they are cleared rather than carried
    // over to a later one.
    g_WindowControl.fontCursor = 0;
    g_WindowControl.invisibleCursor = 0;
    g_WindowControl.invisiblePixmap = 0;
}
