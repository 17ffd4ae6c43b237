// The game window's sizes, full-screen state, position, caption and cursors, and the display mode
// of the monitor that shows it. Every operation does nothing (or answers 0) while there is no
// display or window. Main thread only.
#pragma once

#include <cstdint>

// The window size the game asked for, and a new size waiting for a display reset (-1 when none).
extern int32_t g_WindowWidth;
extern int32_t g_WindowHeight;
extern int32_t g_NewWindowWidth;
extern int32_t g_NewWindowHeight;

struct WindowControlState {
    uint32_t infoFlags = 0; // the header's info flags, given to window creation
    bool fullscreen = false;
    bool fullscreenChanged = false; // set by every change; the main loop consumes it
    bool displayResetRequest = false;
    bool movedByGame = false;
    int32_t deviceWidth = 0; // the drawable area (the screen texture's size)
    int32_t deviceHeight = 0;
    int32_t realDeviceWidth = 0; // the window size clamped to the display, at creation
    int32_t realDeviceHeight = 0;
    int32_t backbufferWidth = 0; // the game's size, unclamped
    int32_t backbufferHeight = 0;
    int32_t displayWidth = 0; // display mode of the window's monitor
    int32_t displayHeight = 0;
    float displayRefreshRate = 60.0f;
    uint32_t colour = 0xFF000000;
    int32_t cursor = 0;
    unsigned long fontCursor = 0;      // X cursor in use (0 none)
    unsigned long invisibleCursor = 0; // 8 x 8 empty cursor
    unsigned long invisiblePixmap = 0;
    bool mouseLocked = false;
};

extern WindowControlState g_WindowControl;

void GR_Window_SetFullscreen(bool on);
bool GR_Window_GetFullscreen();
// Keeps a copy of text (null keeps "") and makes it the window's name when the window exists.
void GR_Window_SetCaption(const char* text);
const char* GR_Window_GetCaption();
// Centres the window on the first monitor (the screen when XRandR reports none).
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
