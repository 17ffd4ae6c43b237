// Consoles that record what is printed: one console on its own (hand it to a function that takes a
// console), one installed in a console slot, or both consoles at once. The consoles set before come
// back when an installed recorder goes.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Base/Console.h"

// Keeps every write whole (however long), both joined in order and one by one.
class RecordingConsole : public tagIConsole {
public:
    void Output(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        const int length = vsnprintf(nullptr, 0, format, args);
        va_end(args);
        std::string piece(length > 0 ? size_t(length) : 0, '\0');
        if (length > 0) vsnprintf(piece.data(), piece.size() + 1, format, again);
        va_end(again);
        m_text += piece;
        m_writes.push_back(std::move(piece));
    }

    // Everything printed so far, in order.
    const std::string& Text() const { return m_text; }
    // Each write on its own, in order.
    const std::vector<std::string>& Writes() const { return m_writes; }
    // How many times piece was printed (counted without overlaps).
    size_t Count(const std::string& piece) const {
        size_t n = 0;
        for (size_t at = m_text.find(piece); at != std::string::npos;
             at = m_text.find(piece, at + piece.size()))
            ++n;
        return n;
    }
    // Forgets what was recorded.
    void Clear() {
        m_text.clear();
        m_writes.clear();
    }

private:
    std::string m_text;
    std::vector<std::string> m_writes;
};

// Records what one console slot (g_MainConsole or g_DebugConsole) prints while the object lives.
class RecordingSlot : public RecordingConsole {
public:
    explicit RecordingSlot(ConsoleSlot& slot) : m_slot(slot), m_saved(slot.Get()) { slot.Set(this); }
    ~RecordingSlot() override { m_slot.Set(m_saved); }
    RecordingSlot(const RecordingSlot&) = delete;
    RecordingSlot& operator=(const RecordingSlot&) = delete;

private:
    ConsoleSlot& m_slot;
    tagIConsole* m_saved;
};

// Both consoles write into one text while the object lives.
class RecordingConsoles {
public:
    RecordingConsoles() : m_main(g_MainConsole.Get()), m_debug(g_DebugConsole.Get()) {
        g_MainConsole.Set(&m_recorder);
        g_DebugConsole.Set(&m_recorder);
    }
    ~RecordingConsoles() {
        g_MainConsole.Set(m_main);
        g_DebugConsole.Set(m_debug);
    }
    RecordingConsoles(const RecordingConsoles&) = delete;
    RecordingConsoles& operator=(const RecordingConsoles&) = delete;

    // Everything printed so far, in order.
    const std::string& Text() const { return m_recorder.Text(); }
    // How many times piece was printed (counted without overlaps).
    size_t Count(const std::string& piece) const { return m_recorder.Count(piece); }
    // Forgets what was recorded.
    void Clear() { m_recorder.Clear(); }

private:
    RecordingConsole m_recorder;
    tagIConsole* m_main;
    tagIConsole* m_debug;
};
