// The base of everything the debug panels hold: views, sections, their controls, and the entries of
// the console's history, which reuse the links. Ids come from one counter shared by all of them,
// starting at 0; a control draws under its id so that equal labels stay apart. Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct DbgRef;
struct json_object;

// The next id of the shared counter.
int32_t DbgControl_NextId();

class DBGControl {
public:
    explicit DBGControl(const char* label, const DbgRef* ref = nullptr, bool singleColumn = false);
    virtual ~DBGControl() = default;
    DBGControl(const DBGControl&) = delete;
    DBGControl& operator=(const DBGControl&) = delete;

    virtual void Draw() {}
    // Adds the control's value to a section's copy, keyed by its reference's name.
    virtual void SaveValue(json_object* /*object*/) {}
    // Takes a pasted member when its key is the reference's name.
    virtual void LoadValue(const char* /*key*/, json_object* /*value*/) {}

    DBGControl* m_next = nullptr; // not owned
    DBGControl* m_previous = nullptr;
    bool m_singleColumn;
    int32_t m_id;
    int32_t m_layoutMask = 1;
    std::string m_label;
    const DbgRef* m_ref; // not owned; references live until the process ends
};

// One line entered in the console: its label is the line; next is the newer entry, previous the
// older. Entries are never removed.
class LogText final : public DBGControl {
public:
    explicit LogText(const char* line) : DBGControl(line) {}
};
