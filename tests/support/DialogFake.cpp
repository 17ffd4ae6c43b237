/*
 * Replaces the dialog hooks with functions that note each call and answer from values the test has
 * set. Modal dialogs are answered inside the call; queued ones and logins are parked in s_open
 * until TestDialogs_Answer fills their buffers and runs the callback. A second recorder takes the
 * place of the asynchronous event pass and copies the load map's keys while the event runs. All of
 * this state is static, so the install functions start by clearing what an earlier test recorded.
 */
#include "support/DialogFake.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Debug/InputQuery.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/AsyncMapReads.h"
#include "support/RegisteredBuiltins.h"

namespace {

std::vector<TestDialogShown> s_shown;
bool s_modalSet = false;
int32_t s_modalResult = 0;
std::string s_modalText;

// What is needed to answer a queued dialog later. The buffers belong to the caller and must
// outlive the wait.
struct OpenDialog {
    bool open = false;
    X11DialogCallback callback = nullptr;
    char* buffer = nullptr;
    size_t capacity = 0;
    char* password = nullptr;
    size_t passwordCapacity = 0;
};
OpenDialog s_open;
// Kept apart from s_open, which is cleared on answering, so that the login's buffers can still be
// inspected afterwards.
char* s_loginUser = nullptr;
size_t s_loginUserCapacity = 0;
char* s_loginPassword = nullptr;
size_t s_loginPasswordCapacity = 0;

void Fill(char* buffer, size_t capacity, const std::string& text) {
    if (buffer == nullptr || capacity == 0) return;
    // Cuts the text to leave room for the NUL: with capacity 4, "hello" becomes "hel". A dialog
    // without a buffer passes null and is skipped above.
    const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void Show(TestDialogKind kind, const char* title, const char* text, char* buffer, size_t capacity,
          X11DialogCallback callback, bool modal) {
    // Recorded before any answer is written, so the default text is what the buffer held on
    // opening.
    s_shown.push_back({kind, title != nullptr ? title : "", text != nullptr ? text : "",
                       buffer != nullptr ? buffer : "", modal});
    if (modal) {
        if (!s_modalSet) return;
        // The text goes in before the callback runs, so the callback can read it.
        if (kind == TestDialogKind::kInputString) Fill(buffer, capacity, s_modalText);
        if (callback != nullptr) callback(s_modalResult);
        return;
    }
    // There is one slot: a queued dialog shown while another is open takes its place, and the
    // earlier callback is no longer reachable.
    s_open = OpenDialog{true, callback, buffer, capacity, nullptr, 0};
}

void FakeMessage(const char* title, const char* text, X11DialogCallback callback, bool modal) {
    Show(TestDialogKind::kMessage, title, text, nullptr, 0, callback, modal);
}

void FakeQuestion(const char* title, const char* text, X11DialogCallback callback, bool modal) {
    Show(TestDialogKind::kQuestion, title, text, nullptr, 0, callback, modal);
}

void FakeInputString(const char* title, const char* prompt, char* buffer, size_t capacity,
                     X11DialogCallback callback, bool modal) {
    Show(TestDialogKind::kInputString, title, prompt, buffer, capacity, callback, modal);
}

void FakeLogin(char* user, size_t userCapacity, char* password, size_t passwordCapacity,
               X11DialogCallback callback) {
    s_shown.push_back({TestDialogKind::kLogin, "", user, password, false});
    s_open = OpenDialog{true, callback, user, userCapacity, password, passwordCapacity};
    s_loginUser = user;
    s_loginUserCapacity = userCapacity;
    s_loginPassword = password;
    s_loginPasswordCapacity = passwordCapacity;
}

std::vector<TestDialogEvent> s_events;
IOEventCalls s_savedEventCalls;

std::string KeyText(int32_t map, const char* key) {
    const std::string text = DsMapText(map, key);
    // Text that starts with "<kind" is taken as a sign of a value that is not a string, which is
    // then read as a number. If that gives NaN, the marker text itself is returned.
    if (text.rfind("<kind", 0) != 0) return text;
    const double value = DsMapReal(map, key);
    if (std::isnan(value)) return text;
    char number[32];
    // %g keeps six significant digits: 63 gives "63" and 0.5 gives "0.5", but 1234567 gives
    // "1.23457e+06".
    snprintf(number, sizeof number, "%g", value);
    return number;
}

void RecordEvent(int64_t, int32_t, int32_t subtype) {
    const int32_t map = g_AsyncLoadMap;
    // Stays -1 when the map does not exist, which tells that case from an empty map with 0 keys.
    int32_t keys = -1;
    {
        // The lock covers the lookup and the count, and is released before the KeyText calls read
        // the map.
        DsMutexLock lock;
        if (CDS_Map* m = DsMap_Get(map)) keys = AsyncMapKeyCount(m);
    }
    s_events.push_back({subtype, keys, KeyText(map, "id"), KeyText(map, "result"), KeyText(map, "value"),
                        KeyText(map, "status"), KeyText(map, "username"), KeyText(map, "password"),
                        s_shown.size()});
}

} // namespace

void TestDialogEvents_Install() {
    s_events.clear();
    // One saved copy is held, so installs must not nest: a second one would save the recorder
    // itself, and Remove would then put that back.
    s_savedEventCalls = g_IOEventCalls;
    g_IOEventCalls.raiseEventInPass = &RecordEvent;
    g_AsyncCalls.sequenceRoomEvent = nullptr;
}

void TestDialogEvents_Remove() {
    g_IOEventCalls = s_savedEventCalls;
    AsyncCalls_Reset();
}

const std::vector<TestDialogEvent>& TestDialogEvents() {
    return s_events;
}

void TestDialogs_Pump() {
    Http_ProcessCompleted();
}

void TestDialogs_Install() {
    s_shown.clear();
    // Withdraws an answer set by an earlier test; the result and text it left are not used while
    // this is false.
    s_modalSet = false;
    s_open = OpenDialog{};
    s_loginUser = s_loginPassword = nullptr;
    g_InputQueryDialogCalls = {&FakeMessage, &FakeQuestion, &FakeInputString, &FakeLogin};
}

void TestDialogs_Remove() {
    s_open = OpenDialog{};
    InputQueryDialogCalls_Reset();
}

void TestDialogs_SetModalAnswer(int32_t result, const std::string& text) {
    s_modalSet = true;
    s_modalResult = result;
    s_modalText = text;
}

const std::vector<TestDialogShown>& TestDialogs_Shown() {
    return s_shown;
}

bool TestDialogs_Open() {
    return s_open.open;
}

bool TestDialogs_Answer(int32_t result, const std::string& text, const std::string& password) {
    if (!s_open.open) return false;
    // The slot is copied and emptied before the callback runs, because the callback may show the
    // next dialog. Clearing it afterwards would lose that new one.
    const OpenDialog dialog = s_open;
    s_open = OpenDialog{};
    Fill(dialog.buffer, dialog.capacity, text);
    // Does nothing except for a login, since other dialogs leave the password pointer null.
    Fill(dialog.password, dialog.passwordCapacity, password);
    if (dialog.callback != nullptr) dialog.callback(result);
    return true;
}

std::string TestDialogs_LoginPasswordBytes() {
    // The explicit length keeps NUL bytes, so the result is as long as the capacity and shows
    // anything left behind the first NUL. The login's buffer must still exist when this is called.
    return s_loginPassword != nullptr ? std::string(s_loginPassword, s_loginPasswordCapacity) : "";
}

std::string TestDialogs_LoginUserBytes() {
    return s_loginUser != nullptr ? std::string(s_loginUser, s_loginUserCapacity) : "";
}
