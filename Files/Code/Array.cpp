/*
 * Holds two array settings and the string repetition routine. String_Repeat takes the number of
 * copies from its first argument and then overwrites that same value with the resulting string.
 */
#include "Files/Code/Array.h"

#include <cstring>
#include <new>

#include "Files/Code/Code_Main.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Platform/MemoryManager.h"

bool ArrayCopyOnWrite = true;
int64_t CurrentArrayOwner = 0;

void String_Repeat(RValue* count, const RValue* string) {
    int32_t n = RValue_ToInt32(count);
    const char* text = nullptr;
    int64_t length = 0;
    if ((string->kind & KIND_MASK) == VALUE_STRING && string->pRefString != nullptr &&
        string->pRefString->m_text != nullptr) {
        text = string->pRefString->m_text;
        length = string->pRefString->Length();
    }
    // The size is computed in 64 bits: count x length overflows 32 bits long before memory runs out.
    int64_t total = n > 0 ? int64_t(n) * length : 0;
    // The limit leaves room for the terminator and keeps the length within the int32 that
    // RefString is given.
    char* bytes = total < 0x7FFFFFFF ? static_cast<char*>(QxAlloc(uint64_t(total) + 1)) : nullptr;
    if (bytes == nullptr) {
        QxError("unable to allocate a string of %lld bytes", static_cast<long long>(total));
        return;
    }
    // With a length of 0 the total is 0 too, so the loop never runs with a zero step or a null
    // text.
    for (int64_t i = 0; i < total; i += length) memcpy(bytes + i, text, size_t(length));
    bytes[total] = '\0';
    // Destroyed only after the copy, since the source text may belong to this very value.
    RValue_Destroy(count);
    int32_t flags = count->flags;
    count->pRefString = new (QX_MALLOC(sizeof(RefString))) RefString{bytes, 1, int32_t(total)};
    count->flags = flags;
    count->kind = VALUE_STRING;
}
