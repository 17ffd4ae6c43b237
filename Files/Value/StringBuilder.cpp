/*
 * Builds text in a heap block that grows as pieces are appended. Each append works out the bytes
 * it needs, moves the text to a larger block when room is short, then writes at m_length and ends
 * with a NUL that m_length does not count. Script values are first rendered into a ToTextBuffer
 * and copied from there. The first append that succeeds allocates the block, even for an empty
 * text.
 */
#include "Files/Value/StringBuilder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Value/Allocation.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

StringBuilder::~StringBuilder() {
    QX_FREE(m_pBytes);
}

// m_cursor is initialized from m_start, which works because m_start is declared first in the
// struct. The capacity must be at least 1 to hold the NUL.
ToTextBuffer::ToTextBuffer(int32_t capacity)
    : m_start(static_cast<char*>(QX_MALLOC(uint64_t(capacity)))), m_cursor(m_start), m_capacity(capacity) {
    m_start[0] = '\0';
}

ToTextBuffer::~ToTextBuffer() {
    QX_FREE(m_start);
}

void ToTextBuffer::Append(const RValue* value) {
    // Rendering may replace the block, so m_start and the length must be read after this call, not
    // before.
    RValue_ToText(m_cursor, m_start, m_capacity, value);
}

void StringBuilder_AppendText(StringBuilder* builder, const char* text) {
    if (text == nullptr) return;
    const int64_t n = int64_t(strlen(text));
    const int64_t capacity = builder->m_capacity;
    const int64_t length = builder->m_length;
    // An exact fit grows too: capacity 10, length 4 and 5 new bytes give 5 <= 5. With capacity 0
    // the left side is -1, so the first append always allocates. text must not point into the
    // builder's own bytes, since growth frees them before the copy.
    if (capacity - 1 - length <= n) {
        int64_t grown = capacity == 0 ? n * 3 / 2 + 1 : capacity * 3 / 2;
        // With capacity 16, length 10 and 20 new bytes, 1.5 times the capacity is only 24, so 15 +
        // 20 + 1 = 36 is taken.
        if (grown < length * 3 / 2 + n + 1) grown = length * 3 / 2 + n + 1;
        char* bytes = static_cast<char*>(QX_MALLOC(uint64_t(grown)));
        if (builder->m_pBytes != nullptr) memcpy(bytes, builder->m_pBytes, size_t(length));
        QX_FREE(builder->m_pBytes);
        builder->m_pBytes = bytes;
        builder->m_capacity = int32_t(grown);
    }
    memcpy(builder->m_pBytes + length, text, size_t(n) + 1);
    builder->m_length = int32_t(length + n);
}

void StringBuilder_AppendRValue(StringBuilder* builder, const RValue* value) {
    ToTextBuffer text(256);
    text.Append(value);

    // Here n includes the NUL, unlike in StringBuilder_AppendText, which is why the length below
    // drops one again.
    int64_t n = int64_t(text.Length()) + 1;
    int64_t capacity = builder->m_capacity;
    int64_t length = builder->m_length;
    if (capacity - 1 - length < n) {
        int64_t grown = capacity == 0 ? n * 3 / 2 : capacity * 3 / 2;
        // With capacity 6, length 3 and n 10, 1.5 times the capacity gives 9, less than the 13
        // needed, so the block becomes 19 bytes.
        if (grown < length + n) grown = (length + n) * 3 / 2;
        char* bytes = static_cast<char*>(QX_MALLOC(uint64_t(grown)));
        if (builder->m_pBytes != nullptr) memcpy(bytes, builder->m_pBytes, size_t(capacity));
        QX_FREE(builder->m_pBytes);
        builder->m_pBytes = bytes;
        builder->m_capacity = int32_t(grown);
    }
    memcpy(builder->m_pBytes + length, text.m_start, size_t(n));
    builder->m_length = int32_t(length + n - 1);
}

int32_t StringBuilder_AppendFormat(StringBuilder* builder, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second formatting pass needs its own copy.
    va_copy(again, args);
    const int64_t length = builder->m_length;
    const int64_t room = int64_t(builder->m_capacity) - length;
    // Tries the free space first; either way vsnprintf returns the full length wanted, without the
    // NUL.
    int needed = room > 0 ? vsnprintf(builder->m_pBytes + length, size_t(room), format, args)
                          : vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed < 0 || length + needed + 1 > INT32_MAX) {
        // Cuts off whatever the first pass wrote, restoring the old text.
        if (builder->m_pBytes != nullptr) builder->m_pBytes[length] = '\0';
        va_end(again);
        return builder->m_length;
    }
    // Equality means there is no place for the NUL: with room 12, 11 characters fit and 12 make it
    // grow.
    if (needed >= room) {
        // Grow to 1.5 times the larger of the capacity and what is needed, never below 32.
        int64_t want = length + needed + 1;
        int64_t grown = (builder->m_capacity > want ? builder->m_capacity : want) * 3 / 2;
        if (grown < 32) grown = 32;
        // Falls back to the exact size, already checked against INT32_MAX, so the capacity still
        // fits its int32 field.
        if (grown > INT32_MAX) grown = want;
        char* bytes = static_cast<char*>(QX_MALLOC(uint64_t(grown)));
        // Only the old text moves; the cut-off first attempt is left behind and formatted again in
        // full.
        if (builder->m_pBytes != nullptr) memcpy(bytes, builder->m_pBytes, size_t(length));
        QX_FREE(builder->m_pBytes);
        builder->m_pBytes = bytes;
        builder->m_capacity = int32_t(grown);
        vsnprintf(builder->m_pBytes + length, size_t(grown - length), format, again);
    }
    va_end(again);
    builder->m_length = int32_t(length + needed);
    return builder->m_length;
}

void StringBuilder_AppendInt(StringBuilder* builder, int32_t n) {
    char text[kIntToStringRadixBufferSize];
    IntToStringRadix(n, text, 10);
    const int64_t k = int64_t(strlen(text));
    const int64_t capacity = builder->m_capacity;
    const int64_t length = builder->m_length;
    if (capacity - 1 - length <= k) {
        // An empty builder given "123" gets (3 + 1) * 3 / 2 = 6 bytes.
        int64_t grown = (capacity != 0 ? capacity : k + 1) * 3 / 2;
        if (grown < length + k + 1) grown = (length + k + 1) * 3 / 2;
        char* bytes = static_cast<char*>(QxAlloc(uint64_t(grown)));
        if (builder->m_pBytes != nullptr) memcpy(bytes, builder->m_pBytes, size_t(capacity));
        QxFree(builder->m_pBytes);
        builder->m_pBytes = bytes;
        builder->m_capacity = int32_t(grown);
    }
    // The extra byte carries the NUL over from text.
    memcpy(builder->m_pBytes + length, text, size_t(k) + 1);
    builder->m_length = int32_t(length + k);
}
