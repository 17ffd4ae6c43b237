// The call stack of compiled code: every compiled script or event function links one record at the
// head of a process-wide chain while it runs (keeping its line field current), and so do builtins
// called from bytecode or by Script_Execute (line -1). Error reports turn the chain into stack lines.
#pragma once

#include <cstdint>

struct StackTraceRecord {
    StackTraceRecord* next; // toward the outermost caller
    const char* name;       // function name, not owned
    int32_t line;           // current source line, negative when there is none
};

// The compiled game's chain head.
extern StackTraceRecord* g_StackTraceHead;
// Where the runner reads the chain: the address of the compiled game's head variable, which the
// compiled code's link record supplies at load; null in a game without compiled code (the chain is
// then empty and nothing is linked).
extern StackTraceRecord** g_ppStackTraceHead;

// The innermost record, null when the chain is empty.
inline StackTraceRecord* StackTrace_Head() {
    return g_ppStackTraceHead != nullptr ? *g_ppStackTraceHead : nullptr;
}

// Links a record for the length of a scope and unlinks it however the scope ends (a script error
// unwinds through it). Does nothing without a chain.
class StackTraceLink {
public:
    StackTraceLink(const char* name, int32_t line) : m_record{nullptr, name, line} {
        if (g_ppStackTraceHead != nullptr) {
            m_record.next = *g_ppStackTraceHead;
            *g_ppStackTraceHead = &m_record;
            m_linked = true;
        }
    }
    ~StackTraceLink() {
        if (m_linked) *g_ppStackTraceHead = m_record.next;
    }
    StackTraceLink(const StackTraceLink&) = delete;
    StackTraceLink& operator=(const StackTraceLink&) = delete;

    void SetLine(int32_t line) { m_record.line = line; }

private:
    StackTraceRecord m_record;
    bool m_linked = false;
};
