/*
 * Carries each built-in window's visible and collapsed state between the overlay's shared masks
 * and the window objects, and links those objects into one list. Around a window's Draw,
 * SyncVisible and BeforeDraw read the masks, while SyncCollapsed and StoreVisible write the
 * results back.
 */
#include "Files/Debug/DebugOverlay_Windows.h"

#include <cstdio>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugView.h"
#include "Files/Debug/ImGuiCompat.h"

namespace {

// Every window bit; bit 30 (the overlay itself) is never a window's.
constexpr uint32_t kWindowBits = ~kDebugOverlayOpen;

MVDebugWindowBase* s_firstWindow = nullptr;

} // namespace

void MVDebugWindowBase::SyncVisible() {
    if (m_bit != 0) m_visible = (DebugOverlay_WindowMask & m_bit & kWindowBits) != 0;
}

void MVDebugWindowBase::BeforeDraw() {
    // ImGuiCond_Always makes the mask override ImGui's own remembered state, so a user's collapse
    // click lasts only because SyncCollapsed records it.
    ImGui::SetNextWindowCollapsed((DebugOverlay_CollapsedMask & m_bit & kWindowBits) != 0, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(DebugOverlay_Alpha);
}

void MVDebugWindowBase::AfterDraw() {}

void MVDebugWindowBase::SyncCollapsed() {
    if (ImGui::IsWindowCollapsed()) {
        DebugOverlay_CollapsedMask |= m_bit;
    } else {
        DebugOverlay_CollapsedMask &= ~m_bit;
    }
}

void MVDebugWindowBase::StoreVisible() {
    if (m_bit == 0) return;
    if (m_visible) {
        DebugOverlay_WindowMask |= m_bit & kWindowBits;
    } else {
        // Masking before inverting matters: for bit 30 the operand becomes ~0, which clears
        // nothing.
        DebugOverlay_WindowMask &= ~(m_bit & kWindowBits);
    }
}

void MVDebugViewControl::Draw() {
    // Each debug view is a window of its own.
    for (DBGView* v = DbgView_First(); v != nullptr; v = static_cast<DBGView*>(v->m_next)) v->Draw();
}

void DebugOverlay_CreateWindows() {
    if (s_firstWindow != nullptr) return;
    // Never destroyed: the overlay lives until the process ends.
    MVDebugWindowBase* const windows[] = {new MVFPSWindow,       new MVLogWindow,   new MVAudioWindow,
                                          new MVMemoryView,      new MVTextureView, new MVFlexPanelView,
                                          new MVDebugViewControl};
    // With seven windows, i runs 0 to 5; the last keeps its null m_next, which ends the list.
    for (size_t i = 0; i + 1 < sizeof windows / sizeof windows[0]; ++i) windows[i]->m_next = windows[i + 1];
    s_firstWindow = windows[0];
}

MVDebugWindowBase* DebugOverlay_FirstWindow() {
    return s_firstWindow;
}
