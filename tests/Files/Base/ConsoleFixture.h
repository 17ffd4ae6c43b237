// Puts the console settings (log-file options, debug console, hooks, caption) back as they were
// after each test, and gives each test its own temporary directory.
#pragma once

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Option/OutputOptions.h"
#include "Platform/MemoryManager.h"
#include "support/TempDir.h"

// Parks the global console settings in members and starts each test with no output file set, so
// tests can change them freely. The platform output calls are not covered; a test that replaces
// them must restore them itself.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_outputSet = g_OutputFileSet;
        m_outputName = g_pOutputFileName;
        m_debugSet = g_DebugOutputFileSet;
        m_debugName = g_pDebugOutputFileName;
        m_debugConsole = g_DebugConsole.Get();
        m_hook = Console_GetOutputHook();
        g_OutputFileSet = false;
        g_pOutputFileName = nullptr;
        g_DebugOutputFileSet = false;
        g_pDebugOutputFileName = nullptr;
    }
    void TearDown() override {
        // A name set during the test is freed here, before the saved pointer overwrites the last
        // reference to it. The comparison keeps the saved name from being freed, since it is about
        // to go back into use.
        if (g_pOutputFileName && g_pOutputFileName != m_outputName) MemoryManager::Free(g_pOutputFileName);
        if (g_pDebugOutputFileName && g_pDebugOutputFileName != m_debugName)
            MemoryManager::Free(g_pDebugOutputFileName);
        g_OutputFileSet = m_outputSet;
        g_pOutputFileName = m_outputName;
        g_DebugOutputFileSet = m_debugSet;
        g_pDebugOutputFileName = m_debugName;
        g_DebugConsole.Set(m_debugConsole);
        Console_SetOutputHook(m_hook);
        // The dialog is not saved beforehand, so it is cleared rather than restored.
        ShowMessage_SetDialog(nullptr);
    }

    TempDir m_dir;

private:
    bool m_outputSet = false;
    char* m_outputName = nullptr;
    bool m_debugSet = false;
    char* m_debugName = nullptr;
    tagIConsole* m_debugConsole = nullptr;
    ConsoleOutputHook m_hook = nullptr;
};
