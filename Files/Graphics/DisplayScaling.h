// The display's scaling state: the GUI space the GUI events draw in and the mapping from window
// coordinates to the view port. Main thread only.
#pragma once

#include <cstdint>

struct GuiSettings {
    int32_t width = -1;  // -1: follows the window
    int32_t height = -1; // -1: follows the window
    bool maximise = false;
    double offsetX = 2147483648.0; // 2^31: no offset set
    double offsetY = 2147483648.0;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    bool applyView = false; // the GUI view waits to be applied
};
extern GuiSettings g_GuiSettings;

struct WindowMapping {
    float scaleX = 1.0f; // view port to window
    float scaleY = 1.0f;
    int32_t offsetX = 0; // window drawing offsets
    int32_t offsetY = 0;
};
extern WindowMapping g_WindowMapping;

// Both back to their start values: the GUI follows the window, nothing waits to be applied, the
// window maps one to one.
void Display_ResetScaling();
