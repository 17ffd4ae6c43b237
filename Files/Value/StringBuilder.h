// The runtime's one growable text buffer. Empty: no bytes and capacity 0. The bytes are freed when
// the builder goes out of scope, so a text being built is not lost when a script error unwinds.
#pragma once

#include <cstdint>

struct RValue;

struct StringBuilder {
    char* m_pBytes = nullptr;
    int32_t m_capacity = 0;
    int32_t m_length = 0; // bytes in use, without the NUL

    StringBuilder() = default;
    ~StringBuilder();
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    // The text so far; the empty text for a builder that never grew.
    const char* Text() const { return m_pBytes != nullptr ? m_pBytes : ""; }
};

// A zero-terminated scratch text in the form RValue_ToText grows (cursor, start, capacity), freed when
// it goes out of scope whatever the renderer did to it.
struct ToTextBuffer {
    char* m_start;
    char* m_cursor;
    int32_t m_capacity;

    explicit ToTextBuffer(int32_t capacity);
    ~ToTextBuffer();
    ToTextBuffer(const ToTextBuffer&) = delete;
    ToTextBuffer& operator=(const ToTextBuffer&) = delete;

    void Append(const RValue* value);
    int32_t Length() const { return int32_t(m_cursor - m_start); }
};

// Appends printf-formatted text; the text stays zero-terminated. Returns the new length (the old one
// when the text could not be formatted or would not fit in 2 GiB).
int32_t StringBuilder_AppendFormat(StringBuilder* builder, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Appends the text (null: nothing). When it does not fit, the builder grows to 1.5 times its capacity
// (1.5 times the text's length, + 1, when empty), or to 1.5 times its length + the text's length + 1
// when that is more.
void StringBuilder_AppendText(StringBuilder* builder, const char* text);
// Appends the text form of the value (RValue_ToText).
void StringBuilder_AppendRValue(StringBuilder* builder, const RValue* value);
// Appends the decimal text of n.
void StringBuilder_AppendInt(StringBuilder* builder, int32_t n);
