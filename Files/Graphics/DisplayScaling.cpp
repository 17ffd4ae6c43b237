/*
 * Defines the scaling globals; a reset assigns fresh structs, so the header's initialisers apply.
 */
#include "Files/Graphics/DisplayScaling.h"

GuiSettings g_GuiSettings;
WindowMapping g_WindowMapping;

void Display_ResetScaling() {
    g_GuiSettings = GuiSettings{};
    g_WindowMapping = WindowMapping{};
}
