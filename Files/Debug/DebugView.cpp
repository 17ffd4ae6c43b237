/*
 * Owns the tree of debug views: a list of views, each with its sections, each with its controls,
 * linked through m_next and m_previous. New sections and controls go to the end of the last view,
 * and a "Default" parent is made when there is none. Deleting a node deletes what is below it.
 * Drawing walks the same tree, and a section can copy its controls' values to the clipboard as
 * JSON and paste them back. The exists and delete calls look a pointer up in the live lists before
 * using it, so a stale one is only compared.
 */
#include "Files/Debug/DebugView.h"

#include <cstdio>
#include <cstring>

#include <json-c/json.h>

#include "Files/Debug/DbgRef.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/DebugViewScopes.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformBuiltins.h"

namespace {

DBGView* s_firstView = nullptr;
DBGView* s_lastView = nullptr;

void OpenOverlay() {
    // Only adds bits, so other overlay windows stay as they are.
    DebugOverlay_WindowMask |= kDebugOverlayOpen | kDebugWindowDebugView;
}

// Unlinks item from the doubly linked list (first, last).
template <class T> void UnlinkItem(T* item, T*& first, T*& last) {
    if (item->m_previous != nullptr) item->m_previous->m_next = item->m_next;
    if (item->m_next != nullptr) item->m_next->m_previous = item->m_previous;
    // The ends are moved while item still has its links; clearing those comes last. The links have
    // the base type, hence the casts.
    if (first == item) first = static_cast<T*>(item->m_next);
    if (last == item) last = static_cast<T*>(item->m_previous);
    item->m_next = item->m_previous = nullptr;
}

// The item must be new or unlinked, because its m_next is left as it is.
template <class T> void LinkLast(T* item, T*& first, T*& last) {
    item->m_previous = last;
    if (last != nullptr) last->m_next = item;
    last = item;
    if (first == nullptr) first = item;
}

DBGView* LastViewOrDefault() {
    // Creating the view also makes it the last one, so the return below is not null. The position
    // -1, -1 leaves the placing to ImGui.
    if (s_lastView == nullptr) DbgView_Create("Default", true, -1, -1, 500, 400);
    return s_lastView;
}

// The clipboard's text as clipboard_get_text gives it; "" when it holds none.
std::string ClipboardText() {
    RValue text;
    RValue_SetUndefined(&text);
    RValueRelease release(&text);
    F_ClipboardGetText(text, nullptr, nullptr, 0, nullptr);
    const char* t = RValue_Kind(&text) == VALUE_STRING ? RValue_StringText(&text) : nullptr;
    // The text is copied into the returned string before release lets go of the value it belongs
    // to.
    return t != nullptr ? t : "";
}

void SetClipboardFromText(const char* value) {
    RValue text, result;
    // Both values are made undefined first, so that they hold something valid when they are
    // released.
    RValue_SetUndefined(&text);
    RValue_SetUndefined(&result);
    RValueRelease releaseText(&text), releaseResult(&result);
    QxCreateString(&text, value);
    F_ClipboardSetText(result, nullptr, nullptr, 1, &text);
}

} // namespace

// ---- Sections.

DBGSection::DBGSection(const char* name, bool openByDefault)
    : DBGControl(name), m_openByDefault(openByDefault) {}

DBGSection::~DBGSection() {
    for (DBGControl* c = m_first; c != nullptr;) {
        // Read before the delete, since the link goes with the control.
        DBGControl* next = c->m_next;
        delete c;
        c = next;
    }
}

// The section owns the control from here on and deletes it in its destructor.
void DBGSection::AddControl(DBGControl* control) {
    LinkLast(control, m_first, m_last);
}

std::string DBGSection::CopyText() const {
    json_object* object = json_object_new_object();
    for (DBGControl* c = m_first; c != nullptr; c = c->m_next) c->SaveValue(object);
    // The returned characters belong to the object, so they are copied before json_object_put
    // frees it.
    std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY);
    json_object_put(object);
    return text;
}

void DBGSection::Paste(const char* text) {
    if (text == nullptr) return;
    json_object* parsed = json_tokener_parse(text);
    JsonHold hold(parsed);
    // Clipboard text that is not a JSON object changes nothing.
    if (parsed == nullptr || !json_object_is_type(parsed, json_type_object)) return;
    json_object_object_foreach(parsed, key, value) {
        // Each key is offered to every control; LoadValue is left to decide whether it applies.
        for (DBGControl* c = m_first; c != nullptr; c = c->m_next) c->LoadValue(key, value);
    }
}

void DBGSection::Draw() {
    // The buttons lie on top of the header, which would otherwise take their clicks.
    ImGuiTreeNodeFlags flags = ImGuiCompat::kTreeNodeAllowOverlap;
    if (m_openByDefault) flags |= ImGuiTreeNodeFlags_DefaultOpen;
    const bool open = ImGui::CollapsingHeader(m_label.c_str(), flags);
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Two 60 pixel buttons with a gap of 2, flush right: with the right edge at 400, Copy spans
    // 278 to 338 and Paste 340 to 400.
    ImGui::SameLine(right - 122.0f);
    if (ImGui::Button("Copy##foo", ImVec2(60, 20))) SetClipboardFromText(CopyText().c_str());
    ImGui::SameLine(right - 60.0f);
    if (ImGui::Button("Paste##foo", ImVec2(60, 20))) Paste(ClipboardText().c_str());
    // Checked after the buttons, so copy and paste also work on a collapsed section.
    if (!open) return;
    bool singleColumn = true;
    // Goes back to one column however the loop ends, so the next section does not start inside
    // this one's columns.
    struct ColumnsReset {
        ~ColumnsReset() { ImGui::Columns(1, nullptr, true); }
    } reset;
    for (DBGControl* c = m_first; c != nullptr; c = c->m_next) {
        IdScope id(c->m_id);
        // Columns are switched only when the kind changes, so neighbouring two-column controls
        // share one set.
        if (c->m_singleColumn != singleColumn) {
            singleColumn = c->m_singleColumn;
            ImGui::Columns(singleColumn ? 1 : 2, nullptr, true);
        }
        c->Draw();
    }
}

// ---- Views.

DBGView::DBGView(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height)
    : DBGControl(name), m_visible(visible), m_x(x), m_y(y), m_width(width), m_height(height) {}

DBGView::~DBGView() {
    for (DBGSection* s = m_first; s != nullptr;) {
        auto* next = static_cast<DBGSection*>(s->m_next);
        delete s;
        s = next;
    }
}

void DBGView::AddSection(DBGSection* section) {
    LinkLast(section, m_first, m_last);
}

void DBGView::AddControl(DBGControl* control) {
    // A control always needs a section, so an empty view gets one that starts open.
    if (m_last == nullptr) AddSection(new DBGSection("Default", true));
    m_last->AddControl(control);
}

void DBGView::Draw() {
    if (!m_visible) return;
    // Only -1 in both means no position; -1 and 50 is used as given. Once lets the user move and
    // resize the window afterwards.
    if (m_x != -1 || m_y != -1) ImGui::SetNextWindowPos(ImVec2(float(m_x), float(m_y)), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(float(m_width), float(m_height)), ImGuiCond_Once);
    // Applied every frame from the state read back at the end, so m_collapsed follows the user's
    // clicks and can also be set from code.
    ImGui::SetNextWindowCollapsed(m_collapsed, ImGuiCond_Always);
    char title[256];
    // The address after ## keeps two views of one name apart without being shown. The label is cut
    // at 200 bytes so the address still fits.
    snprintf(title, sizeof title, "%.200s##%p", m_label.c_str(), static_cast<void*>(this));
    // Closing the window clears m_visible: the view is no longer drawn but stays in the list.
    WindowScope window(title, &m_visible);
    if (window.open) {
        ChildScope child("##Sections");
        for (DBGSection* s = m_first; s != nullptr; s = static_cast<DBGSection*>(s->m_next)) {
            IdScope id(s->m_id);
            s->Draw();
        }
    }
    // Has to be read while window is still in scope, as it asks about the current window.
    m_collapsed = ImGui::IsWindowCollapsed();
}

DBGView* DbgView_First() {
    return s_firstView;
}

DBGView* DbgView_Create(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height) {
    auto* view = new DBGView(name, visible, x, y, width, height);
    LinkLast(view, s_firstView, s_lastView);
    OpenOverlay();
    return view;
}

DBGSection* DbgSection_Create(const char* name, bool openByDefault) {
    auto* section = new DBGSection(name, openByDefault);
    LastViewOrDefault()->AddSection(section);
    OpenOverlay();
    return section;
}

bool DbgView_Exists(const void* view) {
    for (DBGView* v = s_firstView; v != nullptr; v = static_cast<DBGView*>(v->m_next))
        if (v == view) return true;
    return false;
}

bool DbgSection_Exists(const void* section) {
    for (DBGView* v = s_firstView; v != nullptr; v = static_cast<DBGView*>(v->m_next))
        for (DBGSection* s = v->m_first; s != nullptr; s = static_cast<DBGSection*>(s->m_next))
            if (s == section) return true;
    return false;
}

// An unknown or already deleted view is ignored. Deleting the last view makes the one before it
// the target for new sections and controls.
void DbgView_Delete(const void* view) {
    for (DBGView* v = s_firstView; v != nullptr; v = static_cast<DBGView*>(v->m_next)) {
        if (v != view) continue;
        UnlinkItem<DBGView>(v, s_firstView, s_lastView);
        delete v;
        // Leaves at once, because the loop would read m_next from the deleted view.
        return;
    }
}

// Searches all views, since the section pointer alone does not tell which view's list ends must be
// updated.
void DbgSection_Delete(const void* section) {
    for (DBGView* v = s_firstView; v != nullptr; v = static_cast<DBGView*>(v->m_next)) {
        for (DBGSection* s = v->m_first; s != nullptr; s = static_cast<DBGSection*>(s->m_next)) {
            if (s != section) continue;
            UnlinkItem<DBGSection>(s, v->m_first, v->m_last);
            delete s;
            return;
        }
    }
}

// Adds a made control to the last section of the last view and opens the overlay.
DBGControl* DbgView_AddControl(DBGControl* control) {
    LastViewOrDefault()->AddControl(control);
    OpenOverlay();
    // Returned for the caller's use only; the section it was added to owns it.
    return control;
}
