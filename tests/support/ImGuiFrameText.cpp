#include "support/ImGuiFrameText.h"

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/ImGuiCompat.h"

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
