// A stand-in for the runner's message, question, text-input and login dialogs, installed through
// their hook table (g_InputQueryDialogCalls): it records each dialog shown and lets the test answer
// it as a person would, either at once inside the call (modal dialogs) or later (queued ones), so that
// no window or person is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/PlatformDialogs.h"

enum class TestDialogKind { kMessage, kQuestion, kInputString, kLogin };

struct TestDialogShown {
    TestDialogKind kind;
    std::string title;
    std::string text;        // the message or prompt; a login's default user name
    std::string defaultText; // the edit buffer as shown: the default answer, or a login's password
    bool modal;
};

// Puts the stand-in in place of the real dialogs, nothing recorded, and no modal answer set: a modal
// dialog then never calls back (as without a display).
void TestDialogs_Install();
// Puts the real dialogs back and forgets the open dialog.
void TestDialogs_Remove();
// The answer every later modal dialog gives inside its call: result, and for a text input the text it
// leaves in the buffer.
void TestDialogs_SetModalAnswer(int32_t result, const std::string& text = "");
// What was shown, oldest first.
const std::vector<TestDialogShown>& TestDialogs_Shown();
// Whether a queued dialog is open and waiting for its answer.
bool TestDialogs_Open();
// Answers the open queued dialog: the text (and for a login the password) goes into its buffers as
// the user typed it, then its callback runs with result. False when none is open.
bool TestDialogs_Answer(int32_t result, const std::string& text = "", const std::string& password = "");
// The login's password buffer as the dialog saw it after the answer's callback: its bytes up to the
// capacity, for checking that it was wiped.
std::string TestDialogs_LoginPasswordBytes();
std::string TestDialogs_LoginUserBytes();

// The Dialog events (Async, subtype 63) that reach instances while the recorder is in place: each
// event's async_load keys as text ("<missing>" when absent; numbers as %g), its key count, and how many
// dialogs had been shown when it ran.
struct TestDialogEvent {
    int32_t subtype;
    int32_t keys;
    std::string id, result, value, status, username, password;
    size_t shownBefore;
};
// Records the Async events in place of the instance event pass (and without the room's sequences);
// Remove puts both back.
void TestDialogEvents_Install();
void TestDialogEvents_Remove();
const std::vector<TestDialogEvent>& TestDialogEvents();
// One asynchronous pump, as the frame runs it (Http_ProcessCompleted).
void TestDialogs_Pump();
