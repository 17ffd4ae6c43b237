// The questions a game asks about the machine it runs on: the os_* and browser_* builtin variables,
// and the per-frame pause event that a focus loss raises.
#pragma once

#include <cstdint>

// Registers os_type, os_device, os_version, os_browser, browser_width and browser_height (read-only)
// after the global builtin variables.
void OS_Variables_Register();

// Once per frame, in the frame's input phase. A pause request (the window lost the input focus to
// another window; taken with Platform_TakeFocusLost) marks this frame as paused, announced with
// "Pause event has been registered for this frame"; the next frame without a request is unpaused
// again, announced with "Pause event has been unregistered".
void OS_UpdatePauseEvent();
// True during a frame that OS_UpdatePauseEvent marked as paused (what os_is_paused answers).
bool OS_IsPausedThisFrame();

// The system type of this platform: 6.0 (os_type).
double OS_GetType();

// A window point to a GUI point through the window-to-GUI transform (g_GUIInverse).
void GUI_DeviceToGUI(float x, float y, float* outX, float* outY);
float GUI_DeviceToGUIX(float x, float y);
float GUI_DeviceToGUIY(float x, float y);
// A room point under the renderer's view matrix, plus half the window's client size (whole halves).
float GR_ProjectX(float x, float y);
float GR_ProjectY(float x, float y);

// display_set_gui_size: the GUI size (-1 follows the application surface), maximising off, offsets
// unset, scales 1; the GUI view is applied again while the GUI passes draw.
void GUI_SetSize(int32_t width, int32_t height);
// display_set_gui_maximise: maximising on with the GUI size following the window. Exactly two values
// are the scales unless both are -1; otherwise one or more set the x scale, two the y scale, three the
// x offset and four the y offset.
void GUI_SetMaximise(int32_t count, const double* values);
// display_get_gui_width / height: the set size, else the window's client size while maximising (the
// application surface's size otherwise, the client size without one) over the scale (0 counts as 1),
// truncated.
int32_t GUI_GetWidth();
int32_t GUI_GetHeight();

// application_surface_enable: an enabled surface's size is kept for the room drawing to compare, then
// enabled = x > 0.5. application_surface_draw_enable: drawn = x > 0.5.
void AppSurface_Enable(double x);
void AppSurface_DrawEnable(double x);
bool AppSurface_IsEnabled();
