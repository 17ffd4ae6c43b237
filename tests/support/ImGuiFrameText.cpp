/*
 * Drives the debug overlay frame by frame with a mouse state set by the test, and captures the
 * text it logs. OverlayScene's constructor and destructor each run a frame with no windows shown,
 * so one scene's windows do not carry into the next.
 */
#include "support/ImGuiFrameText.h"

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/IO/IO_Mouse.h"
#include "Platform/PlatformServices.h"

#include <imgui_internal.h>

std::string ImGuiFrameText(const std::function<void()>& draw) {
    // Static because the clipboard callback is a plain function pointer, so its lambda cannot
    // capture.
    static std::string captured;
    captured.clear();
    DebugOverlay_Init();
    ImGuiIO& io = ImGui::GetIO();
    const auto clipboard = io.SetClipboardTextFn;
    io.SetClipboardTextFn = [](void*, const char* text) { captured = text; };
    ImGui::LogToClipboard(0);
    if (draw) draw();
    DebugOverlay_DrawMenuBar();
    // Finishing the log sends its text to the clipboard callback, so it has to come before the old
    // callback is restored.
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

OverlayScene::OverlayScene(int32_t width, int32_t height)
    : m_mask(DebugOverlay_WindowMask), m_collapsed(DebugOverlay_CollapsedMask) {
    // 16667 microseconds is about 1/60 of a second.
    g_DebugOverlayCalls.deltaMicros = [] { return int64_t(16667); };
    Window_SetClientSize(width, height);
    OverlayMouse(-50, -50, false);
    DebugOverlay_CollapsedMask = 0;
    Show(0);
    OverlayFrame();
}

OverlayScene::~OverlayScene() {
    OverlayMouse(-50, -50, false);
    Show(0);
    OverlayFrame();
    Window_SetClientSize(0, 0);
    g_DebugOverlayCalls.deltaMicros = nullptr;
    DebugOverlay_WindowMask = m_mask;
    DebugOverlay_CollapsedMask = m_collapsed;
}

void OverlayScene::Show(uint32_t bits) {
    DebugOverlay_WindowMask = kDebugOverlayOpen | bits;
}
