// The game window as the rest of the runner sees it: its creation, whether it exists, its sizes,
// full-screen state, position, caption and cursors, and the display mode of the monitor that shows
// it. The platform layer's interface; the Linux layer implements it over X11 (Linux/X11Window.cpp,
// Linux/WindowControl.cpp). Every operation does nothing (or answers 0) while there is no display or
// window. Main thread only.
#pragma once

#include <cstdint>

// The start-up entry: opens the display, computes the sizes (width x height clamped to the
// display), creates the window titled title (a default title for null or "") and prepares text
// input and the clipboard. infoFlags are the header's info flags. Without a display it prints the
// reason on standard error and exits with status 1.
void CreateDesktopWindow(int width, int height, uint32_t infoFlags, const char* title);
// True while the game window's display is open.
bool Platform_HasWindow();
// The game window's native handle, which the graphics device starts on (the X window id as a
// pointer); null while there is none.
void* Platform_NativeWindowHandle();
// The header's info flags the window was created with (0 before any).
uint32_t Window_GetInfoFlags();
// Takes the pause request that the window sets when the input focus goes to another window: true
// once for each such loss of focus, which it clears.
bool Platform_TakeFocusLost();

// False while the game window is unmapped (hidden or iconified); true otherwise.
bool Platform_WindowVisible();
// True while the game window has the input focus.
bool Platform_WindowHasFocus();
// Moves the pointer to (x, y) in the game window's pixels; nothing without a window or while the
// window does not have the input focus (the pointer belongs to whichever window has it).
void Platform_WarpPointer(int32_t x, int32_t y);
// The window builtins' name for the same warp.
inline void GR_Window_WarpPointer(int32_t x, int32_t y) {
    Platform_WarpPointer(x, y);
}

// The window size the game asked for, and a new size waiting for a display reset (-1 when none).
extern int32_t g_WindowWidth;
extern int32_t g_WindowHeight;
extern int32_t g_NewWindowWidth;
extern int32_t g_NewWindowHeight;

void GR_Window_SetFullscreen(bool on);
bool GR_Window_GetFullscreen();
// The window always has its border, is never a borderless full screen and reports no visible-rectangle
// list on this platform.
bool GR_Window_GetShowBorder();
int32_t GR_Window_GetBorderlessFullscreen();
int32_t GR_Window_GetVisibleRects();
// Recorded only: the window manager gets no size hint from them.
void GR_Window_SetMinWidth(int32_t w);
void GR_Window_SetMaxWidth(int32_t w);
void GR_Window_SetMinHeight(int32_t h);
void GR_Window_SetMaxHeight(int32_t h);
// Asks the window manager to iconify the window (WM_CHANGE_STATE IconicState).
void GR_Window_Minimise();
// Asks the window manager to raise and activate the window (_NET_ACTIVE_WINDOW); nothing when the
// server has no such atom, as then no window manager understands the request.
void GR_Window_Restore();
// Keeps a copy of text (null keeps "") and makes it the window's name when the window exists.
void GR_Window_SetCaption(const char* text);
const char* GR_Window_GetCaption();
// Centres the window on the first monitor (the screen when the display reports none); a window
// larger than the monitor goes to the monitor's origin, so its title stays on the screen.
void WindowCentre();
void GR_Window_SetPosition(int32_t x, int32_t y);
// Queues a display reset when the size changes; fixes the size hints unless resizable.
void GR_Window_SetSize(int32_t w, int32_t h);
void GR_Window_SetRectangle(int32_t x, int32_t y, int32_t w, int32_t h);
// Window origin in root coordinates.
int32_t GR_Window_GetX();
int32_t GR_Window_GetY();
// The device (back-buffer) size.
int32_t GR_Window_GetWidth();
int32_t GR_Window_GetHeight();
int32_t GR_Window_GetBackbufferWidth();
int32_t GR_Window_GetBackbufferHeight();
// The display mode size.
int32_t GR_Display_GetWidth();
int32_t GR_Display_GetHeight();
// The refresh rate of the window's monitor in hertz (60 until the display reports one).
float GR_Display_GetFrequency();
void GR_Window_SetVSync(bool on);
// A display reset's vertical-sync request: recorded and applied at once.
void GR_SetResetFlag(bool vsync);
// Cursor values -22..0 (the others, and the current value, are ignored); any value becomes -1 while
// the game's show-cursor option is off. -1 and a locked mouse show the invisible cursor.
void GR_Window_SetCursor(int32_t value);
int32_t GR_Window_GetCursor();
// The relative-motion lock (IO_SetMouseLocked); a change sets the cursor again, so that a locked mouse
// hides it and an unlocked one shows it.
void GR_Window_SetMouseLocked(bool on);
bool GR_Window_GetMouseLocked();
// This frame's pointer motion while locked.
int32_t GR_Window_GetMouseDeltaX();
int32_t GR_Window_GetMouseDeltaY();
// The pointer in root-window coordinates (0 without a window).
int32_t Display_MouseGetX();
int32_t Display_MouseGetY();
// Moves the pointer to (x, y) of the root window, only while the game window has the input focus.
void Display_MouseSet(int32_t x, int32_t y);
// The colour the room drawing clears the window with (alpha forced to 0xFF); black at start.
void GR_Window_SetColour(uint32_t colour);
uint32_t GR_Window_GetColour();

// Sizes written by window creation, the screen texture and the display reset.
void Window_SetDeviceSize(int32_t w, int32_t h);
void Window_SetBackbufferSize(int32_t w, int32_t h);
// Makes the empty 8 x 8 cursor (once per screen).
void Window_CreateInvisibleCursor();
// Frees the invisible cursor, its pixmap and the font cursor, and undefines the window's cursor.
void Window_FreeCursors();
// After a display reset: asks the window manager for the current full-screen state again and,
// when windowed, centres the window at its size.
void Window_ReapplyFullscreenAndCentre();
// Forgets all window state (at window destruction).
void Window_ResetState();

// The application surface's rectangle in the window (x1, y1, x2, y2): the whole device unless the
// aspect ratio is kept while the surface is in use, then letterboxed to the surface's proportions.
void GR_Window_GetAppSurfaceRect(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
// The view-to-window mapping the mouse goes through: 32 entries, each valid once set for a frame.
constexpr int32_t kWindowViewMappingCount = 32;
struct WindowViewMapping {
    bool valid;
    int32_t surfaceId;
    int32_t cameraId;
    int32_t portX, portY, portW, portH;
    float viewX, viewY, viewW, viewH, angle;
};
// Fills entry index (0..31; others ignored) and marks it valid.
void GR_Window_SetViewMapping(int32_t index, int32_t surfaceId, int32_t cameraId, int32_t portX, int32_t portY,
                              int32_t portW, int32_t portH, float viewX, float viewY, float viewW, float viewH,
                              float angle);
void GR_Window_ClearViewMapping(int32_t index);
// At runner start: every entry invalid and the application surface enabled and in use.
void GR_Window_ResetViewMapping();
// The entry (null outside 0..31).
const WindowViewMapping* GR_Window_GetViewMapping(int32_t index);
// A window point to the room through view n's mapping and camera; false (nothing written) when the
// entry is invalid or its port has no size.
bool GR_Window_ScreenToRoomView(int32_t view, int32_t mx, int32_t my, int32_t* roomX, int32_t* roomY);
// A room point to port pixels through view n's camera. Starts as the room point rounded; changed
// only when the entry is valid, its view has a size and its camera exists (and the projection gives a
// finite point).
void GR_Window_RoomToScreenView(int32_t view, float roomX, float roomY, int32_t* portX, int32_t* portY);
// The view under a window point (valid entries of visible views drawn to the screen, view 7 first);
// -1 for none.
int32_t GR_Window_ViewAtScreen(int32_t mx, int32_t my);
// A window point to the room: through the topmost view whose port holds it, else the lowest-numbered
// view tried; without a valid view the room is stretched over the window; without a room the point
// less the application surface's offset.
void GR_Window_ScreenToRoom(int32_t mx, int32_t my, int32_t* roomX, int32_t* roomY);
