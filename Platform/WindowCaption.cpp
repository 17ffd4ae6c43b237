/*
 * Holds one heap copy of the caption; a pointer to it lasts only until the next
 * Window_KeepCaption.
 */
#include "Platform/WindowCaption.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace {
char* s_caption = nullptr;
}

void Window_KeepCaption(const char* text) {
    if (text == nullptr) text = "";
    size_t len = std::strlen(text);
    char* copy = static_cast<char*>(QX_MALLOC(len + 1));
    std::memcpy(copy, text, len + 1);
    char* old = s_caption;
    s_caption = copy;
    // Freed last, because text may point into the old caption.
    if (old != nullptr) QX_FREE(old);
}

const char* Window_GetCaption() {
    return s_caption != nullptr ? s_caption : "";
}
