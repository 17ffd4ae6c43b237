// Gives each test the options of a fresh process (no option strings, defaults everywhere, an empty
// parameter list, a silent debug console) and puts the console settings back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/OutputOptions.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Value/Code_String.h"

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_debugConsole = g_DebugConsole.Get();
        ResetAll();
    }
    void TearDown() override {
        ResetAll();
        g_DebugConsole.Set(m_debugConsole);
    }

    static void ResetAll() {
        Options_ResetPerPass();
        Options_FreePaths();
        Param_FreeAll();
        g_bScriptTrace = false;
        g_bAllowErrorDialog = true;
        g_bSteam = false;
        g_bIntelClear = false;
        g_bNetworkDebug = false;
        g_bHeadless = false;
        g_bWallpaper = false;
        g_SleepMargin = 10;
        g_ProfileDumpInterval = 0;
        for (char** name : {&g_pOutputFileName, &g_pDebugOutputFileName}) {
            QxFree(*name);
            *name = nullptr;
        }
        g_OutputFileSet = false;
        g_DebugOutputFileSet = false;
    }

private:
    tagIConsole* m_debugConsole = nullptr;
};
