// The display's scaling state: the GUI size scripts ask for (the one GUI-size state, set by the
// display_set_gui_* builtins), the application surface's switches and size, the view-port-to-window
// mapping, and the GUI space built from them: the GUI view matrix and its inverse, and the GUI
// rectangle that covers the window. Main thread only.
#pragma once

#include <cstdint>

struct GuiSettings {
    int32_t width = -1;  // -1 (or 0): follows the application surface
    int32_t height = -1; // -1 (or 0): follows the application surface
    bool maximise = false;
    double offsetX = 2147483648.0; // 2^31: no offset set
    double offsetY = 2147483648.0;
    float scaleX = 1.0f; // maximise scales; 0 counts as 1
    float scaleY = 1.0f;
    bool applyView = false; // the room drawing is in its GUI passes: a new size applies at once
};
extern GuiSettings g_GuiSettings;

struct WindowMapping {
    float scaleX = 1.0f; // application-surface size / extent of the visible views' ports
    float scaleY = 1.0f;
    int32_t offsetX = 0; // window drawing offsets
    int32_t offsetY = 0;
};
extern WindowMapping g_WindowMapping;

// The application surface as the window and the GUI space see it. While its size is 0 there is none
// and the window's size stands in for it.
struct AppSurfaceState {
    int32_t width = 0;
    int32_t height = 0;
    bool enabled = true;     // application_surface_enable
    bool drawEnabled = true; // application_surface_draw_enable
    bool inUse = true;       // the room drawing draws through it
    int32_t comparedWidth = 0; // the size the room drawing compares against
    int32_t comparedHeight = 0;
    // The surface itself, which the room drawing makes, resizes and frees: its surface id
    // (0xFEEEDEAD while there is none), whether it was enabled at the last room draw, and a resize
    // scripts asked for, applied by the next room draw.
    int32_t id = int32_t(0xFEEEDEADu);
    bool wasEnabled = false;
    bool pendingResize = false;
    int32_t resizeWidth = 0;
    int32_t resizeHeight = 0;
};
extern AppSurfaceState g_AppSurface;
// True when the application surface exists (enabled, in use, with a size).
bool AppSurface_Exists();
// Its size, or the window's (device) size while there is none.
int32_t AppSurface_Width();
int32_t AppSurface_Height();

// Window points to GUI points (row-vector convention; entries 0, 1, 4, 5, 12, 13 are used); set by
// Display_ApplyGUIView, identity at start.
extern float g_GUIInverse[16];
// A window point to a GUI point through g_GUIInverse.
void GUI_DeviceToGUI(float x, float y, float* outX, float* outY);
float GUI_DeviceToGUIX(float x, float y);
float GUI_DeviceToGUIY(float x, float y);

// The GUI settings, the view scale and the window mapping back to their start values: the GUI follows
// the application surface, nothing waits to be applied, the window maps one to one.
void Display_ResetScaling();

// The GUI view matrix (GUI points to the window's centred view space) and its inverse, with the scales
// and offsets used. A GUI size of 0 counts as unset and a maximise scale of 0 as 1, so the matrices
// stay finite.
void GUI_BuildMatrices(float* view, float* inverse, float* sx, float* sy, float* ox, float* oy);
// The GUI rectangle that covers the window: left, top, right, bottom (whole numbers); optionally both
// matrices.
void Display_GetGUIArea(float* area, float* view = nullptr, float* inverse = nullptr);
// Sets the GUI view matrix (keeping the inverse in g_GUIInverse) and makes the GUI area the current
// draw rectangle.
void Display_ApplyGUIView();
// A full-window viewport and the GUI projection, then Display_ApplyGUIView.
void Display_ApplyGUIMatrices();
