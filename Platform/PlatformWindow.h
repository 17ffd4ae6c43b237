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

// The window size the game asked for, and a new size waiting for a display reset (-1 when none).
extern int32_t g_WindowWidth;
extern int32_t g_WindowHeight;
extern int32_t g_NewWindowWidth;
extern int32_t g_NewWindowHeight;

void GR_Window_SetFullscreen(bool on);
bool GR_Window_GetFullscreen();
// Keeps a copy of text (null keeps "") and makes it the window's name when the window exists.
void GR_Window_SetCaption(const char* text);
const char* GR_Window_GetCaption();
// Centres the window on the first monitor (the screen when the display reports none).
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
void GR_Window_SetVSync(bool on);
// Cursor values -22..0 (the others are ignored); -1 and a locked mouse show no cursor.
void GR_Window_SetCursor(int32_t value);
int32_t GR_Window_GetCursor();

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
