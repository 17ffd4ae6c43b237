/*
 * Formats typed messages into heap copies kept in arrival order in a growing array, where they are
 * read by index without being removed and stay until all are cleared at once.
 */
#include "Files/Debug/DebugMessages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/cArray.h"

namespace {

struct DebugMessage {
    int32_t type;
    char* text; // owned
};

DebugMessage* g_messages = nullptr;
int32_t g_count = 0;
int32_t g_capacity = 0;
bool g_overflowed = false;

} // namespace

void Debug_QueueMessage(int32_t type, const char* format, ...) {
    if (g_count >= kDebugMessageLimit) {
        g_overflowed = true;
        return;
    }
    // Room is secured before the text is allocated, so a failed grow drops the message and leaves
    // nothing to free; the overflow flag marks only the limit.
    if (g_count == g_capacity && !cArray_Grow(g_messages, g_capacity, 16)) return;
    char buffer[kDebugMessageBytes];
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (written < 0) buffer[0] = '\0';
    const size_t length = strlen(buffer);
    char* text = static_cast<char*>(QX_MALLOC(length + 1));
    memcpy(text, buffer, length + 1);
    g_messages[g_count++] = DebugMessage{type, text};
}

int32_t Debug_MessageCount() {
    return g_count;
}

// The returned text still belongs to the queue and is valid until Debug_ClearMessages.
const char* Debug_MessageAt(int32_t i, int32_t* type) {
    if (i < 0 || i >= g_count) return nullptr;
    if (type != nullptr) *type = g_messages[i].type;
    return g_messages[i].text;
}

bool Debug_MessagesOverflowed() {
    return g_overflowed;
}

void Debug_ClearMessages() {
    for (int32_t i = 0; i < g_count; ++i) QX_FREE(g_messages[i].text);
    QX_FREE(g_messages);
    g_messages = nullptr;
    g_count = 0;
    g_capacity = 0;
    g_overflowed = false;
}
