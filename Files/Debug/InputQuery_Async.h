// The asynchronous dialog requests. Each show_*_async, get_*_async or get_login_async call makes one
// DIALOG_REQ_CONTEXT, an asynchronous request on the one request list (Files/IO/AsyncRequest.h), and
// queues it: only one dialog is on screen at a time, always the oldest queued request. When that
// dialog closes its answer completes the request under "HttpMutex"; the pump then builds the Dialog
// event's map (subtype 63), runs the event, and only after it shows the next queued dialog.
//
// A request whose dialog never closes (no display) stays on the list until shutdown frees it with the
// others (Async_FreeAll). A login's password never outlives its event: the answer buffers and the
// request's copies are wiped (explicit_bzero) once the map is built, and before any of them is freed.
//
// Main thread, except InputQuery_Complete and InputQuery_CompleteLogin, which any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/IO/AsyncRequest.h"

// Request kinds.
constexpr int32_t DIALOG_REQ_STRING = 0;
constexpr int32_t DIALOG_REQ_QUESTION = 1;
constexpr int32_t DIALOG_REQ_MESSAGE = 2;
constexpr int32_t DIALOG_REQ_LOGIN = 3;

// The text being edited (and every answer text): defaults longer than this are cut, last byte 0.
constexpr size_t kDialogAnswerBytes = 8194;
// The login password being edited; a login's defaults are each cut to one byte less.
constexpr size_t kDialogPasswordBytes = 1025;
// A login answer "user#password" is at most this long: the password is cut to what fits.
constexpr size_t kDialogLoginTextMax = 1023;

class DIALOG_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    // Links the request into the request list (taking the next shared request id) with copies of the
    // texts (null stays null) and pushes it onto the dialog queue. It is not shown yet.
    DIALOG_REQ_CONTEXT(int32_t kind, const char* text1, const char* text2, const char* text3);
    // Leaves the dialog queue, then wipes and frees the three texts and the answer in data.
    ~DIALOG_REQ_CONTEXT() override;

    DIALOG_REQ_CONTEXT* queueNext = nullptr; // toward older requests
    char* text1;                             // owned: the caption, or a login's default user name
    char* text2;                             // owned: the message, or a login's default password
    char* text3;                             // owned: a string query's default answer
    int32_t kind;
    bool delivered = false; // its Dialog event ran; the next dialog may show
};

// Queues a request of that kind and shows it at once when no other dialog is queued; returns its id.
int32_t InputQuery_Queue(int32_t kind, const char* text1, const char* text2, const char* text3);
// Shows the oldest queued request's dialog (the dialog hooks of InputQuery.h); nothing when none is
// queued.
void InputQuery_ShowNext();
// A dialog's answer, under "HttpMutex": the dialog request with this id (none: nothing) becomes
// complete with the value as its result (httpStatus) and a copy of the text (null reads as "") as its
// data, length + 1 bytes (dataSize and received).
void InputQuery_Complete(int32_t id, int32_t value, const char* text);
// A login's answer: as InputQuery_Complete, with n the user name's length (0 to the text's length).
// When n > 0 the copy is split after the user name (the "#" there becomes 0) and the result is n + 1.
void InputQuery_CompleteLogin(int32_t id, int32_t n, const char* text);

// The queued dialog request with this id, or null. Read it under "HttpMutex".
const DIALOG_REQ_CONTEXT* InputQuery_FindRequest(int32_t id);
// Dialog requests queued and not yet delivered.
int32_t InputQuery_PendingCount();
// The id of the dialog last shown; -1 before any.
int32_t InputQuery_ShownId();

// The answer buffers the dialogs edit in place, shared by the modal and the queued dialogs (one dialog
// is shown at a time): the text being edited, and a login's password.
extern char g_DialogAnswer[kDialogAnswerBytes];
extern char g_DialogPassword[kDialogPasswordBytes];
// Copies text (null reads as "") into buffer, cut to capacity - 1 bytes, and terminates it.
void InputQuery_LoadBuffer(char* buffer, size_t capacity, const char* text);
