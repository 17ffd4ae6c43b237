// The overlay's one way into Dear ImGui. The system library is release 1.86; the overlay's windows
// are written against a few later calls, which are given here in 1.86's terms so that every overlay
// file includes this header rather than <imgui.h> and no file carries its own substitute.
// Main thread only: ImGui's context is never touched from another thread.
#pragma once

#include <imgui.h>

namespace ImGuiCompat {

// A separator with a label at its left (later releases' ImGui::SeparatorText): the label, then a
// separator under it.
inline void SeparatorText(const char* label) {
    ImGui::TextUnformatted(label);
    ImGui::Separator();
}
// The same with the label placed across the row: 0 left, 0.5 centre, 1 right (later releases' style
// variable for the separator text's alignment).
inline void SeparatorText(const char* label, float alignment) {
    const float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(label).x;
    if (room > 0 && alignment > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room * alignment);
    SeparatorText(label);
}

// Whether the following widgets take part in Tab focusing (later releases' PushTabStop/PopTabStop).
inline void PushTabStop(bool tabStop) {
    ImGui::PushAllowKeyboardFocus(tabStop);
}
inline void PopTabStop() {
    ImGui::PopAllowKeyboardFocus();
}

// A tree node whose row lets later widgets overlap it (later releases'
// ImGuiTreeNodeFlags_AllowOverlap).
constexpr ImGuiTreeNodeFlags kTreeNodeAllowOverlap = ImGuiTreeNodeFlags_AllowItemOverlap;

// An image button identified by its own id rather than its texture (the signature later releases
// use): the id is pushed around 1.86's texture-identified button, so two buttons showing one texture
// stay apart.
inline bool ImageButton(const char* id, ImTextureID texture, const ImVec2& size,
                        const ImVec2& uv0 = ImVec2(0, 0), const ImVec2& uv1 = ImVec2(1, 1),
                        const ImVec4& background = ImVec4(0, 0, 0, 0),
                        const ImVec4& tint = ImVec4(1, 1, 1, 1)) {
    ImGui::PushID(id);
    const bool pressed = ImGui::ImageButton(texture, size, uv0, uv1, -1, background, tint);
    ImGui::PopID();
    return pressed;
}

} // namespace ImGuiCompat
