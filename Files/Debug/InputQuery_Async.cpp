/*
 * Shows queued dialogs one at a time and turns their answers into Dialog events.
 * InputQuery_ShowNext loads the shared buffers and shows the oldest request; the dialog's callback
 * passes the answer to Complete, which stores it in the request and marks it complete. DialogEvent
 * then builds the event's map, and DialogDone unlinks the request and shows the next one. The
 * callbacks carry no id, so s_shownId ties an answer to its request, which works only while one
 * queued dialog is open at a time.
 */
#include "Files/Debug/InputQuery_Async.h"

#include <cstdlib>
#include <cstring>

#include "Files/Debug/InputQuery.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"

namespace {

// The dialog queue: newest first, so the dialog on screen is always the last element.
DIALOG_REQ_CONTEXT* s_queueHead = nullptr;
// The request whose dialog was shown last.
int32_t s_shownId = -1;

const char* Text(const char* text) {
    return text != nullptr ? text : "";
}

// Wipes a text the request owns before it goes back to the memory manager: it may hold a password.
void WipeAndFree(char*& text) {
    if (text == nullptr) return;
    // explicit_bzero rather than memset: a compiler may drop a plain clear of memory that is about
    // to be freed. The length comes from strlen, so the text must still be terminated here.
    explicit_bzero(text, strlen(text));
    QxFree(text);
    text = nullptr;
}

// Walks the links rather than the requests, so the head needs no special case. A request that is
// no longer queued changes nothing, which lets both DialogDone and the destructor call this.
void Unlink(DIALOG_REQ_CONTEXT* request) {
    for (DIALOG_REQ_CONTEXT** link = &s_queueHead; *link != nullptr; link = &(*link)->queueNext) {
        if (*link == request) {
            *link = request->queueNext;
            request->queueNext = nullptr;
            return;
        }
    }
}

DIALOG_REQ_CONTEXT* Oldest() {
    DIALOG_REQ_CONTEXT* request = s_queueHead;
    while (request != nullptr && request->queueNext != nullptr) request = request->queueNext;
    return request;
}

// ---- The dialogs' answers ----

void StringClosed(int32_t ok) {
    g_DialogAnswer[sizeof g_DialogAnswer - 1] = '\0';
    // Cancel discards whatever was typed, so the event's result is "" and its value 0.
    if (ok == 0) g_DialogAnswer[0] = '\0';
    InputQuery_Complete(s_shownId, ok, g_DialogAnswer);
}

void QuestionClosed(int32_t yes) {
    // The texts are chosen for DialogEvent, which derives the value with atof: "1" gives 1 and ""
    // gives 0.
    InputQuery_Complete(s_shownId, yes, yes != 0 ? "1" : "");
}

void MessageClosed(int32_t result) {
    if (result != 0) InputQuery_Complete(s_shownId, 1, "OK");
}

// Joins both fields into one text, because a request stores a single answer, and passes the user
// name's length along so that the text can be split again without searching for "#", which a name
// may itself contain.
void LoginClosed(int32_t ok) {
    char text[kDialogLoginTextMax + 1];
    size_t n = 0;
    if (ok != 0) {
        // "user#password" within kDialogLoginTextMax bytes: a long user name cuts the password (and
        // at worst the "#"), never the text.
        n = strnlen(g_DialogAnswer, kDialogLoginTextMax);
        memcpy(text, g_DialogAnswer, n);
        size_t length = n;
        if (length < kDialogLoginTextMax) {
            text[length++] = '#';
            const size_t password = strnlen(g_DialogPassword, kDialogLoginTextMax - length);
            memcpy(text + length, g_DialogPassword, password);
            length += password;
        }
        text[length] = '\0';
    } else {
        text[0] = '\0';
    }
    // The shared buffers are cleared before the request completes. From here the answer lives in
    // text, which is wiped in turn once Complete has made its own copy.
    explicit_bzero(g_DialogPassword, sizeof g_DialogPassword);
    explicit_bzero(g_DialogAnswer, sizeof g_DialogAnswer);
    InputQuery_CompleteLogin(s_shownId, int32_t(n), text);
    explicit_bzero(text, sizeof text);
}

// ---- Delivery (the pump, under "HttpMutex") ----

int32_t DialogEvent(HTTP_REQ_CONTEXT* base, void*, int32_t* map) {
    auto* request = static_cast<DIALOG_REQ_CONTEXT*>(base);
    const char* answer = request->data != nullptr ? request->data : "";
    const double id = double(request->id);
    const double status = double(request->httpStatus);
    switch (request->kind) {
    // Both kinds share one map: the text as the result, its number as the value, and the dialog's
    // answer as the status.
    case DIALOG_REQ_STRING:
    case DIALOG_REQ_QUESTION:
        *map = DsMap_CreateFromPairs(4, "id", id, nullptr, "result", 0.0, answer, "value", atof(answer),
                                     nullptr, "status", status, nullptr);
        break;
    case DIALOG_REQ_MESSAGE:
        *map = DsMap_CreateFromPairs(2, "id", id, nullptr, "status", 1.0, nullptr);
        break;
    default: {
        // Split by InputQuery_CompleteLogin: the user name, its terminator, then the password.
        const int32_t n = request->httpStatus > 0 ? request->httpStatus - 1 : 0;
        // For "ann" and "xy" the text is "ann#xy": n is 3 and received is 7, so the password
        // starts at byte 4. A name that filled the whole text leaves received at n + 1, and the
        // password reads as "".
        const bool split = n + 1 < request->received;
        char* user = request->data != nullptr ? request->data : nullptr;
        const char* password = split ? request->data + n + 1 : "";
        // With no user name (Cancel, or OK on an empty field) nothing was split: a leading "#" is the
        // separator.
        if (user != nullptr && n == 0 && user[0] == '#') {
            // An empty name with password "xy" arrives as "#xy" and is reported as "" and "xy",
            // with status 0.
            user[0] = '\0';
            password = user + 1;
        }
        *map = DsMap_CreateFromPairs(4, "id", id, nullptr, "username", 0.0, n > 0 ? Text(user) : "",
                                     "password", 0.0, password, "status", status, nullptr);
        // The map holds the only copy the script needs.
        if (request->data != nullptr) explicit_bzero(request->data, size_t(request->dataSize));
        // These are the defaults the login was opened with, a user name and a password. They
        // become null here, so the destructor passes over them.
        WipeAndFree(request->text1);
        WipeAndFree(request->text2);
        break;
    }
    }
    // Tells DialogDone that the event was built; without it, as at shutdown, no further dialog is
    // opened.
    request->delivered = true;
    return ASYNC_EVENT_DIALOG;
}

// Runs after the Dialog event (or at shutdown, without one): the next dialog shows only once this
// one's event has run.
void DialogDone(HTTP_REQ_CONTEXT* base) {
    auto* request = static_cast<DIALOG_REQ_CONTEXT*>(base);
    // Has to come before InputQuery_ShowNext, which picks the oldest request in the queue and
    // would otherwise show this same one again.
    Unlink(request);
    if (request->delivered) InputQuery_ShowNext();
}

// The HTTP list may hold requests of other types. Comparing onComplete with DialogEvent picks out
// the dialogs and is what makes the downcast valid.
DIALOG_REQ_CONTEXT* FindDialog(int32_t id) {
    for (HTTP_REQ_CONTEXT* request = HttpRequestList; request != nullptr; request = request->next)
        if (request->id == id && request->onComplete == &DialogEvent)
            return static_cast<DIALOG_REQ_CONTEXT*>(request);
    return nullptr;
}

// Stores a copy of the answer and marks the request complete, under the HTTP mutex. An id that
// names no dialog request is ignored, so an answer arriving after its request has gone does
// nothing. A split above 0 cuts the text in two at that byte.
void Complete(int32_t id, int32_t value, const char* text, int32_t split) {
    HttpMutexLock lock;
    DIALOG_REQ_CONTEXT* request = FindDialog(id);
    if (request == nullptr) return;
    const size_t length = strlen(Text(text));
    // An earlier answer may hold a password too, so it is wiped before its memory is released.
    if (request->data != nullptr) explicit_bzero(request->data, size_t(request->dataSize));
    QX_FREE(request->data);
    request->data = static_cast<char*>(QX_MALLOC(length + 1));
    memcpy(request->data, Text(text), length + 1);
    request->dataSize = int32_t(length + 1);
    request->received = int32_t(length + 1);
    request->httpStatus = value;
    // For "ann#xy" with split 3, the "#" becomes a terminator and the status 4. A split equal to
    // the length lands on the existing terminator, still inside the allocation.
    if (split > 0 && size_t(split) <= length) {
        request->data[split] = '\0';
        request->httpStatus = split + 1;
    }
    // Comes last, when the data, its sizes and the status value that DialogEvent reads are all in
    // place.
    request->SetStatus(HTTP_STATUS_COMPLETE);
}

} // namespace

// Passing DialogEvent as the completion function also marks the request as a dialog for
// FindDialog. The new request goes in at the head, which keeps the oldest at the tail, where
// Oldest looks.
DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(int32_t requestKind, const char* t1, const char* t2, const char* t3)
    : HTTP_REQ_CONTEXT(nullptr, 0, &DialogEvent, &DialogDone, nullptr, false), text1(QxStrDup(t1)),
      text2(QxStrDup(t2)), text3(QxStrDup(t3)), kind(requestKind) {
    queueNext = s_queueHead;
    s_queueHead = this;
}

DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT() {
    // Needed for a request destroyed without passing through DialogDone; the queue would otherwise
    // keep a dangling pointer.
    Unlink(this);
    WipeAndFree(text1);
    WipeAndFree(text2);
    WipeAndFree(text3);
    if (data != nullptr) explicit_bzero(data, size_t(dataSize));
}

int32_t InputQuery_Queue(int32_t kind, const char* text1, const char* text2, const char* text3) {
    // Read before the request is created, because its constructor links it into the queue and the
    // queue would then never look empty.
    const bool idle = s_queueHead == nullptr;
    auto* request = new DIALOG_REQ_CONTEXT(kind, text1, text2, text3);
    const int32_t id = request->id;
    if (idle) InputQuery_ShowNext(); // may answer at once, and the pump may then free the request
    return id;
}

void InputQuery_ShowNext() {
    DIALOG_REQ_CONTEXT* request = Oldest();
    if (request == nullptr) return;
    // Set before the dialog is shown, since a dialog may answer before its call returns and the
    // callback completes the request with this id.
    s_shownId = request->id;
    const InputQueryDialogCalls& calls = g_InputQueryDialogCalls;
    switch (request->kind) {
    case DIALOG_REQ_STRING:
        InputQuery_LoadBuffer(g_DialogAnswer, sizeof g_DialogAnswer, request->text3);
        calls.inputString(Text(request->text1), Text(request->text2), g_DialogAnswer, sizeof g_DialogAnswer,
                          &StringClosed, false);
        break;
    case DIALOG_REQ_QUESTION:
        calls.question(Text(request->text1), Text(request->text2), &QuestionClosed, false);
        break;
    case DIALOG_REQ_MESSAGE:
        calls.message(Text(request->text1), Text(request->text2), &MessageClosed, false);
        break;
    default:
        // The user name borrows the answer buffer but is held to kDialogPasswordBytes, the same
        // capacity that is given to the dialog below.
        InputQuery_LoadBuffer(g_DialogAnswer, kDialogPasswordBytes, request->text1);
        InputQuery_LoadBuffer(g_DialogPassword, sizeof g_DialogPassword, request->text2);
        calls.showLogin(g_DialogAnswer, kDialogPasswordBytes, g_DialogPassword, sizeof g_DialogPassword,
                        &LoginClosed);
        break;
    }
}

void InputQuery_Complete(int32_t id, int32_t value, const char* text) {
    Complete(id, value, text, 0);
}

// The length n serves as both status and split point. With n at 0 no split happens and the status
// stays 0.
void InputQuery_CompleteLogin(int32_t id, int32_t n, const char* text) {
    Complete(id, n, text, n);
}

const DIALOG_REQ_CONTEXT* InputQuery_FindRequest(int32_t id) {
    HttpMutexLock lock;
    return FindDialog(id);
}

// Includes the dialog on screen, and an answered one until DialogDone or its destructor unlinks
// it.
int32_t InputQuery_PendingCount() {
    int32_t count = 0;
    for (const DIALOG_REQ_CONTEXT* request = s_queueHead; request != nullptr; request = request->queueNext)
        ++count;
    return count;
}

// Stays at the last dialog's id after it closes; -1 means that none has been shown yet.
int32_t InputQuery_ShownId() {
    return s_shownId;
}
