// ImGui draw data made by hand for the overlay renderer's tests: one draw list over a window of the
// given size at framebuffer scale 1, clipped to the window, untextured. Add shapes to `list` (pushing
// clip rectangles where a test needs them), then hand Data() to the renderer. Needs ImGui's context.
#pragma once

#include "Files/Debug/ImGuiCompat.h"

struct HandDrawnImGui {
    ImDrawList list{ImGui::GetDrawListSharedData()};
    ImDrawList* lists[1] = {&list};
    ImDrawData data;
    float width, height;

    HandDrawnImGui(float w, float h) : width(w), height(h) {
        list._ResetForNewFrame();
        // As ImGui does for its own lists when the renderer takes vertex offsets.
        list.Flags |= ImDrawListFlags_AllowVtxOffset;
        list.PushClipRect(ImVec2(0, 0), ImVec2(w, h));
        list.PushTextureID(nullptr);
    }
    // Closes the list and describes it as one frame's draw data.
    ImDrawData* Data() {
        list.PopTextureID();
        list.PopClipRect();
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        data.TotalVtxCount = list.VtxBuffer.Size;
        data.TotalIdxCount = list.IdxBuffer.Size;
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = ImVec2(width, height);
        data.FramebufferScale = ImVec2(1, 1);
        return &data;
    }
};
