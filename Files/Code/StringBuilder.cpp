/*
 * Turns values into text in a temporary buffer and appends that to a growing byte array that stays
 * null-terminated.
 */
#include "Files/Code/StringBuilder.h"

#include <cstring>

#include "Files/Code/Conversions.h"
#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

StringBuilder::~StringBuilder() {
    QX_FREE(m_pBytes);
}

ToTextBuffer::ToTextBuffer(int32_t capacity)
    : m_start(static_cast<char*>(QX_MALLOC(uint64_t(capacity)))), m_cursor(m_start), m_capacity(capacity) {
    m_start[0] = '\0';
}

ToTextBuffer::~ToTextBuffer() {
    QX_FREE(m_start);
}

void ToTextBuffer::Append(const RValue* value) {
    RValue_ToText(m_cursor, m_start, m_capacity, value);
}

void StringBuilder_AppendRValue(StringBuilder* builder, const RValue* value) {
    ToTextBuffer text(256);
    text.Append(value);

    // Counts the terminator: "abc" gives 4.
    int64_t n = int64_t(text.Length()) + 1;
    int64_t capacity = builder->m_capacity;
    int64_t length = builder->m_length;
    if (capacity - 1 - length < n) {
        // Grows by half, or from the needed size if that is still too small. With capacity 0 and n
        // 4 it allocates 6 bytes.
        int64_t grown = capacity == 0 ? n * 3 / 2 : capacity * 3 / 2;
        if (grown < length + n) grown = (length + n) * 3 / 2;
        char* bytes = static_cast<char*>(QX_MALLOC(uint64_t(grown)));
        if (builder->m_pBytes != nullptr) memcpy(bytes, builder->m_pBytes, size_t(capacity));
        QX_FREE(builder->m_pBytes);
        builder->m_pBytes = bytes;
        builder->m_capacity = int32_t(grown);
    }
    memcpy(builder->m_pBytes + length, text.m_start, size_t(n));
    // Leaves the terminator out of the length, so the next append overwrites it.
    builder->m_length = int32_t(length + n - 1);
}
