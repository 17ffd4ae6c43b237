// The state behind the game window's controls (Platform/PlatformWindow.h) on X11: sizes,
// full-screen state, the X cursors and the display mode of the window's monitor. Main thread only.
#pragma once

#include <cstdint>

#include "Platform/PlatformWindow.h"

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
    int32_t minWidth = 0; // recorded only: no size hint is derived from them on X11
    int32_t maxWidth = 0;
    int32_t minHeight = 0;
    int32_t maxHeight = 0;
    bool resetVsync = false; // the vertical sync a display reset asked for
    int32_t cursor = 0;
    unsigned long fontCursor = 0;      // X cursor in use (0 none)
    unsigned long invisibleCursor = 0; // 8 x 8 empty cursor
    unsigned long invisiblePixmap = 0;
};

extern WindowControlState g_WindowControl;
