// A fixture that gives each test the error path's process state fresh and puts it back afterwards:
// the error flags and last error text, the pending room, the event context, the running VM execution,
// the stack-trace chain, the headless, error-dialog and every-error-fatal switches, the fatal error's
// audio shutdown (none: no audio library runs in a test process, so it would only warn), and the variable
// tables (present: errors unwind; LoadedGame(false): errors are shown instead). The error dialog is
// the recording stand-in of support/ErrorDialogFake.h for the test's duration.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Files/Code/StackTrace.h"
#include "Platform/Hash.h"
#include "Files/Run/Run_Event.h"

struct VMExec;

class ErrorStateFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Before the variable chunk is loaded errors are shown and end the game; afterwards they unwind.
    void LoadedGame(bool loaded);
    // A test that loads a game replaces the variable name map: the new map is the one kept afterwards.
    void KeepNameMap();
    // The text of the last shown error, "" when none.
    static std::string LastErrorText();

private:
    bool m_suppressed, m_raised, m_aborting, m_occurred, m_headless, m_dialogs, m_everyFatal;
    int32_t m_pendingRoom;
    EventContext m_context;
    VMExec* m_exec;
    StackTraceRecord** m_stackHead;
    StrIntHashMap* m_nameMap;
    void (*m_quitAudio)();
};

// The same error state kept beside another fixture (a GL one, say): set up when made, put back when
// it goes.
class ErrorStateBeside : public ErrorStateFixture {
public:
    ErrorStateBeside() { SetUp(); }
    ~ErrorStateBeside() override { TearDown(); }
    ErrorStateBeside(const ErrorStateBeside&) = delete;
    ErrorStateBeside& operator=(const ErrorStateBeside&) = delete;
    void TestBody() override {}
};
