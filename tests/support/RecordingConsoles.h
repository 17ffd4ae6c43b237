// Both consoles write into one text while the object lives; the consoles set before come back
// afterwards.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Files/Base/Console.h"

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
    const std::string& Text() const { return m_recorder.text; }
    // How many times piece was printed (counted without overlaps).
    size_t Count(const std::string& piece) const {
        size_t n = 0;
        for (size_t at = Text().find(piece); at != std::string::npos;
             at = Text().find(piece, at + piece.size()))
            ++n;
        return n;
    }

private:
    class Recorder : public tagIConsole {
    public:
        void Output(const char* format, ...) override {
            char buffer[4096];
            va_list args;
            va_start(args, format);
            vsnprintf(buffer, sizeof buffer, format, args);
            va_end(args);
            text += buffer;
        }
        std::string text;
    };
    Recorder m_recorder;
    tagIConsole* m_main;
    tagIConsole* m_debug;
};
