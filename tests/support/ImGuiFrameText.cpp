#include "support/ImGuiFrameText.h"

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/IO/IO_Mouse.h"

#include <imgui_internal.h>

std::string ImGuiFrameText(const std::function<void()>& draw) {
    static std::string captured;
    captured.clear();
    DebugOverlay_Init();
    ImGuiIO& io = ImGui::GetIO();
    const auto clipboard = io.SetClipboardTextFn;
    io.SetClipboardTextFn = [](void*, const char* text) { captured = text; };
    ImGui::LogToClipboard(0);
    if (draw) draw();
    DebugOverlay_DrawMenuBar();
    if (ImGui::GetCurrentContext()->LogEnabled) ImGui::LogFinish();
    io.SetClipboardTextFn = clipboard;
    return captured;
}

void OverlayFrame() {
    DebugOverlay_Init();
    DebugOverlay_DrawMenuBar();
}

void OverlayMouse(float x, float y, bool left) {
    g_IOMouseDevices[0].windowX = int32_t(x);
    g_IOMouseDevices[0].windowY = int32_t(y);
    g_IOMouseDevices[0].down[0] = left ? 1 : 0;
}
