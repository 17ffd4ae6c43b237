// The asynchronous dialog requests: each get_*_async call queues one request and gets its id at once;
// the dialogs are shown one at a time and answer through asynchronous dialog events. So far requests
// are queued and kept; showing them and delivering the answers comes with the dialog events.
// Main thread only.
#pragma once

#include <cstdint>

// Request kinds.
constexpr int32_t DIALOG_REQ_STRING = 0;
constexpr int32_t DIALOG_REQ_QUESTION = 1;
constexpr int32_t DIALOG_REQ_MESSAGE = 2;
constexpr int32_t DIALOG_REQ_LOGIN = 3;

struct DialogRequest {
    int32_t id;
    int32_t kind;
    char* text1; // owned: the caption, or the default user name of a login
    char* text2; // owned: the message text, or the default password of a login
};

// Queues a login dialog with copies of the default user name and password (null reads as "") and
// returns its request id; ids count up from 0.
int32_t Dialog_GetLoginAsync(const char* userName, const char* password);
// The queued request with that id, or null.
const DialogRequest* InputQuery_FindRequest(int32_t id);
// Requests waiting to be shown.
int32_t InputQuery_PendingCount();
// Drops every queued request; ids start again from 0.
void InputQuery_Reset();
