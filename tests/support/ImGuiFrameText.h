// The text one overlay frame drew, through ImGui's own log, in drawing order (lines for items on
// their own rows). ImGui stops its log at the end of the first window that closes, so the capture
// holds that window's text: the menu bar's when only the frame runs, or, with draw given, the window
// that draw opens (called inside the frame before the overlay's own windows). The log opens no
// collapsed tree node. Runs the frame (DebugOverlay_Init, then DebugOverlay_DrawMenuBar).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

std::string ImGuiFrameText(const std::function<void()>& draw = {});

// One overlay frame: DebugOverlay_Init, then DebugOverlay_DrawMenuBar.
void OverlayFrame();
// Mouse device 0 at window pixels (x, y), its left button down or up, for the next frame.
void OverlayMouse(float x, float y, bool left);

// The overlay open on a window of that size with no window shown and the pointer away, at a steady
// 60 frames a second, for as long as the object lives; the window and collapsed masks, the frame
// time and the window size are put back afterwards.
class OverlayScene {
public:
    explicit OverlayScene(int32_t width = 1280, int32_t height = 720);
    ~OverlayScene();
    OverlayScene(const OverlayScene&) = delete;
    OverlayScene& operator=(const OverlayScene&) = delete;
    // The overlay open with only these windows.
    static void Show(uint32_t bits);

private:
    uint32_t m_mask, m_collapsed;
};
