#include "Files/Debug/InputQuery_Async.h"

#include <vector>

#include "Files/Code/Code_String.h"

namespace {

std::vector<DialogRequest> s_queue;
int32_t s_nextId = 0;

int32_t Queue(int32_t kind, const char* text1, const char* text2) {
    const int32_t id = s_nextId++;
    s_queue.push_back(DialogRequest{id, kind, QxStrDup(text1 != nullptr ? text1 : ""),
                                    QxStrDup(text2 != nullptr ? text2 : "")});
    return id;
}

} // namespace

int32_t Dialog_GetLoginAsync(const char* userName, const char* password) {
    return Queue(DIALOG_REQ_LOGIN, userName, password);
}

const DialogRequest* InputQuery_FindRequest(int32_t id) {
    for (const DialogRequest& r : s_queue)
        if (r.id == id) return &r;
    return nullptr;
}

int32_t InputQuery_PendingCount() {
    return int32_t(s_queue.size());
}

void InputQuery_Reset() {
    for (DialogRequest& r : s_queue) {
        QxFree(r.text1);
        QxFree(r.text2);
    }
    s_queue.clear();
    s_nextId = 0;
}
