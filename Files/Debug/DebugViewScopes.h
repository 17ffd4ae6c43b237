// Scopes that close what the debug panels open in ImGui, so that a value write that raises a script
// error unwinds through a panel's drawing with ImGui's window and id stacks balanced.
#pragma once

#include <cstdint>

#include <json-c/json.h>

#include "Files/Debug/ImGuiCompat.h"

class DBGControl;

struct IdScope {
    explicit IdScope(int32_t id) { ImGui::PushID(id); }
    ~IdScope() { ImGui::PopID(); }
    IdScope(const IdScope&) = delete;
    IdScope& operator=(const IdScope&) = delete;
};

struct WindowScope {
    WindowScope(const char* title, bool* visible) : open(ImGui::Begin(title, visible)) {}
    ~WindowScope() { ImGui::End(); }
    WindowScope(const WindowScope&) = delete;
    WindowScope& operator=(const WindowScope&) = delete;
    bool open;
};

struct ChildScope {
    explicit ChildScope(const char* id) { ImGui::BeginChild(id, ImVec2(0, 0)); }
    ~ChildScope() { ImGui::EndChild(); }
    ChildScope(const ChildScope&) = delete;
    ChildScope& operator=(const ChildScope&) = delete;
};

struct DisabledScope {
    explicit DisabledScope(bool disabled) { ImGui::BeginDisabled(disabled); }
    ~DisabledScope() { ImGui::EndDisabled(); }
    DisabledScope(const DisabledScope&) = delete;
    DisabledScope& operator=(const DisabledScope&) = delete;
};

// Drops one reference of a parsed JSON value (null is fine).
struct JsonHold {
    explicit JsonHold(json_object* o) : object(o) {}
    ~JsonHold() {
        if (object != nullptr) json_object_put(object);
    }
    JsonHold(const JsonHold&) = delete;
    JsonHold& operator=(const JsonHold&) = delete;
    json_object* object;
};

// Adds a made control to the last section of the last view (making the defaults) and opens the
// overlay; returns the control.
DBGControl* DbgView_AddControl(DBGControl* control);
