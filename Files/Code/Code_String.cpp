/*
 * Creates the string records that script values point to, either owning a fresh copy of the text
 * or referring to static text, and hands out plain copies from the same memory manager. Each
 * record starts with one reference, that of the value being filled.
 */
#include "Files/Code/Code_String.h"

#include <cstring>
#include <new>

#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

namespace {
RefString* NewRecord(const char* text, int32_t length) {
    return new (QX_MALLOC(sizeof(RefString))) RefString{text, 1, length};
}
} // namespace

void QxCreateString(RValue* value, const char* text) {
    char* copy = nullptr;
    int32_t length = 0;
    if (text != nullptr) {
        size_t n = strlen(text);
        copy = static_cast<char*>(QX_MALLOC(n + 1));
        memcpy(copy, text, n + 1);
        length = int32_t(n);
    }
    value->pRefString = NewRecord(copy, length);
    value->flags = 0;
    value->kind = VALUE_STRING;
}

void RValue_SetStringConst(RValue* value, const char* text) {
    // The literal mark shares the field with the length: a three-character literal stores 3 with
    // bit 31 set.
    int32_t length = text != nullptr ? int32_t(strlen(text)) | REFSTRING_LITERAL : 0;
    value->pRefString = NewRecord(text, length);
    value->flags = 0;
    value->kind = VALUE_STRING;
}

char* QxStrDup(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = strlen(text);
    char* copy = static_cast<char*>(QX_MALLOC(n + 1));
    memcpy(copy, text, n + 1);
    return copy;
}

void QxFree(void* p) {
    MemoryManager::Free(p);
}
