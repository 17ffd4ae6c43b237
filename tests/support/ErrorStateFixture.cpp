/*
 * Saves the error path's global state before each test, sets known values, and writes the saved
 * ones back afterwards. The variable name map is the exception: it is saved but left in place, and
 * tests switch it through LoadedGame. The recording dialog is installed last in SetUp and removed
 * last in TearDown.
 */
#include "support/ErrorStateFixture.h"

#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RunnerState.h"
#include "Files/Code/VM.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Code/RunnerState.h"
#include "support/ErrorDialogFake.h"

void ErrorStateFixture::SetUp() {
    m_suppressed = g_ErrorsSuppressed;
    m_raised = g_ErrorRaised;
    m_aborting = g_ErrorAborting;
    m_occurred = g_ErrorOccurred;
    m_headless = g_bHeadless;
    m_dialogs = g_bAllowErrorDialog;
    m_everyFatal = g_OptionEveryErrorFatal;
    m_pendingRoom = PendingRoom;
    m_context = g_EventContext;
    m_exec = g_CurrentVMExec;
    m_stackHead = g_ppStackTraceHead;
    m_nameMap = g_VariableNameMap;
    m_quitAudio = g_ErrorCalls.quitAudio;

    // From here on nothing is suppressed, raised or pending, so a test sees only the errors it
    // causes itself.
    g_ErrorsSuppressed = false;
    g_ErrorRaised = false;
    g_ErrorAborting = false;
    g_ErrorOccurred = false;
    g_bHeadless = true;
    g_bAllowErrorDialog = true;
    g_OptionEveryErrorFatal = false;
    PendingRoom = ROOM_PENDING_NONE;
    g_EventContext = {0, 0, 0, -1, -1};
    g_ErrorCalls.quitAudio = nullptr;
    g_CurrentVMExec = nullptr;
    g_ppStackTraceHead = nullptr;
    TestErrorDialog_Install();
}

void ErrorStateFixture::TearDown() {
    g_ErrorsSuppressed = m_suppressed;
    g_ErrorRaised = m_raised;
    g_ErrorAborting = m_aborting;
    g_ErrorOccurred = m_occurred;
    g_bHeadless = m_headless;
    g_bAllowErrorDialog = m_dialogs;
    g_OptionEveryErrorFatal = m_everyFatal;
    PendingRoom = m_pendingRoom;
    g_EventContext = m_context;
    g_CurrentVMExec = m_exec;
    g_ppStackTraceHead = m_stackHead;
    g_VariableNameMap = m_nameMap;
    g_ErrorCalls.quitAudio = m_quitAudio;
    TestErrorDialog_Remove();
}

void ErrorStateFixture::LoadedGame(bool loaded) {
    // Only the pointer is switched; the map itself stays intact, so passing true brings the saved
    // one back.
    g_VariableNameMap = loaded ? m_nameMap : nullptr;
}

// Call this after loading and while the map is in place. After LoadedGame(false) it would save
// null, and TearDown would then leave the process without a map.
void ErrorStateFixture::KeepNameMap() {
    m_nameMap = g_VariableNameMap;
}

std::string ErrorStateFixture::LastErrorText() {
    return g_ErrorLast != nullptr && g_ErrorLast->m_text != nullptr ? g_ErrorLast->m_text : "";
}
