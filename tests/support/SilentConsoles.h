// Both consoles print nothing while the object lives; the consoles set before come back afterwards.
#pragma once

#include "Files/Base/Console.h"

class SilentConsoles {
public:
    SilentConsoles() : m_main(g_MainConsole.Get()), m_debug(g_DebugConsole.Get()) {
        g_MainConsole.Set(&m_silent);
        g_DebugConsole.Set(&m_silent);
    }
    ~SilentConsoles() {
        g_MainConsole.Set(m_main);
        g_DebugConsole.Set(m_debug);
    }
    SilentConsoles(const SilentConsoles&) = delete;
    SilentConsoles& operator=(const SilentConsoles&) = delete;

private:
    DummyConsole m_silent;
    tagIConsole* m_main;
    tagIConsole* m_debug;
};
